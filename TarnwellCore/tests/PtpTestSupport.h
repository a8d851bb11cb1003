#pragma once
// Byte fixtures written as hex text, and readable failure output.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <ostream>

// "0C 00 00 00" -> the bytes; spaces are skipped.
inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

QT_BEGIN_NAMESPACE
#include "CoreTestPrinters.h"
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '<' << b.toHex(' ').toStdString() << '>'; }
inline void PrintTo(const QVariant& v, std::ostream* os) {
    *os << v.metaType().name() << '(' << v.toString().toStdString() << ')';
}
QT_END_NAMESPACE
