#pragma once
// The byte transport of a PTP/IP channel through an SSH tunnel: bytes pass
// between the packet queue and a tunnelled connection inside the process.

#include "TarnwellCore/TransportHelpers/PTPIPQueueTransport.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnection.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnectionDelegate.h"

namespace TarnwellCore {

class PTPIPQueueSSHTunnelTransport : public PTPIPQueueTransport,
                                     public TWLSSHTunnelledConnectionDelegate,
                                     public std::enable_shared_from_this<PTPIPQueueSSHTunnelTransport> {
public:
    // Makes the transport the connection's delegate on `queue`.
    static std::shared_ptr<PTPIPQueueSSHTunnelTransport> make(TWLSSHTunnelledConnectionPtr tunnel,
                                                              RunloopQueuePtr queue);
    ~PTPIPQueueSSHTunnelTransport() override;

    std::weak_ptr<PTPIPQueueTransportDelegate> delegate() const override { return delegate_; }
    void setDelegate(std::weak_ptr<PTPIPQueueTransportDelegate> delegate) override { delegate_ = std::move(delegate); }
    RunloopQueuePtr queue() const override { return queue_; }
    void open() override;
    void close() override;
    // Fails with 1011 "Write to SSH tunnel failed with error <n>" unless every byte went.
    WriteResult write(const QByteArray& bytes) override;

    void tunnelledConnectionDidFailToStart(const TWLSSHTunnelledConnectionPtr& connection,
                                           TWLSSHTunnelError error) override;
    void tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(
        const TWLSSHTunnelledConnectionPtr& connection) override;
    void tunnelledConnectionDidReceiveData(const TWLSSHTunnelledConnectionPtr& connection,
                                           const QByteArray& data) override;

    const TWLSSHTunnelledConnectionPtr& tunnel() const { return tunnel_; }

private:
    PTPIPQueueSSHTunnelTransport(TWLSSHTunnelledConnectionPtr tunnel, RunloopQueuePtr queue);
    void reportDisconnect();

    RunloopQueuePtr queue_;
    std::weak_ptr<PTPIPQueueTransportDelegate> delegate_;
    TWLSSHTunnelledConnectionPtr tunnel_;
};

}  // namespace TarnwellCore
