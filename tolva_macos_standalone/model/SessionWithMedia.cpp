#include "model/SessionWithMedia.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

SessionWithMedia SessionWithMedia::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    SessionWithMedia s;
    s.id = r.required<QString>(QStringLiteral("id"));
    s.galleryId = r.required<QString>(QStringLiteral("galleryId"));
    s.guestSessionUuid = r.required<QString>(QStringLiteral("guestSessionUuid"));
    s.index = r.required<qint64>(QStringLiteral("index"));
    s.tenantId = r.required<QString>(QStringLiteral("tenantId"));
    s.mediaObjects = r.optional<std::vector<SessionMediaObject>>(QStringLiteral("mediaObjects"));
    return s;
}

QVariantMap SessionWithMedia::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("galleryId"), galleryId);
    w.set(QStringLiteral("guestSessionUuid"), guestSessionUuid);
    w.set(QStringLiteral("index"), index);
    w.set(QStringLiteral("tenantId"), tenantId);
    w.setIfPresent(QStringLiteral("mediaObjects"), mediaObjects);
    return w.take();
}

}  // namespace tolva
