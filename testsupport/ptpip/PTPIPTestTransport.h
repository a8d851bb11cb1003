#pragma once
// A plain PTP/IP transport for tests: its connection steps open the command
// channel (Init Command Request and Ack), pair when the test asks for it, open
// the event channel (Init Event Request and Ack) and the session, over TCP or
// through an SSH tunnel. An Init Fail answer is a camera paired elsewhere
// (1018).

#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"

#include <QStringList>
#include <QUuid>
#include <functional>
#include <mutex>
#include <optional>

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
    // The steps without a service: command channel, pairing, event channel,
    // OpenSession. Without a request block no pairing is asked for.
    QList<ConnectionStep> connectionSteps(AuthenticationRequestBlock authenticationRequestBlock = {},
                                          AuthenticationResolvedBlock authenticationResolvedBlock = {});

    // After the Init Command Ack the camera asks for pairing of this type
    // (0 act on the camera, 1 user name and password, 2 a code): the request
    // block gets a context on the main queue, and the connection goes on
    // once it is answered (type 0: once the camera confirms). A cancellation
    // ends the connection with 1004. Either way the resolved block runs.
    void setPairingType(std::optional<int> type);
    // The camera's own confirmation of a pending type 0 request.
    void confirmPairingOnCamera();
    // The answers the camera got: "camera", "user NAME PASSWORD", "code 1234", "cancel".
    QStringList pairingAnswers() const;
    // After the Init Command Ack the camera refuses the host's software (1013).
    void setRequiresSoftwareUpdate(bool required);

    quint32 sessionId() const override { return sessionId_; }
    std::optional<QString> deviceHostName() const override { return deviceHostName_; }
    bool hasTrailingZeroInPacketStartPayloads() const override { return trailer_; }
    quint32 maximumPacketLength() const override { return maximumPacketLength_; }
    qint64 maximumDataPhaseLength() const override { return maximumDataPhaseLength_; }

    // Runs the steps on the transport queue and waits (for test set-up).
    std::optional<platform::Error> connectAndWait(int timeoutMs = 10000);

private:
    struct Pairing;
    TarnwellCore::PTPIPQueuePtr openChannel();
    // Ends the pending pairing once with the answer; false when none is pending.
    bool answerPairing(const std::shared_ptr<Pairing>& pairing, const std::optional<platform::Error>& error,
                       const QString& answer);

    QString host_;
    quint16 port_;
    TarnwellCore::TWLSSHTunnelPtr tunnel_;
    bool trailer_ = true;
    quint32 maximumPacketLength_ = TarnwellCore::PTPIPQueue::defaultMaximumPacketLength;
    qint64 maximumDataPhaseLength_ = TarnwellCore::PTPIPQueue::defaultMaximumDataPhaseLength;
    std::function<TarnwellCore::PTPIPQueuePtr()> channelFactory_;
    quint32 sessionId_ = 0;
    std::optional<QString> deviceHostName_;

    mutable std::mutex pairingMutex_;
    std::optional<int> pairingType_;
    bool requiresSoftwareUpdate_ = false;
    // Held until answered (it holds the rest of the connection).
    std::shared_ptr<Pairing> pendingPairing_;
    QStringList pairingAnswers_;
};

}  // namespace testsupport
