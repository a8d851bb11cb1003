/*
 * Converts a page of the session list to and from its map, the sessions themselves being handled
 * by SessionWithMedia.
 */
#include "model/SessionsListResponse.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored SessionsListResponse, read and written alike.
namespace Keys {
const QString startAfter = QStringLiteral("startAfter");
const QString sessions = QStringLiteral("sessions");
}  // namespace Keys
}  // namespace

SessionsListResponse SessionsListResponse::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    SessionsListResponse page;
    // Absent when the answer gives no position to continue from.
    page.startAfter = r.optional<QString>(Keys::startAfter);
    // The key must be there even for a page without sessions, which carries an empty list.
    page.sessions = r.required<std::vector<SessionWithMedia>>(Keys::sessions);
    return page;
}

QVariantMap SessionsListResponse::encode() const {
    DocumentWriter w;
    w.setIfPresent(Keys::startAfter, startAfter);
    w.set(Keys::sessions, sessions);
    return w.take();
}

}  // namespace tolva
