/*
 * Collects stream bytes in one buffer and cuts whole packets from its front. append() adds at the
 * end; next() waits until header, payload and padding are all there, copies the payload out and
 * moves offset_ past the packet. Positions given to byteAt() and bigEndian() count from the first
 * unread byte, not from the start of the buffer.
 */
#include "TarnwellCore/Sony/TWLSonyLiveViewPacketReader.h"

#include "TarnwellCore/Core/TWLLog.h"

namespace TarnwellCore {

TWLSonyLiveViewPacketReader::TWLSonyLiveViewPacketReader() { buffer_.reserve(initialCapacity); }

void TWLSonyLiveViewPacketReader::append(const QByteArray& bytes) {
    // Read bytes are dropped once they are the larger part of the buffer.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        // At this point the unread bytes to be moved are about as many as those dropped, or fewer,
        // so small arrivals do not keep shifting a large backlog.
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
}

// droppedImages_ is kept, so the count runs on across a clear.
void TWLSonyLiveViewPacketReader::clear() {
    buffer_.clear();
    offset_ = 0;
}

// The bytes 00 01 F4 give 500. The caller must know that they are buffered.
uint32_t TWLSonyLiveViewPacketReader::bigEndian(qsizetype at, int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | byteAt(at + i);
    return v;
}

// The whole length of the packet whose header starts `at` bytes into the
// unread part (its header must be buffered).
qint64 TWLSonyLiveViewPacketReader::packetLengthAt(qsizetype at) const {
    // A data size of 500 with 12 bytes of padding gives 136 + 500 + 12 = 648.
    return qint64(headerLength) + qint64(bigEndian(at + 12, 3)) + qint64(byteAt(at + 15));
}

void TWLSonyLiveViewPacketReader::consume(qint64 length) { offset_ += qsizetype(length); }

std::optional<TWLSonyLiveViewPacketReader::Packet> TWLSonyLiveViewPacketReader::next() {
    for (;;) {
        const qint64 available = bufferedLength();
        if (available < 8) return std::nullopt;
        const uint8_t type = byteAt(1);
        if (type != 1 && type != 2) TWL_LOG_WARNING(QStringLiteral("WARNING: Got unknown frame type: 0x%1!!").arg(type, 0, 16));
        if (available < headerLength) return std::nullopt;
        const qint64 length = packetLengthAt(0);
        if (type != 1 && type != 2)
            TWL_LOG_WARNING(QStringLiteral("Following unknown payload has %1 bytes of data and %2 bytes of padding")
                                .arg(bigEndian(12, 3))
                                .arg(byteAt(15)));
        if (available < length) return std::nullopt;
        // Catching up: an image with a complete packet after it is skipped.
        const qint64 after = available - length;
        // The header test comes first because packetLengthAt() reads up to byte 15 of the
        // following header. The later packet may be of any type, so focus information also pushes
        // out the image before it.
        if (type == 1 && after >= headerLength + 1 && after >= packetLengthAt(qsizetype(length))) {
            consume(length);
            ++droppedImages_;
            continue;
        }
        Packet packet;
        packet.type = type;
        packet.payload = buffer_.mid(offset_ + headerLength, qsizetype(bigEndian(12, 3)));
        if (type == 2) {
            packet.frameCount = uint16_t(bigEndian(18, 2));
            packet.frameDataSize = uint16_t(bigEndian(20, 2));
        }
        // This has to follow the reads above, which count from offset_.
        consume(length);
        return packet;
    }
}

std::optional<QList<TWLSonyLiveViewAFArea>> TWLSonyLiveViewPacketReader::afAreasOf(const Packet& packet) {
    // Three records need exactly 48 bytes.
    if (packet.frameDataSize != recordLength || qint64(packet.payload.size()) != qint64(packet.frameCount) * recordLength)
        return std::nullopt;
    QList<TWLSonyLiveViewAFArea> areas;
    const auto u16 = [&packet](qsizetype at) {
        // Where char is signed, a byte from 0x80 up would turn negative without the casts and
        // spoil the sum.
        return uint16_t((uint8_t(packet.payload.at(at)) << 8) | uint8_t(packet.payload.at(at + 1)));
    };
    for (qsizetype at = 0; at + recordLength <= packet.payload.size(); at += recordLength) {
        // The record holds corners, not a size: left 4000 and right 6000 give a width of 2000.
        const int32_t left = u16(at), top = u16(at + 2), right = u16(at + 4), bottom = u16(at + 6);
        const bool focused = uint8_t(packet.payload.at(at + 9)) == 4;
        areas.append(TWLSonyLiveViewAFArea(QRectF(left, top, double(right - left), double(bottom - top)), focused));
    }
    if (areas.isEmpty()) return std::nullopt;
    return areas;
}

}  // namespace TarnwellCore
