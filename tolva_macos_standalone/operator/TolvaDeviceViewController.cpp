/*
 * Builds the operator's accessory page as Qt widgets and turns taps into calls on the shared
 * TolvaDeviceManager and changes to the stored device settings. refreshView tears the whole page
 * down and builds it again, while reloadTable replaces just the table rows; both rely on
 * loadPeripherals having filled the two device lists first. Manager notifications come in between
 * viewWillAppear and viewWillDisappear: a Bluetooth change leads to a delayed full rebuild, an app
 * state change to new text in one label. Profiles arrive through a callback after the page is up,
 * and the profile button stays disabled until then. Callbacks hold a weak pointer to the screen,
 * since they may run after it is gone.
 */
#include "operator/TolvaDeviceViewController.h"

#include "model/DeviceSettings.h"
#include "model/FirebaseBackedObject.h"
#include "operator/ColorPickerViewController.h"
#include "operator/GlobalButton.h"
#include "operator/GuestTextLanguageViewController.h"
#include "operator/TolvaDeviceCells.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "services/HSBeaconManager.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureButton.h"
#include "widgets/ViewFactory.h"
#include "support/WeakAsync.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <algorithm>

namespace tolva {

using platform::BlePeripheralPtr;

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }
int padOr(int pad, int other) { return isPad() ? pad : other; }

// Decides for both numberOfRows and titleForHeader, so the discovered rows and their header vanish
// together. With auto-connect on, or with no device settings at all, the section is hidden.
bool discoveredSectionShown() {
    const auto settings = Current::deviceSettings();
    return settings && !settings->tolvaDeviceAutoConnect;
}

}  // namespace

TolvaDeviceViewController::TolvaDeviceViewController() : lastChangeDate(platform::Clock::shared().now()) {
    modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    modalInPresentation = true;
}

// Covers a screen destroyed without having disappeared first. After viewWillDisappear the list is
// already empty and nothing is removed twice.
TolvaDeviceViewController::~TolvaDeviceViewController() {
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

int TolvaDeviceViewController::numberOfRows(int section) const {
    switch (section) {
        case 0: return 1;
        // An empty connected list still yields one row, which buildTable fills with a cell
        // configured for no peripheral. With 0 devices the header therefore reads 0 while the
        // section holds 1 row; with 3 devices both say 3.
        case 1: return std::max<int>(1, int(connectedPeripherals.size()));
        case 2: return discoveredSectionShown() ? int(discoveredPeripherals.size()) : 0;
        // buildTable uses each row number as an index into sortedStates(), so this count must not
        // exceed the length of that list.
        case 3: return int(tolvaStateCount);
        default: return 0;
    }
}

std::optional<QString> TolvaDeviceViewController::titleForHeader(int section) const {
    switch (section) {
        case 0: return localizedString(QStringLiteral("Settings"));
        // The count goes in after translation, so a translated text can place the number where its
        // grammar wants it.
        case 1: return localizedString(QStringLiteral("%d Connected Devices")).replace(QStringLiteral("%d"), QString::number(connectedPeripherals.size()));
        case 2:
            if (!discoveredSectionShown()) return std::nullopt;
            return localizedString(QStringLiteral("%d Discovered Devices")).replace(QStringLiteral("%d"), QString::number(discoveredPeripherals.size()));
        case 3: return localizedString(QStringLiteral("States"));
        default: return std::nullopt;
    }
}

QList<QWidget*> TolvaDeviceViewController::rows(int section) const {
    QList<QWidget*> out;
    // sectionRows_ is empty until the first buildTable, so this range check also covers a call
    // made before the page exists and returns an empty list.
    if (section < 0 || section >= sectionRows_.size()) return out;
    for (const auto& row : sectionRows_[section])
        if (row) out << row.data();
    return out;
}

QList<TolvaState> TolvaDeviceViewController::sortedStates() {
    QList<TolvaState> states(allTolvaStates().begin(), allTolvaStates().end());
    // Works on a copy of the states. Labels are compared with QString's own operator, which goes
    // by character code and not by the rules of the user's language.
    std::stable_sort(states.begin(), states.end(), [](TolvaState a, TolvaState b) { return tolva::label(a) < tolva::label(b); });
    return states;
}

QList<BlePeripheralPtr> TolvaDeviceViewController::sortedBySignal(QList<BlePeripheralPtr> list, const QHash<QString, int>& rssi) {
    std::stable_sort(list.begin(), list.end(), [&](const BlePeripheralPtr& a, const BlePeripheralPtr& b) {
        // Signal strengths are negative and stronger means closer to zero, so descending order
        // puts the nearest value to zero first. Given -70, no reading and -40, the result is -40,
        // the one without a reading (taken as -50), then -70. The list comes in by value, so the
        // caller's copy keeps its order.
        return rssi.value(a->identifier(), -50) > rssi.value(b->identifier(), -50);
    });
    return list;
}

void TolvaDeviceViewController::viewDidLoad() {
    // A plain widget paints a style sheet background only with this attribute set. The sheet is
    // tied to the object name so that the white background does not cascade to the child widgets.
    view()->setAttribute(Qt::WA_StyledBackground);
    view()->setObjectName(QStringLiteral("tolvaDeviceScreen"));
    view()->setStyleSheet(QStringLiteral("#tolvaDeviceScreen { background: white; }"));
    // refreshView casts the root's layout to QVBoxLayout without a check, so this layout has to be
    // installed before the first refresh and must keep this type.
    new QVBoxLayout(view());
}

void TolvaDeviceViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<TolvaDeviceViewController> weak(this);
    // The guard stops a second appearance without a disappearance in between from registering the
    // observers twice, which would run each handler twice per notification.
    if (tokens_.isEmpty()) {
        tokens_ << center.addObserver(TolvaDeviceManager::bluetoothChangedNotification, nullptr, nullptr, [weak](const auto&) {
            if (weak) weak->bluetoothChanged();
        });
        tokens_ << center.addObserver(TolvaDeviceManager::appStateChangedNotification, nullptr, nullptr, [weak](const auto&) {
            if (weak) weak->appStateChanged();
        });
    }
    // Nothing is observed while the screen is away, so a full rebuild on appearing picks up what
    // changed in the meantime.
    refreshView();
    auto& manager = TolvaDeviceManager::shared();
    manager.clearFirstScanStarted();
    manager.startScanning();
    // Asks for new signal readings from the connected devices. The page has been built by now, so
    // the readings can affect the order of rows no earlier than the next loadPeripherals.
    for (const auto& target : manager.wantedCharacteristicsOfConnectedPeripherals()) manager.central().readRssi(target.peripheral);
}

void TolvaDeviceViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Emptying the list is what lets the next viewWillAppear register again; with stale tokens
    // left in it, the isEmpty test there would skip registration.
    tokens_.clear();
}

// Collapses a burst of notifications into one rebuild. Each call stamps lastChangeDate and
// schedules a check that goes ahead only if its own stamp is still the latest. With changes at 0 s
// and 1.5 s, the check at 2 s finds the newer stamp and returns, and the one at 3.5 s refreshes.
void TolvaDeviceViewController::bluetoothChanged() {
    const platform::Clock::TimePoint date = platform::Clock::shared().now();
    lastChangeDate = date;
    QPointer<TolvaDeviceViewController> weak(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), refreshDelaySeconds, weak, [weak, date] {
        if (!weak || weak->lastChangeDate != date) return;
        WLog(QStringLiteral("TolvaDeviceVC bluetoothChanged: calling refreshView()"));
        weak->refreshView();
    });
}

// Needs no rebuild, because the label is the part of the page that shows the current state.
// Queueing the update lets the code that posted the notification finish first.
void TolvaDeviceViewController::appStateChanged() {
    QPointer<TolvaDeviceViewController> weak(this);
    platform::DispatchQueue::main()->async([weak] {
        if (weak) weak->updateStateLabel();
    });
}

void TolvaDeviceViewController::updateStateLabel() {
    // The label does not exist before the first refreshView, and a notification may find it
    // deleted, so a null pointer simply ends the update.
    if (!stateLabel) return;
    QString text = localizedString(QStringLiteral("Current state: %@"))
                       .replace(QStringLiteral("%@"), tolva::label(TolvaDeviceManager::shared().appState()));
    // Without a usable adapter nothing will ever be found: the page says why.
    using State = platform::BleCentral::State;
    switch (TolvaDeviceManager::shared().central().state()) {
    case State::unsupported:
        text += QLatin1Char('\n') + localizedString(QStringLiteral("No Bluetooth adapter found: lights and buttons cannot connect."));
        break;
    case State::poweredOff:
        text += QLatin1Char('\n') + localizedString(QStringLiteral("Bluetooth is turned off: lights and buttons cannot connect."));
        break;
    case State::unauthorized:
        text += QLatin1Char('\n') + localizedString(QStringLiteral("Bluetooth is not allowed: lights and buttons cannot connect."));
        break;
    // The other adapter states add no second line, so the label then holds just the current state.
    default: break;
    }
    stateLabel->setText(text);
}

// Takes both lists from the manager and sorts them by signal. This changes data only: the rows and
// header counts on screen stay as they were until buildTable runs, so callers follow it with
// reloadTable or do it within refreshView.
void TolvaDeviceViewController::loadPeripherals() {
    auto& manager = TolvaDeviceManager::shared();
    QList<BlePeripheralPtr> connected;
    for (const auto& target : manager.wantedCharacteristicsOfConnectedPeripherals()) connected << target.peripheral;
    QList<BlePeripheralPtr> discovered;
    for (const auto& p : manager.discoveredPeripherals()) {
        // Devices are matched by identifier and not by pointer, so a connected device is left out
        // of the discovered list even if the manager hands out a different object for it.
        const bool isConnected = std::any_of(connected.begin(), connected.end(),
                                             [&](const BlePeripheralPtr& c) { return c->identifier() == p->identifier(); });
        if (!isConnected) discovered << p;
    }
    connectedPeripherals = sortedBySignal(connected, manager.rssi());
    discoveredPeripherals = sortedBySignal(discovered, manager.rssi());
    WLog(QStringLiteral("TolvaDeviceVC loadPeripherals(): discovered=%1 connected=%2")
             .arg(discoveredPeripherals.size())
             .arg(connectedPeripherals.size()));
}

bool TolvaDeviceViewController::hidesProfileControls() {
    std::optional<QString> profileId;
    if (const auto profile = storedTolvaProfile()) profileId = profile->documentId;
    std::optional<QString> reseller;
    if (const auto account = Current::userAccount()) {
        const QVariant uid = account->value(QStringLiteral("resellerUid"));
        // A value of another type is treated like a missing one, so it can equal an absent profile
        // but never a profile id. For example, stored profile "a" with reseller "a" hides the
        // controls, while "a" with no usable reseller value shows them.
        if (uid.typeId() == QMetaType::QString) reseller = uid.toString();
    }
    return profileId == reseller;
}

// Rebuilds the page from nothing, so it can be called at any time once the view is loaded. The
// order matters: old widgets go first, then loadPeripherals supplies the counts and rows that the
// table needs, and the label and table are created before the calls that fill them.
void TolvaDeviceViewController::refreshView() {
    QWidget* root = view();
    auto* column = static_cast<QVBoxLayout*>(root->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (item->widget()) delete item->widget();
        else if (item->layout()) {
            // Deleting a layout does not delete the widgets it arranged, so the nested rows are
            // emptied by hand. This goes one level deep, which matches the top row and button row
            // built below; a more deeply nested layout would need its own pass. Stretch items have
            // no widget, and deleting null does nothing.
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    // Sweeps up direct children that no layout item led to, so that nothing from the previous page
    // stays behind the new one.
    for (QWidget* child : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    loadPeripherals();
    // Read once per rebuild, so the warning text and the profile button agree with each other.
    const bool hidden = hidesProfileControls();
    QPointer<TolvaDeviceViewController> weak(this);

    auto* top = new QHBoxLayout;
    QLabel* warning = ViewFactory::makeLabel(
        hidden ? QString()
               : localizedString(QStringLiteral("Warning: high brightness levels may generate a lot of heat. You must "
                                                "continuously check your LEDs are not getting too hot.")),
        Qt::black, idiomFont(22, QFont::Bold));
    warning->setWordWrap(true);
    label = warning;
    // The label is added even when its text is empty, because its stretch of 1 is what pushes the
    // help and close buttons to the right edge.
    top->addWidget(warning, 1);
    auto* help = new GlobalButton(GlobalButton::Global::help);
    help->onTouchUpInside = [weak](UIClosureButton*) {
        // The article is opened from the callback given to dismiss. That callback captures
        // nothing, so it does not depend on this screen still existing.
        if (weak) weak->dismiss(true, [] { HSBeaconManager::openArticle(helpArticleSlug); });
    };
    top->addWidget(new ResizableContainerView<GlobalButton>(help, false, false, false, false));
    auto* close = RoundShadowCloseButton::makeCloseButton(false, padOr(60, 40));
    close->setAccessibleName(QStringLiteral("close"));
    close->button()->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->dismiss(true);
    };
    top->addWidget(close);
    column->addLayout(top);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(padOr(40, 20));
    auto* profileButton = new UIClosureButton;
    profileButton->setText(localizedString(QStringLiteral("Loading profiles...")));
    // Stays disabled until profilesLoaded has rows to offer.
    profileButton->setEnabled(false);
    profileButton->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 8px;")
                                     .arg(accountBrandColor1().name()));
    profileButton->onTouchUpInside = [weak](UIClosureButton* b) {
        if (weak) weak->showProfilePicker(b);
    };
    if (hidden) {
        // Full transparency keeps the button's space in the row, whereas hiding the widget would
        // let the reset button move into its place.
        auto* effect = new QGraphicsOpacityEffect(profileButton);
        effect->setOpacity(0);
        profileButton->setGraphicsEffect(effect);
    }
    profilesButton = profileButton;
    buttonRow->addWidget(profileButton);
    auto* reset = new UIClosureButton;
    reset->setFlat(true);
    reset->setText(localizedString(isPad() ? QStringLiteral("Reset to defaults") : QStringLiteral("Reset")));
    reset->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor1().name()));
    reset->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->resetButtonPressed();
    };
    buttonRow->addWidget(reset);
    if (isPad()) {
        QLabel* ignored = ViewFactory::makeLabel(
            localizedString(QStringLiteral("Ignored devices")) + QStringLiteral(": ") +
                QString::number(TolvaDeviceManager::shared().blacklistedPeripheralIdentifiers().size()),
            Qt::black, idiomFont(16));
        ignoredLabel = ignored;
        buttonRow->addWidget(ignored);
    }
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);

    QLabel* state = ViewFactory::makeLabel(QString(), Qt::black, idiomFont(18));
    stateLabel = state;
    column->addWidget(state);
    // Must follow the assignment of stateLabel, as the update returns early without a label.
    updateStateLabel();

    QScrollArea* scroll = makeRowTable(rows_);
    tableview = scroll;
    column->addWidget(scroll, 1);
    // Fills the container that rows_ points to, so the row table has to be made first.
    buildTable();

    // Each rebuild asks for the profiles again, because the new button starts in its loading
    // state. The screen may close before the answer comes, hence the weak pointer.
    TolvaDeviceManager::shared().loadAllBluetoothProfileDocs([weak](QList<TolvaDeviceProfileDoc> docs) {
        if (weak) weak->profilesLoaded(docs);
    });
}

void TolvaDeviceViewController::reloadTable() { buildTable(); }

// Replaces all headers and cells with new ones from the current lists. Pointers from an earlier
// rows() call are dead afterwards and have to be fetched again.
void TolvaDeviceViewController::buildTable() {
    // Without a container, before the first refreshView, there is nothing to fill.
    if (!rows_) return;
    auto* column = static_cast<QVBoxLayout*>(rows_->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Starts with one empty list per section, so the appends below can index by section and rows()
    // returns an empty list for a section without cells.
    sectionRows_ = QList<QList<QPointer<QWidget>>>(sectionCount);
    const QList<TolvaState> states = sortedStates();
    for (int section = 0; section < sectionCount; ++section) {
        if (const auto title = titleForHeader(section)) {
            QLabel* header = ViewFactory::makeLabel(*title, Qt::darkGray, idiomFont(14, QFont::DemiBold));
            header->setObjectName(QStringLiteral("header%1").arg(section));
            column->addWidget(header);
        }
        for (int row = 0; row < numberOfRows(section); ++row) {
            QWidget* cell = nullptr;
            if (section == 0) {
                auto* c = new TolvaSettingsCell;
                c->configure(this);
                cell = c;
            } else if (section == 1 || section == 2) {
                auto* c = new TolvaDeviceCell;
                const auto& list = section == 1 ? connectedPeripherals : discoveredPeripherals;
                // The row number can pass the end of the list in the connected section: with no
                // devices it has 1 row and a list of size 0, so row 0 gets a null peripheral as
                // its placeholder.
                c->configure(row < list.size() ? list[row] : nullptr, this, section == 1);
                cell = c;
            } else {
                auto* c = new TolvaStateCell;
                c->configure(states[row], this);
                cell = c;
            }
            column->addWidget(cell);
            sectionRows_[section] << cell;
        }
    }
    // Takes up the spare height, so a short table stays packed at the top.
    column->addStretch(1);
}

void TolvaDeviceViewController::stateRowSelected(TolvaState state) { TolvaDeviceManager::shared().setAppState(state, true); }

// Turns the loaded documents into the single column of rows that showProfilePicker later presents,
// with "None" in front. The button is enabled only on this path, so it never opens an empty
// picker.
void TolvaDeviceViewController::profilesLoaded(const QList<TolvaDeviceProfileDoc>& docs) {
    if (docs.isEmpty()) {
        // The load has ended: the button no longer says it is loading.
        if (profiles.isEmpty() && profilesButton) profilesButton->setText(localizedString(QStringLiteral("No profiles available")));
        return;
    }
    QPointer<TolvaDeviceViewController> weak(this);
    const std::optional<TolvaDeviceProfileDoc> current = storedTolvaProfile();
    QList<UIPickerBlockyViewController::PickerRow> rowsOut;
    rowsOut << UIPickerBlockyViewController::PickerRow{
        localizedString(QStringLiteral("None")), [none = !current] { return none; }, {},
        [weak](const QString&, const QVariant&) {
            if (weak) weak->clearProfile();
        },
        [] { return false; }};
    for (const auto& doc : docs) {
        const bool selected = current && current->documentId == doc.documentId;
        // The whole document travels in the row's context in encoded form and is decoded again
        // when picked, so a choice does not depend on the loaded list still being around.
        rowsOut << UIPickerBlockyViewController::PickerRow{
            doc.name, [selected] { return selected; }, QVariant::fromValue(doc.encode()),
            [weak](const QString&, const QVariant& context) {
                if (weak) weak->chooseProfile(TolvaDeviceProfileDoc::decode(context.toMap()));
            },
            [] { return false; }};
    }
    updateProfilesButtonTitle();
    if (profilesButton) profilesButton->setEnabled(true);
    profiles = {rowsOut};
}

void TolvaDeviceViewController::updateProfilesButtonTitle() {
    if (!profilesButton) return;
    const auto profile = storedTolvaProfile();
    const auto settings = Current::deviceSettings();
    // Both a profile and its mappings are required before the name is shown. A profile stored
    // without mappings reads "Choose a profile", in line with presentCommandPicker, which does
    // nothing in that case either.
    if (profile && settings && settings->tolvaDeviceMappings)
        profilesButton->setText(localizedString(QStringLiteral("Profile")) + QStringLiteral(": ") + profile->name);
    else
        profilesButton->setText(localizedString(QStringLiteral("Choose a profile")));
}

void TolvaDeviceViewController::showProfilePicker(QWidget*) {
    if (profiles.isEmpty()) return;
    auto* picker = new UIPickerBlockyViewController;
    picker->components = profiles;
    picker->initialExecute = false;
    picker->closeOnSelect = true;
    present(picker, true);
}

void TolvaDeviceViewController::chooseProfile(const TolvaDeviceProfileDoc& doc) {
    QPointer<TolvaDeviceViewController> weak(this);
    TolvaDeviceManager::shared().loadSetScanBluetoothProfileDoc(std::nullopt, doc, true, [weak] {
        if (!weak) return;
        // Runs once the manager reports back. The device lists are reloaded before the table,
        // since the cells are built from them.
        weak->updateProfilesButtonTitle();
        weak->loadPeripherals();
        weak->reloadTable();
    });
}

void TolvaDeviceViewController::clearProfile() {
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    // With neither value set there is nothing to clear, and returning here avoids a needless write
    // to the settings.
    if (!settings || (!settings->tolvaDeviceCurrentProfile && !settings->tolvaDeviceMappings)) return;
    // The edit is made on a copy and takes effect with setDeviceSettings. Profile and mappings go
    // together, because the mappings hold command ids that belong to that profile.
    settings->tolvaDeviceCurrentProfile.reset();
    settings->tolvaDeviceMappings.reset();
    Current::setDeviceSettings(settings);
    persistChanges(*settings, true);
    updateProfilesButtonTitle();
    loadPeripherals();
    reloadTable();
}

void TolvaDeviceViewController::presentColorPicker(QWidget*, const std::optional<QColor>& color,
                                                   std::function<void(const QColor&)> onColorSet,
                                                   std::function<void(const QColor&)> onDisappear) {
    auto* picker = new ColorPickerViewController;
    picker->setColor(color);
    picker->onDisappearBlock = std::move(onDisappear);
    picker->onColorSetBlock = std::move(onColorSet);
    present(picker, true);
}

// Offers the profile's commands for one state. It needs the settings, a profile and its mappings,
// and does nothing if one of them is absent. The rows capture the profile by value, so a pick is
// resolved against the commands that were on display even if the stored profile has changed since.
void TolvaDeviceViewController::presentCommandPicker(TolvaState state, const std::optional<TolvaDeviceCommand>& currentCommand,
                                                     QWidget*) {
    const auto settings = Current::deviceSettings();
    const auto profile = storedTolvaProfile();
    if (!settings || !profile || !settings->tolvaDeviceMappings) return;
    QPointer<TolvaDeviceViewController> weak(this);
    QList<UIPickerBlockyViewController::PickerRow> rowsOut;
    rowsOut << UIPickerBlockyViewController::PickerRow{
        localizedString(QStringLiteral("None")), [none = !currentCommand] { return none; }, {},
        [weak, state, profile](const QString&, const QVariant&) {
            if (weak) weak->chooseCommand(state, std::nullopt, profile);
        },
        [] { return false; }};
    // QMap iterates in ascending key order.
    for (auto it = profile->commands.cbegin(); it != profile->commands.cend(); ++it) {
        // The current command is recognised by its description, the same text the row displays,
        // and the result is fixed while the picker is being built.
        const bool selected = currentCommand && currentCommand->description == it->description;
        rowsOut << UIPickerBlockyViewController::PickerRow{
            it->description, [selected] { return selected; }, {},
            [weak, state, profile, id = it.key()](const QString&, const QVariant&) {
                if (weak) weak->chooseCommand(state, id, profile);
            },
            [] { return false; }};
    }
    auto* picker = new UIPickerBlockyViewController;
    picker->components = {rowsOut};
    picker->initialExecute = false;
    picker->closeOnSelect = true;
    present(picker, true);
}

void TolvaDeviceViewController::chooseCommand(TolvaState state, const std::optional<QString>& commandId,
                                              const std::optional<TolvaDeviceProfileDoc>& shownProfile) {
    std::optional<TolvaDeviceMappings> mappings = storedTolvaMappings();
    const QString raw = rawValue(state);
    if (commandId) {
        // Picking the command already in place returns before anything is written, so values
        // stored for it are not replaced by the defaults and the state is not sent again.
        if (mappings && mappings->contains(raw) && mappings->value(raw).commandId == *commandId) return;
        std::optional<QStringList> values;
        // A newly chosen command starts from its default values in the profile that was shown. If
        // that profile does not contain the id, the mapping is stored without values.
        if (shownProfile && shownProfile->commands.contains(*commandId)) values = shownProfile->commands.value(*commandId).defaultValues;
        if (mappings) mappings->insert(raw, TolvaDeviceCommandValuesMapping{*commandId, values});
    } else if (mappings) {
        // "None" keeps an entry for the state with an empty command id instead of removing the
        // key, so the state stays present in the mappings.
        mappings->insert(raw, TolvaDeviceCommandValuesMapping{QString(), std::nullopt});
    }
    storeTolvaMappings(mappings);
    loadPeripherals();
    reloadTable();
    // Comes after the store, so the new mapping is already in place when the state is sent.
    TolvaDeviceManager::shared().setAppState(state, true);
}

// Changes nothing itself: the reset happens only from the destructive action, and cancelling has
// no handler.
void TolvaDeviceViewController::resetButtonPressed() {
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Reset to defaults")),
        localizedString(QStringLiteral("Are you sure you want to reset? This will bring back all ignored devices and remove all "
                                       "changes you've made.")));
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    QPointer<TolvaDeviceViewController> weak(this);
    alert->addAction({localizedString(QStringLiteral("Reset to defaults")), platform::ui::AlertController::ActionStyle::destructive,
                      [weak](platform::ui::AlertController*) {
                          if (weak) weak->resetToDefaults();
                      }});
    present(alert, true);
}

void TolvaDeviceViewController::resetToDefaults() {
    auto& manager = TolvaDeviceManager::shared();
    // Done ahead of the check below, so ignored devices come back even when no profile is stored
    // to reload.
    manager.unignoreAll();
    const auto profile = storedTolvaProfile();
    if (!Current::deviceSettings() || !profile) return;
    QPointer<TolvaDeviceViewController> weak(this);
    manager.loadSetScanBluetoothProfileDoc(profile->documentId, profile, true, [weak] {
        // Queued rather than called directly, so that refreshView, which deletes the page's
        // widgets, runs on the main queue after the manager's callback has returned.
        platform::DispatchQueue::main()->async([weak] {
            if (weak) weak->refreshView();
        });
    });
}

}  // namespace tolva
