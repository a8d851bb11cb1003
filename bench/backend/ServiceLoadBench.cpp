// The backend service's memory under what callers can make it hold: the
// service runs in a process of its own (this program, "--serve"), with its
// default limits, and each load reports the service's peak resident memory
// over idle beside the bound the limits give (stated_limit_MiB), and the
// median latency of another client's requests meanwhile, with its ratio to
// the same requests on the idle service:
//   - 16 uploads of 64 MiB held after 63 MiB (their bytes go to disk);
//   - 60 change streams resuming before 16 MB of changes, unread;
//   - one and four clients reading a query over 100,000 documents (the
//     kiosk's client, fetching every page), with the ratio of their time to
//     the embedded store answering the same query on the same file;
//   - 2,500 change streams of 100 users held (at most maxStreams stay open).
#include "common/LoopbackConnect.h"
#include "common/Median.h"
#include "common/SmokeRun.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ProcessMemory.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

using namespace platform::cloud;

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr const char* project = "bench-load-events";
constexpr qint64 MiB = 1024 * 1024;
const int kDocuments = benchsmoke::size(100000, 2000);
const qint64 kUploadBytes = benchsmoke::size<qint64>(64 * MiB, 2 * MiB);
const int kUploads = benchsmoke::size(16, 2);
const int kResuming = benchsmoke::size(60, 4);
const qint64 kChangeBytes = benchsmoke::size<qint64>(16 * 1000 * 1000, 1000 * 1000);
const int kHeldStreams = benchsmoke::size(2500, 50);
const int kStreamUsers = benchsmoke::size(100, 5);
// What the service's options bound its memory by, over idle (BackendService.h):
// 64 MiB of unread stream bytes plus a 64 KiB fair share for each of 1,024
// streams, 64 KiB of buffers for each of 4,096 connections, and a body of
// 4 MiB and a query page of about 4 MiB on each of 8 threads.
constexpr double kStatedLimitMiB = 64 + 64 + 256 + 64;

QString tokenFor(const QString& uid) {
    const QDateTime now = platform::Clock::shared().currentDate();
    return QString::fromLatin1(TokenSigner::forProject(project)->sign({uid, uid + "@example.com", TokenSigner::idKind, now, now.addSecs(24 * 3600)}));
}

int connectFrom(int port, int source) { return benchcommon::connectFrom(port, source, true, 30); }

bool sendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The service: this program with "--serve <folder>", on a free port.
int serve(const QString& folder) {
    BackendService::Options options;
    options.eventProjectID = project;
    options.store = Store::open(folder + "/events.sqlite");
    options.storages = {std::make_shared<Storage>("bench-bucket", folder + "/objects")};
    BackendService service(options);
    if (!service.start()) return 1;
    std::printf("port %d\n", service.port());
    std::fflush(stdout);
    // Until the benchmark closes its end.
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

struct Service {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
    Service() {
        // The documents of the queries, written before the service opens the file.
        {
            const auto store = Store::open(dir.filePath("events.sqlite"));
            const QString filler(1200, QLatin1Char('d'));
            for (int first = 0; first < kDocuments; first += 500) {
                QList<QPair<QStringList, DocumentWrite>> writes;
                for (int i = first; i < std::min(kDocuments, first + 500); ++i) {
                    DocumentWrite w;
                    w.data = {{"n", qint64(i)}, {"owners", QVariantList{"u1"}}, {"text", filler}};
                    writes.append({{"events-v1", QStringLiteral("d%1").arg(i, 6, 10, QLatin1Char('0'))}, w});
                }
                store->queue()->syncResult([&] { return store->writeBatch(writes); });
            }
        }
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {"--serve", dir.path()});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(30000)) out += process.readAllStandardOutput();
        if (!out.startsWith("port ")) qFatal("the service does not start");
        port = out.mid(5).trimmed().toInt();
    }
    ~Service() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000)) process.kill();
    }
    qint64 memory(const char* field) const { return testsupport::processMemory(field, process.processId()); }
};

Service& service() {
    static Service s;
    return s;
}

// Another client's requests, one at a time, each on a connection of its own.
class Prober {
public:
    Prober() {
        thread_ = std::thread([this] {
            const std::string request =
                "GET /api-v1/user/token HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " + tokenFor("prober").toStdString() + "\r\n\r\n";
            while (!stop_) {
                const auto started = BenchClock::now();
                const int fd = connectFrom(service().port, 200);
                char buffer[4096];
                if (fd >= 0 && sendAll(fd, request))
                    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                    }
                if (fd >= 0) ::close(fd);
                latencies_.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - started).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // The median in ms.
    double stop() {
        stop_ = true;
        thread_.join();
        return benchcommon::median(latencies_);
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<double> latencies_;
};

double idleMedianMs = 0;

// Runs a load beside the prober; reports the service's peak over idle.
template <class Load>
void measure(benchmark::State& state, Load load) {
    Service& s = service();
    if (idleMedianMs == 0) {
        Prober alone;
        std::this_thread::sleep_for(std::chrono::seconds(benchsmoke::size(2, 1)));
        idleMedianMs = alone.stop();
    }
    testsupport::resetPeakMemory(s.process.processId());
    const qint64 idle = s.memory("VmRSS:");
    double median = 0;
    for (auto _ : state) {
        Prober prober;
        load(state);
        median = prober.stop();
    }
    state.counters["peak_MiB_over_idle"] = double(s.memory("VmHWM:") - idle) / MiB;
    state.counters["stated_limit_MiB"] = kStatedLimitMiB;
    state.counters["other_p50_ms"] = median;
    state.counters["other_p50_ratio_to_idle"] = idleMedianMs > 0 ? median / idleMedianMs : 0;
}

void BM_HeldUploads(benchmark::State& state) {
    measure(state, [](benchmark::State&) {
        const std::string bearer = "Authorization: " + tokenFor("u1").toStdString() + "\r\n";
        const std::string chunk(MiB, 'o');
        std::vector<int> fds;
        for (int i = 0; i < kUploads; ++i) {
            const int fd = connectFrom(service().port, i);
            const std::string head = "POST /storage-v1/" + std::string(project) + "/b/bench-bucket/o/held/" + std::to_string(i) +
                                     ".mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Content-Length: " + std::to_string(kUploadBytes) + "\r\n\r\n";
            if (fd < 0 || !sendAll(fd, head)) continue;
            for (qint64 sent = 0; sent < kUploadBytes - MiB; sent += MiB)
                if (!sendAll(fd, chunk)) break;
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int fd : fds) ::close(fd);
    });
}
BENCHMARK(BM_HeldUploads)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Reads a stream's head and its first event's id.
std::string firstEventId(int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; got.find("\n\n", got.find("id: ")) == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
    const size_t at = got.find("id: ");
    return at == std::string::npos ? std::string() : got.substr(at + 4, got.find('\n', at) - at - 4);
}

std::string changesHead(const QString& uid, const std::string& after = {}) {
    return "GET /store-v1/" + std::string(project) + "/changes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + tokenFor(uid).toStdString() +
           "\r\n" + (after.empty() ? std::string() : "Last-Event-ID: " + after + "\r\n") + "\r\n";
}

void BM_ResumingStreams(benchmark::State& state) {
    measure(state, [](benchmark::State&) {
        const int first = connectFrom(service().port, 0);
        sendAll(first, changesHead("u1"));
        const std::string from = firstEventId(first);
        ::close(first);
        // 16 MB of changes, in batches of about a megabyte.
        const auto remote = RemoteStore::open({QStringLiteral("http://127.0.0.1:%1").arg(service().port), project, {},
                                               [t = tokenFor("u1")] { return std::optional<QString>(t); }, 60});
        const QString filler(8000, QLatin1Char('c'));
        for (qint64 written = 0, n = 0; written < kChangeBytes;) {
            QList<QPair<QStringList, DocumentWrite>> writes;
            for (int i = 0; i < 125; ++i, ++n, written += filler.size()) {
                DocumentWrite w;
                // Public, so every resuming stream is sent them.
                w.data = {{"text", filler}, {"owners", QVariantList{"u1", "public"}}};
                writes.append({{"templates-v1", QStringLiteral("c%1").arg(n)}, w});
            }
            remote->queue()->syncResult([&] { return remote->writeBatch(writes); });
        }
        std::vector<int> fds;
        for (int i = 0; i < kResuming; ++i) {
            const int fd = connectFrom(service().port, i % 8);
            if (fd >= 0 && sendAll(fd, changesHead(QStringLiteral("r%1").arg(i), from))) fds.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (int fd : fds) ::close(fd);
    });
}
BENCHMARK(BM_ResumingStreams)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

QueryData everything() {
    QueryData q;
    q.collection = {"events-v1"};
    return q;
}

void BM_QueryOverAllDocuments(benchmark::State& state) {
    const int clients = int(state.range(0));
    // The anchor: the embedded store answering the same query from the same file.
    double embeddedSeconds = 0;
    {
        const auto store = Store::open(service().dir.filePath("events.sqlite"));
        const auto started = BenchClock::now();
        const auto result = store->queue()->syncResult([&] { return store->runQuery(everything()); });
        embeddedSeconds = std::chrono::duration<double>(BenchClock::now() - started).count();
        if (result.documents.size() != kDocuments) state.SkipWithError("the embedded store does not answer");
    }
    double servedSeconds = 0;
    measure(state, [&](benchmark::State& st) {
        const auto started = BenchClock::now();
        std::vector<std::future<qsizetype>> answers;
        for (int c = 0; c < clients; ++c)
            answers.push_back(std::async(std::launch::async, [] {
                const auto remote = RemoteStore::open({QStringLiteral("http://127.0.0.1:%1").arg(service().port), project, {},
                                                       [t = tokenFor("u1")] { return std::optional<QString>(t); }, 120});
                const auto result = remote->queue()->syncResult([&] { return remote->runQuery(everything()); });
                if (result.error) std::fprintf(stderr, "query: %s\n", qPrintable(result.error->localizedDescription()));
                return result.error ? qsizetype(-1) : result.documents.size();
            }));
        for (auto& a : answers)
            if (a.get() != kDocuments) st.SkipWithError("a query did not bring every document");
        servedSeconds = std::chrono::duration<double>(BenchClock::now() - started).count();
    });
    state.counters["served_s"] = servedSeconds;
    state.counters["embedded_s"] = embeddedSeconds;
    state.counters["ratio_to_embedded"] = embeddedSeconds > 0 ? servedSeconds / (embeddedSeconds * clients) : 0;
}
BENCHMARK(BM_QueryOverAllDocuments)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HeldStreams(benchmark::State& state) {
    int stillOpen = 0;
    measure(state, [&](benchmark::State&) {
        std::vector<int> fds;
        for (int i = 0; i < kHeldStreams; ++i) {
            const int fd = connectFrom(service().port, i % 16);
            // A hundred users (kiosks) of 25 streams each: within a user's quota.
            if (fd >= 0 && sendAll(fd, changesHead(QStringLiteral("s%1").arg(i % kStreamUsers)))) fds.push_back(fd);
            else if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The ones not pushed out (no closing event, no end).
        for (int fd : fds) {
            std::string got;
            char buffer[4096];
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, size_t(n));
            if (n < 0 && got.find("event: closed") == std::string::npos) ++stillOpen;
            ::close(fd);
        }
    });
    state.counters["streams_held"] = stillOpen;
    state.counters["streams_limit"] = double(BackendService::Options{}.maxStreams);
}
BENCHMARK(BM_HeldStreams)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir home;
    // The service signs with the keys of the same data folder.
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName("tolva-bench");
        return serve(QString::fromLocal8Bit(argv[2]));
    }
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva-bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
