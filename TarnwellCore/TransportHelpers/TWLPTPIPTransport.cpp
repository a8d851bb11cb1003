/*
 * Carries PTP requests to a camera over a command channel and matches its answers back to them by
 * transaction id. A request sent by sendPTPCommand sits in writingRequests_ until its packets are
 * written, then expectResponseForCommandWithId either moves it to responsesCallbackStore_ or pairs
 * it at once with an answer that arrived early. One timer watches the earliest deadline of the
 * open requests, and failure, reset and disconnection all end requests through
 * failWaitingRequests. The maps belong to the transport queue, so write completions, timer checks
 * and disconnectFromHost are brought onto it before they touch them.
 */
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
    // The pending check holds only a weak reference, so cancelling it just removes a clock entry
    // that would find no transport.
    if (deadlineTimer_) platform::Clock::shared().cancel(deadlineTimer_);
    if (mainPTPQueue_) mainPTPQueue_->close();
    if (eventPTPQueue_) eventPTPQueue_->close();
}

QList<TWLPTPTransport::ConnectionStep> TWLPTPIPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>&, AuthenticationRequestBlock, AuthenticationResolvedBlock) {
    return {};
}

void TWLPTPIPTransport::setDelegate(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr queue) {
    // The delegate and its queue are replaced under one lock because these accessors, unlike the
    // channel setters, do not require the transport queue.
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
        queue->setMaximumDataPhaseLength(maximumDataPhaseLength());
        queue->setResponseTimeout(platform::seconds(defaultRequestTimeoutSeconds));
        // Only a new channel clears the failed state. Setting a null queue leaves it as it was,
        // and sendPTPCommand refuses requests in either case.
        failureReported_ = false;
    }
    mainPTPQueue_ = std::move(queue);
}

void TWLPTPIPTransport::setEventPTPQueue(PTPIPQueuePtr queue) {
    platform::assertOn(transportQueue_);
    if (queue) {
        queue->setMaximumPacketLength(maximumPacketLength());
        queue->setMaximumDataPhaseLength(maximumDataPhaseLength());
        queue->setResponseTimeout(platform::seconds(defaultRequestTimeoutSeconds));
    }
    eventPTPQueue_ = std::move(queue);
}

// ---- Requests

void TWLPTPIPTransport::writeRequest(const TWLPTPMessage& request, Preflight preflight, ResponseCompletion completion,
                                     platform::DispatchQueuePtr queue) {
    platform::assertOn(transportQueue_);
    std::optional<QByteArray> raw;
    // Absent parameters stay absent, so the request payload then ends right after the transaction
    // id.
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
    // Each call uses up an id, even if the payload is never sent, so build a payload only for a
    // request that will go out.
    const quint32 id = ptpTransactionId_;
    ptpTransactionId_ = id + 1;  // wraps to 0 after 0xFFFFFFFF
    if (transactionId) *transactionId = id;
    DataWriter payload;
    // The first field is 2 when a data phase follows and 1 when none does. With code 0x1002, id 5
    // and no parameters the payload is 4 + 2 + 4 = 10 bytes, 18 once the packet header is added.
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
    // An absent and an empty data phase are treated alike from here on: the request announces no
    // data and no Start Data or End Data packet is written.
    const QByteArray data = dataPhasePayload.value_or(QByteArray());
    // No channel, or a connection that has failed: nothing goes out.
    if (!mainPTPQueue_ || failureReported_) {
        // The refusal goes straight to the caller's queue; without both a completion and a queue
        // the request ends silently.
        if (responseDelivery && responseDeliveryQueue)
            responseDeliveryQueue->async([responseDelivery] {
                responseDelivery(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
            });
        return;
    }
    quint32 tid = 0;
    // The id is taken only after the connection check, so a refused request leaves no gap in the
    // numbering.
    const QByteArray request = constructPTPPayloadWithCommand(code, parameters, !data.isEmpty(), &tid);
    deadlines_[tid] = Deadline{platform::Clock::shared().now(), platform::seconds(requestTimeoutSeconds(code))};
    scheduleDeadlineCheck();
    // Registered before the write starts, because the write completion looks the request up here
    // and treats a missing entry as one that has already ended.
    writingRequests_[tid] = TWLPTPIPCallbackAndQueue(responseDeliveryQueue, responseDelivery);
    QList<QByteArray> packets{constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::OperationRequest), request)};
    if (!data.isEmpty()) packets.append(dataPhasePackets(code, tid, data));
    // The write completion holds the transport weakly, so a write still in progress does not keep
    // it alive.
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    mainPTPQueue_->writePackets(
        packets, std::move(preflight),
        [weak, tid](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            auto writing = self->writingRequests_.find(tid);
            if (writing == self->writingRequests_.end()) return;  // already ended by a failure or reset
            // The entry is moved out before the erase destroys it; from here this completion alone
            // is responsible for answering the caller.
            TWLPTPIPCallbackAndQueue request = std::move(writing->second);
            self->writingRequests_.erase(writing);
            if (error) {
                // A request that could not be written gets no answer, so its deadline must go too,
                // or it would later run out and fail the whole channel.
                self->forgetDeadline(tid);
                if (request && request.queue()) request(std::nullopt, *error);
                return;
            }
            self->expectResponseForCommandWithId(tid, request.function(), request.queue());
        },
        transportQueue_);
}

QList<QByteArray> TWLPTPIPTransport::dataPhasePackets(quint16, quint32 transactionId, const QByteArray& data) {
    // For 10 bytes of data, Start Data holds the id (4), the length (8) and, where enabled, the
    // zero word (4), making a 24-byte packet with its header. End Data holds the id and the data,
    // 14 bytes, making a packet of 22.
    DataWriter start;
    start.writeU32(transactionId).writeU64(quint64(quint32(data.size())));
    if (hasTrailingZeroInPacketStartPayloads()) start.writeU32(0);
    DataWriter end(4 + data.size());
    end.writeU32(transactionId).writeData(data);
    return {constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::StartData), start.take()),
            constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::EndData), end.take())};
}

void TWLPTPIPTransport::expectResponseForCommandWithId(quint32 transactionId, ResponseCompletion callback,
                                                       platform::DispatchQueuePtr queue) {
    platform::assertOn(transportQueue_);
    TWLPTPIPCallbackAndQueue entry(std::move(queue), std::move(callback));
    if (failureReported_) {
        // The connection failed while this request was being written.
        forgetDeadline(transactionId);
        if (entry && entry.queue()) entry(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        return;
    }
    if (auto stored = receivedResponsesStore_.find(transactionId); stored != receivedResponsesStore_.end()) {
        // The answer came before the write was counted as waiting for one:
        // the packet queue still counts it.
        if (mainPTPQueue_) mainPTPQueue_->releasePendingResponse();
        // The response is moved out first, since erasing its store entry destroys it. Both
        // response maps must lose the entry together, or the arrival order would name an id that
        // is no longer stored.
        const ReceivedResponse response = std::move(stored->second.response);
        receivedResponsesOrder_.erase(stored->second.order);
        receivedResponsesStore_.erase(stored);
        responsesCallbackStore_.erase(transactionId);
        deliverResponse(std::move(entry), response);
        return;
    }
    if (responsesCallbackStore_.count(transactionId))
        TWL_LOG_WARNING(QStringLiteral("Asked to expect response for command ID we're already expecting."));
    responsesCallbackStore_[transactionId] = std::move(entry);
}

// Ends a request successfully; callers have already taken the callback out of its store. An error
// code sent by the camera also arrives here as an ordinary message with no error set, so
// completions must check the message's code themselves.
void TWLPTPIPTransport::deliverResponse(TWLPTPIPCallbackAndQueue callback, const ReceivedResponse& response) {
    forgetDeadline(response.packet.responseCommandId());
    const TWLPTPIPPacket& p = response.packet;
    TWLPTPMessage message(TWLPTPMessage::typeResponse, p.ptpResponseCode(),
                          TWLPTPMessage::parameterArrayFromRawParameters(p.ptpResponseArguments()), response.payload);
    if (callback && callback.queue()) callback(std::move(message), std::nullopt);
}

// Walks the waiting requests (a few at most) and looks each up by id.
void TWLPTPIPTransport::triggerPendingResponseCallbacksIfAvailable() {
    platform::assertOn(transportQueue_);
    for (auto waiting = responsesCallbackStore_.begin(); waiting != responsesCallbackStore_.end();) {
        auto stored = receivedResponsesStore_.find(waiting->first);
        if (stored == receivedResponsesStore_.end()) {
            ++waiting;
            continue;
        }
        const ReceivedResponse response = std::move(stored->second.response);
        receivedResponsesOrder_.erase(stored->second.order);
        receivedResponsesStore_.erase(stored);
        TWLPTPIPCallbackAndQueue callback = std::move(waiting->second);
        // Erasing returns the next entry, which is why the loop header does not advance the
        // iterator itself.
        waiting = responsesCallbackStore_.erase(waiting);
        deliverResponse(std::move(callback), response);
    }
}

// ---- Time-outs

double TWLPTPIPTransport::requestTimeoutSeconds(quint16) const { return defaultRequestTimeoutSeconds; }

namespace {
// Nothing is awaited: the deadline check goes.
void endDeadlineCheck(platform::Clock::TimerId& timer, std::optional<platform::Clock::TimePoint>& due) {
    if (timer) platform::Clock::shared().cancel(timer);
    timer = 0;
    // A due time left behind would make scheduleDeadlineCheck believe that an earlier check is
    // still pending and skip arming a new one.
    due.reset();
}
}  // namespace

// While other requests remain, the timer is left alone even if it was set for this one. It may
// then fire early, in which case checkDeadlines finds nothing expired and arms it again.
void TWLPTPIPTransport::forgetDeadline(quint32 transactionId) {
    deadlines_.erase(transactionId);
    if (deadlines_.empty()) endDeadlineCheck(deadlineTimer_, deadlineCheckDue_);
}

// One clock entry at a time, for the earliest deadline; a check that finds
// bytes newer than a request's hand-over counts from those bytes.
void TWLPTPIPTransport::scheduleDeadlineCheck() {
    if (deadlines_.empty()) return;
    auto due = platform::Clock::TimePoint::max();
    for (const auto& [id, d] : deadlines_) due = std::min(due, d.handedOver + d.timeout);
    // A pending check that comes no later than the new deadline is enough, since it rearms itself
    // for whatever is left.
    if (deadlineCheckDue_ && *deadlineCheckDue_ <= due) return;
    auto& clock = platform::Clock::shared();
    if (deadlineTimer_) clock.cancel(deadlineTimer_);
    deadlineCheckDue_ = due;
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    // The timer only hops to the transport queue, where the deadline map may be read. The queue is
    // captured by itself because the transport may be gone when the timer fires.
    deadlineTimer_ = clock.schedule(due, [weak, queue = transportQueue_] {
        queue->async([weak] {
            if (auto self = weak.lock()) self->checkDeadlines();
        });
    });
}

void TWLPTPIPTransport::checkDeadlines() {
    platform::assertOn(transportQueue_);
    // Cleared before anything else: scheduleDeadlineCheck below would otherwise compare against
    // the check now running and return without arming the next one.
    deadlineCheckDue_.reset();
    deadlineTimer_ = 0;
    // The last request may have ended between the timer firing and this block getting its turn on
    // the queue.
    if (deadlines_.empty()) return;
    const auto now = platform::Clock::shared().now();
    const auto lastBytes = mainPTPQueue_ ? mainPTPQueue_->lastReceiveTime() : platform::Clock::TimePoint();
    std::optional<quint32> expired;
    for (auto& [id, d] : deadlines_) {
        // Received bytes move every older deadline forward. A request handed over at 0 s with a 30
        // s limit, with bytes last seen at 20 s, is not expired at the 30 s check; it now counts
        // from 20 s and is due at 50 s.
        if (lastBytes > d.handedOver) d.handedOver = lastBytes;
        if (!expired && d.handedOver + d.timeout <= now) expired = id;
    }
    if (!expired) return scheduleDeadlineCheck();
    // Logged before the channel is failed, because failing the waiting requests empties
    // deadlines_, from which the limit is read.
    TWL_LOG_ERROR(QStringLiteral("No answer from the camera for request %1 within %2 s. Failing the channel.")
                      .arg(*expired)
                      .arg(platform::toSeconds(deadlines_[*expired].timeout)));
    const auto error = TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout);
    if (mainPTPQueue_) {
        // The queue fails its writes and tells this transport, which fails the rest.
        mainPTPQueue_->failWithError(error);
    } else {
        failWaitingRequests(error);
    }
}

// ---- Receiving

void TWLPTPIPTransport::queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>& queue,
                                                   const TWLPTPIPPacket& packet,
                                                   const std::optional<QByteArray>& dataPayload) {
    platform::assertOn(transportQueue_);
    // Whatever arrives on the event channel is handled as an event, and so is an Event packet on
    // the command channel; neither is matched against waiting requests.
    if (packet.command() == rawValue(TWLPTPIPPacketType::Event) || (queue && queue == eventPTPQueue_)) {
        handleEventPacket(packet, dataPayload);
        return;
    }
    const quint32 id = packet.responseCommandId();
    if (auto waiting = responsesCallbackStore_.find(id); waiting != responsesCallbackStore_.end()) {
        TWLPTPIPCallbackAndQueue callback = std::move(waiting->second);
        responsesCallbackStore_.erase(waiting);
        deliverResponse(std::move(callback), ReceivedResponse{packet, dataPayload});
        return;
    }
    // Nobody asked (yet): kept by id, a bounded number of them.
    if (auto stored = receivedResponsesStore_.find(id); stored != receivedResponsesStore_.end()) {
        TWL_LOG_WARNING(QStringLiteral("Received response for command ID we already received."));
        // The newer response replaces the older one. Its old order entry must go as well, or
        // dropping that entry later would erase the newer response by id.
        receivedResponsesOrder_.erase(stored->second.order);
        receivedResponsesStore_.erase(stored);
    }
    const quint64 order = nextResponseOrder_++;
    receivedResponsesStore_.emplace(id, StoredResponse{ReceivedResponse{packet, dataPayload}, order});
    receivedResponsesOrder_.emplace(order, id);
    // The limit is checked after the insertion, so the 65th unclaimed response pushes out the one
    // with the lowest order number.
    if (receivedResponsesStore_.size() > maximumStoredResponses) {
        const auto oldest = receivedResponsesOrder_.begin();
        TWL_LOG_WARNING(QStringLiteral("Dropped the unclaimed response for command ID %1: more than %2 kept.")
                            .arg(oldest->second)
                            .arg(maximumStoredResponses));
        // The id is read through the order entry, so that entry has to be erased last.
        receivedResponsesStore_.erase(oldest->second);
        receivedResponsesOrder_.erase(oldest);
    }
}

void TWLPTPIPTransport::handleEventPacket(const TWLPTPIPPacket& packet, const std::optional<QByteArray>& payload) {
    platform::assertOn(transportQueue_);
    const auto d = delegate();
    const auto q = delegateQueue();
    // Without a queue or a living delegate the event is dropped, not kept for a delegate set
    // later.
    if (!q || d.expired()) return;
    TWLPTPMessage message(packet, payload);
    // The block owns the transport because the delegate receives a reference to it, but holds the
    // delegate weakly, so one destroyed in the meantime is skipped.
    q->async([self = shared_from_this(), d, message] {
        if (auto delegate = d.lock()) delegate->transportDidReceiveEventMessage(*self, message);
    });
}

// ---- Failure, reset, disconnection

void TWLPTPIPTransport::failWaitingRequests(const platform::Error& error) {
    // The entries are collected and all stores cleared before the first completion is invoked, so
    // nothing a completion sets off can meet a half-emptied map. A write completion that arrives
    // afterwards finds its id gone and does nothing.
    std::vector<TWLPTPIPCallbackAndQueue> ended;
    for (auto* store : {&writingRequests_, &responsesCallbackStore_})
        for (auto& [id, entry] : *store) ended.push_back(std::move(entry));
    writingRequests_.clear();
    responsesCallbackStore_.clear();
    receivedResponsesStore_.clear();
    receivedResponsesOrder_.clear();
    deadlines_.clear();
    endDeadlineCheck(deadlineTimer_, deadlineCheckDue_);
    for (auto& entry : ended)
        if (entry && entry.queue()) entry(std::nullopt, error);
}

void TWLPTPIPTransport::queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>& queue,
                                                       const platform::Error& error) {
    platform::assertOn(transportQueue_);
    // A channel of an earlier connection.
    if (!queue || (queue != mainPTPQueue_ && queue != eventPTPQueue_)) return;
    // The second channel of this one: requests registered since then fail too.
    if (failureReported_) return failWaitingRequests(error);
    // Set before the waiters are told, so that a request sent in reaction is refused instead of
    // being written to the failed channel.
    failureReported_ = true;
    TWL_LOG_ERROR(QStringLiteral("PTP Queue encountered failure. Disconnecting. Error was: %1")
                      .arg(error.localizedDescription()));
    // The waiters hear the channel's own error.
    failWaitingRequests(error);
    // The base reset finds no waiters left here and in effect only restarts the transaction ids;
    // its argument is not used.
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
    // Ids start again at 0, so the stores have to be emptied along with this: an unclaimed
    // response with id 3 would otherwise be handed to the new request 3.
    ptpTransactionId_ = 0;
    failWaitingRequests(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
}

void TWLPTPIPTransport::disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    // Callers come from any queue; the channels and stores belong to the transport queue.
    if (!transportQueue_->isCurrent()) {
        // The block owns the transport, so a caller may let go of it right after asking for the
        // disconnection.
        transportQueue_->async([self = shared_from_this(), completion = std::move(completion),
                                queue = std::move(queue)]() mutable {
            self->disconnectFromHost(std::move(completion), std::move(queue));
        });
        return;
    }
    if (mainPTPQueue_) mainPTPQueue_->close();
    // Once the pointers are dropped, a late failure report from these channels matches neither and
    // is ignored, and new requests are refused for want of a channel.
    mainPTPQueue_.reset();
    if (eventPTPQueue_) eventPTPQueue_->close();
    eventPTPQueue_.reset();
    failWaitingRequests(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
    // Disconnecting reports no error, and the completion is queued only after the waiting requests
    // have been failed.
    if (completion && queue) queue->async([completion] { completion(std::nullopt); });
}

}  // namespace TarnwellCore
