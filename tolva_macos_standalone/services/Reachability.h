#pragma once
// Can the kiosk reach the backend right now? A network path monitor says
// whether there is a path at all; a satisfied path is confirmed by fetching
// "online.txt" from the event web site (first character "1" means online).
// The state is unknown until the first answer, then online or offline; each
// change is posted as a notification, callers that asked early are answered
// once, and the action queue is poked once the gallery client allows it.
// A path alone does not make the backend reachable: a request to it that
// gets no answer while online (or one answered while offline) probes again,
// and while work is pending the backend is probed every
// pendingWorkCheckSeconds, so a stopped backend counts as offline.
//
// The state, the waiting blocks, the probe and the throttler are confined to
// the main queue; isOnline and checkOnline may be called from any thread.

#include "services/NetworkPathMonitor.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/Throttler.h"

#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class ServiceNetworkAccessManager;

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    static constexpr const char* wentOfflineToOnline = "reachabilityWentOfflineToOnline";
    static constexpr const char* wentOnlineToOffline = "reachabilityWentOnlineToOffline";
    // Defaults key of the probe's address; absent: the event web site's.
    static constexpr const char* onlineTxtURLKey = "Reachability.onlineTxtURL";
    static constexpr double probeTimeoutSeconds = 15.0;
    static constexpr double throttleSeconds = 0.4;
    static constexpr double pendingWorkCheckSeconds = 15.0;

    using Completion = std::function<void(bool online)>;

    // The current context's instance over the system's path monitor, made and
    // started on first use, released with the context.
    static Reachability& shared();
    // An instance of its own (tests); start() begins monitoring.
    static std::shared_ptr<Reachability> create(QUrl onlineTxtURL, std::shared_ptr<NetworkPathMonitor> monitor);
    // The current context's instance if it has been made, else none.
    static std::shared_ptr<Reachability> existing();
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

    // A request to the backend ended (any thread): reachedServer is false when
    // no answer came (refused, timed out, cut off). One that contradicts the
    // state makes a (throttled) probe.
    void requestDidFinish(bool reachedServer);
    // Main queue: whether work waits for the backend (default: stored actions
    // of the action processor). Checked now and whenever the action progress
    // changes; while it holds, the backend is probed on a timer.
    void setPendingWork(std::function<bool()> pending);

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
    void throttledProbe();
    void armPendingWorkCheck();

    QUrl onlineTxtURL_;
    std::shared_ptr<NetworkPathMonitor> monitor_;
    std::unique_ptr<Throttler> throttler_;
    // 0 unknown, 1 online, 2 offline: written on the main queue, read anywhere.
    std::atomic<int> state_{0};
    // Main queue only.
    std::vector<Completion> waitingCompletionBlocks_;
    int probeGeneration_ = 0;  // counts address changes
    int probesRunning_ = 0;
    ServiceNetworkAccessManager* session_ = nullptr;
    std::function<bool()> pendingWork_;
    quint64 pendingWorkTimer_ = 0;  // a Clock timer id; 0: none
    platform::NotificationCenter::Token progressObserver_;
    platform::NotificationCenter::Token pinObserver_;
};

}  // namespace tolva
