/*
 * Gives a focus step one of two directions, convertible to and from a raw number.
 */
#pragma once
// Where a focus drive step moves.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLFocusDriveDirection : int64_t {
    TowardsCamera = 0,
    TowardsInfinity = 1,
};

constexpr int64_t rawValue(TWLFocusDriveDirection v) { return static_cast<int64_t>(v); }
// Raw 0 is a real direction, so test the optional itself, not the number, for failure.
constexpr std::optional<TWLFocusDriveDirection> fromRawValue(platform::RawTag<TWLFocusDriveDirection>, int64_t raw) {
    switch (raw) {
    case 0: return TWLFocusDriveDirection::TowardsCamera;
    case 1: return TWLFocusDriveDirection::TowardsInfinity;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
