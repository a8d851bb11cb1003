/*
 * Sends a typed command over a message-based transport and folds what comes back into a single
 * result. send() checks the message, converts it and writes it on the transport's queue;
 * responseResult() then picks between the reply and the error. A refused message and an answered
 * one leave through the same finish closure, so completion is called in one way only.
 */
#include "TarnwellCore/TransportHelpers/PTPMessage.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransport.h"

#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore::PTP {

std::optional<QByteArray> parameterData(const QList<quint32>& parameters) {
    // Four bytes per value: {1, 2} becomes 01 00 00 00 02 00 00 00.
    if (parameters.isEmpty()) return std::nullopt;
    return DataWriter(4 * parameters.size()).writeU32Values(parameters).take();
}

ResponseResult responseResult(const std::optional<TWLPTPMessage>& reply, const std::optional<platform::Error>& error) {
    // The error wins even when a reply came with it, which keeps the two fields exclusive.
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

void send(const std::shared_ptr<TWLPTPTransport>& transport, const Message<OperationCode>& message,
          std::function<bool()> preflight, std::function<void(const ResponseResult&)> completion,
          platform::DispatchQueuePtr queue) {
    if (!queue) queue = platform::DispatchQueue::main();
    // Holds its own copies of completion and queue, so both outlive the call to send().
    const auto finish = [completion = std::move(completion), queue](const ResponseResult& result) {
        queue->async([completion, result] {
            if (completion) completion(result);
        });
    };
    if (auto error = commandCheck(message)) {
        finish({std::nullopt, std::move(error)});
        return;
    }
    const TWLPTPMessage request = message.toTWLPTPMessage();
    const auto write = [transport, request, preflight = std::move(preflight), finish, queue] {
        transport->writeRequest(
            request, preflight,
            [finish](const std::optional<TWLPTPMessage>& reply, const std::optional<platform::Error>& error) {
                finish(responseResult(reply, error));
            },
            queue);
    };
    const platform::DispatchQueuePtr transportQueue = transport->transportQueue();
    // On the transport queue, or when there is none, the request is written before send() returns;
    // completion is still posted.
    if (!transportQueue || transportQueue->isCurrent())
        write();
    else
        transportQueue->async(write);
}

}  // namespace TarnwellCore::PTP
