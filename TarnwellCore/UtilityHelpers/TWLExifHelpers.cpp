/*
 * Passes EXIF orientation values on to the shared converters, and reads and builds dates that
 * carry local wall-clock time.
 */
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"

#include "platform/foundation/Clock.h"

#include <QTimeZone>

namespace TarnwellCore {

TWLUniversalOrientation TWLExifHelpers::universalOrientationFromExifRotation(int64_t exif) {
    return universalOrientationFromEXIFOrientation(exif);
}

int64_t TWLExifHelpers::exifRotationFromUniversalOrientation(uint64_t orientation) {
    return exifOrientationFromUniversalOrientation(orientation);
}

std::optional<QDateTime> TWLExifHelpers::dateFromExifDateString(const QString& text) {
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!date.isValid()) return std::nullopt;
    date.setTimeZone(QTimeZone::systemTimeZone());
    return date;
}

QDateTime TWLExifHelpers::nowTransposedToGMTZero() {
    const QDateTime now = platform::Clock::shared().currentDate().toUTC();
    // At UTC+2, 12:00 UTC becomes 14:00 still marked as UTC. The offset is the one in force now,
    // so summer time counts.
    return now.addSecs(now.toLocalTime().offsetFromUtc());
}

}  // namespace TarnwellCore
