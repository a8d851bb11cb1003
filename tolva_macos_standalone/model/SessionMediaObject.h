#pragma once
// One medium of a gallery session: its file, type and storage paths. Read
// strictly.

#include "model/RawValue.h"
#include "support/MimeType.h"

#include <optional>

namespace tolva {

struct SessionMediaObject {
    QString id;
    QString filename;
    MimeType contentType = MimeType::jpg;  // one of the four texts
    std::optional<qint64> height;
    std::optional<qint64> width;
    std::optional<QString> templateId;
    bool isCollage = false;
    QString path;       // full-size file in cloud storage
    QString pathThumb;  // its thumbnail

    static SessionMediaObject decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const SessionMediaObject&) const = default;
};

}  // namespace tolva
