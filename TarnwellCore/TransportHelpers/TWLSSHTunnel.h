#pragma once
// One SSH session to a camera (libssh2 on a POSIX socket, on a private
// run-loop thread): TCP connection with a time-out, handshake, a check of the
// server's host key against the key pinned for this camera, login with the
// caller's user name and password (password or keyboard-interactive), and
// the list of forwarded connections. No local listening port is opened.

#include "TarnwellCore/TransportHelpers/RunloopQueue.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelError.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnection.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnectionOwnerDelegate.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RawValue.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;
class QSocketNotifier;

namespace TarnwellCore {

enum class TWLSSHTunnelState : int { idle = 0, connecting = 1, awaitingAuthentication = 2, open = 3 };

constexpr int rawValue(TWLSSHTunnelState s) { return static_cast<int>(s); }
inline std::optional<TWLSSHTunnelState> fromRawValue(platform::RawTag<TWLSSHTunnelState>, int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<TWLSSHTunnelState>(raw);
}

class TWLSSHTunnel : public TWLSSHTunnelledConnectionOwnerDelegate, public std::enable_shared_from_this<TWLSSHTunnel> {
public:
    // Called once with the credentials; a missing value counts as empty.
    using ResponseBlock = std::function<void(const std::optional<QString>& userName,
                                             const std::optional<QString>& password)>;
    using AuthenticationHandler = std::function<void(ResponseBlock respond)>;
    using Completion = std::function<void(TWLSSHTunnelError)>;

    static constexpr double defaultTimeoutSeconds = 10.0;

    static std::shared_ptr<TWLSSHTunnel> make(const QString& remoteHost, quint16 remotePort,
                                              const QString& remoteDestinationHost, quint16 remoteDestinationPort);
    ~TWLSSHTunnel() override;

    // Connects, checks the host key and asks for credentials on
    // `authenticationQueue`; the completion runs once on `completionQueue`
    // (not at all when the tunnel is closed while waiting for credentials).
    void openTunnel(AuthenticationHandler authenticationHandler, platform::DispatchQueuePtr authenticationQueue,
                    Completion completion, platform::DispatchQueuePtr completionQueue);
    // A new, not yet started connection to the destination; meaningful once open.
    TWLSSHTunnelledConnectionPtr createTunnelledConnection();
    // Tears everything down and waits for it. The state stays as it was.
    void closeTunnel();

    TWLSSHTunnelState state() const { return state_.load(); }
    QList<TWLSSHTunnelledConnectionPtr> tunnels() const;
    const QString& localHost() const { return localHost_; }
    const QString& remoteHost() const { return remoteHost_; }
    quint16 remotePort() const { return remotePort_; }

    // The name under which the server's host key is pinned; "host:port" unless set.
    QString hostKeyIdentifier() const;
    void setHostKeyIdentifier(const QString& identifier);
    // The time allowed for the TCP connection and for each blocking SSH step.
    void setTimeout(double seconds);

    // The pinned SHA-256 fingerprint (hex) for an identifier, and its removal.
    static std::optional<QString> pinnedHostKeyFingerprint(const QString& identifier);
    static void forgetHostKey(const QString& identifier);

    void tunnelledConnectionDidFailToStart(TWLSSHTunnelledConnection& connection, TWLSSHTunnelError error) override;
    void tunnelledConnectionDidStart(TWLSSHTunnelledConnection& connection) override;
    void tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(TWLSSHTunnelledConnection& connection) override;
    void tunnelledConnectionDidEndDueToRequestFromClient(TWLSSHTunnelledConnection& connection) override;

    // The answer of the keyboard-interactive callback (tunnel queue only).
    QByteArray passwordForInteractiveAuth() const { return passwordForInteractiveAuth_; }

private:
    TWLSSHTunnel(QString remoteHost, quint16 remotePort, QString remoteDestinationHost, quint16 remoteDestinationPort);
    void onTunnelQueueOpen(AuthenticationHandler authenticationHandler, platform::DispatchQueuePtr authenticationQueue,
                           Completion completion, platform::DispatchQueuePtr completionQueue);
    void onTunnelQueueLogin(const QString& userName, const QString& password, Completion completion,
                            platform::DispatchQueuePtr completionQueue);
    // Connects the socket within the time-out; -1 on failure.
    int connectSocket(const QByteArray& address);
    std::optional<QString> serverHostKeyFingerprint() const;
    void fail(TWLSSHTunnelError error, const Completion& completion, const platform::DispatchQueuePtr& queue);
    void onTunnelQueueTeardown();
    void onTunnelQueueRemoveTunnel(TWLSSHTunnelledConnection& connection);
    void onTunnelQueuePumpAll();
    void onTunnelQueueFinishClosing();
    void updateReadNotifier();

    std::atomic<TWLSSHTunnelState> state_{TWLSSHTunnelState::idle};
    RunloopQueuePtr tunnelQueue_;
    _LIBSSH2_SESSION* sshSession_ = nullptr;
    int sshSocket_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QString localHost_ = QStringLiteral("127.0.0.1");
    QString remoteHost_;
    quint16 remotePort_;
    QString remoteDestinationHost_;
    quint16 remoteDestinationPort_;
    QList<TWLSSHTunnelledConnectionPtr> tunnels_;  // tunnel queue only
    QList<_LIBSSH2_CHANNEL*> closingChannels_;     // tunnel queue only: freed once the server answers
    QByteArray passwordForInteractiveAuth_;
    QString hostKeyIdentifier_;
    double timeoutSeconds_ = defaultTimeoutSeconds;
};

using TWLSSHTunnelPtr = std::shared_ptr<TWLSSHTunnel>;

}  // namespace TarnwellCore
