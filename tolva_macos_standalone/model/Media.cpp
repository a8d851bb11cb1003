/*
 * Converts a medium's record between its struct and its document. The paths and file sizes are
 * required on reading and always written, while the pixel dimensions may be missing and are then
 * left out again.
 */
#include "model/Media.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored Media, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString path = QStringLiteral("path");
const QString pathThumb = QStringLiteral("pathThumb");
const QString kBytes = QStringLiteral("kBytes");
const QString kBytesThumb = QStringLiteral("kBytesThumb");
const QString width = QStringLiteral("width");
const QString height = QStringLiteral("height");
}  // namespace Keys
}  // namespace

Media Media::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Media m;
    // Since encode leaves the id out, a record decoded straight from encode's result has none and
    // compares unequal to an original that had one.
    m.id = r.optional<QString>(Keys::id);
    m.createdDate = r.optional<QDateTime>(Keys::createdDate);
    m.path = r.required<QString>(Keys::path);
    m.pathThumb = r.required<QString>(Keys::pathThumb);
    m.kBytes = r.required<qint64>(Keys::kBytes);
    m.kBytesThumb = r.required<qint64>(Keys::kBytesThumb);
    m.width = r.optional<qint64>(Keys::width);
    m.height = r.optional<qint64>(Keys::height);
    return m;
}

QVariantMap Media::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    // Goes through the timestamp setter rather than setIfPresent, because an empty date is to be
    // filled in by the database instead of being left out.
    w.setServerTimestamp(Keys::createdDate, createdDate);
    w.set(Keys::path, path);
    w.set(Keys::pathThumb, pathThumb);
    w.set(Keys::kBytes, kBytes);
    w.set(Keys::kBytesThumb, kBytesThumb);
    w.setIfPresent(Keys::width, width);
    w.setIfPresent(Keys::height, height);
    return w.take();
}

}  // namespace tolva
