#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace tolva {

// Bytes from hexadecimal text, two digits a byte, after an optional "0x"
// (lower-case x). None for an odd length or a character that is not a digit.
std::optional<QByteArray> dataFromHexString(const QString& text);

}  // namespace tolva
