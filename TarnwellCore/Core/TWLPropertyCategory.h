/*
 * Sorts camera properties into broad groups, with fixed numbers that convert both ways. Unknown
 * doubles as the answer for an identifier that has no entry in the property table.
 */
#pragma once
// The group a property belongs to.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLPropertyCategory : int64_t {
    Unknown = 0,
    ExposureSetting = 1,
    CaptureSetting = 2,
    ImagingSetting = 3,
    ConfigurationSetting = 4,
    Information = 5,
    VideoFormat = 6,
    LiveViewZoomLevel = 7,
};

constexpr int64_t rawValue(TWLPropertyCategory v) { return static_cast<int64_t>(v); }
// The raw number is checked before it becomes a category: 7 gives LiveViewZoomLevel, while 8 or a
// negative number gives no value. A new category needs its own case here, or its number will be
// refused.
constexpr std::optional<TWLPropertyCategory> fromRawValue(platform::RawTag<TWLPropertyCategory>, int64_t raw) {
    switch (raw) {
    case 0: return TWLPropertyCategory::Unknown;
    case 1: return TWLPropertyCategory::ExposureSetting;
    case 2: return TWLPropertyCategory::CaptureSetting;
    case 3: return TWLPropertyCategory::ImagingSetting;
    case 4: return TWLPropertyCategory::ConfigurationSetting;
    case 5: return TWLPropertyCategory::Information;
    case 6: return TWLPropertyCategory::VideoFormat;
    case 7: return TWLPropertyCategory::LiveViewZoomLevel;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
