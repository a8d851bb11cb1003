#pragma once
// One forwarded connection of an SSH tunnel: a direct-tcpip channel to a
// destination host and port as the SSH server sees them. Every libssh2 call
// runs on the tunnel's queue.

#include "TarnwellCore/TransportHelpers/RunloopQueue.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelError.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnectionDelegate.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnectionOwnerDelegate.h"
#include "platform/foundation/RawValue.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

namespace TarnwellCore {

enum class TWLSSHTunnelledConnectionState : int { idle = 0, starting = 1, open = 2, closed = 3 };

constexpr int rawValue(TWLSSHTunnelledConnectionState s) { return static_cast<int>(s); }
inline std::optional<TWLSSHTunnelledConnectionState> fromRawValue(platform::RawTag<TWLSSHTunnelledConnectionState>,
                                                                  int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<TWLSSHTunnelledConnectionState>(raw);
}

class TWLSSHTunnelledConnection : public std::enable_shared_from_this<TWLSSHTunnelledConnection> {
public:
    static constexpr int readSize = 16384;
    static constexpr int writePieceSize = 32768;

    // A write that cannot go on for writeTimeoutSeconds (the peer stopped
    // reading) fails the connection.
    TWLSSHTunnelledConnection(QString remoteDestinationHost, quint16 remoteDestinationPort,
                              _LIBSSH2_SESSION* session, int socket, RunloopQueuePtr tunnelQueue,
                              double writeTimeoutSeconds = 10.0);
    ~TWLSSHTunnelledConnection();

    TWLSSHTunnelledConnectionState state() const { return state_.load(); }
    const QString& remoteDestinationHost() const { return remoteDestinationHost_; }
    quint16 remoteDestinationPort() const { return remoteDestinationPort_; }

    void setDelegate(std::weak_ptr<TWLSSHTunnelledConnectionDelegate> delegate, RunloopQueuePtr queue);
    void setOwner(std::weak_ptr<TWLSSHTunnelledConnectionOwnerDelegate> owner);

    // Opens the channel (on the tunnel queue, waiting for it).
    void start();
    // Tears down and tells the owner; the delegate is not told.
    void stop();
    // Writes all bytes into the channel in pieces of writePieceSize, waiting
    // on the socket while libssh2 would block, for at most the write time-out
    // in all. Returns the count written, a negative libssh2 error (time-out:
    // the connection has failed), or -1 when the connection is not open.
    qint64 writeData(const QByteArray& data);

    // The next originating port named in a channel request: 50001, 50002, ...
    // 65534, then 50000, 50001, ... (one counter per process).
    static quint16 createLocalPort();
    class LocalPortCounter {
    public:
        quint16 next();

    private:
        quint16 last_ = 50000;
    };

    // Tunnel queue only: reads what the channel has and delivers it; ends the
    // connection on a read error or end of file. True when bytes came.
    bool onTunnelQueuePump();
    // Whether libssh2 holds bytes or the end of this channel that reading
    // another channel pulled off the socket (no socket readiness will
    // announce them again).
    bool onTunnelQueueHasBufferedData() const;
    // Called after a write, which may have pulled any channel's bytes into
    // libssh2: the tunnel pumps all its channels then.
    void setWakeHandler(std::function<void()> wake) { wake_ = std::move(wake); }
    // Takes a channel whose close waits for the server (tunnel queue only);
    // without it such a channel is freed with the session.
    void setFinishCloseHandler(std::function<void(_LIBSSH2_CHANNEL*)> finishClose) {
        finishClose_ = std::move(finishClose);
    }
    // Tunnel queue only: frees the channel without waiting for the server
    // and forgets the session.
    void onTunnelQueueTeardown();

private:
    void onTunnelQueueStart();
    void onTunnelQueueHandleChannelFailure();
    qint64 onTunnelQueueWrite(const QByteArray& data);
    void notifyDelegate(std::function<void(TWLSSHTunnelledConnectionDelegate&,
                                           const std::shared_ptr<TWLSSHTunnelledConnection>&)> call);

    QString remoteDestinationHost_;
    quint16 remoteDestinationPort_;
    _LIBSSH2_SESSION* session_;
    int socket_;
    RunloopQueuePtr tunnelQueue_;
    double writeTimeoutSeconds_;
    _LIBSSH2_CHANNEL* tunnelChannel_ = nullptr;
    std::atomic<TWLSSHTunnelledConnectionState> state_{TWLSSHTunnelledConnectionState::idle};
    std::weak_ptr<TWLSSHTunnelledConnectionDelegate> delegate_;
    RunloopQueuePtr delegateQueue_;
    std::weak_ptr<TWLSSHTunnelledConnectionOwnerDelegate> owner_;
    std::function<void()> wake_;
    std::function<void(_LIBSSH2_CHANNEL*)> finishClose_;
};

using TWLSSHTunnelledConnectionPtr = std::shared_ptr<TWLSSHTunnelledConnection>;

}  // namespace TarnwellCore
