/*
 * Decides when actions run, keeps on disk those that must wait, and loads them again in batches
 * when reachability, a finished action or a timer gives reason to. A new action comes in through
 * run(); stored ones come through process(), selectBatch() and startBatch(), and both paths meet
 * in execute(). Outcomes return through actionDidFinish(), book() and afterStep(), which asks for
 * the next batch. The in-flight table, recent failures and batch flags are touched only on one
 * serial queue, while configMutex_ guards the settings.
 */
#include "Actions/Core/ActionProcessor.h"

#include "Actions/Core/ActionProgress.h"
#include "Actions/Core/ActionQueues.h"
#include "Actions/Core/DateFormatter.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/foundation/NotificationCenter.h"

#include <QFileInfo>
#include <QStringList>
#include <mutex>

namespace Actions {

namespace {
const QString lastUploadKey = QStringLiteral("lastUploadISO8601String");
const QString progressUpdated = QStringLiteral("ActionProgressUpdated");
const QString offlineDataUploaded = QStringLiteral("OfflineDataWasUploaded");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QDateTime now() { return platform::Clock::shared().currentDate(); }

// An empty block is returned unwrapped, so that later tests for a missing block still work; a
// wrapper around it would look callable and throw when called.
ActionProcessor::CompletionBlock retryableAsFinal(ActionProcessor::CompletionBlock block) {
    if (!block) return block;
    return [block = std::move(block)](ActionProcessor::ActionRunResult r) {
        using R = ActionProcessor::ActionRunResult;
        block(r == R::executedWithFailureNonFinal ? R::executedWithFailureIsFinal : r);
    };
}

std::mutex sharedMutex;
std::shared_ptr<ActionProcessor> sharedSlot;
}  // namespace

// Empty until setShared() has been called. The caller gets its own strong reference, so a later
// replacement does not take the processor away during use.
std::shared_ptr<ActionProcessor> ActionProcessor::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedSlot;
}

void ActionProcessor::setShared(std::shared_ptr<ActionProcessor> processor) {
    std::lock_guard lock(sharedMutex);
    sharedSlot = std::move(processor);
}

// The deleter does nothing, so releasing the processor leaves the standard defaults object alone.
std::shared_ptr<ActionProcessor> ActionProcessor::makeStandard() {
    // The standard defaults live for the whole run.
    return create(ActionSerializer::shared(), ActionQueues::shared(),
                  std::shared_ptr<platform::Defaults>(&platform::Defaults::standard(), [](platform::Defaults*) {}));
}

std::shared_ptr<ActionProcessor> ActionProcessor::create(ActionSerializerPtr serializer, std::shared_ptr<ActionQueues> queues,
                                                         std::shared_ptr<platform::Defaults> defaults) {
    std::shared_ptr<ActionProcessor> p(new ActionProcessor(std::move(serializer), queues, std::move(defaults)));
    // The back links are made here and not in the constructor, because they need a shared_ptr that
    // already owns the processor.
    queues->attachProcessor(p);
    p->progress_->setProcessor(p);
    return p;
}

ActionProcessor::ActionProcessor(ActionSerializerPtr serializer, std::shared_ptr<ActionQueues> queues,
                                 std::shared_ptr<platform::Defaults> defaults)
    : serializer_(std::move(serializer)),
      queues_(std::move(queues)),
      defaults_(std::move(defaults)),
      progress_(std::make_shared<ActionProgress>()),
      queue_(platform::DispatchQueue::serial(QStringLiteral("com.vorlap.ActionProcessor"))) {}

ActionProcessor::~ActionProcessor() {
    // A look that has already been put on the queue is not cancelled here; it finds its weak
    // pointer expired and returns.
    for (const auto timer : timers_) platform::Clock::shared().cancel(timer);
}

// Runs look on the processor's queue once the delay is over, unless the processor is gone by then.
// The timer holds only a weak reference, so a pending look does not keep the processor alive.
void ActionProcessor::lookAfter(platform::Clock::Duration delay, std::function<void(ActionProcessor&)> look) {
    platform::assertOn(queue_);
    std::weak_ptr<ActionProcessor> weak = weak_from_this();
    // The callback needs the id that scheduleAfter() returns only after the callback has been
    // built, so both sides share this holder and it is filled in afterwards.
    auto id = std::make_shared<platform::Clock::TimerId>(0);
    // The look runs on the queue, after this function has noted the id.
    *id = platform::Clock::shared().scheduleAfter(delay, [weak, id, queue = queue_, look = std::move(look)] {
        queue->async([weak, id, look] {
            auto self = weak.lock();
            if (!self) return;
            std::erase(self->timers_, *id);
            look(*self);
        });
    });
    timers_.push_back(*id);
}

// The delegate is held weakly, so the answer is null once its owner has released it; callers must
// test it.
std::shared_ptr<ActionProcessorDelegate> ActionProcessor::delegate() const {
    std::lock_guard lock(configMutex_);
    return delegate_.lock();
}

void ActionProcessor::setDelegate(const std::shared_ptr<ActionProcessorDelegate>& delegate) {
    std::lock_guard lock(configMutex_);
    delegate_ = delegate;
}

ActionProcessor::Reachability ActionProcessor::reachability() const {
    std::lock_guard lock(configMutex_);
    return reachability_;
}

void ActionProcessor::setReachability(Reachability provider) {
    {
        // The lock ends with this block because reachabilityChanged() takes the same mutex again,
        // which would deadlock if it were still held.
        std::lock_guard lock(configMutex_);
        reachability_ = std::move(provider);
    }
    reachabilityChanged();
}

std::optional<bool> ActionProcessor::reachabilityOverridenToReachable() const {
    std::lock_guard lock(configMutex_);
    return override_;
}

// An empty value hands the decision back to the provider; true or false bypasses the provider in
// reachabilityCheck().
void ActionProcessor::setReachabilityOverridenToReachable(std::optional<bool> reachable) {
    {
        std::lock_guard lock(configMutex_);
        override_ = reachable;
    }
    reachabilityChanged();
}

// Only the change from paused to running looks at the disk, so repeated calls with false do
// nothing. Pausing does not stop actions in flight, and run() still executes those that need no
// internet.
void ActionProcessor::setPaused(bool paused) {
    const bool was = paused_.exchange(paused);
    if (was && !paused) reachabilityChanged();
}

std::optional<double> ActionProcessor::retryIntervalPerAction() const {
    std::lock_guard lock(configMutex_);
    return retryInterval_;
}

void ActionProcessor::setRetryIntervalPerAction(std::optional<double> seconds) {
    std::lock_guard lock(configMutex_);
    retryInterval_ = seconds;
}

// Actions that need the internet are stored before they execute, so one in flight can be part of
// this count.
int ActionProcessor::processingRemaining() const { return serializer_->countOfActionsOnDisk(); }

std::optional<QDateTime> ActionProcessor::lastUpload() const {
    const auto text = defaults_->string(lastUploadKey);
    if (!text) return std::nullopt;
    return ISO8601Formatter().date(*text);
}

void ActionProcessor::setLastUpload(const std::optional<QDateTime>& date) {
    // An empty date is ignored and leaves the stored one in place.
    if (!date) return;
    const QString text = ISO8601Formatter().string(*date);
    if (defaults_->string(lastUploadKey) == text) return;  // same second: nothing to write
    defaults_->setValue(lastUploadKey, text);
}

std::optional<int> ActionProcessor::processBatchMax() const {
    const auto provider = queues_->delegate();
    return provider ? provider->processBatchMax() : std::nullopt;
}

// The override wins over the provider, and with neither the answer is unreachable. The
// continuation may run before this returns, so no caller may hold configMutex_ here.
void ActionProcessor::reachabilityCheck(std::function<void(bool)> continuation) {
    const auto forced = reachabilityOverridenToReachable();
    if (forced) {
        Action::log(QStringLiteral("ActionProcessor: warning, reachability overridden to ") +
                    (*forced ? QStringLiteral("reachable") : QStringLiteral("unreachable")));
        continuation(*forced);
        return;
    }
    const auto provider = reachability();
    if (!provider) {
        continuation(false);
        return;
    }
    provider([continuation = std::move(continuation)](bool reachable, bool) { continuation(reachable); });
}

// Admits a new action: it executes now, is stored for later, or is refused. The blocks are called
// from different queues depending on the path taken, so callers must not count on one thread.
void ActionProcessor::run(const ActionPtr& action, WillExecuteBlock willExecuteBlock, CompletionBlock completionBlock) {
    auto self = shared_from_this();
    // No reachability, pause or canStart() test applies on this path, and the action is not
    // written to disk here; it is still entered in the table so that it counts as in flight.
    if (action->internetRequired() == Action::InternetRequirement::notRequired) {
        queue_->async([self, action, willExecuteBlock, completionBlock] {
            self->enter(action, self->serializer_->archiveURL(*action));
            self->execute(action, willExecuteBlock, completionBlock);
        });
        return;
    }
    reachabilityCheck([self, action, willExecuteBlock, completionBlock](bool reachable) {
        // Only being offline refuses the action at this point. One that is reachable but paused or
        // unable to start goes on and is stored as pending.
        if (!reachable && action->internetRequired() == Action::InternetRequirement::internetRequiredNotOfflineable) {
            Action::log(QStringLiteral("ActionProcessor run: offline, failing action as it is not offlineable"));
            if (willExecuteBlock) willExecuteBlock(ActionWillExecuteResult::willNotExecuteFailure);
            if (completionBlock) completionBlock(ActionRunResult::didNotExecuteWithFailure);
            return;
        }
        self->queue_->async([self, action, reachable, willExecuteBlock, completionBlock] {
            bool now = reachable && action->canStart();
            Action::log(QStringLiteral("ActionProcessor run: type=") + description(action->type()) +
                        QStringLiteral(" (reachable && canStart)=") + boolText(now));
            now = now && !self->paused_.load();
            // Entered before the write starts. Otherwise a batch chosen in the meantime could load
            // the new file and run the same action a second time.
            if (now) self->enter(action, self->serializer_->archiveURL(*action));
            self->serializer_->serializeAction(
                action, true, [self, action, now, willExecuteBlock, completionBlock](std::optional<QByteArray> stored) {
                    if (now && stored) {
                        self->execute(action, willExecuteBlock, completionBlock);
                    } else if (now) {
                        // Nothing on disk to retry: a retryable failure is final for it.
                        Action::log(QStringLiteral("ActionProcessor run: could not store action, a retryable failure will be final"));
                        // Queued before execute(), so on the serial queue the mark is in place
                        // when book() handles the outcome and looks for it.
                        self->queue_->async([self, uuid = action->uuid()] { self->unstored_.insert(uuid); });
                        self->execute(action, willExecuteBlock, retryableAsFinal(completionBlock));
                    } else if (!stored) {
                        // Not on disk, so it would never run: tell the caller.
                        Action::log(QStringLiteral("ActionProcessor run: could not store pending action, failing it"));
                        if (willExecuteBlock) willExecuteBlock(ActionWillExecuteResult::willNotExecuteFailure);
                        if (completionBlock) completionBlock(ActionRunResult::didNotExecuteWithFailure);
                    } else {
                        // The caller's blocks are used up here. When the action is later loaded
                        // from disk, startBatch() executes it without blocks.
                        if (willExecuteBlock) willExecuteBlock(ActionWillExecuteResult::willExecuteLater);
                        if (completionBlock) completionBlock(ActionRunResult::didNotExecutePending);
                    }
                    self->updateProgress();
                });
        });
    });
}

// Builds the operations for an entered action and runs them all or none. It may be called off the
// processor's queue, as run() does from the serializer's callback.
void ActionProcessor::execute(const ActionPtr& action, WillExecuteBlock willExecuteBlock, CompletionBlock completionBlock) {
    const auto ops = queues_->createOpsForAction(action, completionBlock);
    const auto need = static_cast<int>(action->internetRequired());
    for (const auto& op : ops) {
        auto a = std::dynamic_pointer_cast<Action>(op);
        // The network was checked for the action's own need only, so an operation that needs more
        // refuses the whole set: an action of requirement 2 with a dependency of requirement 3
        // does not run. Operations that are not actions pass.
        if (!a || static_cast<int>(a->internetRequired()) <= need) continue;
        auto self = shared_from_this();
        // Undoes the enter() made by the caller; without it the entry would stay in the table and
        // keep afterStep() from asking for the next batch.
        queue_->async([self, action] { self->leave(action); });
        if (willExecuteBlock) willExecuteBlock(ActionWillExecuteResult::willNotExecuteFailure);
        if (completionBlock) completionBlock(ActionRunResult::didNotExecuteWithFailure);
        return;
    }
    // Called before the operations are handed over, so the caller hears that the action will
    // execute before it can hear how it ended.
    if (willExecuteBlock) willExecuteBlock(ActionWillExecuteResult::willExecuteNow);
    queues_->runOps(ops);
}

// The common way back to the disk: changed settings, the end of a pause, timers and finished
// actions all come through here, so reachability is asked afresh each time.
void ActionProcessor::reachabilityChanged() {
    auto self = shared_from_this();
    if (!reachabilityOverridenToReachable() && !reachability()) {
        updateProgress();
        Action::log(QStringLiteral("ActionProcessor process: offline, no-op"));
        return;
    }
    reachabilityCheck([self](bool reachable) { self->process(reachable); });
}

void ActionProcessor::process(bool reachable) {
    // Done before the offline and paused exits, so that progress also follows actions that were
    // only stored.
    updateProgress();
    if (!reachable) {
        Action::log(QStringLiteral("ActionProcessor process: offline, no-op"));
        return;
    }
    if (paused_.load()) {
        Action::log(QStringLiteral("ActionProcessor process: paused, no-op"));
        return;
    }
    auto self = shared_from_this();
    queue_->async([self] { self->selectBatch(); });
}

void ActionProcessor::selectBatch() {
    platform::assertOn(queue_);
    // Files picked by a running load are not in the table yet, so a second load could return the
    // same ones.
    if (loadingBatch_) {
        // Selected again once the batch being loaded is in the in-flight table.
        batchWanted_ = true;
        return;
    }
    const auto max = processBatchMax();
    const int inFlight = static_cast<int>(actionsProcessing_.size());
    // With a maximum of 3 and 3 in flight nothing is loaded; without a maximum this test does not
    // apply.
    if (max && inFlight >= *max) {
        Action::log(QStringLiteral("ActionProcessor process: online, actionsProcessing.count=%1 >= processBatchMax(%2) - no-op")
                        .arg(inFlight)
                        .arg(*max));
        return;
    }
    Action::log(QStringLiteral("ActionProcessor process(): online, processing count=%1").arg(inFlight));
    QStringList excluded;
    for (const auto& f : std::as_const(actionsProcessing_)) excluded.append(f.archiveURL);
    QStringList lowPriority;
    const auto interval = retryIntervalPerAction();
    const QDateTime t = now();
    std::optional<qint64> firstDueMs;  // the soonest end of an interval that holds an action back
    for (const auto& r : std::as_const(retryableActionsFailedRecently_)) {
        // Without an interval a recently failed action is not held back, only passed on as low
        // priority.
        if (!interval) {
            lowPriority.append(r.dataURL);
        } else if (r.lastFailure) {
            // With an interval of 30 s, a failure 12 s ago leaves 18000 ms and the file is
            // excluded; one 40 s ago gives -10000 and the file may load again at low priority.
            const qint64 leftMs = static_cast<qint64>(*interval * 1000.0) - r.lastFailure->msecsTo(t);
            if (leftMs > 0) {
                excluded.append(r.dataURL);
                if (!firstDueMs || leftMs < *firstDueMs) firstDueMs = leftMs;
            } else {
                lowPriority.append(r.dataURL);
            }
        }
    }
    // Nothing else may come to look at the disk again: an action held back
    // only by its interval is looked at once the interval is over.
    if (firstDueMs) wakeForRetry(*firstDueMs);
    // Set before the load begins and cleared first thing in startBatch(), also when the load
    // brings nothing; while it is set, further requests only raise batchWanted_.
    loadingBatch_ = true;
    const int excludedCount = static_cast<int>(excluded.size());
    std::weak_ptr<ActionProcessor> weak = weak_from_this();
    serializer_->deserializeActionsFromDisk(processBatchMax(), excluded, lowPriority,
                                            [weak, excludedCount](std::vector<ActionSerializer::Entry> entries) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                self->queue_->async([self, entries = std::move(entries), excludedCount]() mutable {
                                                    self->startBatch(std::move(entries), excludedCount);
                                                });
                                            });
}

// Takes over the loaded entries, drops those that may not run now, and starts only the group with
// the smallest prefix.
void ActionProcessor::startBatch(std::vector<ActionSerializer::Entry> entries, int excludedCount) {
    platform::assertOn(queue_);
    loadingBatch_ = false;
    std::vector<ActionSerializer::Entry> kept;
    // A loaded action that cannot start yet (an upload waiting for its
    // device) still holds back those with a larger prefix (the sends that
    // need it), as one in flight does.
    std::optional<QString> waiting;
    for (auto& e : entries) {
        // run() may have entered the action while the load was under way, after the excluded list
        // had been made.
        if (actionsProcessing_.contains(e.action->uuid())) continue;  // already running
        if (!e.action->canStart()) {
            Action::log(QStringLiteral("ActionProcessor process: ") + description(e.action->type()) +
                        QStringLiteral(" cannot start"));
            // Prefixes are compared as text, so "10" comes before "9".
            if (e.prefix && (!waiting || e.prefix->compare(*waiting) < 0)) waiting = e.prefix;
            continue;
        }
        kept.push_back(std::move(e));
    }
    if (kept.empty()) {
        // A load without startable actions ends a series of batches. The notification goes out
        // only if an action succeeded since the series began, and clearing both flags keeps it
        // from being repeated by the next empty load.
        if (offlineDataToReport_) {
            offlineDataToReport_ = false;
            if (offlineDataUploaded_) {
                offlineDataUploaded_ = false;
                postOfflineDataUploaded();
            }
        }
        updateProgress();
    } else {
        offlineDataToReport_ = true;
        std::optional<QString> smallest;
        for (const auto& e : kept)
            if (e.prefix && (!smallest || e.prefix->compare(*smallest) < 0)) smallest = e.prefix;
        const auto loaded = kept.size();
        if (smallest) {
            // Actions in flight count too. With "1" and "2" loaded and "0" still running, smallest
            // becomes "0" and nothing is started; with "1" running, only the entries with "1" are.
            for (const auto& f : std::as_const(actionsProcessing_))
                if (f.prefix && f.prefix->compare(*smallest) < 0) smallest = f.prefix;
            if (waiting && waiting->compare(*smallest) < 0) smallest = waiting;
            // An entry without a prefix differs from smallest as well, so it is dropped from this
            // batch and stays on disk for a later one.
            std::erase_if(kept, [&](const ActionSerializer::Entry& e) { return e.prefix != smallest; });
            Action::log(QStringLiteral("ActionProcessor process: online. Loaded %1 from disk, excludingURLS=%2, applied prio filter=%3, filtered to %4")
                            .arg(QString::number(loaded), QString::number(excludedCount), *smallest,
                                 QString::number(kept.size())));
        } else {
            Action::log(QStringLiteral("ActionProcessor process: online. Loaded %1 from disk, excludingURLS=%2, no priority filter applied.")
                            .arg(loaded)
                            .arg(excludedCount));
        }
        // The whole batch is in the table before the first action executes, so inFlightCount_
        // shows its full size once work begins.
        for (const auto& e : kept) enter(e.action, e.archiveURL);
        for (const auto& e : kept) execute(e.action, {}, {});
        updateProgress();
        if (auto d = delegate()) d->actionProcessorDidUpdate(false);
    }
    // However many requests came in during the load, they lead to one new look. It goes through
    // reachabilityChanged() because the network or the pause may have changed since.
    if (batchWanted_) {
        batchWanted_ = false;
        reachabilityChanged();
    }
}

// Keeps one effective wake-up, the soonest. If one is due in 5 s, a request for 8 s is ignored; a
// request for 3 s sets a second timer, and the one at 5 s then finds another deadline and does
// nothing.
void ActionProcessor::wakeForRetry(qint64 afterMs) {
    platform::assertOn(queue_);
    const auto delay = std::chrono::milliseconds(afterMs);
    const auto deadline = platform::Clock::shared().now() + delay;
    if (retryWake_ && *retryWake_ <= deadline) return;  // an earlier look is due anyway
    retryWake_ = deadline;
    Action::log(QStringLiteral("ActionProcessor process: retryable actions held back, next look in %1s")
                    .arg(static_cast<double>(afterMs) / 1000.0, 0, 'f', 1));
    lookAfter(delay, [deadline](ActionProcessor& self) {
        if (self.retryWake_ != deadline) return;  // replaced by an earlier one, which looked already
        // Cleared before looking again; a deadline left in the past would make the next
        // wakeForRetry() return without setting a timer.
        self.retryWake_.reset();
        self.reachabilityChanged();
    });
}

// Marks the action as in flight, keyed by uuid, so entering the same uuid again replaces the entry
// and leaves the count as it was. The archive URL is kept for the excluded list and the prefix for
// the priority filter.
void ActionProcessor::enter(const ActionPtr& action, const QString& archiveURL) {
    platform::assertOn(queue_);
    const auto before = actionsProcessing_.size();
    actionsProcessing_.insert(action->uuid(), InFlight{archiveURL, action->filenamePrefix()});
    Action::log(QStringLiteral("ActionProcessor: willSet actionsProcessing.count %1->%2").arg(before).arg(actionsProcessing_.size()));
    // Mirrors the size of the table, which itself may be read only on the queue.
    inFlightCount_.store(static_cast<int>(actionsProcessing_.size()));
}

void ActionProcessor::leave(const ActionPtr& action) {
    platform::assertOn(queue_);
    const auto before = actionsProcessing_.size();
    // An action that is not in the table changes nothing, so leaving twice does not disturb the
    // count.
    if (!actionsProcessing_.remove(action->uuid())) return;
    Action::log(QStringLiteral("ActionProcessor: willSet actionsProcessing.count %1->%2").arg(before).arg(actionsProcessing_.size()));
    inFlightCount_.store(static_cast<int>(actionsProcessing_.size()));
}

// Books the outcome of an action and, where possible, blocks the caller until that is done, so
// that the table is up to date on return. The result is read once, so the choice to remove files
// and the booking rest on the same value.
void ActionProcessor::actionDidFinish(const ActionPtr& action) {
    auto self = shared_from_this();
    const auto result = action->result();
    auto booked = std::make_shared<platform::DispatchSemaphore>(0);
    auto bookOnQueue = [self, action, result, booked] {
        self->book(action, result);
        // Signalled before afterStep(), so a waiting caller is not held up by the delegate or by
        // the search for the next batch.
        booked->signal();
        self->afterStep(result == Action::ActionResult::success);
    };
    if (result == Action::ActionResult::success || result == Action::ActionResult::failureIsFinal) {
        // The action stays in flight until its files are gone, so that no
        // batch can load it again in between.
        serializer_->removeFromDisk(action, [self, bookOnQueue] { self->queue_->async(bookOnQueue); });
    } else {
        queue_->async(bookOnQueue);
    }
    // Booking needs the processor's queue and, for final outcomes, the serializer's queue first.
    // Waiting on either of them would block the very work that gives the signal.
    if (!queue_->isCurrent() && !serializer_->queue()->isCurrent()) booked->wait();
}

void ActionProcessor::book(const ActionPtr& action, Action::ActionResult result) {
    platform::assertOn(queue_);
    leave(action);
    const QString kind = description(action->type());
    const QDateTime t = now();
    // The removal stands first in the condition so that the mark is cleared whatever the outcome.
    // A retry would need a file, so the failure becomes final here, matching what
    // retryableAsFinal() tells the caller.
    if (unstored_.remove(action->uuid()) && result == Action::ActionResult::failureNotFinal) {
        Action::log(QStringLiteral("ActionProcessor actionDidFinish: failureNotFinal for %1 that could not be stored, final").arg(kind));
        result = Action::ActionResult::failureIsFinal;
        serializer_->removeFromDisk(action, {});
    }
    if (result == Action::ActionResult::failureNotFinal) {
        // take() gives a default record with a null uuid when there was no earlier failure. The
        // first failure then starts at a count of 1; a second makes it 2 and moves lastFailure, so
        // the retry interval starts over.
        FinishedAction r = retryableActionsFailedRecently_.take(action->uuid());
        if (r.uuid.isNull()) {
            r = FinishedAction{action->uuid(), serializer_->archiveURL(*action), t, t, false, 1};
        } else {
            r.lastFailure = t;
            r.failureCount += 1;
        }
        retryableActionsFailedRecently_.insert(r.uuid, r);
        Action::log(QStringLiteral("ActionProcessor actionDidFinish: failureNotFinal for %1, failureCount=%2. Left it on disk.")
                        .arg(kind)
                        .arg(r.failureCount));
        return;
    }
    retryableActionsFailedRecently_.remove(action->uuid());
    // Final failures count as finished too, since they no longer wait on disk; retryable ones have
    // returned above.
    ++finishedActions_;
    if (result == Action::ActionResult::failureIsFinal) {
        Action::log(QStringLiteral("ActionProcessor actionDidFinish: failureIsFinal for %1, removed from disk").arg(kind));
    } else if (result == Action::ActionResult::success) {
        Action::log(QStringLiteral("ActionProcessor actionDidFinish: success for %1, removed from disk").arg(kind));
        // Work that needs no internet is not an upload and leaves the date alone.
        if (action->internetRequired() != Action::InternetRequirement::notRequired) setLastUpload(t);
        if (offlineDataToReport_) offlineDataUploaded_ = true;
    }
}

void ActionProcessor::afterStep(bool success) {
    platform::assertOn(queue_);
    updateProgress();
    if (auto d = delegate()) d->actionProcessorDidUpdate(success);
    const auto inFlight = actionsProcessing_.size();
    // The next batch waits until the table is empty, so the outcome of the last action to finish
    // decides whether the look comes at once or after the delay.
    if (inFlight > 0) {
        Action::log(QStringLiteral("ActionProcessor actionDidFinish: actionsProcessing=%1").arg(inFlight));
        return;
    }
    if (success) {
        Action::log(QStringLiteral("ActionProcessor actionDidFinish: actionsProcessing=0, so calling reachabilityChanged() for next batch"));
        reachabilityChanged();
        return;
    }
    // Without a retry interval a failed action is only low priority and could be loaded again at
    // once; the delay keeps a lasting failure from turning into a tight loop.
    lookAfter(platform::seconds(2.0), [](ActionProcessor& self) { self.reachabilityChanged(); });
    Action::log(QStringLiteral("ActionProcessor actionDidFinish: actionsProcessing=0, so calling reachabilityChanged() *in 2s*"));
}

void ActionProcessor::updateProgress() {
    auto self = shared_from_this();
    queue_->async([self] {
        // Read on the processor's queue, where book() changes it, and then carried by value
        // through the other two queues.
        const qint64 finished = self->finishedActions_;
        // Counted on the serializer's queue, so that counts follow its writes
        // and removals in order; published in order on the main queue.
        self->serializer_->queue()->async([self, finished] {
            const qint64 stored = self->serializer_->countOfActionsOnDisk();
            // Only the progress object goes to main: the processor is never
            // released there, where the application may be shutting down.
            platform::DispatchQueue::main()->async([progress = self->progress_, finished, stored] {
                // With 3 finished and 2 stored the total is 5 and 3 are completed. The total is
                // set first, so that a rising completed count does not pass an old total.
                progress->setTotalUnitCount(finished + stored);
                progress->setCompletedUnitCount(finished);
                platform::NotificationCenter::defaultCenter().post(progressUpdated);
            });
        });
    });
}

void ActionProcessor::postOfflineDataUploaded() {
    // Put on the serializer's queue so that it follows the disk work already waiting there.
    serializer_->queue()->async([] { platform::NotificationCenter::defaultCenter().post(offlineDataUploaded); });
}

}  // namespace Actions
