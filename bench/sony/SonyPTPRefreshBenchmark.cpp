// The Sony PTP camera's 4 s property refresh: the 0x9209 round trip of an
// a7S III's ~200 descriptions (rcp3 layout) and its parse into the camera's
// descriptions through the Sony adapter, wall time and process CPU per
// cycle. The simulated camera runs in a child process and writes Start Data,
// Data, End Data and the response each as its own segment, as cameras do.
// The anchor is the peer of one refresh on a session that stays open: on
// one raw loopback TCP connection kept for the run, the request's bytes out
// and the answer's bytes (the packets around the dataset) back in one write,
// each cycle beside a refresh. Each iteration is a run of cycles;
// "refresh_of_raw_tcp" is the median of the runs' time ratios
// (refresh / raw), over five runs.

#include "../ptpip/RawLoopbackTransfer.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/Sony/PTP/SonyPTPAdapter.h"
#include "TarnwellCore/Sony/PTP/SonyPTPDevice.h"
#include "TarnwellCore/Sony/PTP/SonyPTPIPTransport.h"
#include "TarnwellCore/Sony/PTP/SonyPTPService.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "testsupport/sonyptp/SonyPTPCameraSimulator.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using namespace TarnwellCore;
using Sim = testsupport::sonyptp::SonyPTPCameraSimulator;

const int cyclesPerRun = benchsmoke::size(20, 1);
// The child's camera: the last byte of its address and its dataset's size.
struct CameraAnswer {
    quint8 last = 0;
    qint32 size = 0;
};
CameraAnswer cameraAnswer;
QString cameraAddress() { return cameraAnswer.last ? QStringLiteral("127.0.0.%1").arg(cameraAnswer.last) : QString(); }
qsizetype datasetSize() { return cameraAnswer.size; }

template <class Pred>
bool spin(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Sleeps until something is posted, so the CPU figure is the work's.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PropertyRefreshBesideRawTransfer(benchmark::State& state) {
    if (cameraAddress().isEmpty()) {
        state.SkipWithError("the camera process did not start");
        return;
    }
    const QByteArray announcement = "HTTP/1.1 200 OK\r\nLOCATION: http://" + cameraAddress().toUtf8() +
                                    ":64321/dd.xml\r\nUSN: uuid:bench::urn:schemas-sony-com:service:DigitalImaging:1\r\n\r\n";
    auto service = SonyPTPService::create(std::make_shared<TWLSSDPService>(announcement), QStringLiteral("bench"));
    auto transport = std::make_shared<SonyPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(), platform::DispatchQueue::main());
    auto device = SonyPTPDevice::create(service, transport);
    std::atomic<bool> connected{false};
    device->connectToDevice([&](const auto& e) { connected = !e; }, nullptr, nullptr);
    if (!spin([&] { return connected.load(); })) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    auto adapter = std::make_shared<SonyV3PTPAdapter>(SonyPTPAdapter::Mode::pcRemote, TWLCameraTransport::Network);
    std::weak_ptr<SonyPTPDevice> weak = device;
    adapter->setDeviceVersionSource([weak] { auto d = weak.lock(); return d ? d->protocolVersion() : std::nullopt; });
    const auto message = *adapter->allPropertyDescriptionsMessage();

    benchanchor::RawExchange raw(benchanchor::requestPacketBytes(int(message.message.parameters.size())),
                                 benchanchor::dataInReplyBytes(datasetSize()));
    std::vector<double> ratios, refreshes, cpus, raws;
    qsizetype described = 0;
    for (auto _ : state) {
        double refreshTotal = 0, cpuTotal = 0, rawTotal = 0;
        for (int i = 0; i < cyclesPerRun; ++i) {
            const double rawSeconds = raw();
            if (rawSeconds < 0) return state.SkipWithError("the raw connection failed");
            rawTotal += rawSeconds;
            std::atomic<bool> done{false};
            const double cpuStart = cpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            sendAdapterMessage<QList<PTPPropertyDescription>>(
                device, adapter->responseCodeDomain(), message, platform::DispatchQueue::main(),
                [&](const auto& error, auto descriptions) {
                    described = error || !descriptions ? 0 : descriptions->size();
                    done = true;
                });
            spin([&] { return done.load(); });
            refreshTotal += since(start);
            cpuTotal += cpuSeconds() - cpuStart;
        }
        if (described < 150) {
            state.SkipWithError("the descriptions did not parse");
            break;
        }
        state.SetIterationTime(refreshTotal / cyclesPerRun);
        refreshes.push_back(refreshTotal / cyclesPerRun);
        cpus.push_back(cpuTotal / cyclesPerRun);
        raws.push_back(rawTotal / cyclesPerRun);
        ratios.push_back(refreshTotal / rawTotal);
    }
    state.counters["refresh_of_raw_tcp"] = benchanchor::median(ratios);
    state.counters["refresh_us"] = benchanchor::median(refreshes) * 1e6;
    state.counters["refresh_cpu_us"] = benchanchor::median(cpus) * 1e6;
    state.counters["raw_tcp_us"] = benchanchor::median(raws) * 1e6;
    state.counters["descriptions"] = double(described);
    state.counters["dataset_bytes"] = double(datasetSize());
    std::atomic<bool> closed{false};
    device->disconnectFromDevice([&](const auto&) { closed = true; }, platform::DispatchQueue::main());
    spin([&] { return closed.load(); });
}

}  // namespace

BENCHMARK(BM_PropertyRefreshBesideRawTransfer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(benchsmoke::size(5, 1));

// The child serves the simulated camera until the parent closes `stop` (or dies).
static void serveCamera(const std::function<void(const CameraAnswer&)>& publish) {
    auto camera = Sim::startOnFreeAddress(Sim::a7sIII(300), Sim::InitAnswer::immediate, 145, 149);
    CameraAnswer answer;
    if (camera) {
        answer.last = quint8(camera->address().section(QLatin1Char('.'), 3).toUInt());
        answer.size = qint32(camera->descriptionsDataset().size());
    }
    publish(answer);
}

int main(int argc, char** argv) {
    return benchcommon::runBesideForkedPeer<CameraAnswer>(argc, argv, serveCamera, cameraAnswer);
}
