// A 25 MB file of an Olympus card streamed by its item (the camera connected
// to the simulator and in playback) from the simulator's HTTP server on
// loopback, beside a plain HTTP GET of the same file over a bare socket in the
// same run (../common/PlainHTTPGet.h). Seconds, MB/s and the ratio.

#include "TarnwellCore/Core/TWLFileStreamInstruction.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemFolderItem.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemRootFolderItem.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"

#include "../common/PlainHTTPGet.h"
#include "../common/SmokeRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace TarnwellCore;

// Times the download of one card file by two routes, the camera item's own stream and a bare GET,
// both served by the same simulator. Rig connects a camera and walks the card down to the file's
// item, streamRun pulls that item once, and the benchmark hands both routes to the shared runner.
// Connection, mode switch and folder loads must succeed in that order before there is an item to
// stream. The main thread waits by running its event loop, never by blocking.
const char* const address = "127.0.0.184";
const QString path = QStringLiteral("/DCIM/100OLYMP/P1010001.JPG");

// Main-queue work runs until `done` holds; false after 60 s.
bool spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    // The condition is tested before the deadline, so work that finishes during the last pass
    // still counts as done.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Turns a call with an error completion into a plain result: true needs both a completion within
// the bound and no error in it.
bool wait(const std::function<void(TWLErrorCompletion)>& call) {
    bool done = false, ok = false;
    call([&](const std::optional<platform::Error>& error) {
        done = true;
        ok = !error;
    });
    return spinUntil([&] { return done; }) && ok;
}

// A null item after construction means that some setup step failed, as the constructor returns at
// the first failure.
struct Rig {
    olympussim::OlympusCameraSimulator simulator;
    std::shared_ptr<TWLOlympusService> service;
    std::shared_ptr<TWLOlympusCamera> camera;
    std::shared_ptr<TWLOlympusFileSystemItem> item;
    qsizetype length = 0;

    // Static because it runs in the initializer list, before the members it could otherwise touch
    // exist.
    static olympussim::Profile profile(const QByteArray& bytes) {
        olympussim::Profile p;
        p.card = {{QStringLiteral("/DCIM/100OLYMP"), {}, 0x10}, {path, bytes, 0x20}};
        return p;
    }

    explicit Rig(const QByteArray& bytes) : simulator(address, profile(bytes)), length(bytes.size()) {
        if (!simulator.start()) return;
        service = TWLOlympusService::create(simulator.host(), "kiosk");
        service->setPort(simulator.port());
        camera = TWLOlympusCamera::create(service);
        bool connected = false, ok = false;
        // This completion takes a second argument, so wait(), which passes a completion with the
        // error alone, does not fit here.
        camera->connectWithFlags({}, {}, {}, [&](const std::optional<platform::Error>& error, const auto&) {
            connected = true;
            ok = !error;
        });
        if (!spinUntil([&] { return connected; }) || !ok) return;
        if (!wait([&](auto done) { camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }))
            return;
        // value(0) gives a null pointer on an empty list, so a camera without storage ends the
        // setup here instead of crashing.
        const auto storage = camera->olympusStorageDevices().value(0);
        if (!storage) return;
        // Walks root, DCIM, 100OLYMP, file. The root's children are read without a load, while the
        // two folders below are loaded first.
        const auto dcim = std::static_pointer_cast<TWLOlympusFileSystemFolderItem>(storage->olympusRootDirectory()->olympusChildren()->value(0));
        if (!dcim || !wait([&](auto done) { dcim->loadChildren(done); })) return;
        const auto folder = std::dynamic_pointer_cast<TWLOlympusFileSystemFolderItem>(dcim->olympusChildren()->value(0));
        if (!folder || !wait([&](auto done) { folder->loadChildren(done); })) return;
        item = folder->olympusChildren().value_or(QList<std::shared_ptr<TWLOlympusFileSystemItem>>{}).value(0);
    }
    // Members are destroyed after this body, so item and camera are released while the simulator
    // they talk to still exists.
    ~Rig() {
        item.reset();
        camera.reset();
        spinUntil([] { return true; });
    }
};

// Through the item's stream, chunks taken on a queue of their own.
double streamRun(Rig& rig) {
    static const auto queue = platform::DispatchQueue::serial(QStringLiteral("olympus-bench"));
    // Atomic because the callbacks write them on the queue while the main thread reads them.
    std::atomic<qsizetype> count{0};
    std::atomic<bool> done{false}, failed{false};
    QElapsedTimer t;
    t.start();
    rig.item->streamItemWithPreflightBlock(
        [](TWLFileSystemItem&) { return QVariant(); }, queue,
        [&count](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            count += chunk.size();
            return TWLFileStreamInstruction::Continue;
        },
        queue,
        [&](TWLFileSystemItem&, const auto& error, const QVariant&) {
            // The error goes in before done, so the main thread cannot see the end of the stream
            // and miss its failure.
            failed = bool(error);
            done = true;
        },
        queue);
    // A timeout, an error or a single missing byte aborts the run, which keeps the time of a
    // partial file out of the ratio.
    if (!spinUntil([&] { return done.load(); }) || failed || count != rig.length) std::abort();
    return t.nsecsElapsed() / 1e9;
}

void BM_OlympusFileStream(benchmark::State& state) {
    // 25 * 1024 * 1024 is 26,214,400 bytes; the smaller choice is 1,048,576.
    const QByteArray bytes = benchcommon::patternedFile(benchsmoke::size<qsizetype>(25 * 1024 * 1024, 1024 * 1024));
    Rig rig(bytes);
    if (!rig.item) {
        state.SkipWithError("the camera did not connect or list its card");
        return;
    }
    benchcommon::runBesidePlainGet(
        state, rig.length,
        [&] { return benchcommon::plainGetSeconds(address, rig.simulator.port(), path.toStdString(), rig.length); },
        [&] { return streamRun(rig); });
}
BENCHMARK(BM_OlympusFileStream)->UseManualTime()->Iterations(benchsmoke::size(8, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before the benchmarks run, as their waits process its
    // events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
