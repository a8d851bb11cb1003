#pragma once
// The Sony HTTP camera against its simulator: a fixture that starts the
// simulator on a free 127.0.0.131 to .139, finds the camera as discovery
// does (an SSDP announcement through the Sony filter) and connects it.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLHTTPSonySSDPFilter.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "platform/foundation/PendingWork.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/sonyhttp/SonyHTTPCameraSimulator.h"

#include <gtest/gtest.h>

namespace sonytest {

using namespace TarnwellCore;
using Simulator = testsupport::sonyhttp::SonyHTTPCameraSimulator;

struct Outcome {
    bool done = false;
    std::optional<platform::Error> error;
};

// Discovery's side of a forced removal.
struct RemovalRecorder : TWLCameraDiscoveryServiceDelegate {
    int removals = 0;
    void serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService&) override { ++removals; }
};

inline TWLErrorCompletion record(Outcome& outcome) {
    return [&outcome](const std::optional<platform::Error>& e) {
        outcome.done = true;
        outcome.error = e;
    };
}

inline bool wait(const Outcome& outcome, int ms = 10000) {
    return testsupport::spinUntil([&] { return outcome.done; }, ms);
}

// Runs what the main queue holds now (blocks posted before this call).
inline void drainMain() {
    bool reached = false;
    platform::DispatchQueue::main()->async([&reached] { reached = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return reached; }, 10000));
}

inline int codeOf(const Outcome& outcome) { return outcome.error ? outcome.error->code : 0; }

class SonyCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        simulator = Simulator::startOnFreeAddress();
        ASSERT_TRUE(simulator) << "no free address among 127.0.0.131 to .139";
    }
    void TearDown() override {
        camera.reset();
        device.reset();
        simulator.reset();
    }

    std::shared_ptr<TWLSonyDiscoveredDeviceInfo> makeDevice() {
        TWLHTTPSonySSDPFilter filter;
        auto service = std::make_shared<TWLSSDPService>(simulator->notifyMessage());
        EXPECT_TRUE(filter.serviceMatchesFilter(*service));
        auto made = std::dynamic_pointer_cast<TWLSonyDiscoveredDeviceInfo>(filter.createServiceFromSSDPService(service, "tests"));
        if (made) made->setDelegate(removals);
        return made;
    }

    // Connects; the completion's error, or none.
    std::optional<platform::Error> connect(const QVariantMap& flags = {}, QList<TWLCameraConnectionWarning>* warnings = nullptr) {
        if (!device) device = makeDevice();
        if (!camera) camera = std::dynamic_pointer_cast<TWLSonyCamera>(device->createCamera());
        bool done = false;
        std::optional<platform::Error> error;
        camera->connectWithFlags(flags, nullptr, nullptr, [&](const auto& e, const auto& w) {
            done = true;
            error = e;
            if (warnings && w) *warnings = *w;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
        return error;
    }

    void connectOrFail() {
        const auto error = connect();
        ASSERT_FALSE(error) << error->localizedDescription().toStdString();
        ASSERT_TRUE(camera->connected());
    }

    // Spins the main loop until the simulator has been asked `n` times.
    bool sawCount(const QString& method, int n, int ms = 10000) {
        return testsupport::spinUntil([&] { return simulator->count(method) >= n; }, ms);
    }

    // Waits until a Clock entry made in `function` is waiting: the camera
    // has handled the answer that arms it (the event poll may or may not be
    // in flight, so the count of active requests cannot tell).
    static bool timerArmedIn(const std::string& function) {
        return testsupport::spinUntil([&] {
            for (const auto& timer : platform::pending::timersFrom(0))
                if (timer.label && platform::pending::workName(*timer.label) == function) return true;
            return false;
        });
    }

    // Waits until the camera has handled an event the simulator queued.
    bool pushAndWait(const QJsonObject& event, const std::function<bool()>& handled) {
        simulator->pushEvent(event);
        return testsupport::spinUntil(handled, 10000);
    }

    testsupport::TestEnvironment env;
    std::unique_ptr<Simulator> simulator;
    std::shared_ptr<RemovalRecorder> removals = std::make_shared<RemovalRecorder>();
    std::shared_ptr<TWLSonyDiscoveredDeviceInfo> device;
    std::shared_ptr<TWLSonyCamera> camera;
};

}  // namespace sonytest
