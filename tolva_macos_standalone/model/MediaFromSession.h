#pragma once
// One medium of the cloud gallery together with its session.

#include "model/SessionWithMedia.h"

#include <vector>

namespace tolva {

struct MediaFromSession {
    SessionWithMedia session;
    SessionMediaObject media;

    // Every medium of every session, in session order, then media order.
    static std::vector<MediaFromSession> flatten(const std::vector<SessionWithMedia>& sessions);

    bool operator==(const MediaFromSession&) const = default;
};

}  // namespace tolva
