/*
 * Builds PTP messages from plain values or from a received PTP/IP packet, whose type is translated
 * and whose argument bytes are split into 32-bit parameters.
 */
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include "TarnwellCore/TransportHelpers/DataReader.h"

namespace TarnwellCore {

quint16 TWLPTPMessage::typeFromPTPIPType(quint32 ptpipType) {
    switch (ptpipType) {
    case quint32(TWLPTPIPPacketType::OperationRequest): return typeCommand;
    case quint32(TWLPTPIPPacketType::OperationResponse): return typeResponse;
    case quint32(TWLPTPIPPacketType::Event): return typeEvent;
    case quint32(TWLPTPIPPacketType::Data): return typeData;
    // Start Data, End Data and the internal data container also end up here; only a plain Data
    // packet counts as data.
    default: return typeUndefined;
    }
}

std::optional<QList<quint32>> TWLPTPMessage::parameterArrayFromRawParameters(const std::optional<QByteArray>& raw) {
    // Fewer than four bytes count as no parameters at all, so a returned list is never empty.
    // Left-over bytes are ignored: 10 bytes give two values and the last two are dropped.
    if (!raw || raw->size() < 4) return std::nullopt;
    DataReader reader = DataReader::over(*raw);
    QList<quint32> values;
    values.reserve(raw->size() / 4);
    while (reader.remaining() >= 4) values.append(reader.readFourByteLittleEndianInt<quint32>());
    return values;
}

TWLPTPMessage TWLPTPMessage::requestWithCommand(quint16 command, std::optional<QList<quint32>> parameters) {
    return TWLPTPMessage(typeCommand, command, std::move(parameters), std::nullopt);
}

TWLPTPMessage::TWLPTPMessage(quint16 type, quint16 command, std::optional<QList<quint32>> parameters,
                             std::optional<QByteArray> dataPhase)
    : type_(type), command_(command), parameters_(std::move(parameters)), dataPhase_(std::move(dataPhase)) {}

TWLPTPMessage::TWLPTPMessage(const TWLPTPIPPacket& packet, std::optional<QByteArray> dataPhase)
    : type_(typeFromPTPIPType(packet.command())),
      command_(packet.ptpResponseCode()),
      parameters_(parameterArrayFromRawParameters(packet.ptpResponseArguments())),
      dataPhase_(std::move(dataPhase)),
      packetPayload_(packet.payload()) {}

quint32 TWLPTPMessage::firstParameter() const {
    // A result of 0 can mean a missing parameter or a real zero; callers that care must look at
    // the parameter list.
    return parameters_ && !parameters_->isEmpty() ? parameters_->first() : 0;
}

}  // namespace TarnwellCore
