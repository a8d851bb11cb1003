// An event of 200 assets of 2 MB each downloaded by the asset downloader
// from the event backend's object storage, beside a plain HTTP download of
// the same bytes from the backend service in the same run (the anchor), and
// the time until a restarted downloader knows it has them all. Reported:
// both rates in MB/s, their ratio (downloader / plain HTTP: 1 is as fast as
// the plain download) and the restart time.
#include "services/AppContext.h"
#include "assets/DownloadManager.h"
#include "common/SmokeRun.h"
#include "model/PhotoLayer.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <chrono>

using namespace tolva;
using BenchClock = std::chrono::steady_clock;

namespace {

const int assetCount = benchsmoke::size(200, 20);
const qint64 assetBytes = benchsmoke::size<qint64>(2 * 1024 * 1024, 16 * 1024);

double seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the Qt event loop between checks, so that callbacks delivered on this thread can arrive.
// The 50 ms caps one turn and is no sleep: with no events pending, the condition is tested again
// at once. There is no deadline, so done must come true in the end.
void waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Points to main's local directory, set before the benchmarks run; nothing here owns it.
QTemporaryDir* scratch = nullptr;

QStringList storedAssets() {
    static QStringList paths = [] {
        QStringList out;
        const auto storage = platform::cloud::Storage::storage();
        const QString source = scratch->filePath("source.bin");
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(assetBytes, '\0');
        // 131 and 251 share no factor, so the pattern goes through all of 0 to 250 before it
        // repeats: 0, 131, 11 (262 - 251), 142 and so on.
        for (qint64 i = 0; i < assetBytes; ++i) bytes[i] = char((i * 131) % 251);
        f.write(bytes);
        f.close();
        int pending = assetCount;
        for (int i = 0; i < assetCount; ++i) {
            const QString path = QStringLiteral("events/bench/templates/t1/asset-%1.png").arg(i);
            storage->reference(path).putFile(source, {}, [&pending](auto, auto) { --pending; });
            out << path;
        }
        // The callbacks hold pending by reference, so this frame must not end before the last one
        // has run.
        waitUntil([&] { return pending == 0; });
        return out;
    }();
    return paths;
}

void BM_EventAssetDownload(benchmark::State& state) {
    const QStringList paths = storedAssets();
    const auto storage = platform::cloud::Storage::storage();
    platform::cloud::BackendService::Options options;
    options.eventProjectID = "asset-bench-events";
    options.store = platform::cloud::Store::open(scratch->filePath("events.sqlite"));
    // The service gets the same storage object that took the uploads, so the plain download reads
    // the same stored assets.
    options.storages = {storage};
    platform::cloud::BackendService service(options);
    if (!service.start()) return state.SkipWithError("backend service did not start");
    std::vector<std::string> targets;
    for (const QString& path : paths) {
        // The client below gets host and port apart, so only the path and query are kept,
        // percent-encoded. Doing this before the loop keeps the metadata lookups out of both
        // times.
        const QUrl url(storage->downloadAddress(*storage->readMetadata(*platform::cloud::Storage::normalizedPath(path))));
        targets.push_back(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString());
    }
    Template t;
    t.id = "t1";
    std::vector<LayerContainer> layers;
    for (const QString& path : paths) {
        PhotoLayer layer;
        layer.storagePath = path;
        layers.push_back(layer);
    }
    t.setLayers(layers);
    DownloadManager::EventData event;
    event.id = "bench";
    event.templates = {t};

    double managerSeconds = 0, plainSeconds = 0, restartSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        // A new folder each round, so that no earlier download counts; round is also the divisor
        // for the totals below.
        const QString folder = scratch->filePath(QStringLiteral("downloads-%1").arg(++round));
        const auto manager = DownloadManager::create({folder, {}, std::nullopt});
        const auto start = BenchClock::now();
        // The scan is posted to the manager's queue while the clock already runs, so the scan's
        // own time counts too.
        manager->queue()->async([manager, event] { manager->scanEvents({event}); });
        waitUntil([&] { return manager->allDownloaded(paths); });
        managerSeconds += seconds(BenchClock::now() - start);
        // The list file is written 0.3 s after the last download.
        waitUntil([&] { return QFile::exists(folder + "/data.json") && QFileInfo(folder + "/data.json").size() > 1000; });

        // The second manager opens the folder the first one filled. No event loop turn lies
        // between create and allDownloaded, so the answer can't depend on a callback delivered
        // later on this thread.
        const auto restart = BenchClock::now();
        const auto restarted = DownloadManager::create({folder, {}, std::nullopt});
        if (!restarted->allDownloaded(paths)) state.SkipWithError("the restart does not know its downloads");
        restartSeconds += seconds(BenchClock::now() - restart);

        const QString plainFolder = scratch->filePath(QStringLiteral("plain-%1").arg(round));
        QDir().mkpath(plainFolder);
        const auto anchor = BenchClock::now();
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(60, 0);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            QFile out(plainFolder + QStringLiteral("/%1").arg(i));
            out.open(QIODevice::WriteOnly);
            // A short write returns false, which makes httplib cancel the request; reply is then
            // empty and the check below reports it.
            const auto reply = client.Get(targets[i], [&](const char* data, size_t length) {
                return out.write(data, qint64(length)) == qint64(length);
            });
            if (!reply || reply->status != 200) state.SkipWithError("plain download failed");
        }
        plainSeconds += seconds(BenchClock::now() - anchor);
        // Both clocks have stopped, so deleting isn't measured; at full size it frees 800 MiB a
        // round.
        QDir(folder).removeRecursively();
        QDir(plainFolder).removeRecursively();
    }
    // Example: 200 assets of 2 MiB over 3 rounds are 1200 MB. With 4 s for the downloader and 6 s
    // for plain HTTP that gives 300 and 200 MB/s, and a ratio of 6 / 4 = 1.5. The bytes are the
    // same on both sides, so the ratio needs only the times.
    const double megabytes = double(assetCount) * assetBytes / (1024.0 * 1024.0) * round;
    state.counters["downloader_MBps"] = megabytes / managerSeconds;
    state.counters["plain_http_MBps"] = megabytes / plainSeconds;
    state.counters["ratio"] = plainSeconds / managerSeconds;
    state.counters["restart_knows_all_ms"] = restartSeconds / round * 1000.0;
    service.stop();
}
BENCHMARK(BM_EventAssetDownload)->Iterations(benchsmoke::size(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    scratch = &home;
    // The environment has to be in place before QApplication picks its platform plugin and before
    // folders are looked up. home is declared first and so destroyed last, after app and context.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva-asset-bench");
    AppContext::Options options;
    platform::cloud::CloudOptions events;
    events.projectID = "asset-bench-events";
    events.appID = "1:bench:linux";
    options.eventBackend = events;
    AppContext context(std::move(options));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
