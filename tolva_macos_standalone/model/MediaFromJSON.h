#pragma once
// A medium as the gallery service's JSON answers describe it. Read strictly.

#include "model/Gallery.h"

#include <optional>

namespace tolva {

struct MediaFromJSON {
    QString id;
    qint64 createdDate = 0;  // the backend's value, carried unchanged
    QString path;
    QString pathThumb;
    qint64 kBytes = 0;
    qint64 kBytesThumb = 0;
    std::optional<QString> sessionId;
    std::optional<qint64> sessionIndex;
    std::optional<Gallery> gallery;
    std::optional<QString> thumbUrl;
    std::optional<QString> fullUrl;
    std::optional<bool> isCollage;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> tenantId;
    std::optional<QString> galleryId;
    std::optional<QString> filename;
    std::optional<QString> contentType;
    std::optional<QString> templateId;

    static MediaFromJSON decode(const QVariantMap& document);
    QVariantMap encode() const;

    QString debugDescription() const;
};

}  // namespace tolva
