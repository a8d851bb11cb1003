// A 100 MB object received through GetObject from the loopback camera
// simulator, beside raw loopback TCP measured in the same run. Each iteration
// is a pair (raw transfer, then GetObject); "of_raw_tcp" is the median of the
// pairs' rate ratios, "of_raw_tcp_cached_source" the same against a raw sender
// that repeats one cached 1 MiB buffer. The simulated camera runs in a child
// process, as a camera is another machine: "peak_rss_MB" is the receiving
// process's highest resident size during the GetObject transfers,
// "client_growth_MB" how far it rose above its level before the request.

#include "RawLoopbackTransfer.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using benchanchor::median;
using benchanchor::rawTransfer;

const qsizetype objectSize = benchsmoke::size<qsizetype>(100 * 1000 * 1000, 2 * 1000 * 1000);
constexpr qsizetype chunk = 1 << 20;

// Resident size in bytes, from /proc/self/statm.
qint64 residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

// Samples the resident size every millisecond while it lives.
class PeakResident {
public:
    PeakResident() : peak_(residentBytes()), sampler_([this] {
        while (!stop_) {
            peak_ = std::max<qint64>(peak_, residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    ~PeakResident() {
        stop_ = true;
        sampler_.join();
    }
    qint64 peak() const { return std::max<qint64>(peak_, residentBytes()); }

private:
    std::atomic<qint64> peak_;
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

// The camera sends the object as 1 MiB Data packets; the stream is built once.
class ObjectCamera : public testsupport::PTPIPCameraSimulator {
public:
    ObjectCamera() {
        namespace raw = testsupport::ptpip;
        const QByteArray piece(chunk, 'o');
        stream_.reserve(objectSize + objectSize / chunk * 16 + 64);
        stream_ += raw::startDataPacket(transactionId, objectSize);
        for (qsizetype at = 0; at < objectSize; at += chunk) {
            const qsizetype n = std::min(chunk, objectSize - at);
            stream_ += at + n == objectSize ? raw::endDataPacket(transactionId, piece.left(n))
                                            : raw::dataPacket(transactionId, piece.left(n));
        }
        stream_ += raw::responsePacket(0x2001, transactionId);
    }
    static constexpr quint32 transactionId = 1;

protected:
    Reply handle(const Request& request) override {
        if (request.code != 0x1009) return PTPIPCameraSimulator::handle(request);
        Reply r;
        r.raw = stream_;
        return r;
    }

private:
    QByteArray stream_;
};

// One GetObject of the whole object; seconds taken, or a negative value for a short object.
double getObject(testsupport::PTPIPTestTransport& transport, const platform::DispatchQueuePtr& q) {
    std::mutex m;
    std::condition_variable cv;
    qsizetype received = -1;
    const auto start = std::chrono::steady_clock::now();
    transport.transportQueue()->async([&] {
        transport.setPtpTransactionId(ObjectCamera::transactionId);
        transport.writeRequest(TarnwellCore::TWLPTPMessage::requestWithCommand(0x1009, QList<quint32>{1}), nullptr,
                               [&](const auto& r, const auto&) {
                                   std::lock_guard lock(m);
                                   received = r && r->dataPhase() ? r->dataPhase()->size() : 0;
                                   cv.notify_all();
                               },
                               q);
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return received >= 0; });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return received == objectSize ? s : -1;
}

// The camera's port, served by the child process.
quint16 cameraPort = 0;

// Raw TCP and GetObject one after the other in each iteration.
void BM_GetObjectPairedWithRawTCP(benchmark::State& state) {
    if (cameraPort == 0) {
        state.SkipWithError("the camera process did not start");
        return;
    }
    auto transport = std::make_shared<testsupport::PTPIPTestTransport>(QStringLiteral("127.0.0.1"), cameraPort);
    if (transport->connectAndWait()) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    auto q = platform::DispatchQueue::serial(QStringLiteral("bench"));
    std::vector<double> ratios, hotRatios, raw, ptpip;
    qint64 peak = 0, growth = 0;
    for (auto _ : state) {
        const double rawSeconds = rawTransfer(objectSize, true);
        const double hotRawSeconds = rawTransfer(objectSize, false);
        const qint64 before = residentBytes();
        double seconds = 0;
        {
            PeakResident sampler;
            seconds = getObject(*transport, q);
            peak = std::max(peak, sampler.peak());
            growth = std::max(growth, sampler.peak() - before);
        }
        if (seconds < 0) {
            state.SkipWithError("short object");
            break;
        }
        state.SetIterationTime(seconds);
        raw.push_back(double(objectSize) / rawSeconds);
        ptpip.push_back(double(objectSize) / seconds);
        ratios.push_back(rawSeconds / seconds);
        hotRatios.push_back(hotRawSeconds / seconds);
    }
    state.SetBytesProcessed(int64_t(objectSize) * state.iterations());
    state.counters["of_raw_tcp"] = median(ratios);
    state.counters["of_raw_tcp_cached_source"] = median(hotRatios);
    state.counters["raw_MBps"] = median(raw) / 1e6;
    state.counters["ptpip_MBps"] = median(ptpip) / 1e6;
    state.counters["peak_rss_MB"] = double(peak) / 1e6;
    state.counters["client_growth_MB"] = double(growth) / 1e6;
    transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
}

}  // namespace

BENCHMARK(BM_GetObjectPairedWithRawTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(9, 1));

// The child: serves the object until the parent closes its end of `stop`
// (or dies), telling the parent its port through `ready`.
static void serveCamera(const std::function<void(const quint16&)>& publish) {
    ObjectCamera camera;
    publish(camera.port());
}

int main(int argc, char** argv) {
    return benchcommon::runBesideForkedPeer<quint16>(argc, argv, serveCamera, cameraPort);
}
