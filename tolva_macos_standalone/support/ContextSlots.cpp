#include "support/ContextSlots.h"

#include <atomic>

namespace tolva {

namespace {
std::atomic<ContextSlots*> currentSlots{nullptr};
std::mutex stackMutex;
}  // namespace

ContextSlots::ContextSlots() {
    std::lock_guard lock(stackMutex);
    previous_ = currentSlots.load();
    currentSlots.store(this);
}

ContextSlots::~ContextSlots() {
    // A slot's destructor may still reach the context: what it makes then is
    // destroyed in the next round.
    for (;;) {
        std::vector<std::shared_ptr<void>> doomed;
        {
            std::lock_guard lock(mutex_);
            if (slots_.empty()) break;
            doomed.swap(slots_);
            index_.clear();
        }
        while (!doomed.empty()) doomed.pop_back();
    }
    std::lock_guard lock(stackMutex);
    if (currentSlots.load() == this) currentSlots.store(previous_);
}

ContextSlots& ContextSlots::current() {
    ContextSlots* active = currentSlots.load();
    if (!active) qFatal("No AppContext: main() and every test make one before using the program's state");
    return *active;
}

bool ContextSlots::hasCurrent() { return currentSlots.load() != nullptr; }

}  // namespace tolva
