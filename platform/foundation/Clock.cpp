/*
 * Fires timers in deadline order: on a background thread against the steady clock, or, in manual
 * mode, on whichever thread calls advance(). One mutex guards the state, and callbacks run with it
 * released, so they may schedule and cancel. Each waiting timer is in both `entries` and
 * `deadlines`, which must change together. The functions in `pending` reach the state through
 * sharedImpl, which the constructor sets, so they call Clock::shared() first.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/PendingWork.h"

#include <condition_variable>
#include <cxxabi.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {
using Key = std::pair<Clock::TimePoint, Clock::TimerId>;
// The work the current thread's wrapper schedules for, see TimerLabel.
thread_local const std::type_info* scopedLabel = nullptr;
}

struct ClockState {
    using TimerId = Clock::TimerId;
    using TimePoint = Clock::TimePoint;
    using Duration = Clock::Duration;
    mutable std::mutex mutex;
    std::condition_variable cv;
    struct Entry {
        std::function<void()> fn;
        const std::type_info* label;  // the scheduled work's type, named in reports
    };
    // Sorted by deadline, then id: begin() is the next to fire, and timers with equal deadlines
    // fire in the order they were scheduled.
    std::map<Key, Entry> entries;
    // Lets cancel() rebuild the map key from an id alone.
    std::unordered_map<TimerId, TimePoint> deadlines;
    TimerId nextId = 1;
    bool manual = false;
    TimePoint manualNow{};
    QDateTime manualDateBase;
    TimePoint manualBase{};
    bool stopping = false;
    std::thread thread;

    TimePoint realNow() const {
        return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
    }

    void loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // In manual mode this thread only sleeps; due timers wait for advance().
            if (manual || entries.empty()) {
                cv.wait(lock);
                continue;
            }
            auto first = entries.begin();
            const TimePoint due = first->first.first;
            if (realNow() < due) {
                // After waking, everything is looked at again: an earlier timer, a cancel or a
                // mode change may have come meanwhile.
                cv.wait_until(lock, due);
                continue;
            }
            // Taken out of both maps before unlocking, so it cannot fire twice and cancel()
            // returns false once it has begun.
            auto fn = std::move(first->second.fn);
            deadlines.erase(first->first.second);
            entries.erase(first);
            lock.unlock();
            fn();
            fn = nullptr;  // what it holds goes unlocked: its destructors may use the clock
            lock.lock();
        }
    }
};

struct Clock::Impl : ClockState {};

namespace {
// The shared clock's state, for the end-of-test functions below.
ClockState* sharedImpl = nullptr;
}  // namespace

Clock& Clock::shared() {
    // The detached thread goes on using this clock's state, so the clock must not be destroyed.
    static Clock* clock = new Clock();  // kept for the whole run
    return *clock;
}

Clock::Clock() : d(new Impl) {
    sharedImpl = d;
    d->thread = std::thread([this] { d->loop(); });
    d->thread.detach();
}

Clock::~Clock() = default;

Clock::TimePoint Clock::now() const {
    std::lock_guard lock(d->mutex);
    return d->manual ? d->manualNow : d->realNow();
}

QDateTime Clock::currentDate() const {
    std::lock_guard lock(d->mutex);
    if (!d->manual) return QDateTime::currentDateTimeUtc();
    // Manual time moves the date along: entered at 12:00:00 and advanced by 1500 ms, it gives
    // 12:00:01.500.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d->manualNow - d->manualBase).count();
    return d->manualDateBase.addMSecs(ms);
}

Clock::TimerId Clock::schedule(TimePoint deadline, std::function<void()> fn) {
    std::lock_guard lock(d->mutex);
    const TimerId id = d->nextId++;
    // Read before `fn` is moved from, as its target type is lost after that.
    const std::type_info* label = scopedLabel ? scopedLabel : &fn.target_type();
    d->entries.emplace(Key{deadline, id}, ClockState::Entry{std::move(fn), label});
    d->deadlines.emplace(id, deadline);
    // The thread may be waiting for a later deadline than this one.
    d->cv.notify_all();
    return id;
}

// True only if the timer was still waiting. It does not wait for a callback that is already
// running.
bool Clock::cancel(TimerId id) {
    std::function<void()> dropped;  // let go after the lock, as a fired entry is
    std::lock_guard lock(d->mutex);
    auto it = d->deadlines.find(id);
    if (it == d->deadlines.end()) return false;
    auto entry = d->entries.find(Key{it->second, id});
    dropped = std::move(entry->second.fn);
    d->entries.erase(entry);
    d->deadlines.erase(it);
    d->cv.notify_all();
    return true;
}

void Clock::setManual(bool manual) {
    std::lock_guard lock(d->mutex);
    // Only the change into manual mode freezes the time; a repeated call keeps the time reached so
    // far.
    if (manual && !d->manual) {
        d->manualNow = d->realNow();
        d->manualBase = d->manualNow;
        d->manualDateBase = QDateTime::currentDateTimeUtc();
    }
    d->manual = manual;
    d->cv.notify_all();
}

bool Clock::isManual() const {
    std::lock_guard lock(d->mutex);
    return d->manual;
}

// Steps from deadline to deadline, so each callback sees now() at its own due time. With timers at
// +10 and +30, advancing by 20 runs the first at +10 and ends at +20. A timer that callback adds
// for +15 runs too, as the map is read afresh each round.
void Clock::advance(Duration by) {
    std::unique_lock lock(d->mutex);
    if (!d->manual) return;
    const TimePoint target = d->manualNow + by;
    while (!d->entries.empty() && d->entries.begin()->first.first <= target) {
        auto first = d->entries.begin();
        // An overdue timer does not turn the time back.
        if (first->first.first > d->manualNow) d->manualNow = first->first.first;
        auto fn = std::move(first->second.fn);
        d->deadlines.erase(first->first.second);
        d->entries.erase(first);
        lock.unlock();
        fn();
        fn = nullptr;
        lock.lock();
    }
    d->manualNow = target;
}

std::size_t Clock::pendingCount() const {
    std::lock_guard lock(d->mutex);
    return d->entries.size();
}

namespace pending {

// A mark for the two functions below: timers scheduled from now on have this id or a higher one.
Clock::TimerId nextTimerId() {
    Clock::shared();
    std::lock_guard lock(sharedImpl->mutex);
    return sharedImpl->nextId;
}

TimerLabel::TimerLabel(const std::type_info* work) : previous_(scopedLabel) {
    // The outermost label wins: it names the caller's own work.
    if (work && !scopedLabel) scopedLabel = work;
}

// Restores what the constructor found, so labels must end on their own thread, in reverse order of
// their making.
TimerLabel::~TimerLabel() { scopedLabel = previous_; }

const std::type_info* TimerLabel::current() { return scopedLabel; }

std::string workName(const std::type_info& type) {
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A name that cannot be demangled is used as it is.
    std::string name = status == 0 && text ? text : type.name();
    std::free(text);
    // A lambda is named after the function that made it.
    const auto lambda = name.find("::{lambda(");
    if (lambda != std::string::npos) name.erase(lambda);
    // Without the function's parameters: from the '(' that matches the last ')'.
    if (lambda != std::string::npos && !name.empty() && name.back() == ')') {
        int depth = 0;
        // Counting from the end skips nested parentheses: "f(void (*)(int))" becomes "f".
        for (std::size_t i = name.size(); i-- > 0;) {
            if (name[i] == ')') ++depth;
            else if (name[i] == '(' && --depth == 0) {
                name.erase(i);
                break;
            }
        }
    }
    return name;
}

// Removes the timers without running them and hands them over in deadline order. Ids are not in
// map order, so all entries are visited.
std::vector<WaitingTimer> takeTimersFrom(Clock::TimerId first) {
    std::vector<WaitingTimer> out;
    Clock::shared();
    auto* d = sharedImpl;
    std::lock_guard lock(d->mutex);
    for (auto it = d->entries.begin(); it != d->entries.end();) {
        if (it->first.second < first) {
            ++it;
            continue;
        }
        out.push_back({it->first.first, it->second.label, std::move(it->second.fn)});
        d->deadlines.erase(it->first.second);
        it = d->entries.erase(it);
    }
    return out;
}

// Leaves the timers waiting, hence the null in place of the function.
std::vector<WaitingTimer> timersFrom(Clock::TimerId first) {
    std::vector<WaitingTimer> out;
    Clock::shared();
    std::lock_guard lock(sharedImpl->mutex);
    for (const auto& [key, entry] : sharedImpl->entries)
        if (key.second >= first) out.push_back({key.first, entry.label, nullptr});
    return out;
}

}  // namespace pending

}  // namespace platform
