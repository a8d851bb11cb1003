/*
 * Parses a camera's DeviceInfo dataset into code lists and identity texts, and answers questions
 * about them. The readers form a chain: each takes an offset and returns the next one, and since a
 * negative offset is refused, a -1 from one step can't turn into a valid read later.
 * fromDeviceInfoPayload walks that chain in dataset order, because every field's position depends
 * on the lengths of the fields before it. The lookups, typed views and vendor update then work on
 * the lists it filled.
 */
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <QSet>

namespace TarnwellCore {

namespace {

// Gives the readers their -1 result and the error in one statement; a null error pointer just
// drops the detail.
qint64 fail(platform::Error* error) {
    if (error) *error = TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput);
    return -1;
}

// A reader over the first dataLength bytes, at offset; none when the
// range is unusable.
std::optional<DataReader> readerAt(QByteArrayView data, qint64 offset, qint64 dataLength) {
    // The shorter of the announced and the real length wins. With 10 bytes of data and a
    // dataLength of 50, end is 10: offset 10 still gives a reader with nothing left to read,
    // offset 11 gives none.
    const qint64 end = std::min<qint64>(dataLength, data.size());
    if (offset < 0 || end < 0 || offset > end) return std::nullopt;
    DataReader reader = DataReader::over(data.first(end));
    reader.setOffset(offset);
    return reader;
}

quint64 readUnsigned(DataReader& reader, int size) {
    switch (size) {
    case 1: return reader.readOneByteInt<quint8>();
    case 2: return reader.readTwoByteLittleEndianInt<quint16>();
    case 4: return reader.readFourByteLittleEndianInt<quint32>();
    case 8: return reader.readEightByteLittleEndianInt<quint64>();
    default: {
        // 3, 5, 6 and 7 bytes: little-endian, byte by byte.
        quint64 v = 0;
        // The cast to 64 bits comes before the shift, because shifts of up to 48 bits don't fit an
        // int. Bytes 01 02 03 give 0x030201.
        for (int i = 0; i < size; ++i) v |= quint64(reader.readOneByteInt<quint8>()) << (8 * i);
        return v;
    }
    }
}

// Converts one to one: order, duplicates and codes without a named constant are all kept.
template <class Code>
QList<Code> typed(const QList<quint16>& codes) {
    QList<Code> out;
    out.reserve(codes.size());
    for (quint16 c : codes) out.append(Code(c));
    return out;
}

}  // namespace

qint64 TWLPTPDeviceInfo::readFromData(QByteArrayView data, QByteArray* into, qint64 length, qint64 offset,
                                      qint64 dataLength, platform::Error* error) const {
    auto reader = readerAt(data, offset, dataLength);
    if (!reader) return fail(error);
    const auto bytes = reader->tryReadData(length);
    if (!bytes) return fail(error);
    // Written after the read has succeeded, so a failure leaves the caller's bytes as they were.
    if (into) *into = *bytes;
    return reader->offset();
}

qint64 TWLPTPDeviceInfo::readUTF16StringFromData(QByteArrayView data, std::optional<QString>* into, qint64 offset,
                                                 qint64 dataLength, platform::Error* error) const {
    QByteArray bytes;
    offset = readFromData(data, &bytes, 1, offset, dataLength, error);
    if (offset < 0) return -1;
    // The count is in 16-bit units and includes the terminator: 3 means six bytes, such as two
    // characters and a zero unit. The quint8 cast keeps counts above 127 from turning negative
    // where char is signed.
    const int count = quint8(bytes[0]);
    if (count == 0) {
        if (into) into->reset();
        return offset;
    }
    offset = readFromData(data, &bytes, 2 * qint64(count), offset, dataLength, error);
    if (offset < 0) return -1;
    if (bytes.endsWith(QByteArray(2, '\0'))) bytes.chop(2);  // the terminator only
    if (into) *into = decodeUtf16LittleEndian(bytes);
    return offset;
}

qint64 TWLPTPDeviceInfo::readArrayOfUnsignedNumbersOfSize(int elementSize, QByteArrayView data, QList<quint64>* into,
                                                          qint64 offset, qint64 dataLength,
                                                          platform::Error* error) const {
    if (elementSize < 1 || elementSize > 8) return fail(error);
    auto reader = readerAt(data, offset, dataLength);
    if (!reader) return fail(error);
    try {
        const quint32 count = reader->readFourByteLittleEndianInt<quint32>();
        // Tested before the reserve below, so a corrupt count can't request a huge allocation;
        // 2000 passes, 2001 fails.
        if (count > maximumArrayCount) return fail(error);
        // The whole array is checked against the data before anything is kept.
        reader->checkAvailable(qint64(count) * elementSize);
        QList<quint64> values;
        values.reserve(count);
        for (quint32 i = 0; i < count; ++i) values.append(readUnsigned(*reader, elementSize));
        if (into) *into = std::move(values);
    } catch (const DataReaderError&) {
        // Reads past the end arrive here as exceptions and become the same -1 as the other
        // failures, with the caller's list untouched.
        return fail(error);
    }
    return reader->offset();
}

std::shared_ptr<TWLPTPDeviceInfo> TWLPTPDeviceInfo::fromDeviceInfoPayload(const QByteArray& payload) {
    // The constructor is private, so std::make_shared can't reach it.
    std::shared_ptr<TWLPTPDeviceInfo> info(new TWLPTPDeviceInfo);
    const qint64 n = payload.size();
    qint64 at = 0;
    QByteArray skipped;
    std::optional<QString> ignoredText;

    // StandardVersion, VendorExtensionID, VendorExtensionVersion
    at = info->readFromData(payload, &skipped, 2 + 4 + 2, at, n);
    if (at >= 0) at = info->readUTF16StringFromData(payload, &ignoredText, at, n);  // VendorExtensionDesc
    if (at >= 0) at = info->readFromData(payload, &skipped, 2, at, n);             // FunctionalMode

    // The order of this array is the order of the lists in the dataset; swapping two entries would
    // file codes under the wrong list without any error.
    QList<quint16>* lists[] = {&info->supportedOperations_, &info->supportedEventCodes_,
                               &info->supportedPropertyCodes_, &info->supportedCaptureFormats_,
                               &info->supportedImageFormats_};
    for (QList<quint16>* list : lists) {
        // Catches a failure of the previous step. A failure in the last list is caught by the text
        // loop, and one in the last text by the check after it, so a partly filled object is never
        // returned.
        if (at < 0) return nullptr;
        QList<quint64> values;
        at = info->readArrayOfUnsignedNumbersOfSize(2, payload, &values, at, n);
        list->clear();
        // Nothing is lost in the narrowing, as the elements were read as two bytes each.
        for (quint64 v : values) list->append(quint16(v));
    }

    std::optional<QString> texts[4];
    for (auto& text : texts) {
        if (at < 0) return nullptr;
        at = info->readUTF16StringFromData(payload, &text, at, n);
    }
    if (at < 0) return nullptr;

    // Matches this exact spelling and no other; a missing manufacturer compares unequal and stays
    // null.
    if (texts[0] == QStringLiteral("Canon.Inc")) texts[0] = QStringLiteral("Canon Inc.");
    info->manufacturer_ = texts[0].value_or(QString());
    info->model_ = texts[1].value_or(QString());
    info->version_ = texts[2].value_or(QString());
    info->serialNumber_ = texts[3].value_or(QString());
    return info;
}

bool TWLPTPDeviceInfo::supportsOperation(quint16 operationCode) const {
    return supportedOperations_.contains(operationCode);
}

bool TWLPTPDeviceInfo::supportsProperty(quint32 propertyCode) const {
    // The range test must come before the narrowing: 0x15001 would otherwise be cut to 0x5001 and
    // could match a different property.
    return propertyCode <= 0xFFFF && supportedPropertyCodes_.contains(quint16(propertyCode));
}

// Keeps the first occurrence of each code in order, current codes first: 1, 2 merged with 2, 3
// gives 1, 2, 3. The member is replaced at the end, so passing the object's own list works too.
void TWLPTPDeviceInfo::updateWithSupportedVendorPropertyCodes(const QList<quint16>& codes) {
    QList<quint16> merged;
    QSet<quint16> seen;
    for (const QList<quint16>* list : std::initializer_list<const QList<quint16>*>{&supportedPropertyCodes_, &codes}) {
        for (quint16 c : *list) {
            if (!seen.contains(c)) {
                seen.insert(c);
                merged.append(c);
            }
        }
    }
    supportedPropertyCodes_ = merged;
}

QList<PTP::OperationCode> TWLPTPDeviceInfo::ptpOperationCodes() const {
    return typed<PTP::OperationCode>(supportedOperations_);
}
QList<PTP::PropertyCode> TWLPTPDeviceInfo::ptpPropertyCodes() const {
    return typed<PTP::PropertyCode>(supportedPropertyCodes_);
}
QList<PTP::EventCode> TWLPTPDeviceInfo::ptpEventCodes() const { return typed<PTP::EventCode>(supportedEventCodes_); }

QString TWLPTPDeviceInfo::description() const {
    // Null texts print as (null), while empty but non-null ones print as nothing. Passing both
    // texts to one arg call keeps a percent marker inside the model from being replaced by the
    // version.
    return QStringLiteral("<TWLPTPDeviceInfo: 0x%1>: %2 (Version %3)")
        .arg(quintptr(this), 0, 16)
        .arg(model_.isNull() ? QStringLiteral("(null)") : model_, version_.isNull() ? QStringLiteral("(null)") : version_);
}

}  // namespace TarnwellCore
