/*
 * Converts a site between its database document and the struct, under the same keys in both
 * directions. Decoding stops at the first required key that fails, by exception, so no half-filled
 * site reaches the caller.
 */
#include "backend/BrismereSite.h"

#include "model/DocumentReader.h"

namespace tolva {

BrismereSite BrismereSite::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    BrismereSite site;
    site.id = reader.optional<QString>(QStringLiteral("id"));
    site.enabled = reader.required<bool>(QStringLiteral("enabled"));
    site.imageStorageUrl = reader.required<QString>(QStringLiteral("imageStorageUrl"));
    site.name = reader.required<QString>(QStringLiteral("name"));
    site.tenantId = reader.required<QString>(QStringLiteral("tenantId"));
    site.uid = reader.required<QString>(QStringLiteral("uid"));
    return site;
}

QVariantMap BrismereSite::encode() const {
    QVariantMap out{{QStringLiteral("enabled"), enabled},
                    {QStringLiteral("imageStorageUrl"), imageStorageUrl},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("tenantId"), tenantId},
                    {QStringLiteral("uid"), uid}};
    // The key is left out when there is no id, matching the optional read in decode.
    if (id) out.insert(QStringLiteral("id"), *id);
    return out;
}

}  // namespace tolva
