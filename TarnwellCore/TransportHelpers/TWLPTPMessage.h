#pragma once
// One PTP message in transport-neutral form: container type, code,
// 32-bit parameters and an optional data phase.

#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace TarnwellCore {

class TWLPTPMessage {
public:
    // PTP container types.
    static constexpr quint16 typeUndefined = 0;
    static constexpr quint16 typeCommand = 1;
    static constexpr quint16 typeData = 2;
    static constexpr quint16 typeResponse = 3;
    static constexpr quint16 typeEvent = 4;

    // The container type of a PTP/IP packet type (0 for anything unlisted).
    static quint16 typeFromPTPIPType(quint32 ptpipType);
    // Little-endian u32 values, 4 bytes at a time; 1 to 3 trailing bytes are
    // ignored. None for none or fewer than 4 bytes.
    static std::optional<QList<quint32>> parameterArrayFromRawParameters(const std::optional<QByteArray>& raw);

    static TWLPTPMessage requestWithCommand(quint16 command, std::optional<QList<quint32>> parameters = std::nullopt);

    TWLPTPMessage(quint16 type, quint16 command, std::optional<QList<quint32>> parameters,
                  std::optional<QByteArray> dataPhase);
    // A message read out of a response or event packet.
    TWLPTPMessage(const TWLPTPIPPacket& packet, std::optional<QByteArray> dataPhase);

    quint16 type() const { return type_; }
    void setType(quint16 type) { type_ = type; }
    quint16 command() const { return command_; }
    void setCommand(quint16 command) { command_ = command; }
    const std::optional<QList<quint32>>& parameters() const { return parameters_; }
    void setParameters(std::optional<QList<quint32>> parameters) { parameters_ = std::move(parameters); }
    const std::optional<QByteArray>& dataPhase() const { return dataPhase_; }
    void setDataPhase(std::optional<QByteArray> data) { dataPhase_ = std::move(data); }
    const std::optional<QByteArray>& packetPayload() const { return packetPayload_; }
    void setPacketPayload(std::optional<QByteArray> payload) { packetPayload_ = std::move(payload); }

    quint16 responseCode() const { return command_; }
    quint16 eventCode() const { return command_; }
    quint32 firstParameter() const;

private:
    quint16 type_ = typeUndefined;
    quint16 command_ = 0;
    std::optional<QList<quint32>> parameters_;
    std::optional<QByteArray> dataPhase_;
    std::optional<QByteArray> packetPayload_;
};

}  // namespace TarnwellCore
