#pragma once
// Sends an adapter's message through a PTP device and judges the answer:
// the transport's error, the response-code error in the adapter's domain,
// Invalid Input for a message that is not a command (nothing is sent), or
// Generic Protocol Failure when the OK data cannot be read as the payload.
// The payload is none for an OK answer without data. Always asynchronous on
// the queue.

#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"

namespace TarnwellCore {

inline constexpr quint16 PTPResponseOK = 0x2001;

template <class Payload>
using PTPAdapterMessageCompletion =
    std::function<void(const std::optional<platform::Error>& error, std::optional<Payload> payload)>;

template <class Payload>
void sendAdapterMessage(const std::shared_ptr<TWLPTPDevice>& device, TWLErrorCameraDomain domain,
                        const PTPMessageWithResponsePayloadAdapter<Payload>& adapter, platform::DispatchQueuePtr queue,
                        PTPAdapterMessageCompletion<Payload> completion) {
    if (!queue) queue = platform::DispatchQueue::main();
    auto fail = [queue, completion](TWLErrorCode code) {
        queue->async([completion, code] {
            if (completion) completion(TWLError::errorWithTWLErrorCode(code), std::nullopt);
        });
    };
    if (adapter.message.type != PTP::MessageType::command) return fail(TWLErrorCode::InvalidInput);
    if (!device) return fail(TWLErrorCode::NotConnected);
    device->sendPTPCommand(
        adapter.message.identifier.rawValue, adapter.message.parameterData(), adapter.message.dataPhasePayload, nullptr,
        queue,
        [adapt = adapter.adaptResponsePayload, domain, completion](const std::optional<platform::Error>& error,
                                                                   const std::optional<TWLPTPMessage>& reply) {
            if (!completion) return;
            const auto result = PTP::responseResult(reply, error);
            if (result.error) return completion(result.error, std::nullopt);
            const quint16 code = result.response->identifier.rawValue;
            if (code != PTPResponseOK) return completion(TWLError::errorWithCameraResponseCode(code, domain), std::nullopt);
            const auto& data = result.response->dataPhasePayload;
            if (!data || data->isEmpty() || !adapt) return completion(std::nullopt, std::nullopt);
            auto payload = adapt(*data);
            if (std::holds_alternative<PayloadAdaptingError>(payload))
                return completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure), std::nullopt);
            completion(std::nullopt, std::get<Payload>(std::move(payload)));
        });
}

}  // namespace TarnwellCore
