#pragma once
// EXIF orientations and dates.

#include "TarnwellCore/Core/TWLUniversalOrientation.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace TarnwellCore {

class TWLExifHelpers {
public:
    static TWLUniversalOrientation universalOrientationFromExifRotation(int64_t exif);
    static int64_t exifRotationFromUniversalOrientation(uint64_t orientation);
    // "yyyy:MM:dd HH:mm:ss" in the local time zone; none when unreadable.
    static std::optional<QDateTime> dateFromExifDateString(const QString& text);
    // Now, shifted so that its UTC fields read the local wall-clock time.
    static QDateTime nowTransposedToGMTZero();
};

}  // namespace TarnwellCore
