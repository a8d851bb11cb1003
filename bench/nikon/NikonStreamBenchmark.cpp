// A 25 MB object streamed from the Nikon camera simulator through the Nikon
// file item (GetPartialObject reads of 1,572,864 bytes), beside raw loopback
// TCP measured in the same run. Each iteration is a pair (raw transfer, then
// the stream); "of_raw_tcp" is the median of the pairs' rate ratios. The
// simulated camera runs in a child process, as a camera is another machine.

#include "RawLoopbackTransfer.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemItem.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using benchanchor::median;
using benchanchor::rawTransfer;
using testsupport::NikonCameraSimulator;

const qsizetype objectSize = benchsmoke::size<qsizetype>(25 * 1000 * 1000, 2 * 1000 * 1000);
constexpr quint32 objectHandle = 0x1001;

NikonCameraSimulator::Object theObject(bool withData) {
    NikonCameraSimulator::Object o;
    o.handle = objectHandle;
    o.name = QStringLiteral("DSC_0001.NEF");
    o.format = 0x3000;
    o.data = withData ? QByteArray(objectSize, 'n') : QByteArray();
    return o;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

quint16 cameraPort = 0;

void BM_NikonStreamPairedWithRawTCP(benchmark::State& state) {
    if (cameraPort == 0) return state.SkipWithError("the camera process did not start");
    auto net = std::make_shared<TarnwellCore::TWLMDNSService>();
    net->name = QStringLiteral("bench");
    net->hostName = QStringLiteral("nikon.local");
    net->ipv4Address = QStringLiteral("127.0.0.1");
    net->port = cameraPort;
    net->txtRecordData = QByteArray("\x05pid=1\x05seq=1\x05""apps=\x06guid=1", 25);
    auto camera = std::dynamic_pointer_cast<TarnwellCore::TWLNikonCamera>(
        TarnwellCore::TWLNikonCameraMDNSDiscoveryService::create(net, QStringLiteral("bench"))->createCamera());
    std::optional<bool> connected;
    camera->connectWithFlags({}, nullptr, nullptr, [&](const auto& error, const auto&) { connected = !error; });
    if (!spinUntil([&] { return connected.has_value(); }) || !*connected) return state.SkipWithError("cannot connect");
    // The object as the camera describes it (the size is what counts).
    auto described = theObject(false);
    QByteArray info = described.objectInfo();
    const quint32 size = quint32(objectSize);
    std::memcpy(info.data() + 8, &size, 4);
    auto item = TarnwellCore::TWLNikonFileSystemItem::initWithHandle(objectHandle, info, nullptr, camera);

    std::vector<double> ratios, raw, nikon;
    for (auto _ : state) {
        const double rawSeconds = rawTransfer(objectSize, true);
        qsizetype received = 0;
        bool failed = false;
        QElapsedTimer timer;
        timer.start();
        item->streamItemWithPreflightBlock(
            nullptr,
            [&](auto&, const QByteArray& chunk, const QVariant&) {
                received += chunk.size();
                return TarnwellCore::TWLFileStreamInstruction::Continue;
            },
            [&](auto&, const auto& error, const QVariant&) { failed = failed || error.has_value(); });
        // The time to the last byte (the stream's end waits a further 0.1 s).
        if (!spinUntil([&] { return received == objectSize || failed; }) || failed) {
            state.SkipWithError("stream failed");
            break;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        raw.push_back(double(objectSize) / rawSeconds);
        nikon.push_back(double(objectSize) / seconds);
        ratios.push_back(rawSeconds / seconds);
    }
    state.SetBytesProcessed(int64_t(objectSize) * state.iterations());
    state.counters["of_raw_tcp"] = median(ratios);
    state.counters["raw_MBps"] = median(raw) / 1e6;
    state.counters["nikon_stream_MBps"] = median(nikon) / 1e6;
    bool disconnected = false;
    camera->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    spinUntil([&] { return disconnected; }, 5000);
}

}  // namespace

BENCHMARK(BM_NikonStreamPairedWithRawTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

// The child: serves the camera until the parent closes its end of `stop`
// (or dies), telling the parent its port through `ready`.
static void serveCamera(const std::function<void(const quint16&)>& publish) {
    NikonCameraSimulator camera(QStringLiteral("127.0.0.1"), NikonCameraSimulator::Profile::z6());
    camera.addObject(theObject(true));
    publish(camera.port());
}

int main(int argc, char** argv) {
    return benchcommon::runBesideForkedPeer<quint16>(argc, argv, serveCamera, cameraPort);
}
