#pragma once
// The transport of a Fujifilm camera on Wi-Fi: one TCP connection (no event
// channel), a Fujifilm Init Command Request, and after the handshake
// length-prefixed PTP containers (1 command, 2 data, 3 response) with the
// transport's own transaction ids: 1 first, 0 after a reset.

#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"

#include <QUuid>
#include <atomic>
#include <mutex>

namespace TarnwellCore {

struct FujiInheritedSession;

class FujiPTPIPTransport : public TWLPTPIPTransport {
public:
    // Where the installation's initiator GUID is kept.
    static constexpr const char* connectionUUIDDefaultsKey = "TWLFujiPTPIPConnectionUUID";

    FujiPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr delegateQueue);

    // The initiator GUID of every Init Command Request: made once per
    // installation and kept in the standard defaults.
    static QUuid fujiConnectionUUID();
    // The Init Command Request for the client name; none when the name gives no bytes.
    static std::optional<QByteArray> fujiInitCommandPacket(const QString& clientName);

    // Opening the connection, then the Init Command handshake; none without a host name.
    QList<ConnectionStep> fujiConnectionSteps(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                              const QString& clientName, AuthenticationRequestBlock authenticationRequest,
                                              AuthenticationResolvedBlock authenticationResolved);
    // Continues a connection another transport opened (transport queue only).
    void continueInheritedSession(const FujiInheritedSession& session);

    quint32 sessionId() const override { return sessionId_.load(); }
    void setSessionId(quint32 id) { sessionId_ = id; }
    std::optional<QString> deviceHostName() const override;
    void setDeviceHostName(const std::optional<QString>& name);
    std::optional<QString> deviceUid() const;
    void setDeviceUid(const std::optional<QString>& uid);
    // The open command channel (transport queue only).
    PTPIPQueuePtr ptpipQueue() const { return mainPTPQueue(); }

    void resetNetworkState(bool afterFailure) override;
    // The command container without its length: type 1, code, transaction id, parameters.
    QByteArray constructPTPPayloadWithCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                              bool dataPacketFollows, quint32* transactionId) override;
    // Types 1 and 3: a PTP/IP packet (u32 length, u32 type); any other: the
    // payload behind a u32 length.
    QByteArray constructPTPIPPacketWithCommand(quint32 type, const QByteArray& payload) override;
    // One data container: type 2, the code, the transaction id, the data.
    QList<QByteArray> dataPhasePackets(quint16 code, quint32 transactionId, const QByteArray& data) override;

private:
    ConnectionStep openConnectionStep(const std::shared_ptr<TWLCameraDiscoveryService>& service);
    ConnectionStep handshakeStep(const QString& clientName);

    std::atomic<quint32> sessionId_{0};
    mutable std::mutex factsMutex_;
    std::optional<QString> deviceHostName_;
    std::optional<QString> deviceUid_;
};

}  // namespace TarnwellCore
