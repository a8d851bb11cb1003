#pragma once
// The collage of a session at its template's size, made ahead of the
// review (while the capture screen holds the last photo) and found again.

#include "guestsession/GuestSession.h"

#include <QImage>
#include <optional>

namespace tolva {

// Starts the template-size collage on a background queue, as the session
// stores it later; the session's cache keeps it.
void makeCollageAhead(const std::shared_ptr<GuestSession>& session, const Template& t);
// That collage when it is rendered or being rendered for the same purpose
// (waits for that render); none otherwise. Never renders. Blocks:
// background threads.
std::optional<QImage> collageMadeAhead(GuestSession& session, const Template& t, bool forPrinting);

}  // namespace tolva
