#pragma once
// The waiting panel over a view while a long job runs: a dark rounded square
// in the middle with a house-style ring and an hourglass, the ring following
// the job's completed fraction on a 0.2 s timer and never moving backwards.

#include "platform/foundation/Progress.h"
#include "support/DispatchTimer.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <memory>

namespace tolva {

// Adds the panel to `parent` and lays it out. `timer` is the caller's timer
// slot: filled when empty, else left as it is (no second timer). The timer
// stops itself on the first tick after the parent, ring or label is gone.
// The hourglass the panel shows, `height` pixels high, drawn in `colour`.
QImage hourglassImage(int height, const QColor& colour);

QWidget* makeProgressOverlay(QWidget* parent, std::shared_ptr<platform::Progress> progress, DispatchTimerPtr& timer,
                             double initialProgress);

}  // namespace tolva
