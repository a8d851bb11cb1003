// A write through the remote store while its service is unreachable (the
// address refuses connections): the write is kept on disk, shown in the
// local copy and tried at the service once. The anchor is what a kiosk must
// do at the least to keep the same write across a crash: one durable SQLite
// write of the same document (WAL, synchronous=FULL, one transaction).
// Reports the medians of both and their ratio (anchor time / store time: 1
// is as fast as the anchor, 0.2 five times slower).
#include "common/Median.h"
#include "common/SmokeRun.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ValueCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform::cloud;

namespace {

using BenchClock = std::chrono::steady_clock;
double seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

QVariantMap eventDocument(int i) {
    return {{"owners", QVariantList{"u1", "public"}},
            {"status", i % 3 ? "live" : "draft"},
            {"date", QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(i) * 7919, Qt::UTC)},
            {"name", QStringLiteral("Event %1").arg(i)},
            {"settings", QVariantMap{{"countdownTimer", 3}, {"soundEnabled", true}}}};
}

// A loopback port bound but not listening: connections to it are refused
// for as long as the benchmark holds it.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("cannot hold a loopback port");
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class DurableTable {
public:
    explicit DurableTable(const QString& file) {
        if (sqlite3_open(file.toUtf8().constData(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE documents (parent TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, PRIMARY KEY (parent, id)) WITHOUT ROWID;",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO documents (parent, id, data) VALUES ('events-v1', ?1, ?2)", -1, &upsert_, nullptr) != SQLITE_OK)
            qFatal("sqlite: %s", sqlite3_errmsg(db_));
    }
    ~DurableTable() {
        sqlite3_finalize(upsert_);
        sqlite3_close(db_);
    }
    void write(const QString& id, const QVariantMap& data) {
        const QByteArray key = id.toUtf8(), bytes = ValueCodec::encode(data);
        sqlite3_bind_text(upsert_, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(upsert_, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(upsert_) != SQLITE_DONE) qFatal("sqlite: %s", sqlite3_errmsg(db_));
        sqlite3_reset(upsert_);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
};

void BM_WriteWhileServiceUnreachable(benchmark::State& state) {
    QTemporaryDir dir;
    RefusingPort refusing;
    const auto store = RemoteStore::open({QStringLiteral("http://127.0.0.1:%1").arg(refusing.port()), "bench-events", dir.filePath("service.pin"),
                                          [] { return std::optional<QString>(QStringLiteral("token")); }, 5},
                                         dir.filePath("copy.sqlite"));
    DurableTable anchor(dir.filePath("anchor.sqlite"));
    std::vector<double> storeTimes, anchorTimes;
    int i = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("w%1").arg(i % 1000);
        const QVariantMap data = eventDocument(i++);
        auto start = BenchClock::now();
        anchor.write(id, data);
        anchorTimes.push_back(seconds(BenchClock::now() - start));
        DocumentWrite w;
        w.data = data;
        start = BenchClock::now();
        if (store->queue()->syncResult([&] { return store->write({"events-v1", id}, w); })) {
            state.SkipWithError("the store refused a write");
            break;
        }
        const double s = seconds(BenchClock::now() - start);
        storeTimes.push_back(s);
        state.SetIterationTime(s);
    }
    if (store->queue()->syncResult([&] { return store->reachable(); })) state.SkipWithError("the service counted as reachable");
    const double storeMedian = benchcommon::median(storeTimes), anchorMedian = benchcommon::median(anchorTimes);
    state.counters["median_us"] = benchmark::Counter(storeMedian * 1e6);
    state.counters["anchor_median_us"] = benchmark::Counter(anchorMedian * 1e6);
    state.counters["ratio"] = benchmark::Counter(storeMedian > 0 ? anchorMedian / storeMedian : 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteWhileServiceUnreachable)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(benchsmoke::size(300, 5));

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva-bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
