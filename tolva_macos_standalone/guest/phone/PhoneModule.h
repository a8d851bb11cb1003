#pragma once
// What the phone-number module ("tolva-phone.so", libphonenumber) offers the
// program. The program loads it when a phone number is first read or typed,
// so that a start that never asks for one does not load that library and
// its protocol-buffer and ICU dependencies.

#include <string>

namespace tolva::phone {

inline constexpr const char* moduleFileName = "tolva-phone.so";
inline constexpr const char* moduleEntryName = "tolvaPhoneModule";

enum class Style { national, e164 };

struct Api {
    // Whether the phone-number data knows the region ("US", "FR", ...).
    bool (*knowsRegion)(const std::string& region);
    // The number in `style`; false when the text is not a number.
    bool (*format)(const std::string& text, const std::string& region, Style style, std::string& out);
    bool (*isValid)(const std::string& text, const std::string& region);
    // The digits (and a leading "+") formatted as a person types them.
    std::string (*formatAsTyped)(const std::u32string& digits, const std::string& region);
};

}  // namespace tolva::phone
