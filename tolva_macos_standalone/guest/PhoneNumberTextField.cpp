/*
 * Keeps a line edit's text formatted as a phone number by acting as its own delegate. A proposed
 * change is applied to a copy of the text, reduced to its digits and a leading plus, formatted for
 * the default region and set back as a whole. The static helpers format and validate through the
 * same phone-number module, and each of them has a defined result when that module cannot be
 * loaded.
 */
#include "guest/PhoneNumberTextField.h"

#include "guest/phone/PhoneModule.h"
#include "support/ProgramModules.h"
#include "support/WLog.h"

#include <QLocale>
#include <algorithm>
#include <atomic>
#include <string>

namespace tolva {

namespace {

std::optional<QString>& regionOverride() {
    static std::optional<QString> region;
    return region;
}

// The phone-number module; null (logged once) when it cannot be loaded: no
// text is then a number, and typing keeps the digits as they are.
const phone::Api* phoneNumbers() {
    QString error;
    const auto* module = programModuleApi<phone::Api>(phone::moduleFileName, phone::moduleEntryName, &error);
    static std::atomic_flag told = ATOMIC_FLAG_INIT;
    if (!module && !told.test_and_set()) WLog(QStringLiteral("Phone numbers: cannot load the phone-number module: ") + error);
    return module;
}

// Blank text, a module that cannot be loaded and text the module cannot format all give nullopt,
// so callers cannot tell these cases apart.
std::optional<QString> format(const QString& text, const QString& region, phone::Style style) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    const phone::Api* numbers = phoneNumbers();
    std::string out;
    if (!numbers || !numbers->format(text.toStdString(), region.toStdString(), style, out)) return std::nullopt;
    return QString::fromStdString(out);
}

}  // namespace

PhoneNumberTextField::PhoneNumberTextField(QWidget* parent) : QLineEdit(parent) {
    // The field starts out as its own delegate. Another delegate can be attached in its place
    // later, which is why the methods below look up the current one and compare it with this.
    platform::ui::attachTextFieldDelegate(this, this);
}

// An override wins without being checked against the module. Otherwise the system's territory is
// used if the module knows it, and "US" in the remaining cases, including when the module cannot
// be loaded.
QString PhoneNumberTextField::defaultRegion() {
    if (regionOverride()) return *regionOverride();
    const QString code = QLocale::territoryToCode(QLocale::system().territory());
    const phone::Api* numbers = phoneNumbers();
    if (!code.isEmpty() && numbers && numbers->knowsRegion(code.toStdString())) return code;
    return QStringLiteral("US");
}

void PhoneNumberTextField::overrideDefaultRegion(std::optional<QString> region) { regionOverride() = std::move(region); }

std::optional<QString> PhoneNumberTextField::nationalFormat(const QString& text, const QString& region) {
    return format(text, region, phone::Style::national);
}

std::optional<QString> PhoneNumberTextField::e164Format(const QString& text, const QString& region) {
    return format(text, region, phone::Style::e164);
}

// Without the module no number is valid, so a caller that requires a valid number will refuse
// every input.
bool PhoneNumberTextField::isValid(const QString& text, const QString& region) {
    if (text.trimmed().isEmpty()) return false;
    const phone::Api* numbers = phoneNumbers();
    return numbers && numbers->isValid(text.toStdString(), region.toStdString());
}

QString PhoneNumberTextField::formatAsTyped(const QString& text, const QString& region) {
    std::u32string digits;
    // A plus is kept just as the very first character: "+1 (415)" becomes "+1415", while "1+2"
    // becomes "12". Old formatting is dropped here, so text that is already formatted can be
    // passed in again.
    for (const QChar c : text)
        if (c.isDigit() || (c == u'+' && digits.empty())) digits.push_back(char32_t(c.unicode()));
    const phone::Api* numbers = phoneNumbers();
    if (!numbers) return QString::fromStdU32String(digits);
    return QString::fromStdString(numbers->formatAsTyped(digits, region.toStdString()));
}

bool PhoneNumberTextField::textFieldShouldChangeCharacters(QLineEdit* field, int location, int length,
                                                          const QString& replacement) {
    // The other delegate is asked first and can veto the change. The comparison with this prevents
    // endless recursion when the field is its own delegate.
    if (platform::ui::TextFieldDelegate* outer = platform::ui::textFieldDelegate(this); outer && outer != this)
        if (!outer->textFieldShouldChangeCharacters(field, location, length, replacement)) return false;
    QString current = text();
    // Location is limited before length, because the length allowed depends on it. A range beyond
    // the end shrinks to what is there.
    location = std::clamp(location, 0, int(current.size()));
    length = std::clamp(length, 0, int(current.size()) - location);
    // Deleting only formatting deletes the digit before it as well.
    if (replacement.isEmpty() && length > 0) {
        const QString removed = current.mid(location, length);
        // With "(415) " and the final space removed, location goes from 5 back to 4 past the
        // bracket, then to 3 to take in the 5. That removes "5) " and leaves "(41". Without this
        // the formatter could put the space back and deleting would never get further.
        if (std::none_of(removed.begin(), removed.end(), [](QChar c) { return c.isDigit() || c == u'+'; })) {
            while (location > 0 && !current.at(location - 1).isDigit()) --location, ++length;
            if (location > 0) --location, ++length;
        }
    }
    current.replace(location, length, replacement);
    setText(formatAsTyped(current, defaultRegion()));
    // The new text is already set, so the answer is false even for an accepted change; true would
    // let the caller apply the edit a second time.
    return false;
}

bool PhoneNumberTextField::textFieldShouldReturn(QLineEdit* field) {
    platform::ui::TextFieldDelegate* outer = platform::ui::textFieldDelegate(this);
    // With no other delegate attached, return is allowed.
    return outer && outer != this ? outer->textFieldShouldReturn(field) : true;
}

void PhoneNumberTextField::textFieldDidEndEditing(QLineEdit* field) {
    platform::ui::TextFieldDelegate* outer = platform::ui::textFieldDelegate(this);
    if (outer && outer != this) outer->textFieldDidEndEditing(field);
}

}  // namespace tolva
