/*
 * Decodes the little-endian datasets in which the camera describes its properties and lists its
 * codes. descriptions calls read once per entry on one shared reader, so each entry must consume
 * exactly its own bytes or the later ones are misread. Malformed data is signalled by
 * DataReaderError, which the dataset parsers catch and do not pass on. The remaining methods
 * derive from a decoded entry what a client may set and package it for the adaptable camera.
 */
#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"

#include "TarnwellCore/AdaptablePTP/PTPPropertyDescription.h"

#include <algorithm>

namespace TarnwellCore {

namespace {

// settableValues and valueSetType treat this property as not settable, whatever its read-write
// byte says.
constexpr quint16 batteryLevelCode = 0xD218;

// The type decides how many bytes the following values take, so reading cannot go on past an
// unknown one. The bare array mask names no element type and is refused as well.
PTP::DataType dataTypeOrThrow(quint16 raw) {
    auto type = platform::fromRawValue<PTP::DataType>(raw);
    if (!type || *type == PTP::DataType::invalid || *type == PTP::DataType::arrayMask)
        throw DataReaderError(DataReaderError::Code::unreadableData);
    return *type;
}

// PTP marks an array type with 0x4000: element type 0x0004 becomes 0x4004. A string type, or one
// that is already an array, comes back unchanged.
PTP::DataType arrayTypeOf(PTP::DataType element) {
    const quint16 raw = PTP::rawValue(element);
    if (element == PTP::DataType::string || (raw & 0x4000)) return element;
    return dataTypeOrThrow(quint16(raw | 0x4000));
}

QVariantList readEnumeration(DataReader& reader, PTP::DataType arrayType) {
    // The value is read even when it turns out not to be a list; the enumeration is then just
    // empty.
    const QVariant list = PTP::readPTPValue(reader, arrayType);
    return list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList{};
}

// Each call makes its own reader, so no offset carries over between calls. N picks the width at
// compile time and must match the size of T.
template <class T, int N>
T readAt(const QByteArray& data, qint64 offset) {
    auto reader = DataReader::over(data);
    reader.setOffset(offset);
    if constexpr (N == 1) return reader.readOneByteInt<T>();
    if constexpr (N == 2) return reader.readTwoByteLittleEndianInt<T>();
    if constexpr (N == 4) return reader.readFourByteLittleEndianInt<T>();
    if constexpr (N == 8) return reader.readEightByteLittleEndianInt<T>();
}

}  // namespace

quint8 readUInt8(const QByteArray& data, qint64 offset) { return readAt<quint8, 1>(data, offset); }
quint16 readUInt16(const QByteArray& data, qint64 offset) { return readAt<quint16, 2>(data, offset); }
quint32 readUInt32(const QByteArray& data, qint64 offset) { return readAt<quint32, 4>(data, offset); }
quint64 readUInt64(const QByteArray& data, qint64 offset) { return readAt<quint64, 8>(data, offset); }

SonyPropertyDescription SonyPropertyDescription::read(DataReader& reader, SonyConnectionVersion version) {
    SonyPropertyDescription d;
    d.propertyCode = PTP::PropertyCode{reader.readTwoByteLittleEndianInt<quint16>()};
    d.dataType = dataTypeOrThrow(reader.readTwoByteLittleEndianInt<quint16>());
    d.typeFlags = static_cast<SonyTypeFlags>(reader.readOneByteInt<quint8>());
    const quint8 rw = reader.readOneByteInt<quint8>();
    // Any byte other than 1 and 2, zero included, counts as read-only, so an unknown code does not
    // make a property settable.
    d.readWriteType = rw == 1   ? SonyValueReadWriteType::writeableByClient
                      : rw == 2 ? SonyValueReadWriteType::writeableByCamera
                                : SonyValueReadWriteType::readOnly;
    d.defaultValue = PTP::readPTPValue(reader, d.dataType);
    d.value = PTP::readPTPValue(reader, d.dataType);
    // The form byte decides what follows: nothing, three values of the property's own type, or a
    // list.
    switch (reader.readOneByteInt<quint8>()) {
    case 0:
        d.propertySetType.form = SonyPropertySetType::None{};
        break;
    case 1: {
        SonyPropertySetType::Range range;
        range.minimum = PTP::readPTPValue(reader, d.dataType);
        range.maximum = PTP::readPTPValue(reader, d.dataType);
        range.step = PTP::readPTPValue(reader, d.dataType);
        d.propertySetType.form = std::move(range);
        break;
    }
    case 2: {
        const PTP::DataType arrayType = arrayTypeOf(d.dataType);
        SonyPropertySetType::Enumeration e{readEnumeration(reader, arrayType)};
        // Version 3 data carries a second list here. It has to be consumed, or the next
        // description would start inside this one.
        if (version == SonyConnectionVersion::rcp3) PTP::skipPTPValue(reader, arrayType);  // the settable subset, unused
        d.propertySetType.form = std::move(e);
        break;
    }
    default:
        // The length of an unknown form is unknown too, so the start of the next entry could not
        // be found.
        throw DataReaderError(DataReaderError::Code::unreadableData);
    }
    return d;
}

std::optional<QList<SonyPropertyDescription>> SonyPropertyDescription::descriptions(const QByteArray& data,
                                                                                    SonyConnectionVersion version) {
    // Two 32-bit words open the dataset: the entry count and one that is read past. A count of
    // zero gives an empty list, not none.
    if (data.size() < 8) return std::nullopt;
    auto reader = DataReader::over(data);
    try {
        const quint32 count = reader.readFourByteLittleEndianInt<quint32>();
        reader.readFourByteLittleEndianInt<quint32>();
        // Room for no more descriptions than the data can hold (9 bytes each at least).
        QList<SonyPropertyDescription> out;
        // The 9 bytes are 6 for code, type, flags and read-write byte, 1 each for the smallest
        // default and current value, and 1 for the form. With 90 bytes left, a count of a million
        // reserves room for 10 entries; the loop then fails in read when the data runs out.
        out.reserve(qsizetype(std::clamp<qint64>(reader.remaining() / 9, 0, count)));
        for (quint32 i = 0; i < count; ++i) out.append(read(reader, version));
        return out;
    } catch (const DataReaderError&) {
        return std::nullopt;
    }
}

QList<std::shared_ptr<BasicPTPPropertyValue>> SonyPropertyDescription::settableValues() const {
    QList<std::shared_ptr<BasicPTPPropertyValue>> out;
    const auto* e = propertySetType.enumeration();
    // A range, or an enumeration that is not directly settable, also gives an empty list here.
    if (propertyCode.rawValue == batteryLevelCode || readWriteType != SonyValueReadWriteType::writeableByClient ||
        !isDirectlySettable() || !e)
        return out;
    out.reserve(e->values.size());
    for (const QVariant& v : e->values) out.append(propertyValue(v));
    return out;
}

TWLPropertyValueSetType SonyPropertyDescription::valueSetType() const {
    if (readWriteType != SonyValueReadWriteType::writeableByClient || propertyCode.rawValue == batteryLevelCode)
        return TWLPropertyValueSetType::None;
    if (propertySetType.isRange()) return TWLPropertyValueSetType::Stepping;
    // An enumeration that is not directly settable is offered as stepping, which matches the empty
    // list from settableValues.
    if (propertySetType.enumeration())
        return isDirectlySettable() ? TWLPropertyValueSetType::Enumeration : TWLPropertyValueSetType::Stepping;
    return TWLPropertyValueSetType::None;
}

PTPPropertyDescription SonyPropertyDescription::genericDescription() const {
    return {propertyCode, std::make_shared<BasicPTPPropertyValue>(value, dataType), settableValues(), valueSetType()};
}

std::optional<SonyExtendedDeviceInfo> parseSonyExtendedDeviceInfo(const QByteArray& data) {
    // Six bytes hold the version and the first count.
    if (data.size() < 6) return std::nullopt;
    auto reader = DataReader::over(data);
    auto readCodes = [&reader] {
        const quint32 count = reader.readFourByteLittleEndianInt<quint32>();
        // The product is taken in 64 bits, since 0xFFFFFFFF times 2 does not fit in 32. Checking
        // first also keeps a bogus count from reserving a huge list.
        reader.checkAvailable(qint64(count) * 2);  // before anything is kept
        QList<quint16> codes;
        codes.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i) codes.append(reader.readTwoByteLittleEndianInt<quint16>());
        return codes;
    };
    SonyExtendedDeviceInfo info;
    try {
        info.version = reader.readTwoByteLittleEndianInt<quint16>();
        info.propertyCodes = readCodes();
    } catch (const DataReaderError&) {
        return std::nullopt;
    }
    // A separate try block, so that a failure here leaves the version and property codes already
    // stored in info.
    try {
        info.controlCodes = readCodes();
    } catch (const DataReaderError&) {
        info.controlCodes.clear();
    }
    return info;
}

}  // namespace TarnwellCore
