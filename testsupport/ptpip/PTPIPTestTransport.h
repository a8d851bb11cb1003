#pragma once
// A plain PTP/IP transport for tests: its connection steps open the command
// channel (Init Command Request and Ack), the event channel (Init Event
// Request and Ack) and the session, over TCP or through an SSH tunnel.

#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"

#include <QUuid>
#include <functional>

namespace testsupport {

class PTPIPTestTransport : public TarnwellCore::TWLPTPIPTransport {
public:
    PTPIPTestTransport(QString host, quint16 port, std::weak_ptr<TarnwellCore::TWLPTPTransportDelegate> delegate = {},
                       platform::DispatchQueuePtr delegateQueue = {});

    // Channels go through this tunnel (already open) instead of TCP.
    void setTunnel(TarnwellCore::TWLSSHTunnelPtr tunnel) { tunnel_ = std::move(tunnel); }
    void setTrailingZeroInStartData(bool trailer) { trailer_ = trailer; }
    void setMaximumPacketLength(quint32 length) { maximumPacketLength_ = length; }
    void setMaximumDataPhaseLength(qint64 length) { maximumDataPhaseLength_ = length; }
    // Channels come from here instead of TCP (the first call makes the
    // command channel, the second the event channel).
    void setChannelFactory(std::function<TarnwellCore::PTPIPQueuePtr()> factory) {
        channelFactory_ = std::move(factory);
    }

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TarnwellCore::TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    // The steps without a service: command channel, event channel, OpenSession.
    QList<ConnectionStep> connectionSteps();

    quint32 sessionId() const override { return sessionId_; }
    std::optional<QString> deviceHostName() const override { return deviceHostName_; }
    bool hasTrailingZeroInPacketStartPayloads() const override { return trailer_; }
    quint32 maximumPacketLength() const override { return maximumPacketLength_; }
    qint64 maximumDataPhaseLength() const override { return maximumDataPhaseLength_; }

    // Runs the steps on the transport queue and waits (for test set-up).
    std::optional<platform::Error> connectAndWait(int timeoutMs = 10000);

private:
    TarnwellCore::PTPIPQueuePtr openChannel();

    QString host_;
    quint16 port_;
    TarnwellCore::TWLSSHTunnelPtr tunnel_;
    bool trailer_ = true;
    quint32 maximumPacketLength_ = TarnwellCore::PTPIPQueue::defaultMaximumPacketLength;
    qint64 maximumDataPhaseLength_ = TarnwellCore::PTPIPQueue::defaultMaximumDataPhaseLength;
    std::function<TarnwellCore::PTPIPQueuePtr()> channelFactory_;
    quint32 sessionId_ = 0;
    std::optional<QString> deviceHostName_;
};

}  // namespace testsupport
