#pragma once
// One Sony property description as the camera sends it (the data of
// operation 0x9209), its reader, and the rules for what may be set.

#include "TarnwellCore/Core/TWLPropertyValueSetType.h"
#include "TarnwellCore/Sony/PTP/SonyPTPTypes.h"
#include "TarnwellCore/TransportHelpers/BasicPTPPropertyValue.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/PTPCode.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"

#include <QList>
#include <QVariant>
#include <memory>
#include <optional>
#include <variant>

namespace TarnwellCore {

struct PTPPropertyDescription;

struct SonyPropertySetType {
    struct None {};
    struct Range {
        QVariant minimum, maximum, step;
    };
    struct Enumeration {
        QVariantList values;
    };
    std::variant<None, Range, Enumeration> form;

    bool isRange() const { return std::holds_alternative<Range>(form); }
    const Enumeration* enumeration() const { return std::get_if<Enumeration>(&form); }
};

struct SonyPropertyDescription {
    PTP::PropertyCode propertyCode;
    SonyValueReadWriteType readWriteType = SonyValueReadWriteType::readOnly;
    SonyTypeFlags typeFlags{};
    PTP::DataType dataType = PTP::DataType::invalid;
    QVariant value;
    QVariant defaultValue;
    SonyPropertySetType propertySetType;

    // Reads one description at the reader's offset; throws DataReaderError.
    static SonyPropertyDescription read(DataReader& reader, SonyConnectionVersion version);
    // The whole dataset in order, or none when any part of it is malformed.
    static std::optional<QList<SonyPropertyDescription>> descriptions(const QByteArray& data,
                                                                      SonyConnectionVersion version);

    BasicPTPPropertyValue currentValue() const { return {value, dataType}; }
    std::shared_ptr<BasicPTPPropertyValue> propertyValue(const QVariant& raw) const {
        return std::make_shared<BasicPTPPropertyValue>(raw, dataType);
    }
    bool isDirectlySettable() const { return containsAny(typeFlags, SonyTypeFlags::directlySettable); }
    QList<std::shared_ptr<BasicPTPPropertyValue>> settableValues() const;
    TWLPropertyValueSetType valueSetType() const;
    // The form in which the adaptable camera keeps it.
    PTPPropertyDescription genericDescription() const;
};

// The data of 0x9202: the protocol version, the property codes and the
// control codes. None for a short buffer or a cut property list; a cut
// control list gives an empty one.
struct SonyExtendedDeviceInfo {
    quint16 version = 0;
    QList<quint16> propertyCodes;
    QList<quint16> controlCodes;
};
std::optional<SonyExtendedDeviceInfo> parseSonyExtendedDeviceInfo(const QByteArray& data);

// Little-endian integers at an offset; throw DataReaderError outOfBounds
// when the field does not fit.
quint8 readUInt8(const QByteArray& data, qint64 offset);
quint16 readUInt16(const QByteArray& data, qint64 offset);
quint32 readUInt32(const QByteArray& data, qint64 offset);
quint64 readUInt64(const QByteArray& data, qint64 offset);

}  // namespace TarnwellCore
