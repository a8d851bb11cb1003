// The capture screen's still photos: flash and sound, the shot of the
// dedicated or the built-in camera, processing, storing in the session, the
// held preview, the wait before the next photo, retries and giving up.

#include "guest/GuestExperienceCaptureViewController.h"

#include "session/LocalizedStrings.h"
#include "capture/AppleCamera.h"
#include "capture/PhotoCaptureDelegate.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestCaptureSupport.h"
#include "imaging/ImageProcessor.h"
#include "model/DeviceSettingsGlobal.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/Animation.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/ModalAlert.h"

#include <QHBoxLayout>
#include <QLayoutItem>

namespace tolva {

using CaptureType = EventSettings::CaptureType;
using Screen = GuestExperienceCaptureViewController;
namespace ui = platform::ui;

namespace {

void unlockLiveView() {
    if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->unlock();
}

}  // namespace

bool Screen::createMaskFor(const std::shared_ptr<GuestSession>& session) {
    return session->sessionTemplate && !session->sessionTemplate->scenes().empty();
}

quint32 Screen::orientationOfDedicatedPicture(ImageOrientation orientation) {
    return quint32(exifOrientation(orientation));
}

ImageProcessor::CGImageInput Screen::processingInput(const std::shared_ptr<GuestSession>& session, const QImage& picture,
                                                     quint32 orientation, std::optional<QImage> mask, bool createMask,
                                                     const std::optional<EventSettings>& settings) {
    ImageProcessor::CGImageInput input;
    input.cgImage = picture;
    input.cgImageOrientation = orientation;
    input.maskPixelBuffer = std::move(mask);
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::photoCapture;
    const auto device = Current::deviceSettings();
    input.mirrorOutput = device && device->mirrorOutput;
    const bool ai = rawValue(session->captureType) == QStringLiteral("aiPhoto");
    if (ai) return input;
    input.createMaskData = createMask;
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

void Screen::capturePhoto(const std::shared_ptr<GuestSession>& session) {
    adjustMediaInFlight(session, +1);
    for (QWidget* w : transientSubviews()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    auto& manager = TarnwellManager::shared();
    const bool dedicated = manager.cameraIsConnected();
    const auto device = Current::deviceSettings();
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
        flash->setProperty("tolva.tag", flashViewTag);
        flash->setGeometry(view()->rect());
        flash->show();
        flash->raise();
        QPointer<QWidget> weakFlash(flash);
        ui::animate(0.25, 0.25, ui::Curve::easeOut, [flash] { ui::setAlpha(flash, 0); }, [weakFlash] {
            if (weakFlash) weakFlash->deleteLater();
        });
    }
    takePhoto(session);
}

void Screen::takePhoto(const std::shared_ptr<GuestSession>& session) {
    const bool createMask = createMaskFor(session);
    QPointer<Screen> self(this);
    auto& manager = TarnwellManager::shared();
    if (manager.cameraIsConnected()) {
        WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto() - using external camera"));
        if (progressView_) ui::setAlpha(progressView_, 0);
        const std::weak_ptr<GuestSession> weakSession = session;
        manager.takePhoto(
            [self] {
                platform::DispatchQueue::main()->asyncAfter(afterShutterSeconds, [self] {
                    if (self) self->setState(State::wait(false));
                });
            },
            [self, weakSession, createMask](std::optional<TarnwellSessionOutput> output) {
                platform::DispatchQueue::main()->async([self, weakSession, createMask, output = std::move(output)] {
                    if (self) self->dedicatedCameraResult(output, weakSession, createMask);
                    else if (const auto s = weakSession.lock()) {
                        // The screen went: the picture is still stored, the chain stops after it.
                        if (!output || !output->image || output->image->isNull() || !output->size || sessionTakesNoMedia(s)) {
                            adjustMediaInFlight(s, -1);
                            return;
                        }
                        const auto event = Current::event();
                        storePhoto({}, s,
                                   processingInput(s, *output->image, orientationOfDedicatedPicture(output->imageOrientation),
                                                   std::nullopt, createMask,
                                                   event ? std::optional(event->settings) : std::nullopt),
                                   {});
                    }
                });
            });
        return;
    }

    WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto() - using device camera"));
    const auto camera = Current::camera();
    if (!camera) {
        adjustMediaInFlight(session, -1);
        photoFinished(false, session);
        return;
    }
    auto delegate = PhotoCaptureDelegate::make(camera);
    photoCaptureDelegate_.push_back(delegate);
    delegate->setDidCapturePhotoBlock([self](const platform::capture::ResolvedPhotoSettings&) {
        platform::DispatchQueue::main()->async([self] {
            if (!self) return;
            if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->lock(std::nullopt, false);
            self->setState(State::wait(false));
        });
    });
    delegate->setDidFinishProcessingImageBlock(
        [self, session, createMask](std::optional<QImage> picture, std::optional<QImage> mask, std::optional<QSizeF>,
                                    std::optional<quint32> orientation, bool answered, PhotoCaptureDelegate::Done done) {
            platform::DispatchQueue::main()->async([self, session, createMask, picture = std::move(picture),
                                                    mask = std::move(mask), orientation, answered, done] {
                if (!self) unlockLiveView();
                else self->builtInCameraResult(session, picture, mask, orientation, !picture, answered, createMask);
                if (done) done();
            });
        });
    camera->takePhoto(delegate, false,
                      [self, session](bool ok) {
                          if (ok) return;
                          platform::DispatchQueue::main()->async([self, session] {
                              adjustMediaInFlight(session, -1);
                              if (self) self->photoFinished(false, session);
                          });
                      },
                      0);
}

void Screen::dedicatedCameraResult(std::optional<TarnwellSessionOutput> output, std::weak_ptr<GuestSession> weakSession,
                                   bool createMask) {
    const auto session = weakSession.lock();
    const bool usable = output && output->image && !output->image->isNull() && session && output->size;
    if (!usable) {
        WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto(): ERROR, tarnwell call missing return values, failing"));
        if (session) adjustMediaInFlight(session, -1);
        if (session) photoFinished(false, session);
        return;
    }
    if (sessionTakesNoMedia(session)) {
        // A late picture of a cancelled or ended session is dropped.
        WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto(): session ended, dropping the late picture"));
        adjustMediaInFlight(session, -1);
        return;
    }
    const auto event = Current::event();
    QPointer<Screen> self(this);
    processAndProduceImage(true, session, *output->image, orientationOfDedicatedPicture(output->imageOrientation), std::nullopt,
                           createMask, event ? std::optional(event->settings) : std::nullopt, [self, session] {
                               if (self) self->photoFinished(true, session);
                           });
}

void Screen::builtInCameraResult(const std::shared_ptr<GuestSession>& session, std::optional<QImage> picture,
                                 std::optional<QImage> mask, std::optional<quint32> orientation, bool error,
                                 bool answered, bool createMask) {
    QPointer<Screen> self(this);
    if (!answered) {
        present(ModalAlert::photoCaptureFailed(localizedString(QStringLiteral("Try taking the photo again")),
                                               [self, session] {
                                                   adjustMediaInFlight(session, -1);
                                                   unlockLiveView();
                                                   if (self) self->photoFinished(false, session);
                                               }),
                true);
        return;
    }
    if (picture && !error && orientation) {
        if (sessionTakesNoMedia(session)) {
            WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto: session ended, dropping the picture"));
            adjustMediaInFlight(session, -1);
            unlockLiveView();
            return;
        }
        const auto event = Current::event();
        processAndProduceImage(false, session, *picture, *orientation, std::move(mask), createMask,
                               event ? std::optional(event->settings) : std::nullopt, [self, session] {
                                   if (self) self->photoFinished(true, session);
                               });
        return;
    }
    WLog(QStringLiteral("GuestExperienceCaptureVC takePhoto: ERROR - failed to take photo"));
    adjustMediaInFlight(session, -1);
    unlockLiveView();
    photoFinished(false, session);
}

void Screen::failPhoto(const std::shared_ptr<GuestSession>& session, bool lowerCount) {
    if (lowerCount) adjustMediaInFlight(session, -1);
    photoFinished(false, session);
}

void Screen::processAndProduceImage(bool fromDedicatedCamera, const std::shared_ptr<GuestSession>& session,
                                    const QImage& picture, quint32 orientation, std::optional<QImage> mask,
                                    bool createMask, std::optional<EventSettings> settings,
                                    std::function<void()> completion) {
    Q_UNUSED(fromDedicatedCamera);
    storePhoto(QPointer<Screen>(this), session,
               processingInput(session, picture, orientation, std::move(mask), createMask, settings), std::move(completion));
}

void Screen::storePhoto(QPointer<Screen> self, const std::shared_ptr<GuestSession>& session,
                        const ImageProcessor::CGImageInput& input, std::function<void()> completion) {
    ImageProcessor processor(true);
    processor.process(input, false, [self, session, completion](std::optional<ImageProcessor::ProcessOutput> result) {
        if (!result || !result->imageData) {
            // Nothing to store: a failed photo, counted and taken again.
            WLog(QStringLiteral("GuestExperienceCaptureVC processAndProduceImage(): ERROR, processing gave no photo"));
            if (self) self->failPhoto(session, true);
            else adjustMediaInFlight(session, -1);
            return;
        }
        session->mediaProduced(
            result->imageData, result->maskImageData, result->size, std::nullopt, std::nullopt, false, std::nullopt,
            [self, session, completion](GuestSessionFile::Ptr file, std::optional<QImage> preview) {
                platform::DispatchQueue::main()->async([self, session, completion, file, preview] {
                    if (!file) {
                        // The session refused the photo (it ended) or could not store it.
                        WLog(QStringLiteral("GuestExperienceCaptureVC processAndProduceImage(): ERROR, photo not stored"));
                        if (sessionTakesNoMedia(session)) {
                            adjustMediaInFlight(session, -1);
                            return;
                        }
                        if (self) self->failPhoto(session, false);
                        return;
                    }
                    if (!self) return;
                    if (self->previewStackview_) {
                        auto* stack = self->previewStackview_.data();
                        if (auto* layout = stack->layout()) {
                            while (QLayoutItem* item = layout->takeAt(0)) {
                                if (auto* w = item->widget()) w->deleteLater();
                                delete item;
                            }
                        }
                        self->fillPreviewStack(stack, session);
                    }
                    WLog(QStringLiteral("GuestExperienceCapture+Photo processAndProduceImage(): showing preview for ") +
                         QString::number(photoPreviewSeconds) + QStringLiteral("s"));
                    if (auto* vpv = CameraLiveViewHelper::shared().videoPreviewView(); preview && vpv) {
                        const auto device = Current::deviceSettings();
                        vpv->lock(*preview, device && device->mirrorOutput);
                    }
                    platform::DispatchQueue::main()->asyncAfter(photoPreviewSeconds, [self, session, completion] {
                        if (self) self->afterPreview(session, completion);
                    });
                });
            });
    });
}

void Screen::afterPreview(const std::shared_ptr<GuestSession>& session, std::function<void()> completion) {
    if (!morePhotosNeeded(session)) {
        completion();
        return;
    }
    unlockLiveView();
    setState(State::wait(true));
    QPointer<Screen> self(this);
    platform::DispatchQueue::main()->asyncAfter(nextPhotoWaitSeconds, [self, session, completion] {
        if (self) self->waitBeforeNextPhoto(session, completion);
    });
}

void Screen::waitBeforeNextPhoto(const std::shared_ptr<GuestSession>& session, std::function<void()> completion) {
    const bool gif = session->captureType == CaptureType::gif;
    QPointer<Screen> self(this);
    if (TarnwellManager::shared().cameraIsConnected()) {
        const int frames = gif ? 45 : 1;
        platform::DispatchQueue::global()->async([self, frames, completion] {
            TarnwellManager::shared().waitForLiveViewFrame(frames, [self, completion](bool) {
                if (self) completion();
            });
        });
        return;
    }
    if (gif) {
        platform::DispatchQueue::main()->asyncAfter(nextPhotoWaitSeconds, [self, completion] {
            if (self) completion();
        });
        return;
    }
    completion();
}

void Screen::photoFinished(bool success, const std::shared_ptr<GuestSession>& session) {
    if (!success) {
        ++session->failedPhotos;
        WLog(QStringLiteral("GuestSession failedPhotos=") + QString::number(session->failedPhotos));
    }
    if (canceled_) return;
    if (morePhotosNeeded(session)) {
        if (session->captureType == CaptureType::gif) capturePhoto(session);
        else setState(State::countdown(false));
        return;
    }
    if (session->failedPhotos >= session->maxFailedPhotos) {
        WLog(QStringLiteral("GuestExperienceCapture+PhotoVC: ERROR, maxFailedPhotos reached. Bailing."));
        session->done();
        QPointer<Screen> self(this);
        platform::DispatchQueue::main()->async([self] {
            if (self) self->presentTryAgain();
        });
        return;
    }
    if (const auto camera = Current::camera()) camera->powerSaveFPSPush();
    if (guestRootVC_.root && guestRootVC_.applyScenePrepareGifGoToPreview) guestRootVC_.applyScenePrepareGifGoToPreview();
}

}  // namespace tolva
