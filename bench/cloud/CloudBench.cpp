// Speed of the embedded cloud store: writes, a filtered and ordered query
// over 10,000 documents, and the delay from a write to its listener.
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/QuerySnapshot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace platform::cloud;

namespace {

constexpr int documentCount = 10000;

void waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::shared_ptr<Database> database(const char* project) {
    const QString name = QString::fromLatin1(project);
    auto app = CloudApp::instance(name);
    if (!app) app = CloudApp::configure(name, CloudOptions{name, "1:bench:linux", {}, {}, {}});
    return Database::database(app);
}

QVariantMap eventDocument(int i) {
    static const QStringList owners{"u1", "u2", "public", "reseller-r1", "u3"};
    return {{"owners", QVariantList{owners[i % 5], owners[(i / 5) % 5]}},
            {"status", i % 3 ? "live" : "draft"},
            {"date", QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(i) * 7919 % 100000000, Qt::UTC)},
            {"name", QStringLiteral("Event %1").arg(i)},
            {"settings", QVariantMap{{"countdownTimer", 3}, {"soundEnabled", true}}}};
}

// The 10,000 events, written once per run.
CollectionReference populatedEvents() {
    static std::optional<CollectionReference> events;
    if (!events) {
        events = database("bench-query")->collection("events-v1");
        int done = 0;
        for (int i = 0; i < documentCount; ++i)
            events->document(QStringLiteral("e%1").arg(i)).setData(eventDocument(i), [&](const auto&) { ++done; });
        waitUntil([&] { return done == documentCount; });
    }
    return *events;
}

Query pageQuery(const CollectionReference& events) {
    return events.whereFieldArrayContainsAny("owners", {"u1", "public", "reseller-r1"}).order("date", true).limit(20);
}

// The work runs on the store's thread: every figure is in real time.
void BM_WriteAwaited(benchmark::State& state) {
    auto events = database("bench-writes")->collection("events-v1");
    static int i = 0;
    for (auto _ : state) {
        bool done = false;
        events.document(QStringLiteral("w%1").arg(i % 1000)).setData(eventDocument(i), [&](const auto&) { done = true; });
        ++i;
        waitUntil([&] { return done; });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAwaited)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_WriteBatchOf100(benchmark::State& state) {
    auto events = database("bench-writes")->collection("events-v1");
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

void BM_QueryFilteredOrderedOver10k(benchmark::State& state) {
    const Query query = state.range(0) ? pageQuery(populatedEvents()) : populatedEvents().whereFieldIsEqualTo("status", "live").order("date");
    int matched = 0;
    for (auto _ : state) {
        bool done = false;
        query.getDocuments([&](const std::optional<QuerySnapshot>& s, const auto&) {
            matched = s ? s->count() : -1;
            done = true;
        });
        waitUntil([&] { return done; });
    }
    state.counters["documents"] = matched;
}
// 1: a page of 20 (array-contains-any, date descending); 0: every live event by date.
BENCHMARK(BM_QueryFilteredOrderedOver10k)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteToListenerSnapshot(benchmark::State& state) {
    auto events = populatedEvents();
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
