/*
 * Writes dates in local time with their UTC offset, to the whole second, and reads such text back
 * as UTC, so a round trip keeps the instant but not the zone.
 */
#include "Actions/Core/DateFormatter.h"

#include <QRegularExpression>
#include <cstdlib>

namespace Actions {

QString DateFormatter::string(const QDateTime& date) const {
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        // Whole minutes without the sign, which is added separately: -12600 s gives 210, written
        // as "-03:30".
        const int a = std::abs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(a / 60, 2, 10, QLatin1Char('0'))
                   .arg(a % 60, 2, 10, QLatin1Char('0'));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + zone;
}

std::optional<QDateTime> DateFormatter::date(const QString& text) const {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:Z|([+-])(\\d{2}):?(\\d{2}))$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits, so a date such as 2023-02-30 is refused here.
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    int offset = 0;
    if (m.capturedLength(7) > 0) {
        // In seconds: "+05:30" gives (5 * 60 + 30) * 60 = 19800.
        offset = (m.captured(8).toInt() * 60 + m.captured(9).toInt()) * 60;
        if (m.captured(7) == QLatin1String("-")) offset = -offset;
    }
    return QDateTime(d, t, Qt::OffsetFromUTC, offset).toUTC();
}

DateFormatter ISO8601Formatter() { return DateFormatter(); }

}  // namespace Actions
