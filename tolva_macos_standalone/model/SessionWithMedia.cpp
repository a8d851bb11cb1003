/*
 * Converts one entry of the session list to and from its map. The ids and the index must be
 * present; the media list may be missing. SessionsListResponse reads its sessions as this type,
 * and MediaFromSession::flatten later spreads their media into one list.
 */
#include "model/SessionWithMedia.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored SessionWithMedia, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString galleryId = QStringLiteral("galleryId");
const QString guestSessionUuid = QStringLiteral("guestSessionUuid");
const QString index = QStringLiteral("index");
const QString tenantId = QStringLiteral("tenantId");
const QString mediaObjects = QStringLiteral("mediaObjects");
}  // namespace Keys
}  // namespace

SessionWithMedia SessionWithMedia::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    SessionWithMedia s;
    s.id = r.required<QString>(Keys::id);
    s.galleryId = r.required<QString>(Keys::galleryId);
    s.guestSessionUuid = r.required<QString>(Keys::guestSessionUuid);
    s.index = r.required<qint64>(Keys::index);
    s.tenantId = r.required<QString>(Keys::tenantId);
    // A missing list stays distinct from an empty one: the first leaves the optional unset, the
    // second holds zero media.
    s.mediaObjects = r.optional<std::vector<SessionMediaObject>>(Keys::mediaObjects);
    return s;
}

QVariantMap SessionWithMedia::encode() const {
    DocumentWriter w;
    w.set(Keys::id, id);
    w.set(Keys::galleryId, galleryId);
    w.set(Keys::guestSessionUuid, guestSessionUuid);
    w.set(Keys::index, index);
    w.set(Keys::tenantId, tenantId);
    // Keeps that distinction, writing an empty list but no key for an unset one.
    w.setIfPresent(Keys::mediaObjects, mediaObjects);
    return w.take();
}

}  // namespace tolva
