/*
 * Pairs each medium with a copy of its session. Sessions holding 2 media, no list and 1 medium
 * give 3 entries; an empty list likewise adds none.
 */
#include "model/MediaFromSession.h"

namespace tolva {

std::vector<MediaFromSession> MediaFromSession::flatten(const std::vector<SessionWithMedia>& sessions) {
    std::vector<MediaFromSession> out;
    for (const SessionWithMedia& session : sessions) {
        if (!session.mediaObjects) continue;
        for (const SessionMediaObject& media : *session.mediaObjects) out.push_back(MediaFromSession{session, media});
    }
    return out;
}

}  // namespace tolva
