/*
 * Numbers the reasons given to a live-view termination handler and converts them to and from
 * integers, with nullopt for unknown numbers.
 */
#pragma once
// Why a live-view stream ended.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraLiveViewTerminationReason : int64_t {
    EndedNormally = 0,
    // Answers a request made during a running stream, since its termination handler must be called
    // once as well.
    AlreadyStreaming = 1,
    Failed = 2,
};

constexpr int64_t rawValue(TWLCameraLiveViewTerminationReason v) { return static_cast<int64_t>(v); }
constexpr std::optional<TWLCameraLiveViewTerminationReason> fromRawValue(
    platform::RawTag<TWLCameraLiveViewTerminationReason>, int64_t raw) {
    switch (raw) {
    case 0: return TWLCameraLiveViewTerminationReason::EndedNormally;
    case 1: return TWLCameraLiveViewTerminationReason::AlreadyStreaming;
    case 2: return TWLCameraLiveViewTerminationReason::Failed;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
