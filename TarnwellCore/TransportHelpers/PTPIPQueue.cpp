#include "TarnwellCore/TransportHelpers/PTPIPQueue.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueueSSHTunnelTransport.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueueStreamTransport.h"
#include "platform/foundation/AssertOn.h"

#include <atomic>
#include <vector>

namespace TarnwellCore {

namespace {
constexpr qsizetype inputBufferCapacity = 4 * 1024 * 1024;
// The most a Start Data makes room for before its data arrives.
constexpr qint64 maximumPhaseReservation = qint64(4) << 20;
// Large enough for the allocator to map it on its own.
constexpr qsizetype mappedGrowth = qsizetype(32) << 20;
// Length, type and transaction id in front of a data packet's payload.
constexpr qsizetype dataHeaderLength = 12;
// A Start Data length that says "not known".
constexpr quint64 unknownLength = ~quint64(0);

platform::Error notConnected() { return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected); }
}  // namespace

struct PTPIPQueue::WriteFlags {
    std::atomic<bool> written{false};
    std::atomic<bool> timedOut{false};
};

PTPIPQueue::PTPIPQueue(std::shared_ptr<PTPIPQueueTransport> transport)
    : transport_(std::move(transport)), runloopQueue_(transport_->queue()) {
    inputBuffer_.reserve(inputBufferCapacity);
}

std::shared_ptr<PTPIPQueue> PTPIPQueue::make(std::shared_ptr<PTPIPQueueTransport> transport) {
    std::shared_ptr<PTPIPQueue> q(new PTPIPQueue(std::move(transport)));
    q->transport_->setDelegate(q);
    q->transport_->open();
    return q;
}

std::shared_ptr<PTPIPQueue> PTPIPQueue::connectToHost(const QString& host, quint16 port) {
    auto runloop = std::make_shared<RunloopQueue>(QStringLiteral("PTPIPQueue"));
    return make(std::make_shared<PTPIPQueueStreamTransport>(runloop, host, port));
}

std::shared_ptr<PTPIPQueue> PTPIPQueue::overSshTunnel(const std::shared_ptr<TWLSSHTunnelledConnection>& connection) {
    auto runloop = std::make_shared<RunloopQueue>(QStringLiteral("PTPIPSSHQueue"));
    return make(PTPIPQueueSSHTunnelTransport::make(connection, runloop));
}

PTPIPQueue::~PTPIPQueue() {
    if (packetWriteTimeoutTimer_) packetWriteTimeoutTimer_->cancel();
    if (responseTimeoutTimer_) responseTimeoutTimer_->cancel();
    transport_->close();
}

void PTPIPQueue::setDelegate(std::weak_ptr<TWLPTPIPQueueDelegate> delegate, platform::DispatchQueuePtr queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    delegateQueue_ = std::move(queue);
}

void PTPIPQueue::setMaximumPacketLength(quint32 length) {
    std::lock_guard lock(mutex_);
    maximumPacketLength_ = std::max<quint32>(length, TWLPTPIPPacket::headerLength);
}

quint32 PTPIPQueue::maximumPacketLength() const {
    std::lock_guard lock(mutex_);
    return maximumPacketLength_;
}

void PTPIPQueue::setMaximumDataPhaseLength(qint64 length) {
    std::lock_guard lock(mutex_);
    maximumDataPhaseLength_ = length;
}

void PTPIPQueue::setResponseTimeout(platform::Clock::Duration timeout) {
    std::lock_guard lock(mutex_);
    responseTimeout_ = timeout;
}

qint64 PTPIPQueue::numberOfPendingResponses() const {
    std::lock_guard lock(mutex_);
    return numberOfPendingResponses_;
}

bool PTPIPQueue::ended() const {
    std::lock_guard lock(mutex_);
    return closed_ || failed_;
}

platform::Clock::TimePoint PTPIPQueue::lastReceiveTime() const {
    return platform::Clock::TimePoint(platform::Clock::Duration(lastReceive_.load()));
}

void PTPIPQueue::failWithError(const platform::Error& error) { fail(error); }

void PTPIPQueue::releasePendingResponse() {
    runloopQueue_->async([self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->numberOfPendingResponses_ > 0) --self->numberOfPendingResponses_;
        }
        self->processNextWrite();
    });
}

namespace {
// Timers a closed, failed or answered queue no longer waits for, taken out
// under the queue's lock and cancelled once it is let go: a cancelled
// timer's handler goes with it, and what that releases (a completion, the
// device it holds) may lock the queue again or wait on a thread that does.
class EndedTimers {
public:
    void take(platform::DispatchSourceTimerPtr& timer) {
        if (timer) timers_.push_back(std::move(timer));
        timer.reset();
    }
    ~EndedTimers() {
        for (const auto& timer : timers_) timer->cancel();
    }

private:
    std::vector<platform::DispatchSourceTimerPtr> timers_;
};
}  // namespace

void PTPIPQueue::close() {
    EndedTimers ended;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ended.take(packetWriteTimeoutTimer_);
        ended.take(responseTimeoutTimer_);
    }
    transport_->close();
}

// ---- Writing

PTPIPQueue::WriteCompletion PTPIPQueue::wrapCompletion(WriteCompletion whenDone,
                                                       const std::shared_ptr<WriteFlags>& flags) {
    std::weak_ptr<PTPIPQueue> weak = weak_from_this();
    return [weak, flags, whenDone = std::move(whenDone)](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        flags->written = true;
        {
            std::lock_guard lock(self->mutex_);
            if (self->packetWriteTimeoutTimer_) {
                self->packetWriteTimeoutTimer_->cancel();
                self->packetWriteTimeoutTimer_.reset();
            }
        }
        if (!flags->timedOut && whenDone) whenDone(error);
    };
}

void PTPIPQueue::writePacket(const QByteArray& packet, Preflight preflight, WriteCompletion whenDone,
                             platform::DispatchQueuePtr queue) {
    writePackets({packet}, std::move(preflight), std::move(whenDone), std::move(queue));
}

void PTPIPQueue::writePackets(const QList<QByteArray>& packets, Preflight preflight, WriteCompletion whenDone,
                              platform::DispatchQueuePtr queue) {
    PacketWriteState w{packets,
                       std::move(preflight),
                       {std::move(queue), wrapCompletion(std::move(whenDone), std::make_shared<WriteFlags>())}};
    runloopQueue_->async([self = shared_from_this(), w = std::move(w)]() mutable { self->writeStep(std::move(w)); });
}

void PTPIPQueue::writePacketAndAwaitFirstResponsePacket(const QByteArray& packet, Preflight preflight,
                                                        ResponseCompletion whenDone,
                                                        platform::DispatchQueuePtr queue) {
    auto callback = std::make_shared<const PendingCallback::element_type>(queue, std::move(whenDone));
    auto flags = std::make_shared<WriteFlags>();
    std::weak_ptr<PTPIPQueue> weak = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        pendingResponsePacketCallback_ = callback;
        if (packetWriteTimeoutTimer_) packetWriteTimeoutTimer_->cancel();
        packetWriteTimeoutTimer_ = platform::DispatchSourceTimer::make(queue);
        packetWriteTimeoutTimer_->schedule(platform::seconds(writeTimeoutSeconds));
        packetWriteTimeoutTimer_->setEventHandler([weak, flags, callback] {
            auto self = weak.lock();
            if (!self || flags->written) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->packetWriteTimeoutTimer_) {
                    self->packetWriteTimeoutTimer_->cancel();
                    self->packetWriteTimeoutTimer_.reset();
                }
            }
            flags->timedOut = true;
            self->reportPending(callback, TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
        });
        packetWriteTimeoutTimer_->resume();
        // A peer that takes the request and stays silent fails the wait.
        if (responseTimeoutTimer_) responseTimeoutTimer_->cancel();
        responseTimeoutTimer_ = platform::DispatchSourceTimer::make(queue);
        responseTimeoutTimer_->schedule(responseTimeout_);
        responseTimeoutTimer_->setEventHandler([weak, callback] {
            if (auto self = weak.lock()) self->reportPending(callback, TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
        });
        responseTimeoutTimer_->resume();
        responseTimeoutArmed_ = true;
    }
    auto onWritten = [weak, callback](const std::optional<platform::Error>& error) {
        if (!error) return;  // the first framed item answers
        if (auto self = weak.lock()) self->reportPending(callback, *error);
    };
    PacketWriteState w{{packet}, std::move(preflight), {std::move(queue), wrapCompletion(onWritten, flags)}};
    runloopQueue_->async([self = shared_from_this(), w = std::move(w)]() mutable { self->writeStep(std::move(w)); });
}

// Reports to `callback` only while it is still the registered one.
void PTPIPQueue::reportPending(const PendingCallback& callback, const platform::Error& error) {
    EndedTimers ended;
    {
        std::lock_guard lock(mutex_);
        if (pendingResponsePacketCallback_ != callback) return;
        pendingResponsePacketCallback_.reset();
        // Answered: its time-outs go.
        ended.take(packetWriteTimeoutTimer_);
        ended.take(responseTimeoutTimer_);
    }
    if (callback->queue()) (*callback)(error, std::nullopt, std::nullopt);
}

void PTPIPQueue::writeStep(PacketWriteState w) {
    runloopQueue_->assertOn();
    {
        std::lock_guard lock(mutex_);
        if (closed_ || failed_) {
            // The channel is gone: the write fails instead of waiting for ever.
            w.block(notConnected());
            return;
        }
        if (numberOfPendingResponses_ > 0) {
            writeOperationQueue_.push_back(std::move(w));
            return;
        }
    }
    if (w.preflight && !w.preflight()) {
        w.block(TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser));
        processNextWrite();
        return;
    }
    for (const QByteArray& packet : w.packets) {
        auto result = transport_->write(packet);
        if (auto* error = std::get_if<platform::Error>(&result)) {
            w.block(*error);
            return;
        }
        // A transport that took only part of the packet: the rest never goes.
        if (std::get<qint64>(result) != packet.size()) {
            w.block(TWLError::errorWithTWLErrorCode(
                TWLErrorCode::GenericProtocolFailure,
                QStringLiteral("Wrote %1 of %2 bytes").arg(std::get<qint64>(result)).arg(packet.size())));
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        ++numberOfPendingResponses_;
    }
    w.block(std::nullopt);
}

void PTPIPQueue::processNextWrite() {
    runloopQueue_->assertOn();
    std::optional<PacketWriteState> next;
    {
        std::lock_guard lock(mutex_);
        if (numberOfPendingResponses_ == 0 && !writeOperationQueue_.empty()) {
            next = std::move(writeOperationQueue_.front());
            writeOperationQueue_.pop_front();
        }
    }
    if (next) writeStep(std::move(*next));
}

// ---- Receiving

void PTPIPQueue::transportDidReceive(PTPIPQueueTransport&, const QByteArray& bytes) {
    runloopQueue_->assertOn();
    lastReceive_ = platform::Clock::shared().now().time_since_epoch().count();
    receivedBytes_ += bytes.size();
    {
        std::lock_guard lock(mutex_);
        if (closed_ || failed_) return;
        // The rest of a data packet's payload goes to the phase, the others to the input.
        const qint64 toPhase = std::min<qint64>(dataRemaining_, bytes.size());
        if (toPhase > 0) {
            phaseData_->append(bytes.constData(), qsizetype(toPhase));
            dataRemaining_ -= toPhase;
        }
        if (toPhase < bytes.size()) inputBuffer_.append(bytes.constData() + toPhase, bytes.size() - toPhase);
    }
    processInputBuffer();
    processNextWrite();
}

std::span<char> PTPIPQueue::receiveBuffer(qint64 wanted) {
    runloopQueue_->assertOn();
    std::lock_guard lock(mutex_);
    wanted = std::max<qint64>(wanted, 1);
    if (dataRemaining_ > 0) {
        // Straight into the phase. Its buffer grows as the data comes: by
        // doubling, and past the first reservation to at least 32 MiB, a size
        // the allocator maps (and remaps when growing) without copying; pages
        // not yet written cost no memory.
        const qint64 n = std::min(wanted, dataRemaining_);
        QByteArray& phase = *phaseData_;
        const qsizetype old = phase.size();
        if (phase.capacity() - old < n)
            phase.reserve(std::max({old + qsizetype(n), 2 * phase.capacity(),
                                    old + qsizetype(n) > maximumPhaseReservation ? mappedGrowth : qsizetype(0)}));
        phase.resize(old + qsizetype(n));
        receivingIntoPhase_ = true;
        receiveStart_ = old;
        return {phase.data() + old, size_t(n)};
    }
    // Inside a phase only what completes the next header, so that the data
    // behind it is read into the phase and not buffered here first.
    qint64 n = wanted;
    const qsizetype unframed = inputBuffer_.size() - inputOffset_;
    if (phaseData_) {
        qint64 needed = dataHeaderLength - unframed;
        if (unframed >= 8) {
            DataReader reader = DataReader::over(inputBuffer_);
            reader.setOffset(inputOffset_);
            const quint32 length = reader.readFourByteLittleEndianInt<quint32>();
            const quint32 command = TWLPTPIPPacket::commandAt(inputBuffer_, inputOffset_);
            if (command != rawValue(TWLPTPIPPacketType::Data) && command != rawValue(TWLPTPIPPacketType::EndData) &&
                command != rawValue(TWLPTPIPPacketType::DataContainer))
                needed = qint64(length) - unframed;
        }
        n = std::clamp<qint64>(needed, 1, wanted);
    }
    const qsizetype old = inputBuffer_.size();
    inputBuffer_.resize(old + qsizetype(n));
    receivingIntoPhase_ = false;
    receiveStart_ = old;
    return {inputBuffer_.data() + old, size_t(n)};
}

// Inside a data packet's payload, a good piece of it (or its rest): fewer
// wake-ups for a large phase; a camera that sends less than that within a
// request's time-out is as good as silent. Anywhere else, any byte.
qint64 PTPIPQueue::bytesWorthWaitingFor() const {
    std::lock_guard lock(mutex_);
    return dataRemaining_ > 0 ? std::min<qint64>(dataRemaining_, 64 * 1024) : 1;
}

void PTPIPQueue::transportDidReceiveInto(PTPIPQueueTransport&, qint64 count) {
    runloopQueue_->assertOn();
    if (count > 0) {
        lastReceive_ = platform::Clock::shared().now().time_since_epoch().count();
        receivedBytes_ += count;
    }
    {
        std::lock_guard lock(mutex_);
        if (receivingIntoPhase_) {
            if (phaseData_) phaseData_->resize(receiveStart_ + qsizetype(count));
            dataRemaining_ -= count;
        } else {
            inputBuffer_.resize(receiveStart_ + qsizetype(count));
        }
        if (closed_ || failed_ || count <= 0) return;
    }
    processInputBuffer();
    processNextWrite();
}

void PTPIPQueue::processInputBuffer() {
    for (;;) {
        Item item;
        std::optional<platform::Error> failure;
        bool found;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || failed_) return;
            found = frameOne(item, failure);
        }
        if (failure) {
            fail(*failure);
            return;
        }
        if (!found) return;
        deliver(std::move(item));
    }
}

// Frames packets from inputOffset_ on. Inside a data-in phase a data packet
// is taken apart as it arrives: its header from the input buffer, its payload
// straight into phaseData_ (what is already buffered is moved over, the rest
// is read there directly, see receiveBuffer), so a large phase is never
// buffered twice.
bool PTPIPQueue::frameOne(Item& item, std::optional<platform::Error>& failure) {
    const QByteArray& b = inputBuffer_;
    // A view of the buffer; it is not changed until the loop ends.
    DataReader reader = DataReader::over(b);
    auto protocolFailure = [&](const QString& what) {
        failure = TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure, what);
        return false;
    };
    bool found = false;
    while (!found && dataRemaining_ == 0) {
        const qsizetype available = b.size() - inputOffset_;
        if (available < 4) break;
        reader.setOffset(inputOffset_);
        const quint32 length = reader.readFourByteLittleEndianInt<quint32>();
        if (length < TWLPTPIPPacket::headerLength)
            return protocolFailure(QStringLiteral("PTP/IP packet length %1 is below the header size").arg(length));
        if (length > maximumPacketLength_)
            return protocolFailure(QStringLiteral("PTP/IP packet length %1 exceeds the limit of %2")
                                       .arg(length)
                                       .arg(maximumPacketLength_));
        if (available < TWLPTPIPPacket::headerLength) break;

        const qsizetype at = inputOffset_;
        const quint32 command = TWLPTPIPPacket::commandAt(b, at);
        const bool carriesData = command == rawValue(TWLPTPIPPacketType::Data) ||
                                 command == rawValue(TWLPTPIPPacketType::EndData) ||
                                 command == rawValue(TWLPTPIPPacketType::DataContainer);
        const bool opensPhase = command == rawValue(TWLPTPIPPacketType::StartData) ||
                                command == rawValue(TWLPTPIPPacketType::DataContainer);
        const bool streamed = carriesData && (phaseData_ || opensPhase) && length > dataHeaderLength;
        // A streamed packet needs only its header here; any other the whole packet.
        if (qint64(streamed ? dataHeaderLength : length) > qint64(available)) break;

        if (!phaseData_ && opensPhase) {
            phaseData_ = QByteArray();
            // Room for the start of the announced data, at most a few MB: the
            // buffer grows as the data comes, and an announcement alone
            // (perhaps "length unknown") costs nothing.
            if (command == rawValue(TWLPTPIPPacketType::StartData) && length >= 20) {
                reader.setOffset(at + 12);
                const quint64 announced = reader.readEightByteLittleEndianInt<quint64>();
                if (announced != unknownLength && announced > quint64(maximumDataPhaseLength_))
                    return protocolFailure(QStringLiteral("PTP/IP data phase of %1 bytes exceeds the limit of %2 bytes")
                                               .arg(announced)
                                               .arg(maximumDataPhaseLength_));
                if (announced != unknownLength)
                    phaseData_->reserve(qsizetype(std::min<quint64>(announced, quint64(maximumPhaseReservation))));
            }
        }
        if (streamed) {
            const qint64 payload = qint64(length) - dataHeaderLength;
            if (qint64(phaseData_->size()) + payload > maximumDataPhaseLength_)
                return protocolFailure(QStringLiteral("PTP/IP data phase exceeds the limit of %1 bytes")
                                           .arg(maximumDataPhaseLength_));
            inputOffset_ += dataHeaderLength;
            const qint64 here = std::min<qint64>(payload, b.size() - inputOffset_);
            phaseData_->append(b.constData() + inputOffset_, qsizetype(here));
            inputOffset_ += here;
            dataRemaining_ = payload - here;
            continue;
        }
        inputOffset_ += length;
        if (phaseData_) {
            // Data packets without payload and Start Data add nothing; any
            // other packet ends the phase.
            if (!carriesData && command != rawValue(TWLPTPIPPacketType::StartData)) {
                item.packet = TWLPTPIPPacket(b.mid(at, length));
                item.payload = std::move(*phaseData_);
                phaseData_.reset();
                found = true;
            }
            continue;
        }
        // A Data packet outside a phase is consumed as an item without packet.
        if (command != rawValue(TWLPTPIPPacketType::Data)) item.packet = TWLPTPIPPacket(b.mid(at, length));
        found = true;
    }
    // Drop what has been framed; keep the reserved capacity.
    if (inputOffset_ == inputBuffer_.size()) {
        inputBuffer_.truncate(0);
        inputOffset_ = 0;
    } else if (inputOffset_ >= inputBufferCapacity) {
        inputBuffer_.remove(0, inputOffset_);
        inputOffset_ = 0;
    }
    return found;
}

void PTPIPQueue::deliver(Item item) {
    std::weak_ptr<TWLPTPIPQueueDelegate> delegate;
    platform::DispatchQueuePtr delegateQueue;
    PendingCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (numberOfPendingResponses_ > 0) --numberOfPendingResponses_;
        delegate = delegate_;
        delegateQueue = delegateQueue_;
        callback = std::move(pendingResponsePacketCallback_);
        pendingResponsePacketCallback_.reset();
        if (callback && responseTimeoutTimer_) {
            responseTimeoutTimer_->cancel();
            responseTimeoutTimer_.reset();
        }
    }
    if (callback && callback->queue()) {
        (*callback)(std::nullopt, std::move(item.packet), std::move(item.payload));
        return;
    }
    if (delegateQueue && item.packet && !delegate.expired()) {
        delegateQueue->async([self = shared_from_this(), delegate, item = std::move(item)] {
            if (auto d = delegate.lock()) d->queueDidReceivePTPIPPacket(self, *item.packet, item.payload);
        });
    }
}

// ---- Failure

void PTPIPQueue::transportDidDisconnect(PTPIPQueueTransport&) { fail(notConnected()); }

void PTPIPQueue::fail(const platform::Error& error) {
    // The waiting writes and the pending answer are told, and released, once
    // the lock is let go: their completions may hold the last reference to a
    // device whose end waits on a queue that is waiting for this lock.
    EndedTimers ended;
    std::deque<PacketWriteState> writes;
    PendingCallback pending;
    std::weak_ptr<TWLPTPIPQueueDelegate> delegate;
    platform::DispatchQueuePtr delegateQueue;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || failed_) return;
        failed_ = true;
        writes = std::move(writeOperationQueue_);
        writeOperationQueue_.clear();
        pending = std::move(pendingResponsePacketCallback_);
        pendingResponsePacketCallback_.reset();
        ended.take(packetWriteTimeoutTimer_);
        ended.take(responseTimeoutTimer_);
        delegate = delegate_;
        delegateQueue = delegateQueue_;
    }
    // In this order: the writes, the waiter, then the delegate.
    for (auto& w : writes) w.block(error);
    if (pending && pending->queue()) (*pending)(error, std::nullopt, std::nullopt);
    if (!delegate.expired() && delegateQueue) {
        delegateQueue->async([self = shared_from_this(), delegate, error] {
            if (auto d = delegate.lock()) d->queueDidEncounterStreamFailure(self, error);
        });
    }
    transport_->close();
}

}  // namespace TarnwellCore
