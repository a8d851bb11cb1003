/*
 * Splits a comma-separated listing line into its fields, unpacks the packed date and time, and
 * joins folder and name into a path.
 */
#include "TarnwellCore/Olympus/TWLOlympusFileListingLine.h"

#include <QStringList>
#include <QTimeZone>

namespace TarnwellCore {

namespace {
uint64_t leadingNumber(const QString& text) {
    uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        if (value > (UINT64_MAX - 9) / 10) break;
        value = value * 10 + uint64_t(c.unicode() - '0');
    }
    return value;
}
}  // namespace

QDateTime TWLOlympusFileListingLine::dateFromDOSDateAndTime(uint64_t date, uint64_t time) {
    // Date 23073 holds 45, 1 and 1, giving 1 January 2025; time 25091 holds 12, 16 and 3, giving
    // 12:16:06, as seconds are stored in steps of two.
    const int day = int(date & 0x1F), month = int((date >> 5) & 0x0F), year = 1980 + int((date >> 9) & 0x7F);
    const int hour = int((time >> 11) & 0x1F), minute = int((time >> 5) & 0x3F), second = 2 * int(time & 0x1F);
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

std::optional<TWLOlympusFileListingLine> TWLOlympusFileListingLine::parse(const QString& line) {
    const QStringList fields = line.split(QLatin1Char(','));
    // Empty fields count, so a name containing a comma makes the line fail.
    if (fields.size() != 6) return std::nullopt;
    TWLOlympusFileListingLine result;
    result.parentPath = fields[0];
    result.name = fields[1];
    result.size = leadingNumber(fields[2]);
    result.attributes = leadingNumber(fields[3]);
    result.dateCreated = dateFromDOSDateAndTime(leadingNumber(fields[4]), leadingNumber(fields[5]));
    return result;
}

QString TWLOlympusFileListingLine::filePath() const {
    // Keeps a parent such as "/" from producing a double slash.
    if (parentPath.endsWith(QLatin1Char('/'))) return parentPath + name;
    return parentPath + QLatin1Char('/') + name;
}

}  // namespace TarnwellCore
