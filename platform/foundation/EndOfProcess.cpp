/*
 * Keeps a mutex-guarded list of shutdown callbacks and drains it from the back, handing each
 * callback the same absolute deadline.
 */
#include "platform/foundation/EndOfProcess.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {
// Made on first use (parts may register while static objects are made) and
// never destroyed.
struct Ends {
    std::mutex mutex;
    std::vector<std::function<void(EndOfProcessDeadline)>> ends;
};
Ends& registered() {
    static Ends* all = new Ends;
    return *all;
}
}  // namespace

void atEndOfProcess(std::function<void(EndOfProcessDeadline)> end) {
    Ends& r = registered();
    std::lock_guard lock(r.mutex);
    r.ends.push_back(std::move(end));
}

void endProcessWork(std::chrono::milliseconds timeout) {
    // Fixed once before the loop: of 500 ms, an end that takes 200 leaves about 300 to the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Ends& r = registered();
    auto& ends = r.ends;
    for (;;) {
        std::function<void(EndOfProcessDeadline)> end;
        {
            std::lock_guard lock(r.mutex);
            if (ends.empty()) return;
            end = std::move(ends.back());
            ends.pop_back();
        }
        // Runs unlocked, so an end may register another, which this loop takes next.
        end(deadline);
    }
}

}  // namespace platform
