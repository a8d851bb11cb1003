// A file streamed from a Fujifilm card through its file item (256,000-byte
// partial reads) against the Fujifilm simulator in a child process, beside a
// raw loopback TCP transfer of the same bytes in the same run;
// "of_raw_tcp" is the median of five runs' time ratios.

#include "../ptpip/RawLoopbackTransfer.h"
#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemFolderItem.h"
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemItem.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "common/Spin.h"
#include "testsupport/fuji/FujiCameraSimulator.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

using namespace TarnwellCore;
using Sim = testsupport::FujiCameraSimulator;

// Both processes rely on this: the child gives its card file this size, and the parent checks the
// item and the received bytes against it.
const qsizetype fileSize = benchsmoke::size<qsizetype>(25 * 1000 * 1000, 1000 * 1000);
// The camera's port is fixed: an address of this run's own.
QString address;
// Set in the parent from the child's answer; stays false when none arrives.
bool cameraReady = false;

using benchcommon::spin;

// Turns a completion-style call into a blocking one by running the main loop until the completion
// fires. The error is stored before `done` is set, so it is there once the wait ends; a wait of
// over 60 s counts as failure.
bool succeeded(const std::function<void(TWLErrorCompletion)>& call) {
    std::atomic<bool> done{false};
    std::optional<platform::Error> error;
    call([&](const std::optional<platform::Error>& e) {
        error = e;
        done = true;
    });
    return spin([&] { return done.load(); }) && !error;
}

// The camera connected, in file browsing, with its DCIM folder loaded; kept for the whole run.
struct Card {
    std::shared_ptr<FujiService> service;
    std::shared_ptr<FujiCamera> camera;
    std::shared_ptr<FujiFileSystemItem> item;

    bool open() {
        // The camera is set before connecting, so a later call does not connect again: it tells
        // whether the first one got as far as the file item.
        if (camera) return item != nullptr;
        service = FujiService::create(QStringLiteral("X-T4"), address, QStringLiteral("SERIAL1"), QStringLiteral("bench"));
        camera = FujiCamera::create(service);
        if (!benchcommon::connectAndWait(*camera)) return false;
        if (!succeeded([&](TWLErrorCompletion c) {
                camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, std::move(c));
            }))
            return false;
        const auto storage = camera->storageWithId(0);
        if (!storage) return false;
        const auto dcim = std::dynamic_pointer_cast<FujiFileSystemFolderItem>(storage->rootDirectory()->children()->first());
        if (!dcim || !succeeded([&](TWLErrorCompletion c) { dcim->loadChildren(std::move(c)); }) || dcim->children()->isEmpty())
            return false;
        item = std::dynamic_pointer_cast<FujiFileSystemItem>(dcim->children()->first());
        // The size is compared only after the metadata has loaded.
        return item && succeeded([&](TWLErrorCompletion c) { item->loadMetadata(std::move(c)); }) && item->size() == quint64(fileSize);
    }
};

// Built on first use, which comes after the fork and in the parent alone, since the child leaves
// through _exit.
Card& card() {
    static Card c;
    return c;
}

// Each iteration runs the raw transfer first, then the stream, and reports the stream's seconds
// alone as its time. A failed, stalled or short stream ends the benchmark with an error instead of
// a figure.
void BM_StreamBesideRawTCP(benchmark::State& state) {
    if (!cameraReady || !card().open()) return state.SkipWithError("cannot reach the simulated camera");
    benchanchor::BesideRaw samples;
    for (auto _ : state) {
        const double rawSeconds = benchanchor::rawTransfer(fileSize, true);
        std::atomic<bool> done{false};
        bool failed = false;
        qsizetype received = 0;
        const auto start = std::chrono::steady_clock::now();
        card().item->streamItemWithPreflightBlock(
            nullptr,
            [&](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
                received += chunk.size();
                return TWLFileStreamInstruction(0);
            },
            [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QVariant&) {
                failed = e.has_value();
                done = true;
            });
        if (!spin([&] { return done.load(); }) || failed) return state.SkipWithError("the stream failed");
        // The clock stops before the length check and the bookkeeping, so neither is counted.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (received != fileSize) return state.SkipWithError("short stream");
        state.SetIterationTime(seconds);
        samples.add(rawSeconds, seconds, fileSize);
    }
    samples.report(state, fileSize);
}

}  // namespace

BENCHMARK(BM_StreamBesideRawTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

// The child serves the camera and its one-file card until the parent closes `stop` (or dies).
static void serveCamera(const std::function<void(const bool&)>& publish) {
    Sim::Profile profile;
    profile.address = address;
    profile.liveViewSender = true;
    profile.exposureModel = true;
    profile.capabilities = Sim::xt4Capabilities();
    profile.properties[0xD244] = QByteArray(1, '\0');  // one slot
    // One file, in the size Card::open() insists on.
    profile.card = {Sim::CardObject::sized(QStringLiteral("DSCF0001.JPG"), fileSize)};
    Sim camera(profile);
    // The call does not return: it sends the answer, waits for the parent's end of the pipe to
    // close and exits the process, so `camera` stays alive throughout. A port other than the
    // expected one sends false, and the benchmark is skipped.
    publish(camera.port() == Sim::commandPort);
}

int main(int argc, char** argv) {
    const int pid = int(::getpid());
    address = QStringLiteral("127.%1.%2.150").arg(((pid >> 8) ^ (pid >> 16)) & 0xFF).arg(pid & 0xFF);
    return benchcommon::runBesideForkedPeer<bool>(argc, argv, serveCamera, cameraReady, [] {
        // No camera exists when the benchmark was filtered out or skipped before opening the card.
        // Otherwise the disconnect runs here, while the application still exists and the child is
        // still serving.
        if (!card().camera) return;
        benchcommon::disconnectAndWait(*card().camera, platform::DispatchQueue::main());
    });
}
