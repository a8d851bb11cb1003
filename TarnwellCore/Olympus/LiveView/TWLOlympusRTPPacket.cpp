/*
 * Splits one datagram into its RTP header fields, the optional header extension and the payload,
 * reading the wider numbers as big-endian. Lengths are checked before the part they cover is read,
 * so a caller gets a fully filled packet or none.
 */
#include "TarnwellCore/Olympus/LiveView/TWLOlympusRTPPacket.h"

#include "TarnwellCore/TransportHelpers/DataReader.h"

namespace TarnwellCore {

std::optional<TWLOlympusRTPPacket> TWLOlympusRTPPacket::parse(const QByteArray& datagram) {
    if (datagram.size() < 12) return std::nullopt;
    auto reader = DataReader::over(datagram);
    TWLOlympusRTPPacket packet;
    const quint8 first = reader.readOneByteInt<quint8>(), second = reader.readOneByteInt<quint8>();
    // A first byte of 0x90 gives version 2, no padding, the extension flag set and a source count
    // of 0.
    packet.version = first >> 6;
    packet.isPadding = first & 0x20;
    packet.hasExtensionHeader = first & 0x10;
    packet.contributingSourceCount = first & 0x0F;
    packet.hasMarker = second & 0x80;
    packet.payloadType = second & 0x7F;
    packet.sequenceNumber = reader.readTwoByteBigEndianUnsignedInt();
    packet.timestamp = reader.readFourByteBigEndianUnsignedInt();
    packet.ssrc = reader.readFourByteBigEndianUnsignedInt();
    qsizetype payloadStart = 12;
    if (packet.hasExtensionHeader) {
        if (datagram.size() < 16) return std::nullopt;
        packet.extensionVersion = reader.readTwoByteBigEndianUnsignedInt();
        // The field counts 32-bit words: 5 means 20 bytes, so the payload starts at 36 and
        // extensionHeader holds 24 bytes with its preamble.
        packet.extensionHeaderPayloadLengthBytes = quint32(reader.readTwoByteBigEndianUnsignedInt()) * 4;
        payloadStart = 16 + qsizetype(packet.extensionHeaderPayloadLengthBytes);
        // An extension longer than the datagram is refused like a short datagram.
        if (payloadStart > datagram.size()) return std::nullopt;
        packet.extensionHeader = datagram.mid(12, payloadStart - 12);
    }
    // A datagram that ends with its extension yields an empty payload and is still a packet.
    packet.payload = datagram.mid(payloadStart);
    return packet;
}

QString TWLOlympusRTPPacket::description() const {
    const auto yesNo = [](bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); };
    return QStringLiteral("Version %1, Timestamp: %2, Sequence #: %3, Has Extension?: %4, EOF Marker?: %5, Payload: %6 bytes")
        .arg(version).arg(timestamp).arg(sequenceNumber)
        .arg(yesNo(hasExtensionHeader), yesNo(hasMarker))
        .arg(payload.size());
}

}  // namespace TarnwellCore
