/*
 * Converts a guest session to and from its stored document and tells where such documents live.
 * Decoding insists on the tenant and gallery ids, from which pathToCollection builds the
 * collection's path, and lets the other fields be absent. One set of keys serves both directions,
 * so what encode writes is found again by decode.
 */
#include "model/Session.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"

namespace tolva {

namespace {
// The keys of a stored Session, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString tenantId = QStringLiteral("tenantId");
const QString galleryId = QStringLiteral("galleryId");
const QString email = QStringLiteral("email");
const QString phoneNumber = QStringLiteral("phoneNumber");
const QString media = QStringLiteral("media");
const QString dataCollectionResponse = QStringLiteral("dataCollectionResponse");
const QString url = QStringLiteral("url");
const QString mediaObjects = QStringLiteral("mediaObjects");
}  // namespace Keys
}  // namespace

// The mergeFields member is not part of the document: it is neither read here nor written by
// encode.
Session Session::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Session s;
    // The id may be absent from the fields; a caller going through recordFromDocument gets it
    // replaced by the document's own id.
    s.id = r.tolerant<QString>(Keys::id);
    s.createdDate = r.tolerant<QDateTime>(Keys::createdDate);
    s.modifiedDate = r.tolerant<QDateTime>(Keys::modifiedDate);
    s.tenantId = r.required<QString>(Keys::tenantId);
    s.galleryId = r.required<QString>(Keys::galleryId);
    s.email = r.tolerant<QStringList>(Keys::email);
    s.phoneNumber = r.tolerant<QStringList>(Keys::phoneNumber);
    s.media = r.tolerant<QStringList>(Keys::media);
    // Without a readable response the pointer stays null. Copies of a session share the one
    // response object, so a change made through one copy shows in the others.
    if (auto response = r.tolerant<DataCollectionResponse>(Keys::dataCollectionResponse))
        s.dataCollectionResponse = std::make_shared<DataCollectionResponse>(std::move(*response));
    s.url = r.tolerant<QString>(Keys::url);
    s.mediaObjects = r.tolerant<std::vector<SessionMediaObject>>(Keys::mediaObjects);
    return s;
}

// Absent optional fields are left out of the map, while the two ids are written even when empty.
QVariantMap Session::encode() const {
    DocumentWriter w;
    w.setIfPresent(Keys::id, id);
    w.setIfPresent(Keys::createdDate, createdDate);
    w.set(Keys::tenantId, tenantId);
    w.set(Keys::galleryId, galleryId);
    w.setIfPresent(Keys::email, email);
    w.setIfPresent(Keys::phoneNumber, phoneNumber);
    w.setIfPresent(Keys::media, media);
    if (dataCollectionResponse) w.set(Keys::dataCollectionResponse, *dataCollectionResponse);
    w.setIfPresent(Keys::url, url);
    w.setIfPresent(Keys::modifiedDate, modifiedDate);
    w.setIfPresent(Keys::mediaObjects, mediaObjects);
    return w.take();
}

// Asks for the app by name and gives null when there is none, so callers have to check the result
// before using it.
std::shared_ptr<platform::cloud::Database> Session::database() {
    const auto app = platform::cloud::CloudApp::instance(QStringLiteral("brismere"));
    return app ? platform::cloud::Database::database(app) : nullptr;
}

// A value comes back every time. With tenantId "t1" and galleryId "g1" it is
// "tenants-v1/t1/galleries/g1/sessions"; both ids must be filled in beforehand, as they are
// inserted unchecked.
std::optional<QString> Session::pathToCollection() const {
    return QStringLiteral("tenants-v1/") + tenantId + QStringLiteral("/galleries/") + galleryId + QStringLiteral("/sessions");
}

QString Session::debugDescription() const {
    return QStringLiteral("Session id=") + id.value_or(QStringLiteral("nil")) + QStringLiteral(" url=")
        + url.value_or(QStringLiteral("n/a"));
}

}  // namespace tolva
