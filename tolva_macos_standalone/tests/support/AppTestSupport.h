#pragma once
// Helpers shared by the shell service tests.

#include "platform/foundation/Clock.h"

#include <QCoreApplication>

namespace apptest {

// Runs what is queued on the main queue, including blocks queued by them.
inline void drainMain() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Moves manual time forward in small steps, running the main queue after each.
inline void advanceAndDrain(double seconds, double step = 0.01) {
    const auto stepDuration = platform::seconds(step);
    for (auto left = platform::seconds(seconds); left > platform::Clock::Duration::zero(); left -= stepDuration) {
        platform::Clock::shared().advance(std::min(stepDuration, left));
        drainMain();
    }
}

}  // namespace apptest
