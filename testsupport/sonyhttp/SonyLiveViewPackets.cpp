/*
 * Builds live-view packets and simple JPEGs in memory. The image and frame-information builders
 * both go through packetOfType, which lays out the header with its multi-byte numbers high byte
 * first; frameInfoPacket then patches two more header fields into the finished packet.
 */
#include "testsupport/sonyhttp/SonyLiveViewPackets.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace testsupport::sonyhttp {

namespace {

void put16(QByteArray& b, int at, uint16_t v) {
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

}  // namespace

QByteArray packetOfType(uint8_t type, const QByteArray& payload, uint16_t sequence, uint8_t padding) {
    QByteArray header(136, '\0');
    header[0] = char(0xFF);
    header[1] = char(type);
    put16(header, 2, sequence);
    // Payload header start code 0x24356879.
    header[8] = char(0x24);
    header[9] = char(0x35);
    header[10] = char(0x68);
    header[11] = char(0x79);
    // The size field has three bytes, so only the low 24 bits are written: 70000 (0x011170)
    // becomes 01 11 70. Padding is not counted in it.
    const uint32_t size = uint32_t(payload.size());
    header[12] = char(size >> 16);
    header[13] = char(size >> 8);
    header[14] = char(size);
    header[15] = char(padding);
    return header + payload + QByteArray(padding, '\0');
}

QByteArray imagePacket(const QByteArray& jpeg, uint16_t sequence, uint8_t padding) {
    return packetOfType(1, jpeg, sequence, padding);
}

QByteArray frameInfoPacket(const std::vector<FrameRecord>& records, uint16_t sequence, uint16_t recordSize, int declaredCount) {
    QByteArray payload;
    for (const FrameRecord& r : records) {
        QByteArray rec(16, '\0');
        put16(rec, 0, r.left);
        put16(rec, 2, r.top);
        put16(rec, 4, r.right);
        put16(rec, 6, r.bottom);
        rec[9] = char(r.status);
        payload += rec;
    }
    QByteArray packet = packetOfType(2, payload, sequence);
    // Both fields are only what the packet claims. With declaredCount 5 and two records the header
    // says 5 while the payload stays 32 bytes, and records are 16 bytes long whatever recordSize
    // says.
    put16(packet, 18, uint16_t(declaredCount >= 0 ? declaredCount : int(records.size())));
    put16(packet, 20, recordSize);
    return packet;
}

QByteArray makeJPEG(int width, int height, QColor colour, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(width / 4, height / 4, width / 2, height / 2, Qt::white);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

}  // namespace testsupport::sonyhttp
