#pragma once
// Numbers and sizes as image processing's log lines print them.

#include <QLocale>
#include <QSizeF>
#include <QString>
#include <charconv>
#include <cmath>

namespace tolva {

// "1080.0", "0.5", "1e+20".
inline QString doubleDescription(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
// "0.7", "1.0": a float's own shortest digits, not those of the double it widens to.
inline QString floatDescription(float v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    if (std::isfinite(v) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}
// "(1080.0, 608.0)".
inline QString sizeDescription(const QSizeF& s) {
    return QStringLiteral("(") + doubleDescription(s.width()) + QStringLiteral(", ") + doubleDescription(s.height()) +
           QStringLiteral(")");
}

}  // namespace tolva
