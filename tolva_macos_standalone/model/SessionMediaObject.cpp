#include "model/SessionMediaObject.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

SessionMediaObject SessionMediaObject::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    SessionMediaObject m;
    m.id = r.required<QString>(QStringLiteral("id"));
    m.filename = r.required<QString>(QStringLiteral("filename"));
    m.contentType = r.required<MimeType>(QStringLiteral("contentType"));
    m.height = r.optional<qint64>(QStringLiteral("height"));
    m.width = r.optional<qint64>(QStringLiteral("width"));
    m.templateId = r.optional<QString>(QStringLiteral("templateId"));
    m.isCollage = r.required<bool>(QStringLiteral("isCollage"));
    m.path = r.required<QString>(QStringLiteral("path"));
    m.pathThumb = r.required<QString>(QStringLiteral("pathThumb"));
    return m;
}

QVariantMap SessionMediaObject::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("filename"), filename);
    w.set(QStringLiteral("contentType"), contentType);
    w.setIfPresent(QStringLiteral("height"), height);
    w.setIfPresent(QStringLiteral("width"), width);
    w.setIfPresent(QStringLiteral("templateId"), templateId);
    w.set(QStringLiteral("isCollage"), isCollage);
    w.set(QStringLiteral("path"), path);
    w.set(QStringLiteral("pathThumb"), pathThumb);
    return w.take();
}

}  // namespace tolva
