#pragma once
// What the built-in camera tests share: a synthetic camera installed as the
// machine's camera, device settings in Current, manual time, and waits that
// end with a failure instead of hanging.

#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "capture/CurrentCamera.h"
#include "capture/VideoPreviewView.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/QueueDrain.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

namespace capturetest {

using platform::MediaTime;
using namespace platform::capture;
using Preset = tolva::AppleCameraSettings::CameraPreset;

using testdrain::drain;

// Lets the camera-control queue, the camera's output queue and the main
// queue run what they hold, a few rounds (work hops between them).
inline void settle(const std::shared_ptr<tolva::AppleCamera>& camera = nullptr) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(drain(tolva::Current::cameraControlQueue()));
        if (camera) {
            EXPECT_TRUE(drain(camera->outputQueue()));
        }
        EXPECT_TRUE(drain(platform::DispatchQueue::main()));
    }
}

// Runs the device completions handed out so far (a same-value bias change
// queues one behind them).
inline bool drainDevice(const platform::capture::CaptureDevicePtr& device) {
    auto done = std::make_shared<QSemaphore>();
    if (!device->lockForConfiguration()) return false;
    device->setExposureTargetBias(device->exposureTargetBias(), [done] { done->release(); });
    device->unlockForConfiguration();
    return testsupport::spinUntil([&] { return done->available() > 0; }, 60000);
}

inline CaptureFormat format(int w, int h, int fps, double fov = 70, bool binned = false,
                            std::vector<StabilizationMode> stab = {StabilizationMode::off}) {
    CaptureFormat f;
    f.width = w;
    f.height = h;
    if (fps > 0) f.frameRateRanges = {FrameRateRange{MediaTime::make(1, fps), MediaTime::make(1, 1)}};
    f.fieldOfView = fov;
    f.binned = binned;
    f.stabilizationModes = std::move(stab);
    return f;
}

// Counts the notifications of the given names while alive.
class NotificationCounter {
public:
    explicit NotificationCounter(const QStringList& names) {
        for (const QString& name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const platform::Notification& n) {
                    std::lock_guard lock(m_);
                    ++counts_[n.name];
                    last_[n.name] = n.userInfo;
                }));
    }
    ~NotificationCounter() {
        for (const auto& t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }
    int count(const QString& name) const {
        std::lock_guard lock(m_);
        const auto it = counts_.find(name);
        return it == counts_.end() ? 0 : it->second;
    }
    QVariantMap last(const QString& name) const {
        std::lock_guard lock(m_);
        const auto it = last_.find(name);
        return it == last_.end() ? QVariantMap() : it->second;
    }

private:
    mutable std::mutex m_;
    std::vector<platform::NotificationCenter::Token> tokens_;
    std::map<QString, int> counts_;
    std::map<QString, QVariantMap> last_;
};

// A synthetic camera as the machine's camera, device settings in Current.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        installCamera(SyntheticCamera::make(7));
        tolva::Current::setDeviceSettings(tolva::DeviceSettings());
    }
    void TearDown() override {
        CameraLiveViewHelperReset();
        CaptureDeviceDiscovery::setVideoProvider({});
        CaptureDeviceDiscovery::setAudioProvider({});
        CaptureDeviceClass::shared().setPortraitEffectEnabled(false);
        tolva::CameraSelection::setTarnwellCameraSource({});
        tolva::AppleCamera::setRunsOnMac(false);
        settle();
    }
    static void CameraLiveViewHelperReset() {
        tolva::CameraLiveViewHelper::shared().clearVideoPreviewView();
        tolva::CameraLiveViewHelper::shared().setLiveViewDelegate({});
    }
    void installCamera(std::shared_ptr<SyntheticCamera> camera) {
        device = std::move(camera);
        CaptureDeviceDiscovery::setVideoProvider([d = device](const QString& type, DevicePosition) -> CaptureDevicePtr {
            return type == DeviceType::builtInWideAngleCamera ? d : nullptr;
        });
    }
    static tolva::AppleCameraSettings settings(Preset preset = Preset::none) {
        tolva::AppleCameraSettings s;
        s.cameraPreset = preset;
        return s;
    }
    // A started camera whose start work has run.
    std::shared_ptr<tolva::AppleCamera> startedCamera(Preset preset = Preset::none) {
        auto camera = tolva::AppleCamera::make(tolva::CurrentCamera::deviceListener(), settings(preset), {});
        if (!camera) return nullptr;
        camera->start(QStringLiteral("test"));
        settle(camera);
        // The stored settings are applied through device completions: wait for them.
        EXPECT_TRUE(testsupport::spinUntil([&] { return camera->settingsApplicationsFinished() == 1; }, 5000));
        return camera;
    }

    testsupport::TestEnvironment env;
    std::shared_ptr<SyntheticCamera> device;
};

}  // namespace capturetest
