#pragma once
// The value types the Sony PTP code shares: protocol version, read/write
// kinds, type flags, exposure modes and the live-view zoom position.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"

#include <QHashFunctions>
#include <QtGlobal>
#include <optional>

namespace TarnwellCore {

enum class SonyConnectionVersion : quint8 { unknown = 0, rcp1 = 1, rcp2 = 2, rcp3 = 3 };
constexpr quint16 rawValue(SonyConnectionVersion v) { return quint16(quint16(v) * 100); }
constexpr std::optional<SonyConnectionVersion> fromRawValue(platform::RawTag<SonyConnectionVersion>, quint16 raw) {
    if (raw % 100 != 0 || raw > 300) return std::nullopt;
    return static_cast<SonyConnectionVersion>(raw / 100);
}
// Ordering is that of the enum's declaration (the built-in operators).

enum class SonyValueReadWriteType : quint8 { readOnly = 0, writeableByClient = 1, writeableByCamera = 2 };
constexpr quint8 rawValue(SonyValueReadWriteType v) { return quint8(v); }
constexpr std::optional<SonyValueReadWriteType> fromRawValue(platform::RawTag<SonyValueReadWriteType>, quint8 raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<SonyValueReadWriteType>(raw);
}

// Bit 0: the camera takes a new value directly (else it is stepped).
enum class SonyTypeFlags : quint8 { directlySettable = 0x01 };
PLATFORM_OPTION_SET(SonyTypeFlags)
constexpr quint8 rawValue(SonyTypeFlags v) { return quint8(v); }
constexpr std::optional<SonyTypeFlags> fromRawValue(platform::RawTag<SonyTypeFlags>, quint8 raw) {
    return static_cast<SonyTypeFlags>(raw);
}

// The camera's live-view zoom state as one 64-bit property value.
struct SonyLiveViewZoomPosition {
    quint64 rawValue = 0;
    quint16 xPosition = 0;
    quint16 yPosition = 0;
    quint32 zoomLevel = 0;  // tenths of magnification

    static SonyLiveViewZoomPosition fromRaw(quint64 raw) {
        return {raw, quint16((raw >> 16) & 0xFFFF), quint16(raw & 0xFFFF), quint32(raw >> 32)};
    }
    static quint64 compose(quint32 zoomLevel, quint16 x, quint16 y) {
        return (quint64(zoomLevel) << 32) | (quint64(x) << 16) | quint64(y);
    }
    bool isZoomedIn() const { return zoomLevel > 10; }
    double zoomFactor() const { return zoomLevel / 10.0; }
    bool operator==(const SonyLiveViewZoomPosition& o) const { return rawValue == o.rawValue; }
    friend size_t qHash(const SonyLiveViewZoomPosition& p, size_t seed = 0) { return qHashMulti(seed, p.rawValue); }
};

// The exposure program (property 0x500E); cases in declaration order.
enum class SonyExposureMode : quint8 {
    manual, program, aperturePriority, shutterPriority, program_Alternate, aperturePriority_Alternate,
    shutterPriority_Alternate, auto_, sweepPanorama, intelligentAuto, superiorAuto, sq_P, sq_A, sq_S, sq_M, sq_Auto,
    movie_P, movie_A, movie_S, movie_M, movie_Auto, movie_P_Alternate, movie_A_Alternate, movie_S_Alternate,
    movie_M_Alternate, scenePortrait, sceneSportsAction, sceneMacro, sceneLandscape, sceneSunset, sceneNight,
    sceneHandheldTwilight, sceneNightPortrait, sceneAntiMotionBlur, superiorAuto_Alternate, sweepPanorama_Alternate,
    sceneSportsAction_Alternate, sceneMacro_Alternate, sceneLandscape_Alternate, sceneSunset_Alternate,
    sceneNight_Alternate, sceneHandheldTwilight_Alternate, sceneNightPortrait_Alternate,
    sceneAntiMotionBlur_Alternate,
};
inline constexpr int SonyExposureModeCount = 44;
quint64 rawValue(SonyExposureMode mode);
std::optional<SonyExposureMode> fromRawValue(platform::RawTag<SonyExposureMode>, quint64 raw);

enum class SonyExposureModeFamily { manual, program, aperture, shutter, other };
SonyExposureModeFamily sonyExposureModeFamily(SonyExposureMode mode);
bool sonyExposureModeIsVideo(SonyExposureMode mode);

}  // namespace TarnwellCore
