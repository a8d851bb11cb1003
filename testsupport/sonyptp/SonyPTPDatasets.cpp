/*
 * Turns property descriptions and device info into bytes through DataWriter. descriptionBytes
 * writes one record, descriptionsDataset puts a header in front of a run of them, and the two
 * builders at the end make the descriptions that go in. The functions keep no state, so the order
 * of fields in a dataset is simply the order of the write calls.
 */
#include "testsupport/sonyptp/SonyPTPDatasets.h"

#include "TarnwellCore/TransportHelpers/DataWriter.h"

using namespace TarnwellCore;

namespace testsupport::sonyptp {

namespace {

PTP::DataType arrayOf(PTP::DataType t) {
    // PTP marks an array type with bit 0x4000, so UINT16 (0x0004) becomes 0x4004; strings have no
    // array type and pass unchanged.
    if (t == PTP::DataType::string) return t;
    return static_cast<PTP::DataType>(PTP::rawValue(t) | 0x4000);
}

}  // namespace

QByteArray descriptionBytes(const SonyPropertyDescription& d, SonyConnectionVersion version, int formFlag) {
    DataWriter w;
    w.writeU16(d.propertyCode.rawValue).writeU16(PTP::rawValue(d.dataType)).writeU8(rawValue(d.typeFlags));
    w.writeU8(rawValue(d.readWriteType));
    w.writeData(PTP::encode(d.dataType, d.defaultValue)).writeData(PTP::encode(d.dataType, d.value));
    // A negative flag takes the form from the description; an explicit one overrides it. Forcing 1
    // on a description without a range makes std::get throw.
    if (formFlag < 0) formFlag = d.propertySetType.isRange() ? 1 : d.propertySetType.enumeration() ? 2 : 0;
    w.writeU8(quint8(formFlag));
    if (formFlag == 1) {
        const auto& r = std::get<SonyPropertySetType::Range>(d.propertySetType.form);
        w.writeData(PTP::encode(d.dataType, r.minimum)).writeData(PTP::encode(d.dataType, r.maximum));
        w.writeData(PTP::encode(d.dataType, r.step));
    } else if (formFlag == 2) {
        const auto* e = d.propertySetType.enumeration();
        // With 2 forced on a description that has no enumeration, e is null and an empty list is
        // encoded.
        const QVariant list = d.dataType == PTP::DataType::string ? QVariant(QString()) : QVariant(e ? e->values : QVariantList{});
        const QByteArray bytes = PTP::encode(arrayOf(d.dataType), list);
        w.writeData(bytes);
        if (version == SonyConnectionVersion::rcp3) w.writeData(bytes);
    }
    return w.take();
}

QByteArray descriptionsDataset(const QList<SonyPropertyDescription>& descriptions, SonyConnectionVersion version) {
    DataWriter w;
    // The header is eight bytes, the count and then a zero word, so the first record starts at
    // offset 8.
    w.writeU32(quint32(descriptions.size())).writeU32(0);
    for (const auto& d : descriptions) w.writeData(descriptionBytes(d, version));
    return w.take();
}

QByteArray extendedDeviceInfo(quint16 version, const QList<quint16>& propertyCodes, const QList<quint16>& controlCodes) {
    DataWriter w;
    w.writeU16(version);
    w.writeArray<quint32>(propertyCodes, [](DataWriter& o, quint16 c) { o.writeU16(c); });
    w.writeArray<quint32>(controlCodes, [](DataWriter& o, quint16 c) { o.writeU16(c); });
    return w.take();
}

SonyPropertyDescription enumerated(quint16 code, PTP::DataType type, QVariant value, QVariantList values) {
    SonyPropertyDescription d;
    d.propertyCode = PTP::PropertyCode{code};
    d.readWriteType = SonyValueReadWriteType::writeableByClient;
    d.typeFlags = SonyTypeFlags::directlySettable;
    d.dataType = type;
    d.value = value;
    d.defaultValue = value;
    d.propertySetType.form = SonyPropertySetType::Enumeration{std::move(values)};
    return d;
}

// Access type, flags and form are not set here, so they keep the defaults of
// SonyPropertyDescription.
SonyPropertyDescription readOnly(quint16 code, PTP::DataType type, QVariant value) {
    SonyPropertyDescription d;
    d.propertyCode = PTP::PropertyCode{code};
    d.dataType = type;
    d.value = value;
    d.defaultValue = value;
    return d;
}

}  // namespace testsupport::sonyptp
