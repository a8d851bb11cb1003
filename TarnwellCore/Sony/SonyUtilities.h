#pragma once
// Sony model names as users know them: "ILCE-7M3" is "α7 III". Pure; any thread.

#include <QString>
#include <optional>

namespace TarnwellCore {

class SonyUtilities {
public:
    static QString tidySonyModelName(const QString& name);
    // An absent name gives the empty text.
    static QString tidySonyModelName(const std::optional<QString>& name);
};

}  // namespace TarnwellCore
