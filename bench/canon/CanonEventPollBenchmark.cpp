// One GetEvent poll of a 100-record batch, fetched by the Canon PTP device
// and dispatched to the EOS camera's event handling on the main thread. The
// simulated camera runs in a child process. The anchor is what a peer does
// for one poll: on one raw loopback TCP connection kept for the run, the
// GetEvent request's bytes out and the answer's bytes (the packets around
// the batch and its terminator) back. Each iteration is one run of pairs
// (anchor, then poll); "poll_of_round_trip" is the median of the runs' time
// ratios.

#include "../ptpip/RawLoopbackTransfer.h"
#include "TarnwellCore/Canon/PTPIP/RVCanonPTPDevice.h"
#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "common/Spin.h"
#include "platform/foundation/Clock.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonSimulatorService.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

using namespace TarnwellCore;
using Sim = testsupport::CanonCameraSimulator;

constexpr int recordsPerBatch = 100;
const int pairsPerRun = benchsmoke::size(40, 2);

QByteArray batch() {
    static const quint32 codes[] = {0xD101, 0xD102, 0xD103, 0xD104, 0xD105, 0xD106, 0xD108, 0xD109, 0xD111, 0xD1C2};
    QByteArray records;
    for (int i = 0; i < recordsPerBatch; ++i) records += Sim::propertyChangedRecord(codes[i % 10], 0x30 + quint32(i / 10));
    return records;
}

quint16 cameraPort = 0;

template <class Pred>
bool spin(Pred pred) {
    return benchcommon::spin(pred, 20);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_EventPollBesideRoundTrip(benchmark::State& state) {
    if (cameraPort == 0) {
        state.SkipWithError("the camera process did not start");
        return;
    }
    auto service = std::make_shared<testsupport::SimulatorService>(QStringLiteral("127.0.0.125"), cameraPort);
    // A low-end model: event mode 2, so no poll but the measured ones.
    service->modelValue = QStringLiteral("Canon EOS 2000D");
    auto camera = RVEOSCamera::create(service);
    auto device = RVCanonPTPDevice::create(service);
    device->setDelegate(std::weak_ptr<TWLPTPDeviceDelegate>(camera));
    std::atomic<bool> connected{false};
    device->connectToDevice([&](const auto& e) { connected = !e; }, nullptr, nullptr);
    if (!spin([&] { return connected.load(); })) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    // Manual time from here: every poll is a tenth of a second after the last.
    platform::Clock::shared().setManual(true);
    benchanchor::RawExchange raw(benchanchor::requestPacketBytes(0),
                                 benchanchor::dataInReplyBytes(batch().size() + Sim::terminatorRecord().size()));
    std::vector<double> ratios, polls, trips;
    for (auto _ : state) {
        double pollTotal = 0, tripTotal = 0;
        for (int i = 0; i < pairsPerRun; ++i) {
            const double trip = raw();
            if (trip < 0) {
                state.SkipWithError("the raw connection failed");
                break;
            }
            tripTotal += trip;

            platform::Clock::shared().advance(platform::seconds(RVCanonPTPDevice::eventThrottleSeconds));
            const qsizetype before = camera->handledEventLog().size();
            const auto start = std::chrono::steady_clock::now();
            device->fetchAndUpdateFromEvents(nullptr, platform::DispatchQueue::main());
            spin([&] { return camera->handledEventLog().size() >= before + recordsPerBatch; });
            pollTotal += seconds(start);
        }
        if (state.error_occurred()) break;
        state.SetIterationTime(pollTotal / pairsPerRun);
        polls.push_back(pollTotal / pairsPerRun);
        trips.push_back(tripTotal / pairsPerRun);
        ratios.push_back(pollTotal / tripTotal);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["poll_of_round_trip"] = median(ratios);
    state.counters["poll_us"] = median(polls) * 1e6;
    state.counters["round_trip_us"] = median(trips) * 1e6;
    platform::Clock::shared().setManual(false);
    std::atomic<bool> closed{false};
    device->disconnectFromDevice([&](const auto&) { closed = true; }, platform::DispatchQueue::main());
    spin([&] { return closed.load(); });
}

}  // namespace

BENCHMARK(BM_EventPollBesideRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(benchsmoke::size(5, 1));

// The child serves the simulated camera until the parent closes `stop` (or dies).
static void serveCamera(const std::function<void(const quint16&)>& publish) {
    Sim::CanonOptions options;
    options.address = QHostAddress(QStringLiteral("127.0.0.125"));
    options.profile = Sim::Profile::eos2000D();
    Sim camera(options);
    camera.setStandingEventRecords(batch());
    publish(camera.port());
}

int main(int argc, char** argv) {
    return benchcommon::runBesideForkedPeer<quint16>(argc, argv, serveCamera, cameraPort);
}
