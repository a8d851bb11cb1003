// A 100 MiB object streamed as GetPartialObject requests of 1.5 MiB, one in
// flight, through the USB PTP transport, the camera-device model and the
// in-process simulator pipe; beside it, in each iteration, the same bytes
// read as raw bulk transfers through that pipe with no model or transport.
// "of_raw_bulk" is the median of the pairs' rate ratios.

#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"
#include "common/SmokeRun.h"
#include "platform/devices/CameraDevice.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <QCoreApplication>
#include <QtEndian>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

const qsizetype objectSize = benchsmoke::size<qsizetype>(100 << 20, 3 << 20);
constexpr qsizetype chunk = 1572864;
constexpr quint16 getPartialObject = 0x101B;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the main queue until done() or a minute passes.
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Camera {
    QByteArray object = QByteArray(objectSize, 'o');
    std::shared_ptr<testsupport::PTPResponder> responder = std::make_shared<testsupport::PTPResponder>();
    std::shared_ptr<testsupport::USBPTPSimulatorPipe> pipe = testsupport::USBPTPSimulatorPipe::create(responder);
    Camera() {
        responder->setHandler(getPartialObject, [this](const testsupport::PTPResponder::Request& r) {
            const qsizetype offset = r.params.value(1), length = r.params.value(2);
            return testsupport::PTPResponder::Reply::withData(object.mid(offset, length));
        });
    }
};

// The same bytes as one command and raw bulk-in reads of 1.5 MiB.
double rawBulk(Camera& camera) {
    QByteArray command(24, '\0');
    auto* p = reinterpret_cast<uchar*>(command.data());
    qToLittleEndian(quint32(24), p);
    qToLittleEndian(quint16(1), p + 4);
    qToLittleEndian(getPartialObject, p + 6);
    qToLittleEndian(quint32(1), p + 8);
    qToLittleEndian(quint32(0), p + 16);
    qToLittleEndian(quint32(objectSize), p + 20);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<qsizetype> received{0};
    std::atomic<bool> finished{false};
    std::function<void()> next;
    next = [&] {
        camera.pipe->bulkIn(chunk + 12, [&](platform::UsbPtpPipe::Status status, const QByteArray& bytes) {
            received += bytes.size();
            if (status != platform::UsbPtpPipe::Status::Ok || received >= objectSize + 24) {
                finished = true;
                return;
            }
            next();
        });
    };
    camera.pipe->bulkOut(command, [&](auto, const auto&) { next(); });
    if (!waitFor([&] { return finished.load(); })) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// GetPartialObject in 1.5 MiB chunks through the transport.
double streamed(TarnwellCore::ICCPTPTransport& transport) {
    const auto start = std::chrono::steady_clock::now();
    qsizetype offset = 0;
    bool failed = false;
    while (offset < objectSize && !failed) {
        const qsizetype length = std::min(chunk, objectSize - offset);
        bool done = false;
        transport.writeRequest(
            TarnwellCore::TWLPTPMessage::requestWithCommand(getPartialObject,
                                                            QList<quint32>{1, quint32(offset), quint32(length)}),
            {},
            [&](const auto& message, const auto& error) {
                failed = error || !message || !message->dataPhase() || message->dataPhase()->size() != length;
                done = true;
            },
            platform::DispatchQueue::main());
        if (!waitFor([&] { return done; })) return -1;
        offset += length;
    }
    if (failed) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StreamedBesideRawBulk(benchmark::State& state) {
    Camera camera;
    auto device = platform::CameraDevice::create(QStringLiteral("Bench"), camera.pipe);
    auto transport = TarnwellCore::ICCPTPTransport::create(device);
    std::vector<double> ratios, raw, usb;
    for (auto _ : state) {
        const double rawSeconds = rawBulk(camera);
        const double seconds = streamed(*transport);
        if (rawSeconds < 0 || seconds < 0) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.SetIterationTime(seconds);
        raw.push_back(double(objectSize) / rawSeconds);
        usb.push_back(double(objectSize) / seconds);
        ratios.push_back(rawSeconds / seconds);
    }
    state.SetBytesProcessed(int64_t(objectSize) * state.iterations());
    state.counters["of_raw_bulk"] = median(ratios);
    state.counters["raw_bulk_MiBps"] = median(raw) / (1 << 20);
    state.counters["streamed_MiBps"] = median(usb) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_StreamedBesideRawBulk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
