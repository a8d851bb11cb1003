/*
 * Tells whether the machine has a usable IPv4 link and posts a notification when that changes. The
 * constructor reads the status once; afterwards a netlink monitor on the main thread wakes on link
 * or address changes, reads the interfaces again and passes the result to setStatus. lock_ guards
 * the monitor pointer and the last known SSID, and notifications are posted with it released.
 */
#include "TarnwellCore/Discovery/WiFiReachability.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TarnwellCore {

// A netlink socket for link and IPv4 address changes, watched on the main
// thread; each batch of messages makes the monitor read the links again.
class WiFiReachability::Monitor : public QObject {
public:
    Monitor(int fd, std::weak_ptr<WiFiReachability> owner) : fd_(fd), notifier_(fd, QSocketNotifier::Read, this) {
        // Draining comes first, since unread messages would keep the notifier firing. The owner is
        // held weakly, so the monitor does not prolong its life.
        connect(&notifier_, &QSocketNotifier::activated, this, [this, owner] {
            drain();
            if (const auto reachability = owner.lock()) reachability->setStatus(currentPathStatus());
        });
    }
    // The monitor owns the descriptor it was given.
    ~Monitor() override { ::close(fd_); }

    static int openSocket() {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) return -1;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        // Link state and IPv4 addresses are the two things currentPathStatus looks at.
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    // The messages only say that something changed; the state is read anew.
    void drain() {
        char buffer[8192];
        // Ends when recv finds the queue empty and returns -1. A message longer than the buffer is
        // cut off, which does no harm as the content is not used.
        while (::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
    }

    int fd_;
    QSocketNotifier notifier_;
};


std::shared_ptr<WiFiReachability> WiFiReachability::reachability() {
    // Lives for the whole process; never torn down at exit.
    static const auto* shared = new std::shared_ptr<WiFiReachability>(create());
    return *shared;
}

std::shared_ptr<WiFiReachability> WiFiReachability::create() {
    std::shared_ptr<WiFiReachability> instance(new WiFiReachability);
    // Not done in the constructor, because weak_from_this() is empty until the shared_ptr owns the
    // object.
    instance->startMonitor();
    return instance;
}

WiFiReachability::WiFiReachability() : status_(currentPathStatus()) {}

void WiFiReachability::startMonitor() {
    // Socket notifiers need the application's event loop. Without it the status stays as the
    // constructor read it.
    if (!QCoreApplication::instance()) {
        TWL_LOG_WARNING(QStringLiteral("No application object: network links are not watched."));
        return;
    }
    const auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        attachMonitor();
        return;
    }
    // The notifier must live on the main thread. The object may be gone before the block runs,
    // hence the weak pointer.
    main->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->attachMonitor();
    });
}

// Main thread.
void WiFiReachability::attachMonitor() {
    const int fd = Monitor::openSocket();
    if (fd < 0) {
        TWL_LOG_ERROR(QStringLiteral("Cannot open a netlink socket: network links are not watched."));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        monitor_ = new Monitor(fd, weak_from_this());
    }
    // A change between the first read and the socket's start is caught here.
    setStatus(currentPathStatus());
}

WiFiReachability::~WiFiReachability() {
    std::lock_guard<std::mutex> guard(lock_);
    // The last reference may be dropped on another thread, while the monitor has to be destroyed
    // on its own.
    if (monitor_) monitor_->deleteLater();
}

void WiFiReachability::setStatus(ReachabilityStatus status) {
    // exchange() returns the old value, so setting the same status again posts nothing.
    if (status_.exchange(status) != status) postChange();
}

std::optional<QString> WiFiReachability::lastKnownSSID() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastKnownSSID_;
}

// Forgets the SSID and posts only if there was one; a second call in a row stays silent. The post
// comes after the lock is released, so an observer can call lastKnownSSID() without a deadlock.
void WiFiReachability::postNotificationIfSSIDChanged() {
    bool hadSSID;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hadSSID = lastKnownSSID_.has_value();
        lastKnownSSID_.reset();
    }
    if (hadSSID) postChange();
}

void WiFiReachability::postChange() {
    platform::NotificationCenter::defaultCenter().post(reachabilityChangedNotificationName(), this);
}

// Any interface counts, wired ones too, if it has an IPv4 address, is up and running, and is not
// loopback. One that is up with its cable out lacks IFF_RUNNING and does not count. A failed query
// reads as unreachable.
WiFiReachability::ReachabilityStatus WiFiReachability::currentPathStatus() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return ReachabilityStatus::unreachable;
    bool usable = false;
    for (const ifaddrs* i = list; i && !usable; i = i->ifa_next) {
        const unsigned wanted = IFF_UP | IFF_RUNNING;
        // ifa_addr may be null for an interface without an address, so it is tested before its
        // family is read.
        usable = i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & wanted) == wanted &&
                 !(i->ifa_flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return usable ? ReachabilityStatus::reachable : ReachabilityStatus::unreachable;
}

}  // namespace TarnwellCore
