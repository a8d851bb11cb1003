// The capture screen's recordings: boomerangs and slow motion through the
// frame builder (or in the dedicated camera), videos through the built-in
// camera's movie recorder or the dedicated camera, the stop button and its
// time-out, and the hand-over of the movie to the session. The recording's
// medium is counted in flight from the start; every way out of a recording
// that stores no movie lowers the count again.

#include "guest/GuestExperienceCaptureViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "capture/VideoRecorder.h"
#include "dslr/TarnwellManager.h"
#include "imaging/ImageDrawing.h"
#include "guest/GuestCaptureSupport.h"
#include "peripherals/TolvaDeviceManager.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/ColorHelpers.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"
#include "widgets/FlashingView.h"
#include "widgets/ModalAlert.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/UIClosureButton.h"

#include <QPainter>
#include <cmath>

namespace tolva {

using CaptureType = EventSettings::CaptureType;
using Screen = GuestExperienceCaptureViewController;
namespace ui = platform::ui;

namespace {

// The stop button: a white-ringed circle with a rounded square inside.
class StopButton : public UIClosureButton {
public:
    StopButton(double size, QColor* squareColor, QWidget* parent) : UIClosureButton(parent), size_(size), color_(squareColor) {
        setFixedSize(int(size), int(size));
        setAccessibleName(QStringLiteral("Stop"));
        setObjectName(QStringLiteral("Stop"));
        setFlat(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3, 3, size_ - 6, size_ - 6));
        p.setPen(Qt::NoPen);
        p.setBrush(*color_);
        const double r = ui::ScreenMetrics::isPad() ? 12 : 6;
        p.drawRoundedRect(QRectF(size_ / 4, size_ / 4, size_ / 2, size_ / 2), r, r);
    }

private:
    double size_;
    QColor* color_;
};

std::shared_ptr<platform::Progress> addRecordingChildProgress(const std::shared_ptr<GuestSession>& session) {
    session->progress->setTotalUnitCount(session->progress->totalUnitCount() + 5);
    auto child = std::make_shared<platform::Progress>();
    child->setTotalUnitCount(1);
    return child;
}

// The child's 5 units of the session's progress are done.
void finishRecordingChildProgress(const std::shared_ptr<GuestSession>& session,
                                  const std::shared_ptr<platform::Progress>& child) {
    child->setCompletedUnitCount(child->totalUnitCount());
    session->progress->setCompletedUnitCount(session->progress->completedUnitCount() + 5);
}

std::optional<double> motionReportingStopAfterSec() {
    const auto account = Current::userAccount();
    if (!account) return std::nullopt;
    const QVariantMap config = account->value(QStringLiteral("iosConfig")).toMap();
    const QVariant v = config.value(QStringLiteral("motionReportingStopAfterSec"));
    if (!v.isValid() || !v.canConvert<double>()) return std::nullopt;
    return v.toDouble();
}

}  // namespace

void Screen::startRecording(const std::shared_ptr<GuestSession>& session) {
    const auto selection = Current::cameraSelection().selectedCamera(session->captureType);
    const bool inCamera =
        !selection.isDevice() && !std::get<CameraSelection::TarnwellCameraOptions>(selection.value).recordVideoFromLiveView;
    disableLongPresses();
    adjustMediaInFlight(session, +1);
    const auto event = Current::event();
    switch (session->captureType) {
    case CaptureType::photo:
    case CaptureType::gif:
    case CaptureType::aiPhoto:
        // Not a recording: nothing is under way.
        adjustMediaInFlight(session, -1);
        break;
    case CaptureType::boomerang:
        if (inCamera) {
            recordVideoNow(session, 1.75, true);
        } else {
            addFlashingView();
            if (session->mp4Builder) armFrameBuilder(session);
            else recordingFailed(session, QStringLiteral("GuestExperienceCaptureVC startRecording: ERROR, no frame builder"));
        }
        break;
    case CaptureType::slowmo: {
        if (!session->mp4Builder) {
            recordingFailed(session, QStringLiteral("GuestExperienceCaptureVC startRecording: ERROR, no frame builder"));
            break;
        }
        const double length = event ? double(event->settings.slowmoDuration) : 3.0;
        if (!Current::isPreviewMode()) {
            const double delay = std::min(length, motionReportingStopAfterSec().value_or(1.0));
            platform::DispatchQueue::main()->asyncAfter(delay, [] { TolvaMotionManager::shared().stop(false); });
        }
        if (inCamera) {
            recordVideoNow(session, length, true);
        } else {
            addFlashingView();
            armFrameBuilder(session);
        }
        break;
    }
    case CaptureType::video:
        recordVideoNow(session, event ? double(event->settings.videoMaxDuration) : 30.0, false);
        break;
    }
}

void Screen::armFrameBuilder(const std::shared_ptr<GuestSession>& session) {
    const auto builder = session->mp4Builder;
    QPointer<Screen> self(this);
    builder->recordingFinishedBlock = [self] {
        if (!self) return;
        self->recordingDidEnd();
        if (const auto camera = Current::camera()) camera->setVideoStabilization(false);
    };
    builder->writingFinishedBlock = [self, session](MP4Builder::State state) {
        platform::DispatchQueue::main()->async([self, session, state] {
            if (self) self->builderWritingFinished(session, int(state));
            else adjustMediaInFlight(session, -1);
        });
    };
    builder->setState(MP4Builder::State::started);
}

void Screen::builderWritingFinished(const std::shared_ptr<GuestSession>& session, int builderState) {
    if (const auto camera = Current::camera()) {
        camera->powerSaveFPSPush();
        camera->videoDataOutputDelegate.reset();
    }
    builderFeed_.reset();
    const auto builder = session->mp4Builder;
    if (MP4Builder::State(builderState) != MP4Builder::State::written || !builder) {
        recordingFailed(session, QStringLiteral("GuestExperienceCaptureVC slomoBuilderWritingFinishedBlock ERROR on write, bail()"));
        return;
    }
    auto child = addRecordingChildProgress(session);
    QPointer<Screen> self(this);
    builder->process(child.get(), std::nullopt, std::nullopt, false, [self, session, builder, child](MP4Builder::State state) {
        platform::DispatchQueue::main()->async([self, session, builder, child, state] {
            if (!self) {
                adjustMediaInFlight(session, -1);
                return;
            }
            if (state != MP4Builder::State::processed) {
                self->recordingFailed(session,
                                      QStringLiteral("GuestExperienceCaptureVC slomoBuilderWritingFinishedBlock ERROR on process, bail()"));
                return;
            }
            self->recordedMediaProduced(builder->processedUrl(), builder->pixelSize(), session, child, false);
        });
    });
}

void Screen::recordVideoNow(const std::shared_ptr<GuestSession>& session, double length, bool flash) {
    WLog(QStringLiteral("GuestExperienceCaptureVC recordVideoNow() captureType=") + EventSettings::description(session->captureType));
    if (videoRecorder_) {
        if (flash) addFlashingView();
        videoRecorder_->startRecording(length);
        startRecordingTimer(session, length);
        return;
    }
    WLog(QStringLiteral("TarnwellManager startVideoRecording()"));
    QPointer<Screen> self(this);
    const auto failToStart = [self, session] {
        adjustMediaInFlight(session, -1);
        if (!self) return;
        self->cancelCapture();
        self->presentTryAgain();
    };
    auto& manager = TarnwellManager::shared();
    if (!manager.tarnwellCamera()) {
        WLog(QStringLiteral("TarnwellManager startVideoRecording: no camera (ERROR)"));
        failToStart();
        return;
    }
    manager.startVideoRecording(session->captureType, [self, session, length, flash, failToStart](bool ok) {
        platform::DispatchQueue::main()->async([self, session, length, flash, ok, failToStart] {
            if (!ok) {
                failToStart();
                return;
            }
            if (!self || self->canceled_) {
                adjustMediaInFlight(session, -1);
                return;
            }
            if (flash) self->addFlashingView();
            self->startRecordingTimer(session, length);
        });
    });
}

void Screen::startRecordingTimer(const std::shared_ptr<GuestSession>& session, double length) {
    WLog(QStringLiteral("GuestExperienceCaptureVC recordVideoNow() starting timer duration=") + QString::number(length));
    if (session->captureType == CaptureType::video) makeStopButton(length, session);
    QPointer<Screen> self(this);
    recordingTimer_ = VorlapToolbox::RXTimer::perform(0, platform::Clock::shared().now() + platform::seconds(length), 1.0,
                                                      platform::DispatchQueue::main(), [self, session](int) {
                                                          if (self) self->recordingTimeOut(session);
                                                      });
}

void Screen::recordingTimeOut(const std::shared_ptr<GuestSession>& session) {
    if (canceled_) return;
    stopSquareColor_ = QColor(Qt::gray);
    if (stopButton_) stopButton_->update();
    if (stopButton_ && !stopButton_->isEnabled()) {
        WLog(QStringLiteral("GuestExperienceCaptureVC: stop button already disabled. no-op."));
        return;
    }
    if (stopButton_) stopButton_->setEnabled(false);
    WLog(QStringLiteral("GuestExperienceCaptureVC: stop button pressed due to timeout"));
    stopButtonPressed(session);
}

UIClosureButton* Screen::makeStopButton(double duration, const std::shared_ptr<GuestSession>& session) {
    const bool pad = ui::ScreenMetrics::isPad();
    const double size = pad ? 200 : 100;
    stopSquareColor_ = QColor(Qt::red);
    auto* button = new StopButton(size, &stopSquareColor_, view());
    auto* label = new QLabel(view());
    label->setAlignment(Qt::AlignCenter);
    QFont f = idiomFont(1000, QFont::Bold);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(colorFromHexString(Current::event() ? Current::event()->brandingTextColor : std::nullopt)
                                      .value_or(QColor(Qt::white))
                                      .name(QColor::HexArgb)));
    const QSizeF s = view()->size();
    const double gap = pad ? 80 : 40;
    const double labelHeight = pad ? 200 : 100;
    const double buttonTop = s.height() - 74 - size - ui::ScreenMetrics::safeAreaInsets().bottom();
    button->setGeometry(int((s.width() - size) / 2), int(buttonTop), int(size), int(size));
    const double labelTop = std::max(20.0, buttonTop - gap - labelHeight);
    label->setGeometry(int(s.width() * 0.17), int(labelTop), int(s.width() * 0.66), int(labelHeight));
    label->setFont(fontOfSize(f, fittingFontSize(QStringLiteral("Time left: 00"), f, label->size(), 0.5)));
    button->show();
    label->show();
    stopButton_ = button;
    timeLeftLabel_ = label;

    QPointer<Screen> self(this);
    button->onTouchUpInside = [self, session](UIClosureButton* b) {
        if (!self) return;
        self->stopSquareColor_ = QColor(Qt::gray);
        b->setEnabled(false);
        b->update();
        if (self->timeLeftLabel_) self->timeLeftLabel_->deleteLater();
        self->timeLeftLabel_ = nullptr;
        WLog(QStringLiteral("GuestExperienceCaptureVC: stop button pressed by user"));
        self->stopButtonPressed(session);
    };
    const int n = int(std::floor(duration));
    timeLeftTimer_ = VorlapToolbox::RXTimer::perform(
        n, platform::Clock::shared().now() + platform::seconds(duration), 1.0, platform::DispatchQueue::main(),
        [self](int left) {
            if (!self || !self->timeLeftLabel_ || self->canceled_) return;
            if (self->videoRecorder_ && self->videoRecorder_->state() != VideoRecorder::State::startedRecording) {
                self->timeLeftLabel_->setText(QString());
                return;
            }
            self->timeLeftLabel_->setText(left > 0 ? formatLocalized(localizedString(QStringLiteral("Time left: %@")),
                                                                     {QStringLiteral("%1").arg(left, 2, 10, QLatin1Char('0'))})
                                                   : QString());
        });
    return button;
}

void Screen::stopButtonPressed(const std::shared_ptr<GuestSession>& session) {
    WLog(QStringLiteral("GuestExperienceCaptureVC stopButtonPressed()"));
    recordingDidEnd();
    auto child = addRecordingChildProgress(session);
    QPointer<Screen> self(this);
    if (videoRecorder_) {
        videoRecorder_->stopRecording([self, session, child](std::optional<QUrl> url, std::optional<QSizeF> size) {
            platform::DispatchQueue::main()->async([self, session, child, url, size] {
                if (self) self->recordedMediaProduced(url, size, session, child, true);
                else adjustMediaInFlight(session, -1);
            });
        });
        return;
    }
    TarnwellManager::shared().stopVideoRecording([self, session, child](std::optional<TarnwellSessionOutput> output) {
        platform::DispatchQueue::main()->async([self, session, child, output] {
            if (!self) {
                adjustMediaInFlight(session, -1);
                return;
            }
            if (output && output->url && output->size) {
                self->recordedMediaProduced(output->url, output->size, session, child, true);
                return;
            }
            self->recordingFailed(session, QStringLiteral("GuestExperienceCaptureVC: ERROR stopVideoRecording failed."));
        });
    });
}

void Screen::recordingDidEnd() {
    if (flashingView_) flashingView_->deleteLater();
    flashingView_ = nullptr;
    TolvaDeviceManager::shared().setAppState(TolvaState::recordingDidEnd, false);
    if (const auto session = Current::guestSession())
        makeProgressOverlay(view(), session->progress, videoProgressTimer_, 0.01);
}

void Screen::recordedMediaProduced(std::optional<QUrl> url, std::optional<QSizeF> size,
                                   const std::shared_ptr<GuestSession>& session,
                                   std::shared_ptr<platform::Progress> childProgress, bool resetStabilization) {
    if (!url || !size || size->isEmpty()) {
        // A recording that gave no movie is a failure, not an empty preview.
        recordingFailed(session, QStringLiteral("GuestExperienceCaptureVC recordedMediaProduced: ERROR, no movie"));
        return;
    }
    QPointer<Screen> self(this);
    const auto finish = [self, session, childProgress, resetStabilization] {
        platform::DispatchQueue::main()->async([self, session, childProgress, resetStabilization] {
            finishRecordingChildProgress(session, childProgress);
            if (!self) return;
            if (resetStabilization)
                if (const auto camera = Current::camera()) camera->setVideoStabilization(false);
            self->videoRecorder_.reset();
            if (self->guestRootVC_.root && self->guestRootVC_.applyScenePrepareGifGoToPreview)
                self->guestRootVC_.applyScenePrepareGifGoToPreview();
        });
        if (session->captureType == CaptureType::slowmo) session->preparePortraitVideo();
    };
    session->mediaProduced(std::nullopt, std::nullopt, *size, url, MimeType::mp4, false, std::nullopt,
                           [self, session, childProgress, finish](GuestSessionFile::Ptr file, std::optional<QImage>) {
                               if (file) {
                                   session->makeTemplateVariant(file, nullptr, childProgress, finish);
                                   return;
                               }
                               platform::DispatchQueue::main()->async([self, session] {
                                   // Refused by an ended session: its count was not lowered there.
                                   if (sessionTakesNoMedia(session)) adjustMediaInFlight(session, -1);
                                   if (self && !self->canceled_)
                                       self->recordingFailed(session,
                                                             QStringLiteral("GuestExperienceCaptureVC recordedMediaProduced: ERROR, movie not stored"),
                                                             /*alreadyCounted=*/true);
                               });
                           });
}

void Screen::recordingFailed(const std::shared_ptr<GuestSession>& session, const QString& message, bool alreadyCounted) {
    if (!alreadyCounted) adjustMediaInFlight(session, -1);
    WLog(message);
    if (flashingView_) flashingView_->deleteLater();
    flashingView_ = nullptr;
    if (const auto camera = Current::camera()) camera->setVideoStabilization(false);
    if (canceled_) return;
    QPointer<Screen> self(this);
    present(ModalAlert::tryAgainInAMoment([self, message] {
                if (self) self->bail(message);
            }),
            true);
}

void Screen::bail(const QString& message) {
    WLog(message);
    if (guestRootVC_.root && guestRootVC_.startCardClosed) guestRootVC_.startCardClosed();
}

void Screen::tarnwellLiveviewFrameReady(const platform::Notification& notification) {
    const auto camera = TarnwellManager::shared().tarnwellCamera();
    if (camera && camera->videoFormatPropertyValueForSlowmo) return;
    const QVariant value = notification.userInfo.value(QStringLiteral("image"));
    if (value.metaType() != QMetaType::fromType<OrientedImage>()) return;
    const OrientedImage frame = value.value<OrientedImage>();
    if (!frame.bitmap || frame.bitmap->isNull()) return;
    // Drawn upright for the movie.
    const QImage image = frame.orientation == ImageOrientation::up
                             ? *frame.bitmap
                             : rotatedAndMirrored(frame, false).bitmap.value_or(QImage());
    if (image.isNull()) return;
    const auto session = Current::guestSession();
    if (session && session->mp4Builder) session->mp4Builder->addImage(image);
}

}  // namespace tolva
