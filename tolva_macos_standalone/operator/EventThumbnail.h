#pragma once
// The event's picture in a round view (the event list's rows, the settings
// header). An event with an image address shows the picture fetched from it
// (http(s) only, through the program's service client, kept in the current
// context's image cache), with the event's default picture until it comes or
// when it cannot be had. Without an address, an event whose gallery is of
// expiry kind 0 (a basic one) shows the program's own picture, any other the
// default one. Main thread.

#include "model/Event.h"

#include <QImage>
#include <QLabel>

namespace tolva {

// The default picture: `side` across, a disc of `colour` with the name's initials.
QImage eventDefaultImage(const QString& name, const QColor& colour, int side);
// The program's own picture: `side` across, its name on the account's colour.
QImage productImage(int side);

// Shows the event's picture in `view` (at once when it is cached or needs no
// fetch); a later call on the same view wins over a fetch under way.
void loadThumbnail(const Event& event, QLabel* view);

}  // namespace tolva
