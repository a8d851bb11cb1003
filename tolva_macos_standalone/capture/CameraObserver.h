#pragma once
// Watches the running built-in camera's device and photo output: switches on
// depth and matte delivery once supported, and posts "exposureDurationChanged",
// "isoChanged", "wbChanged", "zoomChanged" and "exposureTargetOffsetChanged"
// (each once at registration, then per change). Its statics observer remakes
// the camera when the system portrait effect is toggled.

#include "platform/foundation/Observable.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tolva {

class AppleCamera;

class AppleCameraObserverOfStatics {
public:
    AppleCameraObserverOfStatics();
    ~AppleCameraObserverOfStatics();
    std::function<void(const QString& keyPath)> changeOcurredBlock;

private:
    platform::Observable::Token token_;
};

class CameraObserver : public std::enable_shared_from_this<CameraObserver> {
public:
    static inline const QString exposureDurationChanged = QStringLiteral("exposureDurationChanged");
    static inline const QString isoChanged = QStringLiteral("isoChanged");
    static inline const QString wbChanged = QStringLiteral("wbChanged");
    static inline const QString zoomChanged = QStringLiteral("zoomChanged");
    static inline const QString exposureTargetOffsetChanged = QStringLiteral("exposureTargetOffsetChanged");
    static inline const QString newValueKey = QStringLiteral("newValue");

    static std::shared_ptr<CameraObserver> make(const std::shared_ptr<AppleCamera>& camera);
    ~CameraObserver();
    void invalidate();

private:
    CameraObserver() = default;
    void portraitEffectChanged(const QString& keyPath);
    std::vector<platform::Observable::Token> keyValueObservations_;
    std::weak_ptr<AppleCamera> camera_;
    std::unique_ptr<AppleCameraObserverOfStatics> observerOfStatics_;
};

}  // namespace tolva
