#pragma once
// Helpers of the Fujifilm tests: a device delegate that records what the
// device hands it, a discovery delegate that counts removals, and running
// connection steps or a connection until they end.

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPDevice.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPIPTransport.h"
#include "testsupport/MainLoop.h"
#include "testsupport/fuji/FujiCameraSimulator.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace fujitest {

using testsupport::FujiCameraSimulator;

// A loopback address of this process's own (the camera's ports are fixed,
// so copies of the tests running side by side must not share addresses).
inline QString address(int last) {
    static const int pid = int(::getpid());
    return QStringLiteral("127.%1.%2.%3").arg(((pid >> 8) ^ (pid >> 16)) & 0xFF).arg(pid & 0xFF).arg(last);
}

// A simulator profile on a test's own address.
inline FujiCameraSimulator::Profile at(int last) {
    FujiCameraSimulator::Profile p;
    p.address = address(last);
    return p;
}

class RecordingDelegate : public TarnwellCore::FujiPTPIPDeviceDelegate {
public:
    void deviceDidEncounterConnectionFailure(TarnwellCore::TWLPTPDevice&) override { ++failures; }
    void deviceDidGetEvents(TarnwellCore::TWLPTPDevice&, const QList<TarnwellCore::TWLPTPMessage>&) override {}
    void deviceDidReceivePropertyChanges(TarnwellCore::FujiPTPIPDevice&, const std::map<quint16, quint32>& c) override {
        std::lock_guard lock(m);
        changes.push_back(c);
    }
    std::optional<platform::Error> deviceDidReceiveCapabilitiesPayload(TarnwellCore::FujiPTPIPDevice&,
                                                                      const QByteArray& payload) override {
        std::lock_guard lock(m);
        capabilities.push_back(payload);
        return std::nullopt;
    }
    std::vector<std::map<quint16, quint32>> changeBatches() {
        std::lock_guard lock(m);
        return changes;
    }
    std::vector<QByteArray> capabilityPayloads() {
        std::lock_guard lock(m);
        return capabilities;
    }
    std::atomic<int> failures{0};

private:
    std::mutex m;
    std::vector<std::map<quint16, quint32>> changes;
    std::vector<QByteArray> capabilities;
};

class RemovalCounter : public TarnwellCore::TWLCameraDiscoveryServiceDelegate {
public:
    void serviceShouldBeForciblyRemoved(TarnwellCore::TWLCameraDiscoveryService&) override { ++removals; }
    std::atomic<int> removals{0};
};

// The end of a run of connection steps or of a connection.
struct Outcome {
    std::mutex m;
    bool done = false;
    int calls = 0;
    std::optional<platform::Error> error;

    void set(const std::optional<platform::Error>& e) {
        std::lock_guard lock(m);
        done = true;
        ++calls;
        error = e;
    }
    bool finished() {
        std::lock_guard lock(m);
        return done;
    }
    std::optional<platform::Error> result() {
        std::lock_guard lock(m);
        return error;
    }
};

inline std::shared_ptr<Outcome> runSteps(const QList<TarnwellCore::TWLPTPTransport::ConnectionStep>& steps) {
    auto outcome = std::make_shared<Outcome>();
    TarnwellCore::TWLPTPDevice::executeConnectionSteps(
        steps, [outcome](const std::optional<platform::Error>& error) { outcome->set(error); });
    return outcome;
}

inline std::optional<platform::Error> waitFor(const std::shared_ptr<Outcome>& outcome, int timeoutMs = 10000) {
    EXPECT_TRUE(testsupport::spinUntil([&] { return outcome->finished(); }, timeoutMs)) << "never ended";
    return outcome->result();
}

// What the connection's prompt callbacks saw (main queue).
struct Prompts {
    std::vector<std::shared_ptr<TarnwellCore::TWLCameraAuthenticationContext>> contexts;
    int resolved = 0;
};

inline std::shared_ptr<Outcome> connect(const std::shared_ptr<TarnwellCore::FujiPTPIPDevice>& device,
                                        const std::shared_ptr<Prompts>& prompts = std::make_shared<Prompts>()) {
    auto outcome = std::make_shared<Outcome>();
    // The prompts keep the contexts they were shown, as a screen may: the
    // contexts must not keep these callbacks (and so the prompts) alive.
    device->connectToDevice([outcome](const std::optional<platform::Error>& error) { outcome->set(error); },
                            [prompts](const auto& context) { prompts->contexts.push_back(context); },
                            [prompts] { ++prompts->resolved; });
    return outcome;
}

inline void advance(double seconds) { platform::Clock::shared().advance(platform::seconds(seconds)); }

}  // namespace fujitest
