#pragma once
// PTP/IP to a Sony camera of the newer family: the SSH login when the camera
// demands one, the command and event connections (through the tunnel when
// there is one), the Init Command exchange with the 0.5 s pairing prompt,
// the Init Event exchange and OpenSession.

#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"

#include <mutex>

namespace TarnwellCore {

class TWLSSHTunnel;

class SonyPTPIPTransport : public TWLPTPIPTransport {
public:
    static constexpr int maximumClientNameLength = 25;
    static constexpr double pairingPromptDelaySeconds = 0.5;
    // Logins a rejecting SSH server gets before the step fails with 1028.
    static constexpr int sshLoginAttempts = 3;

    SonyPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr delegateQueue);
    ~SonyPTPIPTransport() override;

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    void disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void resetNetworkState(bool asynchronously) override;
    bool hasTrailingZeroInPacketStartPayloads() const override { return false; }

    quint32 sessionId() const override;
    void setSessionId(quint32 id);
    std::optional<QString> deviceHostName() const override;
    void setDeviceHostName(std::optional<QString> name);
    std::optional<QString> deviceUid() const;
    std::shared_ptr<TWLSSHTunnel> sshTunnel() const;

    // The initiator GUID: made once per installation and kept in the defaults.
    static QByteArray sonyConnectionUUID();
    // The whole Init Command Request packet; none when the name cannot be encoded.
    std::optional<QByteArray> initCommandRequest(const QString& clientName);

private:
    struct Attempt;
    struct SSHAttempt;
    void startSSHAttempt(const std::shared_ptr<SSHAttempt>& attempt, int reattemptCount);
    void handleSSHResult(const std::shared_ptr<SSHAttempt>& attempt, int outcome, int reattemptCount,
                         const std::shared_ptr<TWLSSHTunnel>& tunnel);
    void closeEverything();

    mutable std::mutex stateMutex_;
    quint32 sessionId_ = 0;
    std::optional<QString> deviceHostName_;
    std::optional<QString> deviceUid_;
    std::shared_ptr<TWLSSHTunnel> sshTunnel_;
};

using SonyPTPIPTransportPtr = std::shared_ptr<SonyPTPIPTransport>;

}  // namespace TarnwellCore
