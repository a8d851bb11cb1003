/*
 * Gives each camera make a fixed integer and converts in both directions, checking only the way
 * back.
 */
#pragma once
// The make of a camera.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraFamily : int64_t {
    Canon = 0,
    Olympus = 1,
    Nikon = 2,
    Sony = 3,
    Panasonic = 4,
    Fuji = 5,
};

constexpr int64_t rawValue(TWLCameraFamily v) { return static_cast<int64_t>(v); }
// A new make needs its own case here. Without it, rawValue would yield a number that this function
// turns into nullopt.
constexpr std::optional<TWLCameraFamily> fromRawValue(platform::RawTag<TWLCameraFamily>, int64_t raw) {
    switch (raw) {
    case 0: return TWLCameraFamily::Canon;
    case 1: return TWLCameraFamily::Olympus;
    case 2: return TWLCameraFamily::Nikon;
    case 3: return TWLCameraFamily::Sony;
    case 4: return TWLCameraFamily::Panasonic;
    case 5: return TWLCameraFamily::Fuji;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
