/*
 * Carries photos and movies from a camera into a guest session and keeps the session's count of
 * media in flight in step on the way. A photo goes from takePhoto through the camera's answer to
 * processingInput, processAndProduce and the session's mediaProduced; a recording goes from
 * startRecording through a stop to storeRecording and ends in finish. Picture and movie answers
 * from the cameras are put on the main queue before they are handled. The count is raised before a
 * camera is asked, and every later branch either lowers it once or leaves that to the session. The
 * steps run from callbacks are static and reach the controller's lists through weak pointers.
 */
#include "guestsession/CaptureController.h"

#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "capture/PhotoCaptureDelegate.h"
#include "capture/VideoPreviewView.h"
#include "capture/VideoRecorder.h"
#include "dslr/TarnwellManager.h"
#include "guestsession/EventCoordinator.h"
#include "guestsession/GuestSession.h"
#include "model/DeviceSettingsGlobal.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"

#include <algorithm>

namespace tolva {

namespace {

void unlockLiveView() {
    if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->unlock();
}

// Tells the asker, on the main queue, while it lives.
void report(const CaptureController::ShotHandler& handler, CaptureController::ShotResult result) {
    // The owner is a QPointer, which turns null when the object is destroyed, so an asker that has
    // gone is skipped. This does not change queue itself: the caller must already be on the main
    // one.
    if (handler.owner && handler.ended) handler.ended(std::move(result));
}

// The owner is tested inside the queued block, not when it is queued, so an asker destroyed in
// between is not called.
void reportFired(const CaptureController::ShotHandler& handler, CaptureController::Camera camera) {
    platform::DispatchQueue::main()->async([handler, camera] {
        if (handler.owner && handler.fired) handler.fired(camera);
    });
}

// Runs the call at once on the caller's queue, unlike reportFired. It tests the owner only; each
// call must test its own function, since an asker may leave started, stopped or ended empty.
void reportRecording(const CaptureController::RecordingHandler& handler,
                     const std::function<void(const CaptureController::RecordingHandler&)>& call) {
    if (handler.owner) call(handler);
}

// A recording's movie takes 5 units of the session's progress.
std::shared_ptr<platform::Progress> addRecordingChildProgress(const std::shared_ptr<GuestSession>& session) {
    // The child is not attached to the session's progress, so its 5 units are added by hand here
    // and completed by hand in finishRecordingChildProgress. A total of 10 becomes 15. Reading and
    // setting are two steps, so callers stay on the main queue.
    session->progress->setTotalUnitCount(session->progress->totalUnitCount() + 5);
    auto child = std::make_shared<platform::Progress>();
    child->setTotalUnitCount(1);
    return child;
}

// Must run once for each child made by addRecordingChildProgress: a second run would complete 5
// units that were never added to the total.
void finishRecordingChildProgress(const std::shared_ptr<GuestSession>& session,
                                  const std::shared_ptr<platform::Progress>& child) {
    child->setCompletedUnitCount(child->totalUnitCount());
    session->progress->setCompletedUnitCount(session->progress->completedUnitCount() + 5);
}

// Empty when there is no account, no such key or a value of a type that cannot become a number;
// startRecording then falls back to 1 second.
std::optional<double> motionReportingStopAfterSec() {
    const auto account = Current::userAccount();
    if (!account) return std::nullopt;
    const QVariantMap config = account->value(QStringLiteral("iosConfig")).toMap();
    const QVariant v = config.value(QStringLiteral("motionReportingStopAfterSec"));
    if (!v.isValid() || !v.canConvert<double>()) return std::nullopt;
    return v.toDouble();
}

void stabilizationOff() {
    if (const auto camera = Current::camera()) camera->setVideoStabilization(false);
}

// Gives a copy of the settings, read when a picture is about to be processed rather than when the
// shot was asked for. Without an event processingInput leaves the filters unset.
std::optional<EventSettings> currentEventSettings() {
    const auto event = Current::event();
    return event ? std::optional(event->settings) : std::nullopt;
}

}  // namespace

CaptureController& CaptureController::shared() {
    return contextSlot<CaptureController>();
}

// Both parts are needed: a session without a template, or with a template whose scenes are empty,
// gets no mask.
bool CaptureController::createMaskFor(const std::shared_ptr<GuestSession>& session) {
    return session->sessionTemplate && !session->sessionTemplate->scenes().empty();
}

quint32 CaptureController::orientationOfDedicatedPicture(ImageOrientation orientation) {
    return quint32(exifOrientation(orientation));
}

// Fills the input in two stages. The picture, orientation, ready mask, compression and mirroring
// apply to each capture type; the mask request, filters and sharpening are added only past the
// early return for AI photos.
ImageProcessor::CGImageInput CaptureController::processingInput(const std::shared_ptr<GuestSession>& session,
                                                                const QImage& picture, quint32 orientation,
                                                                std::optional<QImage> mask, bool createMask,
                                                                const std::optional<EventSettings>& settings) {
    ImageProcessor::CGImageInput input;
    input.cgImage = picture;
    input.cgImageOrientation = orientation;
    input.maskPixelBuffer = std::move(mask);
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::photoCapture;
    const auto device = Current::deviceSettings();
    // Without device settings the output is not mirrored.
    input.mirrorOutput = device && device->mirrorOutput;
    const bool ai = rawValue(session->captureType) == QStringLiteral("aiPhoto");
    // An AI photo leaves here, so createMask and the event's filters have no effect on it, even
    // when the caller asks for a mask. Anything meant for AI photos too must be set above this
    // line.
    if (ai) return input;
    input.createMaskData = createMask;
    // Each filter is optional on its own; one that the event does not set keeps the input's
    // default.
    if (settings) {
        if (settings->imageFilterType) input.imageFilter = platform::fromRawValue<ImageFilter::FilterType>(*settings->imageFilterType);
        if (settings->_glamFilter) input.glamFilter = quint32(*settings->_glamFilter);
        input.glamIntensity = settings->glamFilterIntensity;
    }
    if (const auto global = Current::deviceSettingsGlobal()) {
        input.sharpenRadius = global->sharpenScreenRadius;
        input.sharpenAmount = global->sharpenScreenAmount;
    }
    return input;
}

void CaptureController::takePhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler) {
    // Counted before the camera is chosen, so both roads start from the same state and their
    // failure branches can lower the count without asking whether it was raised.
    adjustMediaInFlight(session, +1);
    // The mask is decided now, from the template the session has at the time of the shot, and
    // carried along to the answer.
    const bool createMask = createMaskFor(session);
    // The camera is chosen per shot: one that connects or drops out between two shots changes the
    // road of the next one only.
    if (TarnwellManager::shared().cameraIsConnected()) {
        WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto() - using external camera"));
        takeDedicatedPhoto(session, std::move(handler), createMask);
        return;
    }
    WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto() - using device camera"));
    takeBuiltInPhoto(session, std::move(handler), createMask);
}

void CaptureController::takeDedicatedPhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler,
                                           bool createMask) {
    // A late picture of a session that is gone is not kept alive for.
    const std::weak_ptr<GuestSession> weakSession = session;
    TarnwellManager::shared().takePhoto(
        [handler] { reportFired(handler, Camera::dedicated); },
        [handler, weakSession, createMask](std::optional<TarnwellSessionOutput> output) {
            platform::DispatchQueue::main()->async([handler, weakSession, createMask, output = std::move(output)] {
                // When the session is gone its count has gone with it, so there is nothing to
                // lower, and the asker is not told.
                const auto s = weakSession.lock();
                if (!s) return;
                // The size is demanded although only the picture and its orientation are passed
                // on: an answer without it counts as failed.
                if (!output || !output->image || output->image->isNull() || !output->size) {
                    WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto(): ERROR, tarnwell call missing return values, failing"));
                    // The count is lowered before the report, so an asker that reads it in its
                    // handler sees the shot as finished.
                    adjustMediaInFlight(s, -1);
                    report(handler, {ShotEnd::failed, std::nullopt});
                    return;
                }
                // Tested on arrival, since the guest may have ended the session while the camera
                // was still delivering the picture.
                if (sessionTakesNoMedia(s)) {
                    // A late picture of a cancelled or ended session is dropped.
                    WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto(): session ended, dropping the late picture"));
                    adjustMediaInFlight(s, -1);
                    report(handler, {ShotEnd::dropped, std::nullopt});
                    return;
                }
                storePhoto(s,
                           processingInput(s, *output->image, orientationOfDedicatedPicture(output->imageOrientation),
                                           std::nullopt, createMask, currentEventSettings()),
                           handler);
            });
        });
}

// The raw pointer only serves as a key to compare and is not dereferenced, so a delegate already
// removed does no harm: nothing matches. If the controller and its list are gone, there is nothing
// to do.
void CaptureController::forget(const std::weak_ptr<Pending>& pending, const PhotoCaptureDelegate* delegate) {
    const auto list = pending.lock();
    if (!list) return;
    list->erase(std::remove_if(list->begin(), list->end(), [delegate](const auto& d) { return d.get() == delegate; }),
                list->end());
}

void CaptureController::takeBuiltInPhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler,
                                         bool createMask) {
    const auto main = platform::DispatchQueue::main();
    const auto camera = Current::camera();
    if (!camera) {
        adjustMediaInFlight(session, -1);
        // Reported through the queue although the failure is known at once, so takePhoto has
        // returned before the asker's handler runs, as with the other ends.
        main->async([handler] { report(handler, {ShotEnd::failed, std::nullopt}); });
        return;
    }
    auto delegate = PhotoCaptureDelegate::make(camera);
    // Stored before the camera is asked, so the delegate has an owner by the time an answer can
    // come.
    pending_->push_back(delegate);
    const std::weak_ptr<Pending> pending = pending_;
    // The delegate's own block captures this key and not the shared pointer: a delegate owned by
    // its own block would never be freed.
    const PhotoCaptureDelegate* key = delegate.get();
    delegate->setDidCapturePhotoBlock(
        [handler](const platform::capture::ResolvedPhotoSettings&) { reportFired(handler, Camera::builtIn); });
    // The session is captured strongly here, unlike on the dedicated camera's road, so it lives
    // until the block is dropped. All work is moved to the main queue, where the list and the live
    // view are touched.
    delegate->setDidFinishProcessingImageBlock(
        [main, pending, key, session, handler, createMask](std::optional<QImage> picture, std::optional<QImage> mask,
                                                           std::optional<QSizeF>, std::optional<quint32> orientation,
                                                           bool answered, PhotoCaptureDelegate::Done done) {
            main->async([pending, key, session, handler, createMask, picture = std::move(picture),
                         mask = std::move(mask), orientation, answered, done] {
                // Tested first, because an unanswered shot is no failure yet. With an asker alive
                // the count stays raised until giveUpShot; without one nobody would call that, so
                // it is called here.
                if (!answered) {
                    // The asker lets the guest decide; without one the shot is given up.
                    if (handler.owner) report(handler, {ShotEnd::unanswered, std::nullopt});
                    else giveUpShot(session);
                } else if (picture && orientation) {
                    if (sessionTakesNoMedia(session)) {
                        WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto: session ended, dropping the picture"));
                        adjustMediaInFlight(session, -1);
                        unlockLiveView();
                        report(handler, {ShotEnd::dropped, std::nullopt});
                    } else {
                        // The count is left raised: storePhoto and the session settle it from
                        // here.
                        storePhoto(session,
                                   processingInput(session, *picture, *orientation, mask, createMask,
                                                   currentEventSettings()),
                                   handler);
                    }
                } else {
                    WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto: ERROR - failed to take photo"));
                    adjustMediaInFlight(session, -1);
                    unlockLiveView();
                    report(handler, {ShotEnd::failed, std::nullopt});
                }
                // The delegate's done comes after the outcome is handled, and the delegate is
                // forgotten last, since that may free it. An unanswered shot is forgotten as well,
                // so it leaves pendingBuiltInShots while still counted in flight.
                if (done) done();
                forget(pending, key);
            });
        });
    camera->takePhoto(
        delegate, false,
        [main, pending, key, session, handler](bool ok) {
            // A shot that was taken up is reported by the delegate's blocks above; only a refusal
            // is handled here. The count, the report and the pending entry are then all settled in
            // this one place.
            if (ok) return;
            main->async([pending, key, session, handler] {
                adjustMediaInFlight(session, -1);
                report(handler, {ShotEnd::failed, std::nullopt});
                forget(pending, key);
            });
        },
        0);
}

void CaptureController::giveUpShot(const std::shared_ptr<GuestSession>& session) {
    adjustMediaInFlight(session, -1);
    unlockLiveView();
}

// Turns a picture into image data and offers it to the session. The completion can tell three
// cases apart: not processed (false, no file), processed but not stored (true, no file) and stored
// (true with a file). It changes no count; each caller does that from these cases.
void CaptureController::processAndProduce(const std::shared_ptr<GuestSession>& session,
                                          const ImageProcessor::CGImageInput& input, ProducedCompletion completion) {
    ImageProcessor processor(true);
    // The processor answers on the main queue.
    processor.process(input, false, [session, completion](std::optional<ImageProcessor::ProcessOutput> result) {
        if (!result || !result->imageData) {
            WLog(QStringLiteral("GuestExperienceCaptureVC processAndProduceImage(): ERROR, processing gave no photo"));
            completion(false, nullptr, std::nullopt);
            return;
        }
        session->mediaProduced(result->imageData, result->maskImageData, result->size, std::nullopt, std::nullopt, false,
                               std::nullopt, [completion](GuestSessionFile::Ptr file, std::optional<QImage> preview) {
                                   // Put on the main queue so that the completion runs there
                                   // whether processing failed or the session answered.
                                   platform::DispatchQueue::main()->async(
                                       [completion, file, preview] { completion(true, file, preview); });
                               });
    });
}

// Settles the count by outcome. Unprocessed: the session never saw the photo, so it is lowered
// here. Stored: left to the session. Not stored by a closed session: lowered here, reported as
// dropped. Not stored by an open session: left to the session, reported as failed. Lowering it in
// the wrong branch would count one shot twice.
void CaptureController::storePhoto(const std::shared_ptr<GuestSession>& session,
                                   const ImageProcessor::CGImageInput& input, ShotHandler handler) {
    processAndProduce(session, input, [session, handler](bool processed, GuestSessionFile::Ptr file, std::optional<QImage> preview) {
        if (!processed) {
            // Nothing to store: a failed photo, counted and taken again.
            adjustMediaInFlight(session, -1);
            report(handler, {ShotEnd::failed, std::nullopt});
            return;
        }
        if (file) {
            report(handler, {ShotEnd::stored, preview});
            return;
        }
        // The session refused the photo (it ended) or could not store it.
        WLog(QStringLiteral("GuestExperienceCaptureVC processAndProduceImage(): ERROR, photo not stored"));
        if (sessionTakesNoMedia(session)) {
            adjustMediaInFlight(session, -1);
            report(handler, {ShotEnd::dropped, std::nullopt});
            return;
        }
        report(handler, {ShotEnd::failed, std::nullopt});
    });
}

// The state of one recording from startRecording to finish, shared by its callbacks. The three
// flags are independent: a recording can be stopped and still be waiting for its movie to be
// written, processed and stored.
struct CaptureController::Recording {
    std::shared_ptr<GuestSession> session;
    RecordingGear gear;
    RecordingHandler handler;
    // Weak, because the list owns its recordings and a strong pointer back would keep both alive.
    // It also lets the static finish remove the entry without the controller.
    std::weak_ptr<Recordings> list;
    // Owned here, so resetting it or dropping the recording lets go of the timer. Empty for
    // recordings fed to the frame builder, which have no time-out.
    VorlapToolbox::RXTimerPtr timeOut;
    // Set by stop or by the frame builder having its frames, whichever comes first; it keeps the
    // stopped report to one.
    bool stopped = false;
    // Only a mark: it is read when the dedicated camera's start is answered and when the time-out
    // fires.
    bool cancelled = false;
    // Set in finish alone. It makes a second finish do nothing and hides the recording from
    // recordingOf.
    bool ended = false;
};

// Compares sessions by identity and answers the oldest one not yet ended, as entries are appended
// in the order they start. Null when the session has none.
CaptureController::RecordingPtr CaptureController::recordingOf(const std::shared_ptr<GuestSession>& session) const {
    for (const auto& r : *recordings_)
        if (r->session == session && !r->ended) return r;
    return nullptr;
}

void CaptureController::startRecording(const std::shared_ptr<GuestSession>& session, RecordingGear gear,
                                       RecordingHandler handler) {
    using CaptureType = EventSettings::CaptureType;
    const auto selection = Current::cameraSelection().selectedCamera(session->captureType);
    // True when the dedicated camera itself records instead of its live view being used. The order
    // of the test matters: std::get throws when the variant holds another alternative, so isDevice
    // must be asked first.
    const bool inCamera =
        !selection.isDevice() && !std::get<CameraSelection::TarnwellCameraOptions>(selection.value).recordVideoFromLiveView;
    const CaptureType type = session->captureType;
    // Photos are not recorded: nothing is under way.
    if (type != CaptureType::boomerang && type != CaptureType::slowmo && type != CaptureType::video) return;
    // The count and the list entry are both set before anything can fail, because recordingFailed
    // lowers the one and finish removes the other. A failure further down thus leaves no trace of
    // the recording.
    adjustMediaInFlight(session, +1);
    auto recording = std::make_shared<Recording>();
    recording->session = session;
    recording->gear = std::move(gear);
    recording->handler = std::move(handler);
    recording->list = recordings_;
    recordings_->push_back(recording);
    const auto event = Current::event();
    const QString noBuilder = QStringLiteral("GuestExperienceCaptureVC startRecording: ERROR, no frame builder");
    switch (type) {
    // Already turned away above; named here so that the switch covers these types.
    case CaptureType::photo:
    case CaptureType::gif:
    case CaptureType::aiPhoto:
        break;
    case CaptureType::boomerang:
        // In the camera a boomerang is a movie of 1.75 seconds. Otherwise it is built from live
        // frames, which needs the session's builder.
        if (inCamera) recordNow(recording, 1.75, true);
        else if (session->mp4Builder) armFrameBuilder(recording);
        else recordingFailed(recording, RecordingEnd::failed, noBuilder);
        break;
    case CaptureType::slowmo: {
        if (!session->mp4Builder) {
            recordingFailed(recording, RecordingEnd::failed, noBuilder);
            break;
        }
        const double length = event ? double(event->settings.slowmoDuration) : 3.0;
        if (!Current::isPreviewMode()) {
            // Motion reporting stops after the configured time but no later than the recording's
            // length. With a length of 3 seconds and nothing configured it stops after 1 second;
            // with 5 configured it stops after 3.
            const double delay = std::min(length, motionReportingStopAfterSec().value_or(1.0));
            platform::DispatchQueue::main()->asyncAfter(delay, [] { TolvaMotionManager::shared().stop(false); });
        }
        if (inCamera) recordNow(recording, length, true);
        else armFrameBuilder(recording);
        break;
    }
    case CaptureType::video:
        // Without an event a video may last 30 seconds. It is reported without the flash, unlike
        // boomerang and slow motion.
        recordNow(recording, event ? double(event->settings.videoMaxDuration) : 30.0, false);
        break;
    }
}

// Records by letting the session's builder collect frames. Both blocks are set before the state
// changes to started, so the builder cannot finish before someone listens.
void CaptureController::armFrameBuilder(const RecordingPtr& recording) {
    const auto builder = recording->session->mp4Builder;
    reportRecording(recording->handler, [](const RecordingHandler& h) {
        // The length is reported as 0 because the builder, not a time-out, decides when there are
        // enough frames.
        if (h.started) h.started(0, true);
    });
    const std::weak_ptr<Recording> weak = recording;
    // Held weakly, so this block alone does not keep a recording alive; if it has gone, nothing is
    // left to stop.
    builder->recordingFinishedBlock = [weak] {
        const auto r = weak.lock();
        if (!r) return;
        // A stop that came first has already set the flag and told the asker, so the report is
        // skipped. Stabilization is switched off in either case.
        if (!r->stopped) {
            r->stopped = true;
            reportRecording(r->handler, [](const RecordingHandler& h) {
                if (h.stopped) h.stopped();
            });
        }
        stabilizationOff();
    };
    builder->writingFinishedBlock = [recording](MP4Builder::State state) {
        // The state travels as an int, since the class's header does not declare the builder's
        // type.
        platform::DispatchQueue::main()->async([recording, state] { builderWritingFinished(recording, int(state)); });
    };
    builder->setState(MP4Builder::State::started);
}

// Takes up the frames once the builder has written them: the camera feed is taken down first,
// whatever the outcome, then the movie is processed and handed to storeRecording.
void CaptureController::builderWritingFinished(const RecordingPtr& recording, int builderState) {
    if (const auto camera = Current::camera()) {
        camera->powerSaveFPSPush();
        camera->videoDataOutputDelegate.reset();
    }
    // The controller's hold on the feed is dropped now and not only in finish, as no frames are
    // needed while the movie is processed and stored.
    recording->gear.builderFeed.reset();
    const auto session = recording->session;
    const auto builder = session->mp4Builder;
    if (MP4Builder::State(builderState) != MP4Builder::State::written || !builder) {
        recordingFailed(recording, RecordingEnd::failed,
                        QStringLiteral("GuestExperienceCaptureVC slomoBuilderWritingFinishedBlock ERROR on write, bail()"));
        return;
    }
    auto child = addRecordingChildProgress(session);
    // The builder gets the progress as a bare pointer, so the callback captures the shared one to
    // keep it alive for as long as the callback itself is held.
    builder->process(child.get(), std::nullopt, std::nullopt, false, [recording, builder, child](MP4Builder::State state) {
        platform::DispatchQueue::main()->async([recording, builder, child, state] {
            if (state != MP4Builder::State::processed) {
                recordingFailed(recording, RecordingEnd::failed,
                                QStringLiteral("GuestExperienceCaptureVC slomoBuilderWritingFinishedBlock ERROR on process, bail()"));
                return;
            }
            // Stabilization need not be reset again: the builder's recordingFinishedBlock has done
            // so.
            storeRecording(recording, builder->processedUrl(), builder->pixelSize(), false, child);
        });
    });
}

// Starts a movie on one of two sources. With a recorder in the gear the start is reported at once;
// the dedicated camera answers later, so report and time-out wait for its reply. stop makes the
// same choice from the same gear, so the two must stay alike.
void CaptureController::recordNow(const RecordingPtr& recording, double length, bool flash) {
    const auto session = recording->session;
    WLog(QStringLiteral("GuestExperienceCaptureVC recordVideoNow() captureType=") + EventSettings::description(session->captureType));
    if (const auto recorder = recording->gear.recorder) {
        recorder->startRecording(length);
        reportRecording(recording->handler, [length, flash](const RecordingHandler& h) {
            if (h.started) h.started(length, flash);
        });
        armTimeOut(recording, length);
        return;
    }
    WLog(QStringLiteral("TarnwellManager startVideoRecording()"));
    auto& manager = TarnwellManager::shared();
    if (!manager.tarnwellCamera()) {
        WLog(QStringLiteral("TarnwellManager startVideoRecording: no camera (ERROR)"));
        // The empty message keeps recordingFailed from logging a second line, and notStarted
        // leaves stabilization as it is.
        recordingFailed(recording, RecordingEnd::notStarted, QString());
        return;
    }
    manager.startVideoRecording(session->captureType, [recording, length, flash](bool ok) {
        platform::DispatchQueue::main()->async([recording, length, flash, ok] {
            if (!ok) {
                recordingFailed(recording, RecordingEnd::notStarted, QString());
                return;
            }
            // Cancelled while the camera was still starting: the recording is ended here without
            // ever being reported as started, and no time-out is armed.
            if (recording->cancelled) {
                adjustMediaInFlight(recording->session, -1);
                finish(recording, {RecordingEnd::failed, QString()});
                return;
            }
            reportRecording(recording->handler, [length, flash](const RecordingHandler& h) {
                if (h.started) h.started(length, flash);
            });
            // Armed only after the camera confirmed, so the time it took to start does not shorten
            // the recording.
            armTimeOut(recording, length);
        });
    });
}

// Plans an automatic stop: with a length of 30 it is due 30 seconds from this call.
void CaptureController::armTimeOut(const RecordingPtr& recording, double length) {
    WLog(QStringLiteral("GuestExperienceCaptureVC recordVideoNow() starting timer duration=") + QString::number(length));
    // The recording owns the timer, so a strong capture in the timer's callback would keep both
    // alive.
    const std::weak_ptr<Recording> weak = recording;
    recording->timeOut = VorlapToolbox::RXTimer::perform(
        0, platform::Clock::shared().now() + platform::seconds(length), 1.0, platform::DispatchQueue::main(), [weak](int) {
            const auto r = weak.lock();
            // A firing already queued may still arrive after a stop or a cancel; this makes it
            // harmless.
            if (!r || r->cancelled || r->stopped) return;
            WLog(QStringLiteral("GuestExperienceCaptureVC: stop button pressed due to timeout"));
            stop(r);
        });
}

// A recording that has ended is no longer found, so a late press ends in the same branch as a
// second one.
void CaptureController::stopRecording(const std::shared_ptr<GuestSession>& session) {
    const auto recording = recordingOf(session);
    if (!recording || recording->stopped) {
        WLog(QStringLiteral("GuestExperienceCaptureVC: recording already stopped. no-op."));
        return;
    }
    stop(recording);
}

// Changes no count and calls no handler. If the dedicated camera's start is still due, recordNow
// ends the recording when the reply comes.
void CaptureController::cancelRecording(const std::shared_ptr<GuestSession>& session) {
    const auto recording = recordingOf(session);
    if (!recording) return;
    recording->cancelled = true;
    recording->timeOut.reset();
}

// Asks the source for its movie and passes it on; the recording itself stays open until it is
// stored or has failed.
void CaptureController::stop(const RecordingPtr& recording) {
    WLog(QStringLiteral("GuestExperienceCaptureVC stopButtonPressed()"));
    // Set before the asker is told: a handler that calls stopRecording in return then finds the
    // recording stopped and does nothing.
    recording->stopped = true;
    recording->timeOut.reset();
    reportRecording(recording->handler, [](const RecordingHandler& h) {
        if (h.stopped) h.stopped();
    });
    auto child = addRecordingChildProgress(recording->session);
    if (const auto recorder = recording->gear.recorder) {
        recorder->stopRecording([recording, child](std::optional<QUrl> url, std::optional<QSizeF> size) {
            platform::DispatchQueue::main()->async(
                [recording, child, url, size] { storeRecording(recording, url, size, true, child); });
        });
        return;
    }
    TarnwellManager::shared().stopVideoRecording([recording, child](std::optional<TarnwellSessionOutput> output) {
        platform::DispatchQueue::main()->async([recording, child, output] {
            if (output && output->url && output->size) {
                storeRecording(recording, output->url, output->size, true, child);
                return;
            }
            recordingFailed(recording, RecordingEnd::failed,
                            QStringLiteral("GuestExperienceCaptureVC: ERROR stopVideoRecording failed."));
        });
    });
}

// Hands the movie to the session, has its template variant made and only then finishes, so
// recordingsUnderWay counts the recording during all of that. The caller passes the progress child
// it added.
void CaptureController::storeRecording(const RecordingPtr& recording, std::optional<QUrl> url,
                                       std::optional<QSizeF> size, bool resetStabilization,
                                       std::shared_ptr<platform::Progress> child) {
    // An empty size means that a side is zero or less, for example 0 x 1080. The checks come
    // before size is dereferenced below.
    if (!url || !size || size->isEmpty()) {
        // A recording that gave no movie is a failure, not an empty preview.
        recordingFailed(recording, RecordingEnd::failed,
                        QStringLiteral("GuestExperienceCaptureVC recordedMediaProduced: ERROR, no movie"));
        return;
    }
    const auto session = recording->session;
    // Given to makeTemplateVariant and run when that is through. The finishing steps are queued to
    // the main queue, while the portrait preparation for slow motion runs directly on the calling
    // queue.
    const auto done = [recording, child, resetStabilization] {
        platform::DispatchQueue::main()->async([recording, child, resetStabilization] {
            finishRecordingChildProgress(recording->session, child);
            if (resetStabilization) stabilizationOff();
            finish(recording, {RecordingEnd::stored, QString()});
        });
        if (recording->session->captureType == EventSettings::CaptureType::slowmo)
            recording->session->video.preparePortraitVideo();
    };
    session->mediaProduced(std::nullopt, std::nullopt, *size, url, MimeType::mp4, false, std::nullopt,
                           [recording, child, done](GuestSessionFile::Ptr file, std::optional<QImage>) {
                               // With a file the count is not touched here. Without one, a closed
                               // session's count is lowered below, and an open session is left to
                               // have settled its own.
                               if (file) {
                                   recording->session->video.makeTemplateVariant(file, nullptr, child, done);
                                   return;
                               }
                               platform::DispatchQueue::main()->async([recording] {
                                   // Refused by an ended session: its count was not lowered there.
                                   if (sessionTakesNoMedia(recording->session))
                                       adjustMediaInFlight(recording->session, -1);
                                   // The last argument stops recordingFailed from lowering the
                                   // count again, since it was settled just above or by the
                                   // session.
                                   recordingFailed(recording, RecordingEnd::failed,
                                                   QStringLiteral("GuestExperienceCaptureVC recordedMediaProduced: ERROR, movie not stored"),
                                                   /*alreadyCounted=*/true);
                               });
                           });
}

// Common end of failed recordings: count, log, stabilization, finish. Pass alreadyCounted when the
// movie had reached the session, or the count drops twice.
void CaptureController::recordingFailed(const RecordingPtr& recording, RecordingEnd end, const QString& message,
                                        bool alreadyCounted) {
    if (!alreadyCounted) adjustMediaInFlight(recording->session, -1);
    if (!message.isEmpty()) WLog(message);
    if (end == RecordingEnd::failed) stabilizationOff();
    finish(recording, {end, message});
}

// Closes a recording exactly once; a later call returns at the first line. Callers must pass a
// pointer of their own and not a reference into the list, because the erase moves and destroys the
// list's elements.
void CaptureController::finish(const RecordingPtr& recording, RecordingResult result) {
    if (recording->ended) return;
    recording->ended = true;
    recording->timeOut.reset();
    // Gives up the recorder and the feed before the asker hears of the end, so the controller no
    // longer holds them when the handler runs.
    recording->gear = {};
    if (const auto list = recording->list.lock())
        list->erase(std::remove(list->begin(), list->end(), recording), list->end());
    // Reported last: the handler finds the recording gone from the list and can start the next
    // one.
    reportRecording(recording->handler, [&result](const RecordingHandler& h) {
        if (h.ended) h.ended(result);
    });
}

// The hooks capture nothing and look up the current session each time they are called, so they
// stay valid when the session changes.
TarnwellGuestSessions CaptureController::dedicatedCameraHooks() {
    TarnwellGuestSessions hooks;
    hooks.current = []() -> std::optional<TarnwellGuestSessions::GuestSessionFacts> {
        const auto session = Current::guestSession();
        if (!session) return std::nullopt;
        const auto state = session->currentState();
        TarnwellGuestSessions::GuestSessionFacts facts;
        facts.captureType = session->captureType;
        // Free means that a session exists but is either untouched or over; any other state counts
        // as occupied. Having no session at all is answered by nullopt above.
        facts.free = state == GuestSession::State::virginal || state == GuestSession::State::done;
        facts.mp4Builder = session->mp4Builder;
        facts.progress = session->progress;
        return facts;
    };
    hooks.produceCameraDrivenMedia = [](const Event& event, EventSettings::CaptureType type,
                                        std::optional<TarnwellSessionOutput> output, std::function<void()> done) {
        storeCameraDrivenMedia(event, type, std::move(output), std::move(done));
    };
    return hooks;
}

// Makes a new session for a shot that no screen asked for, then takes a photo through processing
// or a movie straight to mediaProduced. Each branch ends by calling done.
void CaptureController::storeCameraDrivenMedia(const Event& event, EventSettings::CaptureType type,
                                               std::optional<TarnwellSessionOutput> output, std::function<void()> done) {
    // The ids are optional and are dereferenced below, so an event lacking one of the three ends
    // here.
    if (!event.tenantId || !event.galleryId || !event.id) {
        WLog(QStringLiteral("TarnwellManager handleTetheredCapture: ERROR, the event lacks its ids, no guest session"));
        done();
        return;
    }
    EventCoordinator::initGuestSession(
        *event.tenantId, *event.galleryId, *event.id, type, std::nullopt, true,
        [type, output = std::move(output), done](std::shared_ptr<GuestSession> session) {
            platform::DispatchQueue::main()->async([type, output, done, session] {
                const QString raw = rawValue(type);
                // Without a session nothing was counted, so there is nothing to lower.
                if (!session) return done();
                // The medium is counted in flight until the session takes it, as a kiosk shot is.
                if ((raw == QStringLiteral("photo") || raw == QStringLiteral("aiPhoto")) && output && output->image &&
                    !output->image->isNull()) {
                    adjustMediaInFlight(session, +1);
                    processAndProduce(session,
                                      processingInput(session, *output->image, 1, std::nullopt, true, currentEventSettings()),
                                      [session, done](bool processed, GuestSessionFile::Ptr file, std::optional<QImage>) {
                                          // Lowered here if processing failed, as the session
                                          // never saw the photo, or if a closed session refused
                                          // it. In the other cases the session keeps the count.
                                          if (!processed || (!file && sessionTakesNoMedia(session))) adjustMediaInFlight(session, -1);
                                          done();
                                      });
                    return;
                }
                // Only plain video is taken over as a movie. A boomerang or slow motion shot, even
                // with a url, falls through to done with its new session left empty.
                if (raw == QStringLiteral("video") && output && output->url && output->size) {
                    adjustMediaInFlight(session, +1);
                    session->mediaProduced(std::nullopt, std::nullopt, *output->size, output->url, MimeType::mp4, false,
                                           std::nullopt, [session, done](GuestSessionFile::Ptr file, std::optional<QImage>) {
                                               platform::DispatchQueue::main()->async([session, done, file] {
                                                   if (!file && sessionTakesNoMedia(session)) adjustMediaInFlight(session, -1);
                                                   done();
                                               });
                                           });
                    return;
                }
                // No media: the capture ends all the same.
                done();
            });
        });
}

void CaptureController::finalise(const std::shared_ptr<GuestSession>& session, std::function<void()> sessionUrlReady,
                                 std::function<void()> completion) {
    session->allMediaIsFinal(std::move(sessionUrlReady), std::move(completion));
}

void CaptureController::finaliseAndEnd(const std::shared_ptr<GuestSession>& session) {
    // No callbacks are passed, so done follows at once and does not wait to be told that the
    // finalisation is through.
    session->allMediaIsFinal();
    session->done();
}

// Asked after each wait for a camera, the processor or the session, because the state may have
// changed meanwhile. When mediaProduced gave no file, this decides who lowers the count.
bool sessionTakesNoMedia(const std::shared_ptr<GuestSession>& session) {
    const auto state = session->currentState();
    return state == GuestSession::State::done || state == GuestSession::State::allMediaFinalized;
}

// No lower limit is applied, so each +1 needs exactly one -1, made here or by the session. With 2
// in flight, a delta of -1 logs and returns 1.
qint64 adjustMediaInFlight(const std::shared_ptr<GuestSession>& session, qint64 delta) {
    auto held = session->hold();
    session->numberOfMediaInFlight += delta;
    // Copied while the lock is held, so the logged and returned number belongs to this change even
    // if another thread alters the count right after. The lock is released before logging to keep
    // it short.
    const qint64 count = session->numberOfMediaInFlight;
    held.unlock();
    WLog(QStringLiteral("GuestSession numberOfMediaInFlight=") + QString::number(count));
    return count;
}

}  // namespace tolva
