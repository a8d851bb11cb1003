#pragma once
// Packets of a Sony HTTP live-view stream as a camera writes them: a 136-byte
// header (common header, then the 128-byte payload header), the payload and
// its padding; JPEG images (type 1) and frame information (type 2).

#include <QByteArray>
#include <QColor>
#include <cstdint>
#include <vector>

namespace testsupport::sonyhttp {

struct FrameRecord {
    uint16_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t status = 0;  // 4: in focus
};

QByteArray imagePacket(const QByteArray& jpeg, uint16_t sequence, uint8_t padding = 0);
QByteArray frameInfoPacket(const std::vector<FrameRecord>& records, uint16_t sequence, uint16_t recordSize = 16,
                           int declaredCount = -1);
// A packet of another type with the given payload.
QByteArray packetOfType(uint8_t type, const QByteArray& payload, uint16_t sequence, uint8_t padding = 0);
QByteArray makeJPEG(int width, int height, QColor colour = Qt::darkCyan, int quality = 80);

}  // namespace testsupport::sonyhttp
