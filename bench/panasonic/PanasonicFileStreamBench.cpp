// A 25 MB file of a Panasonic card streamed through its storage's serial HTTP
// streamer from the file server on loopback, beside a plain HTTP GET of the
// same file (a bare socket) in the same run. Seconds, MB/s and the ratio.

#include "TarnwellCore/Panasonic/PanasonicFileSystemFolderItem.h"
#include "TarnwellCore/Panasonic/PanasonicFileSystemItem.h"
#include "TarnwellCore/Panasonic/PanasonicStorage.h"
#include "testsupport/panasonic/PanasonicContentDirectory.h"

#include "../common/SmokeRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

namespace {

using namespace TarnwellCore;

const std::string address = "127.0.0.182";

struct Rig {
    panasonicsim::PanasonicContentDirectory server{address};
    std::shared_ptr<PanasonicFileStorage> storage = PanasonicFileStorage::create({});
    std::shared_ptr<PanasonicFileSystemItem> item;
    qsizetype length = 0;

    explicit Rig(qsizetype size) : length(size) {
        if (!server.start()) return;
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 31 + i / 4093);
        server.addFile("/DO1234.JPG", {bytes, {}});
        const auto dcim = std::dynamic_pointer_cast<PanasonicFileSystemFolderItem>(storage->rootDirectory()->children()->first());
        PanasonicDIDLFile file;
        file.handle = QStringLiteral("1234-jpeg");
        file.originalImageId = QStringLiteral("1234");
        file.name = QStringLiteral("P1234.JPG");
        file.originalUrl = QUrl(server.fileBase() + QStringLiteral("/DO1234.JPG"));
        file.thumbnailUrl = file.previewUrl = file.originalUrl;
        item = PanasonicFileSystemItem::create(file, dcim);
    }
};

// Through the storage's streamer, blocks on a queue of their own.
double streamerRun(Rig& rig) {
    static const auto queue = platform::DispatchQueue::serial(QStringLiteral("panasonic-bench"));
    std::promise<qsizetype> received;
    qsizetype count = 0;
    QElapsedTimer t;
    t.start();
    rig.item->streamItemWithPreflightBlock(
        [](TWLFileSystemItem&) { return QVariant(); }, queue,
        [&count](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            count += chunk.size();
            return TWLFileStreamInstruction::Continue;
        },
        queue, [&](TWLFileSystemItem&, const auto& error, const QVariant&) { received.set_value(error ? -1 : count); }, queue);
    auto future = received.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready || future.get() != rig.length) std::abort();
    const double seconds = t.nsecsElapsed() / 1e9;
    QCoreApplication::processEvents();  // the progress updates
    return seconds;
}

// The anchor: one plain GET of the whole file over a bare socket, read until the server closes.
double plainRun(Rig& rig) {
    QElapsedTimer t;
    t.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(QUrl(rig.server.fileBase()).port()));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    const std::string request = "GET /DO1234.JPG HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) std::abort();
    std::vector<char> buffer(1 << 20);
    qsizetype total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += n;
    ::close(fd);
    if (total < rig.length) std::abort();
    return t.nsecsElapsed() / 1e9;
}

void BM_PanasonicFileStream(benchmark::State& state) {
    Rig rig(benchsmoke::size<qsizetype>(25 * 1024 * 1024, 1024 * 1024));
    if (!rig.item) {
        state.SkipWithError("the file server did not start");
        return;
    }
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        anchor += plainRun(rig);
        const double p = streamerRun(rig);
        state.SetIterationTime(p);
        program += p;
        ++runs;
    }
    const double megabytes = double(rig.length) * runs / 1e6;
    state.counters["MB_per_s"] = megabytes / program;
    state.counters["plain_get_MB_per_s"] = megabytes / anchor;
    state.counters["ratio_vs_plain_get"] = program / anchor;
}
BENCHMARK(BM_PanasonicFileStream)->UseManualTime()->Iterations(benchsmoke::size(8, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
