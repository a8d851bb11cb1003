#pragma once
// The general single-image encoder of bitmaps, by type identifier.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace tolva {

inline constexpr const char* jpegTypeIdentifier = "public.jpeg";
inline constexpr const char* pngTypeIdentifier = "public.png";
inline constexpr const char* heicTypeIdentifier = "public.heic";

// Whether encodedData can write the type here.
bool canEncodeType(const QString& type);

// The bitmap as one image of type (JPEG, PNG, or HEIC where canEncodeType
// says so), with the EXIF orientation when given (JPEG), alpha kept when
// hasAlpha, and quality for lossy types. None for an unknown type or
// a bitmap without pixels.
std::optional<QByteArray> encodedData(const QImage& bitmap, const QString& type, std::optional<quint32> orientation,
                                      bool hasAlpha, double quality);

}  // namespace tolva
