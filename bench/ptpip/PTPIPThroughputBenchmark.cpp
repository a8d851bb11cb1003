// A 100 MB object received through GetObject from the loopback camera
// simulator, beside raw loopback TCP measured in the same run. The counter
// "of_raw_tcp" is the share of the raw rate that the PTP/IP path reaches.

#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr qsizetype objectSize = 100 * 1000 * 1000;
constexpr qsizetype chunk = 1 << 20;
double rawBytesPerSecond = 0;

// One transfer of `size` bytes over a loopback TCP connection; seconds taken.
double rawTransfer(qsizetype size) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    const QByteArray data(chunk, 'r');
    std::thread sender([&] {
        const int s = ::accept(listener, nullptr, nullptr);
        for (qsizetype sent = 0; sent < size;) {
            const ssize_t n = ::send(s, data.constData(), size_t(std::min<qsizetype>(chunk, size - sent)), 0);
            if (n <= 0) break;
            sent += n;
        }
        ::close(s);
    });
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto start = std::chrono::steady_clock::now();
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    QByteArray received(size, Qt::Uninitialized);  // gathered like a data phase
    for (qsizetype got = 0; got < size;) {
        const ssize_t n = ::recv(c, received.data() + got, size_t(std::min<qsizetype>(chunk, size - got)), 0);
        if (n <= 0) break;
        got += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();
    ::close(c);
    ::close(listener);
    return seconds;
}

void BM_RawLoopbackTCP(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double s = rawTransfer(objectSize);
        state.SetIterationTime(s);
        total += s;
    }
    rawBytesPerSecond = double(objectSize) * double(state.iterations()) / total;
    state.SetBytesProcessed(int64_t(objectSize) * state.iterations());
}

// The camera sends the object as 1 MiB Data packets; the stream is built once.
class ObjectCamera : public testsupport::PTPIPCameraSimulator {
public:
    ObjectCamera() {
        namespace raw = testsupport::ptpip;
        const QByteArray object(objectSize, 'o');
        stream_ = raw::startDataPacket(transactionId, objectSize);
        for (qsizetype at = 0; at < objectSize; at += chunk) {
            const qsizetype n = std::min(chunk, objectSize - at);
            stream_ += at + n == objectSize ? raw::endDataPacket(transactionId, object.mid(at, n))
                                            : raw::dataPacket(transactionId, object.mid(at, n));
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

void BM_PTPIPGetObject(benchmark::State& state) {
    ObjectCamera camera;
    auto transport = std::make_shared<testsupport::PTPIPTestTransport>(camera.host(), camera.port());
    if (transport->connectAndWait()) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    auto q = platform::DispatchQueue::serial(QStringLiteral("bench"));
    double total = 0;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        qsizetype received = -1;
        const auto start = std::chrono::steady_clock::now();
        transport->transportQueue()->async([&] {
            transport->setPtpTransactionId(ObjectCamera::transactionId);
            transport->writeRequest(TarnwellCore::TWLPTPMessage::requestWithCommand(0x1009, QList<quint32>{1}),
                                    nullptr,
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
        state.SetIterationTime(s);
        total += s;
        if (received != objectSize) state.SkipWithError("short object");
    }
    const double rate = double(objectSize) * double(state.iterations()) / total;
    state.SetBytesProcessed(int64_t(objectSize) * state.iterations());
    if (rawBytesPerSecond > 0) state.counters["of_raw_tcp"] = rate / rawBytesPerSecond;
    transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
}

}  // namespace

BENCHMARK(BM_RawLoopbackTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PTPIPGetObject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
