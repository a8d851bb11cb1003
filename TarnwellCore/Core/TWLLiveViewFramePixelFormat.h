/*
 * Names the encoding of a frame's raw bytes, with JPEG as the one format defined; turning a stored
 * number back into the enum gives no value for anything but 0, so callers must handle the empty
 * result.
 */
#pragma once
// The format of a live-view frame's raw data.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLLiveViewFramePixelFormat : uint64_t {
    JPEG = 0,
};

constexpr uint64_t rawValue(TWLLiveViewFramePixelFormat v) { return static_cast<uint64_t>(v); }
constexpr std::optional<TWLLiveViewFramePixelFormat> fromRawValue(platform::RawTag<TWLLiveViewFramePixelFormat>,
                                                                  uint64_t raw) {
    switch (raw) {
    case 0: return TWLLiveViewFramePixelFormat::JPEG;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
