#pragma once
// The names of camera settings and readings, the same for every make. Values
// 33 and above name no property.

#include "TarnwellCore/Core/TWLPropertyCategory.h"
#include "platform/foundation/RawValue.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLPropertyIdentifier : uint64_t {
    ISOSpeed = 0,
    ShutterSpeed = 1,
    Aperture = 2,
    ExposureCompensation = 3,
    BatteryLevel = 4,
    PowerSource = 5,
    AFSystem = 6,
    FocusMode = 7,
    DriveMode = 8,
    AutoExposureMode = 9,
    InCameraBracketingEnabled = 10,
    MirrorLockupEnabled = 11,
    MirrorLockupStage = 12,
    DOFPreviewEnabled = 13,
    ShotsAvailable = 14,
    LensStatus = 15,
    ColorTone = 16,
    ArtFilter = 17,
    DigitalZoom = 18,
    WhiteBalance = 19,
    NoiseReduction = 20,
    ImageQuality = 21,
    LightMeterStatus = 22,
    LightMeterReading = 23,
    ExposureMeteringMode = 24,
    ReadyForCapture = 25,
    ImageDestination = 26,
    VideoRecordingFormat = 27,
    LiveViewZoomLevel = 28,
    VideoISOSpeed = 29,
    VideoShutterSpeed = 30,
    VideoAperture = 31,
    VideoExposureCompensation = 32,
};

constexpr uint64_t rawValue(TWLPropertyIdentifier v) { return static_cast<uint64_t>(v); }
// Any raw value is carried (never none); only 0 to 32 name a property.
constexpr std::optional<TWLPropertyIdentifier> fromRawValue(platform::RawTag<TWLPropertyIdentifier>, uint64_t raw) {
    return static_cast<TWLPropertyIdentifier>(raw);
}

// "TWLPropertyIdentifier" + the name ("TWLPropertyIdentifierISOSpeed"); none from 33 on.
std::optional<QString> localizationKeyForPropertyIdentifier(TWLPropertyIdentifier identifier);
// Unknown from 33 on.
TWLPropertyCategory categoryForPropertyIdentifier(TWLPropertyIdentifier identifier);
// The key's text in the strings table "UniversalProperties"; none from 33 on.
std::optional<QString> localizedDisplayNameForPropertyIdentifier(TWLPropertyIdentifier identifier);

// The process-wide list of identifiers, 0 to 32 in order until set; it gives
// the order and the set in which categories are filled.
QList<TWLPropertyIdentifier> TWLPropertyIdentifierAllCases();
void TWLPropertyIdentifierSetAllCases(const QList<TWLPropertyIdentifier>& identifiers);

}  // namespace TarnwellCore
