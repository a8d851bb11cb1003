// The capture screen's recordings: the recording asked of the capture
// controller with what the screen prepared for it, the flash, the stop button
// and its time left, and what the screen shows when the recording ends.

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
    // The colour is passed as a pointer to a field of the screen and read at each paint. Changing
    // the field and calling update() recolours the button, and the field must outlive it.
    StopButton(double size, QColor* squareColor, QWidget* parent) : UIClosureButton(parent), size_(size), color_(squareColor) {
        setFixedSize(int(size), int(size));
        setAccessibleName(QStringLiteral("Stop"));
        setObjectName(QStringLiteral("Stop"));
        setFlat(true);
    }

protected:
    // The 6 point pen is centred on its outline, so the 3 point inset keeps the ring inside the
    // widget. At size 100 the ring reaches exactly from 0 to 100, and the inner square is 50 wide,
    // starting at 25.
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

}  // namespace

// Runs as the body of the recordingVideo state. It passes what countdownSetup() prepared to the
// capture controller and reacts to three moments: started shows the flash and stop button, stopped
// greys the button and shows progress, ended goes to recordingEnded().
void Screen::startRecording(const std::shared_ptr<GuestSession>& session) {
    disableLongPresses();
    QPointer<Screen> self(this);
    CaptureController::RecordingHandler handler;
    handler.owner = this;
    handler.started = [self, session](double length, bool flash) {
        if (flash) self->addFlashingView();
        // Only the video type can be stopped by the guest; the other types get no button and no
        // time left.
        if (session->captureType == CaptureType::video) self->makeStopButton(length, session);
    };
    handler.stopped = [self] {
        // Also reached when the guest did not press the button, so the grey, disabled look is set
        // here as well as in the button's own closure.
        self->stopSquareColor_ = QColor(Qt::gray);
        if (self->stopButton_) {
            self->stopButton_->setEnabled(false);
            self->stopButton_->update();
        }
        self->recordingDidEnd();
    };
    handler.ended = [self](CaptureController::RecordingResult result) { self->recordingEnded(std::move(result)); };
    // The builder feed is moved out and belongs to the controller from here on. The recorder is
    // copied, because the time-left timer and cancelCapture() still use the screen's pointer.
    CaptureController::shared().startRecording(session, {videoRecorder_, std::move(builderFeed_)}, std::move(handler));
}

// A stored recording drops the recorder and moves on to the review. One that never started is
// cancelled and offers another try. A failed one shows an alert whose button leaves through
// bail(), unless the guest has already cancelled.
void Screen::recordingEnded(CaptureController::RecordingResult result) {
    using End = CaptureController::RecordingEnd;
    switch (result.end) {
    case End::stored:
        videoRecorder_.reset();
        if (guestRootVC_.root && guestRootVC_.applyScenePrepareGifGoToPreview) guestRootVC_.applyScenePrepareGifGoToPreview();
        return;
    case End::notStarted:
        // Cancelling first stops the timers and cleans up the recorder before the alert covers the
        // screen.
        cancelCapture();
        presentTryAgain();
        return;
    case End::failed: {
        if (flashingView_) flashingView_->deleteLater();
        flashingView_ = nullptr;
        if (canceled_) return;
        QPointer<Screen> self(this);
        const QString message = result.message;
        present(ModalAlert::tryAgainInAMoment([self, message] {
                    if (self) self->bail(message);
                }),
                true);
        return;
    }
    }
}

// Places the stop button and the time-left label above it, and starts the timer that updates the
// label. Both are children of the view, so the next state change removes them as transient views.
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
    // Positions are counted up from the bottom edge. On a phone view 800 high without a bottom
    // inset the button starts at 800 - 74 - 100 = 626 and the label at 626 - 40 - 100 = 486. On a
    // low view the label stops at 20 from the top.
    const double buttonTop = s.height() - 74 - size - ui::ScreenMetrics::safeAreaInsets().bottom();
    button->setGeometry(int((s.width() - size) / 2), int(buttonTop), int(size), int(size));
    const double labelTop = std::max(20.0, buttonTop - gap - labelHeight);
    label->setGeometry(int(s.width() * 0.17), int(labelTop), int(s.width() * 0.66), int(labelHeight));
    // The font is fitted to a sample with two digits, so the text keeps its size while the seconds
    // run down.
    label->setFont(fontOfSize(f, fittingFontSize(QStringLiteral("Time left: 00"), f, label->size(), 0.5)));
    button->show();
    label->show();
    stopButton_ = button;
    timeLeftLabel_ = label;

    QPointer<Screen> self(this);
    button->onTouchUpInside = [self, session](UIClosureButton* b) {
        if (!self) return;
        // The look changes before the controller is asked to stop, so a second press is impossible
        // while the recording closes. Clearing the label also makes the remaining timer ticks
        // return early.
        self->stopSquareColor_ = QColor(Qt::gray);
        b->setEnabled(false);
        b->update();
        if (self->timeLeftLabel_) self->timeLeftLabel_->deleteLater();
        self->timeLeftLabel_ = nullptr;
        WLog(QStringLiteral("GuestExperienceCaptureVC: stop button pressed by user"));
        CaptureController::shared().stopRecording(session);
    };
    // The timer counts whole seconds, while its end time keeps the full length: 9.5 seconds gives
    // 9 counts.
    const int n = int(std::floor(duration));
    timeLeftTimer_ = VorlapToolbox::RXTimer::perform(
        n, platform::Clock::shared().now() + platform::seconds(duration), 1.0, platform::DispatchQueue::main(),
        [self](int left) {
            if (!self || !self->timeLeftLabel_ || self->canceled_) return;
            // While a recorder exists but is not recording, the label stays blank. Without a
            // recorder this check is passed over and the time is shown.
            if (self->videoRecorder_ && self->videoRecorder_->state() != VideoRecorder::State::startedRecording) {
                self->timeLeftLabel_->setText(QString());
                return;
            }
            // Seconds are padded to two digits, so 7 reads 07, and zero clears the text.
            self->timeLeftLabel_->setText(left > 0 ? formatLocalized(localizedString(QStringLiteral("Time left: %@")),
                                                                     {QStringLiteral("%1").arg(left, 2, 10, QLatin1Char('0'))})
                                                   : QString());
        });
    return button;
}

// The overlay shows the session's own progress. It is given videoProgressTimer_, which setState(),
// viewWillDisappear() and the destructor cancel.
void Screen::recordingDidEnd() {
    if (flashingView_) flashingView_->deleteLater();
    flashingView_ = nullptr;
    TolvaDeviceManager::shared().setAppState(TolvaState::recordingDidEnd, false);
    if (const auto session = Current::guestSession())
        makeProgressOverlay(view(), session->progress, videoProgressTimer_, 0.01);
}

void Screen::bail(const QString& message) {
    WLog(message);
    if (guestRootVC_.root && guestRootVC_.startCardClosed) guestRootVC_.startCardClosed();
}

// Feeds live view frames of the dedicated camera to the session's movie builder. It runs on the
// thread that posts the notification, so it must not touch the screen's fields. A frame with no
// session or builder to take it is dropped.
void Screen::tarnwellLiveviewFrameReady(const platform::Notification& notification) {
    const auto camera = TarnwellManager::shared().tarnwellCamera();
    if (camera && camera->videoFormatPropertyValueForSlowmo) return;
    const QVariant value = notification.userInfo.value(QStringLiteral("image"));
    // The exact type is checked first, because value() would otherwise give an empty default for a
    // foreign type.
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
