// Several kiosks on one backend service (tolva-backend over HTTPS, a
// process of its own): five kiosk processes, each running a hundred guest
// sessions (a session document written through the store, three uploads of
// 2 MB into the gallery storage, each announced, and a send of the session),
// while this process listens to the sessions. Reported: sessions per
// second, the 50th and 99th percentile of the time from a kiosk's write to
// this process hearing it, and the service's peak resident memory. The
// anchor, in the same run: the same bytes as plain HTTPS uploads from five
// processes to the same service, and the kiosks' time over the anchor's.
//
// The program runs itself as the kiosk processes ("--kiosk ...").
#include "common/SmokeRun.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/StorageReference.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Folders.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/StablePort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <vector>

using namespace platform::cloud;

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr const char* events = "bench-kiosk-events";
constexpr const char* galleries = "bench-kiosk-galleries";
constexpr int kKiosks = 5;
const int kSessions = benchsmoke::size(100, 2);
const int kUploadBytes = benchsmoke::size(2 * 1024 * 1024, 64 * 1024);
constexpr int kUploadsPerSession = 3;
constexpr int kWaitSeconds = 600;

// The sessions' documents: the operator's own.
QStringList sessionsCollection() { return {"users-v1", "op1", "benchSessions"}; }

qint64 wallNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

QString tokenOf(const char* project, const char* kind = TokenSigner::idKind, const QString& email = "op@example.com") {
    const QDateTime now = platform::Clock::shared().currentDate();
    return QString::fromLatin1(TokenSigner::forProject(project)->sign({"op1", email, QString::fromLatin1(kind), now, now.addSecs(24 * 3600)}));
}

std::shared_ptr<RemoteStore> remoteStore(const QString& address, const char* project, const QString& pinFile) {
    const QString token = tokenOf(project);
    return RemoteStore::open({address, project, pinFile, [token] { return std::optional<QString>(token); }, 60});
}

// One kiosk process: its sessions, or the plain uploads of the anchor.
int runKiosk(const QString& address, int index, bool plain) {
    const QString pinFile = QDir::temp().filePath(QStringLiteral("kiosk-%1-%2.pin").arg(::getpid()).arg(index));
    QFile::remove(pinFile);
    const QString galleryToken = tokenOf(galleries);
    const QString uploadToken = tokenOf(galleries, "upload", "t1/g1");
    const QByteArray bytes(kUploadBytes, char('a' + index));
    ServiceClient client({address, pinFile, 60});
    if (plain) {
        // The anchor: the same bytes, one POST each, to objects of their own.
        const std::string route = std::string("/storage-v1/") + galleries + "/b/" + galleries + ".appspot.com/o/t1/plain/";
        for (int i = 0; i < kSessions * kUploadsPerSession; ++i)
            if (client.request("POST", route + std::to_string(index) + "_" + std::to_string(i), bytes, galleryToken).status != 200) return 1;
        return 0;
    }
    const auto store = remoteStore(address, events, pinFile);
    const auto storage = std::make_shared<Storage>(QStringLiteral("%1.appspot.com").arg(galleries), QDir::temp().filePath("unused-kiosk-storage"));
    storage->setRemote({address, galleries, pinFile, [galleryToken] { return std::optional<QString>(galleryToken); }, 60});
    const QString file = QDir::temp().filePath(QStringLiteral("kiosk-%1-%2.jpg").arg(::getpid()).arg(index));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return 1;
    }
    const auto waits = platform::DispatchQueue::serial(QStringLiteral("bench.kiosk"));
    for (int s = 0; s < kSessions; ++s) {
        const QString session = QStringLiteral("K%1-S%2").arg(index).arg(s);
        for (int u = 0; u < kUploadsPerSession; ++u) {
            const QString path = QStringLiteral("t1/g1/%1_%2.jpg").arg(session).arg(u);
            StorageMetadata metadata;
            metadata.contentType = "image/jpeg";
            metadata.customMetadata = {{"width", "640"}, {"height", "480"}, {"uploadToken", uploadToken}, {"guestSessionUuid", session}};
            auto stored = std::make_shared<std::promise<bool>>();
            storage->reference(path).putFile(file, metadata,
                                             {waits, [stored](const auto& m, const auto&) { stored->set_value(m.has_value()); }});
            auto done = stored->get_future();
            if (done.wait_for(std::chrono::seconds(kWaitSeconds)) != std::future_status::ready || !done.get()) return 2;
            const auto announced = client.request("POST", "/upload-v2/didUpload", QJsonDocument(QJsonObject{{"filePath", path}}).toJson(),
                                                  galleryToken, {{"Idempotency-Key", (session + "-upload-" + QString::number(u)).toStdString()}});
            if (announced.status != 200) return 3;
        }
        DocumentWrite write;
        write.data = {{"kiosk", index}, {"writtenAtNs", wallNs()}};
        if (store->queue()->syncResult([&] { return store->write(sessionsCollection() << session, write); })) return 4;
        const std::string send = "/api-v1/t1/gallery/g1/guestSessionUuid/" + session.toStdString() + "/send";
        const QJsonObject body{{"guestSessionUuid", session}, {"emailContent", QJsonObject{{"to", QJsonArray{"guest@example.com"}}}}};
        if (client.request("POST", send, QJsonDocument(body).toJson(), galleryToken, {{"Idempotency-Key", (session + "-send").toStdString()}}).status != 200)
            return 5;
    }
    QFile::remove(file);
    QFile::remove(pinFile);
    return 0;
}

// The service in a process of its own on a free loopback port.
// The child processes end with this one, also when it is killed.
void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct Service {
    QProcess process;
    QString address;
    QString pinFile = qEnvironmentVariable("XDG_DATA_HOME") + "/bench.pin";
    QString failure;  // why it cannot serve the benchmarks

    Service() {
        // The operator's tenant and gallery, in the service's files before it opens them:
        // only the service writes memberships.
        {
            const auto storeFile = [](const char* project) {
                return QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.sqlite").arg(project));
            };
            QDir().mkpath(QFileInfo(storeFile(events)).path());
            const auto store = Store::open(storeFile(events));
            const auto galleryStore = Store::open(storeFile(galleries));
            DocumentWrite membership, gallery;
            membership.data = {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}};
            gallery.data = {{"name", "Bench"}, {"mediaCount", 0}};
            if (store->queue()->syncResult([&] { return store->write({"memberships-v1", "op1"}, membership); }) ||
                galleryStore->queue()->syncResult([&] { return galleryStore->write({"tenants-v1", "t1", "galleries", "g1"}, gallery); })) {
                failure = "the bench's documents cannot be written";
                return;
            }
        }
        static int started = 0;
        const int port = testsupport::stableServicePort(started++);
        endWithParent(process);
        process.setProgram(QStringLiteral(TOLVA_BACKEND_PATH));
        // The data folder holds the keys this process signs with too.
        process.setArguments({"--project", events, "--gallery-project", galleries, "--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--data",
                              qEnvironmentVariable("XDG_DATA_HOME")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        QByteArray out;
        while (!out.contains("serving") && process.waitForReadyRead(30000)) out += process.readAllStandardOutput();
        if (!out.contains("serving")) {
            failure = "tolva-backend does not start";
            return;
        }
        address = QStringLiteral("https://127.0.0.1:%1").arg(port);
    }
    ~Service() {
        process.kill();
        process.waitForFinished(10000);
    }
    qint64 memory(const char* field) const { return testsupport::processMemory(field, process.processId()); }
    void resetPeak() const { testsupport::resetPeakMemory(process.processId()); }
};

Service& service() {
    static Service s;
    return s;
}

// Runs the five kiosk processes at once; the seconds until all ended, or
// -1 when one failed or outlived the wait.
double runKiosks(bool plain) {
    std::vector<std::unique_ptr<QProcess>> kiosks;
    const auto started = BenchClock::now();
    for (int i = 0; i < kKiosks; ++i) {
        auto p = std::make_unique<QProcess>();
        endWithParent(*p);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(), {"--kiosk", service().address, QString::number(i), plain ? "plain" : "sessions"});
        kiosks.push_back(std::move(p));
    }
    bool ok = true;
    for (auto& p : kiosks) {
        const int left = kWaitSeconds * 1000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(BenchClock::now() - started).count());
        if (!p->waitForFinished(std::max(left, 1)) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            std::fprintf(stderr, "kiosk process failed (exit %d)\n", p->exitCode());
            p->kill();
            p->waitForFinished(10000);
            ok = false;
        }
    }
    return ok ? std::chrono::duration<double>(BenchClock::now() - started).count() : -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double anchorSeconds = 0;

void BM_PlainHttpsUploadsOfTheSameBytes(benchmark::State& state) {
    Service& s = service();
    if (!s.failure.isEmpty()) return state.SkipWithError(qPrintable(s.failure));
    for (auto _ : state) {
        const double seconds = runKiosks(true);
        if (seconds < 0) return state.SkipWithError("a plain upload process failed");
        anchorSeconds = seconds;
    }
    state.counters["MB_per_s"] = double(kKiosks) * kSessions * kUploadsPerSession * kUploadBytes / anchorSeconds / 1e6;
    state.counters["service_rss_MiB"] = double(s.memory("VmRSS:")) / (1024 * 1024);
}
BENCHMARK(BM_PlainHttpsUploadsOfTheSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FiveKiosksOfAHundredSessions(benchmark::State& state) {
    Service& s = service();
    if (!s.failure.isEmpty()) return state.SkipWithError(qPrintable(s.failure));
    // This process listens to every kiosk's sessions.
    const auto listener = remoteStore(s.address, events, s.pinFile);
    // Shared with the listener, which may still be called as this ends.
    struct Heard {
        std::mutex mutex;
        std::condition_variable all;
        std::vector<double> latencies;
        std::set<QString> ids;
    };
    const auto heard = std::make_shared<Heard>();
    auto query = std::make_shared<QueryData>();
    query->collection = sessionsCollection();
    listener->queue()->syncResult([&] {
        return listener->addQueryListener(query, [heard](const DocumentSource::QueryResult&, const QList<QueryEngine::Change>& changes) {
            const qint64 now = wallNs();
            std::lock_guard lock(heard->mutex);
            for (const auto& c : changes)
                if (c.type == DocumentChange::Type::added && heard->ids.insert(c.document->id).second)
                    heard->latencies.push_back(double(now - c.document->data.value("writtenAtNs").toLongLong()) / 1e6);
            if (int(heard->ids.size()) >= kKiosks * kSessions) heard->all.notify_all();
        });
    });
    s.resetPeak();
    double seconds = 0;
    for (auto _ : state) {
        seconds = runKiosks(false);
        if (seconds < 0) return state.SkipWithError("a kiosk process failed");
    }
    // The last sessions' changes are on their way.
    std::unique_lock lock(heard->mutex);
    if (!heard->all.wait_for(lock, std::chrono::seconds(30), [&] { return int(heard->ids.size()) >= kKiosks * kSessions; }))
        return state.SkipWithError("the listener missed sessions");
    state.counters["sessions_per_s"] = double(kKiosks * kSessions) / seconds;
    state.counters["write_to_listener_p50_ms"] = percentile(heard->latencies, 0.5);
    state.counters["write_to_listener_p99_ms"] = percentile(heard->latencies, 0.99);
    state.counters["service_peak_MiB"] = double(s.memory("VmHWM:")) / (1024 * 1024);
    if (anchorSeconds > 0) state.counters["time_ratio_to_plain_uploads"] = seconds / anchorSeconds;
}
BENCHMARK(BM_FiveKiosksOfAHundredSessions)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--kiosk") {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName("tolva");
        return runKiosk(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::string(argv[4]) == "plain");
    }
    // Private data folder, shared with the service and the kiosks it starts.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    // The service's folder name: this process signs with its keys.
    QCoreApplication::setApplicationName("tolva");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
