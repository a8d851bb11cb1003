/*
 * Logs in to an SSH server and runs tunnelled connections as channels over its single socket.
 * Opening has two halves: onTunnelQueueOpen() connects, shakes hands, checks the host key and asks
 * for credentials, and the answer resumes in onTunnelQueueLogin(). From then on the socket
 * notifier and the connections' wake handlers drive onTunnelQueuePumpAll(), which reads the
 * channels. The session, socket and lists belong to the tunnel queue: public methods hop onto it,
 * and the onTunnelQueue methods expect to be on it already. Failure, closing and destruction share
 * one teardown.
 */
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/Defaults.h"

#include <QSocketNotifier>
#include <QStringList>
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace TarnwellCore {

namespace {

void initialiseLibssh2Once() {
    static std::once_flag once;
    // libssh2_init() sets up global state and is not thread-safe, so tunnels constructed on
    // several threads share this one call. A failure is logged and construction goes on.
    std::call_once(once, [] {
        if (libssh2_init(0) != 0) TWL_LOG_ERROR(QStringLiteral("libssh2 failed to init!"));
    });
}

// Hex keeps characters such as "/" and ":" in the identifier out of the settings key: "a:1"
// becomes "613a31".
QString defaultsKey(const QString& identifier) {
    return QStringLiteral("TWLSSHTunnelHostKeys/") + QString::fromLatin1(identifier.toUtf8().toHex());
}

// Answers the one question of a keyboard-interactive login with the password.
LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(keyboardInteractiveResponse) {
    (void)name;
    (void)name_len;
    (void)instruction;
    (void)instruction_len;
    (void)prompts;
    // The session's abstract pointer is the tunnel itself, as passed to libssh2_session_init_ex().
    auto* tunnel = abstract ? static_cast<TWLSSHTunnel*>(*abstract) : nullptr;
    // A round without prompts needs no answer, and several prompts cannot be answered with one
    // password; both leave the responses untouched.
    if (num_prompts != 1 || !tunnel) return;
    const QByteArray password = tunnel->passwordForInteractiveAuth();
    // libssh2 frees the text with the session's allocator, which is the default free() here, so it
    // must come from malloc(). The extra byte holds the terminator and is not counted in length.
    char* copy = static_cast<char*>(std::malloc(size_t(password.size()) + 1));
    if (!copy) return;
    std::memcpy(copy, password.constData(), size_t(password.size()));
    copy[password.size()] = '\0';
    responses[0].text = copy;
    responses[0].length = unsigned(password.size());
}
}  // namespace

// The tunnel must be owned by a shared_ptr, because openTunnel() calls shared_from_this() and the
// callbacks hold weak references.
std::shared_ptr<TWLSSHTunnel> TWLSSHTunnel::make(const QString& remoteHost, quint16 remotePort,
                                                 const QString& remoteDestinationHost, quint16 remoteDestinationPort) {
    return std::shared_ptr<TWLSSHTunnel>(
        new TWLSSHTunnel(remoteHost, remotePort, remoteDestinationHost, remoteDestinationPort));
}

TWLSSHTunnel::TWLSSHTunnel(QString remoteHost, quint16 remotePort, QString remoteDestinationHost,
                           quint16 remoteDestinationPort)
    : tunnelQueue_(std::make_shared<RunloopQueue>(QStringLiteral("TarnwellCore SSH Tunnel"))),
      remoteHost_(std::move(remoteHost)),
      remotePort_(remotePort),
      remoteDestinationHost_(std::move(remoteDestinationHost)),
      remoteDestinationPort_(remoteDestinationPort) {
    initialiseLibssh2Once();
}

TWLSSHTunnel::~TWLSSHTunnel() {
    // Running on the queue keeps the session from being freed under a pump in progress. Weak
    // references have already expired by now, so blocks still queued find no tunnel and do
    // nothing.
    tunnelQueue_->sync([this] { onTunnelQueueTeardown(); });
}

QString TWLSSHTunnel::hostKeyIdentifier() const {
    QString id;
    tunnelQueue_->sync([&] { id = hostKeyIdentifier_; });
    return id.isEmpty() ? QStringLiteral("%1:%2").arg(remoteHost_).arg(remotePort_) : id;
}

void TWLSSHTunnel::setHostKeyIdentifier(const QString& identifier) {
    tunnelQueue_->sync([&] { hostKeyIdentifier_ = identifier; });
}

// Applies to the next open and to connections created later. A session already open keeps the
// limit it was given in onTunnelQueueOpen().
void TWLSSHTunnel::setTimeout(double seconds) {
    tunnelQueue_->sync([&] { timeoutSeconds_ = seconds; });
}

std::optional<QString> TWLSSHTunnel::pinnedHostKeyFingerprint(const QString& identifier) {
    return platform::Defaults::standard().string(defaultsKey(identifier));
}

// With the pin gone, the next successful login under this identifier pins whichever key the server
// shows then.
void TWLSSHTunnel::forgetHostKey(const QString& identifier) {
    platform::Defaults::standard().remove(defaultsKey(identifier));
}

QList<TWLSSHTunnelledConnectionPtr> TWLSSHTunnel::tunnels() const {
    QList<TWLSSHTunnelledConnectionPtr> list;
    // The copy is taken on the queue, so the caller can walk it while connections come and go; it
    // keeps the listed connections alive.
    tunnelQueue_->sync([&] { list = tunnels_; });
    return list;
}

// ---- Opening

void TWLSSHTunnel::openTunnel(AuthenticationHandler authenticationHandler,
                              platform::DispatchQueuePtr authenticationQueue, Completion completion,
                              platform::DispatchQueuePtr completionQueue) {
    // The strong reference keeps the tunnel alive until the first half of the opening has run.
    tunnelQueue_->async([self = shared_from_this(), authenticationHandler = std::move(authenticationHandler),
                         authenticationQueue = std::move(authenticationQueue), completion = std::move(completion),
                         completionQueue = std::move(completionQueue)]() mutable {
        self->onTunnelQueueOpen(std::move(authenticationHandler), std::move(authenticationQueue),
                                std::move(completion), std::move(completionQueue));
    });
}

void TWLSSHTunnel::fail(TWLSSHTunnelError error, const Completion& completion,
                        const platform::DispatchQueuePtr& queue) {
    // Teardown comes before the completion is posted, so the caller learns of the error with the
    // socket and session already released. Teardown does not touch state_, so it is set back to
    // idle here to let a new open start.
    onTunnelQueueTeardown();
    state_ = TWLSSHTunnelState::idle;
    queue->async([completion, error] { completion(error); });
}

// Returns a connected socket in blocking mode, or -1 with nothing left open. The address must be
// dotted IPv4; a host name fails to parse, as no lookup is done.
int TWLSSHTunnel::connectSocket(const QByteArray& address) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(remotePort_);
    // The all-ones broadcast address parses correctly, so it needs its own test.
    if (inet_pton(AF_INET, address.constData(), &sin.sin_addr) != 1 || sin.sin_addr.s_addr == INADDR_NONE) {
        TWL_LOG_ERROR(QStringLiteral("Invalid IP address %1").arg(QString::fromUtf8(address)));
        return -1;
    }
    // Non-blocking for the connect alone, so that poll() can bound the wait; a blocking connect
    // would last as long as the system's own limit.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        TWL_LOG_ERROR(QStringLiteral("Failed to create SSH tunnel socket"));
        return -1;
    }
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // A time-out of 2.5 seconds waits up to 2500 ms. Writable means that the attempt has
        // ended, not that it succeeded: a refused connection also wakes poll(), and SO_ERROR tells
        // the two apart.
        const int ready = ::poll(&p, 1, int(timeoutSeconds_ * 1000));
        int soError = 0;
        socklen_t len = sizeof soError;
        connected = ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
    }
    if (!connected) {
        TWL_LOG_ERROR(QStringLiteral("Failed to connect to %1").arg(QString::fromUtf8(address)));
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<QString> TWLSSHTunnel::serverHostKeyFingerprint() const {
    const char* hash = libssh2_hostkey_hash(sshSession_, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash) return std::nullopt;
    // The digest is 32 raw bytes that may contain zeros and has no terminator, hence the explicit
    // length. The result has 64 hex characters, the form stored as the pin.
    return QString::fromLatin1(QByteArray(hash, 32).toHex());
}

void TWLSSHTunnel::onTunnelQueueOpen(AuthenticationHandler authenticationHandler,
                                     platform::DispatchQueuePtr authenticationQueue, Completion completion,
                                     platform::DispatchQueuePtr completionQueue) {
    if (state_ != TWLSSHTunnelState::idle) {
        completionQueue->async([completion] { completion(TWLSSHTunnelError::notIdle); });
        return;
    }
    state_ = TWLSSHTunnelState::connecting;
    sshSocket_ = connectSocket(remoteHost_.toUtf8());
    if (sshSocket_ < 0) return fail(TWLSSHTunnelError::connectionFailed, completion, completionQueue);

    // The last argument becomes the abstract pointer through which keyboardInteractiveResponse()
    // finds this tunnel.
    sshSession_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!sshSession_) {
        TWL_LOG_ERROR(QStringLiteral("Could not initialize SSH session."));
        return fail(TWLSSHTunnelError::connectionFailed, completion, completionQueue);
    }
    // Handshake and login run as blocking calls with a time limit, and so occupy the tunnel queue;
    // onTunnelQueueLogin() switches to non-blocking once they are done.
    libssh2_session_set_blocking(sshSession_, 1);
    libssh2_session_set_timeout(sshSession_, long(timeoutSeconds_ * 1000));
    const int rc = libssh2_session_handshake(sshSession_, sshSocket_);
    if (rc != 0) {
        TWL_LOG_ERROR(QStringLiteral("Error when starting up SSH session: %1.").arg(rc));
        return fail(TWLSSHTunnelError::connectionFailed, completion, completionQueue);
    }

    // The password goes only to the server this camera showed first.
    const QString identifier = hostKeyIdentifier_.isEmpty()
                                   ? QStringLiteral("%1:%2").arg(remoteHost_).arg(remotePort_)
                                   : hostKeyIdentifier_;
    // The server's key is known only after the handshake, so this cannot move further up.
    const auto fingerprint = serverHostKeyFingerprint();
    const auto pinned = pinnedHostKeyFingerprint(identifier);
    // Without a pin the key passes for now, and onTunnelQueueLogin() stores it after a successful
    // login. A missing fingerprint is refused even then. The test comes before the authentication
    // handler, so a mismatch ends the opening before credentials are requested.
    if (!fingerprint || (pinned && *pinned != *fingerprint)) {
        TWL_LOG_ERROR(QStringLiteral("The SSH host key of %1 does not match the key pinned for it; refusing to log in.").arg(identifier));
        return fail(TWLSSHTunnelError::authenticationFailed, completion, completionQueue);
    }

    state_ = TWLSSHTunnelState::awaitingAuthentication;
    // The answer may take as long as a user needs, so it must not keep the tunnel alive. If the
    // tunnel is gone by then, the answer is dropped and the completion is not called.
    std::weak_ptr<TWLSSHTunnel> weak = weak_from_this();
    ResponseBlock respond = [weak, completion, completionQueue](const std::optional<QString>& userName,
                                                                const std::optional<QString>& password) {
        auto self = weak.lock();
        if (!self) return;
        // The block may be called on a foreign thread, so it only hops to the queue. A missing
        // name or password becomes an empty string.
        self->tunnelQueue_->async([weak, user = userName.value_or(QString()), pw = password.value_or(QString()),
                                   completion, completionQueue] {
            if (auto s = weak.lock()) s->onTunnelQueueLogin(user, pw, completion, completionQueue);
        });
    };
    authenticationQueue->async([authenticationHandler, respond] { authenticationHandler(respond); });
}

void TWLSSHTunnel::onTunnelQueueLogin(const QString& userName, const QString& password, Completion completion,
                                      platform::DispatchQueuePtr completionQueue) {
    // Ignores stray answers: a second one after a successful login finds the state open, and one
    // after a teardown finds no session.
    if (state_ != TWLSSHTunnelState::awaitingAuthentication || !sshSession_) return;
    const QByteArray user = userName.toUtf8();
    QByteArray pw = password.toUtf8();
    // Only a refusal by the server counts as an authentication failure; a time-out or a lost
    // socket during login is reported as a failed connection.
    auto failFor = [](int rc) {
        return rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED ? TWLSSHTunnelError::authenticationFailed
                                                          : TWLSSHTunnelError::connectionFailed;
    };
    // libssh2 asks by trying a login without credentials. Null therefore means either that the
    // server accepted it or that the request failed, and the authenticated check further down
    // decides which.
    const char* list = libssh2_userauth_list(sshSession_, user.constData(), unsigned(user.size()));
    if (list) {
        const QStringList methods = QString::fromUtf8(list).split(QLatin1Char(','));
        // Compares whole names: "publickey,password" splits into two entries and matches here.
        // Password is preferred when the server offers both kinds.
        if (methods.contains(QStringLiteral("password"))) {
            const int rc = libssh2_userauth_password_ex(sshSession_, user.constData(), unsigned(user.size()),
                                                        pw.constData(), unsigned(pw.size()), nullptr);
            // Overwritten before the result is looked at, so that success and failure both pass
            // through it.
            pw.fill('\0');
            if (rc != 0) {
                TWL_LOG_WARNING(QStringLiteral("SSH target rejected auth."));
                return fail(failFor(rc), completion, completionQueue);
            }
        } else if (methods.contains(QStringLiteral("keyboard-interactive"))) {
            // The callback runs inside the next call and fetches the password from this member,
            // which is why it is set before and cleared right after.
            passwordForInteractiveAuth_ = pw;
            const int rc = libssh2_userauth_keyboard_interactive_ex(sshSession_, user.constData(),
                                                                    unsigned(user.size()),
                                                                    &keyboardInteractiveResponse);
            passwordForInteractiveAuth_.fill('\0');
            passwordForInteractiveAuth_.clear();
            pw.fill('\0');
            if (rc != 0) {
                TWL_LOG_WARNING(QStringLiteral("SSH target rejected interactive auth."));
                return fail(failFor(rc), completion, completionQueue);
            }
        } else {
            TWL_LOG_WARNING(QStringLiteral("SSH target doesn't support password or keyboard auth: %1.").arg(QString::fromUtf8(list)));
            return fail(TWLSSHTunnelError::connectionFailed, completion, completionQueue);
        }
    } else {
        TWL_LOG_VERBOSE(QStringLiteral("Got no auth list from SSH host, which is suspicious?"));
    }
    if (!libssh2_userauth_authenticated(sshSession_)) {
        TWL_LOG_ERROR(QStringLiteral("We got through the auth section, but we didn't succeed auth!"));
        return fail(TWLSSHTunnelError::authenticationFailed, completion, completionQueue);
    }
    const QString identifier = hostKeyIdentifier_.isEmpty()
                                   ? QStringLiteral("%1:%2").arg(remoteHost_).arg(remotePort_)
                                   : hostKeyIdentifier_;
    // Reached only after a successful login, so a failed attempt leaves no pin behind. An existing
    // pin already matched during the opening and is not rewritten.
    if (!pinnedHostKeyFingerprint(identifier)) {
        if (const auto fingerprint = serverHostKeyFingerprint()) {
            platform::Defaults::standard().setValue(defaultsKey(identifier), *fingerprint);
            platform::Defaults::standard().synchronize();
        }
    }
    // From here channels share the queue, and a read on a silent one must return
    // LIBSSH2_ERROR_EAGAIN instead of holding up the others.
    libssh2_session_set_blocking(sshSession_, 0);
    state_ = TWLSSHTunnelState::open;
    completionQueue->async([completion] { completion(TWLSSHTunnelError::none); });
}

// ---- Connections

TWLSSHTunnelledConnectionPtr TWLSSHTunnel::createTunnelledConnection() {
    TWLSSHTunnelledConnectionPtr connection;
    tunnelQueue_->sync([&] {
        // Hands over the current session and socket, so the opening must have finished before this
        // is called.
        connection = std::make_shared<TWLSSHTunnelledConnection>(remoteDestinationHost_, remoteDestinationPort_,
                                                                  sshSession_, sshSocket_, tunnelQueue_,
                                                                  timeoutSeconds_);
        connection->setOwner(weak_from_this());
        std::weak_ptr<TWLSSHTunnel> weak = weak_from_this();
        // A strong capture would form a cycle, since tunnels_ holds the connection and the
        // connection holds this handler.
        connection->setWakeHandler([weak] {
            if (auto self = weak.lock())
                self->tunnelQueue_->async([weak] {
                    if (auto s = weak.lock()) s->onTunnelQueuePumpAll();
                });
        });
        // Takes over a channel whose close is still waiting for the server. It changes the list
        // directly, so it has to be called on the tunnel queue.
        connection->setFinishCloseHandler([weak](LIBSSH2_CHANNEL* channel) {
            if (auto self = weak.lock()) {
                self->closingChannels_.append(channel);
                self->updateReadNotifier();
            }
        });
        tunnels_.append(connection);
    });
    return connection;
}

void TWLSSHTunnel::tunnelledConnectionDidStart(TWLSSHTunnelledConnection&) {
    TWL_LOG_INFO(QStringLiteral("Successfully started a tunnel."));
    TWL_LOG_DEBUG(QStringLiteral("We currently have %1 active tunnels.").arg(tunnels_.size()));
    updateReadNotifier();
    std::weak_ptr<TWLSSHTunnel> weak = weak_from_this();
    // Bytes that libssh2 has already buffered do not make the socket readable again, so one pump
    // is run without waiting for the notifier. Posting it lets the connection return from this
    // callback first.
    tunnelQueue_->async([weak] {
        if (auto self = weak.lock()) self->onTunnelQueuePumpAll();
    });
}

void TWLSSHTunnel::tunnelledConnectionDidFailToStart(TWLSSHTunnelledConnection& connection, TWLSSHTunnelError error) {
    TWL_LOG_ERROR(QStringLiteral("Failed to start tunnelled connection with error: %1").arg(rawValue(error)));
    onTunnelQueueRemoveTunnel(connection);
}

void TWLSSHTunnel::tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(TWLSSHTunnelledConnection& connection) {
    TWL_LOG_INFO(QStringLiteral("A tunnel ended due to the socket disconnecting from the server's side"));
    onTunnelQueueRemoveTunnel(connection);
}

void TWLSSHTunnel::tunnelledConnectionDidEndDueToRequestFromClient(TWLSSHTunnelledConnection& connection) {
    onTunnelQueueRemoveTunnel(connection);
}

void TWLSSHTunnel::onTunnelQueueRemoveTunnel(TWLSSHTunnelledConnection& connection) {
    // Must come before the removal: the list may hold the last reference, and the connection would
    // then be destroyed there.
    connection.setOwner({});
    tunnels_.removeIf([&](const TWLSSHTunnelledConnectionPtr& c) { return c.get() == &connection; });
    TWL_LOG_DEBUG(QStringLiteral("We currently have %1 active tunnels.").arg(tunnels_.size()));
    updateReadNotifier();
}

// The socket's readiness wakes the read pump; nothing polls while the camera is silent.
void TWLSSHTunnel::updateReadNotifier() {
    // A closing channel counts as open, because the server's answer to the close arrives on this
    // socket.
    bool anyOpen = !closingChannels_.isEmpty();
    for (const auto& c : tunnels_) anyOpen |= c->state() == TWLSSHTunnelledConnectionState::open;
    if (anyOpen && sshSocket_ >= 0 && !readNotifier_) {
        readNotifier_ = new QSocketNotifier(sshSocket_, QSocketNotifier::Read);
        // Capturing this is sound because teardown deletes the notifier before the tunnel goes
        // away.
        QObject::connect(readNotifier_, &QSocketNotifier::activated, readNotifier_, [this] { onTunnelQueuePumpAll(); });
    }
    // Switched off rather than deleted, since this can be reached from the notifier's own signal
    // when a pump ends a connection.
    if (readNotifier_) readNotifier_->setEnabled(anyOpen);
}

// Reading one channel may pull another channel's bytes into libssh2, so the
// channels are read again until a whole pass brings nothing and leaves
// nothing buffered.
void TWLSSHTunnel::onTunnelQueuePumpAll() {
    onTunnelQueueFinishClosing();
    // The limit keeps a steady stream from occupying the queue: after 16 passes with data the rest
    // is posted as a new block, and work already queued gets its turn.
    for (int pass = 0; pass < 16; ++pass) {
        bool gotData = false;
        // A pump can end a connection and remove it from tunnels_. The copy keeps the iteration
        // valid and the connection alive until the pass is over.
        const auto connections = tunnels_;
        // The |= still pumps the remaining connections after one has brought data, where a
        // short-circuiting || would skip them.
        for (const auto& c : connections) gotData |= c->onTunnelQueuePump();
        // A channel read early in the pass may have been handed bytes by a
        // later channel's read: the socket will not announce them again.
        for (const auto& c : connections) gotData |= c->onTunnelQueueHasBufferedData();
        if (!gotData) return;
    }
    std::weak_ptr<TWLSSHTunnel> weak = weak_from_this();
    tunnelQueue_->async([weak] {
        if (auto self = weak.lock()) self->onTunnelQueuePumpAll();
    });
}

// Channels whose close waits for the server's answer are freed once it has
// come; the socket's readiness brings it.
void TWLSSHTunnel::onTunnelQueueFinishClosing() {
    if (closingChannels_.isEmpty() || !sshSession_) return;
    // LIBSSH2_ERROR_EAGAIN means that the close is still under way, and the channel stays for the
    // next pump. Success and other errors both take it off the list.
    closingChannels_.removeIf([](LIBSSH2_CHANNEL* c) { return libssh2_channel_free(c) != LIBSSH2_ERROR_EAGAIN; });
    updateReadNotifier();
}

// ---- Teardown

void TWLSSHTunnel::closeTunnel() {
    tunnelQueue_->sync([this] { onTunnelQueueTeardown(); });
}

// Leaves no session and no socket behind and may run repeatedly: the destructor calls it again
// after closeTunnel(), and the null and -1 checks then skip the work.
void TWLSSHTunnel::onTunnelQueueTeardown() {
    // Emptying the list and clearing the owners first keeps connections from calling back into the
    // tunnel while they are torn down. They let go of their channels before the session is freed.
    const auto connections = std::move(tunnels_);
    tunnels_.clear();
    for (const auto& c : connections) {
        c->setOwner({});
        c->onTunnelQueueTeardown();
    }
    closingChannels_.clear();  // the session frees them
    // Must go before the socket is closed, or it would watch a descriptor number that the system
    // may hand out again.
    delete readNotifier_;
    readNotifier_ = nullptr;
    passwordForInteractiveAuth_.clear();
    if (sshSession_) {
        // In non-blocking mode the disconnect message could return with LIBSSH2_ERROR_EAGAIN
        // before it was sent.
        libssh2_session_set_blocking(sshSession_, 1);
        libssh2_session_disconnect_ex(sshSession_, SSH_DISCONNECT_BY_APPLICATION, "Normal Shutdown", "");
        // Channels still closing give up at once instead of waiting for the server.
        if (sshSocket_ >= 0) ::shutdown(sshSocket_, SHUT_RDWR);
        libssh2_session_free(sshSession_);
        sshSession_ = nullptr;
    }
    // Also covers an opening that failed after the connect but before a session existed.
    if (sshSocket_ >= 0) {
        ::shutdown(sshSocket_, SHUT_RDWR);
        ::close(sshSocket_);
        sshSocket_ = -1;
    }
}

}  // namespace TarnwellCore
