#pragma once
// Endless decorative loops (a pulsing button) made of chained animate()
// blocks. Their moves show as any other; they never end by themselves, so
// they do not keep the screen from being at rest.

#include "platform/ui/Animation.h"

namespace platform::ui {

// animate() for one step of an endless loop.
void animateLoopStep(double duration, double delay, Curve curve, const std::function<void()>& changes,
                     std::function<void()> completion = {});

// Moves still running that belong to no endless loop: none when the screen
// is at rest.
int runningFiniteAnimationCount();

}  // namespace platform::ui
