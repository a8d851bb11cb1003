#pragma once
// The front door of the action queue. run() decides from the action's network
// need, the reachability, canStart and the paused flag whether an action runs
// now, is stored to run later, or fails at once. Every action that needs the
// network is stored before it runs; stored actions are replayed in batches.
//
// All bookkeeping state lives on the processor's serial queue; an action is
// entered in the in-flight table before it can run and leaves it only once
// its files are gone from disk, and only one batch is loaded at a time, so a
// stored action never runs twice at once.

#include "Actions/Core/Action.h"
#include "Actions/Core/ActionProcessorDelegate.h"
#include "Actions/Core/ActionSerializer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Actions {

class ActionProgress;
class ActionQueues;

class ActionProcessor : public std::enable_shared_from_this<ActionProcessor> {
public:
    enum class ActionWillExecuteResult { willExecuteNow, willExecuteLater, willNotExecuteFailure, willNotExecuteUserCancelled };
    enum class ActionRunResult {
        didNotExecuteWithFailure,
        didNotExecutePending,
        executedWithSuccess,
        executedWithFailureNonFinal,
        executedWithFailureIsFinal
    };
    using WillExecuteBlock = std::function<void(ActionWillExecuteResult)>;
    using CompletionBlock = std::function<void(ActionRunResult)>;
    // The provider calls the reply once, on any thread; the first flag says
    // whether the network is reachable, the second is not used.
    using ReachabilityReply = std::function<void(bool reachable, bool)>;
    using Reachability = std::function<void(ReachabilityReply)>;

    // The process-wide processor: the one its owner (the program's context,
    // a test) put into the slot; null while none is set.
    static std::shared_ptr<ActionProcessor> shared();
    static void setShared(std::shared_ptr<ActionProcessor> processor);
    // A processor over ActionSerializer::shared(), ActionQueues::shared() and
    // the standard defaults.
    static std::shared_ptr<ActionProcessor> makeStandard();
    // A processor of its own (tests, tools); it attaches itself to `queues`.
    static std::shared_ptr<ActionProcessor> create(ActionSerializerPtr serializer, std::shared_ptr<ActionQueues> queues,
                                                   std::shared_ptr<platform::Defaults> defaults);
    ~ActionProcessor();

    std::shared_ptr<ActionProcessorDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<ActionProcessorDelegate>& delegate);  // held weakly
    const std::shared_ptr<ActionProgress>& progress() const { return progress_; }
    Reachability reachability() const;
    void setReachability(Reachability provider);
    std::optional<bool> reachabilityOverridenToReachable() const;
    void setReachabilityOverridenToReachable(std::optional<bool> reachable);
    bool paused() const { return paused_.load(); }
    void setPaused(bool paused);
    // How long an action that failed retryably stays out of batches; the
    // processor looks at the disk again by itself when the interval ends.
    std::optional<double> retryIntervalPerAction() const;
    void setRetryIntervalPerAction(std::optional<double> seconds);

    // True while actions are in flight.
    bool processing() const { return inFlightCount_.load() > 0; }
    // The number of stored actions.
    int processingRemaining() const;
    int actionsProcessingCount() const { return inFlightCount_.load(); }
    // The last successful action that needed the network ("lastUploadISO8601String").
    std::optional<QDateTime> lastUpload() const;
    void setLastUpload(const std::optional<QDateTime>& date);

    // An action that runs at once though storing it failed has nothing on
    // disk to retry: a retryable failure is then reported as final, and the
    // caller, which keeps its own data outside the data folder, decides.
    void run(const ActionPtr& action, WillExecuteBlock willExecuteBlock = {}, CompletionBlock completionBlock = {});
    // Asks the reachability and, when reachable and not paused, starts the
    // next replay batch. Any thread.
    void reachabilityChanged();
    // Books a finished action; called by the completion operation. Returns
    // once the action has left the in-flight table.
    void actionDidFinish(const ActionPtr& action);

    const ActionSerializerPtr& serializer() const { return serializer_; }
    const std::shared_ptr<ActionQueues>& queues() const { return queues_; }

    ActionProcessor(const ActionProcessor&) = delete;
    ActionProcessor& operator=(const ActionProcessor&) = delete;

private:
    struct InFlight {
        QString archiveURL;
        std::optional<QString> prefix;
    };
    struct FinishedAction {
        QUuid uuid;
        QString dataURL;  // archive file for a retryable failure, else data file
        std::optional<QDateTime> lastFailure;
        QDateTime completion;
        bool completedSuccessfully = false;
        int failureCount = 0;
    };

    ActionProcessor(ActionSerializerPtr serializer, std::shared_ptr<ActionQueues> queues,
                    std::shared_ptr<platform::Defaults> defaults);

    void reachabilityCheck(std::function<void(bool)> continuation);
    void updateProgress();
    void process(bool reachable);
    void execute(const ActionPtr& action, WillExecuteBlock willExecuteBlock, CompletionBlock completionBlock);
    std::optional<int> processBatchMax() const;

    // On queue_ only.
    void selectBatch();
    void startBatch(std::vector<ActionSerializer::Entry> entries, int excludedCount);
    // Asks for a batch again after `afterMs`, unless an earlier look is due.
    void wakeForRetry(qint64 afterMs);
    void enter(const ActionPtr& action, const QString& archiveURL);
    void leave(const ActionPtr& action);
    void book(const ActionPtr& action, Action::ActionResult result);
    void afterStep(bool success);
    void postOfflineDataUploaded();

    ActionSerializerPtr serializer_;
    std::shared_ptr<ActionQueues> queues_;
    std::shared_ptr<platform::Defaults> defaults_;
    std::shared_ptr<ActionProgress> progress_;
    platform::DispatchQueuePtr queue_;

    mutable std::mutex configMutex_;
    std::weak_ptr<ActionProcessorDelegate> delegate_;
    Reachability reachability_;
    std::optional<bool> override_;
    std::optional<double> retryInterval_;
    std::atomic<bool> paused_{false};
    std::atomic<int> inFlightCount_{0};

    // Confined to queue_.
    QHash<QUuid, InFlight> actionsProcessing_;
    QHash<QUuid, FinishedAction> retryableActionsFailedRecently_;
    QSet<QUuid> unstored_;  // running though storing failed
    // Actions that ended with another outcome since start: only their number is used.
    qint64 finishedActions_ = 0;
    bool offlineDataToReport_ = false;
    bool offlineDataUploaded_ = false;
    bool loadingBatch_ = false;
    bool batchWanted_ = false;
    std::optional<platform::Clock::TimePoint> retryWake_;
    // Delayed looks still waiting (queue only); they end with the processor.
    std::vector<platform::Clock::TimerId> timers_;
    void lookAfter(platform::Clock::Duration delay, std::function<void(ActionProcessor&)> look);
};

using ActionProcessorPtr = std::shared_ptr<ActionProcessor>;

}  // namespace Actions
