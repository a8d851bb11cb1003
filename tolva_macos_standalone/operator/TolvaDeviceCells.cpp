/*
 * Fills the rows of the Bluetooth device screen and turns the operator's edits into stored
 * settings and device commands. Each configure builds its row anew from the stored settings,
 * profile and mappings, so after storing a value a row asks the screen to reload the table instead
 * of patching its own labels. The colour and byte editors write a command for each preview or pick
 * and store the result separately, while a typed value is only stored. Callbacks reach their row
 * or the screen through weak pointers and carry their own copies of the variable and its place in
 * the mapping's value list.
 */
#include "operator/TolvaDeviceCells.h"

#include "model/DeviceSettings.h"
#include "operator/TolvaDeviceViewController.h"
#include "peripherals/TolvaCommandTemplate.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/ColorHelpers.h"
#include "widgets/PickerScreen.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/ViewFactory.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QStringDecoder>
#include <QtEndian>
#include <cmath>

namespace tolva {

using platform::BlePeripheralPtr;

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }

// Makes configure repeatable on the same row. A widget holds one layout at a time, so the old one
// must be deleted before the new one is installed. The old widgets go at once, not deferred, which
// turns the row's QPointer members to them null.
QVBoxLayout* freshColumn(QWidget* row) {
    if (QLayout* old = row->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) delete item;
        delete old;
    }
    // Deleting layout items does not delete the widgets they hold. Widgets in nested layouts are
    // direct children of the row too, so this one level covers them.
    for (QWidget* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(10, 12, 10, 12);
    return column;
}

// Reads the bytes with the most significant first: FF 00 00 80 gives "4278190208". Exactly four
// bytes are read without a length check here, so callers must make sure of the size.
QString decimalOf(const QByteArray& four) { return QString::number(qFromBigEndian<quint32>(four.constData())); }

}  // namespace

// ---- settings row

void TolvaSettingsCell::configure(TolvaDeviceViewController* screen) {
    vc = screen;
    QVBoxLayout* column = freshColumn(this);
    column->setSpacing(isPad() ? 8 : 2);
    const auto settings = Current::deviceSettings();
    // Without device settings the switch shows on, the same default the placeholder text of the
    // peripheral row uses. The callback is static and needs no pointer to this row.
    auto* control = new UIClosureSwitch(!settings || settings->tolvaDeviceAutoConnect,
                                        [](UIClosureSwitch* s) { switchChanged(s->isOn()); });
    autoConnectSwitch = control;
    column->addWidget(ViewFactory{0, 20}.makeSwitchRow(std::nullopt, localizedString(QStringLiteral("Automatically connect to supported devices")),
                                                       false, control));
}

void TolvaSettingsCell::switchChanged(bool on) {
    // The settings come as a copy, so the change has to be set back as current before it is
    // persisted. Without settings there is nothing to store, but the scan below is still restarted
    // when the switch goes on.
    if (std::optional<DeviceSettings> settings = Current::deviceSettings()) {
        settings->tolvaDeviceAutoConnect = on;
        Current::setDeviceSettings(settings);
        persistChanges(*settings, true);
    }
    // Switching off ends here: this method neither stops a running scan nor drops a connection.
    if (!on) return;
    auto& manager = TolvaDeviceManager::shared();
    manager.stopScanning();
    manager.startScanning();
}

// ---- peripheral row

TolvaDeviceCell::TolvaDeviceCell(QWidget* parent) : QWidget(parent) {
    // The closure is held by the shared notification centre rather than by the row, so it reaches
    // the row through a weak pointer. The destructor ends the registration with the token kept
    // here.
    QPointer<TolvaDeviceCell> weak(this);
    token_ = platform::NotificationCenter::defaultCenter().addObserver(TolvaDeviceManager::rssiChangedNotification, nullptr, nullptr,
                                                                       [weak](const platform::Notification& n) {
                                                                           if (weak) weak->notifiedOfRssi(n);
                                                                       });
}

TolvaDeviceCell::~TolvaDeviceCell() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

// Maps the reading linearly onto a percentage: -99 gives 0%, -65 gives 34 / 69, so 49%, and -30
// gives 100%. Readings beyond those ends pass through, so -20 shows 114% and -105 shows -9%.
QString TolvaDeviceCell::rssiText(int rssi) {
    if (rssi == 127) return QStringLiteral("n/a");
    return QString::number(std::lround((rssi + 99) / 69.0 * 100.0)) + QLatin1Char('%');
}

void TolvaDeviceCell::configure(const BlePeripheralPtr& shown, TolvaDeviceViewController* screen, bool connected) {
    vc = screen;
    QVBoxLayout* column = freshColumn(this);
    const QColor black = greyAndAlertColors().black;
    // A null peripheral means the placeholder row: one wrapped label and no button, identifier or
    // signal field. Its text follows the auto-connect setting, with the count of 0 put in by hand
    // when the setting is off.
    if (!shown) {
        const auto settings = Current::deviceSettings();
        const QString text = !settings || settings->tolvaDeviceAutoConnect
                                 ? localizedString(QStringLiteral("Supported devices within range will be automatically connected. "
                                                                  "You don't need to leave this window open."))
                                 : localizedString(QStringLiteral("%d Connected Devices")).replace(QStringLiteral("%d"), QStringLiteral("0"));
        QLabel* placeholder = ViewFactory::makeLabel(text, black, idiomFont(16));
        placeholder->setWordWrap(true);
        nameLabel = placeholder;
        column->addWidget(placeholder);
        return;
    }
    peripheral = shown;
    auto& manager = TolvaDeviceManager::shared();
    const QString id = shown->identifier();
    const bool ignored = manager.blacklistedPeripheralIdentifiers().contains(id);
    // The name is optional, and an empty one counts as missing. An ignored peripheral still gets
    // its full row, marked only by the suffix in the title.
    QString title = shown->name() && !shown->name()->isEmpty() ? *shown->name() : localizedString(QStringLiteral("Unknown device"));
    if (ignored) title += QStringLiteral(" - ") + localizedString(QStringLiteral("Ignored"));
    nameLabel = ViewFactory::makeLabel(title, black, idiomFont(16, QFont::Bold));
    column->addWidget(nameLabel);

    auto* stack = new QBoxLayout(isPad() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    stack->setSpacing(isPad() ? 20 : 2);
    auto* action = new UIClosureButton;
    action->setFlat(true);
    QPointer<TolvaDeviceCell> weak(this);
    // The one button has two roles, fixed when the row is built. A change of connection state
    // therefore shows only after configure runs again.
    if (connected) {
        action->setText(localizedString(QStringLiteral("Disconnect & ignore")));
        action->setStyleSheet(QStringLiteral("color: red;"));
        action->onTouchUpInside = [weak](UIClosureButton*) {
            if (weak) weak->ignorePressed();
        };
    } else {
        action->setText(localizedString(QStringLiteral("Connect")));
        action->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:disabled { color: grey; }")
                                  .arg(accountBrandColor3().name()));
        action->onTouchUpInside = [weak](UIClosureButton*) {
            if (weak) weak->connectPressed();
        };
    }
    button = action;
    stack->addWidget(action);
    addInfoField(stack, localizedString(QStringLiteral("Device identifier")), id);
    // The signal field is made only when the manager already has a reading for this identifier.
    // Otherwise rssiLabel stays null and later notifications change nothing until the row is
    // configured again.
    const auto rssi = manager.rssi().constFind(id);
    if (rssi != manager.rssi().cend()) {
        rssiLabel = addInfoField(stack, localizedString(QStringLiteral("Signal")), QString());
        showRssi(*rssi);
    }
    column->addLayout(stack);
}

// Title and value share a container so that they stay side by side whether the stack runs across
// or down. The value label is returned so that the caller can update it later, as the signal field
// does.
QLabel* TolvaDeviceCell::addInfoField(QLayout* stack, const QString& title, const QString& value) {
    auto* container = new QWidget;
    auto* line = new QHBoxLayout(container);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    const QColor black = greyAndAlertColors().black;
    line->addWidget(ViewFactory::makeLabel(title, black, idiomFont(14, QFont::Light)));
    QLabel* valueLabel = ViewFactory::makeLabel(value, black, idiomFont(14, QFont::Light));
    line->addWidget(valueLabel);
    stack->addWidget(container);
    return valueLabel;
}

void TolvaDeviceCell::showRssi(int rssi) {
    if (rssiLabel) rssiLabel->setText(rssiText(rssi));
}

// Every peripheral row receives each reading, whichever device it belongs to, so the payload is
// checked first and then matched by identifier.
void TolvaDeviceCell::notifiedOfRssi(const platform::Notification& notification) {
    const QVariant id = notification.userInfo.value(QStringLiteral("identifier"));
    const QVariant rssi = notification.userInfo.value(QStringLiteral("rssi"));
    if (id.typeId() != QMetaType::QString) return;
    bool isNumber = false;
    const int value = rssi.toInt(&isNumber);
    // QVariant also converts numeric text, so a string "-60" would pass toInt. The type test
    // refuses it, and only real numbers reach the label.
    if (!isNumber || rssi.typeId() == QMetaType::QString) return;
    if (peripheral && peripheral->identifier() == id.toString()) showRssi(value);
}

void TolvaDeviceCell::connectPressed() {
    // The button is disabled before the request so that it cannot be pressed twice. Nothing in
    // this row enables it again; the next configure replaces it with a new button.
    if (button) {
        button->setText(localizedString(QStringLiteral("Please wait...")));
        button->setEnabled(false);
    }
    if (peripheral) TolvaDeviceManager::shared().connectPeripheral(peripheral);
}

void TolvaDeviceCell::ignorePressed() {
    if (!peripheral || !vc) return;
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Ignore Device")),
        localizedString(QStringLiteral("Are you sure you want to ignore this device? To get all devices back, hit the Reset to "
                                       "Defaults button.")));
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [shown = peripheral](platform::ui::AlertController*) { TolvaDeviceManager::shared().removeAndIgnore(shown); }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    vc->present(alert, true);
}

// ---- kiosk-state row

QString TolvaStateCell::title(TolvaState state) {
    return isEphemeral(state) ? label(state) + QStringLiteral(" (lasts 2 seconds)") : label(state);
}

void TolvaStateCell::configure(TolvaState state, TolvaDeviceViewController* screen) {
    tolvaState = state;
    vc = screen;
    valueButtons.clear();
    QVBoxLayout* column = freshColumn(this);
    const QColor black = greyAndAlertColors().black;
    // The command is found in two steps: the state's raw value leads to a mapping, and the
    // mapping's command id to a command in the profile. If either step fails, the row shows "None"
    // and no value editors.
    const auto profile = storedTolvaProfile();
    const auto mappings = storedTolvaMappings();
    std::optional<TolvaDeviceCommandValuesMapping> mapping;
    if (mappings && mappings->contains(rawValue(state))) mapping = mappings->value(rawValue(state));
    std::optional<TolvaDeviceCommand> command;
    const QString commandId = mapping ? mapping->commandId : QString();
    if (profile && profile->commands.contains(commandId)) command = profile->commands.value(commandId);

    titleLabel = ViewFactory::makeLabel(title(state), black, idiomFont(16));
    column->addWidget(titleLabel);
    auto* commandLine = new QHBoxLayout;
    auto* choose = new UIClosureButton;
    choose->setFlat(true);
    // Only the profile is needed to choose a command, so a state without a mapping can still be
    // given one.
    choose->setEnabled(profile.has_value());
    choose->setText(command ? command->description : localizedString(QStringLiteral("None")));
    choose->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor3().name()));
    QPointer<TolvaDeviceViewController> weakVc(screen);
    choose->onTouchUpInside = [weakVc, state, command](UIClosureButton* b) {
        if (weakVc) weakVc->presentCommandPicker(state, command, b);
    };
    commandButton = choose;
    commandLine->addWidget(choose);
    column->addLayout(commandLine);

    if (!command || !mapping || !mapping->commandValues) {
        commandLine->addStretch(1);
        return;
    }
    const QStringList values = *mapping->commandValues;
    // Each variable comes with valueIndex, its position in the mapping's value list. Edits are
    // stored by that index; the loop counter only decides the layout.
    const QList<VariableAtValue> variables = makeVariables(parseCommandTemplate(command->command), values);
    QPointer<TolvaStateCell> weakRow(this);
    for (qsizetype i = 0; i < variables.size(); ++i) {
        const Variable& variable = variables[i].variable;
        const qsizetype valueIndex = variables[i].valueIndex;
        auto* editor = new QHBoxLayout;
        editor->setSpacing(8);
        editor->addWidget(ViewFactory::makeLabel(variable.name, black, idiomFont(14, QFont::Light)));
        // The closure keeps the value list as it was when the row was built. Previews send that
        // list with one entry replaced, because a command is written with all its values. The
        // swatch and the text button share this closure.
        auto edit = [weakVc, weakRow, commandId, values, variable, valueIndex](UIClosureButton* b) {
            if (weakVc && weakRow) weakRow->editVariable(b, commandId, values, variable, valueIndex);
        };
        std::optional<QColor> colour;
        if (const auto* c = std::get_if<Variable::HexColor>(&variable.value)) colour = c->color;
        if (const auto* c = std::get_if<Variable::Uint32Color>(&variable.value)) colour = c->color;
        if (const auto* c = std::get_if<Variable::StringColorTuple>(&variable.value)) colour = c->color;
        if (colour) {
            auto* swatch = new UIClosureButton;
            swatch->setFixedSize(20, 20);
            swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid grey;").arg(colour->name()));
            swatch->onTouchUpInside = edit;
            editor->addWidget(swatch);
        }
        auto* valueButton = new UIClosureButton;
        valueButton->setFlat(true);
        valueButton->setText(variable.valueString);
        valueButton->setMinimumWidth(70);
        valueButton->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor3().name()));
        valueButton->onTouchUpInside = edit;
        valueButtons << valueButton;
        editor->addWidget(valueButton);
        // The first variable sits on the command's own line. Later ones get a line each, pushed to
        // the right by a stretch put in front.
        if (i == 0) {
            commandLine->addLayout(editor);
        } else {
            editor->insertStretch(0, 1);
            column->addLayout(editor);
        }
    }
    commandLine->addStretch(1);
}

void TolvaStateCell::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The position is relative to the row, so a release after the pointer was dragged off the row
    // is dropped and sends nothing.
    if (vc && tolvaState && rect().contains(event->position().toPoint())) vc->stateRowSelected(*tolvaState);
}

// Chooses the editor by the kind of variable: the three colour kinds get the colour picker, the
// two byte kinds a list from 0 to 255, and the rest a text field. The source button must still
// have a parent, which the colour picker is given as its anchor.
void TolvaStateCell::editVariable(UIClosureButton* source, const QString& commandId, const QStringList& values,
                                  const Variable& variable, qsizetype index) {
    if (!source || !source->parentWidget() || !tolvaState || !vc) return;
    QPointer<TolvaStateCell> weak(this);
    if (std::holds_alternative<Variable::HexColor>(variable.value) || std::holds_alternative<Variable::Uint32Color>(variable.value) ||
        std::holds_alternative<Variable::StringColorTuple>(variable.value)) {
        std::optional<QColor> colour;
        if (const auto* c = std::get_if<Variable::HexColor>(&variable.value)) colour = c->color;
        if (const auto* c = std::get_if<Variable::Uint32Color>(&variable.value)) colour = c->color;
        if (const auto* c = std::get_if<Variable::StringColorTuple>(&variable.value)) colour = c->color;
        // The first callback only writes the colour to the device; the second stores it and
        // reloads the table.
        vc->presentColorPicker(
            source->parentWidget(), colour,
            [weak, commandId, values, variable, index](const QColor& c) {
                if (weak) weak->colorPreview(commandId, values, variable, index, c);
            },
            [weak, variable, index](const QColor& c) {
                if (weak) weak->storeColor(variable, index, c);
            });
        return;
    }
    if (std::holds_alternative<Variable::Uint8>(variable.value) || std::holds_alternative<Variable::Uint32RangeUint8>(variable.value)) {
        std::uint8_t current = 0;
        if (const auto* v = std::get_if<Variable::Uint8>(&variable.value)) current = v->value;
        if (const auto* v = std::get_if<Variable::Uint32RangeUint8>(&variable.value)) current = v->value;
        // A picker closed without a pick stores nothing, whatever was picked before.
        lastRangePickerVal.reset();
        QList<UIPickerBlockyViewController::PickerRow> rows;
        // The counter is an int because an 8-bit one would wrap from 255 to 0 and never leave the
        // loop. The cast in the pick callback is lossless for this range.
        for (int value = 0; value <= 255; ++value)
            rows << UIPickerBlockyViewController::PickerRow{
                QString::number(value), [selected = value == current] { return selected; }, {},
                [weak, commandId, values, variable, index, value](const QString&, const QVariant&) {
                    if (weak) weak->rangeValuePicked(commandId, values, variable, index, std::uint8_t(value));
                },
                [] { return false; }};
        auto* picker = new UIPickerBlockyViewController;
        picker->components = {rows};
        picker->initialExecute = false;
        picker->closeOnSelect = false;
        // Storing waits until the picker has gone. Picking 10, 20 and then 30 writes three
        // commands, but only 30 reaches the settings.
        picker->viewDidDisappearClosure = [weak, variable, index] {
            if (weak) weak->storePickedValue(variable, index);
        };
        vc->present(picker, true);
        return;
    }
    QString message = QStringLiteral("Enter a value");
    const bool numeric = std::holds_alternative<Variable::Uint16>(variable.value) || std::holds_alternative<Variable::Uint32>(variable.value);
    if (numeric) message = QStringLiteral("Enter a number");
    if (std::holds_alternative<Variable::B64Data>(variable.value)) message = QStringLiteral("Enter a Base64-encoded string");
    auto* alert = new platform::ui::AlertController(localizedString(QStringLiteral("Set Parameter Value")), localizedString(message));
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [weak, variable, index](platform::ui::AlertController* a) {
                          const QList<QLineEdit*> fields = a->textFields();
                          // An empty field is dropped without a refusal, so this editor cannot
                          // clear a value.
                          if (!weak || fields.isEmpty() || fields[0]->text().isEmpty()) return;
                          weak->storeEnteredValue(variable, index, fields[0]->text());
                      }});
    alert->addTextField({QString(), variable.valueString, false, numeric});
    vc->present(alert, true);
}

// The list is taken by value, so the replaced entry exists only for this one command and the
// stored mapping is untouched.
void TolvaStateCell::colorPreview(const QString& commandId, QStringList values, const Variable& variable, qsizetype index,
                                  const QColor& color) {
    if (index < 0 || index >= values.size()) return;
    values[index] = colorValueText(color, variable);
    TolvaDeviceManager::shared().writeCommand(commandId, values);
}

void TolvaStateCell::storeColor(const Variable& variable, qsizetype index, const QColor& color) {
    // The value must be stored before the reload, since rows are built from the stored mappings.
    storeValue(index, colorValueText(color, variable));
    if (vc) vc->reloadTable();
}

void TolvaStateCell::rangeValuePicked(const QString& commandId, QStringList values, const Variable& variable, qsizetype index,
                                      std::uint8_t value) {
    // The pick is remembered before the index is checked, so storePickedValue sees it even when no
    // command was written. storeValue then does its own check of the index.
    lastRangePickerVal = value;
    if (index < 0 || index >= values.size()) return;
    values[index] = rangeValueText(value, variable);
    TolvaDeviceManager::shared().writeCommand(commandId, values);
}

void TolvaStateCell::storePickedValue(const Variable& variable, qsizetype index) {
    // No pick means no store, no persist and no reload.
    if (!lastRangePickerVal) return;
    storeValue(index, rangeValueText(*lastRangePickerVal, variable));
    if (vc) vc->reloadTable();
}

// A valid text is stored exactly as typed. For instance, Base64 without its padding stays
// unpadded, because the check pads only a copy.
bool TolvaStateCell::storeEnteredValue(const Variable& variable, qsizetype index, const QString& text) {
    if (!isValidEntry(variable, text)) {
        if (vc) {
            auto* alert = new platform::ui::AlertController(localizedString(QStringLiteral("Sorry, that's not a valid value.")),
                                                            localizedString(QStringLiteral("Please try again in a moment")));
            alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
            vc->present(alert, true);
        }
        return false;
    }
    storeValue(index, text);
    if (vc) vc->reloadTable();
    return true;
}

// Stores one value text of this row's mapping, when the mapping has it, and
// persists the device settings either way.
void TolvaStateCell::storeValue(qsizetype index, const QString& text) {
    if (!tolvaState || !Current::deviceSettings()) return;
    std::optional<TolvaDeviceMappings> mappings = storedTolvaMappings();
    if (mappings) {
        auto it = mappings->find(rawValue(*tolvaState));
        // The index is tested against the list stored now, which may differ from the one the
        // editor was opened with. The entry is changed in the local copy of the mappings, which
        // takes effect through the store call below.
        if (it != mappings->end() && it->commandValues && index >= 0 && index < it->commandValues->size())
            (*it->commandValues)[index] = text;
    }
    storeTolvaMappings(mappings);
}

// The numeric kinds are bounded by their width, 65535 and 4294967295. Kinds without a rule here
// accept any text.
bool TolvaStateCell::isValidEntry(const Variable& variable, const QString& text) {
    if (std::holds_alternative<Variable::Uint16>(variable.value)) return parseDecimal(text, 65535).has_value();
    if (std::holds_alternative<Variable::Uint32>(variable.value)) return parseDecimal(text, 4294967295ull).has_value();
    if (std::holds_alternative<Variable::B64Data>(variable.value)) {
        // Missing padding is forgiven: "YWI" has three characters, gets one '=' and decodes to
        // "ab".
        QByteArray padded = text.toUtf8();
        while (padded.size() % 4 != 0) padded += '=';
        // By default Qt skips characters outside the Base64 alphabet. The abort option makes them
        // an error, so a mistyped text is refused instead of being decoded in part.
        const auto decoded = QByteArray::fromBase64Encoding(padded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return false;
        // The decoded bytes must be valid UTF-8. The decoder works lazily, so the discarded
        // QString conversion is what runs it, and hasError means nothing before that. Being
        // stateless, it counts a sequence cut off at the end, such as a lone C3 byte, as an error
        // instead of waiting for more input.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8(*decoded));
        return !utf8.hasError();
    }
    return true;
}

// Builds the text in the form the variable's kind expects: a hex colour, a decimal number or a
// tuple such as "(255,128,0)". An empty result means that the colour or the variable's bytes did
// not have the needed shape.
QString TolvaStateCell::colorValueText(const QColor& color, const Variable& variable) {
    if (std::holds_alternative<Variable::HexColor>(variable.value)) return hexString(color).value_or(QString());
    if (const auto* v = std::get_if<Variable::Uint32Color>(&variable.value)) {
        const QString hex = hexString(color).value_or(QString()).mid(1);
        if (hex.size() != 6 || v->bytes.size() != 4) return {};
        QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        // fromHex skips characters that are not hex digits, and the length alone does not show it:
        // "ff80g0" still gives three bytes, 0f f8 00. Comparing the bytes with the original text
        // catches that.
        if (bytes.size() != 3 || bytes.toHex() != hex.toLower().toLatin1()) return {};
        // The picked colour replaces the first three bytes and the variable's own fourth byte is
        // kept. With "#ff8000" and a fourth byte of 40, the bytes FF 80 00 40 give "4286578752".
        bytes += v->bytes[3];
        return decimalOf(bytes);
    }
    if (std::holds_alternative<Variable::StringColorTuple>(variable.value)) {
        // For this kind an invalid colour turns into white rather than an empty text.
        if (!color.isValid()) return QStringLiteral("(255,255,255)");
        const QColor rgb = color.toRgb();
        return QStringLiteral("(%1,%2,%3)")
            .arg(std::lround(rgb.redF() * 255))
            .arg(std::lround(rgb.greenF() * 255))
            .arg(std::lround(rgb.blueF() * 255));
    }
    return {};
}

// A plain byte becomes its decimal text. In the four-byte kind the value replaces only the first,
// most significant byte: 128 put into 00 FF 80 00 makes 80 FF 80 00, so "2164228096".
QString TolvaStateCell::rangeValueText(std::uint8_t value, const Variable& variable) {
    if (std::holds_alternative<Variable::Uint8>(variable.value)) return QString::number(value);
    if (const auto* v = std::get_if<Variable::Uint32RangeUint8>(&variable.value)) {
        // The size is checked before the first byte is replaced, because decimalOf needs all four.
        if (v->bytes.size() != 4) return {};
        QByteArray bytes = v->bytes;
        bytes[0] = char(value);
        return decimalOf(bytes);
    }
    return {};
}

}  // namespace tolva
