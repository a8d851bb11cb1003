/*
 * Turns property changes of a running camera into notifications and camera actions.
 * CameraObserver::make registers callbacks on the camera's photo output and device and keeps their
 * tokens; the callbacks hold weak references, so they prolong neither the observer nor the camera.
 * A separate observer of the device class reports portrait effect changes through a block, which
 * leads to the main queue and a remake of the camera. Destroying the observer ends all the
 * observations.
 */
#include "capture/CameraObserver.h"

#include "capture/AppleCamera.h"
#include "capture/CaptureDiagnostics.h"
#include "capture/CurrentCamera.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QDebug>
#include <QLoggingCategory>

namespace tolva {

using platform::Observable;
using platform::capture::CaptureDevice;
using platform::capture::CaptureDeviceClass;
using platform::capture::PhotoOutput;

namespace {
// The default level is warning, so the info lines of this category stay silent unless logging
// rules enable them.
Q_LOGGING_CATEGORY(systemLog, "tolva.capture", QtWarningMsg)
}  // namespace

AppleCameraObserverOfStatics::AppleCameraObserverOfStatics() {
    qCInfo(systemLog, "AppleCameraObserverOfStatics init");
    // Only later changes are asked for, not the current state. The block is assigned after
    // construction, so it is tested before the call: invoking an empty std::function would throw.
    token_ = CaptureDeviceClass::shared().observe(CaptureDeviceClass::portraitEffectEnabledKey, Observable::ObserveNew,
                                                  [this](const Observable::Change& change) {
                                                      if (change.key == CaptureDeviceClass::portraitEffectEnabledKey && changeOcurredBlock)
                                                          changeOcurredBlock(change.key);
                                                  });
}

AppleCameraObserverOfStatics::~AppleCameraObserverOfStatics() {
    qCInfo(systemLog, "AppleCameraObserverOfStatics dealloc");
    // The callback captures a raw `this`, so the observation has to end before the object does.
    if (token_) token_->invalidate();
}

std::shared_ptr<CameraObserver> CameraObserver::make(const std::shared_ptr<AppleCamera>& camera) {
    // The constructor is private, so make_shared could not reach it.
    std::shared_ptr<CameraObserver> observer(new CameraObserver());
    observer->observerOfStatics_ = std::make_unique<AppleCameraObserverOfStatics>();
    observer->camera_ = camera;
    // The observer owns the tokens, so a strong reference to it inside a callback could form a
    // cycle and keep its destructor from running.
    std::weak_ptr<CameraObserver> weakObserver = observer;
    std::weak_ptr<AppleCamera> weakCamera = camera;
    const auto post = [](const QString& name, const QVariant& value) {
        platform::NotificationCenter::defaultCenter().post(name, nullptr, {{newValueKey, value}});
    };
    // With the initial option each callback also runs during registration, so a feature that is
    // already supported is switched on at once and listeners get a starting value.
    const int options = Observable::ObserveInitial | Observable::ObserveNew;
    auto& tokens = observer->keyValueObservations_;
    const std::shared_ptr<PhotoOutput> photo = camera->photoOutput();
    const std::shared_ptr<CaptureDevice> device = camera->device();
    // Only a change to supported acts. The expiry test stops the callback from touching a camera
    // that outlives its observer.
    tokens.push_back(photo->observe(PhotoOutput::depthDataDeliverySupportedKey, options,
                                    [weakObserver, weakCamera](const Observable::Change& c) {
                                        const auto cam = weakCamera.lock();
                                        if (c.newValue.toBool() && !weakObserver.expired() && cam)
                                            cam->photoOutput()->setDepthDataDeliveryEnabled(true);
                                    }));
    tokens.push_back(photo->observe(PhotoOutput::portraitEffectsMatteDeliverySupportedKey, options,
                                    [weakObserver, weakCamera](const Observable::Change& c) {
                                        const auto cam = weakCamera.lock();
                                        if (c.newValue.toBool() && !weakObserver.expired() && cam)
                                            cam->photoOutput()->setPortraitEffectsMatteDeliveryEnabled(true);
                                    }));
    tokens.push_back(device->observe(CaptureDevice::exposureDurationKey, options, [post](const Observable::Change& c) {
        if (c.newValue.isValid()) post(exposureDurationChanged, c.newValue);
    }));
    tokens.push_back(device->observe(CaptureDevice::isoKey, options, [post](const Observable::Change& c) {
        if (c.newValue.isValid()) post(isoChanged, QVariant::fromValue(float(c.newValue.toDouble())));
    }));
    // The change serves only as a trigger: listeners get temperature and tint, in that order,
    // computed by the camera instead of raw gains. When the camera has none, an invalid value is
    // still posted, so listeners must accept it.
    tokens.push_back(device->observe(CaptureDevice::whiteBalanceGainsKey, options, [post, weakCamera](const Observable::Change&) {
        const auto cam = weakCamera.lock();
        if (!cam) return;
        QVariant value;
        if (const auto wb = cam->currentWhiteBalanceTemperatureAndTint())
            value = QVariantList{double(wb->temperature), double(wb->tint)};
        post(wbChanged, value);
    }));
    // The factor is read afresh from the device, so the posted number is the current one even if
    // the change carries an older value.
    tokens.push_back(device->observe(CaptureDevice::zoomKey, options, [post, weakCamera](const Observable::Change&) {
        if (const auto cam = weakCamera.lock()) post(zoomChanged, cam->device()->videoZoomFactor());
    }));
    tokens.push_back(device->observe(CaptureDevice::exposureTargetOffsetKey, options, [post](const Observable::Change& c) {
        if (c.newValue.isValid()) post(exposureTargetOffsetChanged, QVariant::fromValue(float(c.newValue.toDouble())));
    }));
    observer->observerOfStatics_->changeOcurredBlock = [weakObserver](const QString& keyPath) {
        if (const auto o = weakObserver.lock()) o->portraitEffectChanged(keyPath);
    };
    return observer;
}

CameraObserver::~CameraObserver() { invalidate(); }

// Ends the device and photo output observations; the portrait effect one lasts as long as this
// object. A second call finds an empty list and does nothing, so the destructor may follow an
// explicit call.
void CameraObserver::invalidate() {
    for (const auto& token : keyValueObservations_)
        if (token) token->invalidate();
    keyValueObservations_.clear();
}

void CameraObserver::portraitEffectChanged(const QString& keyPath) {
    if (camera_.expired() || keyPath != CaptureDeviceClass::portraitEffectEnabledKey) return;
    std::weak_ptr<AppleCamera> weakCamera = camera_;
    // The remake is put off to the main queue, out of the property callback. The camera is held
    // weakly while the block waits and locked again inside it, since it may be gone by then.
    platform::DispatchQueue::main()->async([weakCamera] {
        const QString line = QStringLiteral("AppleCameraObserver: remaking AppleCamera because portraitEffectEnabled changed");
        WLog(line);
        crashLog(line);
        const auto camera = weakCamera.lock();
        if (!camera) return;
        // The current preset is passed on, so the new camera keeps it.
        CurrentCamera::changeAppleCamera(camera, camera->cameraPreset(), true);
    });
}

}  // namespace tolva
