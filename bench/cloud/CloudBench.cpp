// Speed of the embedded cloud store against raw SQLite in the same run:
// awaited writes, a page query (array-contains-any, ordered by date) over
// 10,000 and 100,000 documents, and the delay from a write to its listener.
// Each paired figure reports the medians of both and their ratio (raw time /
// project time: 1 is as fast as raw SQLite, 0.2 five times slower). The raw
// page query hands over what the store's does: each document's id and its
// fields decoded from the same stored form.
#include "common/Median.h"
#include "common/SmokeRun.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/QuerySnapshot.h"
#include "platform/cloud/ValueCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <sqlite3.h>

using namespace platform::cloud;

namespace {

using BenchClock = std::chrono::steady_clock;
double seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

void waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::shared_ptr<CloudApp> cloudApp(const QString& name) {
    auto app = CloudApp::instance(name);
    if (!app) {
        CloudOptions options;
        options.projectID = name;
        options.appID = "1:bench:linux";
        app = CloudApp::configure(name, options);
    }
    return app;
}

const QStringList owners{"u1", "u2", "public", "reseller-r1", "u3"};
const QVariantList pageOwners{"u1", "public", "reseller-r1"};

// The collection sizes of the page query; the smaller one also serves the
// other queries and the listener.
const int kSmall = benchsmoke::size(10000, 300), kLarge = benchsmoke::size(100000, 1000);

qint64 dateOf(int i) { return 1700000000000 + qint64(i) * 7919 % 100000000; }

QVariantMap eventDocument(int i) {
    return {{"owners", QVariantList{owners[i % 5], owners[(i / 5) % 5]}},
            {"status", i % 3 ? "live" : "draft"},
            {"date", QDateTime::fromMSecsSinceEpoch(dateOf(i), Qt::UTC)},
            {"name", QStringLiteral("Event %1").arg(i)},
            {"settings", QVariantMap{{"countdownTimer", 3}, {"soundEnabled", true}}}};
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) qFatal("sqlite: %s", error);
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) qFatal("sqlite: %s", sqlite3_errmsg(db));
    return s;
}

// The same events in plain tables: an index on the date, one on the owners.
class RawEvents {
public:
    explicit RawEvents(const QString& file) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        sqlite3_open(QFile::encodeName(file).constData(), &db_);
        exec(db_,
             "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, date INTEGER NOT NULL, data BLOB NOT NULL) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS events_by_date ON events (date, id);"
             "CREATE TABLE IF NOT EXISTS owners (id TEXT NOT NULL, owner TEXT NOT NULL, PRIMARY KEY (id, owner)) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS owners_by_owner ON owners (owner, id);");
        upsert_ = prepare(db_, "INSERT OR REPLACE INTO events (id, date, data) VALUES (?1, ?2, ?3)");
        clearOwners_ = prepare(db_, "DELETE FROM owners WHERE id = ?1");
        addOwner_ = prepare(db_, "INSERT OR IGNORE INTO owners (id, owner) VALUES (?1, ?2)");
        page_ = prepare(db_,
                        "SELECT id, data FROM events e WHERE EXISTS (SELECT 1 FROM owners o WHERE o.id = e.id AND o.owner IN (?1, ?2, ?3))"
                        " ORDER BY date DESC, id DESC LIMIT 20");
    }
    ~RawEvents() {
        for (sqlite3_stmt* s : {upsert_, clearOwners_, addOwner_, page_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    sqlite3* db() const { return db_; }

    // One durable transaction: the event and its owners.
    void write(const QString& id, int i) {
        exec(db_, "BEGIN IMMEDIATE");
        add(id.toUtf8(), i);
        exec(db_, "COMMIT");
    }

    // The event and its owners, in the open transaction.
    void add(const QByteArray& id, int i) {
        const QByteArray data = ValueCodec::encode(eventDocument(i));
        sqlite3_bind_text(upsert_, 1, id.constData(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_int64(upsert_, 2, dateOf(i));
        sqlite3_bind_blob(upsert_, 3, data.constData(), int(data.size()), SQLITE_STATIC);
        step(upsert_);
        sqlite3_bind_text(clearOwners_, 1, id.constData(), int(id.size()), SQLITE_STATIC);
        step(clearOwners_);
        for (const QVariant& owner : eventDocument(i)["owners"].toList()) {
            const QByteArray o = owner.toString().toUtf8();
            sqlite3_bind_text(addOwner_, 1, id.constData(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_text(addOwner_, 2, o.constData(), int(o.size()), SQLITE_STATIC);
            step(addOwner_);
        }
    }

    // The page as a caller uses it: each row's id and its fields decoded
    // (what the store hands over), or with `decode` false the rows only.
    int page(bool decode = true) {
        QList<QByteArray> values;
        for (int k = 0; k < 3; ++k) {
            values.append(pageOwners[k].toString().toUtf8());
            sqlite3_bind_text(page_, k + 1, values[k].constData(), int(values[k].size()), SQLITE_STATIC);
        }
        QList<std::pair<QString, QVariantMap>> documents;
        documents.reserve(20);
        int rows = 0;
        while (sqlite3_step(page_) == SQLITE_ROW) {
            const void* blob = sqlite3_column_blob(page_, 1);
            if (decode) {
                auto data = ValueCodec::decode(QByteArray::fromRawData(static_cast<const char*>(blob), sqlite3_column_bytes(page_, 1)));
                if (!data) qFatal("raw page: an unreadable row");
                documents.append({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(page_, 0)), sqlite3_column_bytes(page_, 0)),
                                  std::move(*data)});
            } else {
                benchmark::DoNotOptimize(blob);
            }
            ++rows;
        }
        sqlite3_reset(page_);
        benchmark::DoNotOptimize(documents);
        return rows;
    }

private:
    static void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) qFatal("sqlite step failed");
        sqlite3_reset(s);
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt *upsert_ = nullptr, *clearOwners_ = nullptr, *addOwner_ = nullptr, *page_ = nullptr;
};

// The events collection with `count` documents, and the same in raw tables.
// Both are filled in one transaction each; the store's file is written in
// its plain document form and indexed when the store opens it.
struct Populated {
    CollectionReference events;
    std::unique_ptr<RawEvents> raw;
};
Populated& populated(int count) {
    static std::map<int, Populated> made;
    if (auto it = made.find(count); it != made.end()) return it->second;
    const QString name = QStringLiteral("bench-query-%1").arg(count);
    auto app = cloudApp(name);
    auto raw = std::make_unique<RawEvents>(QFileInfo(app->databaseFilePath()).absolutePath() + "/raw-" + name + ".sqlite");
    {
        sqlite3* file = nullptr;
        QDir().mkpath(QFileInfo(app->databaseFilePath()).absolutePath());
        sqlite3_open(QFile::encodeName(app->databaseFilePath()).constData(), &file);
        exec(file,
             "PRAGMA journal_mode=WAL; BEGIN;"
             "CREATE TABLE documents (parent TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, PRIMARY KEY (parent, id)) WITHOUT ROWID;");
        sqlite3_stmt* insert = prepare(file, "INSERT INTO documents VALUES ('events-v1', ?1, ?2)");
        // Autocommit per row would take minutes: the raw side fills in one transaction too.
        exec(raw->db(), "BEGIN");
        for (int i = 0; i < count; ++i) {
            const QByteArray id = QStringLiteral("e%1").arg(i).toUtf8(), data = ValueCodec::encode(eventDocument(i));
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 2, data.constData(), int(data.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) qFatal("sqlite: %s", sqlite3_errmsg(file));
            sqlite3_reset(insert);
            raw->add(id, i);
        }
        sqlite3_finalize(insert);
        exec(file, "COMMIT");
        exec(raw->db(), "COMMIT");
        sqlite3_close(file);
    }
    return made.emplace(count, Populated{Database::database(app)->collection("events-v1"), std::move(raw)}).first->second;
}

Query pageQuery(const CollectionReference& events) {
    return events.whereFieldArrayContainsAny("owners", pageOwners).order("date", true).limit(20);
}

int awaitQuery(const Query& query) {
    bool done = false;
    int matched = 0;
    query.getDocuments([&](const std::optional<QuerySnapshot>& s, const auto&) {
        matched = s ? s->count() : -1;
        done = true;
    });
    waitUntil([&] { return done; });
    return matched;
}

// Pairs each project run with a raw run; the iteration time is the
// project's. The ratio is of the medians, which a busy machine moves least.
template <class Project, class Raw>
void paired(benchmark::State& state, Project&& project, Raw&& raw) {
    std::vector<double> projectTimes, rawTimes;
    for (auto _ : state) {
        auto start = BenchClock::now();
        raw();
        const double r = seconds(BenchClock::now() - start);
        start = BenchClock::now();
        project();
        const double p = seconds(BenchClock::now() - start);
        rawTimes.push_back(r);
        projectTimes.push_back(p);
        state.SetIterationTime(p);
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double rawMedian = median(rawTimes), projectMedian = median(projectTimes);
    state.counters["median_us"] = benchmark::Counter(projectMedian * 1e6);
    state.counters["raw_median_us"] = benchmark::Counter(rawMedian * 1e6);
    state.counters["ratio"] = benchmark::Counter(projectMedian > 0 ? rawMedian / projectMedian : 0);
}

// The work runs on the store's thread: every figure is in real time.
void BM_WriteAwaited(benchmark::State& state) {
    auto events = Database::database(cloudApp("bench-writes"))->collection("events-v1");
    static RawEvents raw(QFileInfo(cloudApp("bench-writes")->databaseFilePath()).absolutePath() + "/raw-writes.sqlite");
    // The store indexes the fields the page query uses, as the raw tables do.
    awaitQuery(pageQuery(events));
    static int i = 0;
    paired(
        state,
        [&] {
            bool done = false;
            events.document(QStringLiteral("w%1").arg(i % 1000)).setData(eventDocument(i), [&](const auto&) { done = true; });
            waitUntil([&] { return done; });
        },
        [&] {
            ++i;  // every write changes the document
            raw.write(QStringLiteral("w%1").arg(i % 1000), i);
        });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAwaited)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WriteBatchOf100(benchmark::State& state) {
    auto events = Database::database(cloudApp("bench-writes"))->collection("events-v1");
    static int i = 0;
    for (auto _ : state) {
        int done = 0;
        for (int k = 0; k < 100; ++k, ++i)
            events.document(QStringLiteral("w%1").arg(i % 1000)).setData(eventDocument(i), [&](const auto&) { ++done; });
        waitUntil([&] { return done == 100; });
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_WriteBatchOf100)->UseRealTime()->Unit(benchmark::kMillisecond);

// A page of 20 by array-contains-any, date descending, over range(0) documents.
void BM_PageQuery(benchmark::State& state) {
    Populated& p = populated(int(state.range(0)));
    const Query query = pageQuery(p.events);
    // The first query after the store opens builds its index over the whole
    // collection: a one-time cost that stays out of the steady state.
    int matched = awaitQuery(query), rawMatched = p.raw->page();
    paired(state, [&] { matched = awaitQuery(query); }, [&] { rawMatched = p.raw->page(); });
    // For reference, the raw rows without decoding them.
    std::vector<double> rowsOnly;
    for (int k = 0; k < benchsmoke::size(201, 3); ++k) {
        const auto start = BenchClock::now();
        p.raw->page(false);
        rowsOnly.push_back(seconds(BenchClock::now() - start));
    }
    state.counters["raw_rows_only_median_us"] = benchmark::Counter(benchcommon::median(rowsOnly) * 1e6);
    state.counters["documents"] = matched;
    if (matched != rawMatched) state.SkipWithError("the raw query returned another count");
}
BENCHMARK(BM_PageQuery)->Arg(kSmall)->Arg(kLarge)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every live event by date over 10,000 documents (no anchor: a large result).
void BM_QueryAllLiveByDate(benchmark::State& state) {
    const Query query = populated(kSmall).events.whereFieldIsEqualTo("status", "live").order("date");
    int matched = 0;
    for (auto _ : state) matched = awaitQuery(query);
    state.counters["documents"] = matched;
}
BENCHMARK(BM_QueryAllLiveByDate)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteToListenerSnapshot(benchmark::State& state) {
    auto events = populated(kSmall).events;
    int snapshots = 0;
    auto registration = pageQuery(events).addSnapshotListener([&](const auto&, const auto&) { ++snapshots; });
    waitUntil([&] { return snapshots == 1; });
    auto newest = events.document("newest");
    static int i = 0;  // every write must change the document, across runs too
    for (auto _ : state) {
        const int before = snapshots;
        newest.setData({{"owners", QVariantList{"public"}}, {"date", QDateTime::fromMSecsSinceEpoch(1800000000000, Qt::UTC)}, {"n", ++i}});
        waitUntil([&] { return snapshots > before; });
    }
    registration->remove();
}
BENCHMARK(BM_WriteToListenerSnapshot)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Private data folder: the benchmark never touches the user's store.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva-bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
