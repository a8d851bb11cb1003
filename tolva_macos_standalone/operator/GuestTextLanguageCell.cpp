/*
 * Builds one editable row for a key and moves its text between the field and the account-wide
 * settings. configure fills the field through shownText; the event filter and the return key then
 * lead edits to store, which checks the text and passes the outcome to storeOverride. Losing the
 * focus is thus enough to store a text, without a separate confirmation.
 */
#include "operator/GuestTextLanguageCell.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QEvent>
#include <QHBoxLayout>

namespace tolva {

LanguageCell::LanguageCell(QWidget* parent) : QWidget(parent) {}

QString LanguageCell::shownText(const QString& key) {
    const QString defaultText = defaultLocalizedString(key);
    const auto global = Current::deviceSettingsGlobal();
    if (!global) return defaultText;
    const auto it = global->strings.constFind(key);
    // An override equal to the key or to the program's text counts as none, so a default written
    // back by store reads the same as a missing entry.
    if (it == global->strings.cend() || *it == key || *it == defaultText) return defaultText;
    return *it;
}

void LanguageCell::storeOverride(const QString& key, const QString& text) {
    std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal();
    if (!global) return;
    global->strings.insert(key, text);
    Current::setDeviceSettingsGlobal(std::move(global));
}

void LanguageCell::prepareForReuse() {
    // Deleting a layout leaves its widgets alive, so the children are deleted separately. The old
    // layout must be gone before configure installs another, since a widget holds only one.
    delete layout();
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void LanguageCell::configure(const QString& key) {
    prepareForReuse();
    string = key;
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 12, 10, 12);
    row->setSpacing(pad ? 32 : 20);
    auto* field = new QLineEdit;
    field->setFont(idiomFont(16, QFont::Bold));
    field->setStyleSheet(QStringLiteral("color: black;"));
    field->setPlaceholderText(defaultLocalizedString(key));
    field->setClearButtonEnabled(true);
    field->setFrame(true);
    field->setText(shownText(key));
    field->installEventFilter(this);
    connect(field, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    row->addWidget(field, 1, Qt::AlignVCenter);
    textfield = field;
}

bool LanguageCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textfield) {
        if (event->type() == QEvent::FocusIn) textFieldDidBeginEditing();
        else if (event->type() == QEvent::FocusOut) textFieldDidEndEditing();
    }
    // False lets the field handle the event as well, so its own focus behaviour stays intact.
    return false;
}

void LanguageCell::textFieldDidBeginEditing() { isDirty = true; }

void LanguageCell::textFieldDidEndEditing() { store(); }

// clearFocus brings a FocusOut, so an accepted text passes through store a second time with the
// same outcome.
bool LanguageCell::textFieldShouldReturn() {
    // Acceptable: the field gives up the focus; otherwise it keeps it.
    if (store() && textfield) textfield->clearFocus();
    return true;
}

bool LanguageCell::store() {
    if (!string || !textfield) return false;
    const QString defaultText = defaultLocalizedString(*string);
    const QString text = textfield->text();
    const bool acceptable = !text.isEmpty() && isValidStringCustomization(*string, text);
    if (!acceptable) textfield->setText(defaultText);
    storeOverride(*string, acceptable ? text : defaultText);
    isDirty = false;
    return acceptable;
}

}  // namespace tolva
