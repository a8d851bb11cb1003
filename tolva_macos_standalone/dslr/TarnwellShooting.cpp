// The manager's still shots and autofocus. A shot's session is completed by
// the download of its file, by a failed shutter, by the next shot or by its
// time-out, whichever comes first.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellDelays.h"
#include "dslr/TarnwellSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

#include <atomic>

namespace tolva {

namespace {
// Takes stills and runs autofocus for the current camera. takePhoto installs a session in
// session_, switches exposure simulation off if needed and goes on to fireShutter, whose success
// arms timers keyed by the session's id. Whoever ends a session detaches it under m_ and completes
// it after the lock is released. Each replacement or removal of session_ is followed by
// endStaleShotTimers, so that timers of an ended shot do not linger.
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
}  // namespace

// Without an id it takes whatever session is pending; with one, only the session that still has
// that id. Otherwise it returns null and changes nothing. The session is detached but not
// completed, so the caller has to see to that or its completion does not run.
std::shared_ptr<TarnwellSession> TarnwellManager::takeSession(const std::optional<QUuid>& id) {
    std::shared_ptr<TarnwellSession> taken;
    {
        std::lock_guard lock(m_);
        if (!session_ || (id && session_->id != *id)) return nullptr;
        taken = std::exchange(session_, nullptr);
    }
    // Must follow the removal, since staleness is judged against session_, and must stay outside
    // the scope above because it takes m_ itself.
    endStaleShotTimers();
    WLog(QStringLiteral("TarnwellManager: session set, session.id=nil"));
    return taken;
}

// The session is completed only if it is still the pending one, but the return to shooting is
// posted in either case, because a download from the card may still be going on for this id.
void TarnwellManager::expireSession(const QUuid& id, const QString&, const QString& timeoutMessage) {
    // The session is guarded by a short lock: there is no semaphore to time out.
    if (const auto expired = takeSession(id)) {
        WLog(timeoutMessage);
        expired->complete(std::nullopt);
    }
    // A still still being fetched from the card gives the camera back.
    platform::DispatchQueue::main()->async([weak = weak_from_this(), id] {
        if (const auto self = weak.lock()) self->returnToShootingAfterStill(id);
    });
}

// With no connected camera the completion gets nothing at once on the calling thread, and a
// session already pending is left as it is.
void TarnwellManager::takePhoto(std::function<void()> afterShutterBlock, OutputCompletion completion) {
    const auto wrapper = tarnwellCamera();
    if (!wrapper) {
        WLog(QStringLiteral("TarnwellManager takePhoto: ERROR, no tarnwellCamera"));
        if (completion) completion(std::nullopt);
        return;
    }
    if (!wrapper->camera || !wrapper->camera->connected()) {
        WLog(QStringLiteral("TarnwellManager takePhoto: not connected"));
        if (completion) completion(std::nullopt);
        return;
    }
    auto session = std::make_shared<TarnwellSession>(std::move(completion));
    std::shared_ptr<TarnwellSession> earlier;
    {
        std::lock_guard lock(m_);
        // The new session goes in as the old one comes out, in one locked step, so a late time-out
        // or error for the old id can no longer match session_.
        earlier = std::exchange(session_, session);
        // The camera may have been replaced since the wrapper was read, so the flag is set only on
        // the same one.
        if (camera_ && camera_->camera == wrapper->camera) camera_->everBeganTakingPhotos = true;
    }
    endStaleShotTimers();
    if (earlier) {
        WLog(QStringLiteral("TarnwellManager takePhoto: WARNING, existing session, calling it with nil"));
        earlier->complete(std::nullopt);
    }
    WLog(QStringLiteral("TarnwellManager: session set, session.id=") + idText(session->id));
    const auto settings = TarnwellCameraSettings::forModel(wrapper->model);
    if (settings && Current::tarnwellSoftExposureSimulationMode() == Current::TarnwellSoftExposureSimulationMode::on) {
        WLog(QStringLiteral("TarnwellManager takePhoto: applyExposureSimulationSettings -> .off"));
        auto record = *settings;
        // The shutter is fired from the callback and not after this call, so that the simulation
        // change comes first. The block is moved out there, which makes the callback good for one
        // call.
        record.applyExposureSimulationSettings(
            *wrapper, Current::TarnwellSoftExposureSimulationMode::off,
            ifAlive(this, [session, afterShutterBlock = std::move(afterShutterBlock)](TarnwellManager& self) mutable {
                self.fireShutter(session, std::move(afterShutterBlock));
            }));
        return;
    }
    fireShutter(std::move(session), std::move(afterShutterBlock));
}

void TarnwellManager::fireShutter(std::shared_ptr<TarnwellSession> session, std::function<void()> afterShutterBlock) {
    const auto wrapper = tarnwellCamera();
    const auto camera = wrapper ? wrapper->camera : nullptr;
    const QUuid id = session->id;
    const bool fromCard = wrapper && wrapper->browsesCardAfterStills;
    WLog(QStringLiteral("TarnwellManager takePhoto: TAKE PHOTO invokeOneShot, session.id = ") + idText(id));
    // Holds the session strongly and the manager weakly, so a failed shutter can still complete
    // its session after the manager has gone.
    auto shutterDone = [weak = weak_from_this(), session, fromCard, afterShutterBlock = std::move(afterShutterBlock)](
                           const std::optional<platform::Error>& error) {
        if (!error) {
            WLog(QStringLiteral("TarnwellManager TAKE PHOTO completed, executing afterShutterBlock()"));
            if (afterShutterBlock) afterShutterBlock();
            const QUuid id = session->id;
            const auto self = weak.lock();
            if (!self) return;
            // Armed only after the shutter has succeeded, so the time-out does not include the
            // exposure change or the shutter command.
            self->afterShot(id, TarnwellDelays::shared().TIMEOUT_PHOTO_VIDEO, [id](TarnwellManager& manager) {
                manager.expireSession(id, QStringLiteral("TarnwellManager takePhoto timeout block: semaphore timed out ERROR"),
                                      QStringLiteral("TarnwellManager takePhoto: ERROR, TIMED OUT"));
            });
            // The camera has written the still once it settled.
            if (fromCard)
                self->afterShot(id, TarnwellDelays::shared().settleDelay(),
                                [id](TarnwellManager& manager) { manager.fetchStillFromCard(id); });
            return;
        }
        WLog(QStringLiteral("TarnwellManager takePhoto: ERROR - ") + error->localizedDescription());
        const auto self = weak.lock();
        // Taking by id leaves a newer shot's session in place. A null result only changes the log,
        // as the session is completed below either way.
        if (!self || !self->takeSession(session->id))
            WLog(QStringLiteral("TarnwellManager takePhoto invokeOneShot error block: warning, session was missing/different, "
                                "running local completionBlock"));
        // Its own session: a session the next shot or a download already
        // ended stays ended.
        session->complete(std::nullopt);
    };
    // A missing camera goes through the same failure path, so the session is still removed and
    // completed.
    if (!camera) return shutterDone(unknownError());
    // The library's camera is driven from main.
    platform::DispatchQueue::main()->async([camera, shutterDone] {
        camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, shutterDone);
    });
}

// Runs work on main after the delay unless the session has ended by then. Each timer is listed
// with its session's id, which is what lets endStaleShotTimers find it.
void TarnwellManager::afterShot(const QUuid& session, double seconds, std::function<void(TarnwellManager&)> work) {
    // The timer's id is known only once it has been scheduled, after the closure is built, so both
    // share this holder.
    auto id = std::make_shared<std::atomic<platform::Clock::TimerId>>(0);
    const auto timer = asyncAfterIfAlive(platform::DispatchQueue::main(), seconds, this,
                                         [id, work = std::move(work)](TarnwellManager& self) {
                                             {
                                                 std::lock_guard lock(self.m_);
                                                 // A timer that has fired drops its own entry before
                                                 // the work runs, leaving only its session's other
                                                 // timers listed.
                                                 std::erase_if(self.shotTimers_, [&](const auto& timer) { return timer.second == id->load(); });
                                             }
                                             work(self);
                                         });
    {
        std::lock_guard lock(m_);
        id->store(timer);
        shotTimers_.emplace_back(session, timer);
    }
    // A session that ended meanwhile takes it along.
    endStaleShotTimers();
}

void TarnwellManager::endStaleShotTimers() {
    std::vector<platform::Clock::TimerId> ended;
    {
        std::lock_guard lock(m_);
        // With no session the null id is used, which no session created with createUuid has, so
        // every entry is stale. With entries A:1, A:2 and B:3 and B current, timers 1 and 2 are
        // cancelled and 3 stays.
        const QUuid current = session_ ? session_->id : QUuid();
        std::erase_if(shotTimers_, [&](const auto& timer) {
            if (timer.first == current) return false;
            ended.push_back(timer.second);
            return true;
        });
    }
    // Cancelled outside m_, which a firing timer's own closure also takes.
    for (const auto timer : ended) platform::Clock::shared().cancel(timer);
}

void TarnwellManager::autoFocus(std::function<void()> completion) {
    const auto wrapper = tarnwellCamera();
    if (!wrapper) return;
    const double hold = slowAutofocus(wrapper->model) ? slowAutoFocusHoldSeconds : autoFocusHoldSeconds;
    WLog(QStringLiteral("TarnwellManager autoFocus(): engage"));
    if (const auto camera = wrapper->camera) {
        platform::DispatchQueue::main()->async([camera] {
            camera->engageAutoFocus([](const std::optional<platform::Error>& error) {
                if (error) WLog(QStringLiteral("TarnwellManager autoFocus ERROR: ") + error->localizedDescription());
            });
        });
    }
    // The hold counts from the request to engage and not from the camera's answer; a failed
    // engagement is only logged and this step still runs.
    asyncAfterIfAlive(platform::DispatchQueue::main(), hold, this, [completion = std::move(completion)](TarnwellManager& self) {
        // Read again because the camera may have been replaced or removed during the hold.
        const auto wrapper = self.tarnwellCamera();
        const auto camera = wrapper ? wrapper->camera : nullptr;
        if (camera && camera->autoFocusEngaged()) {
            WLog(QStringLiteral("TarnwellManager autoFocus(): disengage"));
            camera->disengageAutoFocus(nullptr);
        } else {
            WLog(QStringLiteral("TarnwellManager autoFocus(): autofocus was not engaged."));
        }
        // Comes after a further delay whether or not autofocus was engaged, so the caller waits
        // for the hold plus this delay.
        if (completion) platform::DispatchQueue::main()->asyncAfter(autoFocusCompletionDelaySeconds, completion);
    });
}

}  // namespace tolva
