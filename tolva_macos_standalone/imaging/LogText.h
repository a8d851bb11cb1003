#pragma once
// Numbers and sizes as image processing's log lines print them.

#include <QLocale>
#include <QSizeF>
#include <QString>
#include <cmath>

namespace tolva {

// "1080.0", "0.5", "1e+20".
inline QString doubleDescription(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
// "(1080.0, 608.0)".
inline QString sizeDescription(const QSizeF& s) {
    return QStringLiteral("(") + doubleDescription(s.width()) + QStringLiteral(", ") + doubleDescription(s.height()) +
           QStringLiteral(")");
}

}  // namespace tolva
