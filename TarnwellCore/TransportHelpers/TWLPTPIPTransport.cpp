#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

TWLPTPIPTransport::TWLPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate,
                                     platform::DispatchQueuePtr delegateQueue)
    : transportQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.ios-client.ptpip-camera"))),
      delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)) {}

TWLPTPIPTransport::~TWLPTPIPTransport() {
    if (mainPTPQueue_) mainPTPQueue_->close();
    if (eventPTPQueue_) eventPTPQueue_->close();
}

QList<TWLPTPTransport::ConnectionStep> TWLPTPIPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>&, AuthenticationRequestBlock, AuthenticationResolvedBlock) {
    return {};
}

void TWLPTPIPTransport::setDelegate(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr queue) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
    delegateQueue_ = std::move(queue);
}

std::weak_ptr<TWLPTPTransportDelegate> TWLPTPIPTransport::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

platform::DispatchQueuePtr TWLPTPIPTransport::delegateQueue() const {
    std::lock_guard lock(delegateMutex_);
    return delegateQueue_;
}

void TWLPTPIPTransport::setMainPTPQueue(PTPIPQueuePtr queue) {
    platform::assertOn(transportQueue_);
    if (queue) {
        queue->setMaximumPacketLength(maximumPacketLength());
        failureReported_ = false;
    }
    mainPTPQueue_ = std::move(queue);
}

void TWLPTPIPTransport::setEventPTPQueue(PTPIPQueuePtr queue) {
    platform::assertOn(transportQueue_);
    if (queue) queue->setMaximumPacketLength(maximumPacketLength());
    eventPTPQueue_ = std::move(queue);
}

// ---- Requests

void TWLPTPIPTransport::writeRequest(const TWLPTPMessage& request, Preflight preflight, ResponseCompletion completion,
                                     platform::DispatchQueuePtr queue) {
    platform::assertOn(transportQueue_);
    std::optional<QByteArray> raw;
    if (request.parameters()) raw = DataWriter().writeU32Values(*request.parameters()).take();
    sendPTPCommand(request.command(), raw, request.dataPhase(), std::move(preflight), std::move(completion),
                   std::move(queue));
}

QByteArray TWLPTPIPTransport::constructPTPPayloadWithCommand(quint16 code, const std::optional<QByteArray>& parameters) {
    return constructPTPPayloadWithCommand(code, parameters, false, nullptr);
}

QByteArray TWLPTPIPTransport::constructPTPPayloadWithCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                                             bool dataPacketFollows, quint32* transactionId) {
    platform::assertOn(transportQueue_);
    const quint32 id = ptpTransactionId_;
    ptpTransactionId_ = id + 1;  // wraps to 0 after 0xFFFFFFFF
    if (transactionId) *transactionId = id;
    DataWriter payload;
    payload.writeU32(dataPacketFollows ? 2 : 1).writeU16(code).writeU32(id);
    if (parameters) payload.writeData(*parameters);
    return payload.take();
}

QByteArray TWLPTPIPTransport::constructPTPIPPacketWithCommand(quint32 type, const QByteArray& payload) {
    return TWLPTPIPPacket::make(type, payload);
}

void TWLPTPIPTransport::sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                       const std::optional<QByteArray>& dataPhasePayload, Preflight preflight,
                                       ResponseCompletion responseDelivery,
                                       platform::DispatchQueuePtr responseDeliveryQueue) {
    platform::assertOn(transportQueue_);
    const QByteArray data = dataPhasePayload.value_or(QByteArray());
    if (!mainPTPQueue_) {
        if (responseDelivery && responseDeliveryQueue)
            responseDeliveryQueue->async([responseDelivery] {
                responseDelivery(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
            });
        return;
    }
    quint32 tid = 0;
    const QByteArray request = constructPTPPayloadWithCommand(code, parameters, !data.isEmpty(), &tid);
    QList<QByteArray> packets{constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::OperationRequest), request)};
    if (!data.isEmpty()) {
        DataWriter start;
        start.writeU32(tid).writeU64(quint64(quint32(data.size())));
        if (hasTrailingZeroInPacketStartPayloads()) start.writeU32(0);
        packets.append(constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::StartData), start.take()));
        DataWriter end(4 + data.size());
        end.writeU32(tid).writeData(data);
        packets.append(constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::EndData), end.take()));
    }
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    mainPTPQueue_->writePackets(
        packets, std::move(preflight),
        [weak, tid, responseDelivery, responseDeliveryQueue](const std::optional<platform::Error>& error) {
            if (error) {
                if (responseDelivery && responseDeliveryQueue)
                    responseDeliveryQueue->async([responseDelivery, e = *error] { responseDelivery(std::nullopt, e); });
                return;
            }
            if (auto self = weak.lock()) self->expectResponseForCommandWithId(tid, responseDelivery, responseDeliveryQueue);
        },
        transportQueue_);
}

void TWLPTPIPTransport::expectResponseForCommandWithId(quint32 transactionId, ResponseCompletion callback,
                                                       platform::DispatchQueuePtr queue) {
    platform::assertOn(transportQueue_);
    if (responsesCallbackStore_.count(transactionId))
        TWL_LOG_WARNING(QStringLiteral("Asked to expect response for command ID we're already expecting."));
    responsesCallbackStore_[transactionId] = TWLPTPIPCallbackAndQueue(std::move(queue), std::move(callback));
    triggerPendingResponseCallbacksIfAvailable();
}

void TWLPTPIPTransport::triggerPendingResponseCallbacksIfAvailable() {
    platform::assertOn(transportQueue_);
    for (auto it = receivedResponsesStore_.begin(); it != receivedResponsesStore_.end();) {
        auto waiting = responsesCallbackStore_.find(it->first);
        if (waiting == responsesCallbackStore_.end()) {
            ++it;
            continue;
        }
        const TWLPTPIPPacket& p = it->second.packet;
        TWLPTPMessage message(TWLPTPMessage::typeResponse, p.ptpResponseCode(),
                              TWLPTPMessage::parameterArrayFromRawParameters(p.ptpResponseArguments()),
                              it->second.payload);
        if (waiting->second && waiting->second.queue()) waiting->second(message, std::nullopt);
        responsesCallbackStore_.erase(waiting);
        it = receivedResponsesStore_.erase(it);
    }
}

// ---- Receiving

void TWLPTPIPTransport::queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>& queue,
                                                   const TWLPTPIPPacket& packet,
                                                   const std::optional<QByteArray>& dataPayload) {
    platform::assertOn(transportQueue_);
    if (packet.command() == rawValue(TWLPTPIPPacketType::Event) || (queue && queue == eventPTPQueue_)) {
        handleEventPacket(packet, dataPayload);
        return;
    }
    const quint32 id = packet.responseCommandId();
    if (receivedResponsesStore_.count(id))
        TWL_LOG_WARNING(QStringLiteral("Received response for command ID we already received."));
    receivedResponsesStore_.insert_or_assign(id, ReceivedResponse{packet, dataPayload});
    triggerPendingResponseCallbacksIfAvailable();
}

void TWLPTPIPTransport::handleEventPacket(const TWLPTPIPPacket& packet, const std::optional<QByteArray>& payload) {
    platform::assertOn(transportQueue_);
    const auto d = delegate();
    const auto q = delegateQueue();
    if (!q || d.expired()) return;
    TWLPTPMessage message(packet, payload);
    q->async([self = shared_from_this(), d, message] {
        if (auto delegate = d.lock()) delegate->transportDidReceiveEventMessage(*self, message);
    });
}

// ---- Failure, reset, disconnection

void TWLPTPIPTransport::failWaitingRequests() {
    const auto error = TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected);
    auto waiting = std::move(responsesCallbackStore_);
    responsesCallbackStore_.clear();
    receivedResponsesStore_.clear();
    for (auto& [id, entry] : waiting)
        if (entry && entry.queue()) entry(std::nullopt, error);
}

void TWLPTPIPTransport::queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>& queue,
                                                       const platform::Error& error) {
    platform::assertOn(transportQueue_);
    // A channel of an earlier connection, or the second channel of this one.
    if (!queue || (queue != mainPTPQueue_ && queue != eventPTPQueue_) || failureReported_) return;
    failureReported_ = true;
    TWL_LOG_ERROR(QStringLiteral("PTP Queue encountered failure. Disconnecting. Error was: %1")
                      .arg(error.localizedDescription()));
    failWaitingRequests();
    resetNetworkState(true);
    // Like events, through the delegate queue.
    const auto d = delegate();
    if (const auto q = delegateQueue(); q && !d.expired())
        q->async([self = shared_from_this(), d, error] {
            if (auto delegate = d.lock()) delegate->transportDidEncounterTransportFailure(*self, error);
        });
}

void TWLPTPIPTransport::resetState() { resetNetworkState(false); }

void TWLPTPIPTransport::resetNetworkState(bool) {
    platform::assertOn(transportQueue_);
    ptpTransactionId_ = 0;
    failWaitingRequests();
}

void TWLPTPIPTransport::disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    // Callers come from any queue; the channels and stores belong to the transport queue.
    if (!transportQueue_->isCurrent()) {
        transportQueue_->async([self = shared_from_this(), completion = std::move(completion),
                                queue = std::move(queue)]() mutable {
            self->disconnectFromHost(std::move(completion), std::move(queue));
        });
        return;
    }
    if (mainPTPQueue_) mainPTPQueue_->close();
    mainPTPQueue_.reset();
    if (eventPTPQueue_) eventPTPQueue_->close();
    eventPTPQueue_.reset();
    failWaitingRequests();
    if (completion && queue) queue->async([completion] { completion(std::nullopt); });
}

}  // namespace TarnwellCore
