/*
 * Runs card operations singly by numbering each run and letting current_ hold the number of the
 * one that owns the queue. An idle queue starts an operation as it is enqueued: the time-out is
 * armed, the slot switched if need be and the operation called, and its completion leads through
 * finish to the next. A number other than current_ marks an answer as stale. The state belongs to
 * the main queue, so a completion from another thread is posted there first.
 */
#include "TarnwellCore/Olympus/TWLOlympusSlotOperationQueue.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSourceTimer.h"

#include <atomic>

namespace TarnwellCore {

std::shared_ptr<TWLOlympusSlotOperationQueue> TWLOlympusSlotOperationQueue::create(SlotSwitch slotSwitch) {
    return std::shared_ptr<TWLOlympusSlotOperationQueue>(new TWLOlympusSlotOperationQueue(std::move(slotSwitch)));
}

QString TWLOlympusSlotOperationQueue::slotWord(int64_t slot) { return slot == 2 ? QStringLiteral("2") : QStringLiteral("1"); }

void TWLOlympusSlotOperationQueue::enqueueOperation(Operation operation, int64_t slot) {
    platform::assertOn(platform::DispatchQueue::main());
    waiting_.append({slot, std::move(operation)});
    if (current_ == 0) runNextSlotOperation();
}

void TWLOlympusSlotOperationQueue::reset() {
    platform::assertOn(platform::DispatchQueue::main());
    stopTimer();
    current_ = 0;
    // The list and the state are cleared before an operation hears of the reset, so one that
    // enqueues again from its callback starts a new run instead of failing with the rest. With
    // lockedSlot_ at 0, the next operation for slot 1 or 2 switches again.
    const auto failed = std::exchange(waiting_, {});
    lockedSlot_ = 0;
    for (const auto& enqueued : failed)
        if (enqueued.operation) enqueued.operation(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected), [] {});
}

TWLOlympusSlotOperationQueue::~TWLOlympusSlotOperationQueue() { stopTimer(); }

void TWLOlympusSlotOperationQueue::stopTimer() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void TWLOlympusSlotOperationQueue::finish(uint64_t run) {
    // A late completion of an operation the queue has moved past changes nothing.
    if (current_ != run) return;
    stopTimer();
    current_ = 0;
    runNextSlotOperation();
}

void TWLOlympusSlotOperationQueue::runNextSlotOperation() {
    if (waiting_.isEmpty()) return;
    const Enqueued next = waiting_.takeFirst();
    // Counts from 1, so 0 stays free for an idle queue. If run 3 times out and run 4 starts, a
    // late completion of 3 finds current_ at 4 and does nothing.
    const uint64_t run = current_ = ++runs_;
    std::weak_ptr<TWLOlympusSlotOperationQueue> weak = shared_from_this();
    // Once only, from any thread; the queue goes on on the main queue.
    auto called = std::make_shared<std::atomic_bool>(false);
    Completion completion = [weak, run, called] {
        if (called->exchange(true)) return;
        platform::DispatchQueue::main()->async([weak, run] {
            if (auto self = weak.lock()) self->finish(run);
        });
    };
    // Armed before the switch is sent, so the 60 s cover switch and operation together.
    timer_ = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    timer_->schedule(platform::seconds(operationTimeout));
    timer_->setEventHandler([weak, run] {
        auto self = weak.lock();
        if (!self || self->current_ != run) return;
        TWL_LOG_ERROR(QStringLiteral("An Olympus card operation did not finish in time; the next one runs"));
        // Noted before finish moves current_ on; a late switch answer needs it to choose between
        // the two errors.
        self->timedOutRun_ = run;
        self->finish(run);
    });
    timer_->resume();
    // For slots 1, 1, 2, 0, 2 on a fresh queue, only the first 1 and the first 2 cause a switch,
    // if both succeed: slot 0 leaves lockedSlot_ at 2.
    if (next.slot == lockedSlot_ || next.slot == 0) return next.operation(std::nullopt, completion);
    slotSwitch_(slotWord(next.slot), [weak, run, next, completion](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        // Reset or timed out while switching: the operation learns it and does not run.
        if (!self || self->current_ != run) {
            const bool late = self && self->timedOutRun_ == run;
            return next.operation(TWLError::errorWithTWLErrorCode(late ? TWLErrorCode::Timeout : TWLErrorCode::NotConnected),
                                  completion);
        }
        // A failed switch leaves lockedSlot_ as it was. The operation is still called, with the
        // error, and must still complete, or it holds the queue until the time-out.
        if (!error) self->lockedSlot_ = next.slot;
        next.operation(error, completion);
    });
}

}  // namespace TarnwellCore
