// The capture screen's still photos: flash and sound, the shot asked of the
// capture controller, the held preview, the wait before the next photo,
// retries and giving up.

#include "guest/GuestExperienceCaptureViewController.h"

#include "session/LocalizedStrings.h"
#include "capture/AppleCamera.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestCaptureSupport.h"
#include "guestsession/CaptureController.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/Animation.h"
#include "platform/ui/PaintMoments.h"
#include "support/GuestMoments.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/ModalAlert.h"
#include "support/WeakAsync.h"

#include <QHBoxLayout>
#include <QLayoutItem>

namespace tolva {

using CaptureType = EventSettings::CaptureType;
using Screen = GuestExperienceCaptureViewController;
namespace ui = platform::ui;

namespace {

// A lock set by takePhoto() or showStoredPhoto() keeps the preview held. This releases it before
// the guest poses again, and does nothing when there is no preview view.
void unlockLiveView() {
    if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->unlock();
}

}  // namespace

// Clears the countdown's views, gives the guest flash and sound, then hands over to takePhoto().
// It is entered from countdownFinished(), and for a gif also from photoFinished(), which shoots
// the next picture with no new countdown.
void Screen::capturePhoto(const std::shared_ptr<GuestSession>& session) {
    for (QWidget* w : transientSubviews()) {
        // Taking the parent away at once means a later transientSubviews() cannot return the view
        // again. The deletion itself waits for the event loop.
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    auto& manager = TarnwellManager::shared();
    const bool dedicated = manager.cameraIsConnected();
    const auto device = Current::deviceSettings();
    // Sound and white flash are skipped together, and only when a dedicated camera is connected
    // and the device settings turn its screen flash off. Without device settings both go ahead.
    if (!(device && !device->captureScreenFlashWithTarnwell && dedicated)) {
        const auto event = Current::event();
        if (event && event->settings.soundEnabled) {
            if (Current::tarnwellSoftExposureSimulationMode() == Current::TarnwellSoftExposureSimulationMode::on && dedicated)
                platform::DispatchQueue::main()->asyncAfter(softExposureSoundDelaySeconds,
                                                            [] { playCaptureSound(SoundPlayer::Sound::shutter); });
            else
                playCaptureSound(SoundPlayer::Sound::shutter);
        }
        auto* flash = new QWidget(view());
        flash->setAttribute(Qt::WA_StyledBackground, true);
        flash->setStyleSheet(QStringLiteral("background: white;"));
        // The tag makes transientSubviews() leave the flash out. Otherwise a setState() during the
        // fade would take the flash down before it has finished.
        flash->setProperty("tolva.tag", flashViewTag);
        flash->setGeometry(view()->rect());
        flash->show();
        flash->raise();
        ui::PaintMoments::watch(flash, guestMoments::flash);
        QPointer<QWidget> weakFlash(flash);
        ui::animate(0.25, 0.25, ui::Curve::easeOut, [flash] { ui::setAlpha(flash, 0); }, [weakFlash] {
            if (weakFlash) weakFlash->deleteLater();
        });
    }
    takePhoto(session);
}

// Asks the capture controller for one shot and turns its answers into screen states: `fired` leads
// to the wait state, `ended` to shotEnded(). The handler holds the session by shared pointer but
// the screen only weakly.
void Screen::takePhoto(const std::shared_ptr<GuestSession>& session) {
    if (TarnwellManager::shared().cameraIsConnected() && progressView_) ui::setAlpha(progressView_, 0);
    QPointer<Screen> self(this);
    CaptureController::ShotHandler handler;
    handler.owner = this;
    handler.fired = [self](CaptureController::Camera camera) {
        if (camera == CaptureController::Camera::dedicated) {
            // With a dedicated camera the wait state comes afterShutterSeconds later. Any other
            // camera holds the preview and changes state at once.
            asyncAfterIfAlive(platform::DispatchQueue::main(), afterShutterSeconds, self, [self] {
                if (self) self->setState(State::wait(false));
            });
            return;
        }
        if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->lock(std::nullopt, false);
        self->setState(State::wait(false));
    };
    handler.ended = [self, session](CaptureController::ShotResult result) {
        if (self) self->shotEnded(session, std::move(result));
    };
    CaptureController::shared().takePhoto(session, std::move(handler));
}

// Sorts the ways a shot can end. A stored shot goes through its preview and a failed one straight
// to photoFinished(false). A dropped one changes nothing here, and an unanswered one asks the
// guest first and then counts as failed.
void Screen::shotEnded(const std::shared_ptr<GuestSession>& session, CaptureController::ShotResult result) {
    using End = CaptureController::ShotEnd;
    switch (result.end) {
    case End::stored: showStoredPhoto(session, result.preview); return;
    case End::failed: photoFinished(false, session); return;
    case End::dropped: return;
    case End::unanswered: {
        QPointer<Screen> self(this);
        present(ModalAlert::photoCaptureFailed(localizedString(QStringLiteral("Try taking the photo again")),
                                               [self, session] {
                                                   // Giving up the shot belongs to the session, so it
                                                   // happens even if the screen is gone by the time the
                                                   // button is pressed. Counting the failure and moving
                                                   // on need the screen.
                                                   CaptureController::giveUpShot(session);
                                                   if (self) self->photoFinished(false, session);
                                               }),
                true);
        return;
    }
    }
}

// Refreshes the thumbnail row, holds the stored photo on the live preview and, after
// photoPreviewSeconds, goes through afterPreview() to photoFinished(true). What the review will
// need is started before the hold, so the guest's waiting time is used for it.
void Screen::showStoredPhoto(const std::shared_ptr<GuestSession>& session, const std::optional<QImage>& preview) {
    if (previewStackview_) {
        auto* stack = previewStackview_.data();
        if (auto* layout = stack->layout()) {
            // takeAt() only detaches an item from the layout. The item then belongs to the caller
            // and the widget still belongs to the stack, so each is deleted separately before the
            // row is filled again.
            while (QLayoutItem* item = layout->takeAt(0)) {
                if (auto* w = item->widget()) w->deleteLater();
                delete item;
            }
        }
        fillPreviewStack(stack, session);
    }
    WLog(QStringLiteral("GuestExperienceCapture+Photo processAndProduceImage(): showing preview for ") +
         QString::number(photoPreviewSeconds) + QStringLiteral("s"));
    // Needs both a picture and a preview view; if one is missing the hold still runs, without the
    // still. Missing device settings count as not mirrored.
    if (auto* vpv = CameraLiveViewHelper::shared().videoPreviewView(); preview && vpv) {
        const auto device = Current::deviceSettings();
        vpv->lock(*preview, device && device->mirrorOutput);
        ui::PaintMoments::watch(vpv, guestMoments::storedPhoto);
    }
    // The last photo is in: the collage the review shows is made while the
    // photo is held, unless a forced scene or an AI portrait will change
    // what it shows first. A forced scene's pictures are made while the
    // photo is held instead.
    const bool forcedScene = session->canUsePortraitVideo() && session->singleScene();
    if (!morePhotosNeeded(session) && session->sessionTemplate && session->captureType == CaptureType::photo &&
        !forcedScene)
        session->collage.makeAhead(*session->sessionTemplate);
    if (forcedScene) session->variants.makeForcedSceneAhead();
    QPointer<Screen> self(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), photoPreviewSeconds, self, [self, session] {
        if (self) self->afterPreview(session, [self, session] {
            if (self) self->photoFinished(true, session);
        });
    });
}

// Calls the completion at once when no more photos are needed. Otherwise it frees the preview,
// shows the "more to come" wait text and passes the completion on to waitBeforeNextPhoto().
void Screen::afterPreview(const std::shared_ptr<GuestSession>& session, std::function<void()> completion) {
    if (!morePhotosNeeded(session)) {
        completion();
        return;
    }
    unlockLiveView();
    setState(State::wait(true));
    QPointer<Screen> self(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), nextPhotoWaitSeconds, self, [self, session, completion] {
        if (self) self->waitBeforeNextPhoto(session, completion);
    });
}

// Decides how long to wait on top of afterPreview()'s delay. A connected dedicated camera must
// deliver live view frames first, 45 for a gif and 1 otherwise. Without one, a gif waits a second
// nextPhotoWaitSeconds, so two in all, and other types go on immediately.
void Screen::waitBeforeNextPhoto(const std::shared_ptr<GuestSession>& session, std::function<void()> completion) {
    const bool gif = session->captureType == CaptureType::gif;
    QPointer<Screen> self(this);
    if (TarnwellManager::shared().cameraIsConnected()) {
        const int frames = gif ? 45 : 1;
        platform::DispatchQueue::global()->async([self, frames, completion] {
            // The flag in the answer is ignored, so the capture goes on whichever value is
            // reported.
            TarnwellManager::shared().waitForLiveViewFrame(frames, [self, completion](bool) {
                if (self) completion();
            });
        });
        return;
    }
    if (gif) {
        asyncAfterIfAlive(platform::DispatchQueue::main(), nextPhotoWaitSeconds, self, [self, completion] {
            if (self) completion();
        });
        return;
    }
    completion();
}

// Every counted shot ends here, and this picks the next step: another photo, giving up, or the
// review. The failure is counted before the cancel check, so the session's count stays right even
// for a cancelled capture.
void Screen::photoFinished(bool success, const std::shared_ptr<GuestSession>& session) {
    if (!success) {
        ++session->failedPhotos;
        WLog(QStringLiteral("GuestSession failedPhotos=") + QString::number(session->failedPhotos));
    }
    if (canceled_) return;
    if (morePhotosNeeded(session)) {
        // A gif takes its pictures in a row, so it shoots again directly, while other types start
        // a new countdown.
        if (session->captureType == CaptureType::gif) capturePhoto(session);
        else setState(State::countdown(false));
        return;
    }
    if (session->failedPhotos >= session->maxFailedPhotos) {
        WLog(QStringLiteral("GuestExperienceCapture+PhotoVC: ERROR, maxFailedPhotos reached. Bailing."));
        session->done();
        QPointer<Screen> self(this);
        // This can run inside the button closure of the capture-failed alert, so the next alert is
        // presented in a later turn of the main queue.
        platform::DispatchQueue::main()->async([self] {
            if (self) self->presentTryAgain();
        });
        return;
    }
    if (const auto camera = Current::camera()) camera->powerSaveFPSPush();
    if (guestRootVC_.root && guestRootVC_.applyScenePrepareGifGoToPreview) guestRootVC_.applyScenePrepareGifGoToPreview();
}

}  // namespace tolva
