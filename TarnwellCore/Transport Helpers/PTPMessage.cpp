/*
 * Helpers around PTP messages: one packs command parameters into bytes, one turns the outcome of a
 * request into either a response or an error, and one rejects a message that is not a command.
 */
#include "TarnwellCore/Transport Helpers/PTPMessage.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QtEndian>

namespace TarnwellCore::PTP {

std::optional<QByteArray> parameterData(const QList<quint32>& parameters) {
    if (parameters.isEmpty()) return std::nullopt;
    QByteArray out(4 * parameters.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < parameters.size(); ++i) qToLittleEndian<quint32>(parameters[i], out.data() + 4 * i);
    return out;
}

// The error wins even when a reply came with it. With neither, or with a reply that does not
// convert to a response, the result is GenericProtocolFailure.
ResponseResult responseResult(const std::optional<TWLPTPMessage>& reply, const std::optional<platform::Error>& error) {
    if (error) return {std::nullopt, error};
    if (reply) {
        if (auto response = Message<ResponseCode>::fromResponse(*reply)) return {std::move(response), std::nullopt};
    }
    return {std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure)};
}

std::optional<platform::Error> commandCheck(const Message<OperationCode>& message) {
    if (message.type == MessageType::command) return std::nullopt;
    return TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput);
}

}  // namespace TarnwellCore::PTP
