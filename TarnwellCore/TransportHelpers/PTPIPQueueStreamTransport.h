#pragma once
// The byte transport of a PTP/IP channel over TCP: a non-blocking socket
// watched by notifiers on the channel's run-loop thread. Received bytes are
// read with recv() straight into the memory the packet queue offers (the
// data phase being gathered), so each byte is copied once after the
// kernel's socket buffer.

#include "TarnwellCore/TransportHelpers/PTPIPQueueTransport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <atomic>
#include <memory>

class QSocketNotifier;

namespace TarnwellCore {

class PTPIPQueueStreamTransport : public PTPIPQueueTransport {
public:
    PTPIPQueueStreamTransport(RunloopQueuePtr queue, QString host, quint16 port);
    ~PTPIPQueueStreamTransport() override;

    std::weak_ptr<PTPIPQueueTransportDelegate> delegate() const override { return delegate_; }
    void setDelegate(std::weak_ptr<PTPIPQueueTransportDelegate> delegate) override { delegate_ = std::move(delegate); }
    RunloopQueuePtr queue() const override { return queue_; }
    // Starts connecting; bytes written meanwhile go out once connected.
    void open() override;
    void close() override;
    // Hands all bytes to the socket (what it cannot take at once waits in
    // memory and goes out as it can); fails only on a socket error.
    WriteResult write(const QByteArray& bytes) override;
    bool peerWasReached() const override { return reached_.load(); }

private:
    void readAvailable();
    void writable();
    // False on a socket error.
    bool flush();
    void reportDisconnect();
    void closeSocket();
    void later(std::function<void()> block);

    RunloopQueuePtr queue_;
    QString host_;
    quint16 port_;
    std::weak_ptr<PTPIPQueueTransportDelegate> delegate_;
    int fd_ = -1;                                // lives on the run-loop thread
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    // Activations of the notifiers under way (their notifiers are then
    // deleted later); shared with the activations, which may end the
    // transport itself.
    std::shared_ptr<int> activations_ = std::make_shared<int>(0);
    bool connected_ = false;
    std::atomic<bool> reached_{false};
    QByteArray pending_;                         // written bytes the socket has not taken yet
    qsizetype pendingOffset_ = 0;
    QByteArray scratch_;                         // for receivers that offer no memory
    bool disconnectReported_ = false;
    int lowWater_ = 1;                           // the socket's SO_RCVLOWAT
    // Blocks queued for later find the transport gone once it is released.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace TarnwellCore
