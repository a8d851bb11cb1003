#pragma once
// One TCP channel to a camera seen as a sequence of PTP/IP packets. All
// reading and writing happens on the transport's run-loop thread. Writes go
// out one request at a time: a write waits until every earlier write has had
// its answer framed. A whole data-in phase (Start Data, Data, End Data) is
// delivered together with the packet that ends it.

#include "TarnwellCore/TransportHelpers/PTPIPQueueTransport.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPQueueDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSourceTimer.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace TarnwellCore {

class TWLSSHTunnelledConnection;

class PTPIPQueue : public PTPIPQueueTransportDelegate, public std::enable_shared_from_this<PTPIPQueue> {
public:
    using Preflight = std::function<bool()>;
    using WriteCompletion = std::function<void(const std::optional<platform::Error>&)>;
    using ResponseCompletion = std::function<void(const std::optional<platform::Error>&,
                                                  const std::optional<TWLPTPIPPacket>&,
                                                  const std::optional<QByteArray>&)>;

    // Input limits: a longer packet, or a data-in phase gathering more, is a
    // protocol failure that ends the channel.
    static constexpr quint32 defaultMaximumPacketLength = 256u << 20;
    // Larger objects are fetched in parts.
    static constexpr qint64 defaultMaximumDataPhaseLength = qint64(512) << 20;
    // The time an awaited write may take to go out.
    static constexpr double writeTimeoutSeconds = 2.0;
    // The time an awaited write's answer may take, until the owner sets its own.
    static constexpr double defaultResponseTimeoutSeconds = 30.0;

    // Over a TCP connection to host:port, on a thread named "PTPIPQueue".
    static std::shared_ptr<PTPIPQueue> connectToHost(const QString& host, quint16 port);
    // Over a channel of an SSH tunnel, on a thread named "PTPIPSSHQueue".
    static std::shared_ptr<PTPIPQueue> overSshTunnel(const std::shared_ptr<TWLSSHTunnelledConnection>& connection);
    // Over any byte transport; the transport is opened at once.
    static std::shared_ptr<PTPIPQueue> make(std::shared_ptr<PTPIPQueueTransport> transport);
    ~PTPIPQueue() override;

    void setDelegate(std::weak_ptr<TWLPTPIPQueueDelegate> delegate, platform::DispatchQueuePtr queue);
    void writePacket(const QByteArray& packet, Preflight preflight, WriteCompletion whenDone,
                     platform::DispatchQueuePtr queue);
    void writePackets(const QList<QByteArray>& packets, Preflight preflight, WriteCompletion whenDone,
                      platform::DispatchQueuePtr queue);
    // Writes one packet and hands the next framed item to `whenDone` instead
    // of the delegate; the write must go out within writeTimeoutSeconds and
    // the answer come within the response time-out, or `whenDone` gets 1014.
    // One at a time per queue, with no other write outstanding.
    void writePacketAndAwaitFirstResponsePacket(const QByteArray& packet, Preflight preflight,
                                                ResponseCompletion whenDone, platform::DispatchQueuePtr queue);
    // Closes the transport; waiting writes are neither started nor reported.
    void close();
    // Fails the channel with `error` as a broken connection does: queued
    // writes, the awaiting write and the delegate hear it.
    void failWithError(const platform::Error& error);
    // The owner matched an answer that came before this queue counted its
    // write as waiting for one: the write stops holding back later writes.
    void releasePendingResponse();
    // When bytes last came from the camera (Clock time; none yet: epoch).
    platform::Clock::TimePoint lastReceiveTime() const;
    // True once the queue was closed or its channel failed.
    bool ended() const;
    // True once the channel's connection to the camera was made.
    bool peerWasReached() const { return transport_->peerWasReached(); }
    // How many bytes have come from the camera so far.
    qint64 receivedByteCount() const { return receivedBytes_; }

    void setMaximumPacketLength(quint32 length);
    quint32 maximumPacketLength() const;
    void setMaximumDataPhaseLength(qint64 length);
    void setResponseTimeout(platform::Clock::Duration timeout);
    // True once a request that awaits its first response has its time-out running.
    bool responseTimeoutArmed() const { return responseTimeoutArmed_; }

    RunloopQueuePtr runloopQueue() const { return runloopQueue_; }
    qint64 numberOfPendingResponses() const;

    void transportDidReceive(PTPIPQueueTransport& transport, const QByteArray& bytes) override;
    std::span<char> receiveBuffer(qint64 wanted) override;
    void transportDidReceiveInto(PTPIPQueueTransport& transport, qint64 count) override;
    qint64 bytesWorthWaitingFor() const override;
    void transportDidDisconnect(PTPIPQueueTransport& transport) override;

private:
    struct PacketWriteState {
        QList<QByteArray> packets;
        Preflight preflight;
        platform::Completion<std::optional<platform::Error>> block;
    };
    struct Item {
        std::optional<TWLPTPIPPacket> packet;
        std::optional<QByteArray> payload;
    };
    using PendingCallback =
        std::shared_ptr<const platform::Completion<std::optional<platform::Error>, std::optional<TWLPTPIPPacket>,
                                                   std::optional<QByteArray>>>;
    struct WriteFlags;

    explicit PTPIPQueue(std::shared_ptr<PTPIPQueueTransport> transport);
    WriteCompletion wrapCompletion(WriteCompletion whenDone, const std::shared_ptr<WriteFlags>& flags);
    void writeStep(PacketWriteState w);
    void processNextWrite();
    void processInputBuffer();
    // Frames one item; false when more bytes are needed or the input failed.
    bool frameOne(Item& item, std::optional<platform::Error>& failure);
    void deliver(Item item);
    void reportPending(const PendingCallback& callback, const platform::Error& error);
    void fail(const platform::Error& error);

    std::shared_ptr<PTPIPQueueTransport> transport_;
    RunloopQueuePtr runloopQueue_;

    mutable std::recursive_mutex mutex_;
    std::weak_ptr<TWLPTPIPQueueDelegate> delegate_;
    platform::DispatchQueuePtr delegateQueue_;
    QByteArray inputBuffer_;
    qsizetype inputOffset_ = 0;                 // bytes of inputBuffer_ already framed
    std::optional<QByteArray> phaseData_;       // the data-in phase being gathered
    qint64 dataRemaining_ = 0;                  // payload bytes of the current data packet still to come
    bool receivingIntoPhase_ = false;           // where the offered receive buffer lies
    qsizetype receiveStart_ = 0;
    std::deque<PacketWriteState> writeOperationQueue_;
    qint64 numberOfPendingResponses_ = 0;
    PendingCallback pendingResponsePacketCallback_;
    platform::DispatchSourceTimerPtr packetWriteTimeoutTimer_;
    platform::DispatchSourceTimerPtr responseTimeoutTimer_;
    platform::Clock::Duration responseTimeout_ = platform::seconds(defaultResponseTimeoutSeconds);
    quint32 maximumPacketLength_ = defaultMaximumPacketLength;
    qint64 maximumDataPhaseLength_ = defaultMaximumDataPhaseLength;
    bool closed_ = false;
    bool failed_ = false;
    std::atomic<platform::Clock::Duration::rep> lastReceive_{0};
    std::atomic<qint64> receivedBytes_{0};
    std::atomic<bool> responseTimeoutArmed_{false};
};

using PTPIPQueuePtr = std::shared_ptr<PTPIPQueue>;

}  // namespace TarnwellCore
