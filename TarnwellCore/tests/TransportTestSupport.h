#pragma once
// Shared pieces of the transport tests: a thread-safe event log and waiting.

#include "MainQueueDrain.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransportDelegate.h"
#include "testsupport/MainLoop.h"

#include <QString>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>

#include "CoreTestPrinters.h"

namespace transporttest {

// Lines recorded from any thread, read by the test.
class Log {
public:
    void add(const QString& line) {
        std::lock_guard lock(m_);
        lines_.append(line);
    }
    QStringList lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    int size() const {
        std::lock_guard lock(m_);
        return int(lines_.size());
    }
    bool waitFor(int count, int timeoutMs = 10000) const {
        return testsupport::spinUntil([&] { return size() >= count; }, timeoutMs);
    }
    void clear() {
        std::lock_guard lock(m_);
        lines_.clear();
    }

private:
    mutable std::mutex m_;
    QStringList lines_;
};

// Lets what the clock or the camera set off run to its end: the transport
// queue, its channels' threads and the test's queue, a few rounds (a failure
// passes from one to another and back).
inline void settle(TarnwellCore::TWLPTPIPTransport& transport, const platform::DispatchQueuePtr& testQueue) {
    for (int round = 0; round < 3; ++round) {
        const auto channels = transport.transportQueue()->syncResult([&] {
            return QList<TarnwellCore::PTPIPQueuePtr>{transport.mainPTPQueue(), transport.eventPTPQueue()};
        });
        for (const auto& channel : channels)
            if (channel) channel->runloopQueue()->sync([] {});
        testQueue->sync([] {});
    }
}

// A TCP socket listening on 127.0.0.1 at a free port, and that port (0 when
// it failed). A receive buffer size > 0 is what its connections start with.
inline int listenOnLoopback(quint16* port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    *port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        *port = ntohs(a.sin_port);
    return fd;
}

// A transport delegate that logs "event <described message>" and
// "failure <code>".
class DelegateLog : public TarnwellCore::TWLPTPTransportDelegate {
public:
    using Describe = std::function<QString(const TarnwellCore::TWLPTPMessage&)>;
    DelegateLog(Log& log, Describe describe) : log_(log), describe_(std::move(describe)) {}
    void transportDidReceiveEventMessage(TarnwellCore::TWLPTPTransport&, const TarnwellCore::TWLPTPMessage& m) override {
        log_.add("event " + describe_(m));
    }
    void transportDidEncounterTransportFailure(TarnwellCore::TWLPTPTransport&, const platform::Error& e) override {
        log_.add(QStringLiteral("failure %1").arg(e.code));
    }

private:
    Log& log_;
    Describe describe_;
};

}  // namespace transporttest
