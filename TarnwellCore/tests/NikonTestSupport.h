#pragma once
// What the Nikon camera tests share: a camera found over mDNS at a simulator's
// address and port, connecting and disconnecting it, letting camera time pass
// until something has happened, and a live-view stream.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <gtest/gtest.h>

namespace nikontest {

using namespace TarnwellCore;

inline QByteArray txt(const QList<QByteArray>& entries) {
    QByteArray out;
    for (const QByteArray& e : entries) out.append(char(e.size())).append(e);
    return out;
}

// The mDNS service of the simulated camera, asking for pairing when `apps` says so.
inline std::shared_ptr<TWLNikonCameraMDNSDiscoveryService> mdnsService(const testsupport::NikonCameraSimulator& sim,
                                                                      const QByteArray& apps = "") {
    auto net = std::make_shared<TWLMDNSService>();
    net->name = "Nikon " + sim.host() + ":" + QString::number(sim.port());
    net->type = "_ptp._tcp";
    net->domain = "local";
    net->hostName = "nikon.local";
    net->ipv4Address = sim.host();
    net->port = sim.port();
    net->txtRecordData = txt({"pid=0x0443", "seq=1", "vid=0x04B0", "guid=" + net->name.toUtf8(), "apps=" + apps});
    return TWLNikonCameraMDNSDiscoveryService::create(net, "kiosk");
}

inline std::shared_ptr<TWLNikonCamera> cameraAt(const testsupport::NikonCameraSimulator& sim) {
    return std::dynamic_pointer_cast<TWLNikonCamera>(mdnsService(sim)->createCamera());
}

inline bool connect(const std::shared_ptr<TWLNikonCamera>& camera) {
    auto done = std::make_shared<std::optional<std::optional<platform::Error>>>();
    camera->connectWithFlags({}, nullptr, nullptr, [done](const auto& error, const auto&) { *done = error; });
    return testsupport::spinUntil([&] { return done->has_value(); }, 20000) && !done->value();
}

inline void disconnect(const std::shared_ptr<TWLNikonCamera>& camera) {
    auto done = std::make_shared<bool>(false);
    camera->disconnect([done](const auto&) { *done = true; }, nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return *done; }, 20000));
}

// Lets camera time pass, a step at a time, until the condition holds (polls,
// retries and pauses are due only once their answers have come back).
inline bool advanceUntil(const std::function<bool()>& condition, int stepMs = 20) {
    return testsupport::spinUntil(
        [&] {
            if (condition()) return true;
            platform::Clock::shared().advance(std::chrono::milliseconds(stepMs));
            return false;
        },
        30000);
}

// A live-view stream's frames, each held until its release is called, and its end.
struct LiveViewStream {
    QList<std::shared_ptr<TWLCameraLiveViewFrame>> frames;
    QList<std::function<void()>> releases;
    std::optional<TWLCameraLiveViewTerminationReason> ended;
    std::optional<platform::Error> error;
};

inline std::shared_ptr<LiveViewStream> startLiveView(const std::shared_ptr<TWLNikonCamera>& camera) {
    auto s = std::make_shared<LiveViewStream>();
    camera->beginLiveViewStreamWithDelivery(
        [s](const auto& frame, std::function<void()> ready) {
            s->frames.append(frame);
            s->releases.append(std::move(ready));
        },
        nullptr, [s](auto reason, const auto& error) {
            s->ended = reason;
            s->error = error;
        });
    return s;
}

}  // namespace nikontest
