#pragma once
// Can the kiosk reach the backend right now? A network path monitor says
// whether there is a path at all; a satisfied path is confirmed by fetching
// "online.txt" from the event web site (first character "1" means online).
// The state is unknown until the first answer, then online or offline; each
// change is posted as a notification, callers that asked early are answered
// once, and the action queue is poked once the gallery client allows it.
//
// The state, the waiting blocks, the probe and the throttler are confined to
// the main queue; isOnline and checkOnline may be called from any thread.

#include "services/NetworkPathMonitor.h"
#include "support/Throttler.h"

#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tolva {

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    static constexpr const char* wentOfflineToOnline = "reachabilityWentOfflineToOnline";
    static constexpr const char* wentOnlineToOffline = "reachabilityWentOnlineToOffline";
    // Defaults key of the probe's address; absent: the event web site's.
    static constexpr const char* onlineTxtURLKey = "Reachability.onlineTxtURL";
    static constexpr double probeTimeoutSeconds = 15.0;
    static constexpr double throttleSeconds = 0.4;

    using Completion = std::function<void(bool online)>;

    // The current context's instance over the system's path monitor, made and
    // started on first use, released with the context.
    static Reachability& shared();
    // An instance of its own (tests); start() begins monitoring.
    static std::shared_ptr<Reachability> create(QUrl onlineTxtURL, std::shared_ptr<NetworkPathMonitor> monitor);
    ~Reachability();

    // The known state; false with a warning line while still unknown.
    bool isOnline() const;
    // Absent block: nothing. Known state: the block runs later on the main
    // queue with the state at the call. Unknown: it runs on the main queue
    // once the first state is known.
    void checkOnline(Completion completion);
    // Probes at once, without throttling; the block runs on the main queue
    // after the probe has set the state.
    void forceCheckAndNotify(Completion completion = {});
    // Sets the state (main queue), posts a change, answers the waiting blocks
    // and pokes the action queue when the gallery client allows it.
    void notifyOfNewStateAndSet(bool online);
    // The action processor's online test: (online, false).
    void checkOnlineForActionQueue(std::function<void(bool, bool)> completion);

    // absent (unknown), true or false.
    std::optional<bool> state() const;
    // Whether a probe is waiting for its answer (main queue).
    bool probing() const { return probesRunning_ > 0; }
    const QUrl& onlineTxtURL() const { return onlineTxtURL_; }
    // Main queue: later probes fetch this address and it is probed at once;
    // the answer of a probe of the old address still running is dropped.
    void setOnlineTxtURL(QUrl url);

    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

private:
    Reachability(QUrl onlineTxtURL, std::shared_ptr<NetworkPathMonitor> monitor);
    void start();
    void pathDidUpdate(NetworkPathMonitor::Status status);
    void probe(Completion completion);

    QUrl onlineTxtURL_;
    std::shared_ptr<NetworkPathMonitor> monitor_;
    std::unique_ptr<Throttler> throttler_;
    // 0 unknown, 1 online, 2 offline: written on the main queue, read anywhere.
    std::atomic<int> state_{0};
    // Main queue only.
    std::vector<Completion> waitingCompletionBlocks_;
    int probeGeneration_ = 0;  // counts address changes
    int probesRunning_ = 0;
    QNetworkAccessManager* session_ = nullptr;
};

}  // namespace tolva
