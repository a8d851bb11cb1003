/*
 * Drives one camera through a capture session: it picks a format, wires up the input and outputs,
 * starts and stops the session, takes photos, and steers exposure, frame rate, zoom and white
 * balance. make() builds and configures a camera on the caller's thread; start() then runs on the
 * camera control queue and afterwards applies the stored settings on the main queue. The mutex m_
 * guards the small fields that several threads share, while device changes need the device's own
 * configuration lock. Queued work keeps the camera alive, but observers and delayed callbacks hold
 * weak pointers and give up when it has gone.
 */
#include "capture/AppleCamera.h"

#include "capture/AppleCameraDataDelegate.h"
#include "capture/CameraObserver.h"
#include "capture/CameraSelection.h"
#include "capture/CaptureDiagnostics.h"
#include "capture/PhotoCaptureDelegate.h"
#include "capture/VideoPreviewView.h"
#include "capture/CurrentCamera.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Defaults.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tolva {

using namespace platform::capture;
using platform::MediaTime;

namespace {
// While this is set, make() returns no camera.
std::atomic<bool> gRunsOnMac{false};
// Cameras whose configure() succeeded and that still exist.
std::atomic<int> gClassCount{0};

// A timescale of 0 would mean dividing by zero, so such a time counts as 0 seconds.
double secondsOf(MediaTime t) { return t.timescale == 0 ? 0.0 : t.seconds(); }

// a shorter than b, exactly.
bool shorter(MediaTime a, MediaTime b) {
    // Cross-multiplying avoids rounding: for 1/60 and 1/30 it compares 30 with 60, so 1/60 is
    // shorter. The 128-bit product cannot overflow. Equal times in different scales, such as 1/30
    // and 2/60, are not shorter either way round. Both timescales must be positive.
    return static_cast<__int128>(a.value) * b.timescale < static_cast<__int128>(b.value) * a.timescale;
}

// Converts by number, not by name: raw value 0 becomes 1. Reordering either enum would turn the
// picture without a compile error.
VideoOrientation videoOrientation(UIDeviceOrientationWithoutFaceUpDown o) { return VideoOrientation(int(o) + 1); }

// Sorts ascending and keeps the order of equal keys, so an earlier sort by another key still
// decides between ties.
void stableSortBy(std::vector<CaptureFormatPtr>& list, const std::function<double(const CaptureFormat&)>& key) {
    std::stable_sort(list.begin(), list.end(), [&](const CaptureFormatPtr& a, const CaptureFormatPtr& b) { return key(*a) < key(*b); });
}

// Keeps the order of the list, so after a sort the last entry is still the highest one that
// passed.
std::vector<CaptureFormatPtr> filtered(const std::vector<CaptureFormatPtr>& list, const std::function<bool(const CaptureFormat&)>& keep) {
    std::vector<CaptureFormatPtr> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out), [&](const CaptureFormatPtr& f) { return keep(*f); });
    return out;
}

// A field of view of 0 is skipped as unknown. When no format has a known one the result is
// infinity, which no ordinary format equals, so filtering by it leaves nothing.
double smallestFieldOfView(const std::vector<CaptureFormatPtr>& list) {
    double f = std::numeric_limits<double>::infinity();
    for (const auto& format : list)
        if (format->fieldOfView != 0) f = std::min(f, format->fieldOfView);
    return f;
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

bool AppleCamera::runsOnMac() { return gRunsOnMac; }
void AppleCamera::setRunsOnMac(bool onMac) { gRunsOnMac = onMac; }
int AppleCamera::classCount() { return gClassCount; }

// Format choice ------------------------------------------------------------------

CaptureFormatPtr AppleCamera::highestFrameRateFormat(const CaptureDevice& device, Preset preset, qint64 minShortSide) {
    // Two lists are built: c for the frame-rate presets and fList for video between 1280 and 1920
    // wide. Both keep to the active format's media subtype. A video preset, or the portrait
    // effect, takes its answer from fList; otherwise c decides, with the active format as the last
    // resort.
    const CaptureFormatPtr active = device.activeFormat();
    const QString subtype = active ? active->mediaSubtype : QString();
    std::vector<CaptureFormatPtr> c =
        filtered(device.formats(), [&](const CaptureFormat& f) { return f.mediaSubtype == subtype && f.width >= 1280; });
    // Sorting by width first and by rate second puts the highest rate last, with the widest of
    // equals at the very end. From 1920 at 60, 3840 at 60 and 1920 at 240, the last is 1920 at
    // 240.
    stableSortBy(c, [](const CaptureFormat& f) { return double(f.width); });
    stableSortBy(c, [](const CaptureFormat& f) { return f.frameRateTop(); });
    if (preset == Preset::highestFrameRateWidest) {
        // As the stored behaviour has it: the smallest non-zero field of view.
        const double f = smallestFieldOfView(c);
        // If no field of view is known f is infinity and c ends up empty, which leads to the
        // active format further down.
        c = filtered(c, [&](const CaptureFormat& x) { return x.fieldOfView == f; });
    }
    // Binned formats are dropped first. Among the rest, those that can stabilise and reach 60
    // frames a second win, but when there are none the unbinned list is kept whole.
    if (preset == Preset::highestFrameRateQuality) {
        const auto l1 = filtered(c, [](const CaptureFormat& f) { return !f.binned; });
        const auto l2 = filtered(l1, [](const CaptureFormat& f) {
            return (f.supportsStabilization(platform::capture::StabilizationMode::standard) || f.supportsStabilization(platform::capture::StabilizationMode::cinematic)) &&
                   !f.frameRateRanges.empty() && f.frameRateTop() >= 60;
        });
        c = l2.empty() ? l1 : l2;
    }
    // Other presets drop formats that can go above 75 frames a second: one topping out at 60
    // stays, one at 120 goes. A format without ranges stays too, and the order is kept.
    if (preset != Preset::highestFrameRateFPS)
        c = filtered(c, [](const CaptureFormat& f) { return f.frameRateRanges.empty() || f.frameRateTop() <= 75; });

    const bool portraitEffect = CaptureDeviceClass::shared().isPortraitEffectEnabled();
    // With the portrait effect on, a format that lacks it is no candidate, whichever preset is
    // asked for.
    auto fList = filtered(device.formats(), [&](const CaptureFormat& f) {
        return f.mediaSubtype == subtype && !f.binned && f.width >= 1280 && f.width <= 1920 && (!portraitEffect || f.portraitEffectSupported);
    });
    stableSortBy(fList, [](const CaptureFormat& f) { return double(f.width); });
    const double g = smallestFieldOfView(fList);
    // s holds the formats that can stabilise and w those with the smallest field of view. Both
    // come from the width-sorted list, so back() is the widest of each.
    const auto s = filtered(fList, [](const CaptureFormat& f) {
        return f.supportsStabilization(platform::capture::StabilizationMode::standard) || f.supportsStabilization(platform::capture::StabilizationMode::cinematic) ||
               f.supportsStabilization(platform::capture::StabilizationMode::cinematicExtended);
    });
    const auto w = filtered(fList, [&](const CaptureFormat& f) { return f.fieldOfView == g; });
    CaptureFormatPtr v;
    // A format that leads both lists wins outright. Failing that, the preset's own list decides,
    // provided its best is exactly 1920 wide; in the remaining cases the widest entry of fList is
    // taken.
    if (!s.empty() && !w.empty() && s.back() == w.back()) v = s.back();
    else if (preset == Preset::videoWidest && !w.empty() && w.back()->width == 1920) v = w.back();
    else if (preset == Preset::videoStabilized && !s.empty() && s.back()->width == 1920) v = s.back();
    else if (!fList.empty()) v = fList.back();
    // This stands before the test for Preset::none, so with the portrait effect on even a camera
    // without a preset gets a format from fList.
    if (v && (preset == Preset::videoStabilized || preset == Preset::videoWidest || portraitEffect)) return v;

    if (preset == Preset::none || c.empty()) return active;
    const CaptureFormatPtr t = c.back();
    const double top = t->frameRateTop();
    // The preset's short side is a strict lower bound. Above it, the narrowest format that still
    // reaches the top rate is enough: with a bound of 1000 and both 1920x1080 and 3840x2160 at 60,
    // the first is chosen. If nothing qualifies, t stands.
    const auto l = filtered(c, [&](const CaptureFormat& f) { return std::min(f.width, f.height) > minShortSide; });
    if (l.empty()) return t;
    // Comparing doubles for equality works here because top came from the same frameRateTop() call
    // on one of these formats.
    auto m = filtered(l, [&](const CaptureFormat& f) { return f.frameRateTop() == top; });
    stableSortBy(m, [](const CaptureFormat& f) { return double(f.width); });
    return m.empty() ? t : m.front();
}

// Uses the same format choice as configure(), but on a device that is merely looked up, so no
// session is needed. Without a device the answer is 60; with a device but no format it is 0.
double AppleCamera::maxFramerate(const QString& deviceType, DevicePosition position, Preset preset, qint64 minShortSide) {
    const CaptureDevicePtr device = CaptureDeviceDiscovery::defaultDevice(deviceType, position);
    if (!device) return 60.0;
    const CaptureFormatPtr format = highestFrameRateFormat(*device, preset, minShortSide);
    const double rate = format ? format->frameRateTop() : 0.0;
    WLog(QStringLiteral("AppleCamera maxFramerate=") + QString::number(rate, 'f', 1) +
         QStringLiteral(" from highestFrameRateFPS activeFormat: ") + (format ? format->description() : QStringLiteral("nil")));
    return rate;
}

// Tries the kinds of depth camera in a fixed order and returns the first one found at that
// position. skipDualCamera ends the search before the last kind, and the result can be null.
CaptureDevicePtr AppleCamera::depthCapableDevice(DevicePosition position, bool skipDualCamera) {
    if (auto d = CaptureDeviceDiscovery::defaultDevice(DeviceType::builtInTrueDepthCamera, position)) return d;
    if (auto d = CaptureDeviceDiscovery::defaultDevice(DeviceType::builtInDualWideCamera, position)) return d;
    if (skipDualCamera) return nullptr;
    // The refused machine model ("iPhone9,4") never runs this program.
    return CaptureDeviceDiscovery::defaultDevice(DeviceType::builtInDualCamera, position);
}

std::vector<AVCaptureDeviceAnnotated> AppleCamera::annotatedDevices() {
    std::vector<AVCaptureDeviceAnnotated> out;
    // Depth cameras come first, at most one for each side and marked true; the plain cameras
    // follow, marked false, with front before back for each type. Devices that are not there leave
    // no gap.
    for (DevicePosition p : {DevicePosition::front, DevicePosition::back})
        if (auto d = depthCapableDevice(p, false)) out.push_back({d, true});
    for (const QString& type : {DeviceType::builtInWideAngleCamera, DeviceType::builtInUltraWideCamera, DeviceType::builtInTelephotoCamera})
        for (DevicePosition p : {DevicePosition::front, DevicePosition::back})
            if (auto d = CaptureDeviceDiscovery::defaultDevice(type, p)) out.push_back({d, false});
    return out;
}

std::vector<CaptureFormatPtr> AppleCamera::formats(const std::vector<AVCaptureDeviceAnnotated>& devices) {
    std::vector<CaptureFormatPtr> out;
    for (const auto& d : devices) out.insert(out.end(), d.device->formats().begin(), d.device->formats().end());
    return out;
}

bool AppleCamera::anyFormatSupportsPortraitEffect() {
    const auto all = formats(annotatedDevices());
    return std::any_of(all.begin(), all.end(), [](const CaptureFormatPtr& f) { return f->portraitEffectSupported; });
}

// Builds the shutter choices from longest to shortest, fitted to the shortest exposure m that the
// device allows.
std::vector<MediaTime> AppleCamera::shutterDurations(MediaTime m) {
    std::vector<MediaTime> list;
    for (int scale : {15, 20, 30, 40, 60, 80, 100, 120, 240, 320}) list.push_back(MediaTime::make(1, scale));
    // A device without a usable minimum keeps the standard list.
    if (!m.isValid() || m.value <= 0 || m.timescale <= 0) return list;
    // Halves the last entry while m is shorter still, then puts m in place of the last one. For m
    // = 1/1000 the list grows from 1/320 to 1/640; 1/1280 would be too short, so 1/640 is replaced
    // and the list ends with 1/320, 1/1000.
    while (true) {
        const MediaTime d = list.back();
        const MediaTime half = MediaTime::make(d.value, d.timescale * 2);
        if (d.timescale <= std::numeric_limits<std::int32_t>::max() / 2 && shorter(m, half)) {
            list.push_back(half);
            continue;
        }
        list.back() = m;
        return list;
    }
}

// Finds the frame duration closest to t that the ranges allow. No ranges give none, and on a tie
// the earlier range wins.
std::optional<MediaTime> AppleCamera::powerSaveDuration(const std::vector<FrameRateRange>& ranges, MediaTime t) {
    std::optional<MediaTime> best;
    double bestDistance = 0;
    for (const FrameRateRange& r : ranges) {
        // A target inside a range, ends included, is returned unchanged.
        if (!shorter(r.maxFrameDuration, t) && !shorter(t, r.minFrameDuration)) return t;
        // Outside the range the nearer end is the candidate. For a range from 1/60 to 1/24 and a
        // target of 1/16, the longest frame allowed, 1/24, is still shorter than the target, so
        // 1/24 is taken.
        const MediaTime candidate = shorter(r.maxFrameDuration, t) ? r.maxFrameDuration : r.minFrameDuration;
        const double distance = std::abs(secondsOf(candidate) - secondsOf(t));
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// Creation -------------------------------------------------------------------------

AppleCamera::AppleCamera(std::shared_ptr<VideoFrameworkDeviceListener> listener, const AppleCameraSettings& settings,
                         std::weak_ptr<AppleCameraLiveViewDelegate> liveViewDelegate, CaptureDevicePtr device)
    : videoDataOutputDelegate(std::move(liveViewDelegate)),
      device_(std::move(device)),
      dataDelegate_(std::make_shared<AppleCameraDataDelegate>()),
      deviceListener_(std::move(listener)),
      mirrorVideoPreview_(settings.mirrorVideoPreview),
      cameraPreset_(settings.cameraPreset),
      cameraPresetLongside_(settings.cameraPresetLongside) {
    // An invalid time gives the standard list of ten durations, which serves until configure()
    // knows the active format.
    targetShutterDurations_ = shutterDurations(MediaTime{});
    targetShutterDurations_.resize(10);
}

std::shared_ptr<AppleCamera> AppleCamera::make(std::shared_ptr<VideoFrameworkDeviceListener> deviceListener,
                                               const AppleCameraSettings& settings,
                                               std::weak_ptr<AppleCameraLiveViewDelegate> liveViewDelegate) {
    if (runsOnMac()) return nullptr;
    CaptureDevicePtr device = CaptureDeviceDiscovery::defaultDevice(settings.deviceType, settings.devicePosition);
    if (!device) return nullptr;
    // Construction and configuration are separate steps because configure() uses weak_from_this(),
    // which gives an empty pointer until a shared_ptr owns the camera.
    std::shared_ptr<AppleCamera> camera(
        new AppleCamera(std::move(deviceListener), settings, std::move(liveViewDelegate), std::move(device)));
    camera->setIsConfiguring(true);
    // A camera that fails here is dropped at once. It was never counted, so its destructor leaves
    // the class count alone.
    if (!camera->configure(settings)) return nullptr;
    return camera;
}

bool AppleCamera::configure(const AppleCameraSettings& settings) {
    crashLog(QStringLiteral("AppleCamera init: beginConfiguration"));
    WLog(QStringLiteral("AppleCamera init: beginConfiguration()"));
    session_->beginConfiguration();
    // Without the device lock there is nothing to unlock, so this exit just closes the
    // configuration block. The later exits go through fail(), which closes the block and releases
    // the lock as well.
    if (!device_->lockForConfiguration()) {
        crashLog(QStringLiteral("AppleCamera: commitConfiguration"));
        WLog(QStringLiteral("AppleCamera init: commitConfiguration()"));
        session_->commitConfiguration();
        return false;
    }
    const auto fail = [this] {
        crashLog(QStringLiteral("AppleCamera init: commitConfiguration"));
        WLog(QStringLiteral("AppleCamera init: commitConfiguration()"));
        session_->commitConfiguration();
        device_->unlockForConfiguration();
        return false;
    };
    session_->sessionPreset = QStringLiteral("photo");
    const auto input = CaptureDeviceInput::make(device_);
    // The canAdd tests for the input and the outputs all come before the first add, so a refusal
    // leaves the session without half of its parts.
    if (!input || !session_->canAddInput(input)) return fail();
    photoOutput_->highResolutionCaptureEnabled = true;
    photoOutput_->livePhotoCaptureEnabled = false;
    if (!session_->canAddOutput(photoOutput_) || !session_->canAddOutput(metadataOutput_)) return fail();
    videoDataOutput_->setPixelFormat(cameraPreset_ == Preset::none ? PixelFormat::bgra32 : PixelFormat::yuv420BiPlanarVideoRange);
    if (!session_->canAddOutput(videoDataOutput_)) return fail();
    session_->addOutput(metadataOutput_);
    session_->addInput(input);
    session_->addOutput(videoDataOutput_);
    // The photo output joins the session just for a camera without a preset; its connection is set
    // up below under the same condition.
    if (cameraPreset_ == Preset::none) session_->addOutput(photoOutput_);
    // Has to happen while the device is locked, and before the shutter list and the stabilisation
    // below, since both read the active format.
    device_->setActiveFormat(highestFrameRateFormat(*device_, cameraPreset_, cameraPresetLongside_));
    const auto videoConnection = videoDataOutput_->connection(MediaType::video);
    if (!videoConnection) return fail();
    // Without a listener to ask, the camera starts in landscapeLeft.
    const UIDeviceOrientationWithoutFaceUpDown orientation =
        deviceListener_ ? deviceListener_->orientationWithoutFaceUpDown().first : UIDeviceOrientationWithoutFaceUpDown::landscapeLeft;
    if (cameraPreset_ == Preset::none) {
        // Depth and matte delivery are turned on wherever the output supports them. captureWork()
        // copies these switches into the settings of each shot.
        photoOutput_->setDepthDataDeliveryEnabled(photoOutput_->isDepthDataDeliverySupported());
        photoOutput_->setPortraitEffectsMatteDeliveryEnabled(photoOutput_->isPortraitEffectsMatteDeliverySupported());
        const auto photoConnection = photoOutput_->connection(MediaType::video);
        if (!photoConnection) return fail();
        if (photoConnection->isVideoOrientationSupported()) photoConnection->setVideoOrientation(videoOrientation(orientation));
    }
    // AVFoundation does not accept a manual mirror setting while automatic mirroring is on, so
    // that goes off first. The frames themselves stay unmirrored; mirrorVideoPreview_ is handed to
    // the preview view instead.
    videoConnection->setAutomaticallyAdjustsVideoMirroring(false);
    videoConnection->setVideoMirrored(false);
    if (videoConnection->isVideoOrientationSupported()) videoConnection->setVideoOrientation(videoOrientation(orientation));
    // In AVFoundation a metadata output offers its object types once it belongs to a session with
    // a fitting input, so this must follow the adds above.
    metadataOutput_->setMetadataObjectTypes({MetadataObject::faceType});
    metadataOutput_->setMetadataObjectsDelegate(dataDelegate_, outputQueue_);
    videoDataOutput_->setSampleBufferDelegate(dataDelegate_, outputQueue_);
    // The camera owns this delegate, so the pointer back must be weak or neither would ever be
    // freed.
    dataDelegate_->appleCamera = weak_from_this();
    {
        std::lock_guard lock(m_);
        const CaptureFormatPtr format = device_->activeFormat();
        targetShutterDurations_ = shutterDurations(format ? format->minExposureDuration : MediaTime{});
    }
    // Passing false asks for standard stabilisation, not for none.
    if (cameraPreset_ != Preset::none) setVideoStabilization(false);
    // The notification center holds these closures until the destructor removes them. A strong
    // pointer in them would keep the camera alive, and the destructor would never run.
    std::weak_ptr<AppleCamera> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    notificationTokens_.push_back(center.addObserver(CameraObserver::exposureTargetOffsetChanged, nullptr, nullptr,
                                                     [weak](const platform::Notification& n) {
                                                         if (const auto c = weak.lock()) c->exposureTargetOffsetChanged(n);
                                                     }));
    notificationTokens_.push_back(center.addObserver(thermalStateDidChangeNotification, nullptr, nullptr,
                                                     [weak](const platform::Notification& n) {
                                                         if (const auto c = weak.lock()) c->thermalStateChanged(n);
                                                     }));
    notificationTokens_.push_back(center.addObserver(sessionRuntimeErrorNotification, nullptr, nullptr,
                                                     [weak](const platform::Notification& n) {
                                                         if (const auto c = weak.lock()) c->sessionRuntimeError(n);
                                                     }));
    // The settings wait here until start() has the session running. The closure is a member of the
    // camera, so it holds a weak pointer to avoid owning itself, and it still calls completion
    // when the camera has gone.
    settingsWaitedToBeAppliedOnStart = [weak, settings](std::function<void()> completion) {
        const auto camera = weak.lock();
        if (!camera) {
            if (completion) completion();
            return;
        }
        camera->applySettings(settings, std::move(completion));
    };
    // Counted this late so that failed cameras never are; counted_ tells the destructor whether
    // there is anything to take back.
    ++gClassCount;
    counted_ = true;
    setIsConfiguring(false);
    crashLog(QStringLiteral("AppleCamera init: commitConfiguration"));
    WLog(QStringLiteral("AppleCamera init: commitConfiguration()"));
    session_->commitConfiguration();
    device_->unlockForConfiguration();
    return true;
}

void AppleCamera::applySettings(const AppleCameraSettings& settings, std::function<void()> completion) {
    {
        std::lock_guard lock(m_);
        flashMode_ = settings.flashMode;
    }
    std::weak_ptr<AppleCamera> weak = weak_from_this();
    // The bias has to be set from the completion of the duration change, because that change sets
    // the bias to 0 and then restores the old one. Set earlier, the new bias could be overwritten.
    adjustExposureDuration(settings.exposureDurationFixed, [weak, bias = settings.exposureBias, completion] {
        const auto camera = weak.lock();
        if (!camera) {
            if (completion) completion();
            return;
        }
        camera->setExposureBias(bias, [completion](float) {
            if (completion) completion();
        });
    });
    if (cameraPreset_ == Preset::videoStabilized || cameraPreset_ == Preset::videoWidest) setFrameRateForPreset(MediaTime::make(1, 30));
    // setZoom() takes and releases the device lock itself, so it is called before the lock for the
    // white balance.
    setZoom(settings.zoom);
    if (!device_->lockForConfiguration()) return;
    // Both values are needed for a fixed white balance; with either missing the device goes back
    // to continuous automatic, where supported. setWhiteBalanceValue() takes no lock and relies on
    // the one held here.
    if (settings._whiteBalanceTemp && settings._whiteBalanceTint) {
        if (device_->isWhiteBalanceModeSupported(WhiteBalanceMode::locked)) device_->setWhiteBalanceMode(WhiteBalanceMode::locked);
        setWhiteBalanceValue(*settings._whiteBalanceTemp, *settings._whiteBalanceTint);
    } else if (device_->isWhiteBalanceModeSupported(WhiteBalanceMode::continuousAutoWhiteBalance)) {
        device_->setWhiteBalanceMode(WhiteBalanceMode::continuousAutoWhiteBalance);
    }
    device_->unlockForConfiguration();
}

// Replaces this camera with one made from changed settings, and returns the new one already asked
// to start, or null when it cannot be made. By then this camera has been told to stop and its
// preview view is gone.
std::shared_ptr<AppleCamera> AppleCamera::changeCamera(const std::function<AppleCameraSettings(AppleCameraSettings)>& transform) {
    // The current values are read before the stop is queued, so transform() starts from this
    // camera's present state.
    const AppleCameraSettings next = transform(AppleCameraSettings::fromCamera(*this));
    stopOnCameraControlQueue();
    CameraLiveViewHelper& helper = CameraLiveViewHelper::shared();
    if (VideoPreviewView* view = helper.videoPreviewView()) {
        WLog(QStringLiteral("CameraLiveViewHelper: removing VideoPreviewView from superview"));
        view->setParent(nullptr);
        helper.clearVideoPreviewView();
    }
    const std::shared_ptr<AppleCamera> camera = make(deviceListener_, next, videoDataOutputDelegate);
    if (!camera) return nullptr;
    if (!helper.videoPreviewView()) helper.createVideoPreviewView();
    const auto listener = CurrentCamera::deviceListener();
    helper.videoPreviewView()->setup(camera->mirrorVideoPreview(),
                                     listener ? listener->orientationWithoutFaceUpDown().first : UIDeviceOrientationWithoutFaceUpDown::landscapeLeft);
    // The start is queued on the same control queue as the stop above, and after it.
    camera->start(QStringLiteral("change-camera-") + rawValue(next.cameraPreset));
    return camera;
}

void AppleCamera::setVideoStabilization(bool cinematic) {
    const auto connection = videoDataOutput_->connection(MediaType::video);
    if (!connection) return;
    const CaptureFormatPtr format = device_->activeFormat();
    // Without an active format nothing counts as supported. Cinematic falls back to standard, and
    // when neither is supported the connection keeps the mode it had.
    const auto supports = [&](platform::capture::StabilizationMode m) { return format && format->supportsStabilization(m); };
    if (cinematic && supports(platform::capture::StabilizationMode::cinematic)) connection->setPreferredVideoStabilizationMode(platform::capture::StabilizationMode::cinematic);
    else if (supports(platform::capture::StabilizationMode::standard)) connection->setPreferredVideoStabilizationMode(platform::capture::StabilizationMode::standard);
}

void AppleCamera::setFrameRateForPreset(MediaTime duration) {
    runOnCameraControlQueue([this, duration] {
        MediaTime d = duration;
        // An invalid duration stands for the default rate. The two video presets turn it into
        // 1/30; for the others it goes to the device as it is, which in AVFoundation resets the
        // rate to the format's own.
        if (!d.isValid() && (cameraPreset_ == Preset::videoStabilized || cameraPreset_ == Preset::videoWidest)) d = MediaTime::make(1, 30);
        if (!device_->lockForConfiguration()) return;
        if (!d.isValid()) {
            device_->setActiveVideoMinFrameDuration(d);
        } else if (const CaptureFormatPtr format = device_->activeFormat()) {
            const auto& ranges = format->frameRateRanges;
            // AVFoundation raises an exception for a duration outside the format's ranges, so an
            // unsupported one is skipped and the old rate stays.
            if (std::any_of(ranges.begin(), ranges.end(), [&](const FrameRateRange& r) { return r.contains(d); }))
                device_->setActiveVideoMinFrameDuration(d);
        }
        device_->unlockForConfiguration();
    });
}

// Lifecycle ---------------------------------------------------------------------------

AppleCamera::~AppleCamera() {
    if (counted_) --gClassCount;
    crashLog(QStringLiteral("AppleCamera DEINIT, isMainThread=") + boolText(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()));
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : notificationTokens_) center.removeObserver(token);
    // Calls stop() directly: the queued version needs shared_from_this(), which throws once the
    // last owner has let go.
    stop();
}

void AppleCamera::runOnCameraControlQueue(std::function<void()> work) {
    // The captured self keeps the camera alive until the work has run, which is why callers can
    // capture a bare this. The camera must be owned by a shared_ptr, and its last reference may be
    // dropped on this queue.
    Current::cameraControlQueue()->async([self = shared_from_this(), work = std::move(work)] { work(); });
}

void AppleCamera::powerSaveFPSPush() {
    runOnCameraControlQueue([this] {
        // A second push does nothing. Otherwise it would store the lowered rate as the one to
        // return to.
        if (!session_->isRunning() || powerSaveFPSStored()) return;
        const MediaTime target = MediaTime::make(1, Current::cameraSelection().liveviewIsTarnwell() ? 8 : 16);
        const CaptureFormatPtr format = device_->activeFormat();
        if (!format) return;
        // The device may not reach the target rate, in which case the nearest one is used. These
        // checks come before the lock, so the early exits have nothing to release.
        const std::optional<MediaTime> choice = powerSaveDuration(format->frameRateRanges, target);
        if (!choice) return;
        if (!device_->lockForConfiguration()) return;
        {
            std::lock_guard lock(m_);
            // The old duration must be read before the next change overwrites it;
            // powerSaveFPSPop() gives it back.
            powerSaveFPSStored_ = device_->activeVideoMinFrameDuration();
        }
        device_->setActiveVideoMinFrameDuration(*choice);
        device_->unlockForConfiguration();
    });
}

void AppleCamera::powerSaveFPSPop() {
    runOnCameraControlQueue([this] {
        // As long as this holds, a pushed rate stays in force and the stored value is kept for a
        // later pop.
        if (Current::cameraSelection().liveviewIsTarnwell()) return;
        const std::optional<MediaTime> stored = powerSaveFPSStored();
        // A pop without a push does nothing. With the session stopped, the stored value also
        // survives.
        if (!stored || !session_->isRunning()) return;
        if (!device_->lockForConfiguration()) return;
        {
            std::lock_guard lock(m_);
            powerSaveFPSStored_.reset();
        }
        device_->setActiveVideoMinFrameDuration(*stored);
        device_->unlockForConfiguration();
    });
}

void AppleCamera::capFrameRateForDisplay() {
    runOnCameraControlQueue([this] {
        // A stored full rate means the cap is already on; capping again would lose the real rate.
        if (fullFrameRateStored()) return;
        const std::optional<MediaTime> pushed = powerSaveFPSStored();
        // Under a power-save push the device shows the lowered rate, so the stored one is taken as
        // the true rate.
        const MediaTime current = pushed.value_or(device_->activeVideoMinFrameDuration());
        // Applies just to rates above 60 frames a second: at 1/120 the camera goes down to 1/30,
        // or the nearest duration allowed, and 1/120 is remembered. A camera at exactly 1/60 is
        // left alone.
        if (!current.isValid() || !shorter(current, MediaTime::make(1, 60))) return;
        const CaptureFormatPtr format = device_->activeFormat();
        if (!format) return;
        const std::optional<MediaTime> capped = powerSaveDuration(format->frameRateRanges, MediaTime::make(1, 30));
        // The nearest allowed duration can be no longer than the current one, and then there is
        // nothing to gain.
        if (!capped || !shorter(current, *capped)) return;
        if (!device_->lockForConfiguration()) return;
        WLog(QStringLiteral("AppleCamera: %1 frames a second until the next recording").arg(1.0 / capped->seconds(), 0, 'f', 0));
        {
            std::lock_guard lock(m_);
            fullFrameRateStored_ = current;
            // Under a power-save push the pop returns to the capped rate.
            if (powerSaveFPSStored_) powerSaveFPSStored_ = *capped;
        }
        if (!pushed) device_->setActiveVideoMinFrameDuration(*capped);
        device_->unlockForConfiguration();
    });
}

void AppleCamera::restoreFullFrameRate() {
    runOnCameraControlQueue([this] {
        // The order of the two tests matters: the lock is tried once there is a rate to restore,
        // so leaving here never leaves the device locked.
        if (!fullFrameRateStored() || !device_->lockForConfiguration()) return;
        std::optional<MediaTime> full;
        bool pushed = false;
        {
            std::lock_guard lock(m_);
            // Emptying the slot lets capFrameRateForDisplay() work again. Under a power-save push
            // the full rate moves to the push's slot and the device is not touched; the pop
            // applies it later.
            full = std::exchange(fullFrameRateStored_, std::nullopt);
            pushed = powerSaveFPSStored_.has_value();
            if (pushed) powerSaveFPSStored_ = full;
        }
        if (!pushed) device_->setActiveVideoMinFrameDuration(*full);
        device_->unlockForConfiguration();
    });
}

void AppleCamera::start(const QString& loggingIdentifier) {
    runOnCameraControlQueue([this, loggingIdentifier] {
        // Starting a running camera does nothing, so the settings are not applied a second time.
        if (session_->isRunning()) return;
        if (!device_->lockForConfiguration()) return;
        WLog(QStringLiteral("AppleCamera start: ") + loggingIdentifier);
        std::weak_ptr<AppleCamera> weak = weak_from_this();
        // The observer is made on the main queue, so the test is repeated there: another start may
        // have made one in the meantime. It is built before m_ is taken, and just the assignment
        // is guarded.
        if (!hasObserver()) {
            platform::DispatchQueue::main()->async([weak] {
                const auto camera = weak.lock();
                if (!camera || camera->hasObserver()) return;
                auto observer = CameraObserver::make(camera);
                std::lock_guard lock(camera->m_);
                camera->observer_ = std::move(observer);
            });
        }
        // The device stays locked across the start because AVFoundation may otherwise let the
        // session replace the chosen active format.
        session_->startRunning();
        device_->unlockForConfiguration();
        // Queued after startRunning(), so the exposure, zoom and white balance settings reach a
        // session that has been started.
        platform::DispatchQueue::main()->async([weak] {
            const auto camera = weak.lock();
            if (camera && camera->settingsWaitedToBeAppliedOnStart)
                camera->settingsWaitedToBeAppliedOnStart([weak] {
                    if (const auto c = weak.lock()) ++c->settingsApplied_;
                });
        });
    });
}

void AppleCamera::stopOnCameraControlQueue() {
    runOnCameraControlQueue([this] { stop(); });
}

// Stops on the calling thread; stopOnCameraControlQueue() is the queued way in. The observer goes
// even when the session is not running.
void AppleCamera::stop() {
    std::shared_ptr<CameraObserver> observer;
    {
        std::lock_guard lock(m_);
        // Taken out under the lock and invalidated after it, so invalidate() does not run with m_
        // held.
        observer = std::move(observer_);
        observer_.reset();
    }
    if (observer) observer->invalidate();
    if (!session_->isRunning()) return;
    // A session in the middle of a configuration block is left running. The observer has already
    // been dropped by then.
    if (isConfiguring()) {
        const QString line = QStringLiteral("AppleCamera stop() - self.isConfiguring=true, not stopping session!");
        WLog(line);
        crashLog(line);
        return;
    }
    session_->stopRunning();
}

void AppleCamera::destroy(std::function<void()> completion) {
    // Done at once on the calling thread, ahead of the queued teardown.
    dataDelegate_->setFaceReceiver({});
    runOnCameraControlQueue([this, completion = std::move(completion)] {
        setIsConfiguring(true);
        // A failed lock does not stop the teardown; it is remembered so that just a lock actually
        // held is released.
        const bool locked = device_->lockForConfiguration();
        crashLog(QStringLiteral("AppleCamera destroy: beginConfiguration + commit"));
        WLog(QStringLiteral("AppleCamera destroy: beginConfiguration + commit"));
        session_->beginConfiguration();
        for (const auto& input : session_->inputs()) session_->removeInput(input);
        for (const auto& output : session_->outputs()) session_->removeOutput(output);
        session_->commitConfiguration();
        if (locked) device_->unlockForConfiguration();
        setIsConfiguring(false);
        // The completion runs on the main queue, after the inputs and outputs are gone. The
        // session is not stopped here, which is the job of stop().
        platform::DispatchQueue::main()->async([completion] {
            if (completion) completion();
        });
    });
}

void AppleCamera::addAudioInput(std::function<void(bool)> completion) {
    // The flag keeps stop() from ending the session while the block is open. Unlike in destroy(),
    // the completion runs on the control queue, and its argument says whether there will be sound.
    runOnCameraControlQueue([this, completion = std::move(completion)] {
        setIsConfiguring(true);
        crashLog(QStringLiteral("AppleCamera addAudioInput: beginConfiguration"));
        WLog(QStringLiteral("AppleCamera addAudioInput: beginConfiguration()"));
        session_->beginConfiguration();
        bool added = false;
        if (const CaptureDevicePtr mic = CaptureDeviceDiscovery::defaultAudioDevice()) {
            const auto input = CaptureDeviceInput::make(mic);
            if (input && session_->canAddInput(input)) {
                session_->addInput(input);
                audioInput_ = input;
                added = true;
            }
        }
        crashLog(QStringLiteral("AppleCamera addAudioImput: commitConfiguration"));
        WLog(QStringLiteral("AppleCamera addAudioInput: commitConfiguration()"));
        session_->commitConfiguration();
        setIsConfiguring(false);
        // Told also without a microphone, so a recording never waits forever.
        if (!added) WLog(QStringLiteral("AppleCamera addAudioInput: no microphone, recording without sound"));
        if (completion) completion(added);
    });
}

void AppleCamera::removeAudioInput() {
    runOnCameraControlQueue([this] {
        std::shared_ptr<CaptureInput> found;
        for (const auto& input : session_->inputs()) {
            // The microphone is found by its device type. Inputs that are not device inputs cast
            // to null and are passed over.
            const auto di = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
            if (di && di->device()->deviceType() == DeviceType::builtInMicrophone) {
                found = input;
                break;
            }
        }
        // Leaving here avoids opening a configuration block with nothing to change.
        if (!found) return;
        setIsConfiguring(true);
        crashLog(QStringLiteral("AppleCamera removeAudioInput: beginConfiguration + commit"));
        WLog(QStringLiteral("AppleCamera removeAudioInput: beginConfiguration + commit"));
        session_->beginConfiguration();
        session_->removeInput(found);
        session_->commitConfiguration();
        setIsConfiguring(false);
    });
}

QString AppleCamera::debugFPSDescription() const {
    // With logging switched off the text is empty and the device is not asked at all.
    if (!platform::Defaults::standard().boolean(QString::fromLatin1(loggingEnabledKey))) return {};
    const MediaTime frame = device_->activeVideoMinFrameDuration();
    const double exposure = secondsOf(device_->exposureDuration());
    // An exposure of 0 has no reciprocal: shown as 0.
    const double reciprocal = exposure > 0 ? std::round(1.0 / exposure) : 0.0;
    // The bounds keep the cast to qint64 in range. An exposure of 1/60 second gives 60 and shows
    // as 1/60.
    const qint64 shown = std::isfinite(reciprocal) && reciprocal < 1e15 ? qint64(reciprocal) : 0;
    const ExposureMode mode = device_->exposureMode();
    const bool automatic = mode == ExposureMode::autoExpose || mode == ExposureMode::continuousAutoExposure;
    QString thermal;
    switch (thermalState_.load()) {
    case ThermalState::nominal: thermal = QStringLiteral("nominal"); break;
    case ThermalState::fair: thermal = QStringLiteral("fair"); break;
    case ThermalState::serious: thermal = QStringLiteral("serious"); break;
    case ThermalState::critical: thermal = QStringLiteral("CRITICAL"); break;
    default: thermal = QStringLiteral("unknown!");
    }
    return QStringLiteral("FPS: %1/%2, exposure=1/%3, expAuto=%4, thermal=%5")
        .arg(frame.value)
        .arg(frame.timescale)
        .arg(shown)
        .arg(boolText(automatic), thermal);
}

// Photos and exposure -----------------------------------------------------------------

void AppleCamera::takePhoto(const std::shared_ptr<PhotoCaptureDelegate>& delegate, bool allowHEVC,
                            std::function<void(bool)> completion, double delay) {
    const auto connection = photoOutput_->connection(MediaType::video);
    // With no active connection the shot is given up and the session restarted, so that a later
    // attempt can find it working.
    if (!connection || !connection->isActive()) {
        analyticsEvent(QStringLiteral("camera_error_videoNotActive"));
        if (session_->isRunning()) session_->stopRunning();
        session_->startRunning();
        if (completion) completion(false);
        return;
    }
    if (!session_->isRunning()) {
        if (completion) completion(false);
        return;
    }
    std::weak_ptr<AppleCamera> weak = weak_from_this();
    const QUuid identifier = delegate->identifier();
    // Runs when the shot is cleaned up: a fixed exposure duration is applied again and the shot's
    // token is given back.
    delegate->setCleanupBlock([weak, identifier] {
        const auto camera = weak.lock();
        if (!camera) return;
        if (const auto fixed = camera->exposureDurationFixed()) camera->adjustExposureDuration(*fixed, nullptr);
        camera->clearShotToken(identifier);
    });
    // The block already on the delegate is kept and called after the token is freed. Freeing it at
    // capture lets the next shot begin without waiting for the cleanup of this one.
    auto previous = delegate->didCapturePhotoBlock();
    delegate->setDidCapturePhotoBlock([weak, identifier, previous](const ResolvedPhotoSettings& settings) {
        if (const auto camera = weak.lock()) camera->clearShotToken(identifier);
        if (previous) previous(settings);
    });
    // Without a delay the capture, and its completion, run on the calling thread; with one they
    // run on the control queue.
    if (delay <= 0) {
        captureWork(delegate, allowHEVC, completion);
        return;
    }
    // Run once on the camera-control queue when the delay has passed.
    Current::cameraControlQueue()->asyncAfter(delay, [weak, delegate, allowHEVC, completion] {
        if (const auto camera = weak.lock()) camera->captureWork(delegate, allowHEVC, completion);
        else if (completion) completion(false);
    });
}

void AppleCamera::clearShotToken(const QUuid& identifier) {
    std::lock_guard lock(m_);
    // Just the shot that holds the token can free it. Each shot clears its token at capture and
    // again at cleanup, and by the second time the token may belong to the next shot.
    if (takingPhotoDelegateUuid_.value_or(QUuid()) == identifier) takingPhotoDelegateUuid_.reset();
}

void AppleCamera::captureWork(const std::shared_ptr<PhotoCaptureDelegate>& delegate, bool allowHEVC,
                              const std::function<void(bool)>& completion) {
    {
        std::lock_guard lock(m_);
        if (takingPhotoDelegateUuid_) {
            if (completion) completion(false);
            return;
        }
        // Testing and taking the token under one lock means that of two shots arriving together
        // just one goes on.
        takingPhotoDelegateUuid_ = delegate->identifier();
    }
    PhotoSettings settings;
    // HEVC needs both the caller's permission and the output's support; otherwise the photo is a
    // JPEG at quality 0.8.
    const bool hevc = allowHEVC && photoOutput_->availablePhotoCodecTypes().contains(QStringLiteral("hvc1"));
    settings.codec = hevc ? QStringLiteral("hvc1") : QStringLiteral("jpeg");
    settings.quality = hevc ? 1.0 : 0.8;
    const auto flashModes = photoOutput_->supportedFlashModes();
    const FlashMode wanted = flashMode();
    // AVFoundation raises an exception for a flash mode the output does not support, so an
    // unsupported wish becomes off.
    settings.flashMode = std::find(flashModes.begin(), flashModes.end(), wanted) != flashModes.end() ? wanted : FlashMode::off;
    settings.depthDataDeliveryEnabled = photoOutput_->isDepthDataDeliveryEnabled();
    settings.portraitEffectsMatteDeliveryEnabled = photoOutput_->isPortraitEffectsMatteDeliveryEnabled();
    settings.highResolutionPhotoEnabled = true;
    if (photoOutput_->captureReadiness() != CaptureReadiness::ready) {
        // A refused shot gives its token back at once, so the next shot is
        // not blocked until this one's time-out.
        clearShotToken(delegate->identifier());
        if (completion) completion(false);
        return;
    }
    // True means the shot was accepted, not that a picture exists. The time-out starts before the
    // capture so that it already covers the request.
    if (completion) completion(true);
    delegate->startTimeout();
    photoOutput_->capturePhoto(settings, delegate);
}

// In custom mode the device does not correct the exposure itself, so this nudges the ISO whenever
// the measured offset from the target changes.
void AppleCamera::exposureTargetOffsetChanged(const platform::Notification& notification) {
    {
        std::lock_guard lock(m_);
        // Changes reported while an ISO change is still under way are ignored, so corrections do
        // not pile up.
        if (settingISO_) return;
    }
    if (device_->exposureMode() != ExposureMode::custom) return;
    const QVariant value = notification.userInfo.value(CameraObserver::newValueKey);
    if (value.typeId() != QMetaType::Float) return;
    const float offset = value.toFloat();
    float mean = 0;
    {
        std::lock_guard lock(m_);
        exposureOffsets_.push_back(offset);
        // Keeps the latest three offsets: the fourth pushes out the oldest before the mean is
        // taken.
        if (exposureOffsets_.size() >= 4) exposureOffsets_.erase(exposureOffsets_.begin());
        for (float o : exposureOffsets_) mean += o;
        mean /= float(exposureOffsets_.size());
    }
    // When the newest offset has the opposite sign to the mean, the light has already swung past
    // the target and a correction would go the wrong way.
    if ((mean > 0 && offset < 0) || (mean < 0 && offset > 0)) return;
    // Within 0.05 either way the exposure is close enough; without this band the ISO would keep
    // hunting.
    if (mean >= -0.05f && mean <= 0.05f) return;
    const CaptureFormatPtr format = device_->activeFormat();
    if (!format) return;
    const float current = device_->iso();
    // A positive offset means too bright and lowers the ISO: at ISO 400 a mean of 0.5 gives 400 -
    // 50 = 350. At the end of the format's range the clamp returns the current value, and the next
    // line stops there.
    const float iso = std::clamp(current + mean * -100.0f, format->minISO, format->maxISO);
    if (iso == current) return;
    if (!device_->lockForConfiguration()) return;
    std::optional<MediaTime> duration;
    // The fixed duration is sent along just when the active format allows it; otherwise the ISO is
    // set without one.
    if (const auto fixed = exposureDurationFixed();
        fixed && !shorter(*fixed, format->minExposureDuration) && !shorter(format->maxExposureDuration, *fixed))
        duration = *fixed;
    {
        std::lock_guard lock(m_);
        // Set before the device call, because its callback clears the flag. Set afterwards, it
        // could overwrite an early callback and block all later corrections.
        settingISO_ = true;
    }
    std::weak_ptr<AppleCamera> weak = weak_from_this();
    device_->setExposureModeCustom(duration, iso, [weak] {
        if (const auto camera = weak.lock()) {
            std::lock_guard lock(camera->m_);
            camera->settingISO_ = false;
        }
    });
    device_->unlockForConfiguration();
}

void AppleCamera::setExposureBias(float bias, std::function<void(float)> completion) {
    {
        std::lock_guard lock(m_);
        // Offsets measured against the old bias would distort the next mean.
        exposureOffsets_.clear();
    }
    // Written as a negated range test so that a NaN is turned away too.
    if (!(bias >= device_->minExposureTargetBias() && bias <= device_->maxExposureTargetBias())) return;
    if (!device_->lockForConfiguration()) return;
    const CaptureDevicePtr device = device_;
    device_->setExposureTargetBias(bias, [device, completion] {
        // Reports the bias the device now has, not the one asked for.
        if (completion) completion(device->exposureTargetBias());
    });
    device_->unlockForConfiguration();
}

// The caller must hold the device lock, and this releases it on both paths: after the bias has
// been set, or at once when the bias is out of range.
void AppleCamera::restoreBias(float bias, std::function<void()> completion) {
    const CaptureDevicePtr device = device_;
    if (bias >= device->minExposureTargetBias() && bias <= device->maxExposureTargetBias()) {
        device->setExposureTargetBias(bias, [device, completion] {
            device->unlockForConfiguration();
            if (completion) completion();
        });
        return;
    }
    device->unlockForConfiguration();
    if (completion) completion();
}

// Fixes the exposure duration, or returns to automatic exposure when d is invalid. The device
// steps run as a chain of callbacks: bias to 0, then the duration, then the old bias again.
void AppleCamera::adjustExposureDuration(MediaTime d, std::function<void()> completion) {
    {
        std::lock_guard lock(m_);
        exposureOffsets_.clear();
    }
    const CaptureFormatPtr format = device_->activeFormat();
    // A duration the format cannot do changes nothing, but completion is still called so that the
    // caller can go on.
    if (d.isValid() && format && (shorter(d, format->minExposureDuration) || shorter(format->maxExposureDuration, d))) {
        if (completion) completion();
        return;
    }
    if (!device_->isExposureModeSupported(ExposureMode::custom)) {
        if (completion) completion();
        return;
    }
    // This lock stays held across the whole chain of callbacks and is released at its end, in
    // restore.
    if (!device_->lockForConfiguration()) return;
    // Read before the chain sets it to 0, since restore needs the old value.
    const float bias = device_->exposureTargetBias();
    const CaptureDevicePtr device = device_;
    std::weak_ptr<AppleCamera> weak = weak_from_this();
    const auto restore = [weak, device, bias, completion] {
        // restoreBias() releases the device lock. If the camera has gone, the closure does it
        // itself through the device pointer it keeps.
        if (const auto camera = weak.lock()) {
            camera->restoreBias(bias, completion);
            return;
        }
        device->unlockForConfiguration();
        if (completion) completion();
    };
    {
        std::lock_guard lock(m_);
        if (d.isValid()) exposureDurationFixed_ = d;
        else exposureDurationFixed_.reset();
    }
    if (!d.isValid()) {
        device->setExposureTargetBias(0, [device, restore] {
            // The way back to automatic goes through a custom exposure of 1/15 second. Continuous
            // mode is switched on from the callback, once that has taken effect.
            device->setExposureModeCustom(MediaTime::make(1, 15), std::nullopt, [device, restore] {
                if (device->isExposureModeSupported(ExposureMode::continuousAutoExposure))
                    device->setExposureMode(ExposureMode::continuousAutoExposure);
                restore();
            });
        });
    } else {
        device->setExposureTargetBias(0, [device, d, restore] { device->setExposureModeCustom(d, std::nullopt, restore); });
    }
}

void AppleCamera::setZoom(double factor) {
    if (!device_->lockForConfiguration()) return;
    // A factor outside the device's present range is logged and dropped, and the zoom stays as it
    // was.
    if (factor >= device_->minAvailableVideoZoomFactor() && factor <= device_->maxAvailableVideoZoomFactor())
        device_->setVideoZoomFactor(factor);
    else
        WLog(QStringLiteral("AppleCamera setZoom: WARNING ") + QString::number(factor, 'f', 1) + QStringLiteral(" was not in range, ignoring"));
    device_->unlockForConfiguration();
}

std::optional<TemperatureAndTint> AppleCamera::currentWhiteBalanceTemperatureAndTint() const {
    const WhiteBalanceGains g = device_->deviceWhiteBalanceGains();
    const float max = device_->maxWhiteBalanceGain();
    // AVFoundation accepts gains from 1 up to the device's maximum and raises an exception for
    // others, so readings outside that, NaN included, give none.
    for (float v : {g.redGain, g.greenGain, g.blueGain})
        if (!(v >= 1.0f && v <= max)) return std::nullopt;
    return CaptureDevice::temperatureAndTintValues(g);
}

// The caller must hold the device lock, as applySettings() does.
void AppleCamera::setWhiteBalanceValue(float temperature, float tint) {
    if (!device_->isLockingWhiteBalanceWithCustomDeviceGainsSupported()) {
        WLog(QStringLiteral("AppleCamera setWhiteBalanceValue: ERROR, not supported by device"));
        return;
    }
    const WhiteBalanceGains g = CaptureDevice::deviceWhiteBalanceGains(TemperatureAndTint{temperature, tint});
    const float max = device_->maxWhiteBalanceGain();
    // A temperature and tint can convert to gains the device cannot apply. One gain out of range
    // rejects the pair, and the white balance stays as it was.
    for (float v : {g.redGain, g.greenGain, g.blueGain}) {
        if (!(v >= 1.0f && v <= max)) {
            WLog(QStringLiteral("***** AppleCamera setWBV: Warning, ignoring because this isn't in range - temp=") +
                 QString::number(temperature) + QStringLiteral(" tint=") + QString::number(tint));
            return;
        }
    }
    device_->setWhiteBalanceModeLocked(g);
}

void AppleCamera::setOrientation(UIDeviceOrientationWithoutFaceUpDown orientation, VideoPreviewView* previewView) {
    const auto connection = videoDataOutput_->connection(MediaType::video);
    if (!connection) return;
    if (connection->isVideoOrientationSupported()) connection->setVideoOrientation(videoOrientation(orientation));
    // The photo connection turns with the video, so that stills and live view agree. Without a
    // video connection neither is changed, nor is the preview view.
    if (const auto photo = photoOutput_->connection(MediaType::video); photo && photo->isVideoOrientationSupported())
        photo->setVideoOrientation(videoOrientation(orientation));
    if (previewView) previewView->setup(mirrorVideoPreview_, orientation);
}

void AppleCamera::thermalStateChanged(const platform::Notification& notification) {
    // The notification is just a signal: the state is read afresh, and signals from other senders
    // are ignored.
    if (notification.object == thermalStateSender()) thermalState_ = platform::capture::thermalState();
}

void AppleCamera::sessionRuntimeError(const platform::Notification& notification) {
    std::weak_ptr<AppleCamera> weak = weak_from_this();
    // Gives the session a tenth of a second to recover by itself and restarts it just when it is
    // still down. The weak pointer lets the camera go away in the meantime.
    platform::DispatchQueue::main()->asyncAfter(0.1, [weak] {
        const auto camera = weak.lock();
        if (!camera || camera->session_->isRunning()) return;
        analyticsEvent(QStringLiteral("camera_error_sessionRuntime"));
        camera->session_->startRunning();
    });
    const QVariant error = notification.userInfo.value(sessionErrorKey);
    // The error is recorded at once, whether or not the restart turns out to be needed.
    if (error.canConvert<platform::Error>()) {
        crashLog(QStringLiteral("capture session runtime error:"));
        crashRecordError(error.value<platform::Error>());
    }
}

// LiveViewCamera ---------------------------------------------------------------------

std::optional<LiveViewCamera::StabilizationMode> AppleCamera::activeVideoStabilizationMode() const {
    const auto connection = videoDataOutput_->connection(MediaType::video);
    // None means there is no video connection; a connection without stabilisation reports off.
    if (!connection) return std::nullopt;
    switch (connection->activeVideoStabilizationMode()) {
    case platform::capture::StabilizationMode::standard: return StabilizationMode::standard;
    case platform::capture::StabilizationMode::cinematic: return StabilizationMode::cinematic;
    case platform::capture::StabilizationMode::cinematicExtended: return StabilizationMode::cinematicExtended;
    case platform::capture::StabilizationMode::automatic: return StabilizationMode::automatic;
    case platform::capture::StabilizationMode::off: break;
    }
    return StabilizationMode::off;
}

// Acts on the calling thread and, unlike stop(), neither drops the observer nor looks at the
// configuring flag.
void AppleCamera::stopRunning() { session_->stopRunning(); }
void AppleCamera::startRunning() { session_->startRunning(); }

// Fields -------------------------------------------------------------------------------

FlashMode AppleCamera::flashMode() const {
    std::lock_guard lock(m_);
    return flashMode_;
}
void AppleCamera::setFlashMode(FlashMode mode) {
    std::lock_guard lock(m_);
    flashMode_ = mode;
}
std::vector<MediaTime> AppleCamera::targetShutterDurations() const {
    std::lock_guard lock(m_);
    // Returns a copy made under the lock, since configure() replaces the list.
    return targetShutterDurations_;
}
std::optional<MediaTime> AppleCamera::exposureDurationFixed() const {
    std::lock_guard lock(m_);
    return exposureDurationFixed_;
}
std::optional<QUuid> AppleCamera::takingPhotoDelegateUuid() const {
    std::lock_guard lock(m_);
    return takingPhotoDelegateUuid_;
}
std::optional<MediaTime> AppleCamera::powerSaveFPSStored() const {
    // Takes m_ itself, so code that already holds m_ reads the field directly, as
    // capFrameRateForDisplay() does.
    std::lock_guard lock(m_);
    return powerSaveFPSStored_;
}

std::optional<MediaTime> AppleCamera::fullFrameRateStored() const {
    std::lock_guard lock(m_);
    return fullFrameRateStored_;
}
bool AppleCamera::isConfiguring() const {
    std::lock_guard lock(m_);
    return isConfiguring_;
}
void AppleCamera::setIsConfiguring(bool configuring) {
    std::lock_guard lock(m_);
    isConfiguring_ = configuring;
}
bool AppleCamera::hasObserver() const {
    std::lock_guard lock(m_);
    return observer_ != nullptr;
}

}  // namespace tolva
