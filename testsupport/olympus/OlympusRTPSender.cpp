/*
 * Cuts a JPEG into RTP datagrams and sends such datagrams over UDP from a chosen local address. A
 * frame is built from the inside out: records are padded to whole words, joined into one header
 * extension, and put in front of the first slice only. Building needs no socket, so the list can
 * be reordered or thinned out before a sender gets it.
 */
#include "testsupport/olympus/OlympusRTPSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olympussim {

QByteArray be16(uint16_t value) {
    QByteArray bytes;
    bytes.append(char(value >> 8)).append(char(value));
    return bytes;
}
QByteArray be32(uint32_t value) { return be16(uint16_t(value >> 16)) + be16(uint16_t(value)); }

// The length field counts 32-bit words after padding, not bytes: 5 bytes of data are padded to 8
// and give a length of 2.
QByteArray rtpRecord(uint16_t identifier, const QByteArray& data) {
    QByteArray padded = data;
    while (padded.size() % 4) padded.append('\0');
    return be16(identifier) + be16(uint16_t(padded.size() / 4)) + padded;
}

QByteArray headerExtension(const QList<QByteArray>& records) {
    QByteArray area;
    for (const auto& record : records) area += record;
    // The length leaves out these first four bytes. The division is exact because rtpRecord yields
    // whole words: one record with 4 bytes of data is 8 bytes long and gives 2.
    return be16(0x0001) + be16(uint16_t(area.size() / 4)) + area;
}

QByteArray rtpDatagram(bool extension, bool marker, uint16_t sequence, uint32_t timestamp, const QByteArray& extensionHeader,
                       const QByteArray& payload) {
    QByteArray datagram;
    // 0x80 is RTP version 2 in the top two bits; 0x10 tells the receiver that an extension
    // precedes the payload.
    datagram.append(char(0x80 | (extension ? 0x10 : 0)));
    datagram.append(char((marker ? 0x80 : 0) | 96));
    datagram += be16(sequence) + be32(timestamp) + be32(0x4F4C5900);
    if (extension) datagram += extensionHeader;
    return datagram + payload;
}

QList<QByteArray> rtpFrame(const QByteArray& jpeg, uint32_t timestamp, uint16_t firstSequence, const QList<QByteArray>& records,
                           int payloadPerPacket, bool withMarker) {
    QList<QByteArray> all{rtpRecord(1, be32(uint32_t(jpeg.size())))};
    all += records;
    const QByteArray extension = headerExtension(all);
    QList<QByteArray> datagrams;
    qsizetype at = 0;
    uint16_t sequence = firstSequence;
    // The body runs at least once, so an empty JPEG still gives one datagram, both first and last.
    // 3000 bytes at 1400 per packet give 1400, 1400 and 200. For a non-empty JPEG payloadPerPacket
    // must not be 0, or the position never advances.
    do {
        const QByteArray slice = jpeg.mid(at, payloadPerPacket);
        at += slice.size();
        const bool first = datagrams.isEmpty(), last = at >= jpeg.size();
        // The sequence number is 16 bits wide and wraps from 65535 to 0 within a frame.
        datagrams.append(rtpDatagram(first, last && withMarker, sequence++, timestamp, first ? extension : QByteArray(), slice));
    } while (at < jpeg.size());
    return datagrams;
}

OlympusRTPSender::OlympusRTPSender(const QString& address) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket_);
        // Marks the sender as unusable for ok() and keeps the destructor from closing the
        // descriptor a second time.
        socket_ = -1;
    }
}

OlympusRTPSender::~OlympusRTPSender() {
    if (socket_ >= 0) ::close(socket_);
}

bool OlympusRTPSender::send(const QByteArray& datagram, uint16_t port, const QString& toAddress) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, toAddress.toLatin1().constData(), &to.sin_addr) != 1) return false;
    return ::sendto(socket_, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           datagram.size();
}

bool OlympusRTPSender::sendAll(const QList<QByteArray>& datagrams, uint16_t port, const QString& toAddress) {
    // Stops at the first failure; the datagrams before it have already gone out.
    for (const auto& datagram : datagrams)
        if (!send(datagram, port, toAddress)) return false;
    return true;
}

}  // namespace olympussim
