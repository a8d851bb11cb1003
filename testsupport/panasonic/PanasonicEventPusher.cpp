/*
 * Plays the camera's end of an event push over a plain TCP socket: two helpers build the bytes,
 * and the connection sends them and watches for the peer to hang up. The constructor leaves either
 * a connected, blocking socket or a descriptor of -1, which the other methods check before they
 * use it. The reading methods take bytes from that one socket, so what one of them has consumed
 * the others no longer see.
 */
#include "testsupport/panasonic/PanasonicEventPusher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace panasonicsim {

QByteArray eventBody(const QString& word) {
    return "<?xml version=\"1.0\"?>\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
           "<X_Panasonic_Cam_Sync>" + word.toUtf8() + "</X_Panasonic_Cam_Sync></e:property></e:propertyset>";
}

// Each header line must bring its own CRLF, because the CRLF added after them forms the blank line
// before the body. No Content-Length is added; a push that needs one gets it through
// `headerLines`.
QByteArray eventPush(const QByteArray& body, const QByteArray& headerLines) {
    return "NOTIFY /ios HTTP/1.1\r\nHOST: 127.0.0.1:8000\r\nCONTENT-TYPE: text/xml\r\n" + headerLines + "\r\n" + body;
}

EventPusher::EventPusher(const QString& from, const QString& to, quint16 port, int timeoutMs) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    // The port stays 0, so the kernel picks the source port and only the address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.toLatin1().constData(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, to.toLatin1().constData(), &remote.sin_addr);
    // Non-blocking only while connecting, so that `timeoutMs` bounds the wait; the old flags are
    // put back afterwards.
    const int flags = ::fcntl(socket_, F_GETFL);
    ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    bool ok = ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (ok && ::connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        pollfd p{socket_, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also turns writable when the connect fails, so SO_ERROR has the last word.
        ok = errno == EINPROGRESS && ::poll(&p, 1, timeoutMs) == 1 &&
             ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::fcntl(socket_, F_SETFL, flags);
    if (!ok) {
        ::close(socket_);
        socket_ = -1;
    }
}

EventPusher::~EventPusher() {
    if (socket_ >= 0) ::close(socket_);
}

bool EventPusher::write(const QByteArray& bytes) {
    // A partly sent buffer counts as a failure too.
    return socket_ >= 0 && ::send(socket_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

QByteArray EventPusher::readUntilClosed(int timeoutMs) {
    QByteArray received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (socket_ >= 0 && received.size() < 65536) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        char buffer[1024];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, int(n));
    }
    return received;
}

bool EventPusher::isClosed() {
    while (socket_ >= 0 && !closed_ && received_.size() < 65536) {
        char buffer[1024];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, int(n));
            continue;
        }
        // Nothing to read right now means still open; end of stream and other errors set `closed_`
        // for good.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        closed_ = true;
    }
    return closed_;
}

// Discards whatever arrives while waiting; without a socket the answer is false, not true.
bool EventPusher::waitForClose(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (socket_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char buffer[1024];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

}  // namespace panasonicsim
