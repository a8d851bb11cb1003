#pragma once
// A one-way flag that says a guest session has ended. Any thread may raise
// it (more than once) and any thread may wait for it, always with a time-out
// on the Clock; nothing is unlocked by a thread other than the one that
// locked it.

#include "platform/foundation/Clock.h"

#include <functional>
#include <memory>

namespace tolva {

class DoneLatch {
public:
    DoneLatch();
    void open();
    bool isOpen() const;
    // True when the flag was raised before `timeout` of Clock time passed.
    bool wait(platform::Clock::Duration timeout) const;
    // Runs `block` once the flag is raised: at once when it is, else on the
    // thread that raises it.
    void notify(std::function<void()> block) const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace tolva
