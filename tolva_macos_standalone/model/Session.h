#pragma once
// A guest session document of a gallery ("sessions" under the gallery) in
// the gallery backend, read tolerantly: only the tenant and gallery ids are
// required.

#include "model/DataCollectionResponse.h"
#include "model/SessionMediaObject.h"

#include <QDateTime>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace platform::cloud {
class Database;
}

namespace tolva {

struct Session {
    static constexpr const char* typeName = "Session";

    std::optional<QStringList> mergeFields;
    std::optional<QString> id;
    std::optional<QDateTime> createdDate;
    QString tenantId;
    QString galleryId;
    std::optional<QStringList> email;
    std::optional<QStringList> phoneNumber;
    std::optional<QStringList> media;
    std::shared_ptr<DataCollectionResponse> dataCollectionResponse;  // may be null
    std::optional<QString> url;
    std::optional<QDateTime> modifiedDate;
    std::optional<std::vector<SessionMediaObject>> mediaObjects;

    static Session decode(const QVariantMap& document);
    QVariantMap encode() const;

    // The gallery backend's database, as for galleries.
    static std::shared_ptr<platform::cloud::Database> database();
    // "tenants-v1/<tenantId>/galleries/<galleryId>/sessions"
    std::optional<QString> pathToCollection() const;

    QString debugDescription() const;
};

}  // namespace tolva
