// Stores N test actions while offline (N = 1k, 10k, 100k), then replays them
// all online through one "defaultQueue" with batches of 6, as the program
// wires it. Beside it, in the same run, the plain durable-write anchor: N
// files of the same size written (write, fsync, rename), then read and
// unlinked. Reports the combined store + replay rate as a ratio to the
// anchor's, the replay time per action and the peak memory.
//
// The phases alternate: anchor writes, store, anchor reads and unlinks,
// replay. Both sides thus create their files after the same removals: ext4
// without a journal passes over inodes freed in the last minutes when it
// makes a file, so files made just after N others were unlinked cost time
// that grows with N, and the side that came second would pay it alone.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionQueues.h"
#include "Actions/Core/TestAction.h"
#include "common/SmokeRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace Actions;

namespace {

class TestActions : public ActionDeserializer, public ActionQueuesProvider {
public:
    ActionPtr deserialize(Action::Types type, const QByteArray& data, const QUuid& uuid) override {
        if (type != ActionInput::TestAction::testKind) return nullptr;
        const auto in = ActionInput::TestAction::fromJson(QJsonDocument::fromJson(data).object());
        return in ? std::make_shared<TestAction>(*in, uuid) : nullptr;
    }
    platform::OperationQueuePtr operationQueue(const ActionPtr&) override { return queue; }
    std::optional<int> processBatchMax() const override { return 6; }
    platform::OperationQueuePtr queue = std::make_shared<platform::OperationQueue>(QStringLiteral("defaultQueue"));
};

class Successes : public ActionProcessorDelegate {
public:
    void actionProcessorDidUpdate(bool success) override {
        if (success) ++count;
    }
    std::atomic<int> count{0};
};

void spinUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(100);
    }
}

double peakRssMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

ActionInput::TestAction successInput() {
    return ActionInput::TestAction(Action::ActionResult::success, Action::InternetRequirement::internetRequiredOfflineable, true, 0);
}

// The anchor's files: one per uuid in `folder`.
struct AnchorFiles {
    QByteArray folder;
    std::vector<QUuid> uuids;
    QByteArray path(const QUuid& uuid) const { return folder + "/" + uuid.toByteArray(QUuid::WithoutBraces); }
};

// Writes, fsyncs and renames one file of `bytes` per uuid.
double durableWritesSeconds(const AnchorFiles& files, const QByteArray& bytes) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray temp = files.folder + "/tmp";
    for (const auto& uuid : files.uuids) {
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.constData(), bytes.size()) != bytes.size() || ::fsync(fd) != 0) std::abort();
        ::close(fd);
        if (::rename(temp.constData(), files.path(uuid).constData()) != 0) std::abort();
    }
    return timer.nsecsElapsed() / 1e9;
}

// Reads and unlinks the files written above.
double readAndUnlinkSeconds(const AnchorFiles& files, qsizetype bytes) {
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    for (const auto& uuid : files.uuids) {
        const QByteArray name = files.path(uuid);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::read(fd, buffer, sizeof buffer) != bytes) std::abort();
        ::close(fd);
        if (::unlink(name.constData()) != 0) std::abort();
    }
    return timer.nsecsElapsed() / 1e9;
}

double currentRssMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_StoreThenReplay(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Callers hand actions in over time; at most this many wait to be stored.
    const int window = 1000;
    double anchorSeconds = 0, projectSeconds = 0, replaySeconds = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QByteArray json = QJsonDocument(successInput().toJson()).toJson(QJsonDocument::Compact);
        QDir().mkpath(dir.path() + "/anchor");
        AnchorFiles anchor{QFile::encodeName(dir.path() + "/anchor"), {}};
        anchor.uuids.reserve(n);
        for (int i = 0; i < n; ++i) anchor.uuids.push_back(QUuid::createUuid());
        anchorSeconds += durableWritesSeconds(anchor, json);

        ActionSerializer::setPrefixTerminator(QChar('|'));
        auto actions = std::make_shared<TestActions>();
        auto serializer = std::make_shared<ActionSerializer>(dir.path());
        serializer->setDelegate(actions);
        auto queues = std::make_shared<ActionQueues>();
        queues->setDelegate(actions);
        auto processor = ActionProcessor::create(serializer, queues,
                                                 std::make_shared<platform::Defaults>(dir.path() + "/defaults.ini"));
        auto successes = std::make_shared<Successes>();
        processor->setDelegate(successes);
        processor->setRetryIntervalPerAction(60.0);
        processor->setReachabilityOverridenToReachable(false);

        std::atomic<int> pending{0};
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            if (i - pending.load() >= window) spinUntil([&] { return i - pending.load() < window; });
            processor->run(std::make_shared<TestAction>(successInput(), QUuid::createUuid()), {},
                           [&](ActionProcessor::ActionRunResult r) {
                               if (r == ActionProcessor::ActionRunResult::didNotExecutePending) ++pending;
                           });
        }
        spinUntil([&] { return pending.load() == n; });
        const double storeSeconds = timer.nsecsElapsed() / 1e9;
        state.counters["stored_rss_MB"] = currentRssMegabytes();

        anchorSeconds += readAndUnlinkSeconds(anchor, json.size());
        timer.restart();
        processor->setReachabilityOverridenToReachable(true);
        spinUntil([&] { return successes->count.load() == n && serializer->countOfActionsOnDisk() == 0; });
        const double replay = timer.nsecsElapsed() / 1e9;
        replaySeconds += replay;
        projectSeconds += storeSeconds + replay;
        processor->setReachabilityOverridenToReachable(false);
        spinUntil([&] { return !processor->processing(); });
        // The next run starts once everything of this one is gone.
        std::weak_ptr<ActionProcessor> gone = processor;
        processor.reset();
        spinUntil([&] { return gone.expired(); });
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["actions_per_s"] = n * runs / projectSeconds;
    state.counters["anchor_per_s"] = n * runs / anchorSeconds;
    state.counters["ratio_to_anchor"] = anchorSeconds / projectSeconds;
    state.counters["replay_ms_per_action"] = replaySeconds * 1000.0 / (n * runs);
    state.counters["peak_rss_MB"] = peakRssMegabytes();
}
BENCHMARK(BM_StoreThenReplay)
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (benchsmoke::on()) b->Arg(20);
        else b->Arg(1000)->Arg(10000)->Arg(100000);
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8() + "/data");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8() + "/config");
    qputenv("XDG_CACHE_HOME", home.path().toUtf8() + "/cache");
    QCoreApplication app(argc, argv);  // the main queue carries progress updates
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
