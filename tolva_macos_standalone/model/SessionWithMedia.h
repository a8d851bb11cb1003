#pragma once
// One session of a page of the gallery service's session list.

#include "model/SessionMediaObject.h"

#include <optional>
#include <vector>

namespace tolva {

struct SessionWithMedia {
    QString id;
    QString galleryId;
    QString guestSessionUuid;
    qint64 index = 0;
    QString tenantId;
    std::optional<std::vector<SessionMediaObject>> mediaObjects;

    static SessionWithMedia decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const SessionWithMedia&) const = default;
};

}  // namespace tolva
