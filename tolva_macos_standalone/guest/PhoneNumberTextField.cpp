#include "guest/PhoneNumberTextField.h"

#include <QLocale>
#include <algorithm>
#include <memory>
#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <set>
#include <string>

namespace tolva {

namespace {

using i18n::phonenumbers::AsYouTypeFormatter;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::optional<QString>& regionOverride() {
    static std::optional<QString> region;
    return region;
}

std::optional<PhoneNumber> parse(const QString& text, const QString& region) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    PhoneNumber number;
    if (PhoneNumberUtil::GetInstance()->Parse(text.toStdString(), region.toStdString(), &number) !=
        PhoneNumberUtil::NO_PARSING_ERROR)
        return std::nullopt;
    return number;
}

std::optional<QString> format(const QString& text, const QString& region, PhoneNumberUtil::PhoneNumberFormat style) {
    const std::optional<PhoneNumber> number = parse(text, region);
    if (!number) return std::nullopt;
    std::string out;
    PhoneNumberUtil::GetInstance()->Format(*number, style, &out);
    return QString::fromStdString(out);
}

}  // namespace

PhoneNumberTextField::PhoneNumberTextField(QWidget* parent) : QLineEdit(parent) {
    platform::ui::attachTextFieldDelegate(this, this);
}

QString PhoneNumberTextField::defaultRegion() {
    if (regionOverride()) return *regionOverride();
    const QString code = QLocale::territoryToCode(QLocale::system().territory());
    std::set<std::string> supported;
    PhoneNumberUtil::GetInstance()->GetSupportedRegions(&supported);
    if (!code.isEmpty() && supported.contains(code.toStdString())) return code;
    return QStringLiteral("US");
}

void PhoneNumberTextField::overrideDefaultRegion(std::optional<QString> region) { regionOverride() = std::move(region); }

std::optional<QString> PhoneNumberTextField::nationalFormat(const QString& text, const QString& region) {
    return format(text, region, PhoneNumberUtil::NATIONAL);
}

std::optional<QString> PhoneNumberTextField::e164Format(const QString& text, const QString& region) {
    return format(text, region, PhoneNumberUtil::E164);
}

bool PhoneNumberTextField::isValid(const QString& text, const QString& region) {
    const std::optional<PhoneNumber> number = parse(text, region);
    return number && PhoneNumberUtil::GetInstance()->IsValidNumber(*number);
}

QString PhoneNumberTextField::formatAsTyped(const QString& text, const QString& region) {
    const std::unique_ptr<AsYouTypeFormatter> formatter(
        PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter(region.toStdString()));
    std::string result;
    bool any = false;
    for (const QChar c : text) {
        if (!c.isDigit() && !(c == u'+' && !any)) continue;
        formatter->InputDigit(char32_t(c.unicode()), &result);
        any = true;
    }
    return QString::fromStdString(result);
}

bool PhoneNumberTextField::textFieldShouldChangeCharacters(QLineEdit* field, int location, int length,
                                                          const QString& replacement) {
    if (platform::ui::TextFieldDelegate* outer = platform::ui::textFieldDelegate(this); outer && outer != this)
        if (!outer->textFieldShouldChangeCharacters(field, location, length, replacement)) return false;
    QString current = text();
    location = std::clamp(location, 0, int(current.size()));
    length = std::clamp(length, 0, int(current.size()) - location);
    // Deleting only formatting deletes the digit before it as well.
    if (replacement.isEmpty() && length > 0) {
        const QString removed = current.mid(location, length);
        if (std::none_of(removed.begin(), removed.end(), [](QChar c) { return c.isDigit() || c == u'+'; })) {
            while (location > 0 && !current.at(location - 1).isDigit()) --location, ++length;
            if (location > 0) --location, ++length;
        }
    }
    current.replace(location, length, replacement);
    setText(formatAsTyped(current, defaultRegion()));
    return false;
}

bool PhoneNumberTextField::textFieldShouldReturn(QLineEdit* field) {
    platform::ui::TextFieldDelegate* outer = platform::ui::textFieldDelegate(this);
    return outer && outer != this ? outer->textFieldShouldReturn(field) : true;
}

void PhoneNumberTextField::textFieldDidEndEditing(QLineEdit* field) {
    platform::ui::TextFieldDelegate* outer = platform::ui::textFieldDelegate(this);
    if (outer && outer != this) outer->textFieldDidEndEditing(field);
}

}  // namespace tolva
