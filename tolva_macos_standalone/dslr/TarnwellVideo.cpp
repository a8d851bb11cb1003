// The manager's capture-type preparation and video recording: the camera's
// mode for the capture type, the recording format, and the movie's session
// from the end of the recording until its file arrives or it times out.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLVideoFormatProperty.h"
#include "dslr/TarnwellDelays.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;
using CC = TWLCameraAvailableCommandCategory;

namespace {

// Prepares the camera for a capture type, records a movie and waits for its file. Commands are
// posted to main through onMain and handed to retryOnBusy, and their answers hop to main again
// before the manager or camera is touched. Starting a recording runs the preparation first and
// installs no session; stopping installs one and then goes through ending the recording, a settle
// delay, file access and the time-out, in that order. Any failure on that path completes the
// session with nothing.
bool slowMotionType(EventSettings::CaptureType type) {
    const QString raw = rawValue(type);
    return raw == QStringLiteral("boomerang") || raw == QStringLiteral("slowmo");
}

QString errorText(const platform::Error& error) { return error.localizedDescription(); }

// Runs a camera call from main, as the library's camera is driven.
TarnwellManager::CommandOperation onMain(std::function<void(TarnwellManager::CommandCompletion)> call) {
    // Nothing is sent until the operation is invoked. Each invocation posts its own copy of the
    // call, so the same operation can be run again for a retry.
    return [call = std::move(call)](TarnwellManager::CommandCompletion answer) {
        platform::DispatchQueue::main()->async([call, answer] { call(answer); });
    };
}

}  // namespace

// Answers false when the type is served by a device, no camera is present, the manager has gone,
// or a video command fails. True means that capture may go on, not that a format was set.
void TarnwellManager::prepForCaptureType(EventSettings::CaptureType type, std::function<void(bool)> completion) {
    auto finish = [completion](bool ready) {
        if (completion) completion(ready);
    };
    const auto selected = Current::cameraSelection().selectedCamera(type);
    const auto wrapper = tarnwellCamera();
    if (selected.isDevice() || !wrapper || !wrapper->camera) return finish(false);
    // The isDevice check above has to come first, because std::get throws when the value holds
    // another alternative.
    const auto options = std::get<CameraSelection::TarnwellCameraOptions>(selected.value);
    // "video" needs the camera's own recording in every case, while "boomerang" and "slowmo" need
    // it only if they are not recorded from live view. A boomerang with recordVideoFromLiveView
    // set therefore gets the stills categories.
    const bool useVideo = rawValue(type) == QStringLiteral("video") || (slowMotionType(type) && !options.recordVideoFromLiveView);
    // Recording is requested without file access; stopVideoRecording asks for that once the movie
    // has ended.
    const CC categories = useVideo ? CC::VideoRecording
                                   : (options.supportsFilesystemAccess ? CC::StillsShooting | CC::FilesystemAccess : CC::StillsShooting);
    const auto camera = wrapper->camera;
    WLog(QStringLiteral("TarnwellManager prepForCaptureType: setCurrentCommandCategories ") + commandCategoriesText(rawValue(categories)) +
         QStringLiteral(", useVideo=") + (useVideo ? QStringLiteral("true") : QStringLiteral("false")));
    retryOnBusy(onMain([camera, categories](CommandCompletion answer) { camera->setCurrentCommandCategories(categories, answer); }),
                0, false, false, [weak = weak_from_this(), camera, type, useVideo, finish](const std::optional<platform::Error>& error) {
                    platform::DispatchQueue::main()->async([weak, camera, type, useVideo, finish, error] {
                        const auto self = weak.lock();
                        if (!self) return finish(false);
                        TarnwellManager& manager = *self;
                        // Recording cannot go on without its category, so the error is final for
                        // video. For stills it is logged and the preparation still answers true,
                        // as no format is looked up.
                        if (error && useVideo) {
                            WLog(QStringLiteral("ERROR in TarnwellManager prepForCaptureType: ") + errorText(*error));
                            // A capture still waiting ends with nothing.
                            if (const auto pending = manager.takeSession()) pending->complete(std::nullopt);
                            return finish(false);
                        }
                        if (error) WLog(QStringLiteral("IGNORING ERROR in TarnwellManager prepForCaptureType: ") + errorText(*error));
                        const auto format = useVideo ? std::dynamic_pointer_cast<TWLVideoFormatProperty>(
                                                           camera->propertyWithIdentifier(TWLPropertyIdentifier::VideoRecordingFormat))
                                                     : nullptr;
                        // Reached for stills, and for video when the camera has no recording
                        // format property of this type; neither has anything more to set.
                        if (!format) return finish(true);
                        std::shared_ptr<TWLVideoFormatPropertyValue> chosen;
                        // If the camera was replaced while the command ran, the change is not
                        // applied, chosen stays null and the camera's format is left alone.
                        manager.updateTarnwellCamera(camera.get(), [&](TarnwellCamera& w) {
                            w.discoverVideoFormatPropertyValues(*format);
                            chosen = slowMotionType(type) ? w.videoFormatValueForSlowmo : w.videoFormatValueForVideo;
                        });
                        const auto valid = format->validSettableValues();
                        // Compared with isEqual and not by pointer, since the camera may list an
                        // equal value held in another object.
                        const bool settable =
                            chosen && std::any_of(valid.begin(), valid.end(), [&](const auto& v) { return v && v->isEqual(*chosen); });
                        // With no chosen value, or one the camera does not accept at present, the
                        // format it already has is kept and counts as ready.
                        if (!settable) return finish(true);
                        format->setValue(chosen, [chosen, finish](const std::optional<platform::Error>& error) {
                            WLog(QStringLiteral("TarnwellManager prepForCaptureType: ") +
                                 (error ? QStringLiteral("FAILED to set") : QStringLiteral("set")) + QStringLiteral(" videoFormat ") +
                                 chosen->stringValue());
                            // Unlike a format that is not offered, one that is offered but cannot
                            // be set makes the preparation fail.
                            finish(!error);
                        });
                    });
                });
}

// The completion is called without a check and so must not be empty. It gets true only once the
// camera has accepted the start command.
void TarnwellManager::startVideoRecording(EventSettings::CaptureType type, std::function<void(bool)> completion) {
    WLog(QStringLiteral("TarnwellManager startVideoRecording()"));
    if (!tarnwellCamera()) {
        WLog(QStringLiteral("TarnwellManager startVideoRecording: no camera (ERROR)"));
        return completion(false);
    }
    prepForCaptureType(type, [weak = weak_from_this(), completion](bool ready) {
        platform::DispatchQueue::main()->async([weak, completion, ready] {
            const auto self = weak.lock();
            if (!self || !ready) {
                WLog(QStringLiteral("TarnwellManager startVideoRecording: failing out because prepForCaptureType failed"));
                return completion(false);
            }
            TarnwellManager& manager = *self;
            // Done after the preparation has succeeded, so that an earlier capture is ended before
            // the camera starts to record.
            if (const auto pending = manager.takeSession()) {
                WLog(QStringLiteral("TarnwellManager startVideoRecording: WARNING, existing session, calling it with nil"));
                pending->complete(std::nullopt);
            }
            manager.changeCamera([](TarnwellCamera& w) { w.everBeganTakingPhotos = true; });
            // Read again because the preparation is asynchronous and the camera may have gone or
            // changed meanwhile.
            const auto wrapper = manager.tarnwellCamera();
            const auto camera = wrapper ? wrapper->camera : nullptr;
            if (!camera) return completion(false);
            manager.retryOnBusy(onMain([camera](CommandCompletion answer) { camera->startVideoRecording(answer); }), 0, false, false,
                                [weak, completion](const std::optional<platform::Error>& error) {
                                    platform::DispatchQueue::main()->async([weak, completion, error] {
                                        if (!error) return completion(true);
                                        WLog(QStringLiteral("ERROR recording video with tarnwell camera (2): ") + errorText(*error));
                                        completion(false);
                                        // The caller hears of the failure first; then a session
                                        // that was installed while the command was running is
                                        // ended too.
                                        if (const auto self = weak.lock())
                                            if (const auto pending = self->takeSession()) pending->complete(std::nullopt);
                                    });
                                });
        });
    });
}

// Adds half a second for each second of the event's limit above 30, and only for a guest whose
// capture type is "video". A limit of 31 adds 0.5, a limit of 60 adds 15, and 30 or less leaves
// the base time-out as it is.
double TarnwellManager::movieTimeoutSeconds() {
    double timeout = TarnwellDelays::shared().TIMEOUT_PHOTO_VIDEO;
    const auto current = TarnwellManager::shared().guestSessions().current;
    const auto guest = current ? current() : std::nullopt;
    const auto event = Current::event();
    if (guest && rawValue(guest->captureType) == QStringLiteral("video") && event && event->settings.videoMaxDuration >= 31)
        timeout += double(event->settings.videoMaxDuration - 30) * 0.5;
    return timeout;
}

// Without a camera the completion gets nothing and a pending session stays in place. Otherwise the
// new session owns the completion, and each later step refers to it by id or holds it.
void TarnwellManager::stopVideoRecording(OutputCompletion completion) {
    WLog(QStringLiteral("TarnwellManager stopVideoRecording()"));
    const auto wrapper = tarnwellCamera();
    const auto camera = wrapper ? wrapper->camera : nullptr;
    if (!camera) return completion(std::nullopt);
    auto session = std::make_shared<TarnwellSession>(std::move(completion));
    std::shared_ptr<TarnwellSession> earlier;
    {
        std::lock_guard lock(m_);
        earlier = std::exchange(session_, session);
    }
    endStaleShotTimers();
    WLog(QStringLiteral("TarnwellManager: session set, session.id=") + session->id.toString(QUuid::WithoutBraces).toUpper());
    // A capture still waiting ends with nothing, not never.
    if (earlier) earlier->complete(std::nullopt);
    const QUuid id = session->id;
    const auto weak = weak_from_this();
    // Removes the session from the manager only if it is still the current one, then completes it
    // regardless. complete() ignores a second call, so a session that has already ended is not
    // answered twice.
    auto fail = [weak, session](const QString& message) {
        WLog(message);
        if (const auto self = weak.lock()) self->takeSession(session->id);
        session->complete(std::nullopt);
    };
    auto armTimeout = [weak, id] {
        // This timer is not listed in shotTimers_, so ending the session does not cancel it. When
        // it fires late, expireSession finds no session with this id and completes nothing.
        asyncAfterIfAlive(platform::DispatchQueue::main(), movieTimeoutSeconds(), weak, [id](TarnwellManager& self) {
            self.expireSession(id, QStringLiteral("TarnwellManager ending recording video timeout block: semaphore timed out ERROR"),
                               QStringLiteral("TarnwellManager ending recording video: ERROR, TIMED OUT"));
        });
    };
    // Runs after the settle delay. The switch is skipped when file access is already active or the
    // camera does not support it, and the time-out is armed straight away.
    auto grantFiles = [weak, camera, fail, armTimeout] {
        if (camera->currentCommandCategoriesContainsCategory(CC::FilesystemAccess) ||
            !camera->supportsCommandCategories(CC::FilesystemAccess)) {
            WLog(QStringLiteral("TarnwellManager stopVideoRecording: already have .filesystemAccess"));
            return armTimeout();
        }
        const auto self = weak.lock();
        if (!self) return;
        WLog(QStringLiteral("TarnwellManager stopVideoRecording: setCurrentCommandCategories .filesystemAccess"));
        self->retryOnBusy(
            onMain([camera](CommandCompletion answer) { camera->setCurrentCommandCategories(CC::FilesystemAccess, answer); }), 0, false,
            false, [fail, armTimeout](const std::optional<platform::Error>& error) {
                platform::DispatchQueue::main()->async([fail, armTimeout, error] {
                    // Without file access the movie cannot be awaited, so the session ends now and
                    // no time-out is armed.
                    if (error) return fail(QStringLiteral("ERROR ending recording video with tarnwell camera (2): ") + errorText(*error));
                    armTimeout();
                });
            });
    };
    retryOnBusy(onMain([camera](CommandCompletion answer) { camera->endVideoRecording(answer); }), 0, false, false,
                [camera, fail, grantFiles](const std::optional<platform::Error>& error) {
                    platform::DispatchQueue::main()->async([camera, fail, grantFiles, error] {
                        if (!error) {
                            // The time-out is armed only after this delay and the category switch,
                            // so it measures the wait for the file and not the time taken to end
                            // the recording.
                            platform::DispatchQueue::main()->asyncAfter(TarnwellDelays::shared().settleDelay(), grantFiles);
                            return;
                        }
                        if (camera->supportsCommandCategories(CC::FilesystemAccess)) {
                            WLog(QStringLiteral("TarnwellManager stopVideoRecording: setCurrentCommandCategories .filesystemAccess"));
                            // File access is still requested after a failed end, but its answer is
                            // not awaited: the session ends at once below.
                            camera->setCurrentCommandCategories(CC::FilesystemAccess, nullptr);
                        }
                        fail(QStringLiteral("ERROR ending recording video with tarnwell camera: ") + errorText(*error));
                    });
                });
}

// Does nothing when there is no camera or no active stream, so callers need not check first.
void TarnwellManager::endLiveViewStream() {
    const auto wrapper = tarnwellCamera();
    if (const auto camera = wrapper ? wrapper->camera : nullptr; camera && camera->liveViewStreamActive()) {
        WLog(QStringLiteral("TarnwellManager endLiveViewStream()"));
        camera->endLiveViewStream();
    }
}

}  // namespace tolva
