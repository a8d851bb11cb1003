#include "platform/foundation/EndOfProcess.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {
std::mutex& endsMutex = *new std::mutex;
auto& ends = *new std::vector<std::function<void(EndOfProcessDeadline)>>;
}  // namespace

void atEndOfProcess(std::function<void(EndOfProcessDeadline)> end) {
    std::lock_guard lock(endsMutex);
    ends.push_back(std::move(end));
}

void endProcessWork(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::function<void(EndOfProcessDeadline)> end;
        {
            std::lock_guard lock(endsMutex);
            if (ends.empty()) return;
            end = std::move(ends.back());
            ends.pop_back();
        }
        end(deadline);
    }
}

}  // namespace platform
