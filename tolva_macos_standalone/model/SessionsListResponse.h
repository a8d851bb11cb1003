#pragma once
// One page of the gallery service's session list. Read strictly: one
// unreadable medium fails the whole page.

#include "model/SessionWithMedia.h"

namespace tolva {

struct SessionsListResponse {
    std::optional<QString> startAfter;  // where the next page starts
    std::vector<SessionWithMedia> sessions;

    static SessionsListResponse decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const SessionsListResponse&) const = default;
};

}  // namespace tolva
