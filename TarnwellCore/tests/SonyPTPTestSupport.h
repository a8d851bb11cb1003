/*
 * Sets up a simulated camera, connects to it and records what comes back, so that tests can
 * compare plain counters and lists. A test calls start first, because the service comes from the
 * simulator's answer and the device is built from the service. beginConnect makes the device if
 * there is none yet and hands it three callbacks, which fill outcomes, contexts and resolved.
 * These fill up while the main loop spins, so a test waits with spinUntil, connect or drainMain
 * before it reads them.
 */
#pragma once
// The Sony PTP camera pieces against the Sony PTP/IP simulator on a free
// 127.0.0.141 to .149: the service made from the simulator's SSDP answer,
// and the transport and device made as the service makes them.

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Sony/PTP/SonyPTPDevice.h"
#include "TarnwellCore/Sony/PTP/SonyPTPIPTransport.h"
#include "TarnwellCore/Sony/PTP/SonyPTPService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/sonyptp/SonyPTPCameraSimulator.h"

#include <gtest/gtest.h>

namespace sonyptptest {

using namespace TarnwellCore;
using Simulator = testsupport::sonyptp::SonyPTPCameraSimulator;

struct Removals : TWLCameraDiscoveryServiceDelegate {
    int count = 0;
    void serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService&) override { ++count; }
};

// The failure counter is atomic and the event list has a lock, so a test can read both while
// another thread delivers to the delegate.
struct EventRecorder : TWLPTPDeviceDelegate {
    std::atomic<int> failures{0};
    std::mutex lock;
    QList<quint16> events;
    void deviceDidEncounterConnectionFailure(TWLPTPDevice&) override { ++failures; }
    void deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>& list) override {
        std::lock_guard guard(lock);
        for (const auto& e : list) events << e.command();
    }
    int count(quint16 code) {
        std::lock_guard guard(lock);
        return int(events.count(code));
    }
};

// Runs what the main queue holds now.
inline void drainMain() {
    bool reached = false;
    // The marker goes behind the blocks already queued, so once it has run, they have run too.
    // Blocks that those add later are not waited for.
    platform::DispatchQueue::main()->async([&reached] { reached = true; });
    EXPECT_TRUE(testsupport::spinUntil([&reached] { return reached; }, 10000));
}

// Moves the shared platform clock forward by hand, so time-dependent code can be tested without
// waiting.
inline void advance(double seconds) { platform::Clock::shared().advance(platform::seconds(seconds)); }

class SonyPTPTest : public ::testing::Test {
protected:
    // The ASSERT macros need a void function and return from this one alone. Callers that go on to
    // use service should wrap the call in ASSERT_NO_FATAL_FAILURE.
    void start(Simulator::Profile profile = Simulator::a7sIII(),
               Simulator::InitAnswer answer = Simulator::InitAnswer::immediate) {
        simulator = Simulator::startOnFreeAddress(std::move(profile), answer);
        ASSERT_TRUE(simulator) << "no free address among 127.0.0.141 to .149";
        service = SonyPTPService::create(simulator->ssdpService(), clientName);
        ASSERT_TRUE(service);
        service->setDelegate(removals);
    }
    void makeDevice() {
        transport = std::make_shared<SonyPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                         platform::DispatchQueue::main());
        device = SonyPTPDevice::create(service, transport);
        device->setDelegate(events);
    }
    // Starts connecting; the outcome lands in `outcomes`.
    void beginConnect() {
        // A test can call makeDevice itself and adjust the transport or device before connecting;
        // this line then keeps them.
        if (!device) makeDevice();
        device->connectToDevice(
            [this](const std::optional<platform::Error>& e) { outcomes << (e ? e->code : 0); },
            [this](std::shared_ptr<TWLCameraAuthenticationContext> c) { contexts << c; }, [this] { ++resolved; });
    }
    // Returns 0 for success, the error code for a failure, or -1 if nothing arrived within 15
    // seconds. It reads the first entry of outcomes, so an entry left from an earlier connection
    // would be returned again.
    int connect() {
        beginConnect();
        EXPECT_TRUE(testsupport::spinUntil([this] { return !outcomes.isEmpty(); }, 15000));
        return outcomes.value(0, -1);
    }
    bool waitForInitRequest() {
        return testsupport::spinUntil([this] { return simulator->initialisedChannels(Simulator::Channel::Command) > 0; });
    }
    void TearDown() override {
        // The device goes before the transport and service it was made from, and the simulator
        // goes last, so its end is still there while the client side is released.
        device.reset();
        transport.reset();
        service.reset();
        simulator.reset();
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    testsupport::TestEnvironment env;
    QString clientName = QStringLiteral("Tolva Kiosk");
    std::unique_ptr<Simulator> simulator;
    std::shared_ptr<Removals> removals = std::make_shared<Removals>();
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    std::shared_ptr<SonyPTPService> service;
    std::shared_ptr<SonyPTPIPTransport> transport;
    std::shared_ptr<SonyPTPDevice> device;
    QList<int> outcomes;
    QList<std::shared_ptr<TWLCameraAuthenticationContext>> contexts;
    int resolved = 0;
};

}  // namespace sonyptptest
