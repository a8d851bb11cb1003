#pragma once
// HTTP file downloads beside their anchor: one plain GET of the same file over
// a bare socket, read until the server closes (what any HTTP client does for
// the same bytes, no more), run in the same iteration as the program's
// download.

#include <QElapsedTimer>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace benchcommon {

// Seconds of one GET of `path` from address:port; aborts when fewer than
// `atLeast` bytes came (headers and body) or a read waits 60 s.
inline double plainGetSeconds(const std::string& address, int port, const std::string& path, qsizetype atLeast) {
    QElapsedTimer t;
    t.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) std::abort();
    std::vector<char> buffer(1 << 20);
    qsizetype total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += n;
    ::close(fd);
    if (total < atLeast) std::abort();
    return t.nsecsElapsed() / 1e9;
}

// Each iteration: the anchor's seconds, then the program's (timed by the
// program's alone). Sets MB_per_s, plain_get_MB_per_s and
// ratio_vs_plain_get (program time over the anchor's).
template <class Anchor, class Program>
void runBesidePlainGet(benchmark::State& state, qsizetype length, Anchor anchorRun, Program programRun) {
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        anchor += anchorRun();
        const double p = programRun();
        state.SetIterationTime(p);
        program += p;
        ++runs;
    }
    const double megabytes = double(length) * runs / 1e6;
    state.counters["MB_per_s"] = megabytes / program;
    state.counters["plain_get_MB_per_s"] = megabytes / anchor;
    state.counters["ratio_vs_plain_get"] = program / anchor;
}

// The bytes of a test file: a pattern that no step can compress away.
inline QByteArray patternedFile(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 31 + i / 4093);
    return bytes;
}

}  // namespace benchcommon
