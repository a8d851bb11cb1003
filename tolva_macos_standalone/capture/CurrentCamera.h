#pragma once
// The coordination of the one built-in camera that Current holds: made on
// first use from the device settings, remade when a capture needs another
// preset (with the fixed exposure capped for high frame rates), each remake
// announced twice with "cameraChanged"; and two questions for the operator
// screens (is the shutter slower than 1/60 s, what is the camera called).

#include "capture/AppleCamera.h"
#include "capture/AppleCameraSettings.h"
#include "model/EventSettings.h"

#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class CurrentCamera {
public:
    using Preset = AppleCameraSettings::CameraPreset;
    using Modifier = std::function<AppleCameraSettings(AppleCameraSettings)>;

    // The orientation listener the cameras use (the application's).
    static std::shared_ptr<VideoFrameworkDeviceListener> deviceListener();
    // The camera made so far, without making one.
    static std::shared_ptr<AppleCamera> cachedCamera();
    // Lets go of the cached camera when it is still `camera`, so that the
    // next use makes a new one. Main queue only, where the cache is read.
    static void clearCachedCamera(const std::shared_ptr<AppleCamera>& camera);
    // Makes `camera` (none too) the current built-in camera. Main queue only.
    static void setCachedCamera(std::shared_ptr<AppleCamera> camera);
    static AppleCameraSettings capExposureDuration(AppleCameraSettings settings, Preset preset);
    static void changeAppleCamera(const std::shared_ptr<AppleCamera>& camera, Preset preset, bool force,
                                  Modifier modifier = {}, std::function<void()> completion = {});
    static AppleCameraSettings changeAppleCamera2(const AppleCameraSettings& settings, const Modifier& modifier,
                                                  Preset preset, Preset oldPreset);
    static void remakeCameraIfPortraitEffectEnabled();
    static bool isShutterSlowerThanSixtieth(std::optional<EventSettings::CaptureType> captureType);
    static QString cameraDisplayName();
    static void postCameraChanged();
    // Replaces the listener (tests); none restores a fresh one.
    static void setDeviceListener(std::shared_ptr<VideoFrameworkDeviceListener> listener);
};

}  // namespace tolva
