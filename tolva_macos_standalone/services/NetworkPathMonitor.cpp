/*
 * Works out whether the machine has a network path and tells a handler when the answer changes.
 * Qt's reachability signal and a repeating timer both lead to evaluate(), which compares the
 * current status with the last one reported. start() ends with an evaluation of its own, so the
 * handler hears the first status before start() returns.
 */
#include "services/NetworkPathMonitor.h"

#include "platform/foundation/DispatchQueue.h"
#include "support/DispatchTimer.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <optional>

namespace tolva {

QString NetworkPathMonitor::description(Status status) {
    switch (status) {
    case Status::satisfied: return QStringLiteral("satisfied");
    case Status::unsatisfied: return QStringLiteral("unsatisfied");
    case Status::requiresConnection: return QStringLiteral("requiresConnection");
    default: return QStringLiteral("unknown");
    }
}

namespace {

// One interface is enough if it is up, running, not loopback and has an address beyond its own
// link. An interface with only a 169.254.x.x or fe80:: address does not count.
NetworkPathMonitor::Status interfaceStatus() {
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
        const auto flags = nif.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nif.addressEntries())
            if (!entry.ip().isLoopback() && !entry.ip().isLinkLocal()) return NetworkPathMonitor::Status::satisfied;
    }
    return NetworkPathMonitor::Status::unsatisfied;
}

class SystemPathMonitor : public NetworkPathMonitor, public std::enable_shared_from_this<SystemPathMonitor> {
public:
    explicit SystemPathMonitor(double pollSeconds) : pollSeconds_(pollSeconds) {}

    void start(Handler handler) override {
        handler_ = std::move(handler);
        // This comes before instance(), which gives null until a backend is loaded. If none loads,
        // the timer alone drives the checks.
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
        // Both callbacks hold the monitor weakly: the timer is a member, so a strong pointer in
        // its block could keep the monitor alive through itself, and Qt's object may outlive the
        // monitor.
        std::weak_ptr<SystemPathMonitor> weak = weak_from_this();
        if (QNetworkInformation* info = QNetworkInformation::instance())
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, [weak] {
                if (auto self = weak.lock()) self->evaluate();
            });
        poll_ = DispatchTimer::make(platform::DispatchQueue::main());
        poll_->schedule(pollSeconds_, true, [weak](const DispatchTimerPtr&) {
            if (auto self = weak.lock()) self->evaluate();
        });
        evaluate();
    }

private:
    // The backend's answer when it knows one, else the interfaces.
    static Status current() {
        if (QNetworkInformation* info = QNetworkInformation::instance()) {
            switch (info->reachability()) {
            case QNetworkInformation::Reachability::Disconnected: return Status::unsatisfied;
            // A path to the local network is enough; internet access is not required.
            case QNetworkInformation::Reachability::Local:
            case QNetworkInformation::Reachability::Site:
            case QNetworkInformation::Reachability::Online: return Status::satisfied;
            // Unknown reachability falls through to the interfaces.
            default: break;
            }
        }
        return interfaceStatus();
    }

    void evaluate() {
        const Status now = current();
        // last_ is empty at first, so the first status always differs and is reported.
        if (last_ == now) return;
        last_ = now;
        handler_(now);
    }

    double pollSeconds_;
    Handler handler_;
    DispatchTimerPtr poll_;
    std::optional<Status> last_;
};

}  // namespace

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::system(double pollSeconds) {
    return std::make_shared<SystemPathMonitor>(pollSeconds);
}

}  // namespace tolva
