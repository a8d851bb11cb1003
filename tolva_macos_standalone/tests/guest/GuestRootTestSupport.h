#pragma once
// What the guest root, take-more and kiosk tests share.

#include "tests/model/ModelStoreSupport.h"

namespace guestroottest {

// Runs the clock's waiting work (animation ends, delayed blocks) while time
// is still manual, so none is left to fire once the test has gone.
inline void finishClockWork() {
    for (int i = 0; i < 130 && platform::Clock::shared().pendingCount() > 0; ++i) modeltest::advance(0.5, 0.5);
}

}  // namespace guestroottest
