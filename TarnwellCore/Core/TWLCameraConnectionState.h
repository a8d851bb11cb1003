/*
 * Numbers the connection states and converts them to and from raw values, the form in which
 * TWLCameraBase::valueForKey returns them.
 */
#pragma once
// A camera's connection: NotConnected -> Connecting -> Connected -> Disconnecting -> NotConnected.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraConnectionState : uint64_t {
    NotConnected = 0,
    Connecting = 1,
    // The one state for which TWLCameraBase::connected() is true; Connecting and Disconnecting
    // both count as not connected.
    Connected = 2,
    Disconnecting = 3,
};

constexpr uint64_t rawValue(TWLCameraConnectionState v) { return static_cast<uint64_t>(v); }
constexpr std::optional<TWLCameraConnectionState> fromRawValue(platform::RawTag<TWLCameraConnectionState>,
                                                               uint64_t raw) {
    switch (raw) {
    case 0: return TWLCameraConnectionState::NotConnected;
    case 1: return TWLCameraConnectionState::Connecting;
    case 2: return TWLCameraConnectionState::Connected;
    case 3: return TWLCameraConnectionState::Disconnecting;
    // Numbers from 4 up have no state and give no value.
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
