#pragma once
// The adaptable camera on the loopback simulator for the camera bridge's
// tests: made over the simulator's port, disconnected (bounded wait) and
// dropped at the end; and a discovery provider that reports cameras.

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Core/TWLCoreCameraDiscoveryProvider.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ptpip/AdaptableCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include <QElapsedTimer>
#include <functional>
#include <memory>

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

}  // namespace dslrtest
