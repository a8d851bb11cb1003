#include "model/SessionsListResponse.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

SessionsListResponse SessionsListResponse::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    SessionsListResponse page;
    page.startAfter = r.optional<QString>(QStringLiteral("startAfter"));
    page.sessions = r.required<std::vector<SessionWithMedia>>(QStringLiteral("sessions"));
    return page;
}

QVariantMap SessionsListResponse::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("startAfter"), startAfter);
    w.set(QStringLiteral("sessions"), sessions);
    return w.take();
}

}  // namespace tolva
