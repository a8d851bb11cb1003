#pragma once
// Queries of one event beyond its launch checks: the live query on its
// guests, its two photo-library albums and the current event's branding
// background. Main thread only.

#include "model/Event.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/QuerySnapshot.h"

#include <QImage>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

using GuestsHandler = std::function<void(const std::optional<platform::cloud::QuerySnapshot>& snapshot)>;

// Live query on "<pathToCollection>/<id>/guests"; none when the event has no
// id or collection, or they do not make a collection path. Deliveries reach
// the handler on the main queue; each snapshot also nudges the action
// delegate. The caller removes the query through the handle.
std::shared_ptr<platform::cloud::ListenerRegistration> addGuestsListener(const Event& event, GuestsHandler handler);

// Finds the albums named like the event and "<name> - Templates only",
// creates those missing in one change block off the main thread, and stores
// both in Current on the main queue (at once when both exist).
void createLocalAlbum(const Event& event);

// The current event's downloaded branding background, else the default
// party background.
QImage currentBrandingBackgroundImage();

}  // namespace tolva
