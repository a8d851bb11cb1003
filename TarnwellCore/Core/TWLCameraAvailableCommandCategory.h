#pragma once
// What a camera is currently set up to do; no bit while not connected.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"

#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraAvailableCommandCategory : uint64_t {
    None = 0,
    StillsShooting = 1ull << 0,
    FilesystemAccess = 1ull << 1,
    VideoRecording = 1ull << 2,
};

PLATFORM_OPTION_SET(TWLCameraAvailableCommandCategory)

constexpr uint64_t rawValue(TWLCameraAvailableCommandCategory v) { return static_cast<uint64_t>(v); }
// Any combination of the known bits.
constexpr std::optional<TWLCameraAvailableCommandCategory> fromRawValue(
    platform::RawTag<TWLCameraAvailableCommandCategory>, uint64_t raw) {
    constexpr uint64_t known = rawValue(TWLCameraAvailableCommandCategory::StillsShooting) | rawValue(TWLCameraAvailableCommandCategory::FilesystemAccess) | rawValue(TWLCameraAvailableCommandCategory::VideoRecording);
    if ((raw & ~known) != 0) return std::nullopt;
    return static_cast<TWLCameraAvailableCommandCategory>(raw);
}

}  // namespace TarnwellCore
