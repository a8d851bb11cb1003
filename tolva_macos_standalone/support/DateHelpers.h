#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

namespace tolva {

// "MMM d" in the present year, "MMM d, yyyy" in another (current locale).
QString shortDisplayString(const QDateTime& date);

// Calendar days from date's day to other's day (local time); negative when
// other is earlier; none for an invalid date.
std::optional<qint64> calendarDays(const QDateTime& date, const QDateTime& other);

}  // namespace tolva
