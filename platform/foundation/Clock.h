#pragma once
// The one time source of the process. Every delay, timer, throttle and
// time-out reads it. In tests it is switched to manual time and advanced by
// hand; due work then fires, in deadline order, on the advancing thread.

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using TimerId = std::uint64_t;

    static Clock& shared();

    // Monotonic time.
    TimePoint now() const;
    // Wall-clock time (UTC); under manual time it moves with advance().
    QDateTime currentDate() const;

    // Runs fn once the clock reaches deadline. fn runs on the clock's own
    // thread (real time) or on the advancing thread (manual time): it should
    // only hand work on, e.g. to a DispatchQueue.
    TimerId schedule(TimePoint deadline, std::function<void()> fn);
    TimerId scheduleAfter(Duration delay, std::function<void()> fn) { return schedule(now() + delay, std::move(fn)); }
    // True when the entry was still waiting and is now removed.
    bool cancel(TimerId id);

    // Manual time for tests. Switching on freezes time at the current value.
    void setManual(bool manual);
    bool isManual() const;
    // Moves manual time forward, firing every entry that falls due, each with
    // now() equal to its own deadline. No-op under real time.
    void advance(Duration by);
    // Number of entries waiting (for tests).
    std::size_t pendingCount() const;

    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

private:
    Clock();
    ~Clock();
    struct Impl;
    Impl* d;
};

// Seconds as a Clock duration.
inline Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}
inline double toSeconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace platform
