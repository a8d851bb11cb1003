#pragma once
// One site of a gallery tenant, a document of the gallery database's
// "sites" collection. Its id (the document id) is the host name of the
// tenant's own gallery web site.

#include <QString>
#include <QVariantMap>
#include <optional>

namespace tolva {

struct BrismereSite {
    std::optional<QString> id;
    bool enabled = false;
    QString imageStorageUrl;
    QString name;
    QString tenantId;
    QString uid;

    // Throws DecodingError when a required key is missing or of another type.
    static BrismereSite decode(const QVariantMap& document);
    QVariantMap encode() const;
    bool operator==(const BrismereSite&) const = default;
};

}  // namespace tolva
