#pragma once
// Test-side pieces around a real processor: a test action that records its
// runs, a deserializer and a one-queue provider like the program's, a log
// capture and a harness that builds a processor over its own folder.

#include "Actions/Core/ActionDeserializer.h"
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionQueues.h"
#include "Actions/Core/ActionQueuesProvider.h"
#include "Actions/Core/ActionSerializer.h"
#include "Actions/Core/TestAction.h"

#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace actionstest {

using namespace Actions;
using R = Action::ActionResult;
using Need = Action::InternetRequirement;
using Will = ActionProcessor::ActionWillExecuteResult;
using RunResult = ActionProcessor::ActionRunResult;

// Kinds of the recording action: 1 carries the prefix "001|", 2 "002|", 3 none.
constexpr qint64 firstKind = 1, secondKind = 2, plainKind = 3;

// Thread-safe record of runs; optionally appended to a file as
// "<pid> <uuid> <archive file present: 1|0>" lines.
class RunRecorder {
public:
    struct Entry {
        QUuid uuid;
        qint64 kind;
        bool archivePresent;
    };
    RunRecorder(QString archiveDir, QString runsFile = {}) : archiveDir_(std::move(archiveDir)), runsFile_(std::move(runsFile)) {}
    void started(const Action& a);
    void finished();
    void scheduled() { ++scheduled_; }
    // Delayed runs whose finish waits on the Clock.
    int scheduledCount() const { return scheduled_.load(); }
    std::vector<Entry> runs() const;
    int runCount(const QUuid& uuid) const;
    int maxActive() const { return maxActive_.load(); }
    // While set, every run ends with a retryable failure (a peer not ready yet).
    std::atomic<bool> failing{false};

private:
    QString archiveDir_, runsFile_;
    mutable std::mutex mutex_;
    std::vector<Entry> runs_;
    std::atomic<int> active_{0}, maxActive_{0}, scheduled_{0};
};

class RecordingAction : public TestAction {
public:
    RecordingAction(const ActionInput::TestAction& in, const QUuid& uuid, std::shared_ptr<RunRecorder> recorder)
        : TestAction(in, uuid), recorder_(std::move(recorder)) {}
    Types type() const override { return input().type; }
    std::optional<QString> filenamePrefix() const override;
    ActionResult result() const override;
    void run() override;
    void finishOperation() override;

private:
    std::shared_ptr<RunRecorder> recorder_;
    std::atomic<bool> failedRun_{false};
};

class TestDeserializer : public ActionDeserializer {
public:
    explicit TestDeserializer(std::shared_ptr<RunRecorder> r) : recorder(std::move(r)) {}
    ActionPtr deserialize(Action::Types type, const QByteArray& data, const QUuid& uuid) override;
    std::shared_ptr<RunRecorder> recorder;
};

class OneQueueProvider : public ActionQueuesProvider {
public:
    explicit OneQueueProvider(std::optional<int> max) : batchMax(max) {}
    platform::OperationQueuePtr operationQueue(const ActionPtr&) override { return queue; }
    std::optional<int> processBatchMax() const override { return batchMax; }
    platform::OperationQueuePtr queue = std::make_shared<platform::OperationQueue>(QStringLiteral("defaultQueue"));
    std::optional<int> batchMax;
};

// Collects the library's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    int count(const QString& fragment) const;
    // Only lines logged on the calling thread: those of calls it made itself.
    int countOnThisThread(const QString& fragment) const;
    QStringList lines() const;

private:
    struct Lines {
        std::mutex mutex;
        QStringList lines;
        std::vector<std::thread::id> threads;  // of each line
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// What the two callbacks of run() reported.
struct Outcome {
    std::optional<Will> will() const;
    std::optional<RunResult> result() const;
    ActionProcessor::WillExecuteBlock willBlock();
    ActionProcessor::CompletionBlock resultBlock();

private:
    struct State {
        std::mutex mutex;
        std::optional<Will> will;
        std::optional<RunResult> result;
    };
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

struct Harness {
    explicit Harness(const QString& base, std::optional<int> batchMax = 6, const QString& runsFile = {});
    ~Harness();

    std::shared_ptr<RecordingAction> recording(qint64 kind, R desired, Need need = Need::internetRequiredOfflineable,
                                               double delay = 0, bool canStart = true) const;
    // Runs the action and waits until both callbacks have been called.
    Outcome runAndWait(const ActionPtr& action) const;
    int stored() const;
    bool archived(const Action& a) const;
    // Until nothing is in flight and no stored action is left.
    bool drain(int timeoutMs = 10000) const;

    QString base;
    std::shared_ptr<platform::Defaults> defaults;
    std::shared_ptr<RunRecorder> recorder;
    std::shared_ptr<TestDeserializer> deserializer;
    std::shared_ptr<OneQueueProvider> provider;
    ActionSerializerPtr serializer;
    std::shared_ptr<ActionQueues> queues;
    ActionProcessorPtr processor;
    std::shared_ptr<std::atomic<bool>> online = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace actionstest
