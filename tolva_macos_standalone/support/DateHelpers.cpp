/*
 * Formats dates and counts days in local time, taking the present year from the shared Clock
 * rather than the system directly.
 */
#include "support/DateHelpers.h"

#include "platform/foundation/Clock.h"

#include <QLocale>

namespace tolva {

QString shortDisplayString(const QDateTime& date) {
    const QDateTime local = date.toLocalTime();
    const int year = local.date().year();
    const int thisYear = platform::Clock::shared().currentDate().toLocalTime().date().year();
    const bool otherYear = local.isValid() && year != thisYear;
    return QLocale().toString(local, otherYear ? QStringLiteral("MMM d, yyyy") : QStringLiteral("MMM d"));
}

std::optional<qint64> calendarDays(const QDateTime& date, const QDateTime& other) {
    if (!date.isValid() || !other.isValid()) return std::nullopt;
    // Compares dates, not elapsed hours: 23:59 to 00:01 the next day counts as 1.
    return date.toLocalTime().date().daysTo(other.toLocalTime().date());
}

}  // namespace tolva
