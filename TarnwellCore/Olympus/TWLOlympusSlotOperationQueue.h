#pragma once
// The card-slot operations of a two-slot Olympus camera, one at a time,
// first in, first out, on the main queue: before an operation runs, the
// camera's playback target is switched to the operation's slot when it is
// not already there (slot 0, the only card, is never switched). An
// operation hands back its completion when it is done; one that has not
// done so within `operationTimeout` seconds of the Clock no longer holds
// the queue. A reset fails every waiting operation with 1002, oldest first;
// one whose switch answers after a reset gets 1002, after its time-out 1014.

#include "platform/foundation/Error.h"

namespace platform {
class DispatchSourceTimer;
}

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLOlympusSlotOperationQueue : public std::enable_shared_from_this<TWLOlympusSlotOperationQueue> {
public:
    using Completion = std::function<void()>;
    // The switch's error or none, and the completion to call once, on any thread.
    using Operation = std::function<void(const std::optional<platform::Error>& error, Completion completion)>;
    using SwitchAnswer = std::function<void(const std::optional<platform::Error>& error)>;
    // Sends "set_playtargetslot.cgi" with "targetslot" = the word; answers on the main queue.
    using SlotSwitch = std::function<void(const QString& targetSlot, SwitchAnswer answer)>;

    static constexpr double operationTimeout = 60.0;

    static std::shared_ptr<TWLOlympusSlotOperationQueue> create(SlotSwitch slotSwitch);
    ~TWLOlympusSlotOperationQueue();
    // "2" for slot 2, "1" for any other slot.
    static QString slotWord(int64_t slot);

    // On the main queue.
    void enqueueOperation(Operation operation, int64_t slot);
    void reset();
    int64_t lockedSlot() const { return lockedSlot_; }
    bool isRunning() const { return current_ != 0; }
    int waitingCount() const { return int(waiting_.size()); }

private:
    struct Enqueued {
        int64_t slot;
        Operation operation;
    };
    explicit TWLOlympusSlotOperationQueue(SlotSwitch slotSwitch) : slotSwitch_(std::move(slotSwitch)) {}
    void runNextSlotOperation();
    void finish(uint64_t run);
    void stopTimer();

    SlotSwitch slotSwitch_;
    QList<Enqueued> waiting_;
    uint64_t current_ = 0;  // the running operation's number; 0 when none runs
    uint64_t runs_ = 0;
    uint64_t timedOutRun_ = 0;
    std::shared_ptr<platform::DispatchSourceTimer> timer_;  // the running operation's time-out
    int64_t lockedSlot_ = 0;
};

}  // namespace TarnwellCore
