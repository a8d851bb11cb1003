#pragma once
// One RTP datagram of an Olympus camera's live view: the fixed header, the
// header extension read at byte 12 (the camera's state records) and the
// payload, a slice of the frame's JPEG.

#include <QByteArray>
#include <QString>
#include <optional>

namespace TarnwellCore {

class TWLOlympusRTPPacket {
public:
    // None for fewer than 12 bytes, or with the extension flag for fewer than
    // 16 bytes or an extension that runs past the datagram's end.
    static std::optional<TWLOlympusRTPPacket> parse(const QByteArray& datagram);

    unsigned version = 0;
    bool isPadding = false;
    bool hasExtensionHeader = false;
    unsigned contributingSourceCount = 0;
    bool hasMarker = false;
    unsigned payloadType = 0;
    quint16 sequenceNumber = 0;
    quint32 timestamp = 0;
    quint32 ssrc = 0;
    quint16 extensionVersion = 0;
    quint32 extensionHeaderPayloadLengthBytes = 0;
    // With its 4-byte preamble; empty without the extension flag.
    QByteArray extensionHeader;
    QByteArray payload;

    QString description() const;
};

}  // namespace TarnwellCore
