/*
 * Describes a property change as a set of bits, so one notification can report several changes at
 * once.
 */
#pragma once
// What changed, as told to property observers.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"

#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLPropertyChangeType : uint64_t {
    None = 0,
    Value = 1ull << 0,
    PendingValue = 1ull << 1,
    ValidSettableValues = 1ull << 2,
};

PLATFORM_OPTION_SET(TWLPropertyChangeType)

constexpr uint64_t rawValue(TWLPropertyChangeType v) { return static_cast<uint64_t>(v); }
// Any combination of the known bits.
constexpr std::optional<TWLPropertyChangeType> fromRawValue(platform::RawTag<TWLPropertyChangeType>, uint64_t raw) {
    // Bits outside this mask reject the whole number: 5 is accepted as Value with
    // ValidSettableValues, 8 gives no value, and 0 gives None. A new flag must be added here too.
    constexpr uint64_t known = rawValue(TWLPropertyChangeType::Value) | rawValue(TWLPropertyChangeType::PendingValue) | rawValue(TWLPropertyChangeType::ValidSettableValues);
    if ((raw & ~known) != 0) return std::nullopt;
    return static_cast<TWLPropertyChangeType>(raw);
}

}  // namespace TarnwellCore
