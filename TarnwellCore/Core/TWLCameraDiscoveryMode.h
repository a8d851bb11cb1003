/*
 * Names three search modes and converts them to fixed integers and back, refusing unknown numbers:
 * 3 gives nullopt.
 */
#pragma once
// Where the discovery looks for cameras.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraDiscoveryMode : int64_t {
    Network = 0,
    Wired = 1,
    // The values are plain numbers, not bits: combining 0 and 1 with a bitwise or gives Wired, not
    // this mode.
    NetworkAndWired = 2,
};

constexpr int64_t rawValue(TWLCameraDiscoveryMode v) { return static_cast<int64_t>(v); }
constexpr std::optional<TWLCameraDiscoveryMode> fromRawValue(platform::RawTag<TWLCameraDiscoveryMode>, int64_t raw) {
    switch (raw) {
    case 0: return TWLCameraDiscoveryMode::Network;
    case 1: return TWLCameraDiscoveryMode::Wired;
    case 2: return TWLCameraDiscoveryMode::NetworkAndWired;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
