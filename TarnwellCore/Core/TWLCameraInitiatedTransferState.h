/*
 * Numbers the three stages of a transfer and converts them to and from integers; numbers other
 * than 0, 1 and 2 give nullopt.
 */
#pragma once
// The progress of a camera-initiated transfer; Complete after every completed transfer, successful or not.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraInitiatedTransferState : int64_t {
    NotStarted = 0,
    InProgress = 1,
    // Does not tell whether an image arrived: for that, look at the result and error handed to the
    // request's completion.
    Complete = 2,
};

constexpr int64_t rawValue(TWLCameraInitiatedTransferState v) { return static_cast<int64_t>(v); }
constexpr std::optional<TWLCameraInitiatedTransferState> fromRawValue(platform::RawTag<TWLCameraInitiatedTransferState>,
                                                                      int64_t raw) {
    switch (raw) {
    case 0: return TWLCameraInitiatedTransferState::NotStarted;
    case 1: return TWLCameraInitiatedTransferState::InProgress;
    case 2: return TWLCameraInitiatedTransferState::Complete;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
