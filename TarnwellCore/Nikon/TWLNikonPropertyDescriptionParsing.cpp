// TWLNikonPropertyDescription: reading the DevicePropDesc dataset, apart
// from the conversions, so that it can be fuzzed on its own.
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <limits>

namespace TarnwellCore {

namespace {
constexpr quint16 stringType = 0xFFFF;

// A PTP string at `offset`; the offset after it, or -1 when it runs past the payload.
qsizetype readString(QByteArrayView payload, qsizetype offset, QVariant* into) {
    if (offset >= payload.size()) return -1;
    // The first byte counts UTF-16 units, not bytes, so a string has at most 255 units.
    const qsizetype units = quint8(payload[offset]);
    if (units == 0) {
        *into = QVariant();
        // An empty string takes just its count byte and gives an invalid QVariant rather than
        // empty text.
        return offset + 1;
    }
    // With a count of 3 at offset 5 the string ends at 5 + 1 + 6 = 12, so the payload needs at
    // least 12 bytes.
    if (offset + 1 + 2 * units > payload.size()) return -1;
    QByteArrayView bytes = payload.sliced(offset + 1, 2 * units);
    // The count includes the closing zero unit. One such unit is removed from the text, while the
    // returned offset still steps over it.
    if (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) bytes.chop(2);
    *into = decodeUtf16LittleEndian(bytes).value_or(QString());
    return offset + 1 + 2 * units;
}
}  // namespace

// Gives 0 for a type it does not know, the string type included. The codes from 0x4001 mirror
// those from 0x0001: 0x0005 and 0x4005 both give 4.
quint64 TWLNikonPropertyDescription::dataLengthForType(quint16 dataType) {
    static const quint64 sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 16, 16};
    if (dataType >= 0x0001 && dataType <= 0x000A) return sizes[dataType - 1];
    if (dataType >= 0x4001 && dataType <= 0x400A) return sizes[dataType - 0x4001];
    return 0;
}

QVariant TWLNikonPropertyDescription::numberFromValue(QByteArrayView bytes, quint64 length, bool isSigned) {
    quint64 word = 0;
    // At most 8 bytes fit the word, so of a 16-byte value only the low 8 are used. Fewer bytes
    // than asked for are read as if zeros followed.
    const qsizetype n = qsizetype(std::min<quint64>({length, 8, quint64(bytes.size())}));
    // Starts at the last byte, which is the most significant: the bytes 34 12 become 0x1234.
    for (qsizetype i = n - 1; i >= 0; --i) word = (word << 8) | quint8(bytes[i]);
    switch (length) {
    // The narrow cast comes before the widening so that the sign is kept: the byte 0xFF gives -1
    // when signed and 255 when not.
    case 1: return isSigned ? QVariant::fromValue<qlonglong>(qint8(word)) : QVariant::fromValue<qulonglong>(quint8(word));
    case 2: return isSigned ? QVariant::fromValue<qlonglong>(qint16(word)) : QVariant::fromValue<qulonglong>(quint16(word));
    case 4: return isSigned ? QVariant::fromValue<qlonglong>(qint32(word)) : QVariant::fromValue<qulonglong>(quint32(word));
    default: return isSigned ? QVariant::fromValue<qlonglong>(qint64(word)) : QVariant::fromValue<qulonglong>(word);
    }
}

bool TWLNikonPropertyDescription::rawValuesEqual(const QVariant& a, const QVariant& b) {
    const bool aText = a.typeId() == QMetaType::QString, bText = b.typeId() == QMetaType::QString;
    // Text equals only text, so the string "5" and the number 5 are different values.
    if (aText || bText) return aText && bText && a.toString() == b.toString();
    if (!a.isValid() || !b.isValid()) return !a.isValid() && !b.isValid();
    // Signed and unsigned numbers can meet here. A plain unsigned comparison would make -1 equal
    // to the largest 64-bit number, so negative values are sorted out first.
    const bool aNegative = a.typeId() == QMetaType::LongLong && a.toLongLong() < 0;
    const bool bNegative = b.typeId() == QMetaType::LongLong && b.toLongLong() < 0;
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) return a.toDouble() == b.toDouble();
    if (aNegative || bNegative) return aNegative && bNegative && a.toLongLong() == b.toLongLong();
    return a.toULongLong() == b.toULongLong();
}

std::shared_ptr<TWLNikonPropertyDescription> TWLNikonPropertyDescription::parseRawFields(QByteArrayView payload) {
    // The code, type and access byte fill the first 5 bytes, and at least one more has to follow.
    if (payload.size() <= 5) {
        TWL_LOG_ERROR(QStringLiteral("Payload hasn't enough data!"));
        return nullptr;
    }
    auto d = std::make_shared<TWLNikonPropertyDescription>();
    // Does not check bounds itself; each caller makes sure that two bytes are there.
    auto u16 = [&](qsizetype at) { return quint16(quint8(payload[at]) | (quint8(payload[at + 1]) << 8)); };
    d->property = u16(0);
    d->dataType = u16(2);
    d->isReadWrite = payload[4] != 0;
    const bool isString = d->dataType == stringType;
    const quint64 n = isString ? 0 : dataLengthForType(d->dataType);
    d->dataLength = n;
    const bool isSigned = isSignedType(d->dataType);
    qsizetype at = 5;
    // Reads one value and moves on only when it fits. For a type of unknown size n is 0, so this
    // succeeds with the value 0 and consumes nothing.
    auto number = [&](QVariant* into) {
        if (at + qsizetype(n) > payload.size()) return false;
        *into = numberFromValue(payload.sliced(at, qsizetype(n)), n, isSigned);
        at += qsizetype(n);
        return true;
    };
    QVariant factoryDefault;
    if (isString) {
        // The factory default is read only to get past it to the current value.
        at = readString(payload, at, &factoryDefault);
        if (at >= 0) at = readString(payload, at, &d->currentNikonValue);
        if (at < 0) return nullptr;
    } else if (!number(&factoryDefault) || !number(&d->currentNikonValue)) {
        return nullptr;
    }
    if (at >= payload.size()) return nullptr;
    d->formType = quint8(payload[at++]);
    if (d->formType == FormRange) {
        // Checked for all three numbers at once, which is why the results of the reads below can
        // be ignored.
        if (payload.size() - at < qsizetype(3 * n)) {
            TWL_LOG_ERROR(QStringLiteral("Not enough data for range information"));
            return nullptr;
        }
        QVariant minimum, maximum, step;
        number(&minimum), number(&maximum), number(&step);
        d->minimumValue = minimum.toLongLong();
        d->maximumValue = maximum.toLongLong();
        d->step = step.toLongLong();
        // A step that is not positive gives no list, so no list can run away.
        if (d->isReadWrite && d->step > 0) {
            QVariantList values;
            // A range of 0 to 10 with step 5 gives 0, 5 and 10. If the maximum is below the
            // minimum, the list is present but empty.
            for (qint64 v = d->minimumValue; v <= d->maximumValue && values.size() < maximumRangeValues; v += d->step) {
                values.append(isSigned ? QVariant::fromValue<qlonglong>(v) : QVariant::fromValue<qulonglong>(quint64(v)));
                // Stops before the addition in the loop header could overflow, which is undefined
                // for signed numbers.
                if (v > std::numeric_limits<qint64>::max() - d->step) break;
            }
            d->validSettableNikonValues = values;
        }
    } else if (d->formType == FormEnumeration) {
        if (at + 2 > payload.size()) return nullptr;
        const quint16 count = u16(at);
        at += 2;
        QVariantList values;
        for (quint16 i = 0; i < count; ++i) {
            QVariant v;
            // One value that does not fit rejects the whole dataset, so a list is never returned
            // with entries missing.
            if (isString ? (at = readString(payload, at, &v)) < 0 : !number(&v)) return nullptr;
            values.append(v);
        }
        // Set for read-only properties too; only the settable list depends on write access.
        d->validNikonValues = values;
        if (d->isReadWrite) d->validSettableNikonValues = values;
    }
    return d;
}

std::optional<QByteArray> TWLNikonPropertyDescription::dataPayloadForNikonValue(const QVariant& raw) const {
    auto contains = [&](const std::optional<QVariantList>& list) {
        return list && std::any_of(list->begin(), list->end(), [&](const QVariant& v) { return rawValuesEqual(v, raw); });
    };
    // Both lists are searched because a range fills only the settable one, and a read-only
    // enumeration only the valid one.
    if (!contains(validNikonValues) && !contains(validSettableNikonValues)) return std::nullopt;
    // Lets through the types 0x0001 to 0x0008. The 16-byte numbers, the types from 0x4001 and
    // strings all lie above that.
    if (dataType == 0 || dataType >= 0x0009) {
        TWL_LOG_WARNING(QStringLiteral("WARNING: Asked for data of type we don't support!"));
        return std::nullopt;
    }
    // Signed values go through qint64, so the narrowing casts below keep the right low bytes: -1
    // written as two bytes becomes FF FF.
    const quint64 bits = isSignedType(dataType) ? quint64(raw.toLongLong()) : raw.toULongLong();
    DataWriter w;
    switch (dataLength) {
    case 1: w.writeU8(quint8(bits)); break;
    case 2: w.writeU16(quint16(bits)); break;
    case 4: w.writeU32(quint32(bits)); break;
    case 8: w.writeU64(bits); break;
    default: return std::nullopt;
    }
    return w.take();
}

}  // namespace TarnwellCore
