/*
 * Builds live-view datagrams from a plain description and sends them over UDP.
 * makeLiveViewPacket() joins a 32-byte header, the bytes of makeExtendedHeader() and the JPEG, and
 * the optional members of LiveViewPacket replace the extended header or the declared length. The
 * put helpers write at absolute offsets and grow the array when needed, so a gap between two
 * fields reads as zero.
 */
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"

#include <QBuffer>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace panasonicsim {

namespace {

void put16(QByteArray& bytes, qsizetype offset, int value) {
    if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
    bytes[offset] = char((value >> 8) & 0xFF);
    bytes[offset + 1] = char(value & 0xFF);
}

void put8(QByteArray& bytes, qsizetype offset, int value) {
    if (bytes.size() < offset + 1) bytes.resize(offset + 1, '\0');
    bytes[offset] = char(value & 0xFF);
}

}  // namespace

QByteArray makeExtendedHeader(const LiveViewPacket& p) {
    if (p.extendedHeader) return *p.extendedHeader;
    QByteArray h(17, '\0');
    // The AF block starts at L: its count byte is at L + 5 and 16-byte records follow from L + 6.
    // With L = 10 and two rectangles the records begin at 16 and 32 and the exposure block at 48.
    const int L = p.afBlockOffset;
    put16(h, 2, L);
    put8(h, 10, p.exifRotation);
    put8(h, L + 5, int(p.afRects.size()));
    for (qsizetype k = 0; k < p.afRects.size(); ++k) {
        const QRect& r = p.afRects[k];
        const qsizetype at = L + 6 + 16 * k;
        put16(h, at, r.left());
        put16(h, at + 2, r.top());
        // Left plus width is used because QRect::right() is one less: QRect(100, 200, 50, 60)
        // gives 150 here and 260 for the bottom.
        put16(h, at + 4, r.left() + r.width());
        put16(h, at + 6, r.top() + r.height());
        // Writing the last two bytes brings the array to the record's full 16 bytes, also when no
        // exposure block follows.
        put16(h, at + 14, 0);
    }
    if (!p.withExposureBlock) return h;
    const qsizetype E = L + 6 + 16 * p.afRects.size();
    const int16_t* records[] = {p.maxAperture, p.minAperture, p.currentAperture, p.maxShutter, p.minShutter, p.currentShutter};
    for (int i = 0; i < 6; ++i) {
        put16(h, E + 4 * i, uint16_t(records[i][0]));
        put16(h, E + 4 * i + 2, uint16_t(records[i][1]));
    }
    put8(h, E + 44, p.exposureMode);
    put8(h, E + 59, p.afMode);
    put8(h, E + 76, p.lightMeter);
    // This is the furthest field, so it sets the header's length to E + 80: 96 bytes with L = 10
    // and no rectangles.
    put8(h, E + 79, p.iso);
    return h;
}

QByteArray makeLiveViewPacket(const LiveViewPacket& p) {
    const QByteArray extended = makeExtendedHeader(p);
    QByteArray packet(32, '\0');
    put16(packet, 30, int(extended.size()));
    packet += extended;
    packet += p.jpeg;
    // The total is known after both parts are appended, so this field is written last.
    put16(packet, 0, p.declaredLength ? *p.declaredLength : int(packet.size()));
    return packet;
}

QByteArray makeJPEG(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

LiveViewSender::LiveViewSender(const QString& address) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_ < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.toLatin1().constData(), &from.sin_addr);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(socket_);
        // -1 makes isOpen() false and keeps the destructor from closing the descriptor a second
        // time.
        socket_ = -1;
    }
}

LiveViewSender::~LiveViewSender() {
    if (socket_ >= 0) ::close(socket_);
}

bool LiveViewSender::send(const QByteArray& datagram, uint16_t port, const QString& to) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, to.toLatin1().constData(), &target.sin_addr);
    return ::sendto(socket_, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&target),
                    sizeof target) == datagram.size();
}

}  // namespace panasonicsim
