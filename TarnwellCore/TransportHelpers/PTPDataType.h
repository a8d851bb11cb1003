#pragma once
// The PTP data types and the rules that turn a value into PTP bytes and back.
// Values travel as QVariant: an integer of the type's exact width and
// signedness (qint8 ... quint64), a QByteArray of exactly 16 bytes for the
// 128-bit types, a QString for string, and a QVariantList of element values
// for arrays. Arrays carry a 2-byte element count.

#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "platform/foundation/RawValue.h"

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace TarnwellCore::PTP {

enum class DataType : quint16 {
    invalid = 0x0000,
    sInt8 = 0x0001,
    uInt8 = 0x0002,
    sInt16 = 0x0003,
    uInt16 = 0x0004,
    sInt32 = 0x0005,
    uInt32 = 0x0006,
    sInt64 = 0x0007,
    uInt64 = 0x0008,
    sInt128 = 0x0009,
    uInt128 = 0x000A,
    arrayMask = 0x4000,
    sInt8Array = 0x4001,
    uInt8Array = 0x4002,
    sInt16Array = 0x4003,
    uInt16Array = 0x4004,
    sInt32Array = 0x4005,
    uInt32Array = 0x4006,
    sInt64Array = 0x4007,
    uInt64Array = 0x4008,
    sInt128Array = 0x4009,
    uInt128Array = 0x400A,
    string = 0xFFFF,
};

constexpr quint16 rawValue(DataType type) { return static_cast<quint16>(type); }
std::optional<DataType> fromRawValue(platform::RawTag<DataType>, quint16 raw);

// The bytes of value as type; throws DataReaderError unreadableData when the
// value is not of the type's form or does not fit it. Never a partial result.
QByteArray encode(DataType type, const QVariant& value);

// Reads one value of type at the reader's offset. invalid and arrayMask throw
// unreadableData without reading; reader errors pass through.
QVariant readPTPValue(DataReader& reader, DataType type);

// Moves past one value of type, as readPTPValue reads it and failing alike,
// without making the value (an integer array is checked for room, not read).
void skipPTPValue(DataReader& reader, DataType type);

}  // namespace TarnwellCore::PTP
