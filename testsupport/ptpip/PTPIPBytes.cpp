/*
 * Builds and takes apart PTP/IP packets held in plain QByteArrays. The builders append fields to a
 * payload and pass it to packet(), which puts the length and type in front. takeFrame() does the
 * reverse on a receive buffer, removing the packet it returns, and the read functions then pick
 * fields out of the payload by offset. No state is kept between calls.
 */
#include "testsupport/ptpip/PTPIPBytes.h"

namespace testsupport::ptpip {

void appendU16(QByteArray& b, uint16_t v) {
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

void appendU32(QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
}

void appendU64(QByteArray& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.append(char((v >> (8 * i)) & 0xff));
}

uint16_t readU16(const QByteArray& b, qsizetype at) {
    // A field that does not fit reads as 0, so callers cannot tell a short payload from a real
    // zero.
    if (at < 0 || at + 2 > b.size()) return 0;
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

uint32_t readU32(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 4 > b.size()) return 0;
    uint32_t v = 0;
    // Goes from the highest byte down: 78 56 34 12 gives 0x12345678. The uint8_t cast keeps bytes
    // from 0x80 up from being sign-extended where char is signed.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
    return v;
}

uint64_t readU64(const QByteArray& b, qsizetype at) {
    // Checks all eight bytes first, or a cut-off field would return its lower half as a value.
    if (at < 0 || at + 8 > b.size()) return 0;
    return uint64_t(readU32(b, at)) | (uint64_t(readU32(b, at + 4)) << 32);
}

QByteArray packet(uint32_t type, const QByteArray& payload) {
    QByteArray b;
    b.reserve(payload.size() + 8);
    appendU32(b, uint32_t(payload.size() + 8));
    appendU32(b, type);
    b.append(payload);
    return b;
}

namespace {
QByteArray codeIdParams(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params) {
    QByteArray p;
    appendU16(p, code);
    appendU32(p, transactionId);
    for (uint32_t v : params) appendU32(p, v);
    return p;
}

QByteArray utf16Name(const QString& name) {
    QByteArray b;
    for (QChar c : name) appendU16(b, c.unicode());
    appendU16(b, 0);
    return b;
}
}  // namespace

QByteArray responsePacket(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params) {
    return packet(OperationResponse, codeIdParams(code, transactionId, params));
}

QByteArray eventPacket(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params) {
    return packet(Event, codeIdParams(code, transactionId, params));
}

QByteArray operationRequestPacket(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params, bool dataOut) {
    QByteArray p;
    // Four bytes here put the code at payload offset 4, the transaction id at 6 and the parameters
    // at 10.
    appendU32(p, dataOut ? 2 : 1);
    p.append(codeIdParams(code, transactionId, params));
    return packet(OperationRequest, p);
}

QByteArray startDataPacket(uint32_t transactionId, uint64_t total, bool trailer) {
    QByteArray p;
    appendU32(p, transactionId);
    appendU64(p, total);
    if (trailer) appendU32(p, 0);
    return packet(StartData, p);
}

QByteArray dataPacket(uint32_t transactionId, const QByteArray& data) {
    QByteArray p;
    appendU32(p, transactionId);
    p.append(data);
    return packet(Data, p);
}

QByteArray endDataPacket(uint32_t transactionId, const QByteArray& data) {
    QByteArray p;
    appendU32(p, transactionId);
    p.append(data);
    return packet(EndData, p);
}

QByteArray initCommandRequestPacket(const QByteArray& guid, const QString& name) {
    // Pads or cuts the GUID to exactly 16 bytes, so the name starts at offset 16.
    QByteArray p = guid.leftJustified(16, '\0', true);
    p.append(utf16Name(name));
    appendU32(p, 0x00010000);
    return packet(InitCommandRequest, p);
}

QByteArray initCommandAckPacket(uint32_t connectionNumber, const QByteArray& guid, const QString& name) {
    QByteArray p;
    appendU32(p, connectionNumber);
    p.append(guid.leftJustified(16, '\0', true));
    p.append(utf16Name(name));
    appendU32(p, 0x00010000);
    return packet(InitCommandAck, p);
}

QByteArray initEventRequestPacket(uint32_t connectionNumber) {
    QByteArray p;
    appendU32(p, connectionNumber);
    return packet(InitEventRequest, p);
}

std::optional<Frame> takeFrame(QByteArray& buffer, bool* malformed) {
    if (malformed) *malformed = false;
    if (buffer.size() < 4) return std::nullopt;
    const uint32_t length = readU32(buffer, 0);
    // The length counts its own header, and a smaller value would wrap around in length - 8 below.
    if (length < 8) {
        if (malformed) *malformed = true;
        return std::nullopt;
    }
    // The buffer stays untouched until the packet is complete, so the caller can append more bytes
    // and call again.
    if (uint64_t(buffer.size()) < length) return std::nullopt;
    Frame f;
    f.length = length;
    f.type = readU32(buffer, 4);
    f.payload = buffer.mid(8, length - 8);
    buffer.remove(0, length);
    return f;
}

}  // namespace testsupport::ptpip
