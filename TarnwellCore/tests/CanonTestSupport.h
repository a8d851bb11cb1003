#pragma once
// Helpers of the Canon tests: the simulator's service, u32 bytes, running
// connection steps until they end, and a camera on the simulator.

#include "testsupport/canon/CanonSimulatorService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonCameraSimulator.h"

#include <atomic>
#include <gtest/gtest.h>

#include <optional>
#include <mutex>

namespace canontest {

using testsupport::SimulatorService;

// Little-endian u32 bytes.
inline QByteArray u32(quint32 v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// The end of a run of connection steps.
struct StepsResult {
    std::mutex m;
    bool done = false;
    std::optional<platform::Error> error;

    bool finished() {
        std::lock_guard lock(m);
        return done;
    }
    std::optional<platform::Error> result() {
        std::lock_guard lock(m);
        return error;
    }
};

inline std::shared_ptr<StepsResult> runSteps(const QList<TarnwellCore::TWLPTPTransport::ConnectionStep>& steps) {
    auto result = std::make_shared<StepsResult>();
    TarnwellCore::TWLPTPDevice::executeConnectionSteps(steps, [result](const std::optional<platform::Error>& error) {
        std::lock_guard lock(result->m);
        result->done = true;
        result->error = error;
    });
    return result;
}

inline std::optional<platform::Error> waitFor(const std::shared_ptr<StepsResult>& result, int timeoutMs = 10000) {
    EXPECT_TRUE(testsupport::spinUntil([&] { return result->finished(); }, timeoutMs)) << "steps never ended";
    return result->result();
}

// A camera made from the Canon simulator, under the test Clock.
using namespace TarnwellCore;
using Sim = testsupport::CanonCameraSimulator;

inline EOSPTPEvent record(const QByteArray& raw) {
    return EOSPTPEvent::eventsFromDataPhase(raw).value(0, EOSPTPEvent(0, std::nullopt, {}));
}

struct Result {
    bool done = false;
    std::optional<platform::Error> error;
    QList<TWLCameraConnectionWarning> warnings;
};

class CanonCameraFixture : public ::testing::Test {
protected:
    // `stateRecords`: what the camera reports after SetEventMode, when not an R6's.
    void start(Sim::Profile profile = Sim::Profile::eosR6(), std::optional<QByteArray> stateRecords = std::nullopt) {
        Sim::CanonOptions options;
        options.profile = profile;
        if (stateRecords) options.stateRecords = *stateRecords;
        options.address = QHostAddress(QStringLiteral("127.0.0.122"));
        sim = std::make_unique<Sim>(options);
        service = std::make_shared<SimulatorService>(sim->host(), sim->port());
        service->modelValue = profile.model;
        camera = RVEOSCamera::create(service);
    }
    std::shared_ptr<Result> connect(QVariantMap flags = {}) {
        auto result = std::make_shared<Result>();
        camera->connectWithFlags(flags, nullptr, nullptr,
                                 [result](const std::optional<platform::Error>& e, const std::optional<QList<TWLCameraConnectionWarning>>& w) {
                                     result->error = e;
                                     result->warnings = w.value_or(QList<TWLCameraConnectionWarning>());
                                     result->done = true;
                                 });
        EXPECT_TRUE(testsupport::spinUntil([&] { return camera->ptpDevice() && camera->ptpDevice()->isSettling(); }));
        advance(1.0);
        EXPECT_TRUE(testsupport::spinUntil([&] { return result->done; }));
        return result;
    }
    std::optional<platform::Error> run(const std::function<void(TWLErrorCompletion)>& call) {
        auto result = std::make_shared<Result>();
        call([result](const std::optional<platform::Error>& e) {
            result->error = e;
            result->done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result->done; }));
        return result->error;
    }
    // Polls until `records` more handled records have reached the camera.
    void pollEvents(int records) {
        const qsizetype before = camera->handledEventLog().size();
        advance(0.25);
        camera->ptpDevice()->fetchAndUpdateFromEvents(nullptr, platform::DispatchQueue::main());
        ASSERT_TRUE(testsupport::spinUntil([&] { return camera->handledEventLog().size() >= before + records; }));
    }
    void advance(double seconds) { platform::Clock::shared().advance(platform::seconds(seconds)); }
    // A request sent now is answered after every one sent before it; once its
    // answer is in, the main queue works off what those answers set off.
    void roundTrip() {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        camera->ptpDevice()->sendPTPCommand(0x1001, std::nullopt, platform::DispatchQueue::main(),
                                            [answered](const auto&, const auto&) { *answered = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return answered->load(); }));
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    // Waits for the camera to have seen `count` requests of `code`, lets their
    // answers in, then moves the clock by `seconds` (the wait that follows them).
    void afterRequests(uint16_t code, int count, double seconds) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(code) >= count; }))
            << "0x" << std::hex << code << " never came";
        roundTrip();
        advance(seconds);
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    void feed(const QList<QByteArray>& records) {
        QList<EOSPTPEvent> events;
        for (const QByteArray& r : records) events.append(record(r));
        if (!eventDevice) eventDevice = RVCanonPTPDevice::create(service);
        camera->deviceDidGetEOSEvents(*eventDevice, events);
    }
    ~CanonCameraFixture() override {
        if (camera && camera->connected()) run([&](TWLErrorCompletion c) { camera->disconnect(c, platform::DispatchQueue::main()); });
        camera.reset();
    }

    testsupport::TestEnvironment env;
    std::unique_ptr<Sim> sim;
    std::shared_ptr<SimulatorService> service;
    std::shared_ptr<RVEOSCamera> camera;
    std::shared_ptr<RVCanonPTPDevice> eventDevice;
};

}  // namespace canontest
