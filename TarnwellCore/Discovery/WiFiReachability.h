#pragma once
// Watches the computer's network links and posts "WiFiReachabilityDidChange"
// on the default notification centre (object: the instance, no user info)
// whenever a usable path appears or disappears. A path is usable while some
// up, running, non-loopback interface has an IPv4 address. Link and address
// changes come from a netlink socket watched on the main thread, so the
// notifications arrive there.

#include "platform/foundation/RawValue.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace TarnwellCore {

inline constexpr const char* WiFiReachabilityDidChange = "WiFiReachabilityDidChange";

class WiFiReachability : public std::enable_shared_from_this<WiFiReachability> {
public:
    enum class ReachabilityStatus : int { unreachable = 0, reachable = 1 };
    friend constexpr int rawValue(ReachabilityStatus s) { return static_cast<int>(s); }
    friend std::optional<ReachabilityStatus> fromRawValue(platform::RawTag<ReachabilityStatus>, qint64 raw) {
        if (raw == 0 || raw == 1) return static_cast<ReachabilityStatus>(raw);
        return std::nullopt;
    }

    // The shared monitor, created on first access (the library's start-up
    // touches it once).
    static std::shared_ptr<WiFiReachability> reachability();
    static QString reachabilityChangedNotificationName() { return QString::fromLatin1(WiFiReachabilityDidChange); }

    // A new monitor, started. The link watch needs the Qt application object;
    // without one the status is read once and not followed.
    static std::shared_ptr<WiFiReachability> create();
    ~WiFiReachability();

    ReachabilityStatus status() const { return status_.load(); }
    // Stores the status; posts on the calling thread when it changed.
    void setStatus(ReachabilityStatus status);

    std::optional<QString> lastKnownSSID() const;
    // The SSID is not read on this platform and counts as absent: posts only
    // when a previously known SSID is gone.
    void postNotificationIfSSIDChanged();

    // The state of the computer's links right now.
    static ReachabilityStatus currentPathStatus();

    WiFiReachability(const WiFiReachability&) = delete;
    WiFiReachability& operator=(const WiFiReachability&) = delete;

private:
    WiFiReachability();
    void startMonitor();
    void attachMonitor();
    void postChange();

    std::atomic<ReachabilityStatus> status_;
    mutable std::mutex lock_;
    std::optional<QString> lastKnownSSID_;
    class Monitor;
    QPointer<Monitor> monitor_;  // lives on the main thread
};

}  // namespace TarnwellCore
