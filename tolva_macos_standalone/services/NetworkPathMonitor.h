#pragma once
// Reports whether the machine has a usable network path: once at start and
// again at every change, on the main queue.

#include <QString>
#include <functional>
#include <memory>

namespace tolva {

class NetworkPathMonitor {
public:
    enum class Status { satisfied, unsatisfied, requiresConnection, unknown };
    using Handler = std::function<void(Status)>;

    virtual ~NetworkPathMonitor() = default;
    // Called once, on the main queue.
    virtual void start(Handler handler) = 0;

    // "satisfied", "unsatisfied", "requiresConnection", "unknown".
    static QString description(Status status);

    // Qt's network information where a backend knows the state, else a poll
    // of the network interfaces every pollSeconds; the first status is
    // reported at once, so the state never stays unknown.
    static std::shared_ptr<NetworkPathMonitor> system(double pollSeconds = 5.0);
};

}  // namespace tolva
