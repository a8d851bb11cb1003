#include "model/Media.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

Media Media::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Media m;
    m.id = r.optional<QString>(QStringLiteral("id"));
    m.createdDate = r.optional<QDateTime>(QStringLiteral("createdDate"));
    m.path = r.required<QString>(QStringLiteral("path"));
    m.pathThumb = r.required<QString>(QStringLiteral("pathThumb"));
    m.kBytes = r.required<qint64>(QStringLiteral("kBytes"));
    m.kBytesThumb = r.required<qint64>(QStringLiteral("kBytesThumb"));
    m.width = r.optional<qint64>(QStringLiteral("width"));
    m.height = r.optional<qint64>(QStringLiteral("height"));
    return m;
}

QVariantMap Media::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    w.setServerTimestamp(QStringLiteral("createdDate"), createdDate);
    w.set(QStringLiteral("path"), path);
    w.set(QStringLiteral("pathThumb"), pathThumb);
    w.set(QStringLiteral("kBytes"), kBytes);
    w.set(QStringLiteral("kBytesThumb"), kBytesThumb);
    w.setIfPresent(QStringLiteral("width"), width);
    w.setIfPresent(QStringLiteral("height"), height);
    return w.take();
}

}  // namespace tolva
