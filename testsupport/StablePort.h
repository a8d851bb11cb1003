#pragma once
// A loopback port for a service a test starts again on the same port: below
// the kernel's range of ephemeral ports, so that no outgoing connection of
// another process takes it in the meantime. One per test process and
// offset (a process that runs several services gives each its own).
#include <fstream>
#include <unistd.h>

namespace testsupport {

inline int stableServicePort(int offset = 0) {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = 10000;
    const int span = low - first > 1000 ? low - first : 1000;
    return first + int((::getpid() + offset) % span);
}

}  // namespace testsupport
