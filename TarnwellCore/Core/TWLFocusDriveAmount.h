/*
 * Grades a focus step in three sizes and converts them to and from raw numbers.
 */
#pragma once
// How far one focus drive step moves.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLFocusDriveAmount : int64_t {
    Small = 0,
    Medium = 1,
    Large = 2,
};

constexpr int64_t rawValue(TWLFocusDriveAmount v) { return static_cast<int64_t>(v); }
// Raw 0 to 2 map to a size; 3 or -1 gives nullopt, which callers must handle.
constexpr std::optional<TWLFocusDriveAmount> fromRawValue(platform::RawTag<TWLFocusDriveAmount>, int64_t raw) {
    switch (raw) {
    case 0: return TWLFocusDriveAmount::Small;
    case 1: return TWLFocusDriveAmount::Medium;
    case 2: return TWLFocusDriveAmount::Large;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
