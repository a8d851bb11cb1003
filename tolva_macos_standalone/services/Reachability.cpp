/*
 * Turns path updates, request outcomes and timers into one online or offline state. A satisfied
 * path or a contradicting request goes through the throttler to forceCheckAndNotify and probe,
 * while a lost path skips the fetch. Both ways end in notifyOfNewStateAndSet, which stores the
 * state, posts a change, answers the waiting blocks and arms the next pending-work check. That
 * work is queued on the main queue, so only the state itself is atomic. Instances come from
 * create(), because start() and the callbacks need an object that a shared_ptr already owns.
 */
#include "services/Reachability.h"

#include "Actions/Core/ActionProcessor.h"
#include "services/GalleryServiceFlags.h"
#include "services/ServiceNetworkAccessManager.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBoundaryFinder>


namespace tolva {

namespace {

constexpr int kUnknown = 0, kOnline = 1, kOffline = 2;
const char* const kDefaultOnlineTxtURL = "https://tolva.events/online.txt";

platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

// The first user-perceived character of a strictly decoded UTF-8 body is "1".
bool bodySaysOnline(const QByteArray& body) {
    // Stateless makes a sequence cut off at the end of the body count as an error instead of being
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError() || text.isEmpty()) return false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    // Compares a whole grapheme, so "1\n" and "10" count as online, but "1" followed by a
    // combining accent does not.
    return text.left(end > 0 ? end : 1) == QLatin1String("1");
}

QString describeResponse(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // There is no status when no HTTP answer came, for example after a refused connection.
    if (!status.isValid()) return QStringLiteral("nil");
    return QStringLiteral("HTTP ") + QString::number(status.toInt()) + " " + reply->url().toString();
}

}  // namespace

namespace {
struct SharedReachability {
    std::once_flag made;
    std::shared_ptr<Reachability> instance;
    // Lets existing() look without entering call_once: the release store here pairs with its
    // acquire load, so a reader that sees true also sees the finished instance pointer.
    std::atomic<bool> ready{false};
};
}  // namespace

Reachability& Reachability::shared() {
    SharedReachability& slot = contextSlot<SharedReachability>();
    std::call_once(slot.made, [&slot] {
        // An absent key and an empty string both end as an empty value, so either one selects the
        // default address.
        const QString configured = platform::Defaults::standard().string(onlineTxtURLKey).value_or(QString());
        const QUrl url(configured.isEmpty() ? QString::fromLatin1(kDefaultOnlineTxtURL) : configured);
        slot.instance = create(url, NetworkPathMonitor::system());
        slot.ready.store(true, std::memory_order_release);
    });
    return *slot.instance;
}

std::shared_ptr<Reachability> Reachability::existing() {
    if (!ContextSlots::hasCurrent()) return nullptr;
    SharedReachability& slot = contextSlot<SharedReachability>();
    return slot.ready.load(std::memory_order_acquire) ? slot.instance : nullptr;
}

std::shared_ptr<Reachability> Reachability::create(QUrl onlineTxtURL, std::shared_ptr<NetworkPathMonitor> monitor) {
    std::shared_ptr<Reachability> r(new Reachability(std::move(onlineTxtURL), std::move(monitor)));
    // Must follow the construction above: start() takes weak_from_this(), which is empty until a
    // shared_ptr owns the object.
    r->start();
    return r;
}

Reachability::Reachability(QUrl onlineTxtURL, std::shared_ptr<NetworkPathMonitor> monitor)
    : onlineTxtURL_(std::move(onlineTxtURL)),
      monitor_(std::move(monitor)),
      // On the main queue, like the rest of the state: the probe starts there.
      throttler_(std::make_unique<Throttler>(mainQueue(), throttleSeconds, Throttler::IntervalBehavior::waitUntilEnd)) {}

Reachability::~Reachability() {
    // The last reference may be the one held by a reply's finished handler. The session is the
    // reply's parent, so it is deleted later and not in the middle of that reply's own clean-up.
    if (session_) session_->deleteLater();
    if (pendingWorkTimer_) platform::Clock::shared().cancel(pendingWorkTimer_);
    if (progressObserver_) platform::NotificationCenter::defaultCenter().removeObserver(progressObserver_);
    if (pinObserver_) platform::NotificationCenter::defaultCenter().removeObserver(pinObserver_);
}

void Reachability::start() {
    std::weak_ptr<Reachability> weak = weak_from_this();
    // The session is made inside this block so that it belongs to the main thread, where probe()
    // uses it. The observers and the monitor hold weak references, so none of them keeps the
    // instance alive.
    mainQueue()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->session_ = new ServiceNetworkAccessManager();
        self->session_->setCache(nullptr);
        // A test given to setPendingWork before this block ran is kept; the default only fills the
        // gap.
        if (!self->pendingWork_) {
            self->pendingWork_ = [] {
                const auto processor = Actions::ActionProcessor::shared();
                return processor && processor->processingRemaining() > 0;
            };
        }
        self->progressObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("ActionProgressUpdated"), nullptr, mainQueue(), [weak](const platform::Notification&) {
                if (auto s = weak.lock()) s->armPendingWorkCheck();
            });
        // A probe before the service's certificate was pinned could not trust it.
        self->pinObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::cloud::ServiceClient::certificatePinnedNotification, nullptr, mainQueue(), [weak](const platform::Notification&) {
                if (auto s = weak.lock()) s->throttledProbe();
            });
        self->armPendingWorkCheck();
        // Started last, because a satisfied path leads to a probe, which needs session_.
        self->monitor_->start([weak](NetworkPathMonitor::Status status) {
            if (auto s = weak.lock()) s->pathDidUpdate(status);
        });
    });
}

void Reachability::throttledProbe() {
    std::weak_ptr<Reachability> weak = weak_from_this();
    throttler_->throttle([weak] {
        if (auto self = weak.lock()) self->forceCheckAndNotify();
    });
}

void Reachability::requestDidFinish(bool reachedServer) {
    std::weak_ptr<Reachability> weak = weak_from_this();
    mainQueue()->async([weak, reachedServer] {
        auto self = weak.lock();
        if (!self) return;
        // An unknown state equals neither true nor false. So while unknown, an answered request
        // starts no probe, but an unanswered one does.
        const std::optional<bool> known = self->state();
        // An answer while offline, or none while online or unknown.
        if (reachedServer ? known == false : known != false) {
            WLog(QStringLiteral("Reachability requestDidFinish: a backend request ") +
                 (reachedServer ? QStringLiteral("was answered while offline") : QStringLiteral("got no answer")) + ", checking");
            self->throttledProbe();
        }
    });
}

void Reachability::setPendingWork(std::function<bool()> pending) {
    platform::assertOnMain();
    pendingWork_ = std::move(pending);
    armPendingWorkCheck();
}

void Reachability::armPendingWorkCheck() {
    // At most one timer runs at a time. Before start() has made the session nothing is armed;
    // start() calls this again once it has.
    if (pendingWorkTimer_ || !session_ || !pendingWork_ || !pendingWork_()) return;
    std::weak_ptr<Reachability> weak = weak_from_this();
    pendingWorkTimer_ = platform::Clock::shared().scheduleAfter(platform::seconds(pendingWorkCheckSeconds), [weak] {
        mainQueue()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the probe, or armPendingWorkCheck would take the fired timer for a
            // running one and never arm another. With no other trigger, a probe that times out
            // after 15 s is followed by the next one about 30 s after it began. If the work is
            // done, the chain stops here until something arms it again.
            self->pendingWorkTimer_ = 0;
            // The probe's answer arms the next check while work is pending.
            if (self->pendingWork_ && self->pendingWork_()) self->forceCheckAndNotify();
        });
    });
}

void Reachability::pathDidUpdate(NetworkPathMonitor::Status status) {
    if (status == NetworkPathMonitor::Status::satisfied) {
        // A satisfied path does not set the state by itself; the state stays as it was until the
        // probe answers.
        throttledProbe();
        return;
    }
    // A probe already scheduled still runs and sets the state from its result.
    notifyOfNewStateAndSet(false);
}

void Reachability::setOnlineTxtURL(QUrl url) {
    platform::assertOnMain();
    if (url == onlineTxtURL_) return;
    onlineTxtURL_ = std::move(url);
    // Marks running probes as outdated: one started under generation 0 finds 1 when it answers,
    // and its result is not used.
    ++probeGeneration_;
    forceCheckAndNotify();
}

std::optional<bool> Reachability::state() const {
    const int s = state_.load();
    if (s == kUnknown) return std::nullopt;
    return s == kOnline;
}

bool Reachability::isOnline() const {
    const std::optional<bool> s = state();
    if (!s) {
        WLog("Reachability isOnline: WARNING, accessing reachability before first monitor path update. Returning offline");
        return false;
    }
    return *s;
}

void Reachability::checkOnline(Completion completion) {
    if (!completion) return;
    // The state is read on the caller's thread, so a known answer is the one at the call, even if
    // it changes before the block runs. That answer is given even if the instance has gone by
    // then; a caller still waiting for the first state gets none in that case.
    const std::optional<bool> atCall = state();
    std::weak_ptr<Reachability> weak = weak_from_this();
    mainQueue()->async([weak, atCall, completion = std::move(completion)]() mutable {
        if (atCall) {
            completion(*atCall);
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        // The first state may have been set since the call.
        if (const std::optional<bool> now = self->state()) {
            completion(*now);
            return;
        }
        // The check above and this push run in one main-queue block, and the waiting list is
        // emptied on that queue too, so no first answer can slip in between.
        self->waitingCompletionBlocks_.push_back(std::move(completion));
    });
}

void Reachability::checkOnlineForActionQueue(std::function<void(bool, bool)> completion) {
    checkOnline([completion = std::move(completion)](bool online) {
        if (completion) completion(online, false);
    });
}

void Reachability::forceCheckAndNotify(Completion completion) {
    // A strong reference keeps the instance until the probe has started. create() queues start()'s
    // block before it hands out the instance, so this block is queued behind the one that makes
    // session_.
    auto self = shared_from_this();
    mainQueue()->async([self, completion = std::move(completion)]() mutable { self->probe(std::move(completion)); });
}

void Reachability::probe(Completion completion) {
    QNetworkRequest request(onlineTxtURL_);
    // A stored copy would say "1" with the backend gone, so the fetch skips the cache and its
    // answer is not saved there.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = session_->get(request);
    // The time-out reads the Clock like every other delay; the answer ends it.
    QPointer<QNetworkReply> watched(reply);
    // Aborting makes the reply finish with an error, so a time-out runs through the same handler
    // as any other answer and counts as offline. The guarded pointer turns null if the reply has
    // been deleted before the queued block runs.
    const auto timeout = platform::Clock::shared().scheduleAfter(platform::seconds(probeTimeoutSeconds), [watched] {
        mainQueue()->async([watched] {
            if (watched && watched->isRunning()) watched->abort();
        });
    });
    // The instance and the completion stay alive until the answer.
    auto self = shared_from_this();
    ++probesRunning_;
    // The generation is copied when the request is sent, to be compared with the current one at
    // the answer. With the reply as context object, the handler and the references it holds go
    // away with the reply.
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, timeout, generation = probeGeneration_, completion = std::move(completion)] {
        platform::Clock::shared().cancel(timeout);
        reply->deleteLater();
        --self->probesRunning_;
        // It asked an address that is no longer the probe's: ask the new one.
        if (generation != self->probeGeneration_) {
            // A caller who waits is answered from the new address. Without one there is nothing to
            // repeat, since setOnlineTxtURL has already asked for its own probe.
            if (completion) self->probe(completion);
            return;
        }
        const QByteArray body = reply->readAll();
        // Only the body decides, not the HTTP status: a login page served with status 200 that
        // begins with "<" means offline.
        const bool online = bodySaysOnline(body);
        if (!online) {
            const QString error = reply->error() == QNetworkReply::NoError ? QStringLiteral("nil") : reply->errorString();
            WLog("Reachability monitorDidUpdatePath: path is connected, but we are NOT online. Response: " +
                 describeResponse(reply) + ". Error: " + error);
        }
        self->notifyOfNewStateAndSet(online);
        if (completion) completion(online);
    });
}

void Reachability::notifyOfNewStateAndSet(bool online) {
    if (!mainQueue()->isCurrent()) {
        auto self = shared_from_this();
        // Calls from other threads start over on the main queue, so the comparison with the known
        // state and the store cannot interleave with another update.
        mainQueue()->async([self, online] { self->notifyOfNewStateAndSet(online); });
        return;
    }
    // An answer that comes after the program's state has gone has no one to tell.
    if (!ContextSlots::hasCurrent()) return;
    const QString text = online ? QStringLiteral("online") : QStringLiteral("offline");
    const std::optional<bool> known = state();
    // An unknown state always counts as a change, so a first answer of false posts
    // wentOnlineToOffline although the state was never online.
    if (known && *known == online) {
        WLog("Reachability notifyOfNewStateAndSet: " + text + " - no change");
    } else {
        // Stored before the post, so an observer that reads state() sees the new value.
        state_.store(online ? kOnline : kOffline);
        WLog("Reachability notifyOfNewStateAndSet: " + text + ", notifying...");
        platform::NotificationCenter::defaultCenter().post(online ? wentOfflineToOnline : wentOnlineToOffline);
    }
    std::vector<Completion> waiting;
    // The list is taken out first, so a block that leads back into this method finds it empty and
    // no block is answered twice.
    waiting.swap(waitingCompletionBlocks_);
    for (auto& block : waiting) block(online);
    // Reached on unchanged answers too, so the action queue hears of every result, not only of
    // changes.
    if (GalleryServiceFlags::didCallReachabilityChanged().load())
        if (auto processor = Actions::ActionProcessor::shared()) processor->reachabilityChanged();
    // Keeps the periodic check going: each answer arms the next one as long as work is pending.
    armPendingWorkCheck();
}

}  // namespace tolva
