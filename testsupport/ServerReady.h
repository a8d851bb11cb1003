#pragma once
// Waits, with a bound, until a loopback HTTP server started on its own thread
// accepts connections. Polled: the HTTP library has no readiness signal.

#include <chrono>
#include <thread>

namespace testsupport {

template <class Server>
bool waitUntilServerRuns(const Server& server, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testsupport
