#include "model/Session.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"

namespace tolva {

Session Session::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Session s;
    s.id = r.tolerant<QString>(QStringLiteral("id"));
    s.createdDate = r.tolerant<QDateTime>(QStringLiteral("createdDate"));
    s.modifiedDate = r.tolerant<QDateTime>(QStringLiteral("modifiedDate"));
    s.tenantId = r.required<QString>(QStringLiteral("tenantId"));
    s.galleryId = r.required<QString>(QStringLiteral("galleryId"));
    s.email = r.tolerant<QStringList>(QStringLiteral("email"));
    s.phoneNumber = r.tolerant<QStringList>(QStringLiteral("phoneNumber"));
    s.media = r.tolerant<QStringList>(QStringLiteral("media"));
    if (auto response = r.tolerant<DataCollectionResponse>(QStringLiteral("dataCollectionResponse")))
        s.dataCollectionResponse = std::make_shared<DataCollectionResponse>(std::move(*response));
    s.url = r.tolerant<QString>(QStringLiteral("url"));
    s.mediaObjects = r.tolerant<std::vector<SessionMediaObject>>(QStringLiteral("mediaObjects"));
    return s;
}

QVariantMap Session::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("id"), id);
    w.setIfPresent(QStringLiteral("createdDate"), createdDate);
    w.set(QStringLiteral("tenantId"), tenantId);
    w.set(QStringLiteral("galleryId"), galleryId);
    w.setIfPresent(QStringLiteral("email"), email);
    w.setIfPresent(QStringLiteral("phoneNumber"), phoneNumber);
    w.setIfPresent(QStringLiteral("media"), media);
    if (dataCollectionResponse) w.set(QStringLiteral("dataCollectionResponse"), *dataCollectionResponse);
    w.setIfPresent(QStringLiteral("url"), url);
    w.setIfPresent(QStringLiteral("modifiedDate"), modifiedDate);
    w.setIfPresent(QStringLiteral("mediaObjects"), mediaObjects);
    return w.take();
}

std::shared_ptr<platform::cloud::Database> Session::database() {
    const auto app = platform::cloud::CloudApp::instance(QStringLiteral("brismere"));
    return app ? platform::cloud::Database::database(app) : nullptr;
}

std::optional<QString> Session::pathToCollection() const {
    return QStringLiteral("tenants-v1/") + tenantId + QStringLiteral("/galleries/") + galleryId + QStringLiteral("/sessions");
}

QString Session::debugDescription() const {
    return QStringLiteral("Session id=") + id.value_or(QStringLiteral("nil")) + QStringLiteral(" url=")
        + url.value_or(QStringLiteral("n/a"));
}

}  // namespace tolva
