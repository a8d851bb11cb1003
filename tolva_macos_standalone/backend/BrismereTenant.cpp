/*
 * Converts a tenant between JSON and the struct, with the optional send counts as a nested object
 * keyed by channel.
 */
#include "backend/BrismereTenant.h"

#include "backend/StrictJsonReader.h"

namespace tolva {

std::optional<BrismereTenant> BrismereTenant::decode(const QJsonObject& object, QString* error) {
    StrictJsonReader r(object);
    BrismereTenant t;
    t.email = r.string("email");
    t.name = r.string("name");
    t.origin = r.string("origin");
    t.createdDate = r.integer("createdDate");
    t.uid = r.string("uid");
    t.tenantId = r.string("tenantId");
    t.send = r.optIntegerMap("send");
    // The reader remembers failures, so one check after all reads is enough; a partly filled
    // tenant is dropped here.
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return t;
}

QJsonObject BrismereTenant::encode() const {
    QJsonObject o{{"email", email}, {"name", name}, {"origin", origin}, {"createdDate", createdDate}, {"uid", uid}, {"tenantId", tenantId}};
    // An empty map still writes an empty object, which keeps it distinct from no counts.
    if (send) {
        QJsonObject counts;
        for (const auto& [channel, count] : *send) counts.insert(channel, count);
        o.insert("send", counts);
    }
    return o;
}

}  // namespace tolva
