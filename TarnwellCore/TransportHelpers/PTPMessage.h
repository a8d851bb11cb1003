#pragma once
// A typed PTP message: a command (OperationCode), a response (ResponseCode)
// or an event (EventCode), with its parameters and data phase.

#include "TarnwellCore/TransportHelpers/PTPCode.h"
#include "TarnwellCore/TransportHelpers/PTPMessageType.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {
class TWLPTPTransport;
}

namespace TarnwellCore::PTP {

// The parameters as consecutive little-endian u32 values; none when empty.
std::optional<QByteArray> parameterData(const QList<quint32>& parameters);

template <class Identifier>
struct Message {
    MessageType type = MessageType::undefined;
    Identifier identifier;
    QList<quint32> parameters;
    std::optional<QByteArray> dataPhasePayload;

    bool operator==(const Message&) const = default;
    friend size_t qHash(const Message& m, size_t seed = 0) {
        return qHashMulti(seed, rawValue(m.type), m.identifier, m.parameters, m.dataPhasePayload.has_value(),
                          m.dataPhasePayload.value_or(QByteArray()));
    }

    std::optional<QByteArray> parameterData() const { return PTP::parameterData(parameters); }

    // The message-based form of a command: type 1, no parameters when the
    // list is empty.
    TWLPTPMessage toTWLPTPMessage() const
        requires std::same_as<Identifier, OperationCode>
    {
        return TWLPTPMessage(TWLPTPMessage::typeCommand, identifier.rawValue,
                             parameters.isEmpty() ? std::nullopt : std::optional(parameters), dataPhasePayload);
    }

    // A response read from a message-based one; none unless its type is 3.
    static std::optional<Message> fromResponse(const TWLPTPMessage& message)
        requires std::same_as<Identifier, ResponseCode>
    {
        if (message.type() != rawValue(MessageType::response)) return std::nullopt;
        return Message{MessageType::response, ResponseCode(message.command()),
                       message.parameters().value_or(QList<quint32>()), message.dataPhase()};
    }
};

// The outcome of a command: a response or an error, never both.
struct ResponseResult {
    std::optional<Message<ResponseCode>> response;
    std::optional<platform::Error> error;
};

// One result from a transport's reply and error: the error when there is
// one, else the reply when it is a response, else Generic Protocol Failure.
ResponseResult responseResult(const std::optional<TWLPTPMessage>& reply, const std::optional<platform::Error>& error);

// Invalid Input for a message that is not a command (nothing may be sent).
std::optional<platform::Error> commandCheck(const Message<OperationCode>& message);

// Sends a command through any transport (on its transport queue) and hands
// the outcome to completion, always asynchronously on queue (main when
// none): the response, the transport's error unchanged, Invalid Input for a
// message that is not a command (nothing is sent), or Generic Protocol
// Failure for a reply that is not a response.
void send(const std::shared_ptr<TWLPTPTransport>& transport, const Message<OperationCode>& message,
          std::function<bool()> preflight, std::function<void(const ResponseResult&)> completion,
          platform::DispatchQueuePtr queue);

}  // namespace TarnwellCore::PTP
