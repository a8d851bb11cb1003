#pragma once
// The adaptable camera on the loopback simulator for the camera bridge's
// tests: made over the simulator's port, disconnected (bounded wait) and
// dropped at the end; and a discovery provider that reports cameras.

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Core/TWLCoreCameraDiscoveryProvider.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"
#include "dslr/TarnwellManager.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ptpip/AdaptableCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dslrtest {

struct AdaptableCamera {
    std::shared_ptr<testsupport::PTPIPTestDevice> device;
    std::shared_ptr<TarnwellCore::AdaptablePTPCamera> camera;

    void make(const testsupport::AdaptableCameraSimulator& sim, TarnwellCore::PTPAdapterPtr adapter) {
        device = testsupport::PTPIPTestDevice::create(
            sim.host(), sim.port(), std::make_shared<testsupport::LoopbackCameraService>("Adaptable Sim", "SIM-0001"));
        camera = TarnwellCore::AdaptablePTPCamera::create(device, std::move(adapter), 3);
    }
    void drop() {
        if (camera && camera->connected()) {
            bool done = false;
            camera->disconnect([&](const auto&) { done = true; }, nullptr);
            testsupport::spinUntil([&] { return done; }, 5000);
        }
        camera.reset();
        device.reset();
    }
};

// Connects the camera and fills the wrapper that makes it the dedicated
// camera in use; call under ASSERT_NO_FATAL_FAILURE.
inline void connectCamera(const std::shared_ptr<TarnwellCore::AdaptablePTPCamera>& camera, tolva::TarnwellCamera& wrapper) {
    std::optional<std::optional<platform::Error>> result;
    camera->connectWithAuthenticationRequestCallback(nullptr, nullptr, [&](const auto& e, const auto&) { result = e; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    wrapper.camera = camera;
    wrapper.model = camera->deviceInfo()->model();
    wrapper.facts.connected = true;
}

// Moves the Clock on in steps until the condition holds, giving the camera a
// moment of real time before each step.
inline void runClockUntil(const std::function<bool()>& condition, double step, int steps) {
    for (int i = 0; i < steps && !condition(); ++i) {
        testsupport::spinUntil(condition, 20);
        if (!condition()) platform::Clock::shared().advance(platform::seconds(step));
    }
}

// The same, bounded by real time instead of steps: for peers that take real
// time of their own (a login's delay on a wrong password).
inline void runClockWithin(const std::function<bool()>& condition, double step, int realMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < realMs) {
        testsupport::spinUntil(condition, 20);
        if (!condition()) platform::Clock::shared().advance(platform::seconds(step));
    }
}

// Reports the cameras it is given once the discovery searches.
class TestDiscoveryProvider : public TarnwellCore::TWLCoreCameraDiscoveryProvider {
public:
    QList<std::shared_ptr<TarnwellCore::TWLCamera>> cameras;
    QString providerIdentifier() const override { return QStringLiteral("tolva.tests.provider"); }
    std::shared_ptr<TarnwellCore::TWLCoreCameraDiscoveryProviderDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TarnwellCore::TWLCoreCameraDiscoveryProviderDelegate>& d) override { delegate_ = d; }
    void startDiscoveryInMode(TarnwellCore::TWLCameraDiscoveryMode, const QString&) override {}
    void stopDiscovery() override {}
    QList<std::shared_ptr<TarnwellCore::TWLCamera>> visibleCameras() const override { return cameras; }

private:
    std::weak_ptr<TarnwellCore::TWLCoreCameraDiscoveryProviderDelegate> delegate_;
};

// The choice of video formats: what a camera offers and what the bridge
// takes for video and for slow motion, each told as its size, rate and
// compression level ("1920x1080@30/L3").
struct FormatCase {
    const char* name;
    std::vector<std::array<int, 4>> offered;  // fps, width, height, level
    QString preset;
    QString highFPSChoice;
    QString video;   // description, or empty for none
    QString slowmo;  // description, or empty for none
};

inline QString formatText(int fps, QSize size, int level) {
    return QStringLiteral("%1x%2@%3/L%4").arg(size.width()).arg(size.height()).arg(fps).arg(level);
}
inline QString formatText(const std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue>& v) {
    return v ? formatText(int(v->frameRate()), v->frameSize(), int(v->compressionLevel())) : QString();
}

inline std::vector<FormatCase> videoFormatCases() {
    return {
        FormatCase{"fullHD30AllIntra",
                   {{24, 1920, 1080, 4}, {24, 1920, 1080, 3}, {25, 1920, 1080, 4}, {25, 1920, 1080, 3}, {30, 1920, 1080, 4},
                    {30, 1920, 1080, 3}},
                   "standard", "device", "1920x1080@30/L3", ""},
        FormatCase{"onlySmallerSizes", {{30, 640, 480, 4}, {30, 1280, 720, 5}, {30, 1280, 720, 4}}, "standard", "device",
                   "1280x720@30/L4", ""},
        FormatCase{"capSixtyPrefersTheFullHDVariant",
                   {{60, 3840, 2160, 4}, {60, 1920, 1080, 4}, {120, 1920, 1080, 4}}, "standard", "device", "",
                   "1920x1080@60/L4"},
        FormatCase{"highestFrameRatePreset",
                   {{60, 3840, 2160, 4}, {60, 1920, 1080, 4}, {120, 1920, 1080, 4}}, "highestFrameRateFPS",
                   "usbCameraFramerate", "", "1920x1080@120/L4"},
        FormatCase{"levelsFourAndFiveOnly",
                   {{30, 1920, 1080, 5}, {30, 1920, 1080, 4}, {24, 1920, 1080, 5}, {24, 1920, 1080, 4}, {30, 1280, 720, 4}},
                   "standard", "device", "1920x1080@30/L4", ""},
        FormatCase{"nothingOffered", {}, "standard", "device", "", ""},
    };
}

}  // namespace dslrtest
