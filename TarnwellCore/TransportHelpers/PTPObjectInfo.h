#pragma once
// An ObjectInfo dataset. Zero numbers, empty strings and sizes with a zero
// dimension are absent.

#include "TarnwellCore/TransportHelpers/PTPCode.h"
#include "TarnwellCore/TransportHelpers/PTPStorageId.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <optional>

namespace TarnwellCore::PTP {

struct ObjectInfo {
    StorageId storageId;
    FormatCode objectFormat;
    bool isProtected = false;
    std::optional<quint32> compressedSize;
    std::optional<FormatCode> thumbnailFormat;
    std::optional<quint32> thumbnailCompressedSize;
    std::optional<QSizeF> thumbnailSize;
    std::optional<QSizeF> imageSize;
    std::optional<quint32> imageBitDepth;
    std::optional<ObjectHandle> parentObject;
    std::optional<quint16> associationType;
    std::optional<quint32> associationDescription;
    std::optional<quint32> sequenceNumber;
    std::optional<QString> fileName;
    std::optional<QString> captureDate;
    std::optional<QString> modificationDate;
    std::optional<QString> keywords;

    // None when any field cannot be read; bytes after Keywords are ignored.
    static std::optional<ObjectInfo> fromData(const QByteArray& data);

    bool operator==(const ObjectInfo&) const = default;
};

}  // namespace TarnwellCore::PTP
