#pragma once
// The anchor of the camera-transfer benchmarks: one transfer over a raw
// loopback TCP connection, and the median of a run's samples.

#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>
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

// One transfer of `size` bytes over a loopback TCP connection; seconds taken.
// With `wholeSource` the sender sends from a buffer as large as the object,
// as the simulated camera does, so both sides read their source alike (made
// before the clock starts, released before GetObject runs); without, it sends
// one 1 MiB buffer again and again, which stays in the cache.
inline double rawTransfer(qsizetype size, bool wholeSource) {
    const QByteArray source(wholeSource ? size : std::min(size, rawChunk), 'r');
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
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
