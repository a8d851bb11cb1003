#pragma once
// The byte transport of a PTP/IP channel over TCP: a socket living on the
// channel's run-loop thread.

#include "TarnwellCore/TransportHelpers/PTPIPQueueTransport.h"

#include <QString>

class QTcpSocket;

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
    // Hands all bytes to the socket; fails only on a socket error.
    WriteResult write(const QByteArray& bytes) override;

private:
    void readAvailable();
    void reportDisconnect();

    RunloopQueuePtr queue_;
    QString host_;
    quint16 port_;
    std::weak_ptr<PTPIPQueueTransportDelegate> delegate_;
    QTcpSocket* socket_ = nullptr;  // lives on the run-loop thread
    bool disconnectReported_ = false;
};

}  // namespace TarnwellCore
