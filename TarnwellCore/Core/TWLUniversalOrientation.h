#pragma once
// The orientation of the camera body, and its EXIF equivalents.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLUniversalOrientation : uint64_t {
    Landscape = 0,             // upright
    PortraitRotatedRight = 1,  // turn 90 degrees clockwise to be upright
    PortraitRotatedLeft = 2,   // turn 90 degrees anticlockwise to be upright
    LandscapeUpsideDown = 4,   // turn 180 degrees (3 is not used)
};

constexpr uint64_t rawValue(TWLUniversalOrientation v) { return static_cast<uint64_t>(v); }
constexpr std::optional<TWLUniversalOrientation> fromRawValue(platform::RawTag<TWLUniversalOrientation>, uint64_t raw) {
    switch (raw) {
    case 0: return TWLUniversalOrientation::Landscape;
    case 1: return TWLUniversalOrientation::PortraitRotatedRight;
    case 2: return TWLUniversalOrientation::PortraitRotatedLeft;
    case 4: return TWLUniversalOrientation::LandscapeUpsideDown;
    default: return std::nullopt;
    }
}

// EXIF 6, 8 and 3 turn; every other value (mirrored ones too) is upright.
constexpr TWLUniversalOrientation universalOrientationFromEXIFOrientation(int64_t exif) {
    switch (exif) {
    case 6: return TWLUniversalOrientation::PortraitRotatedRight;
    case 8: return TWLUniversalOrientation::PortraitRotatedLeft;
    case 3: return TWLUniversalOrientation::LandscapeUpsideDown;
    default: return TWLUniversalOrientation::Landscape;
    }
}

// The EXIF orientation written for a raw orientation value: 1, 2, 3, 4 give
// 6, 8, 1, 3; anything else gives 1.
constexpr int64_t exifOrientationFromUniversalOrientation(uint64_t orientation) {
    switch (orientation) {
    case 1: return 6;
    case 2: return 8;
    case 4: return 3;
    default: return 1;
    }
}

// A Nikon live-view orientation byte.
constexpr TWLUniversalOrientation universalOrientationFromNikonOrientation(uint8_t value) {
    switch (value) {
    case 1: return TWLUniversalOrientation::PortraitRotatedLeft;
    case 2: return TWLUniversalOrientation::PortraitRotatedRight;
    case 3: return TWLUniversalOrientation::LandscapeUpsideDown;
    default: return TWLUniversalOrientation::Landscape;
    }
}

}  // namespace TarnwellCore
