#pragma once
// Helpers of the Canon tests: the simulator's service, u32 bytes, and
// running connection steps until they end.

#include "testsupport/canon/CanonSimulatorService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "testsupport/MainLoop.h"

#include <atomic>
#include <gtest/gtest.h>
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

}  // namespace canontest
