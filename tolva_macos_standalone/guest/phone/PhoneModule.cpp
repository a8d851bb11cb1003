/*
 * Wraps libphonenumber behind a table of plain functions that the program fetches through one
 * exported entry point. Formatting and validation both go through the same parse step, while
 * typing runs on a fresh formatter per call, so no typing state is kept between calls.
 */
#include "guest/phone/PhoneModule.h"

#include <memory>
#include <optional>
#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <set>

namespace tolva::phone {
namespace {

using i18n::phonenumbers::AsYouTypeFormatter;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::optional<PhoneNumber> parse(const std::string& text, const std::string& region) {
    PhoneNumber number;
    // The region serves as the default for text without an international prefix.
    if (PhoneNumberUtil::GetInstance()->Parse(text, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::nullopt;
    return number;
}

bool knowsRegion(const std::string& region) {
    std::set<std::string> supported;
    PhoneNumberUtil::GetInstance()->GetSupportedRegions(&supported);
    return supported.contains(region);
}

bool format(const std::string& text, const std::string& region, Style style, std::string& out) {
    const std::optional<PhoneNumber> number = parse(text, region);
    if (!number) return false;
    PhoneNumberUtil::GetInstance()->Format(
        *number, style == Style::e164 ? PhoneNumberUtil::E164 : PhoneNumberUtil::NATIONAL, &out);
    return true;
}

bool isValid(const std::string& text, const std::string& region) {
    const std::optional<PhoneNumber> number = parse(text, region);
    return number && PhoneNumberUtil::GetInstance()->IsValidNumber(*number);
}

std::string formatAsTyped(const std::u32string& digits, const std::string& region) {
    const std::unique_ptr<AsYouTypeFormatter> formatter(PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter(region));
    std::string result;
    // Each InputDigit overwrites result with the whole number so far, so the last one counts; no
    // digits give an empty string.
    for (const char32_t c : digits) formatter->InputDigit(c, &result);
    return result;
}

// The order must follow the fields of Api, since they are filled by position.
const Api api{knowsRegion, format, isValid, formatAsTyped};

}  // namespace
}  // namespace tolva::phone

// C linkage keeps the exported name unmangled, so it equals moduleEntryName.
extern "C" __attribute__((visibility("default"))) const tolva::phone::Api* tolvaPhoneModule() { return &tolva::phone::api; }
