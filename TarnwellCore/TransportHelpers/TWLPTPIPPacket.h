#pragma once
// One PTP/IP packet as it came off the wire: u32 length (header included),
// u32 packet type, payload; all little-endian. Containers with a 16-bit type
// field (u32 length, u16 container type, u16 code, ...) are recognised and
// mapped into the PTP/IP vocabulary: a data container becomes type 128, a
// response container type 7 with a payload starting at its code.

#include "platform/foundation/RawValue.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <optional>

namespace TarnwellCore {

enum class TWLPTPIPPacketType : quint32 {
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
    ProbeRequest = 13,
    ProbeResponse = 14,
    // Library-internal: a data container with a 16-bit type field.
    DataContainer = 128,
};
quint32 rawValue(TWLPTPIPPacketType type);
std::optional<TWLPTPIPPacketType> fromRawValue(platform::RawTag<TWLPTPIPPacketType>, quint32 raw);

class TWLPTPIPPacket {
public:
    static constexpr qsizetype headerLength = 8;
    // Protocol version 1.0 as the Init Command Request carries it.
    static constexpr quint32 protocolVersion = 0x00010000;
    // The response code reported for a payload too short to hold one.
    static constexpr quint16 missingResponseCode = 0x2000;

    explicit TWLPTPIPPacket(const QByteArray& rawPacket);

    quint32 command() const { return command_; }
    void setCommand(quint32 command) { command_ = command; }
    quint64 totalPacketLength() const { return totalPacketLength_; }
    void setTotalPacketLength(quint64 length) { totalPacketLength_ = length; }
    const std::optional<QByteArray>& payload() const { return payload_; }
    void setPayload(std::optional<QByteArray> payload) { payload_ = std::move(payload); }
    const QByteArray& rawPacket() const { return rawPacket_; }
    void setRawPacket(const QByteArray& raw) { rawPacket_ = raw; }

    // The payload read as a response or event payload, whatever the type.
    quint16 ptpResponseCode() const;
    quint32 responseCommandId() const;
    std::optional<QByteArray> ptpResponseArguments() const;

    // True when the raw bytes are exactly one packet: at least a header, and
    // as many bytes as the length field names.
    bool isWellFormed() const;

    QString description() const;

    // Framing of a byte stream: whether a whole packet starts at offset.
    // A length field below the header size can never frame and is Malformed.
    enum class FrameStatus { NeedMoreBytes, Complete, Malformed };
    struct Frame {
        FrameStatus status = FrameStatus::NeedMoreBytes;
        qsizetype length = 0;  // the packet's length when Complete
    };
    static Frame frame(QByteArrayView buffer, qsizetype offset = 0);
    // The packet type of the header at offset (8 bytes there), mapped as the
    // constructor maps it; sixteenBitContainer tells whether it was one.
    static quint32 commandAt(QByteArrayView bytes, qsizetype offset, bool* sixteenBitContainer = nullptr);

    // The wire bytes of a packet: length, type, payload.
    static QByteArray make(quint32 type, QByteArrayView payload);
    static QByteArray make(TWLPTPIPPacketType type, QByteArrayView payload) { return make(rawValue(type), payload); }

    // Init Command Request payload: GUID, friendly name as UTF-16LE with a
    // zero terminator, protocol version.
    static QByteArray initCommandRequestPayload(const QUuid& guid, const QString& friendlyName,
                                                quint32 version = protocolVersion);
    // Init Event Request payload: the connection number.
    static QByteArray initEventRequestPayload(quint32 connectionNumber);

    struct InitCommandAck {
        quint32 connectionNumber = 0;
        QUuid responderGuid;
        QString friendlyName;
        quint32 protocolVersion = 0;
    };
    // Reads an Init Command Ack payload; none when it is too short for its
    // fixed fields (26 bytes with an empty name).
    static std::optional<InitCommandAck> parseInitCommandAck(QByteArrayView payload);

private:
    quint32 command_ = 0;
    quint64 totalPacketLength_ = 0;
    std::optional<QByteArray> payload_;
    QByteArray rawPacket_;
};

}  // namespace TarnwellCore
