/*
 * Keeps one built-in camera per context slot and replaces it when a capture needs another preset.
 * Current::camera() returns the cached camera or builds one from the stored device settings,
 * falling back to default settings when that fails. changeAppleCamera() tears the old camera down,
 * and in the callback empties the cache, merges settings in changeAppleCamera2(), caches the
 * successor and hands it the old face receiver. The cache, the camera selection and the
 * orientation listener share one slot and one mutex. The operator's questions about shutter and
 * name ask a connected Tarnwell camera first in some or all cases, then the built-in one.
 */
#include "capture/CurrentCamera.h"

#include "session/LocalizedStrings.h"
#include "capture/AppleCameraDataDelegate.h"
#include "capture/CameraSelection.h"
#include "model/DecodingError.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/AssertOn.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace tolva {

namespace {
// The mutex is recursive because Current::camera() holds it while it calls
// CurrentCamera::deviceListener(), which locks it again on the same thread; a plain mutex would
// deadlock there. The three pointers start out empty, and the accessors below fill them on demand.
struct CameraSlot {
    std::recursive_mutex m;
    std::shared_ptr<AppleCamera> cachedCamera;
    std::unique_ptr<CameraSelection> selection;
    std::shared_ptr<VideoFrameworkDeviceListener> listener;
};
CameraSlot& slot() { return contextSlot<CameraSlot>(); }

QString timeText(platform::MediaTime t) {
    if (!t.isValid()) return QStringLiteral("CMTime(invalid)");
    return QStringLiteral("CMTime(%1/%2)").arg(t.value).arg(t.timescale);
}

// Turns a decoding failure into nullopt plus a log line, so that callers can fall back to other
// settings. Only DecodingError is caught; another exception type would pass through to the caller.
std::optional<AppleCameraSettings> decoded(const QVariantMap& record) {
    try {
        return AppleCameraSettings::decode(record);
    } catch (const DecodingError& error) {
        WLog(QStringLiteral("Current: could not decode camera settings - ") + error.description());
        return std::nullopt;
    }
}

// Used for log text only. A type outside the four listed comes back as its raw identifier, so the
// log still shows which device it was.
QString deviceTypeDisplayName(const QString& type) {
    using namespace platform::capture;
    if (type == DeviceType::builtInWideAngleCamera) return QStringLiteral("Wide");
    if (type == DeviceType::builtInUltraWideCamera) return QStringLiteral("Ultra Wide");
    if (type == DeviceType::builtInTelephotoCamera) return QStringLiteral("Telephoto");
    if (type == DeviceType::external) return QStringLiteral("External");
    return type;
}
}  // namespace

// The function-local static makes a single serial queue for the whole process, created on the
// first call. PhotoCaptureDelegate runs its time-out and its photo processing on it and relies on
// the two not overlapping.
platform::DispatchQueuePtr Current::cameraControlQueue() {
    static const platform::DispatchQueuePtr queue = platform::DispatchQueue::serial(QStringLiteral("camera-control-queue.tolva-events"));
    return queue;
}

// The lock covers the creation only. The caller uses the returned reference without it, so the
// selection must not be replaced while the slot is in use.
CameraSelection& Current::cameraSelection() {
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    if (!s.selection) s.selection = std::make_unique<CameraSelection>();
    return *s.selection;
}

// The lock is held from the cache check to the assignment, so two threads asking at once cannot
// each make a camera. A null result is not cached: without device settings, or when the fallback
// fails too, the next call tries again from the start.
std::shared_ptr<AppleCamera> Current::camera() {
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    if (s.cachedCamera) return s.cachedCamera;
    const std::optional<DeviceSettings> device = Current::deviceSettings();
    if (!device) {
        WLog(QStringLiteral("Current: camera not ready -- no deviceSettings yet"));
        return nullptr;
    }
    // A stored preset text that matches no known case counts as highestFrameRateFPS. The preset is
    // used here for the exposure cap; it is not written into the decoded settings.
    const auto preset = platform::fromRawValue<AppleCameraSettings::CameraPreset>(device->appleCameraPreset)
                            .value_or(AppleCameraSettings::CameraPreset::highestFrameRateFPS);
    std::shared_ptr<AppleCamera> camera;
    if (const auto settings = decoded(device->appleCameraSettingsVideo))
        camera = AppleCamera::make(CurrentCamera::deviceListener(), CurrentCamera::capExposureDuration(*settings, preset), {});
    // Reached both when the stored record does not decode and when no camera could be made from
    // it. The defaults are then tried once, with the preset set explicitly and without the
    // exposure cap.
    if (!camera) {
        WLog(QStringLiteral("Current: could not create camera from settings"));
        if (const auto fallback = decoded(DeviceSettings::defaultAppleCameraSettings(QStringLiteral("highestFrameRateFPS")))) {
            AppleCameraSettings settings = *fallback;
            settings.cameraPreset = AppleCameraSettings::CameraPreset::highestFrameRateFPS;
            camera = AppleCamera::make(CurrentCamera::deviceListener(), settings, {});
        }
        if (!camera) return nullptr;
    }
    s.cachedCamera = camera;
    return camera;
}

std::shared_ptr<VideoFrameworkDeviceListener> CurrentCamera::deviceListener() {
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    if (!s.listener) s.listener = VideoFrameworkDeviceListener::make();
    return s.listener;
}

// The camera already cached is not remade here. After a null listener, the next deviceListener()
// call makes a new one.
void CurrentCamera::setDeviceListener(std::shared_ptr<VideoFrameworkDeviceListener> listener) {
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    s.listener = std::move(listener);
}

std::shared_ptr<AppleCamera> CurrentCamera::cachedCamera() {
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    return s.cachedCamera;
}

// The comparison protects a successor: a late call for a camera that has since been replaced
// leaves the newer one in the cache.
void CurrentCamera::clearCachedCamera(const std::shared_ptr<AppleCamera>& camera) {
    platform::assertOn(platform::DispatchQueue::main());
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    if (s.cachedCamera == camera) s.cachedCamera.reset();
}

void CurrentCamera::setCachedCamera(std::shared_ptr<AppleCamera> camera) {
    platform::assertOn(platform::DispatchQueue::main());
    CameraSlot& s = slot();
    std::lock_guard lock(s.m);
    s.cachedCamera = std::move(camera);
}

// Shortens a fixed exposure that would outlast one frame at the preset's top rate, since a longer
// exposure would hold the frame rate down. With 240 fps a frame is 1/240 s, so a fixed 1/60 s
// becomes 1/240 s, while 1/1000 s is already shorter and stays. Preset::none changes nothing, and
// the two video presets drop the fixed exposure for a default MediaTime.
AppleCameraSettings CurrentCamera::capExposureDuration(AppleCameraSettings s, Preset p) {
    switch (p) {
    case Preset::none: return s;
    case Preset::videoWidest:
    case Preset::videoStabilized: s.exposureDurationFixed = platform::MediaTime{}; return s;
    case Preset::highestFrameRateQuality:
    case Preset::highestFrameRateWidest:
    case Preset::highestFrameRateFPS: break;
    }
    const double fps = AppleCamera::maxFramerate(s.deviceType, s.devicePosition, p, s.cameraPresetLongside);
    // A rate that is no whole number of frames in range leaves the exposure alone.
    if (!std::isfinite(fps) || fps < 1 || fps > double(std::numeric_limits<std::int32_t>::max())) return s;
    const platform::MediaTime frame = platform::MediaTime::make(1, std::int32_t(fps));
    if (s.exposureDurationFixed.isValid() && s.exposureDurationFixed.timescale > 0 &&
        frame.seconds() < s.exposureDurationFixed.seconds()) {
        WLog(QStringLiteral("changeAppleCamera2: choosing exposureDuration ") + timeText(frame) + QStringLiteral(" over ") +
             timeText(s.exposureDurationFixed) + QStringLiteral(" because it's slow-mo and we need the FPS"));
        s.exposureDurationFixed = frame;
    }
    return s;
}

// Works out the settings for the next camera in three layers: the old camera's settings after the
// modifier, then the stored user choices over them, then again whatever the modifier itself
// changed. The position comes from the modified settings throughout, so a flip is not undone by
// the stored record. Without device settings, or when the record does not decode, the modified
// settings go on to the cap as they are.
AppleCameraSettings CurrentCamera::changeAppleCamera2(const AppleCameraSettings& settings, const Modifier& modifier,
                                                      Preset p, Preset p0) {
    const AppleCameraSettings s1 = modifier ? modifier(settings) : settings;
    AppleCameraSettings combined = s1;
    const std::optional<DeviceSettings> device = Current::deviceSettings();
    if (device) {
        // Preset::none reads the photo record, every other preset the video record.
        if (const auto stored = decoded(p != Preset::none ? device->appleCameraSettingsVideo : device->appleCameraSettingsPhoto)) {
            // A stored device type belongs to the stored position. After a flip from back to
            // front, the type saved for the back is ignored and the one from the modified settings
            // is kept.
            combined.deviceType = stored->devicePosition == s1.devicePosition ? stored->deviceType : s1.deviceType;
            combined.exposureBias = stored->exposureBias;
            combined.exposureDurationFixed = stored->exposureDurationFixed;
            combined.mirrorVideoPreview = stored->mirrorVideoPreview;
            combined._whiteBalanceTemp = stored->_whiteBalanceTemp;
            combined._whiteBalanceTint = stored->_whiteBalanceTint;
            combined.zoom = stored->zoom;
            // What the modifier changed (a flip's mirroring, the mirroring toggle) wins.
            const auto keepChange = [&](auto field) {
                if (s1.*field != settings.*field) combined.*field = s1.*field;
            };
            keepChange(&AppleCameraSettings::exposureBias);
            keepChange(&AppleCameraSettings::exposureDurationFixed);
            keepChange(&AppleCameraSettings::mirrorVideoPreview);
            keepChange(&AppleCameraSettings::_whiteBalanceTemp);
            keepChange(&AppleCameraSettings::_whiteBalanceTint);
            keepChange(&AppleCameraSettings::zoom);
        }
    }
    AppleCameraSettings capped = capExposureDuration(combined, p);
    // 1920 applies only while there are no device settings; with them it is 960 for "mp4At960" and
    // 1440 for any other builder preset.
    qint64 longside = 1920;
    if (device) longside = device->slowmoBuilderPreset == QLatin1String("mp4At960") ? 960 : 1440;
    WLog(QStringLiteral("Current changeAppleCamera2: changing camera from deviceType=") + deviceTypeDisplayName(s1.deviceType) +
         QStringLiteral(" -> ") + deviceTypeDisplayName(capped.deviceType) + QStringLiteral(", preset: ") + rawValue(p0) +
         QStringLiteral(" -> ") + rawValue(p) + QStringLiteral(" presetLongside=") + QString::number(longside) +
         QStringLiteral("  exposureDurationFixed=") + timeText(s1.exposureDurationFixed) + QStringLiteral(" -> ") +
         timeText(capped.exposureDurationFixed));
    capped.cameraPreset = p;
    capped.cameraPresetLongside = longside;
    return capped;
}

void CurrentCamera::postCameraChanged() {
    platform::NotificationCenter::defaultCenter().post(CameraSelection::cameraChangedNotification);
}

// Completion runs on each path: at once when nothing is remade, otherwise at the end of the
// destroy callback. The modifier takes effect only when the camera is remade, so a caller that
// passes one while keeping the same preset needs force.
void CurrentCamera::changeAppleCamera(const std::shared_ptr<AppleCamera>& camera, Preset preset, bool force,
                                      Modifier modifier, std::function<void()> completion) {
    // Current::camera() may make the camera here if none is cached yet, so the preset compared can
    // be that of a camera just created.
    if (const auto current = Current::camera(); current && current->cameraPreset() == preset && !force) {
        WLog(QStringLiteral("Current changeAppleCamera: no preset change from ") + rawValue(preset) +
             QStringLiteral(" so *not* remaking camera"));
        current->restoreFullFrameRate();
        if (completion) completion();
        return;
    }
    if (!camera) {
        if (completion) completion();
        return;
    }
    // Read before the old camera is torn down, because the callback has to pass the receiver on to
    // the new camera's delegate. Being weak, it does not prolong the receiver's life.
    const std::weak_ptr<NotifiedWhenFaceDetected> receiver = camera->dataDelegate()->faceReceiver();
    camera->stopOnCameraControlQueue();
    // The callback holds the old camera, which is still needed afterwards for its preset and for
    // changeCamera().
    camera->destroy([camera, preset, modifier, completion, receiver] {
        const Preset oldPreset = camera->cameraPreset();
        {
            // The cache is emptied before the first announcement is queued and filled before the
            // second. The slot is written directly because setCachedCamera() asserts the main
            // queue; the announcements are sent there with async. The inner scope releases the
            // lock before changeCamera() runs.
            CameraSlot& s = slot();
            std::lock_guard lock(s.m);
            s.cachedCamera.reset();
        }
        platform::DispatchQueue::main()->async(postCameraChanged);
        std::shared_ptr<AppleCamera> next = camera->changeCamera([&](AppleCameraSettings settings) {
            return changeAppleCamera2(settings, modifier, preset, oldPreset);
        });
        {
            CameraSlot& s = slot();
            std::lock_guard lock(s.m);
            s.cachedCamera = next;
        }
        platform::DispatchQueue::main()->async(postCameraChanged);
        // If changeCamera() gave no camera, the cache is empty and this call tries to make one
        // from the stored settings, which then gets the receiver.
        if (const auto current = Current::camera()) current->dataDelegate()->setFaceReceiver(receiver);
        if (completion) completion();
    });
}

// Switches to Preset::none, which leaves the fixed exposure uncapped and reads the photo record.
// No force is needed: the preset is one of the two video ones here, so it differs from none.
void CurrentCamera::remakeCameraIfPortraitEffectEnabled() {
    const auto camera = Current::camera();
    if (!camera) return;
    const Preset p = camera->cameraPreset();
    if ((p == Preset::videoWidest || p == Preset::videoStabilized) &&
        platform::capture::CaptureDeviceClass::shared().isPortraitEffectEnabled()) {
        WLog(QStringLiteral("Current: portaitEffectEnabled = true"));
        changeAppleCamera(camera, Preset::none, false);
    }
}

// With no capture type, or a selected camera that is not the device, a connected Tarnwell camera
// answers, and an unknown shutter time counts as not slower. If none is connected, the built-in
// camera answers after all. Both comparisons are strict: 1/50 s (0.02) is slower, exactly 1/60 s
// is not.
bool CurrentCamera::isShutterSlowerThanSixtieth(std::optional<EventSettings::CaptureType> captureType) {
    const bool builtIn = captureType && Current::cameraSelection().selectedCamera(captureType).isDevice();
    if (!builtIn) {
        const auto t = CameraSelection::tarnwellCamera();
        if (t && t->connected && t->connectionDate) return t->shutterSeconds && *t->shutterSeconds > 0.016666666666666666;
    }
    // Reads the cache rather than Current::camera(), so that asking the question does not create a
    // camera. A timescale of 0 is treated as 0 seconds to avoid dividing by it.
    const auto camera = cachedCamera();
    if (!camera) return false;
    const platform::MediaTime d = camera->device()->exposureDuration();
    const double seconds = d.timescale == 0 ? 0.0 : d.seconds();
    return seconds > 1.0 / 60.0;
}

// A connected Tarnwell camera takes precedence over the built-in one. Unlike the shutter question,
// this goes through Current::camera() and can therefore make the camera.
QString CurrentCamera::cameraDisplayName() {
    if (const auto t = CameraSelection::tarnwellCamera(); t && t->connected && t->connectionDate)
        return t->friendlyDisplayName ? *t->friendlyDisplayName : localizedString(QStringLiteral("External Camera"));
    if (const auto camera = Current::camera()) {
        switch (camera->device()->position()) {
        case platform::capture::DevicePosition::front: return localizedString(QStringLiteral("Front camera"));
        case platform::capture::DevicePosition::back: return localizedString(QStringLiteral("Rear camera"));
        default: return localizedString(QStringLiteral("Device Camera"));
        }
    }
    return AppleCamera::runsOnMac() ? localizedString(QStringLiteral("Not connected")) : localizedString(QStringLiteral("Device Camera"));
}

}  // namespace tolva
