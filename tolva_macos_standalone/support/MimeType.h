#pragma once
// The media types guest sessions produce, stored and sent as their text.

#include "platform/foundation/RawValue.h"

#include <QList>
#include <QString>
#include <optional>

namespace tolva {

enum class MimeType { jpg, mp4, heic, png };

// "image/jpeg", "video/mp4", "image/heic", "image/png"; no other text reads.
QString rawValue(MimeType type);
std::optional<MimeType> fromRawValue(platform::RawTag<MimeType>, const QString& raw);
// How the type prints in logs: its file extension ("jpg").
QString description(MimeType type);

// The still-image types; anything else (mp4) is a movie.
inline const QList<MimeType> imageMimeTypes{MimeType::jpg, MimeType::heic, MimeType::png};

}  // namespace tolva
