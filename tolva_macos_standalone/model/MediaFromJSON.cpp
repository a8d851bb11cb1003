#include "model/MediaFromJSON.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

MediaFromJSON MediaFromJSON::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    MediaFromJSON m;
    m.id = r.required<QString>(QStringLiteral("id"));
    m.createdDate = r.required<qint64>(QStringLiteral("createdDate"));
    m.path = r.required<QString>(QStringLiteral("path"));
    m.pathThumb = r.required<QString>(QStringLiteral("pathThumb"));
    m.kBytes = r.required<qint64>(QStringLiteral("kBytes"));
    m.kBytesThumb = r.required<qint64>(QStringLiteral("kBytesThumb"));
    m.sessionId = r.optional<QString>(QStringLiteral("sessionId"));
    m.sessionIndex = r.optional<qint64>(QStringLiteral("sessionIndex"));
    m.gallery = r.optional<Gallery>(QStringLiteral("gallery"));
    m.thumbUrl = r.optional<QString>(QStringLiteral("thumbUrl"));
    m.fullUrl = r.optional<QString>(QStringLiteral("fullUrl"));
    m.isCollage = r.optional<bool>(QStringLiteral("isCollage"));
    m.width = r.optional<qint64>(QStringLiteral("width"));
    m.height = r.optional<qint64>(QStringLiteral("height"));
    m.tenantId = r.optional<QString>(QStringLiteral("tenantId"));
    m.galleryId = r.optional<QString>(QStringLiteral("galleryId"));
    m.filename = r.optional<QString>(QStringLiteral("filename"));
    m.contentType = r.optional<QString>(QStringLiteral("contentType"));
    m.templateId = r.optional<QString>(QStringLiteral("templateId"));
    return m;
}

QVariantMap MediaFromJSON::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("createdDate"), createdDate);
    w.set(QStringLiteral("path"), path);
    w.set(QStringLiteral("pathThumb"), pathThumb);
    w.set(QStringLiteral("kBytes"), kBytes);
    w.set(QStringLiteral("kBytesThumb"), kBytesThumb);
    w.setIfPresent(QStringLiteral("sessionId"), sessionId);
    w.setIfPresent(QStringLiteral("sessionIndex"), sessionIndex);
    w.setIfPresent(QStringLiteral("gallery"), gallery);
    w.setIfPresent(QStringLiteral("thumbUrl"), thumbUrl);
    w.setIfPresent(QStringLiteral("fullUrl"), fullUrl);
    w.setIfPresent(QStringLiteral("isCollage"), isCollage);
    w.setIfPresent(QStringLiteral("width"), width);
    w.setIfPresent(QStringLiteral("height"), height);
    w.setIfPresent(QStringLiteral("tenantId"), tenantId);
    w.setIfPresent(QStringLiteral("galleryId"), galleryId);
    w.setIfPresent(QStringLiteral("filename"), filename);
    w.setIfPresent(QStringLiteral("contentType"), contentType);
    w.setIfPresent(QStringLiteral("templateId"), templateId);
    return w.take();
}

QString MediaFromJSON::debugDescription() const {
    const QString none = QStringLiteral("none!");
    return id + QStringLiteral(": ") + path + QStringLiteral(" -> ")
        + (thumbUrl ? QStringLiteral("Optional(\"") + *thumbUrl + QStringLiteral("\")") : QStringLiteral("nil"))
        + QStringLiteral("; tenantId=") + tenantId.value_or(none) + QStringLiteral(" galleryId=") + galleryId.value_or(none);
}

}  // namespace tolva
