#pragma once
// The base of every PTP/IP camera transport: a serial transport queue (the
// PTP device's camera queue), a command and an event channel, transaction
// ids, and the matching of responses to requests. It does not connect by
// itself: vendor subclasses supply the connection steps that create the two
// channels and run the PTP/IP handshakes.

#include "TarnwellCore/TransportHelpers/PTPIPQueue.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPCallbackAndQueue.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPQueueDelegate.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransport.h"

#include "platform/foundation/Clock.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <mutex>
#include <unordered_map>

namespace TarnwellCore {

class TWLPTPIPTransport : public TWLPTPTransport,
                          public TWLPTPIPQueueDelegate,
                          public std::enable_shared_from_this<TWLPTPIPTransport> {
public:
    // A response that came before its request's completion was registered.
    struct ReceivedResponse {
        TWLPTPIPPacket packet;
        std::optional<QByteArray> payload;
    };

    TWLPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr delegateQueue);
    ~TWLPTPIPTransport() override;

    // ---- TWLPTPTransport
    // No steps in the base.
    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    // Closes and drops both channels; waiting requests fail with 1002.
    void disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void resetState() override;
    void setDelegate(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr queue) override;
    void writeRequest(const TWLPTPMessage& request, Preflight preflight, ResponseCompletion completion,
                      platform::DispatchQueuePtr queue) override;
    platform::DispatchQueuePtr transportQueue() const override { return transportQueue_; }

    // ---- Connection facts set by subclasses
    virtual quint32 sessionId() const { return 0; }
    virtual std::optional<QString> deviceHostName() const { return std::nullopt; }
    // Whether Start Data packets carry 4 trailing zero bytes.
    virtual bool hasTrailingZeroInPacketStartPayloads() const { return true; }
    // The longest packet the channels accept from the camera.
    virtual quint32 maximumPacketLength() const { return PTPIPQueue::defaultMaximumPacketLength; }
    // The most one data-in phase of the command channel may gather.
    virtual qint64 maximumDataPhaseLength() const { return PTPIPQueue::defaultMaximumDataPhaseLength; }

    // How long a request may wait for its camera: counted from when it is
    // handed to the transport (queue time included) and restarted by every
    // byte on the command channel. A request that runs out fails with 1014
    // and fails the channel. Operations a vendor knows to be slow may get more.
    static constexpr double defaultRequestTimeoutSeconds = 30.0;
    virtual double requestTimeoutSeconds(quint16 operationCode) const;
    // Responses that arrived with no request waiting are kept up to this
    // count; the oldest goes first.
    static constexpr std::size_t maximumStoredResponses = 64;

    // ---- State (transport queue only; every method below checks it)
    quint32 ptpTransactionId() const { return ptpTransactionId_; }
    void setPtpTransactionId(quint32 id) { ptpTransactionId_ = id; }
    std::weak_ptr<TWLPTPTransportDelegate> delegate() const;
    platform::DispatchQueuePtr delegateQueue() const;
    const PTPIPQueuePtr& mainPTPQueue() const { return mainPTPQueue_; }
    const PTPIPQueuePtr& eventPTPQueue() const { return eventPTPQueue_; }
    // A new channel gets the transport's packet limits; a new command channel
    // starts a new connection, whose failure is reported once. After that
    // failure every new request fails at once with 1002.
    void setMainPTPQueue(PTPIPQueuePtr queue);
    void setEventPTPQueue(PTPIPQueuePtr queue);
    std::size_t waitingResponseCount() const { return responsesCallbackStore_.size(); }
    std::size_t storedResponseCount() const { return receivedResponsesStore_.size(); }

    // Resets the transaction id; waiting requests fail with 1002 and both
    // stores are emptied, so no stale response reaches a later request.
    // A failed connection stays failed.
    virtual void resetNetworkState(bool asynchronously);

    // Sends an Operation Request (and, with data, Start Data and one End Data
    // packet carrying all of it) on the command channel.
    virtual void sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                const std::optional<QByteArray>& dataPhasePayload, Preflight preflight,
                                ResponseCompletion responseDelivery, platform::DispatchQueuePtr responseDeliveryQueue);
    // The Operation Request payload; hands out the next transaction id.
    QByteArray constructPTPPayloadWithCommand(quint16 code, const std::optional<QByteArray>& parameters);
    virtual QByteArray constructPTPPayloadWithCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                                      bool dataPacketFollows, quint32* transactionId);
    virtual QByteArray constructPTPIPPacketWithCommand(quint32 type, const QByteArray& payload);
    // The packets of a non-empty data-out phase, written after the request:
    // Start Data and one End Data carrying all of it.
    virtual QList<QByteArray> dataPhasePackets(quint16 code, quint32 transactionId, const QByteArray& data);

    void expectResponseForCommandWithId(quint32 transactionId, ResponseCompletion callback,
                                        platform::DispatchQueuePtr queue);
    void triggerPendingResponseCallbacksIfAvailable();
    void handleEventPacket(const TWLPTPIPPacket& packet, const std::optional<QByteArray>& payload);

    // ---- TWLPTPIPQueueDelegate (on the transport queue)
    void queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>& queue, const TWLPTPIPPacket& packet,
                                    const std::optional<QByteArray>& dataPayload) override;
    void queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>& queue,
                                        const platform::Error& error) override;

private:
    struct Deadline {
        platform::Clock::TimePoint handedOver;
        platform::Clock::Duration timeout;
    };
    struct StoredResponse {
        ReceivedResponse response;
        quint64 order = 0;
    };

    void failWaitingRequests(const platform::Error& error);
    void deliverResponse(TWLPTPIPCallbackAndQueue callback, const ReceivedResponse& response);
    void forgetDeadline(quint32 transactionId);
    void scheduleDeadlineCheck();
    void checkDeadlines();

    platform::DispatchQueuePtr transportQueue_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<TWLPTPTransportDelegate> delegate_;
    platform::DispatchQueuePtr delegateQueue_;
    quint32 ptpTransactionId_ = 0;
    PTPIPQueuePtr mainPTPQueue_;
    PTPIPQueuePtr eventPTPQueue_;
    std::map<quint32, TWLPTPIPCallbackAndQueue> responsesCallbackStore_;
    // Requests whose packets are still being written, so that a failure,
    // reset or disconnection ends them too.
    std::map<quint32, TWLPTPIPCallbackAndQueue> writingRequests_;
    // By transaction id, and the ids in arrival order for dropping the oldest.
    std::unordered_map<quint32, StoredResponse> receivedResponsesStore_;
    std::map<quint64, quint32> receivedResponsesOrder_;
    quint64 nextResponseOrder_ = 0;
    // Requests handed over and not yet answered or failed.
    std::map<quint32, Deadline> deadlines_;
    std::optional<platform::Clock::TimePoint> deadlineCheckDue_;
    platform::Clock::TimerId deadlineTimer_ = 0;
    bool failureReported_ = false;
};

using TWLPTPIPTransportPtr = std::shared_ptr<TWLPTPIPTransport>;

}  // namespace TarnwellCore
