/*
 * Tells a network connection to a camera from a USB one, with fixed raw numbers that convert both
 * ways; a number other than 0 or 1 gives nullopt.
 */
#pragma once
// How a camera is reached.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraTransport : int64_t {
    Network = 0,
    USB = 1,
};

constexpr int64_t rawValue(TWLCameraTransport v) { return static_cast<int64_t>(v); }
constexpr std::optional<TWLCameraTransport> fromRawValue(platform::RawTag<TWLCameraTransport>, int64_t raw) {
    switch (raw) {
    case 0: return TWLCameraTransport::Network;
    case 1: return TWLCameraTransport::USB;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
