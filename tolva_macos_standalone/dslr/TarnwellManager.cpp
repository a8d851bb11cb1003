/*
 * Holds the manager's shared state behind one mutex: the camera wrapper, the capture session, the
 * frame-rate choice and the list of frame waiters. Getters return copies taken under the lock, so
 * a changed wrapper copy has no effect until it is set again. Setters swap the value under the
 * lock and do their follow-up work after releasing it. A live-view frame goes through
 * liveViewFrameArrived, which signals the semaphores that waitForLiveViewFrame registers and
 * blocks on.
 */
#include "dslr/TarnwellManager.h"

#include "dslr/TarnwellSession.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QVariant>
#include <algorithm>

namespace tolva {

TarnwellManager& TarnwellManager::shared() { return contextSlot<TarnwellManager>(); }

TarnwellManager::~TarnwellManager() {
    // Only a manager that installed the source removes it; one that never had a wrapper set leaves
    // the selection alone.
    if (installedSource_) CameraSelection::setTarnwellCameraSource({});
    for (const auto& [session, timer] : shotTimers_) platform::Clock::shared().cancel(timer);
}

std::optional<TarnwellCamera> TarnwellManager::tarnwellCamera() const {
    std::lock_guard lock(m_);
    return camera_;
}

void TarnwellManager::setTarnwellCamera(std::optional<TarnwellCamera> camera) {
    {
        std::lock_guard lock(m_);
        camera_ = std::move(camera);
        installedSource_ = true;
    }
    // The source looks the wrapper up at each question, so it follows later changes, and answers
    // none once the manager or its wrapper is gone.
    CameraSelection::setTarnwellCameraSource([weak = weak_from_this()]() -> std::optional<TarnwellCameraFacts> {
        const auto self = weak.lock();
        const auto c = self ? self->tarnwellCamera() : std::nullopt;
        return c ? std::optional(c->facts) : std::nullopt;
    });
}

std::optional<bool> TarnwellManager::currentLiveviewIsHighFrameRate() const {
    std::lock_guard lock(m_);
    return currentLiveviewIsHighFrameRate_;
}

void TarnwellManager::setCurrentLiveviewIsHighFrameRate(std::optional<bool> high) {
    std::lock_guard lock(m_);
    currentLiveviewIsHighFrameRate_ = high;
}

std::shared_ptr<TarnwellSession> TarnwellManager::session() const {
    std::lock_guard lock(m_);
    return session_;
}

void TarnwellManager::setSession(std::shared_ptr<TarnwellSession> session) {
    // Taken before the pointer is moved into the member below.
    const QString id = session ? session->id.toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil");
    {
        std::lock_guard lock(m_);
        session_ = std::move(session);
    }
    // Runs once the new session is in place, since timers are judged against it, and outside the
    // lock, which is not recursive.
    endStaleShotTimers();
    WLog(QStringLiteral("TarnwellManager: session set, session.id=") + id);
}

bool TarnwellManager::cameraIsConnected() const {
    std::lock_guard lock(m_);
    return camera_ && camera_->facts.connected && camera_->facts.connectionDate.has_value();
}

bool TarnwellManager::slowAutofocus(const QString& model) {
    const auto settings = Current::deviceSettings();
    if (!settings) return false;
    // An unknown model or a missing key yields an empty value at each step and so ends as false.
    return settings->tarnwellSettings.value(model).toMap().value(QStringLiteral("slowAutofocus")).toBool();
}

void TarnwellManager::waitForLiveViewFrame(int count, std::function<void(bool)> completion) {
    bool came = false;
    // A count below 1 is treated as 1. Each round has its own semaphore and its own time limit, so
    // a count of 3 can block for up to about 18 s.
    for (int left = std::max(1, count); left >= 1; --left) {
        WLog(QStringLiteral("TarnwellManager waitForLiveViewFrame()"));
        auto waiter = std::make_shared<platform::DispatchSemaphore>(0);
        {
            std::lock_guard lock(m_);
            frameWaiters_.push_back(waiter);
        }
        // Waits without the lock, because liveViewFrameArrived needs it to find this waiter.
        came = waiter->wait(liveViewFrameWaitSeconds);
        {
            std::lock_guard lock(m_);
            std::erase(frameWaiters_, waiter);
        }
        // The first round that times out ends the wait, and false is reported.
        if (!came) break;
    }
    platform::DispatchQueue::main()->async([completion = std::move(completion), came] {
        WLog(QStringLiteral("TarnwellManager waitForLiveViewFrame, saw frame = ") + (came ? QStringLiteral("true") : QStringLiteral("false")));
        completion(came);
    });
}

void TarnwellManager::liveViewFrameArrived(const OrientedImage& frame) {
    std::vector<std::shared_ptr<platform::DispatchSemaphore>> waiters;
    {
        std::lock_guard lock(m_);
        // Signals go to a copy, so the lock is not held meanwhile. A waiter that has just timed
        // out stays alive through the copy.
        waiters = frameWaiters_;
    }
    for (const auto& w : waiters) w->signal();
    platform::NotificationCenter::defaultCenter().post(liveviewFrameReadyNotification, nullptr,
                                                       {{QStringLiteral("image"), QVariant::fromValue(frame)}});
}

}  // namespace tolva
