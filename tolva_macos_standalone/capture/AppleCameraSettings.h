#pragma once
// The stored configuration of the built-in or USB camera: device, exposure,
// flash, mirroring, white balance and zoom, kept twice in the per-device
// settings, and the preset the camera is made for (not stored).

#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/RawValue.h"

#include <QVariantMap>
#include <optional>

namespace tolva {

class AppleCamera;

struct AppleCameraSettings {
    enum class CameraPreset { none, highestFrameRateQuality, highestFrameRateWidest, highestFrameRateFPS, videoWidest, videoStabilized };

    QString deviceType = platform::capture::DeviceType::builtInWideAngleCamera;
    platform::capture::DevicePosition devicePosition = platform::capture::DevicePosition::front;
    float exposureBias = 0;
    platform::MediaTime exposureDurationFixed;  // invalid: automatic
    platform::capture::FlashMode flashMode = platform::capture::FlashMode::off;
    bool mirrorVideoPreview = true;
    CameraPreset cameraPreset = CameraPreset::none;
    qint64 cameraPresetLongside = 1920;
    std::optional<float> _whiteBalanceTemp;
    std::optional<float> _whiteBalanceTint;
    double zoom = 1.0;

    // Throws DecodingError on a missing or wrongly typed required key.
    static AppleCameraSettings decode(const QVariantMap& record);
    QVariantMap encode() const;
    // The record of a running camera.
    static AppleCameraSettings fromCamera(const AppleCamera& camera);
};

QString rawValue(AppleCameraSettings::CameraPreset preset);
std::optional<AppleCameraSettings::CameraPreset> fromRawValue(platform::RawTag<AppleCameraSettings::CameraPreset>,
                                                              const QString& raw);

}  // namespace tolva
