#pragma once
// Little-endian PTP/IP packet bytes, written here independently of the
// library so that tests compare the library's bytes with a second opinion
// and can build malformed packets at will.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace testsupport::ptpip {

enum PacketType : uint32_t {
    InitCommandRequest = 1,
    InitCommandAck = 2,
    InitEventRequest = 3,
    InitEventAck = 4,
    InitFail = 5,
    OperationRequest = 6,
    OperationResponse = 7,
    Event = 8,
    StartData = 9,
    Data = 10,
    Cancel = 11,
    EndData = 12,
};

void appendU16(QByteArray& b, uint16_t v);
void appendU32(QByteArray& b, uint32_t v);
void appendU64(QByteArray& b, uint64_t v);
uint16_t readU16(const QByteArray& b, qsizetype at);
uint32_t readU32(const QByteArray& b, qsizetype at);
uint64_t readU64(const QByteArray& b, qsizetype at);

// u32 length (payload + 8), u32 type, payload.
QByteArray packet(uint32_t type, const QByteArray& payload);
// code, transaction id, parameters (type 7 and 8 share the layout).
QByteArray responsePacket(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params = {});
QByteArray eventPacket(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params = {});
// Indicator 1 or 2, code, transaction id, parameters.
QByteArray operationRequestPacket(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params = {},
                                  bool dataOut = false);
// Transaction id, u64 total length, and the 4-byte zero trailer when asked.
QByteArray startDataPacket(uint32_t transactionId, uint64_t total, bool trailer = false);
QByteArray dataPacket(uint32_t transactionId, const QByteArray& data);
QByteArray endDataPacket(uint32_t transactionId, const QByteArray& data);
// GUID, UTF-16LE name with terminator, version 1.0.
QByteArray initCommandRequestPacket(const QByteArray& guid, const QString& name);
QByteArray initCommandAckPacket(uint32_t connectionNumber, const QByteArray& guid, const QString& name);
QByteArray initEventRequestPacket(uint32_t connectionNumber);

// One whole packet at the front of `buffer`, when it has arrived: its length
// and type. A length field below 8 gives std::nullopt with `malformed` set.
struct Frame {
    uint32_t length = 0;
    uint32_t type = 0;
    QByteArray payload;
};
std::optional<Frame> takeFrame(QByteArray& buffer, bool* malformed = nullptr);

}  // namespace testsupport::ptpip
