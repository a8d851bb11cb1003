/*
 * Turns a QVariant into the bytes of a given PTP data type and reads or skips such a value in
 * received data. Encoding and reading each switch on the type; arrays come down to their element
 * type and go through the same switch again for each element. Encoding checks the variant strictly
 * before writing it, and reading makes variants of just those forms, so a value that was read can
 * be encoded again under its type. Refusals here are thrown as one error, unreadableData.
 */
#include "TarnwellCore/TransportHelpers/PTPDataType.h"

#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <QMetaType>

#include <algorithm>

namespace TarnwellCore::PTP {

namespace {

// The largest number the 2-byte element count can hold.
constexpr qsizetype maximumArrayCount = 0xFFFF;
// The length byte of a PTP string counts the closing null too, so 255 leaves 254 units for text.
constexpr qsizetype maximumStringUnits = 254;
constexpr qsizetype int128Length = 16;

// Being noreturn, it can end a switch case or a function that returns a value without a return
// after it.
[[noreturn]] void unreadable() { throw DataReaderError(DataReaderError::Code::unreadableData); }

// The lower bound is exclusive because 0x4000 is only the flag. 0x4001 to 0x400A are arrays;
// string, 0xFFFF, has the same bit set but lies above the range.
bool isArray(DataType type) {
    const quint16 raw = rawValue(type);
    return raw > rawValue(DataType::arrayMask) && raw <= rawValue(DataType::uInt128Array);
}

// Clears the array bit: uInt32Array 0x4006 becomes uInt32 0x0006. Meaningful only for types that
// pass isArray.
DataType elementType(DataType arrayType) {
    return static_cast<DataType>(rawValue(arrayType) & ~rawValue(DataType::arrayMask));
}

// Bytes of one value of an integer type; 0 for the others.
qint64 fixedWidth(DataType type) {
    switch (type) {
    case DataType::sInt8:
    case DataType::uInt8: return 1;
    case DataType::sInt16:
    case DataType::uInt16: return 2;
    case DataType::sInt32:
    case DataType::uInt32: return 4;
    case DataType::sInt64:
    case DataType::uInt64: return 8;
    case DataType::sInt128:
    case DataType::uInt128: return int128Length;
    default: return 0;
    }
}

// Declared ahead because encodeArray and encodeValue call each other. The recursion is one level
// deep, as an element type is never itself an array.
void encodeValue(DataWriter& out, DataType type, const QVariant& value);

// The variant must hold exactly T; nothing is converted, so nothing is cut off or changes sign. A
// variant made from the literal 5 holds an int and is refused for uInt16 although 5 would fit.
template <class T>
void encodeInteger(DataWriter& out, const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<T>()) unreadable();
    out.writeLittleEndian<T>(value.value<T>());
}

void encodeString(DataWriter& out, const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<QString>()) unreadable();
    const QString text = value.toString();
    // The size is in UTF-16 units, so a character outside the basic plane counts as two. Text with
    // an unpaired surrogate is refused.
    if (text.size() > maximumStringUnits || !text.isValidUtf16()) unreadable();
    out.writePTPString(text);
}

void encodeArray(DataWriter& out, DataType type, const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<QVariantList>()) unreadable();
    const QVariantList list = value.toList();
    // Checked before writing, since a longer list would not fit its count field. An empty list is
    // valid.
    if (list.size() > maximumArrayCount) unreadable();
    const DataType element = elementType(type);
    out.writeArray<quint16>(list, [element](DataWriter& w, const QVariant& item) { encodeValue(w, element, item); });
}

void encodeValue(DataWriter& out, DataType type, const QVariant& value) {
    switch (type) {
    case DataType::sInt8: return encodeInteger<qint8>(out, value);
    case DataType::uInt8: return encodeInteger<quint8>(out, value);
    case DataType::sInt16: return encodeInteger<qint16>(out, value);
    case DataType::uInt16: return encodeInteger<quint16>(out, value);
    case DataType::sInt32: return encodeInteger<qint32>(out, value);
    case DataType::uInt32: return encodeInteger<quint32>(out, value);
    case DataType::sInt64: return encodeInteger<qint64>(out, value);
    case DataType::uInt64: return encodeInteger<quint64>(out, value);
    case DataType::sInt128:
    case DataType::uInt128:
        // Exactly 16 bytes: any other length would shift every field after it.
        if (value.metaType() != QMetaType::fromType<QByteArray>() || value.toByteArray().size() != int128Length)
            unreadable();
        out.writeData(value.toByteArray());
        return;
    case DataType::string: return encodeString(out, value);
    case DataType::invalid:
    // Neither names a form a value could take: one is no type, the other the bare array flag.
    case DataType::arrayMask: unreadable();
    default:
        if (isArray(type)) return encodeArray(out, type, value);
        unreadable();
    }
}

}  // namespace

// Accepts 0 to 0x000A, 0x4000 to 0x400A and 0xFFFF; 0x000B gives nullopt. invalid and arrayMask
// are accepted as types here, though encoding or reading a value of them throws.
std::optional<DataType> fromRawValue(platform::RawTag<DataType>, quint16 raw) {
    const auto type = static_cast<DataType>(raw);
    if (raw <= rawValue(DataType::uInt128) || raw == rawValue(DataType::arrayMask) || isArray(type) ||
        raw == rawValue(DataType::string))
        return type;
    return std::nullopt;
}

// The writer is local, so when a later array element is refused the bytes already written are
// dropped with it.
QByteArray encode(DataType type, const QVariant& value) {
    DataWriter out;
    encodeValue(out, type, value);
    return out.take();
}

QVariant readPTPValue(DataReader& reader, DataType type) {
    switch (type) {
    case DataType::sInt8: return QVariant::fromValue(reader.readOneByteInt<qint8>());
    case DataType::uInt8: return QVariant::fromValue(reader.readOneByteInt<quint8>());
    case DataType::sInt16: return QVariant::fromValue(reader.readTwoByteLittleEndianInt<qint16>());
    case DataType::uInt16: return QVariant::fromValue(reader.readTwoByteLittleEndianInt<quint16>());
    case DataType::sInt32: return QVariant::fromValue(reader.readFourByteLittleEndianInt<qint32>());
    case DataType::uInt32: return QVariant::fromValue(reader.readFourByteLittleEndianInt<quint32>());
    case DataType::sInt64: return QVariant::fromValue(reader.readEightByteLittleEndianInt<qint64>());
    case DataType::uInt64: return QVariant::fromValue(reader.readEightByteLittleEndianInt<quint64>());
    case DataType::sInt128:
    // The 16 bytes are kept in the order they arrive, without conversion to a number.
    case DataType::uInt128: return QVariant::fromValue(reader.readData(int128Length));
    case DataType::string: return QVariant::fromValue(reader.readPTPString());
    case DataType::invalid:
    case DataType::arrayMask: unreadable();
    default:
        break;
    }
    if (!isArray(type)) unreadable();
    // Elements are read one by one, so a count that names more elements
    // than the data holds fails at the first missing one.
    const quint16 count = reader.readTwoByteLittleEndianInt<quint16>();
    const DataType element = elementType(type);
    QVariantList list;
    // Each element takes a byte at least: room for no more than the data holds.
    list.reserve(qsizetype(std::clamp<qint64>(reader.remaining(), 0, count)));
    // The index is as wide as the count: at 65535 the loop ends before the index could wrap.
    for (quint16 i = 0; i < count; ++i) list.append(readPTPValue(reader, element));
    return list;
}

void skipPTPValue(DataReader& reader, DataType type) {
    if (isArray(type)) {
        const qint64 width = fixedWidth(elementType(type));
        if (width > 0) {
            const quint16 count = reader.readTwoByteLittleEndianInt<quint16>();
            // Checked before the offset moves, so an array cut short throws here. The product is
            // 64-bit and at most 16 * 65535; a uInt32Array of 3 elements skips 12 bytes after its
            // count.
            reader.checkAvailable(width * count);
            reader.setOffset(reader.offset() + width * count);
            return;
        }
    }
    // Single values and strings are read and dropped; types that cannot be read throw here as
    // well.
    readPTPValue(reader, type);
}

}  // namespace TarnwellCore::PTP
