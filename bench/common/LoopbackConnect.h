#pragma once
// A TCP connection to a loopback port from a loopback address of its own
// (127.0.0.2 + source): a server's per-address limits see many clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdint>

namespace benchcommon {

// The socket; -1 when a blocking connect fails. A non-blocking one is
// returned while it connects. timeoutSeconds (0: none) bounds each read and write.
inline int connectFrom(int port, int source, bool blocking, int timeoutSeconds = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (timeoutSeconds > 0) {
        const timeval timeout{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002 + uint32_t(source));
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(0x7f000001);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && blocking) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace benchcommon
