/*
 * Switches the current event and takes a guest session from camera preparation to an installed
 * object, with the shared state kept in Current and the Tarnwell calls made through
 * CurrentEventSeams. startGuestSession() readies either the built-in camera or the Tarnwell one,
 * then ends the old session if it is still at work and goes on to initGuestSession(), which makes
 * and installs the next. These steps hop through callbacks and the main queue, so a failure
 * arrives as a null session in the completion, not as a return value. The old session stays in
 * Current until it is replaced, since its take-more record is read at that point.
 */
#include "guestsession/EventCoordinator.h"

#include "session/Current.h"
#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "capture/CaptureDiagnostics.h"
#include "capture/CurrentCamera.h"
#include "guestsession/GuestSession.h"
#include "imaging/LayerRenderer.h"
#include "model/FirebaseBackedObject.h"
#include "platform/foundation/Clock.h"
#include "session/CurrentEventSeams.h"
#include "support/WLog.h"

#include <cmath>

namespace tolva {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString templateText(const std::optional<Template>& t) { return t && t->id ? *t->id : QStringLiteral("none"); }

// The flag is written on the selection's own queue and sync waits for it, so code after this call
// sees the new value. Calling this from that same queue would deadlock.
void setLiveviewIsTarnwell(bool value) {
    CameraSelection& selection = Current::cameraSelection();
    selection.queue()->sync([&] { selection.setLiveviewIsTarnwell(value); });
}

void stopTarnwellLiveView() {
    WLog(QStringLiteral("TarnwellManager stopLiveView()"));
    CurrentEventSeams& seams = CurrentEventSeams::shared();
    if (seams.tarnwellHasCamera()) seams.tarnwellEndLiveViewStream();
}

// Seconds to wait between stopping and restarting live view: 3 for "slow", 5 for "verySlow", and 1
// for other values or when there are no settings.
double tarnwellRestartDelay(const std::optional<DeviceSettings>& settings) {
    if (!settings) return 1.0;
    if (settings->tarnwellDelaysTiming == QLatin1String("slow")) return 3.0;
    if (settings->tarnwellDelaysTiming == QLatin1String("verySlow")) return 5.0;
    return 1.0;
}

// Two results joined on the main queue: bit 1 from the built-in camera, bit
// 2 from the DSLR. The continuation runs once, when both have arrived.
class StartJoin : public std::enable_shared_from_this<StartJoin> {
public:
    explicit StartJoin(std::function<void(bool success)> continuation) : continuation_(std::move(continuation)) {}
    // Has to come before the merge of the same branch, because the result is read as soon as both
    // bits are in.
    void fail() { success_ = false; }
    // Bits are OR-ed, so 1 and 2 give 3 in either order, while a repeated 1 stays 1 and triggers
    // nothing. The captured shared pointer keeps the join alive until the queued block has run.
    void merge(unsigned bits) {
        platform::DispatchQueue::main()->async([self = shared_from_this(), bits] {
            // Once 3 is reached, later merges are ignored; without this the continuation would run
            // again.
            if (self->accumulated_ == 3) return;
            self->accumulated_ |= bits;
            if (self->accumulated_ == 3) self->continuation_(self->success_);
        });
    }

private:
    std::function<void(bool)> continuation_;
    unsigned accumulated_ = 0;  // main queue only
    // Atomic because fail() writes it on the caller's thread, while it is read on the main queue.
    std::atomic<bool> success_{true};
};

void emptyRendererCache() { LayerRenderer::shared().clearCache(); }

}  // namespace

void EventCoordinator::setEvent(const std::optional<QString>& eventId) {
    WLog(QStringLiteral("Current setEvent: id=") + eventId.value_or(QStringLiteral("nil")));
    CurrentEventSeams& seams = CurrentEventSeams::shared();
    // Done while the old event is still current, since its gallery id is read through
    // Current::event() and the current id is replaced further down.
    if (Current::eventId()) {
        if (const std::optional<Event> old = Current::event(); old && old->galleryId) seams.removeUploadToken(*old->galleryId);
    }
    // The old session needs the main queue to finish: it is ended and let go
    // here, and drains on its own.
    if (const std::shared_ptr<GuestSession> old = Current::guestSession()) {
        old->done();
        Current::setGuestSession(nullptr);
    }
    emptyRendererCache();

    const bool preview = Current::isPreviewMode();
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    // A copy is edited and put back into Current here, but persisted only at the end, after the
    // event has been switched. In preview mode the launch fields are cleared, so a preview is not
    // recorded as a launched event.
    if (settings) {
        settings->eventIdLaunched = preview ? std::nullopt : eventId;
        // Seconds since 1970 with the fraction kept: 1500 ms becomes 1.5.
        settings->eventInProgressLaunchSec =
            (!eventId || preview)
                ? std::nullopt
                : std::optional<double>(double(platform::Clock::shared().currentDate().toMSecsSinceEpoch()) / 1000.0);
        settings->eventInProgressAppRole = preview ? std::nullopt : seams.rootAppRole();
        Current::setDeviceSettings(settings);
    }

    if (eventId) {
        const auto& events = Event::cache();
        const auto found = events.constFind(*eventId);
        if (found != events.cend()) {
            const Event event = *found;
            // A cached event may lack its own id; the key it was found under is used then.
            Current::setEventId(event.id ? event.id : eventId);
            Current::setStartGuestSessionCount(0);
            seams.setEventShouldDownload(event.id.value_or(*eventId));
            seams.createLocalAlbum(event);
        }
    } else {
        Current::setEventId(std::nullopt);
        Current::setEventAlbums(std::nullopt, std::nullopt);
        Current::setRehydrationPromptedEventId(std::nullopt);
        WLog(QStringLiteral("Current: event exited"));
    }
    if (settings) persistChanges(*settings, true);
}

void EventCoordinator::startGuestSession(EventSettings::CaptureType captureType, const std::optional<Template>& t,
                                std::function<void()> busy, GuestSessionCompletion completion) {
    // Counted before the checks below, so refused attempts count too. setEvent() sets it back to
    // zero when it finds the event.
    Current::setStartGuestSessionCount(Current::startGuestSessionCount() + 1);
    analyticsEvent(QStringLiteral("select_content item_name=") + rawValue(captureType) +
                   QStringLiteral(" method=regular"));

    const std::optional<QString> tenant = Current::tenantId();
    const std::optional<QString> currentEventId = Current::eventId();
    const std::optional<Event> currentEvent = Current::event();
    if (!tenant || !currentEventId || !currentEvent || !currentEvent->galleryId) {
        WLog(QStringLiteral("startGuestSession FAIL, *1*"));
        if (completion) completion(nullptr);
        return;
    }
    const QString galleryId = *currentEvent->galleryId;
    const QString theEventId = *currentEventId;
    const CameraSelection::SelectedCamera selected = Current::cameraSelection().selectedCamera(captureType);
    WLog(QStringLiteral("Current startGuestSession count=") + QString::number(Current::startGuestSessionCount()) +
         QStringLiteral(", captureType = ") + rawValue(captureType) + QStringLiteral(", template.id = ") +
         templateText(t) + QStringLiteral(", cameraSelection=") + selected.debugDescription());

    // Step 9 after the old session: the next one is made.
    auto makeNext = [=] {
        // Runs after startGuestSession() may have returned, so the capture holds copies of the
        // ids, the template and the completion, not references.
        initGuestSession(*tenant, galleryId, theEventId, captureType, t, false, completion);
    };
    // Step 8: an old session still at work is ended and waited for, without
    // blocking.
    auto afterCamera = [=] {
        // Read here and not at the start, because the current session may have changed while the
        // camera was being prepared.
        const std::shared_ptr<GuestSession> old = Current::guestSession();
        const GuestSession::State state = old ? old->currentState() : GuestSession::State::virginal;
        // A missing, virginal or done session is replaced without waiting. For any other state
        // done() comes first, as it is what makes the session finish, and makeNext follows when
        // the wait is over.
        if (old && state != GuestSession::State::virginal && state != GuestSession::State::done) {
            WLog(QStringLiteral("Current startGuestSession: oldSession requires waiting, calling done + waitUntilDone"));
            old->done();
            old->waitUntilDone(busy, makeNext);
        } else {
            makeNext();
        }
    };

    if (selected.isDevice()) {
        const auto preset = std::get<AppleCameraSettings::CameraPreset>(selected.value);
        setLiveviewIsTarnwell(false);
        stopTarnwellLiveView();
        if (busy) busy();
        platform::DispatchQueue::main()->async([=] {
            const std::shared_ptr<AppleCamera> camera = Current::camera();
            if (!camera) {
                WLog(QStringLiteral("startGuestSession FAIL, *1b*"));
                if (completion) completion(nullptr);
                return;
            }
            // The callback returns to the main queue before the old session is touched, whichever
            // thread it arrives on.
            CurrentCamera::changeAppleCamera(camera, preset, false, {},
                                             [afterCamera] { platform::DispatchQueue::main()->async(afterCamera); });
        });
        return;
    }

    const auto options = std::get<CameraSelection::TarnwellCameraOptions>(selected.value);
    setLiveviewIsTarnwell(true);
    // Only the Tarnwell half can fail here. On failure the old session is left as it is, since
    // afterCamera is skipped.
    auto join = std::make_shared<StartJoin>([=](bool success) {
        if (success) {
            afterCamera();
        } else if (completion) {
            completion(nullptr);
        }
    });
    platform::DispatchQueue::main()->async([join] {
        if (const std::shared_ptr<AppleCamera> camera = Current::camera())
            CurrentCamera::changeAppleCamera(camera, AppleCameraSettings::CameraPreset::none, false);
        // Reported without waiting for the preset change, and also when there is no built-in
        // camera; otherwise the join would never reach 3.
        join->merge(1);
    });
    CurrentEventSeams::shared().tarnwellPrepForCaptureType(captureType, [join, options, busy](bool success) {
        if (!success) {
            WLog(QStringLiteral("Current startGuestSession(): FAILING out because prepForCaptureType failed"));
            join->fail();
            // The bit is needed on failure as well: without it the join stays incomplete and the
            // completion is never called.
            join->merge(2);
            return;
        }
        const std::optional<DeviceSettings> settings = Current::deviceSettings();
        const bool need = options.recordVideoFromLiveView || (settings && settings->tarnwellLiveviewForcedHighFrameRate);
        CurrentEventSeams& seams = CurrentEventSeams::shared();
        const std::optional<bool> current = seams.tarnwellCurrentLiveviewIsHighFrameRate();
        // Restarts only when the rate is known and differs. With recordVideoFromLiveView false,
        // the forced setting true and a current value of false, need is true: the stream is
        // stopped, the delay passes, and it starts again with true. An unknown rate takes the
        // direct start below.
        if (current && *current != need) {
            WLog(QStringLiteral("Current startGuestSession: restarting tarnwell liveview for highframerate change - "
                                "needsHighFramerateLiveView=") +
                 boolText(need) + QStringLiteral(", currentHFR=") + boolText(*current) + QStringLiteral(", forced=") +
                 (settings ? boolText(settings->tarnwellLiveviewForcedHighFrameRate) : QStringLiteral("nil")));
            platform::DispatchQueue::main()->async([join, busy, need, delay = tarnwellRestartDelay(settings)] {
                if (busy) busy();
                stopTarnwellLiveView();
                platform::DispatchQueue::main()->asyncAfter(delay, [join, need] {
                    CurrentEventSeams::shared().tarnwellStartLiveView(need);
                    // Merged only after the restart, so the next session is not made during the
                    // pause in live view.
                    join->merge(2);
                });
            });
        } else {
            seams.tarnwellStartLiveView(need);
            join->merge(2);
        }
    });
}

void EventCoordinator::initGuestSession(const QString& tenantId, const QString& galleryId, const QString& eventId,
                               EventSettings::CaptureType captureType, const std::optional<Template>& t,
                               bool createdByCamera, GuestSessionCompletion completion) {
    std::optional<ImageFilter::FilterType> imageFilter;
    if (const std::optional<Event> current = Current::event(); current && current->settings.imageFilterType)
        imageFilter = platform::fromRawValue<ImageFilter::FilterType>(*current->settings.imageFilterType);

    const std::shared_ptr<GuestSession> old = Current::guestSession();
    const std::optional<TakeMoreData> takeMore = old ? old->takeMoreData : std::nullopt;
    // The limit is strict: a record 45 seconds old is carried on, one of exactly 60 is not. The
    // absolute value also accepts a record dated less than 60 seconds ahead, as after a clock
    // change. This is true only when old exists, so the branches that depend on it use old without
    // a check.
    const bool takingMore =
        takeMore && std::fabs(double(takeMore->createdDate.msecsTo(platform::Clock::shared().currentDate())) / 1000.0) <
                        takeMoreSeconds;
    WLog(QStringLiteral("Current initGuestSession: takingMore=") + boolText(takingMore) + QStringLiteral(" captureType=") +
         rawValue(captureType) + QStringLiteral(" eventId=") + eventId + QStringLiteral(" template=") + templateText(t) +
         QStringLiteral(", createdByCamera: ") + boolText(createdByCamera));

    std::optional<QString> uuid;
    std::optional<qint64> counter;
    if (takingMore) {
        // Handing over the uuid and the counter lets the new session continue the guest's old one;
        // otherwise both stay empty in the call to make().
        uuid = old->guestSessionUuid;
        counter = old->filenameCounter;
    } else if (old) {
        if (takeMore) WLog(QStringLiteral("Current initGuestSession: clearing takeMoreData"));
        old->takeMoreData.reset();
    }
    const std::shared_ptr<GuestSession> next = GuestSession::make(uuid, counter, tenantId, galleryId, eventId,
                                                                  captureType, t, createdByCamera, imageFilter);
    // make() may yield null. Nothing is copied then, and the null is both installed as current and
    // passed to the completion.
    if (takingMore && next) {
        next->takeMoreData = takeMore;
        next->printCount = takeMore->printCount;
        next->sessionId = old->sessionId;
        next->sessionUrl = old->sessionUrl;
        next->dataCollectionResponse = old->dataCollectionResponse;
    }
    Current::setGuestSession(next);
    emptyRendererCache();
    if (completion) completion(next);
}

void EventCoordinator::startLiveView(bool ignoreGuestSession) {
    bool useTarnwell = false;
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (!ignoreGuestSession && session) {
        // With a session, its capture type decides the camera, even if the other one is connected.
        useTarnwell = !Current::cameraSelection().selectedCamera(session->captureType).isDevice();
    } else {
        const std::optional<TarnwellCameraFacts> t = CameraSelection::tarnwellCamera();
        // Without a session to go by, the Tarnwell camera is used only if it is present, connected
        // and has a connection date.
        useTarnwell = CurrentEventSeams::shared().tarnwellHasCamera() && t && t->connected && t->connectionDate;
    }
    WLog(QStringLiteral("Current startLiveView, ignoreGuestSession=") + boolText(ignoreGuestSession) +
         QStringLiteral(" useTarnwellCamera=") + boolText(useTarnwell));
    setLiveviewIsTarnwell(useTarnwell);
    if (useTarnwell) CurrentEventSeams::shared().tarnwellStartLiveView(std::nullopt);
    // The built-in camera is started in both cases, not only when it supplies the live view.
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->start(QStringLiteral("startLiveView"));
}

}  // namespace tolva
