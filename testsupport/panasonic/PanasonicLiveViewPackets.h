#pragma once
// Live-view datagrams as a Panasonic camera sends them (all fields
// big-endian): a 32-byte header, an extended header with the AF rectangles
// and the exposure block, then a JPEG; and a UDP sender bound to the
// camera's address.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

namespace panasonicsim {

struct LiveViewPacket {
    QByteArray jpeg;
    // The word at offset 2 of the extended header; 10 honours `exifRotation`.
    uint16_t afBlockOffset = 10;
    uint8_t exifRotation = 1;
    // left, top, right, bottom in 0..1000.
    QList<QRect> afRects;
    bool withExposureBlock = true;
    int16_t maxAperture[2] = {-256, 256}, minAperture[2] = {512, 256}, currentAperture[2] = {0, 256};
    int16_t maxShutter[2] = {-3072, 256}, minShutter[2] = {2048, 256}, currentShutter[2] = {-1792, 256};
    uint8_t exposureMode = 4, afMode = 1, lightMeter = 15, iso = 1;
    // Overrides the extended header entirely.
    std::optional<QByteArray> extendedHeader;
    // Overrides the declared total length.
    std::optional<uint16_t> declaredLength;
};

QByteArray makeExtendedHeader(const LiveViewPacket& packet);
QByteArray makeLiveViewPacket(const LiveViewPacket& packet);
// A width x height JPEG of a plain colour.
QByteArray makeJPEG(int width, int height);

// Sends datagrams from `address` (any port) to 127.0.0.1:port.
class LiveViewSender {
public:
    explicit LiveViewSender(const QString& address);
    ~LiveViewSender();
    bool isOpen() const { return socket_ >= 0; }
    bool send(const QByteArray& datagram, uint16_t port, const QString& to = QStringLiteral("127.0.0.1"));

private:
    int socket_ = -1;
};

}  // namespace panasonicsim
