#pragma once
// A loopback port for a service a test starts again on the same port: below
// the kernel's range of ephemeral ports, so that no outgoing connection of
// another process takes it in the meantime. One per test process and
// offset (a process that runs several services gives each its own, below
// 16): the first port free on 127.0.0.1 from one the process id picks.
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

inline bool loopbackPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

inline int stableServicePort(int offset = 0) {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = 10000;
    const int span = low - first > 1000 ? low - first : 1000;
    // A block of 16 ports per process id, so that processes started one
    // after another (consecutive ids) never start from each other's ports.
    const int blocks = span / 16;
    const int start = int((::getpid() % blocks) * 16 + offset % 16);
    for (int i = 0; i < span; ++i) {
        const int port = first + (start + i) % span;
        if (loopbackPortFree(port)) return port;
    }
    return first + start;
}

}  // namespace testsupport
