#pragma once
// The event's picture in a round view (the event list's rows, the settings
// header): its stored image address fetched over http(s), with the event's
// own default picture (its initials on the brand colour) until it comes or
// when there is none. Main thread.

#include "model/Event.h"

#include <QImage>
#include <QLabel>

namespace tolva {

// The default picture: `side` across, a disc of `colour` with the name's initials.
QImage eventDefaultImage(const QString& name, const QColor& colour, int side);

// Shows the default picture in `view` at once and starts loading the event's
// image into it; a later call on the same view wins over a fetch under way.
void loadEventThumbnail(const Event& event, QLabel* view);

}  // namespace tolva
