/*
 * Describes what a connected camera can do as a 64-bit set of flags, one bit for each ability.
 * Values combine as an option set, rawValue exposes the bits, and fromRawValue turns stored bits
 * back into a set only when it knows every one of them.
 */
#pragma once
// Fixed abilities of a connected camera.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"

#include <cstdint>
#include <optional>

namespace TarnwellCore {

// Bits 1 to 3 and bit 16 are unassigned, so the values are not contiguous. The numbers are what
// rawValue hands out, so renumbering a flag changes the meaning of any raw value kept elsewhere.
enum class TWLCameraSupportedFunctionality : uint64_t {
    None = 0,
    AFPointSelection = 1ull << 0,
    Feature4 = 1ull << 4,
    Feature5 = 1ull << 5,
    DeleteFiles = 1ull << 6,
    Feature7 = 1ull << 7,
    AutoFocusControl = 1ull << 8,
    UpdateClock = 1ull << 9,
    LiveViewZoom = 1ull << 10,
    LimitedRemoteControlWithoutLiveView = 1ull << 11,
    DriveFocus = 1ull << 12,
    PowerOffOnDisconnect = 1ull << 13,
    Feature14 = 1ull << 14,
    CameraInitiatedTransfer = 1ull << 15,
    VideoRecording = 1ull << 17,
    LiveViewZoomCenterPoint = 1ull << 18,
    FileRating = 1ull << 19,
};

PLATFORM_OPTION_SET(TWLCameraSupportedFunctionality)

constexpr uint64_t rawValue(TWLCameraSupportedFunctionality v) { return static_cast<uint64_t>(v); }
// Any combination of the known bits.
constexpr std::optional<TWLCameraSupportedFunctionality> fromRawValue(platform::RawTag<TWLCameraSupportedFunctionality>,
                                                                      uint64_t raw) {
    // A new flag must be added to this mask too, otherwise fromRawValue rejects every set that
    // contains it.
    constexpr uint64_t known = rawValue(TWLCameraSupportedFunctionality::AFPointSelection) | rawValue(TWLCameraSupportedFunctionality::Feature4) | rawValue(TWLCameraSupportedFunctionality::Feature5) | rawValue(TWLCameraSupportedFunctionality::DeleteFiles) | rawValue(TWLCameraSupportedFunctionality::Feature7) | rawValue(TWLCameraSupportedFunctionality::AutoFocusControl) | rawValue(TWLCameraSupportedFunctionality::UpdateClock) | rawValue(TWLCameraSupportedFunctionality::LiveViewZoom) | rawValue(TWLCameraSupportedFunctionality::LimitedRemoteControlWithoutLiveView) | rawValue(TWLCameraSupportedFunctionality::DriveFocus) | rawValue(TWLCameraSupportedFunctionality::PowerOffOnDisconnect) | rawValue(TWLCameraSupportedFunctionality::Feature14) | rawValue(TWLCameraSupportedFunctionality::CameraInitiatedTransfer) | rawValue(TWLCameraSupportedFunctionality::VideoRecording) | rawValue(TWLCameraSupportedFunctionality::LiveViewZoomCenterPoint) | rawValue(TWLCameraSupportedFunctionality::FileRating);
    // One unknown bit rejects the whole value instead of being dropped: 0x41 gives
    // AFPointSelection with DeleteFiles, 0x2 gives nullopt, and 0 passes as None.
    if ((raw & ~known) != 0) return std::nullopt;
    return static_cast<TWLCameraSupportedFunctionality>(raw);
}

}  // namespace TarnwellCore
