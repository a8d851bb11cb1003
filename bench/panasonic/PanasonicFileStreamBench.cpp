// A 25 MB file of a Panasonic card streamed through its storage's serial HTTP
// streamer from the file server on loopback, beside a plain HTTP GET of the
// same file (a bare socket) in the same run. Seconds, MB/s and the ratio.

#include "TarnwellCore/Panasonic/PanasonicFileSystemFolderItem.h"
#include "TarnwellCore/Panasonic/PanasonicFileSystemItem.h"
#include "TarnwellCore/Panasonic/PanasonicStorage.h"
#include "testsupport/panasonic/PanasonicContentDirectory.h"

#include "../common/PlainHTTPGet.h"
#include "../common/SmokeRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <future>

namespace {

using namespace TarnwellCore;

// Times one file's download through the storage's streamer and through a bare GET, both from the
// same local server. Rig serves the file and builds its item by hand, with no camera connection or
// folder listing. streamerRun then streams that item, counting bytes on a serial queue and passing
// the total to the main thread through a promise. The server has to be started before its base
// address goes into the item.
const std::string address = "127.0.0.182";

// The item stays null when the server does not start, and the benchmark checks for that before it
// streams.
struct Rig {
    panasonicsim::PanasonicContentDirectory server{address};
    std::shared_ptr<PanasonicFileStorage> storage = PanasonicFileStorage::create({});
    std::shared_ptr<PanasonicFileSystemItem> item;
    qsizetype length = 0;

    explicit Rig(qsizetype size) : length(size) {
        if (!server.start()) return;
        // This path appears again in the item's URL and in the plain GET; all three must agree, or
        // the two routes no longer fetch the same file.
        server.addFile("/DO1234.JPG", {benchcommon::patternedFile(size), {}});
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
    // A plain integer is enough: the callbacks run on one serial queue, and the promise carries
    // the final value across to the main thread.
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
    // This blocks without serving events, so the stream has to finish without the main thread.
    // get() is reached only once the value is ready.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready || future.get() != rig.length) std::abort();
    // Taken before the pending events are served, so their cost stays out of the result.
    const double seconds = t.nsecsElapsed() / 1e9;
    QCoreApplication::processEvents();  // the progress updates
    return seconds;
}

void BM_PanasonicFileStream(benchmark::State& state) {
    Rig rig(benchsmoke::size<qsizetype>(25 * 1024 * 1024, 1024 * 1024));
    if (!rig.item) {
        state.SkipWithError("the file server did not start");
        return;
    }
    const int port = QUrl(rig.server.fileBase()).port();
    benchcommon::runBesidePlainGet(
        state, rig.length, [&] { return benchcommon::plainGetSeconds(address, port, "/DO1234.JPG", rig.length); },
        [&] { return streamerRun(rig); });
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
