#include "TarnwellCore/TransportHelpers/PTPIPQueueStreamTransport.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TarnwellCore {

namespace {
// One notifier activation reads at most this much, so writes get their turn.
constexpr qint64 readBudget = 8 << 20;
// A single recv() asks for at most this much.
constexpr qint64 readPiece = 1 << 20;
// Without memory offered by the receiver.
constexpr qsizetype scratchSize = 64 * 1024;

// The address of host:port, numeric or looked up; none when it has none.
bool resolve(const QString& host, quint16 port, sockaddr_storage* out, socklen_t* length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found) return false;
    std::memcpy(out, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}
}  // namespace

PTPIPQueueStreamTransport::PTPIPQueueStreamTransport(RunloopQueuePtr queue, QString host, quint16 port)
    : queue_(std::move(queue)), host_(std::move(host)), port_(port) {}

PTPIPQueueStreamTransport::~PTPIPQueueStreamTransport() {
    close();
    queue_->sync([this] { alive_.reset(); });
}

// Runs `block` on the run-loop thread after the current one, unless the
// transport is gone by then.
void PTPIPQueueStreamTransport::later(std::function<void()> block) {
    queue_->async([alive = std::weak_ptr<int>(alive_), block = std::move(block)] {
        if (alive.lock()) block();
    });
}

void PTPIPQueueStreamTransport::open() {
    queue_->sync([this] {
        if (fd_ >= 0 || disconnectReported_) return;
        sockaddr_storage address{};
        socklen_t length = 0;
        if (!resolve(host_, port_, &address, &length)) {
            // Reported once the caller has had the chance to set everything up.
            later([this] { reportDisconnect(); });
            return;
        }
        fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            later([this] { reportDisconnect(); });
            return;
        }
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
        writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write);
        readNotifier_->setEnabled(false);
        QObject::connect(readNotifier_, &QSocketNotifier::activated, readNotifier_, [this, count = activations_] {
            ++*count;
            readAvailable();
            --*count;
        });
        QObject::connect(writeNotifier_, &QSocketNotifier::activated, writeNotifier_, [this, count = activations_] {
            ++*count;
            writable();
            --*count;
        });
        // Non-blocking: the write notifier tells when the connection is made.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            connected_ = true;
            reached_ = true;
            readNotifier_->setEnabled(true);
            writeNotifier_->setEnabled(false);
        } else if (errno != EINPROGRESS) {
            later([this] { reportDisconnect(); });
        }
    });
}

void PTPIPQueueStreamTransport::closeSocket() {
    for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
        if (!n) continue;
        n->setEnabled(false);
        n->disconnect();
        // Deleted now unless its activation is running: a later deletion
        // is never made when the queue's thread ends with the process.
        if (*activations_ > 0)
            n->deleteLater();
        else
            delete n;
    }
    readNotifier_ = writeNotifier_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
    pending_.clear();
    pendingOffset_ = 0;
}

void PTPIPQueueStreamTransport::close() {
    queue_->sync([this] {
        closeSocket();
        disconnectReported_ = true;  // no delegate calls after close
    });
}

PTPIPQueueTransport::WriteResult PTPIPQueueStreamTransport::write(const QByteArray& bytes) {
    if (fd_ < 0) return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected);
    if (pendingOffset_ == pending_.size()) {
        pending_ = bytes;
        pendingOffset_ = 0;
    } else {
        pending_.append(bytes);
    }
    if (connected_ && !flush())
        return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                               QString::fromLocal8Bit(std::strerror(errno)));
    return qint64(bytes.size());
}

bool PTPIPQueueStreamTransport::flush() {
    while (pendingOffset_ < pending_.size()) {
        const ssize_t n = ::send(fd_, pending_.constData() + pendingOffset_, size_t(pending_.size() - pendingOffset_),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            pendingOffset_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            return true;
        }
        return false;
    }
    pending_.clear();
    pendingOffset_ = 0;
    if (writeNotifier_) writeNotifier_->setEnabled(false);
    return true;
}

void PTPIPQueueStreamTransport::writable() {
    if (fd_ < 0) return;
    if (!connected_) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return reportDisconnect();
        connected_ = true;
        reached_ = true;
        readNotifier_->setEnabled(true);
    }
    if (!flush()) reportDisconnect();
}

void PTPIPQueueStreamTransport::readAvailable() {
    // The delegate may drop the last reference to this transport (or to
    // itself, holding the last one to this) while it takes the bytes: it is
    // kept until the loop is left, and the loop ends once this is gone.
    const auto d = delegate_.lock();
    const std::weak_ptr<int> alive = alive_;
    qint64 budget = readBudget;
    while (fd_ >= 0 && budget > 0) {
        const std::span<char> room = d ? d->receiveBuffer(std::min(budget, readPiece)) : std::span<char>();
        char* into = room.data();
        qint64 wanted = qint64(room.size());
        if (room.empty()) {
            scratch_.resize(scratchSize);
            into = scratch_.data();
            wanted = scratch_.size();
        }
        const ssize_t n = ::recv(fd_, into, size_t(wanted), 0);
        const int error = errno;
        if (!room.empty()) d->transportDidReceiveInto(*this, std::max<ssize_t>(n, 0));
        else if (n > 0 && d) d->transportDidReceive(*this, QByteArray(into, n));
        if (alive.expired()) return;
        if (n > 0) {
            budget -= n;
            continue;
        }
        if (n < 0 && error == EINTR) continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            // All read: acknowledge it now, not after the delayed-ACK pause.
            // A camera that writes each packet as its own segment holds the
            // next one back (Nagle) until this ACK comes.
            const int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            // Wake up again once what the receiver waits for is there.
            const int lowWater = d ? int(std::clamp<qint64>(d->bytesWorthWaitingFor(), 1, 1 << 20)) : 1;
            if (lowWater != lowWater_ && ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater) == 0)
                lowWater_ = lowWater;
            return;
        }
        return reportDisconnect();  // the end of the stream, or its error
    }
}

void PTPIPQueueStreamTransport::reportDisconnect() {
    if (disconnectReported_) return;
    disconnectReported_ = true;
    closeSocket();
    if (auto d = delegate_.lock()) d->transportDidDisconnect(*this);
}

}  // namespace TarnwellCore
