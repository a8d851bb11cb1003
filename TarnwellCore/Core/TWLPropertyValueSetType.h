#pragma once
// How a property can be changed; none when it cannot be set.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"

#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLPropertyValueSetType : int64_t {
    None = 0,
    Enumeration = 1ll << 0,
    Stepping = 1ll << 1,
};

PLATFORM_OPTION_SET(TWLPropertyValueSetType)

constexpr int64_t rawValue(TWLPropertyValueSetType v) { return static_cast<int64_t>(v); }
// Any combination of the known bits.
constexpr std::optional<TWLPropertyValueSetType> fromRawValue(platform::RawTag<TWLPropertyValueSetType>, int64_t raw) {
    constexpr int64_t known = rawValue(TWLPropertyValueSetType::Enumeration) | rawValue(TWLPropertyValueSetType::Stepping);
    if ((raw & ~known) != 0) return std::nullopt;
    return static_cast<TWLPropertyValueSetType>(raw);
}

}  // namespace TarnwellCore
