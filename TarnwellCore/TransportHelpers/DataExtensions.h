#pragma once
// Small helpers on byte buffers used by the byte-level parsers.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace TarnwellCore {

// Every byte as two lowercase hex digits, in groups of 4 bytes joined by one
// space ("00010203 04").
QString hexDescription(QByteArrayView data);

// A UUID from bytes 0 to 15 (later bytes ignored); none for fewer than 16.
std::optional<QUuid> uuidFromData(QByteArrayView data);

// The pieces between occurrences of separator. A leading and a trailing empty
// piece are dropped; empty pieces between two separators are kept.
QList<QByteArray> splitData(const QByteArray& data, const QByteArray& separator);

// Strict UTF-16 little-endian decoding: none for an odd byte count or an
// unpaired surrogate.
std::optional<QString> decodeUtf16LittleEndian(QByteArrayView bytes);

// The text without U+0000 characters at either end.
QString trimmingZeroCharacters(const QString& text);

}  // namespace TarnwellCore
