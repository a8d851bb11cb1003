#pragma once
// An Olympus camera's live view for tests: JPEGs cut into RTP datagrams whose
// first packet carries the header-extension records, sent over UDP from the
// camera's own loopback address.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace olympussim {

// One record: identifier, data padded to whole 32-bit words.
QByteArray rtpRecord(uint16_t identifier, const QByteArray& data);
QByteArray be16(uint16_t value);
QByteArray be32(uint32_t value);
// The usual records of a frame: JPEG size, then the given ones.
QByteArray headerExtension(const QList<QByteArray>& records);
// The frame's datagrams: the first with the extension, the last with the
// marker (unless `withMarker` is false), sequence numbers from `firstSequence`.
QList<QByteArray> rtpFrame(const QByteArray& jpeg, uint32_t timestamp, uint16_t firstSequence,
                           const QList<QByteArray>& records, int payloadPerPacket = 1400, bool withMarker = true);
// A plain datagram of the given fields.
QByteArray rtpDatagram(bool extension, bool marker, uint16_t sequence, uint32_t timestamp, const QByteArray& extensionHeader,
                       const QByteArray& payload);

class OlympusRTPSender {
public:
    // Bound to `address` (the camera's), any port.
    explicit OlympusRTPSender(const QString& address);
    ~OlympusRTPSender();
    bool ok() const { return socket_ >= 0; }
    bool send(const QByteArray& datagram, uint16_t port, const QString& toAddress = QStringLiteral("127.0.0.1"));
    bool sendAll(const QList<QByteArray>& datagrams, uint16_t port, const QString& toAddress = QStringLiteral("127.0.0.1"));

    OlympusRTPSender(const OlympusRTPSender&) = delete;
    OlympusRTPSender& operator=(const OlympusRTPSender&) = delete;

private:
    int socket_ = -1;
};

}  // namespace olympussim
