#pragma once
// The process-wide work still pending, for the end of a test: counted, and
// taken out unrun.

#include "platform/foundation/Clock.h"

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform::pending {

// The id the shared Clock's next entry gets.
Clock::TimerId nextTimerId();
// A Clock entry is named in reports by the type of its function, a lambda by
// the function that made it. A timer wrapper whose entries run its own
// function names them after the work it runs instead: entries the current
// thread schedules while a TimerLabel lives take its type (none: unchanged;
// nested: the outermost).
class TimerLabel {
public:
    explicit TimerLabel(const std::type_info* work);
    ~TimerLabel();
    // The type the current thread's entries take now, if any.
    static const std::type_info* current();
    TimerLabel(const TimerLabel&) = delete;
    TimerLabel& operator=(const TimerLabel&) = delete;

private:
    const std::type_info* previous_;
};
// Readable name of a work type: "Space::Type::function(args)" for a lambda.
std::string workName(const std::type_info& type);

struct WaitingTimer {
    Clock::TimePoint deadline;
    const std::type_info* label;
    std::function<void()> fn;
};
// Takes every entry of the shared Clock still waiting whose id is `first` or
// later out of it, unrun.
std::vector<WaitingTimer> takeTimersFrom(Clock::TimerId first);
// Those entries left waiting, without their functions.
std::vector<WaitingTimer> timersFrom(Clock::TimerId first);

// Blocks sent to serial and concurrent queues not finished yet.
long backgroundBlockCount();
// Blocks sent with async to the main queue that have not run yet.
long mainBlockCount();
// Takes those blocks out unrun; their events then run nothing.
std::vector<std::function<void()>> takeMainBlocks();

}  // namespace platform::pending
