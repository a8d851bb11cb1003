#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"

#include <QtEndian>

namespace TarnwellCore {

namespace {

template <class T>
T readLE(QByteArrayView bytes, qsizetype at) {
    return qFromLittleEndian<T>(bytes.data() + at);
}

template <class T>
void appendLE(QByteArray& out, T value) {
    char buf[sizeof(T)];
    qToLittleEndian<T>(value, buf);
    out.append(buf, sizeof(T));
}

}  // namespace

quint32 rawValue(TWLPTPIPPacketType type) { return static_cast<quint32>(type); }

std::optional<TWLPTPIPPacketType> ptpipPacketTypeFromRawValue(quint32 raw) {
    if ((raw >= 1 && raw <= 14) || raw == 128) return static_cast<TWLPTPIPPacketType>(raw);
    return std::nullopt;
}

TWLPTPIPPacket::TWLPTPIPPacket(const QByteArray& rawPacket) : rawPacket_(rawPacket) {
    const qsizetype n = rawPacket.size();
    if (n < 4) return;
    totalPacketLength_ = readLE<quint32>(rawPacket, 0);
    if (n < headerLength) return;
    const quint16 containerType = readLE<quint16>(rawPacket, 4);
    const quint16 high = readLE<quint16>(rawPacket, 6);
    qsizetype payloadStart = headerLength;
    if ((containerType == 2 || containerType == 3) && high != 0) {
        command_ = containerType == 2 ? rawValue(TWLPTPIPPacketType::DataContainer)
                                      : rawValue(TWLPTPIPPacketType::OperationResponse);
        payloadStart = 6;
    } else {
        command_ = readLE<quint32>(rawPacket, 4);
    }
    if (payloadStart < n) payload_ = rawPacket.mid(payloadStart);
}

quint16 TWLPTPIPPacket::ptpResponseCode() const {
    if (!payload_ || payload_->size() < 2) return missingResponseCode;
    return readLE<quint16>(*payload_, 0);
}

quint32 TWLPTPIPPacket::responseCommandId() const {
    if (!payload_ || payload_->size() < 6) return 0;
    return readLE<quint32>(*payload_, 2);
}

std::optional<QByteArray> TWLPTPIPPacket::ptpResponseArguments() const {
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
    if (offset < 0 || offset > buffer.size()) return {FrameStatus::Malformed, 0};
    const qsizetype available = buffer.size() - offset;
    if (available < 4) return {FrameStatus::NeedMoreBytes, 0};
    const quint32 length = readLE<quint32>(buffer, offset);
    if (length < headerLength) return {FrameStatus::Malformed, 0};
    if (qint64(length) > qint64(available)) return {FrameStatus::NeedMoreBytes, 0};
    return {FrameStatus::Complete, qsizetype(length)};
}

QByteArray TWLPTPIPPacket::make(quint32 type, QByteArrayView payload) {
    QByteArray out;
    out.reserve(headerLength + payload.size());
    appendLE<quint32>(out, quint32(headerLength + payload.size()));
    appendLE<quint32>(out, type);
    out.append(payload);
    return out;
}

QByteArray TWLPTPIPPacket::initCommandRequestPayload(const QUuid& guid, const QString& friendlyName,
                                                     quint32 version) {
    QByteArray out = guid.toRfc4122();
    for (QChar c : friendlyName) appendLE<quint16>(out, c.unicode());
    appendLE<quint16>(out, 0);
    appendLE<quint32>(out, version);
    return out;
}

QByteArray TWLPTPIPPacket::initEventRequestPayload(quint32 connectionNumber) {
    QByteArray out;
    appendLE<quint32>(out, connectionNumber);
    return out;
}

std::optional<TWLPTPIPPacket::InitCommandAck> TWLPTPIPPacket::parseInitCommandAck(QByteArrayView payload) {
    // connection number (4), GUID (16), name, terminator (2), version (4)
    constexpr qsizetype fixed = 4 + 16 + 2 + 4;
    if (payload.size() < fixed) return std::nullopt;
    InitCommandAck ack;
    ack.connectionNumber = readLE<quint32>(payload, 0);
    ack.responderGuid = QUuid::fromRfc4122(payload.sliced(4, 16));
    const QByteArrayView name = payload.sliced(20, payload.size() - fixed);
    ack.friendlyName = trimmingZeroCharacters(
        decodeUtf16LittleEndian(name.first(name.size() & ~qsizetype(1))).value_or(QString()));
    ack.protocolVersion = readLE<quint32>(payload, payload.size() - 4);
    return ack;
}

}  // namespace TarnwellCore
