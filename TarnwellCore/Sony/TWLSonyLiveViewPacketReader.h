#pragma once
// Cuts a Sony HTTP live-view stream into packets: a 136-byte header (type at
// byte 1, 24-bit data size at 12, padding size at 15, frame count and record
// size at 18 and 20 for frame information), the payload and its padding. The
// buffer is read by offset. Not synchronised: one stream queue owns it.

#include "TarnwellCore/Sony/TWLSonyLiveViewAFArea.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace TarnwellCore {

class TWLSonyLiveViewPacketReader {
public:
    static constexpr qsizetype headerLength = 136;
    static constexpr qsizetype recordLength = 16;
    // The 24-bit size and the padding byte bound every packet.
    static constexpr qint64 maximumPacketLength = headerLength + 0xFFFFFF + 0xFF;
    // More than this waiting unread fails the stream.
    static constexpr qsizetype maximumBufferedLength = qsizetype(64) << 20;
    static constexpr qsizetype initialCapacity = 1 << 20;

    struct Packet {
        uint8_t type = 0;
        QByteArray payload;
        uint16_t frameCount = 0;
        uint16_t frameDataSize = 0;
    };

    TWLSonyLiveViewPacketReader();

    void append(const QByteArray& bytes);
    // The next packet, or none until more bytes come. An image followed by a
    // complete later packet is skipped (only the newest image matters). At
    // most one packet is handed out per call.
    std::optional<Packet> next();
    qsizetype bufferedLength() const { return buffer_.size() - offset_; }
    // Images skipped by catching up.
    quint64 droppedImages() const { return droppedImages_; }
    void clear();

    // The focus frames of a frame-information packet; none when the record
    // size is not 16, the size is not 16 × count, or there are no records.
    static std::optional<QList<TWLSonyLiveViewAFArea>> afAreasOf(const Packet& packet);

private:
    uint8_t byteAt(qsizetype at) const { return uint8_t(buffer_.at(offset_ + at)); }
    uint32_t bigEndian(qsizetype at, int count) const;
    qint64 packetLengthAt(qsizetype at) const;
    void consume(qint64 length);

    QByteArray buffer_;
    qsizetype offset_ = 0;
    quint64 droppedImages_ = 0;
};

}  // namespace TarnwellCore
