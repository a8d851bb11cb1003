/*
 * Splits received PTP/IP bytes into packets, reads their fields, and builds outgoing packets and
 * handshake payloads. For a stream, frame tells whether a whole packet lies at an offset and how
 * long it is; the constructor then takes those bytes and separates command from payload. The
 * response accessors read fixed positions in that payload and fall back to a default when it is
 * too short. Integers are little-endian in both directions.
 */
#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

quint32 rawValue(TWLPTPIPPacketType type) { return static_cast<quint32>(type); }

// Numbers outside 1 to 14 and 128 give none, so a cast never produces an enum value from an
// unknown type.
std::optional<TWLPTPIPPacketType> fromRawValue(platform::RawTag<TWLPTPIPPacketType>, quint32 raw) {
    if ((raw >= 1 && raw <= 14) || raw == 128) return static_cast<TWLPTPIPPacketType>(raw);
    return std::nullopt;
}

// Accepts input of any length and fills in what the bytes allow: under four bytes just the raw
// copy, under a full header also the length. The announced length is not compared with the real
// one here; isWellFormed does that.
TWLPTPIPPacket::TWLPTPIPPacket(const QByteArray& rawPacket) : rawPacket_(rawPacket) {
    const qsizetype n = rawPacket.size();
    if (n < 4) return;
    totalPacketLength_ = DataReader::over(rawPacket).readFourByteLittleEndianInt<quint32>();
    if (n < headerLength) return;
    bool sixteenBit = false;
    command_ = commandAt(rawPacket, 0, &sixteenBit);
    // In the 16-bit layout the payload starts at byte 6, so that it begins with the code, as the
    // response accessors expect. A packet that is all header keeps no payload rather than an empty
    // one.
    const qsizetype payloadStart = sixteenBit ? 6 : headerLength;
    if (payloadStart < n) payload_ = rawPacket.mid(payloadStart);
}

// Tells two header layouts apart; needs eight bytes from offset. Bytes 03 00 01 20 after the
// length read as container type 3 and a nonzero code 0x2001, so the result is OperationResponse.
// Bytes 02 00 00 00 have a zero upper half and are read as the plain 32-bit type 2.
quint32 TWLPTPIPPacket::commandAt(QByteArrayView bytes, qsizetype offset, bool* sixteenBitContainer) {
    DataReader reader = DataReader::over(bytes);
    reader.setOffset(offset + 4);
    const quint16 containerType = reader.readTwoByteLittleEndianInt<quint16>();
    const quint16 high = reader.readTwoByteLittleEndianInt<quint16>();
    const bool sixteenBit = (containerType == 2 || containerType == 3) && high != 0;
    if (sixteenBitContainer) *sixteenBitContainer = sixteenBit;
    if (!sixteenBit) {
        reader.setOffset(offset + 4);
        return reader.readFourByteLittleEndianInt<quint32>();
    }
    return containerType == 2 ? rawValue(TWLPTPIPPacketType::DataContainer)
                              : rawValue(TWLPTPIPPacketType::OperationResponse);
}

quint16 TWLPTPIPPacket::ptpResponseCode() const {
    if (!payload_ || payload_->size() < 2) return missingResponseCode;
    return DataReader::over(*payload_).readTwoByteLittleEndianInt<quint16>();
}

// The id follows the two-byte response code. A result of 0 can mean a short payload as well as an
// id of 0.
quint32 TWLPTPIPPacket::responseCommandId() const {
    if (!payload_ || payload_->size() < 6) return 0;
    DataReader reader = DataReader::over(*payload_);
    reader.setOffset(2);
    return reader.readFourByteLittleEndianInt<quint32>();
}

std::optional<QByteArray> TWLPTPIPPacket::ptpResponseArguments() const {
    // Exactly six bytes hold the code and the id with no arguments, which gives none instead of an
    // empty array.
    if (!payload_ || payload_->size() <= 6) return std::nullopt;
    return payload_->mid(6);
}

bool TWLPTPIPPacket::isWellFormed() const {
    return rawPacket_.size() >= headerLength && totalPacketLength_ == quint64(rawPacket_.size());
}

QString TWLPTPIPPacket::description() const {
    return QStringLiteral("<TWLPTPIPPacket: 0x%1>: Command 0x%2, Payload: %3")
        .arg(quintptr(this), 0, 16)
        .arg(command_, 0, 16)
        .arg(payload_ ? hexDescription(*payload_) : QStringLiteral("(none)"));
}

TWLPTPIPPacket::Frame TWLPTPIPPacket::frame(QByteArrayView buffer, qsizetype offset) {
    // An offset equal to the buffer size is valid and leads to NeedMoreBytes, the normal state
    // once all received bytes are consumed.
    if (offset < 0 || offset > buffer.size()) return {FrameStatus::Malformed, 0};
    const qsizetype available = buffer.size() - offset;
    if (available < 4) return {FrameStatus::NeedMoreBytes, 0};
    DataReader reader = DataReader::over(buffer);
    reader.setOffset(offset);
    const quint32 length = reader.readFourByteLittleEndianInt<quint32>();
    // The length counts the header itself, so a smaller value can't be a packet. Accepting 0 would
    // also leave a caller that advances by the length stuck in place.
    if (length < headerLength) return {FrameStatus::Malformed, 0};
    // With 20 bytes buffered, offset 8 and a length of 16, only 12 are available, so the caller
    // has to wait for more.
    if (qint64(length) > qint64(available)) return {FrameStatus::NeedMoreBytes, 0};
    return {FrameStatus::Complete, qsizetype(length)};
}

QByteArray TWLPTPIPPacket::make(quint32 type, QByteArrayView payload) {
    DataWriter out(headerLength + payload.size());
    out.writeU32(quint32(headerLength + payload.size())).writeU32(type).writeData(payload);
    return out.take();
}

QByteArray TWLPTPIPPacket::initCommandRequestPayload(const QUuid& guid, const QString& friendlyName,
                                                     quint32 version) {
    DataWriter out;
    // The GUID goes out in RFC 4122 byte order, unlike the little-endian version;
    // parseInitCommandAck reads its GUID the same way.
    out.writeData(guid.toRfc4122()).writeUtf16LittleEndian(friendlyName, true).writeU32(version);
    return out.take();
}

QByteArray TWLPTPIPPacket::initEventRequestPayload(quint32 connectionNumber) {
    return DataWriter().writeU32(connectionNumber).take();
}

std::optional<TWLPTPIPPacket::InitCommandAck> TWLPTPIPPacket::parseInitCommandAck(QByteArrayView payload) {
    // connection number (4), GUID (16), name, terminator (2), version (4)
    constexpr qsizetype fixed = 4 + 16 + 2 + 4;
    if (payload.size() < fixed) return std::nullopt;
    InitCommandAck ack;
    DataReader reader = DataReader::over(payload);
    ack.connectionNumber = reader.readFourByteLittleEndianInt<quint32>();
    ack.responderGuid = QUuid::fromRfc4122(reader.readData(16));
    // The name carries no length, so its size is what the fixed fields leave over: a 34-byte
    // payload has 8 name bytes, and the minimum of 26 has none.
    const QByteArray name = reader.readData(payload.size() - fixed);
    // Masking the lowest bit drops a stray odd byte, 9 becoming 8, so the decoder gets whole
    // units. A name that doesn't decode becomes empty and the acknowledgement is still accepted.
    ack.friendlyName = trimmingZeroCharacters(
        decodeUtf16LittleEndian(QByteArrayView(name).first(name.size() & ~qsizetype(1))).value_or(QString()));
    reader.readData(2);  // the terminator
    ack.protocolVersion = reader.readFourByteLittleEndianInt<quint32>();
    return ack;
}

}  // namespace TarnwellCore
