#pragma once
// Dates as text in one fixed format, written in the current time zone.

#include <QDateTime>
#include <QString>
#include <optional>

namespace Actions {

class DateFormatter {
public:
    // Format "yyyy-MM-dd'T'HH:mm:ssZZZZZ": the offset as +hh:mm, Z when zero.
    QString string(const QDateTime& date) const;
    // Reads that format with any offset; absent when the text does not parse.
    std::optional<QDateTime> date(const QString& text) const;
};

// A new formatter for the library's ISO 8601 dates.
DateFormatter ISO8601Formatter();

}  // namespace Actions
