/*
 * The out-of-line part of the reader: the bounds check that reads go through before touching the
 * buffer, the big-endian reads, raw copies and PTP strings. Reads advance the shared offset, so
 * the order of calls must follow the layout of the data.
 */
#include "TarnwellCore/TransportHelpers/DataReader.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"

#include <QtEndian>

namespace TarnwellCore {

const char* DataReader::DataReaderError::what() const noexcept {
    return code_ == Code::outOfBounds ? "DataReader: out of bounds" : "DataReader: unreadable data";
}

void DataReader::checkAvailable(qint64 length) const {
    // offset_ >= 0 first, so size - offset cannot overflow.
    if (offset_ < 0 || length < 0 || length > qint64(data_.size()) - offset_)
        throw DataReaderError(DataReaderError::Code::outOfBounds);
}

quint16 DataReader::readTwoByteBigEndianUnsignedInt() {
    // The little-endian read yields a number, so swapping it is right on any host: bytes 12 34
    // read as 0x3412 and become 0x1234.
    return qbswap(readTwoByteLittleEndianInt<quint16>());
}

quint32 DataReader::readFourByteBigEndianUnsignedInt() {
    return qbswap(readFourByteLittleEndianInt<quint32>());
}

QByteArray DataReader::readData(qint64 length) {
    checkAvailable(length);
    QByteArray out(data_.constData() + offset_, qsizetype(length));
    offset_ += length;
    return out;
}

QString DataReader::readPTPString() {
    const quint8 count = readOneByteInt<quint8>();
    if (count == 0) return QString();
    // The count is in code units, not bytes: a count of 3 takes 6 bytes.
    const QByteArray units = readData(2 * qint64(count));
    auto text = decodeUtf16LittleEndian(units);
    if (!text) throw DataReaderError(DataReaderError::Code::unreadableData);
    return trimmingZeroCharacters(*text);
}

}  // namespace TarnwellCore
