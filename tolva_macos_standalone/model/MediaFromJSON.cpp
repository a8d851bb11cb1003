/*
 * Converts the JSON form of a gallery medium to and from its struct, key by key. Six keys are
 * required: the id, the creation date, both paths and both file sizes. The others are optional,
 * stay unset when missing and are left out again on writing, so a partly filled record does not
 * gain keys on a round trip. A new field has to be added to the keys, to decode and to encode
 * together, or it is lost in one direction.
 */
#include "model/MediaFromJSON.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored MediaFromJSON, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString path = QStringLiteral("path");
const QString pathThumb = QStringLiteral("pathThumb");
const QString kBytes = QStringLiteral("kBytes");
const QString kBytesThumb = QStringLiteral("kBytesThumb");
const QString sessionId = QStringLiteral("sessionId");
const QString sessionIndex = QStringLiteral("sessionIndex");
const QString gallery = QStringLiteral("gallery");
const QString thumbUrl = QStringLiteral("thumbUrl");
const QString fullUrl = QStringLiteral("fullUrl");
const QString isCollage = QStringLiteral("isCollage");
const QString width = QStringLiteral("width");
const QString height = QStringLiteral("height");
const QString tenantId = QStringLiteral("tenantId");
const QString galleryId = QStringLiteral("galleryId");
const QString filename = QStringLiteral("filename");
const QString contentType = QStringLiteral("contentType");
const QString templateId = QStringLiteral("templateId");
}  // namespace Keys
}  // namespace

MediaFromJSON MediaFromJSON::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    MediaFromJSON m;
    m.id = r.required<QString>(Keys::id);
    // A plain integer here, whereas Media reads the same key as a QDateTime, so the two records'
    // dates cannot be compared or copied without a conversion.
    m.createdDate = r.required<qint64>(Keys::createdDate);
    m.path = r.required<QString>(Keys::path);
    m.pathThumb = r.required<QString>(Keys::pathThumb);
    m.kBytes = r.required<qint64>(Keys::kBytes);
    m.kBytesThumb = r.required<qint64>(Keys::kBytesThumb);
    m.sessionId = r.optional<QString>(Keys::sessionId);
    m.sessionIndex = r.optional<qint64>(Keys::sessionIndex);
    // A whole nested Gallery record, separate from the galleryId key below; nothing here checks
    // that the two name the same gallery.
    m.gallery = r.optional<Gallery>(Keys::gallery);
    m.thumbUrl = r.optional<QString>(Keys::thumbUrl);
    m.fullUrl = r.optional<QString>(Keys::fullUrl);
    m.isCollage = r.optional<bool>(Keys::isCollage);
    m.width = r.optional<qint64>(Keys::width);
    m.height = r.optional<qint64>(Keys::height);
    m.tenantId = r.optional<QString>(Keys::tenantId);
    m.galleryId = r.optional<QString>(Keys::galleryId);
    m.filename = r.optional<QString>(Keys::filename);
    m.contentType = r.optional<QString>(Keys::contentType);
    m.templateId = r.optional<QString>(Keys::templateId);
    return m;
}

QVariantMap MediaFromJSON::encode() const {
    DocumentWriter w;
    // Unlike Media::encode, which leaves the id out, this writes it as a field, because decode
    // requires it.
    w.set(Keys::id, id);
    w.set(Keys::createdDate, createdDate);
    w.set(Keys::path, path);
    w.set(Keys::pathThumb, pathThumb);
    w.set(Keys::kBytes, kBytes);
    w.set(Keys::kBytesThumb, kBytesThumb);
    w.setIfPresent(Keys::sessionId, sessionId);
    w.setIfPresent(Keys::sessionIndex, sessionIndex);
    w.setIfPresent(Keys::gallery, gallery);
    w.setIfPresent(Keys::thumbUrl, thumbUrl);
    w.setIfPresent(Keys::fullUrl, fullUrl);
    w.setIfPresent(Keys::isCollage, isCollage);
    w.setIfPresent(Keys::width, width);
    w.setIfPresent(Keys::height, height);
    w.setIfPresent(Keys::tenantId, tenantId);
    w.setIfPresent(Keys::galleryId, galleryId);
    w.setIfPresent(Keys::filename, filename);
    w.setIfPresent(Keys::contentType, contentType);
    w.setIfPresent(Keys::templateId, templateId);
    return w.take();
}

// The thumbnail URL and the two ids mark a missing value differently. With id "m1", path
// "a/b.jpg", tenant "t" and nothing else set, the text is: m1: a/b.jpg -> nil; tenantId=t
// galleryId=none!
QString MediaFromJSON::debugDescription() const {
    const QString none = QStringLiteral("none!");
    return id + QStringLiteral(": ") + path + QStringLiteral(" -> ")
        + (thumbUrl ? QStringLiteral("Optional(\"") + *thumbUrl + QStringLiteral("\")") : QStringLiteral("nil"))
        + QStringLiteral("; tenantId=") + tenantId.value_or(none) + QStringLiteral(" galleryId=") + galleryId.value_or(none);
}

}  // namespace tolva
