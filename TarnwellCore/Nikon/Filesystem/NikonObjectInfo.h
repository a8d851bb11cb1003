#pragma once
// The fixed 52-byte part of a PTP ObjectInfo dataset as a Nikon camera sends
// it, and the strings after it (Filename, CaptureDate, ModificationDate,
// Keywords). Nothing is read past the bytes given.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

namespace TarnwellCore {

struct PTPObjectInfo {
    static constexpr qsizetype length = 52;
    static constexpr quint16 associationFormat = 0x3001;

    quint32 storageId = 0;
    quint16 objectFormat = 0;
    quint16 protectionStatus = 0;
    quint32 objectCompressedSize = 0;
    quint32 parentObject = 0;

    // None when fewer than 52 bytes are given.
    static std::optional<PTPObjectInfo> fromData(QByteArrayView data);
};

struct NikonObjectInfoStrings {
    std::optional<QString> fileName, captureDate, modificationDate, keywords;
    // Each string trimmed; a count of 0 is no string; a string that runs
    // past the payload ends the reading.
    static NikonObjectInfoStrings fromPayload(QByteArrayView payload);
    // "yyyyMMdd'T'HHmmss" in UTC; none for any other text.
    static std::optional<QDateTime> date(const std::optional<QString>& text);
    // The part after the last backslash.
    static std::optional<QString> name(const std::optional<QString>& fileName);
};

}  // namespace TarnwellCore
