#pragma once
// The adaptable camera on the adaptable simulator over loopback TCP, with
// the tests' adapter, manual time and a record of the camera's log lines.

#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "TransportTestSupport.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include <gtest/gtest.h>

namespace adaptabletest {

using namespace TarnwellCore;
using fixtureadapter::Adapter;
using Sim = testsupport::AdaptableCameraSimulator;

inline QString code(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }

class AdaptableCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        logToken = TWLLog::addObserver([this](TWLLogFlag, const QString& line) {
            std::lock_guard lock(logMutex);
            logLines << line;
        });
        previousLevel = TWLLog::level();
        TWLLog::setLevel(TWLLogLevel::Verbose);
        makeCamera();
    }
    void TearDown() override {
        if (camera && camera->connected()) {
            bool done = false;
            camera->disconnect([&](const auto&) { done = true; }, nullptr);
            testsupport::spinUntil([&] { return done; }, 5000);
        }
        camera.reset();
        device.reset();
        TWLLog::removeObserver(logToken);
        TWLLog::setLevel(previousLevel);
        EXPECT_TRUE(transporttest::drainMainQueue());
        env.reset();
    }

    void makeCamera() {
        device = testsupport::PTPIPTestDevice::create(
            sim.host(), sim.port(), std::make_shared<testsupport::LoopbackCameraService>("Adaptable Sim", "SIM-0001"));
        camera = AdaptablePTPCamera::create(device, adapter, 3);
    }

    std::optional<platform::Error> connect() {
        std::optional<std::optional<platform::Error>> result;
        camera->connectWithAuthenticationRequestCallback(nullptr, nullptr, [&](const auto& e, const auto&) { result = e; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
        return result.value_or(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
    }
    void connectOrFail() { ASSERT_EQ(code(connect()), "ok"); }

    // Lets the simulator's thread, the camera's queues and the main queue
    // work off what they were given, a few rounds (one sets off another).
    void settle() {
        for (int round = 0; round < 3; ++round) {
            sim.settle();
            if (device) {
                device->cameraDispatchQueue()->sync([] {});
                const auto t = std::dynamic_pointer_cast<TWLPTPIPTransport>(static_cast<TWLPTPDevice&>(*device).transport());
                if (t) transporttest::settle(*t, platform::DispatchQueue::main());
            }
            EXPECT_TRUE(transporttest::drainMainQueue());
        }
    }
    // A request sent now is answered after everything the simulator was
    // asked before it, so once its answer is in, so are theirs; then settles.
    void roundTrip() {
        bool answered = false;
        static_cast<TWLPTPDevice&>(*device).sendPTPCommand(0x1001, std::nullopt, platform::DispatchQueue::main(),
                                                           [&](const auto&, const auto&) { answered = true; });
        EXPECT_TRUE(waitFor([&] { return answered; }));
        settle();
    }
    // The simulator has been asked for the ObjectInfo of `handle`.
    bool objectInfoAsked(uint32_t handle) const {
        for (const auto& r : sim.requests())
            if (r.code == 0x1008 && r.params.value(0) == handle) return true;
        return false;
    }
    // Moves manual time on and lets the queues work off what fell due.
    void advance(double seconds) {
        platform::Clock::shared().advance(platform::seconds(seconds));
        settle();
    }
    bool waitFor(const std::function<bool()>& condition) { return testsupport::spinUntil(condition, 10000); }

    // Operation codes the simulator has seen (session set-up excluded), in order.
    QList<uint16_t> operations() const {
        QList<uint16_t> codes;
        for (const auto& r : sim.requests())
            if (r.code != 0x1002) codes << r.code;
        return codes;
    }
    QList<Sim::Request> requestsOf(uint16_t code) const {
        QList<Sim::Request> out;
        for (const auto& r : sim.requests())
            if (r.code == code) out << r;
        return out;
    }
    bool logged(const QString& text) const {
        std::lock_guard lock(logMutex);
        return std::any_of(logLines.begin(), logLines.end(), [&](const QString& l) { return l.contains(text); });
    }
    int loggedCount(const QString& text) const {
        std::lock_guard lock(logMutex);
        return int(std::count_if(logLines.begin(), logLines.end(), [&](const QString& l) { return l.contains(text); }));
    }

    std::optional<testsupport::TestEnvironment> env;
    Sim sim;
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    std::shared_ptr<testsupport::PTPIPTestDevice> device;
    std::shared_ptr<AdaptablePTPCamera> camera;
    mutable std::mutex logMutex;
    QStringList logLines;
    int logToken = 0;
    TWLLogLevel previousLevel{};
};

}  // namespace adaptabletest
