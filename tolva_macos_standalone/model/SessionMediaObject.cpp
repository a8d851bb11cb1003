/*
 * Converts one medium of a session to and from its stored map. SessionWithMedia and Session hold
 * lists of these, so the fields required here decide whether an entry in such a list can be read.
 * The pixel size and the template id may be missing.
 */
#include "model/SessionMediaObject.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored SessionMediaObject, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString filename = QStringLiteral("filename");
const QString contentType = QStringLiteral("contentType");
const QString height = QStringLiteral("height");
const QString width = QStringLiteral("width");
const QString templateId = QStringLiteral("templateId");
const QString isCollage = QStringLiteral("isCollage");
const QString path = QStringLiteral("path");
const QString pathThumb = QStringLiteral("pathThumb");
}  // namespace Keys
}  // namespace

SessionMediaObject SessionMediaObject::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    SessionMediaObject m;
    m.id = r.required<QString>(Keys::id);
    m.filename = r.required<QString>(Keys::filename);
    // Only a known type text is accepted; the member's default of jpg is no fallback for a missing
    // or unknown one.
    m.contentType = r.required<MimeType>(Keys::contentType);
    // Height and width are read independently, so one may be present without the other.
    m.height = r.optional<qint64>(Keys::height);
    m.width = r.optional<qint64>(Keys::width);
    m.templateId = r.optional<QString>(Keys::templateId);
    m.isCollage = r.required<bool>(Keys::isCollage);
    m.path = r.required<QString>(Keys::path);
    m.pathThumb = r.required<QString>(Keys::pathThumb);
    return m;
}

QVariantMap SessionMediaObject::encode() const {
    DocumentWriter w;
    w.set(Keys::id, id);
    w.set(Keys::filename, filename);
    w.set(Keys::contentType, contentType);
    // Unknown sizes and template ids are left out, so decoding the result gives empty optionals
    // again instead of zeros.
    w.setIfPresent(Keys::height, height);
    w.setIfPresent(Keys::width, width);
    w.setIfPresent(Keys::templateId, templateId);
    w.set(Keys::isCollage, isCollage);
    w.set(Keys::path, path);
    w.set(Keys::pathThumb, pathThumb);
    return w.take();
}

}  // namespace tolva
