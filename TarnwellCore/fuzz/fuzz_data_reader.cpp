// Drives the data reader with reads chosen by the input: the first 8 bytes
// set the start offset (any value, negative included), then each byte picks
// a read; lengths and data types come from the following bytes.
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"

#include <cstdint>
#include <cstring>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    qint64 start;
    std::memcpy(&start, data, 8);
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 8, qsizetype(size - 8));
    // Small offsets more often than wild ones, so reads inside the data happen.
    DataReader r(bytes);
    r.setOffset((start & 1) ? start >> 1 : (start >> 1) % (bytes.size() + 2));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 op = quint8(bytes[i]);
        try {
            switch (op % 12) {
            case 0: r.readOneByteInt<qint8>(); break;
            case 1: r.readTwoByteLittleEndianInt<qint16>(); break;
            case 2: r.readFourByteLittleEndianInt<quint32>(); break;
            case 3: r.readEightByteLittleEndianInt<qint64>(); break;
            case 4: r.readTwoByteBigEndianUnsignedInt(); break;
            case 5: r.readFourByteBigEndianUnsignedInt(); break;
            case 6: r.readData(qint64(op) - 128); break;
            case 7: r.readPTPString(); break;
            case 8: r.setOffset(r.offset() + qint8(op)); break;
            case 9: PTP::readPTPValue(r, static_cast<PTP::DataType>(quint16(op) | (quint16(op & 0x30) << 10))); break;
            case 10: (void)r.tryReadData(qint64(op) << 56); break;
            default: (void)r.tryReadPTPString(); break;
            }
        } catch (const DataReaderError&) {
        }
    }
    (void)hexDescription(bytes);
    (void)uuidFromData(bytes);
    (void)splitData(bytes, bytes.left(2));
    return 0;
}
