#pragma once
// The anchor of the camera-transfer benchmarks: one transfer over a raw
// loopback TCP connection, and the median of a run's samples.

#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace benchanchor {

inline constexpr qsizetype rawChunk = 1 << 20;

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A socket listening on a loopback port of the system's choice, `addr` its address.
inline int listenOnLoopback(sockaddr_in& addr) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    return listener;
}

// One transfer of `size` bytes over a loopback TCP connection; seconds taken.
// With `wholeSource` the sender sends from a buffer as large as the object,
// as the simulated camera does, so both sides read their source alike (made
// before the clock starts, released before GetObject runs); without, it sends
// one 1 MiB buffer again and again, which stays in the cache.
inline double rawTransfer(qsizetype size, bool wholeSource) {
    const QByteArray source(wholeSource ? size : std::min(size, rawChunk), 'r');
    sockaddr_in addr{};
    const int listener = listenOnLoopback(addr);
    std::thread sender([&] {
        const int s = ::accept(listener, nullptr, nullptr);
        for (qsizetype sent = 0; sent < size;) {
            const char* from = source.constData() + (wholeSource ? sent : 0);
            const ssize_t n = ::send(s, from, size_t(std::min<qsizetype>(rawChunk, size - sent)), 0);
            if (n <= 0) break;
            sent += n;
        }
        ::close(s);
    });
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto start = std::chrono::steady_clock::now();
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    QByteArray received(size, Qt::Uninitialized);  // gathered like a data phase
    for (qsizetype got = 0; got < size;) {
        const ssize_t n = ::recv(c, received.data() + got, size_t(std::min<qsizetype>(rawChunk, size - got)), 0);
        if (n <= 0) break;
        got += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();
    ::close(c);
    ::close(listener);
    return seconds;
}

// One PTP/IP exchange's bytes over raw loopback TCP, on one connection kept
// for the whole run as a PTP/IP session is: the client writes a request of
// `requestBytes`, the peer answers with `replyBytes` in one write, and the
// client reads them all. Both ends set TCP_NODELAY, as a peer that answers
// at once would.
class RawExchange {
public:
    RawExchange(qsizetype requestBytes, qsizetype replyBytes)
        : request_(requestBytes, 'q'), reply_(replyBytes, 'a'), received_(replyBytes, Qt::Uninitialized) {
        sockaddr_in addr{};
        const int listener = listenOnLoopback(addr);
        peer_ = std::thread([this, listener] {
            const int s = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            noDelay(s);
            QByteArray in(request_.size(), Qt::Uninitialized);
            while (readAll(s, in.data(), in.size()) && writeAll(s, reply_.constData(), reply_.size())) {
            }
            ::close(s);
        });
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval timeout{10, 0};  // a lost peer ends the run instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        noDelay(fd_);
    }
    ~RawExchange() {
        ::shutdown(fd_, SHUT_RDWR);
        peer_.join();
        ::close(fd_);
    }
    // Seconds for one exchange; negative when the connection failed.
    double operator()() {
        const auto start = std::chrono::steady_clock::now();
        if (!writeAll(fd_, request_.constData(), request_.size()) || !readAll(fd_, received_.data(), received_.size()))
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    static void noDelay(int s) {
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    static bool readAll(int s, char* into, qsizetype n) {
        for (qsizetype got = 0; got < n;) {
            const ssize_t r = ::recv(s, into + got, size_t(n - got), 0);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }
    static bool writeAll(int s, const char* from, qsizetype n) {
        for (qsizetype sent = 0; sent < n;) {
            const ssize_t r = ::send(s, from + sent, size_t(n - sent), MSG_NOSIGNAL);
            if (r <= 0) return false;
            sent += r;
        }
        return true;
    }

    QByteArray request_, reply_, received_;
    std::thread peer_;
    int fd_ = -1;
};

// The bytes of a PTP/IP exchange around a data-in phase of `data` bytes:
// the Operation Request with `parameters` words, and Start Data, End Data
// carrying the data, and the Operation Response without parameters.
inline qsizetype requestPacketBytes(int parameters) { return 18 + 4 * parameters; }
inline qsizetype dataInReplyBytes(qsizetype data) { return 20 + 12 + data + 14; }

// A run's samples beside the raw transfer, reported as the median ratio of raw
// time to measured time ("of_raw_tcp") and the median measured rate.
struct BesideRaw {
    std::vector<double> ratios, rates;
    void add(double rawSeconds, double seconds, qsizetype bytes) {
        ratios.push_back(rawSeconds / seconds);
        rates.push_back(double(bytes) / seconds);
    }
    template <class State>
    void report(State& state, qsizetype bytes) const {
        state.SetBytesProcessed(int64_t(bytes) * state.iterations());
        state.counters["of_raw_tcp"] = median(ratios);
        state.counters["stream_MBps"] = median(rates) / 1e6;
    }
};

}  // namespace benchanchor
