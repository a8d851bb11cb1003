// A 100 MiB object streamed as GetPartialObject requests of 1.5 MiB, one in
// flight, through the USB PTP transport, the camera-device model and the
// in-process simulator pipe. The anchor is the peer a bare PTP-over-USB
// client is: the same GetPartialObject transactions over the same pipe, each
// a command container out, then bulk-in reads of the data container and the
// response, with no model or transport. "of_raw_bulk" is the median of the
// pairs' rate ratios.

#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"
#include "common/SmokeRun.h"
#include "platform/devices/CameraDevice.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

// The full size is 104857600 bytes, which takes 66 whole chunks and a last one of 1048576 bytes.
// The small size of 3145728 bytes is exactly two chunks.
const qsizetype objectSize = benchsmoke::size<qsizetype>(100 << 20, 3 << 20);
constexpr qsizetype chunk = 1572864;
constexpr quint16 getPartialObject = 0x101B;

// Takes its vector by value, so sorting leaves the caller's samples in run order. Five samples
// give the one at index 2, and an even count gives the upper of the two middle ones. The answer of
// 0 for no samples lets the counters still be filled when the first transfer fails.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the main queue until done() or a minute passes.
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The predicate is tested before any event is processed, so work that has already finished
    // returns at once. The deadline is looked at only between passes, so a long handler is not cut
    // short.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The pipe is built from the responder, so the responder must be declared before it. The handler
// keeps this object's address, so a Camera has to stay where it was made while its pipe is in use.
struct Camera {
    QByteArray object = QByteArray(objectSize, 'o');
    std::shared_ptr<testsupport::PTPResponder> responder = std::make_shared<testsupport::PTPResponder>();
    std::shared_ptr<testsupport::USBPTPSimulatorPipe> pipe = testsupport::USBPTPSimulatorPipe::create(responder);
    Camera() {
        responder->setHandler(getPartialObject, [this](const testsupport::PTPResponder::Request& r) {
            const qsizetype offset = r.params.value(1), length = r.params.value(2);
            // mid() cuts a range that runs past the end of the object, so such a request gets
            // fewer bytes than it asked for.
            return testsupport::PTPResponder::Reply::withData(object.mid(offset, length));
        });
    }
};

// The same transactions raw: per chunk a command, the data container read
// whole and the response.
double rawBulk(Camera& camera) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> finished{false}, failed{false};
    qsizetype offset = 0;
    quint32 transactionId = 1;
    // A std::function rather than a plain lambda, because the step has to call itself by name from
    // inside its own callbacks.
    std::function<void()> next;
    next = [&] {
        if (offset >= objectSize) {
            finished = true;
            return;
        }
        // At offset 103809024 of the full object only 1048576 bytes are left, so the last request
        // is shorter than a chunk.
        const qsizetype length = std::min(chunk, objectSize - offset);
        const QByteArray command =
            testsupport::usbCommandContainer(getPartialObject, transactionId++, {1, quint32(offset), quint32(length)});
        camera.pipe->bulkOut(command, [&, length](auto, const auto&) {
            // The data container carries a 12-byte header before its payload, so a full chunk is a
            // read of 1572876 bytes. Any other size ends the run as failed.
            camera.pipe->bulkIn(length + 12, [&, length](platform::UsbPtpPipe::Status status, const QByteArray& data) {
                if (status != platform::UsbPtpPipe::Status::Ok || data.size() != length + 12) {
                    // Setting finished along with failed ends the wait at once instead of letting
                    // it run to its one-minute limit.
                    failed = finished = true;
                    return;
                }
                // The response is read only after the data container is complete. A response
                // without parameters is the bare 12-byte header.
                camera.pipe->bulkIn(512, [&, length](platform::UsbPtpPipe::Status status, const QByteArray& response) {
                    if (status != platform::UsbPtpPipe::Status::Ok || response.size() != 12) {
                        failed = finished = true;
                        return;
                    }
                    // The offset moves on only once the response has arrived, which keeps a single
                    // transaction in flight.
                    offset += length;
                    next();
                });
            });
        });
    };
    next();
    // A negative time marks failure for the caller, since a real duration cannot be below zero.
    if (!waitFor([&] { return finished.load(); }) || failed) return -1;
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
        // The completion is delivered on the main queue, which waitFor runs on this same thread,
        // so done and failed can be plain bools here.
        transport.writeRequest(
            TarnwellCore::TWLPTPMessage::requestWithCommand(getPartialObject,
                                                            QList<quint32>{1, quint32(offset), quint32(length)}),
            {},
            [&](const auto& message, const auto& error) {
                // A short data phase counts as a failure, so the rate is never worked out from
                // bytes that did not arrive.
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
        // Both ways run back to back in each iteration over the same pipe and object, so a change
        // in the machine's load tends to touch both halves of a pair.
        const double rawSeconds = rawBulk(camera);
        const double seconds = streamed(*transport);
        if (rawSeconds < 0 || seconds < 0) {
            state.SkipWithError("a transfer failed");
            break;
        }
        // Only the streamed time is reported as the iteration's time; the raw transfer stays out
        // of it.
        state.SetIterationTime(seconds);
        raw.push_back(double(objectSize) / rawSeconds);
        usb.push_back(double(objectSize) / seconds);
        // With equal bytes on both sides the rate ratio is the inverse of the time ratio: 0.020 s
        // raw against 0.025 s streamed gives 0.8.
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
    // The application object must exist before the benchmarks run, because waitFor processes
    // events through it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
