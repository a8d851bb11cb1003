// One photo on the adaptable camera over loopback: from the one-shot shutter
// call to the 25 MB original in hand (buffer event, ObjectInfo, 24 chunked
// reads inside a command group), beside a raw loopback TCP transfer of the
// same size measured in the same iteration. The adapter's settle wait is 0
// and each shot starts once the camera's re-read after the previous transfer
// is done, so the figure is the library's own work. "of_raw_tcp" is the
// median of raw seconds / shot seconds; "to_offer_ms" and "fetch_ms" split
// the shot at the offered request.

#include "RawLoopbackTransfer.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace TarnwellCore;
using Sim = testsupport::AdaptableCameraSimulator;
constexpr qsizetype objectSize = 25 * 1000 * 1000;

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void BM_ShutterToFullImage(benchmark::State& state) {
    Sim sim;
    QByteArray object = Sim::jpegImage(64, 48);
    object.insert(object.size() - 2, QByteArray(objectSize - object.size(), 'p'));
    sim.setShotObjects({{0, "BENCH.JPG", 0x3801, object}});
    auto adapter = std::make_shared<fixtureadapter::Adapter>();
    adapter->settle = 0;
    auto device = testsupport::PTPIPTestDevice::create(
        sim.host(), sim.port(), std::make_shared<testsupport::LoopbackCameraService>("Bench", "B-1"));
    auto camera = AdaptablePTPCamera::create(device, adapter, 3);
    std::optional<std::optional<platform::Error>> connected;
    camera->connectWithAuthenticationRequestCallback(nullptr, nullptr, [&](const auto& e, const auto&) { connected = e; });
    if (!spinUntil([&] { return connected.has_value(); }) || *connected) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    auto refreshesSeen = [&] {
        const auto requests = sim.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.code == Sim::opGetAllPropertyDescriptions; });
    };
    std::shared_ptr<TWLCameraInitiatedTransferRequest> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered = request; });
    std::vector<double> ratios, shots, raws, toOffer, fetches;
    for (auto _ : state) {
        const double rawSeconds = benchanchor::rawTransfer(objectSize, true);
        offered.reset();
        std::shared_ptr<TWLCameraInitiatedTransferResult> result;
        bool failed = false;
        const auto start = std::chrono::steady_clock::now();
        camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, nullptr);
        if (!spinUntil([&] { return offered != nullptr; })) failed = true;
        const auto offeredAt = std::chrono::steady_clock::now();
        if (!failed)
            offered->executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation::Original,
                                                       [&](const auto& r, const auto& e) {
                                                           result = r;
                                                           failed = failed || e.has_value();
                                                       });
        if (failed || !spinUntil([&] { return result != nullptr || failed; }) || !result) {
            state.SkipWithError("no image");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        const auto refreshes = refreshesSeen();  // the shot's own re-reads came before its offer
        const double seconds = std::chrono::duration<double>(end - start).count();
        toOffer.push_back(std::chrono::duration<double>(offeredAt - start).count());
        fetches.push_back(std::chrono::duration<double>(end - offeredAt).count());
        if (std::static_pointer_cast<AdaptablePTPCameraInitiatedTransferResult>(result)->originalImageData().size() !=
            objectSize) {
            state.SkipWithError("short image");
            break;
        }
        state.SetIterationTime(seconds);
        shots.push_back(seconds);
        raws.push_back(rawSeconds);
        ratios.push_back(rawSeconds / seconds);
        // Outside the span: the camera re-reads its properties a second after
        // a transfer (the simulator, like the camera, empties its buffer
        // without an event). A shot taken before that re-read is seen only by
        // it, so the next shot waits for it to be done: its request has
        // reached the simulator, and an answer sent after it has come back.
        spinUntil([&] { return !offered->isValid(); }, 5000);
        if (!spinUntil([&] { return refreshesSeen() > refreshes; }, 5000)) {
            state.SkipWithError("no re-read after the transfer");
            break;
        }
        bool answered = false;
        device->sendPTPCommand(0x1001, std::nullopt, platform::DispatchQueue::main(),
                               [&](const auto&, const auto&) { answered = true; });
        spinUntil([&] { return answered; }, 5000);
    }
    state.SetBytesProcessed(int64_t(objectSize) * state.iterations());
    state.counters["of_raw_tcp"] = benchanchor::median(ratios);
    state.counters["shot_ms"] = benchanchor::median(shots) * 1e3;
    state.counters["raw_tcp_ms"] = benchanchor::median(raws) * 1e3;
    state.counters["to_offer_ms"] = benchanchor::median(toOffer) * 1e3;  // shutter until the request is offered
    state.counters["fetch_ms"] = benchanchor::median(fetches) * 1e3;     // execute until the bytes are in hand
    bool disconnected = false;
    camera->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    spinUntil([&] { return disconnected; }, 5000);
}

}  // namespace

BENCHMARK(BM_ShutterToFullImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
