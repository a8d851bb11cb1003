/*
 * Decodes an ObjectInfo dataset by reading its fields one after another from a single reader. The
 * reader's position is the only link between fields, so the reads must keep the order and widths
 * of the dataset; one read moved, dropped or resized shifts everything after it. Small helpers
 * turn the dataset's "not set" values into empty optionals.
 */
#include "TarnwellCore/TransportHelpers/PTPObjectInfo.h"

#include "TarnwellCore/TransportHelpers/DataReader.h"

namespace TarnwellCore::PTP {

namespace {

template <class T>
std::optional<T> nonZero(T value) {
    return value ? std::optional<T>(value) : std::nullopt;
}

std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Both dimensions must be set: 640 by 0 gives none, not a flat size.
std::optional<QSizeF> size(quint32 width, quint32 height) {
    if (!width || !height) return std::nullopt;
    return QSizeF(width, height);
}

}  // namespace

std::optional<ObjectInfo> ObjectInfo::fromData(const QByteArray& data) {
    DataReader r(data);
    try {
        ObjectInfo info;
        info.storageId = StorageId(r.readFourByteLittleEndianInt<quint32>());
        info.objectFormat = FormatCode(r.readTwoByteLittleEndianInt<quint16>());
        // Only the value 1 counts as protected; 0, 2 and higher values read as unprotected.
        info.isProtected = r.readTwoByteLittleEndianInt<quint16>() == 1;
        info.compressedSize = nonZero(r.readFourByteLittleEndianInt<quint32>());
        if (const auto thumbFormat = nonZero(r.readTwoByteLittleEndianInt<quint16>()))
            info.thumbnailFormat = FormatCode(*thumbFormat);
        info.thumbnailCompressedSize = nonZero(r.readFourByteLittleEndianInt<quint32>());
        // Width and height go into locals first, because C++ does not fix the order in which
        // function arguments are evaluated; two reads inside the call could swap them.
        const quint32 thumbWidth = r.readFourByteLittleEndianInt<quint32>();
        const quint32 thumbHeight = r.readFourByteLittleEndianInt<quint32>();
        info.thumbnailSize = size(thumbWidth, thumbHeight);
        const quint32 imageWidth = r.readFourByteLittleEndianInt<quint32>();
        const quint32 imageHeight = r.readFourByteLittleEndianInt<quint32>();
        info.imageSize = size(imageWidth, imageHeight);
        info.imageBitDepth = nonZero(r.readFourByteLittleEndianInt<quint32>());
        if (const auto parent = nonZero(r.readFourByteLittleEndianInt<quint32>())) info.parentObject = ObjectHandle(*parent);
        info.associationType = nonZero(r.readTwoByteLittleEndianInt<quint16>());
        info.associationDescription = nonZero(r.readFourByteLittleEndianInt<quint32>());
        info.sequenceNumber = nonZero(r.readFourByteLittleEndianInt<quint32>());
        info.fileName = nonEmpty(r.readPTPString());
        info.captureDate = nonEmpty(r.readPTPString());
        info.modificationDate = nonEmpty(r.readPTPString());
        info.keywords = nonEmpty(r.readPTPString());
        return info;
    } catch (const DataReaderError&) {
        // A short dataset gives no result at all; the fields read so far are dropped with info.
        return std::nullopt;
    }
}

}  // namespace TarnwellCore::PTP
