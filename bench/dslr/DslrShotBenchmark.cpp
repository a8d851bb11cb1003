// A kiosk shot of the dedicated camera, the Canon simulator serving it from
// a child process: takePhoto to the bridge's Output for a 6 MB JPEG
// (6000 x 4000), after the connection's settle pauses. The span is split at
// the object-added event (seen by a storage observer of the bench's own) and
// at the downloaded file (seen by the bridge's download handler, which then
// hands it on as usual): "event_ms", "download_ms" (metadata and stream) and
// "decode_ms" (decode and upright). A raw loopback TCP transfer of the same
// bytes runs in the same iteration; "download_of_raw_tcp" is the median of
// raw seconds / download seconds over five shots. "to_file_of_capture_and_raw"
// sets the shot up to the downloaded file against the camera's capture (up to
// its event) plus that raw transfer, the least a peer could take for it.
// The decode's anchor, "bare_decode_ms", is what any program keeping the
// still at 4032 pixels does: libturbojpeg decoding the same file at the
// smallest DCT scale covering that size, then one smooth resize to it
// ("bare_scaled_decode_ms" is the decode alone); "decode_of_bare" is the
// median of decode seconds / anchor seconds.

#include "../ptpip/RawLoopbackTransfer.h"
#include "common/ForkedPeer.h"
#include "common/SmokeRun.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"
#include "model/DeviceSettings.h"
#include "services/AppContext.h"
#include "session/Current.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonShotFiles.h"
#include "testsupport/canon/CanonSimulatorService.h"

#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

using namespace tolva;
using Sim = testsupport::CanonCameraSimulator;
using Clock = std::chrono::steady_clock;

constexpr qsizetype fileSize = 6 * 1000 * 1000;
constexpr int shotsQueued = 12;
constexpr uint32_t folderHandle = 2;
const QString address = QStringLiteral("127.0.0.127");
quint16 cameraPort = 0;

// A 6000 x 4000 JPEG grown to the size by comment segments after its start.
QByteArray shotFile() {
    QByteArray jpeg = testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(6000, 4000)), 1, 90);
    QByteArray comments;
    while (jpeg.size() + comments.size() < fileSize) {
        const qsizetype body = std::min<qsizetype>(65533, fileSize - jpeg.size() - comments.size() - 4);
        if (body <= 0) break;
        comments += char(0xFF);
        comments += char(0xFE);
        comments += char((body + 2) >> 8);
        comments += char((body + 2) & 0xFF);
        comments += QByteArray(body, 'c');
    }
    return jpeg.insert(2, comments);
}

template <class Pred>
bool spin(Pred pred, int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

double between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The decode anchor's seconds: the scaled decode alone, and with the resize.
std::pair<double, double> bareScaledDecode() {
    static const QByteArray file = shotFile();
    const QSize kept(4032, 2688);
    const auto start = Clock::now();
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(file.constData());
    if (tjDecompressHeader3(d, data, (unsigned long)file.size(), &w, &h, &subsamp, &colorspace) != 0) std::abort();
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int sw = w, sh = h;
    for (int i = 0; i < count; ++i) {
        const int fw = TJSCALED(w, factors[i]), fh = TJSCALED(h, factors[i]);
        if (fw >= kept.width() && fh >= kept.height() && fw < sw) sw = fw, sh = fh;
    }
    QImage scaled(sw, sh, QImage::Format_RGBX8888);
    if (tjDecompress2(d, data, (unsigned long)file.size(), scaled.bits(), sw, int(scaled.bytesPerLine()), sh, TJPF_RGBX,
                      TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    tjDestroy(d);
    const auto decoded = Clock::now();
    const QImage resized = scaled.scaled(kept, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(resized.constBits());
    return {between(start, decoded), between(start, Clock::now())};
}

// The kiosk's side: its context, the bridge connected to the camera, and a
// storage observer that notes when an added file is reported.
struct Kiosk {
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<AppContext> context;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery;
    std::shared_ptr<TarnwellCore::RVEOSCamera> camera;
    std::mutex m;
    std::optional<Clock::time_point> added;

    bool open() {
        if (camera) return true;
        tmp = std::make_unique<QTemporaryDir>();
        qputenv("TMPDIR", tmp->path().toUtf8());
        context = std::make_unique<AppContext>();
        DeviceSettings settings;
        settings.searchWifiForCameras = false;
        settings.tarnwellIgnoreFilesystem = false;
        Current::setDeviceSettings(settings);
        Current::cameraSelection();
        discovery = TarnwellCore::TWLCameraDiscovery::create();
        TarnwellManager::shared().setDiscovery(discovery);
        camera = TarnwellCore::RVEOSCamera::create(std::make_shared<testsupport::SimulatorService>(address, cameraPort));
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, camera);
        const auto complete = [] {
            const auto w = TarnwellManager::shared().tarnwellCamera();
            return w && w->connectionComplete;
        };
        if (!spin(complete)) return false;
        for (const auto& storage : camera->storageDevices())
            storage->addFileSystemObserver([this](auto&, const auto&, auto operation, const auto& items) {
                if (operation != TarnwellCore::TWLFileSystemModificationOperation::Added || items.isEmpty()) return;
                std::lock_guard lock(m);
                if (!added) added = Clock::now();
            });
        return true;
    }
    void close() {
        if (!camera) return;
        std::atomic<bool> closed{false};
        camera->disconnect([&](const auto&) { closed = true; }, platform::DispatchQueue::main());
        spin([&] { return closed.load(); }, 10);
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        discovery->stopSearching();
        TarnwellManager::shared().setDiscovery(nullptr);
        camera.reset();
        discovery.reset();
        context.reset();
    }
};

Kiosk& kiosk() {
    static Kiosk k;
    return k;
}

void BM_ShutterToOutput(benchmark::State& state) {
    if (cameraPort == 0 || !kiosk().open()) return state.SkipWithError("cannot connect to the simulated camera");
    std::vector<double> shots, events, downloads, decodes, raws, ratios, bareDecodes, bareScaled, decodeRatios, toFiles;
    for (auto _ : state) {
        const double rawSeconds = benchanchor::rawTransfer(fileSize, true);
        struct Times {
            std::mutex m;
            std::optional<Clock::time_point> downloaded, output;
            std::optional<QSize> size;
        };
        const auto times = std::make_shared<Times>();
        {
            std::lock_guard lock(kiosk().m);
            kiosk().added.reset();
        }
        // Notes the downloaded file, then hands it on as the bridge does without a handler.
        TarnwellManager::shared().setDownloadedDataHandler([times](const QUrl& url, MimeType type, std::function<void()> done) {
            {
                std::lock_guard lock(times->m);
                times->downloaded = Clock::now();
            }
            TarnwellManager::shared().setDownloadedDataHandler({});
            TarnwellManager::shared().handleDownloadedData(url, type, std::move(done));
        });
        const auto start = Clock::now();
        TarnwellManager::shared().takePhoto({}, [times](std::optional<TarnwellSessionOutput> output) {
            std::lock_guard lock(times->m);
            times->output = Clock::now();
            if (output && output->image) times->size = output->image->size();
        });
        const bool came = spin([&] {
            std::lock_guard lock(times->m);
            return times->output.has_value();
        });
        std::lock_guard lock(times->m);
        std::optional<Clock::time_point> added;
        {
            std::lock_guard addedLock(kiosk().m);
            added = kiosk().added;
        }
        if (!came || !times->size || !times->downloaded || !added) return state.SkipWithError("no photo");
        if (*times->size != QSize(4032, 2688)) return state.SkipWithError("the photo is not the camera's, reduced");
        const double shot = between(start, *times->output);
        state.SetIterationTime(shot);
        shots.push_back(shot);
        events.push_back(between(start, *added));
        downloads.push_back(between(*added, *times->downloaded));
        decodes.push_back(between(*times->downloaded, *times->output));
        raws.push_back(rawSeconds);
        ratios.push_back(rawSeconds / downloads.back());
        const auto [scaledSeconds, bareSeconds] = bareScaledDecode();
        bareScaled.push_back(scaledSeconds);
        bareDecodes.push_back(bareSeconds);
        decodeRatios.push_back(decodes.back() / bareSeconds);
        toFiles.push_back(between(start, *times->downloaded) / (events.back() + rawSeconds));
    }
    state.SetBytesProcessed(int64_t(fileSize) * state.iterations());
    state.counters["shot_ms"] = benchanchor::median(shots) * 1e3;
    state.counters["event_ms"] = benchanchor::median(events) * 1e3;
    state.counters["download_ms"] = benchanchor::median(downloads) * 1e3;
    state.counters["decode_ms"] = benchanchor::median(decodes) * 1e3;
    state.counters["raw_tcp_ms"] = benchanchor::median(raws) * 1e3;
    state.counters["download_of_raw_tcp"] = benchanchor::median(ratios);
    state.counters["bare_decode_ms"] = benchanchor::median(bareDecodes) * 1e3;
    state.counters["bare_scaled_decode_ms"] = benchanchor::median(bareScaled) * 1e3;
    state.counters["decode_of_bare"] = benchanchor::median(decodeRatios);
    state.counters["to_file_of_capture_and_raw"] = benchanchor::median(toFiles);
}

}  // namespace

BENCHMARK(BM_ShutterToOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

// The child serves the camera with a shot queued for each press until the parent is done.
static void serveCamera(const std::function<void(const quint16&)>& publish) {
    Sim::CanonOptions options;
    options.address = QHostAddress(address);
    Sim camera(options);
    Sim::CardObject dcim;
    dcim.handle = 1;
    dcim.format = 0x3001;
    dcim.name = QStringLiteral("DCIM");
    camera.addObject(dcim);
    Sim::CardObject folder = dcim;
    folder.handle = folderHandle;
    folder.parent = 1;
    folder.name = QStringLiteral("100CANON");
    camera.addObject(folder);
    const QByteArray file = shotFile();
    for (int i = 0; i < shotsQueued; ++i) {
        Sim::CardObject shot;
        shot.handle = 100 + uint32_t(i);
        shot.parent = folderHandle;
        shot.name = QStringLiteral("IMG_%1.JPG").arg(100 + i, 4, 10, QLatin1Char('0'));
        shot.data = file;
        camera.queueShotOnRelease(shot);
    }
    publish(camera.port());
}

int main(int argc, char** argv) {
    return benchcommon::runBesideForkedPeer<quint16>(argc, argv, serveCamera, cameraPort, [] { kiosk().close(); });
}
