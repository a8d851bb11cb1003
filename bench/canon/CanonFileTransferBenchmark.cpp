// Reads of an EOS card through the file items, against the Canon simulator
// in a child process:
// - a 25 MB file streamed to disk with streamItem… (1 MiB partial reads)
//   beside a raw loopback TCP transfer of the same bytes in the same run;
//   "of_raw_tcp" is the median of five runs' time ratios to the stream's
//   completion, which comes 0.1 s after the camera answered the closing
//   operation; "last_chunk_of_raw_tcp" the same to the last chunk written;
// - the preview of a 30 MB CR3 whose preview lies near the start and near the
//   end; "end_of_start" is how much longer the second takes (the reads grow
//   linearly with the offset of the preview).

#include "../ptpip/RawLoopbackTransfer.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemRootFolderItem.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/tests/ImageFixtures.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "common/Spin.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonSimulatorService.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

using namespace TarnwellCore;
using Sim = testsupport::CanonCameraSimulator;

// A child process puts one folder with a plain file and two CR3 files on a simulated camera and
// hands its port to the parent, where the benchmarks run. They share one Card, which connects and
// loads the folder on first use, then finds items by handle. Reads are asynchronous: callbacks
// record the outcome and set an atomic flag that spin waits for. Both processes use the sizes,
// handles and address below, so a changed constant changes what is served and what is expected
// together.
const qsizetype fileSize = benchsmoke::size<qsizetype>(25 * 1000 * 1000, 2 * 1000 * 1000);
const qsizetype cr3Size = benchsmoke::size<qsizetype>(30 * 1000 * 1000, 2 * 1000 * 1000);
constexpr quint32 folderHandle = 0x00100000, fileHandle = 0x00100001, cr3StartHandle = 0x00100002, cr3EndHandle = 0x00100003;
// Zero until the child's port is known; both benchmarks take zero as "no camera" and skip with an
// error.
quint16 cameraPort = 0;
const QString address = QStringLiteral("127.0.0.126");

QByteArray filler(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    // Repeatable bytes: 0, 31, 62 and so on, with index 9 giving 279 & 0xFF = 23. As 31 is odd,
    // the pattern repeats after 256 bytes.
    for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 31) & 0xFF);
    return b;
}

// A CR3 of about `size` bytes with its preview box near the start or after the filler.
QByteArray cr3(qsizetype size, bool previewAtEnd) {
    const auto file = fixtures::makeCR3(fixtures::jpeg(160, 120), fixtures::jpeg(1620, 1080), QByteArray(), "stco");
    const QByteArray previewUuid = QUuid::fromString(QStringLiteral("eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16")).toRfc4122();
    // A uuid box starts with a 4-byte length and a 4-byte type before its UUID, so the box begins
    // 8 bytes ahead of the match.
    const qsizetype at = file.bytes.indexOf(previewUuid) - 8;
    // The length is big-endian: bytes 00 01 02 03 give 66051. The cast to quint32 comes before the
    // shift by 24, which could overflow a signed int when the top bit is set.
    const qsizetype length = qsizetype(quint32(uchar(file.bytes[at])) << 24 | uchar(file.bytes[at + 1]) << 16 |
                                       uchar(file.bytes[at + 2]) << 8 | uchar(file.bytes[at + 3]));
    const QByteArray preview = file.bytes.mid(at, length);
    // The 8 taken off is the free box's own header, so the whole comes to `size`. A fixture
    // already larger than that gets an empty filler and the result exceeds `size`.
    const QByteArray free = fixtures::box("free", filler(std::max<qsizetype>(0, size - file.bytes.size() - 8)));
    if (!previewAtEnd) return file.bytes + free;
    // The preview box is cut out whole and put back behind the filler, so both variants hold the
    // same boxes and differ in their order.
    return file.bytes.left(at) + free + preview + file.bytes.mid(at + length);
}

using benchcommon::spin;

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A connected camera with its folder loaded; kept for the whole run.
struct Card {
    std::shared_ptr<testsupport::SimulatorService> service;
    std::shared_ptr<RVEOSCamera> camera;
    std::shared_ptr<RVEOSFileSystemFolderItem> folder;

    bool open() {
        // Camera is set before connecting, so a later call makes no second connection and answers
        // by whether a folder was found.
        if (camera) return folder != nullptr;
        service = std::make_shared<testsupport::SimulatorService>(address, cameraPort);
        camera = RVEOSCamera::create(service);
        if (!benchcommon::connectAndWait(*camera)) return false;
        auto storage = std::dynamic_pointer_cast<RVEOSFileStorage>(camera->storageDevices().value(0));
        if (!storage) return false;
        auto root = storage->eosRootDirectory();
        // The root's children have to be loaded before the folder can be picked, and first() needs
        // a non-empty list.
        if (!load(root) || root->eosChildren().isEmpty()) return false;
        folder = std::dynamic_pointer_cast<RVEOSFileSystemFolderItem>(root->eosChildren().first());
        return folder && load(folder);
    }
    static bool load(const std::shared_ptr<RVEOSFileSystemFolderItem>& f) {
        std::atomic<bool> done{false};
        bool ok = false;
        f->loadChildren([&](const auto& e) {
            // Written before `done`, so whoever sees the flag set also sees the result; the other
            // callbacks here keep the same order.
            ok = !e;
            done = true;
        });
        return spin([&] { return done.load(); }) && ok;
    }
    std::shared_ptr<RVEOSFileSystemItem> item(quint32 handle) const {
        for (const auto& c : folder->eosChildren())
            if (c->objectHandle() == handle) return c;
        return nullptr;
    }
};

Card& card() {
    static Card c;
    return c;
}

void BM_StreamToDiskBesideRawTCP(benchmark::State& state) {
    if (cameraPort == 0 || !card().open()) return state.SkipWithError("cannot reach the simulated camera");
    auto item = card().item(fileHandle);
    QTemporaryDir dir;
    benchanchor::BesideRaw samples;
    std::vector<double> lastChunkRatios;
    for (auto _ : state) {
        // The raw transfer runs right before the stream in each iteration, so both halves of a
        // ratio meet similar machine load.
        const double rawSeconds = benchanchor::rawTransfer(fileSize, true);
        QFile out(dir.filePath(QStringLiteral("IMG_0001.JPG")));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::atomic<bool> done{false};
        bool failed = false;
        qsizetype written = 0;
        double lastChunkSeconds = 0;
        const auto start = std::chrono::steady_clock::now();
        item->streamItemWithPreflightBlock(
            nullptr,
            [&](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
                written += out.write(chunk);
                // Taken when the running total reaches the full size. A stream of another length
                // never gets here and ends at the short file check, before this time is used as a
                // divisor.
                if (written == fileSize) lastChunkSeconds = since(start);
                return TWLFileStreamInstruction::Continue;
            },
            [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QVariant&) {
                failed = e.has_value();
                done = true;
            });
        // SkipWithError does not leave the loop by itself, hence the return.
        if (!spin([&] { return done.load(); }) || failed) return state.SkipWithError("the stream failed");
        // Closing flushes what QFile still buffers, so that write counts in the time and the size
        // check sees the whole file.
        out.close();
        const double seconds = since(start);
        if (out.size() != fileSize) return state.SkipWithError("short file");
        state.SetIterationTime(seconds);
        samples.add(rawSeconds, seconds, fileSize);
        // Raw time over stream time: 0.05 s against 0.2 s gives 0.25, and higher is better.
        lastChunkRatios.push_back(rawSeconds / lastChunkSeconds);
    }
    samples.report(state, fileSize);
    state.counters["last_chunk_of_raw_tcp"] = benchanchor::median(lastChunkRatios);
}

double previewSeconds(quint32 handle) {
    auto item = card().item(handle);
    std::atomic<bool> done{false};
    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    item->fetchPreviewWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                         [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QByteArray& d) {
                                             ok = !e && !d.isEmpty();
                                             done = true;
                                         });
    // An error, empty data or a wait that ran out gives -1, which no measured time can be.
    if (!spin([&] { return done.load(); }) || !ok) return -1;
    return since(start);
}

void BM_CR3PreviewNearStartAndEnd(benchmark::State& state) {
    if (cameraPort == 0 || !card().open()) return state.SkipWithError("cannot reach the simulated camera");
    std::vector<double> ratios, starts, ends;
    for (auto _ : state) {
        const double start = previewSeconds(cr3StartHandle), end = previewSeconds(cr3EndHandle);
        if (start < 0 || end < 0) return state.SkipWithError("no preview");
        // The reported time is that of the end preview alone; the start preview shows only in the
        // counters.
        state.SetIterationTime(end);
        starts.push_back(start);
        ends.push_back(end);
        // 40 ms at the start and 50 ms at the end give 1.25; 1 would mean the position costs
        // nothing.
        ratios.push_back(end / start);
    }
    state.counters["start_ms"] = benchanchor::median(starts) * 1e3;
    state.counters["end_ms"] = benchanchor::median(ends) * 1e3;
    state.counters["end_of_start"] = benchanchor::median(ratios);
    // Counts the whole file, since the preview lies behind the filler: 30 MB in 0.05 s is 600.
    state.counters["end_MBps"] = double(cr3Size) / benchanchor::median(ends) / 1e6;
}

}  // namespace

BENCHMARK(BM_StreamToDiskBesideRawTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));
BENCHMARK(BM_CR3PreviewNearStartAndEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

// The child serves the simulated camera and its card until the parent closes `stop` (or dies).
static void serveCamera(const std::function<void(const quint16&)>& publish) {
    Sim::CanonOptions options;
    options.address = QHostAddress(address);
    Sim camera(options);
    auto object = [](quint32 handle, quint16 format, const QString& name, QByteArray data) {
        Sim::CardObject o;
        o.handle = handle;
        o.format = format;
        // Every file gets the folder as its parent, which is where Card::item looks for it.
        o.parent = folderHandle;
        o.name = name;
        o.data = std::move(data);
        return o;
    };
    Sim::CardObject folder;
    folder.handle = folderHandle;
    folder.format = 0x3001;
    folder.name = QStringLiteral("100CANON");
    camera.addObject(folder);
    camera.addObject(object(fileHandle, 0x3801, QStringLiteral("IMG_0001.JPG"), filler(fileSize)));
    camera.addObject(object(cr3StartHandle, 0xB108, QStringLiteral("IMG_0002.CR3"), cr3(cr3Size, false)));
    camera.addObject(object(cr3EndHandle, 0xB108, QStringLiteral("IMG_0003.CR3"), cr3(cr3Size, true)));
    // Comes after the last addObject, so the port is given out only once the card is complete.
    publish(camera.port());
}

int main(int argc, char** argv) {
    return benchcommon::runBesideForkedPeer<quint16>(argc, argv, serveCamera, cameraPort, [] {
        // Still null when no benchmark opened the card, and then there is nothing to disconnect.
        if (!card().camera) return;
        benchcommon::disconnectAndWait(*card().camera, platform::DispatchQueue::main());
    });
}
