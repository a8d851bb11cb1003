#pragma once
// A document of a gallery's "media" collection in the gallery backend: one
// photo or video of a guest session, a full-size file and a thumbnail.

#include <QDateTime>
#include <QVariantMap>
#include <optional>

namespace tolva {

struct Media {
    std::optional<QString> id;  // the document id
    std::optional<QDateTime> createdDate;  // filled by the database when written empty
    QString path;
    QString pathThumb;
    qint64 kBytes = 0;
    qint64 kBytesThumb = 0;
    std::optional<qint64> width;
    std::optional<qint64> height;

    static Media decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const Media&) const = default;
};

}  // namespace tolva
