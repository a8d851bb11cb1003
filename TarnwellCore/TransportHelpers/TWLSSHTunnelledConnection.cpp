/*
 * Carries one client's bytes over a channel of a shared libssh2 session. start, stop and writeData
 * hop synchronously onto the tunnel queue, where the work is done; once a start succeeds, the pump
 * turns channel reads into delegate deliveries and writes go out in pieces. Read errors, end of
 * file and failed writes share one path that tears down first, then tells the owner inline and the
 * delegate through its own queue. Teardown leaves the state closed and forgets the session, so a
 * connection can be started only once.
 */
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelledConnection.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLSSHSocketWait.h"
#include "platform/foundation/Clock.h"

#include <libssh2.h>

#include <mutex>

namespace TarnwellCore {

namespace {
// Reads gathered into one delivery before the pump lets other work run.
constexpr qsizetype deliveryBatch = 1 << 20;
}  // namespace

// The session and socket are borrowed: this class never frees or closes them, so both must stay
// valid until teardown.
TWLSSHTunnelledConnection::TWLSSHTunnelledConnection(QString remoteDestinationHost, quint16 remoteDestinationPort,
                                                     _LIBSSH2_SESSION* session, int socket,
                                                     RunloopQueuePtr tunnelQueue, double writeTimeoutSeconds)
    : remoteDestinationHost_(std::move(remoteDestinationHost)),
      remoteDestinationPort_(remoteDestinationPort),
      session_(session),
      socket_(socket),
      tunnelQueue_(std::move(tunnelQueue)),
      writeTimeoutSeconds_(writeTimeoutSeconds) {}

// The sync keeps libssh2 on the tunnel queue whichever thread drops the last reference. Teardown
// must not call shared_from_this, which would throw here.
TWLSSHTunnelledConnection::~TWLSSHTunnelledConnection() {
    if (!tunnelChannel_) return;
    tunnelQueue_->sync([this] { onTunnelQueueTeardown(); });
}

void TWLSSHTunnelledConnection::setDelegate(std::weak_ptr<TWLSSHTunnelledConnectionDelegate> delegate,
                                            RunloopQueuePtr queue) {
    // Both fields change in one queue step, so notifyDelegate, which runs on this queue, cannot
    // pair a new delegate with the old queue.
    tunnelQueue_->sync([&] {
        delegate_ = std::move(delegate);
        delegateQueue_ = std::move(queue);
    });
}

void TWLSSHTunnelledConnection::setOwner(std::weak_ptr<TWLSSHTunnelledConnectionOwnerDelegate> owner) {
    owner_ = std::move(owner);
}

quint16 TWLSSHTunnelledConnection::LocalPortCounter::next() {
    // The test is on the last port handed out, so 65534 is still used and 65535 never is.
    last_ = last_ == 65534 ? 50000 : last_ + 1;
    return last_;
}

// The lock lets tunnels on different queues draw from the one counter. The number only labels the
// channel request; no socket is bound to it.
quint16 TWLSSHTunnelledConnection::createLocalPort() {
    static std::mutex mutex;
    static LocalPortCounter counter;
    std::lock_guard lock(mutex);
    return counter.next();
}

// The block holds the connection strongly until delivery but the delegate weakly, so a delegate
// gone by then is skipped. Without a delegate queue the event is dropped, not kept for later.
void TWLSSHTunnelledConnection::notifyDelegate(
    std::function<void(TWLSSHTunnelledConnectionDelegate&, const std::shared_ptr<TWLSSHTunnelledConnection>&)> call) {
    if (!delegateQueue_) return;
    delegateQueue_->async([self = shared_from_this(), delegate = delegate_, call = std::move(call)] {
        if (auto d = delegate.lock()) call(*d, self);
    });
}

void TWLSSHTunnelledConnection::start() {
    tunnelQueue_->sync([this] { onTunnelQueueStart(); });
}

void TWLSSHTunnelledConnection::onTunnelQueueStart() {
    if (state_ != TWLSSHTunnelledConnectionState::idle || !session_) {
        TWL_LOG_VERBOSE(QStringLiteral("Asked to start a non-idle tunnel context, ignoring."));
        return;
    }
    auto self = shared_from_this();  // owner callbacks may drop the owner's reference
    state_ = TWLSSHTunnelledConnectionState::starting;
    const quint16 localPort = createLocalPort();
    const QByteArray host = remoteDestinationHost_.toUtf8();
    // Blocking mode makes the open return a finished channel or null. It is switched off again
    // straight after, because the pump and the write loop rely on EAGAIN to know when to stop or
    // wait.
    libssh2_session_set_blocking(session_, 1);
    tunnelChannel_ = libssh2_channel_direct_tcpip_ex(session_, host.constData(), remoteDestinationPort_, "localhost",
                                                     localPort);
    libssh2_session_set_blocking(session_, 0);
    if (tunnelChannel_) {
        state_ = TWLSSHTunnelledConnectionState::open;
        if (auto owner = owner_.lock()) owner->tunnelledConnectionDidStart(*this);
        return;
    }
    // With a null channel this only marks the connection closed and forgets the session, and it
    // comes first so that the callbacks already see the closed state.
    onTunnelQueueTeardown();
    if (auto owner = owner_.lock()) owner->tunnelledConnectionDidFailToStart(*this, TWLSSHTunnelError::connectionFailed);
    notifyDelegate([](TWLSSHTunnelledConnectionDelegate& d, const std::shared_ptr<TWLSSHTunnelledConnection>& c) {
        d.tunnelledConnectionDidFailToStart(c, TWLSSHTunnelError::connectionFailed);
    });
}

void TWLSSHTunnelledConnection::stop() {
    tunnelQueue_->sync([this] {
        auto self = shared_from_this();
        // On a connection that is already closed this finds nothing to free, yet the owner is
        // still told.
        onTunnelQueueTeardown();
        if (auto owner = owner_.lock()) owner->tunnelledConnectionDidEndDueToRequestFromClient(*this);
    });
}

// Reads until libssh2 runs dry, fails or one batch is full: 1 MiB is 64 full reads of 16384 bytes.
// What is left waits for the next pump.
bool TWLSSHTunnelledConnection::onTunnelQueuePump() {
    if (state_ != TWLSSHTunnelledConnectionState::open || !tunnelChannel_) return false;
    auto self = shared_from_this();
    QByteArray received;
    bool failed = false;
    for (;;) {
        const qsizetype at = received.size();
        // Grows by a full read, then shrinks to what came: with 16384 bytes held, a read of 100
        // goes to 32768 and back to 16484. An error adds nothing.
        received.resize(at + readSize);
        const ssize_t n = libssh2_channel_read_ex(tunnelChannel_, 0, received.data() + at, readSize);
        received.resize(at + std::max<ssize_t>(n, 0));
        if (n == LIBSSH2_ERROR_EAGAIN) break;
        if (n < 0) {
            TWL_LOG_ERROR(QStringLiteral("SSH tunnel read failed with error %1").arg(int(n)));
            failed = true;
            break;
        }
        if (n == 0 || received.size() >= deliveryBatch) break;
    }
    const bool gotData = !received.isEmpty();
    // Queued before any failure is handled, so bytes that came ahead of an error or end of file
    // are posted before the end event.
    if (gotData) {
        notifyDelegate([received](TWLSSHTunnelledConnectionDelegate& d, const std::shared_ptr<TWLSSHTunnelledConnection>& c) {
            d.tunnelledConnectionDidReceiveData(c, received);
        });
    }
    // libssh2 reports end of file only when no unread data is left, so stopping at a full batch
    // does not cut the stream short.
    if (!failed && libssh2_channel_eof(tunnelChannel_)) {
        TWL_LOG_VERBOSE(QStringLiteral("Got EOF from SSH tunnel."));
        failed = true;
    }
    if (failed) onTunnelQueueHandleChannelFailure();
    return gotData;
}

bool TWLSSHTunnelledConnection::onTunnelQueueHasBufferedData() const {
    // The end counts as buffered too, since it takes another pump to turn it into the end
    // callbacks.
    return state_ == TWLSSHTunnelledConnectionState::open && tunnelChannel_ &&
           (libssh2_poll_channel_read(tunnelChannel_, 0) > 0 || libssh2_channel_eof(tunnelChannel_));
}

// Callers hold a strong reference: the owner may drop its own during the call, and notifyDelegate
// needs shared_from_this afterwards.
void TWLSSHTunnelledConnection::onTunnelQueueHandleChannelFailure() {
    onTunnelQueueTeardown();
    if (auto owner = owner_.lock()) owner->tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(*this);
    notifyDelegate([](TWLSSHTunnelledConnectionDelegate& d, const std::shared_ptr<TWLSSHTunnelledConnection>& c) {
        d.tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(c);
    });
}

qint64 TWLSSHTunnelledConnection::writeData(const QByteArray& data) {
    // Spares a closed connection the queue hop; the check is repeated on the queue because the
    // connection may end in between.
    if (state_ != TWLSSHTunnelledConnectionState::open) return -1;
    qint64 result = -1;
    tunnelQueue_->sync([&] { result = onTunnelQueueWrite(data); });
    return result;
}

qint64 TWLSSHTunnelledConnection::onTunnelQueueWrite(const QByteArray& data) {
    if (state_ != TWLSSHTunnelledConnectionState::open || !tunnelChannel_) return -1;
    auto self = shared_from_this();
    auto& clock = platform::Clock::shared();
    // One deadline covers the whole call, not each piece, and it is looked at only when libssh2
    // would block.
    const auto deadline = clock.now() + platform::seconds(writeTimeoutSeconds_);
    qint64 written = 0;
    while (written < data.size()) {
        // 100000 bytes go as three pieces of 32768 and one of 1696. If libssh2 takes less than a
        // piece, the next round starts at the first byte not taken.
        const qsizetype piece = std::min<qsizetype>(writePieceSize, data.size() - written);
        const ssize_t n = libssh2_channel_write_ex(tunnelChannel_, 0, data.constData() + written, size_t(piece));
        if (n == LIBSSH2_ERROR_EAGAIN) {
            if (clock.now() >= deadline) {
                TWL_LOG_ERROR(QStringLiteral("SSH tunnel write did not finish within %1 s; closing the connection.")
                                  .arg(writeTimeoutSeconds_));
                onTunnelQueueHandleChannelFailure();
                return LIBSSH2_ERROR_TIMEOUT;
            }
            waitForSSHSocket(session_, socket_, 100);
            continue;
        }
        if (n < 0) {
            TWL_LOG_ERROR(QStringLiteral("SSH tunnel write failed with error %1").arg(int(n)));
            onTunnelQueueHandleChannelFailure();
            return n;
        }
        written += n;
    }
    // Waiting for window space may have read the peer's bytes into libssh2.
    if (wake_) {
        wake_();
    } else {
        // Without a wake handler only this channel is pumped, and later, so the write returns
        // first; the weak reference keeps a pending pump from prolonging the connection's life.
        std::weak_ptr<TWLSSHTunnelledConnection> weak = self;
        tunnelQueue_->async([weak] {
            if (auto c = weak.lock()) c->onTunnelQueuePump();
        });
    }
    return written;
}

void TWLSSHTunnelledConnection::onTunnelQueueTeardown() {
    state_ = TWLSSHTunnelledConnectionState::closed;
    if (tunnelChannel_ && session_) {
        // Without blocking: the server answers the close only once the
        // destination has taken what it was sent, which a peer that stopped
        // reading never does. The tunnel finishes a close that has to wait.
        const int wasBlocking = libssh2_session_get_blocking(session_);
        libssh2_session_set_blocking(session_, 0);
        const int rc = libssh2_channel_free(tunnelChannel_);
        libssh2_session_set_blocking(session_, wasBlocking);
        if (rc == LIBSSH2_ERROR_EAGAIN && finishClose_) finishClose_(tunnelChannel_);
        // Closing reads the socket, which may have brought other channels' bytes.
        if (wake_) wake_();
    }
    // Forgotten even when the close is still pending: the finish handler has the pointer by then,
    // and keeping it here would lead to a second free.
    tunnelChannel_ = nullptr;
    session_ = nullptr;
}

}  // namespace TarnwellCore
