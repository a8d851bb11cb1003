// Stores 10,000 test actions while offline, then replays them all online
// through one "defaultQueue" with batches of 6, as the program wires it.
// Reports actions per second for both phases and the run's peak memory.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionQueues.h"
#include "Actions/Core/TestAction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

void BM_StoreThenReplay(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double storeSeconds = 0, replaySeconds = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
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
            ActionInput::TestAction in(Action::ActionResult::success, Action::InternetRequirement::internetRequiredOfflineable,
                                       true, 0);
            processor->run(std::make_shared<TestAction>(in, QUuid::createUuid()), {},
                           [&](ActionProcessor::ActionRunResult r) {
                               if (r == ActionProcessor::ActionRunResult::didNotExecutePending) ++pending;
                           });
        }
        spinUntil([&] { return pending.load() == n; });
        storeSeconds += timer.nsecsElapsed() / 1e9;

        timer.restart();
        processor->setReachabilityOverridenToReachable(true);
        spinUntil([&] { return successes->count.load() == n && serializer->countOfActionsOnDisk() == 0; });
        replaySeconds += timer.nsecsElapsed() / 1e9;
        processor->setReachabilityOverridenToReachable(false);
        spinUntil([&] { return !processor->processing(); });
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["stored_actions_per_s"] = n * runs / storeSeconds;
    state.counters["replayed_actions_per_s"] = n * runs / replaySeconds;
    state.counters["peak_rss_MB"] = peakRssMegabytes();
}
BENCHMARK(BM_StoreThenReplay)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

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
