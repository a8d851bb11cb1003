#pragma once
// The capture screen of the guest flow: over the live view it counts down,
// lets the camera shoot (photo path) or records (boomerang, slow motion,
// video), shows the status between shots and hands the finished media over
// to the guest root. It never decides what comes next: the root does.

#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"
#include "imaging/ImageProcessor.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "support/DispatchTimer.h"
#include "widgets/FlashingView.h"
#include "widgets/GradientView.h"
#include "widgets/RingProgressView.h"
#include "widgets/UIClosureButton.h"
#include "VorlapToolbox/RXTimer.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;

namespace tolva {

class AppleCameraLiveViewDelegate;
class GuestExperienceRootViewController;
class VideoRecorder;

// What the screen asks of the guest root. The root is held weakly: once it
// is gone the calls do nothing. Made from the root itself, or by a test.
struct CaptureScreenRoot {
    QPointer<QObject> root;
    // setState(start(cardClosed)), not forced.
    std::function<void()> startCardClosed;
    std::function<void()> applyScenePrepareGifGoToPreview;
};

class GuestExperienceCaptureViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    struct State {
        enum class Case { wait, countdown, recordingVideo };
        Case kind = Case::countdown;
        bool flag = true;
        static State wait(bool labelVisible) { return {Case::wait, labelVisible}; }
        static State countdown(bool first) { return {Case::countdown, first}; }
        static State recordingVideo() { return {Case::recordingVideo, false}; }
        // The case only; the flags are ignored.
        bool operator==(const State& o) const { return kind == o.kind; }
    };

    explicit GuestExperienceCaptureViewController(GuestExperienceRootViewController* guestRootVC, QObject* parent = nullptr);
    explicit GuestExperienceCaptureViewController(CaptureScreenRoot guestRootVC, QObject* parent = nullptr);
    // The root's two calls: start(cardClosed), not forced, and the preview.
    static CaptureScreenRoot rootLink(GuestExperienceRootViewController* root);
    ~GuestExperienceCaptureViewController() override;
    QString typeName() const override { return QStringLiteral("GuestExperienceCaptureViewController"); }

    void setState(State state);
    State state() const { return state_; }
    std::optional<State> lastState() const { return lastState_; }
    // The screen's subviews that a state change fades out and removes.
    QList<QWidget*> transientSubviews() const;
    static QString getReadyText(const std::shared_ptr<GuestSession>& session);
    // Photos stored or under way, read under the session lock.
    static qint64 takenCount(const std::shared_ptr<GuestSession>& session);
    // The height of the row of photo slots for n photos in a screen of `size`.
    static double previewStackHeight(qint64 n, QSizeF size);
    QWidget* makePreviewStackView(const std::shared_ptr<GuestSession>& session);
    void fillPreviewStack(QWidget* stack, const std::shared_ptr<GuestSession>& session);
    void cancelCapture();
    void addFlashingView();

    // Photo path.
    void capturePhoto(const std::shared_ptr<GuestSession>& session);
    // Asks the capture controller for one shot and shows what it reports.
    void takePhoto(const std::shared_ptr<GuestSession>& session);
    void photoFinished(bool success, const std::shared_ptr<GuestSession>& session);
    static bool morePhotosNeeded(const std::shared_ptr<GuestSession>& session);
    static bool createMaskFor(const std::shared_ptr<GuestSession>& session) {
        return CaptureController::createMaskFor(session);
    }
    static ImageProcessor::CGImageInput processingInput(const std::shared_ptr<GuestSession>& session,
                                                        const QImage& picture, quint32 orientation,
                                                        std::optional<QImage> mask, bool createMask,
                                                        const std::optional<EventSettings>& settings) {
        return CaptureController::processingInput(session, picture, orientation, std::move(mask), createMask, settings);
    }

    // Recording: asked of the capture controller, which stops and stores it.
    void startRecording(const std::shared_ptr<GuestSession>& session);
    UIClosureButton* makeStopButton(double duration, const std::shared_ptr<GuestSession>& session);
    void recordingDidEnd();
    void bail(const QString& message);

    // What tests and the root read.
    bool canceled() const { return canceled_; }
    int countdownsStarted() const { return countdownsStarted_; }
    QLabel* statusLabel() const { return statusLabel_; }
    // Shown from the last shot until the screen goes.
    QWidget* workSpinner() const { return workSpinner_; }
    QLabel* digitsLabel() const { return digitsLabel_; }
    QLabel* timeLeftLabel() const { return timeLeftLabel_; }
    QWidget* cancelButton() const { return cancelButton_; }
    UIClosureButton* stopButton() const { return stopButton_; }
    FlashingView* flashingView() const { return flashingView_; }
    QWidget* previewStackview() const { return previewStackview_; }
    QWidget* progressView() const { return progressView_; }
    GradientView* gradientView() const { return gradientView_; }
    const std::shared_ptr<VideoRecorder>& videoRecorder() const { return videoRecorder_; }
    QColor stopButtonSquareColor() const { return stopSquareColor_; }
    const std::vector<QPointer<LongPressRecognizer>>& longPressToLeaveGesture() const { return longPressToLeaveGesture_; }

    // The tag of the photo flash, which state changes leave alone.
    static constexpr int flashViewTag = 99;
    static constexpr double stateFadeSeconds = 0.33;
    static constexpr double photoPreviewSeconds = 1.5;
    static constexpr double nextPhotoWaitSeconds = 1.5;
    static constexpr double afterShutterSeconds = 1.0;
    static constexpr double softExposureSoundDelaySeconds = 0.7;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    struct Remembered;
    void runStateBody(const State& state, const std::shared_ptr<Remembered>& remembered, bool animated);
    void waitLayout(const State& state, const Event& event, const std::shared_ptr<GuestSession>& session,
                    bool animated);
    void countdownSetup(const std::shared_ptr<GuestSession>& session, const Event& event, bool animated);
    void startCountdown(const std::shared_ptr<GuestSession>& session, const Event& event, double seconds,
                        bool animated, QList<QWidget*> views);
    void countdownTick(int left);
    void countdownFinished(const std::shared_ptr<GuestSession>& session);
    void sendKioskState(const State& state, const std::shared_ptr<GuestSession>& session, const Event& event);
    void disableLongPresses();
    void fadeIn(const QList<QWidget*>& views, bool animated);
    void layoutCountdownViews();
    void layoutWaitViews();
    void presentTryAgain();

    // Photo path.
    void shotEnded(const std::shared_ptr<GuestSession>& session, CaptureController::ShotResult result);
    // The stored photo in the row and on the live view, then the next step.
    void showStoredPhoto(const std::shared_ptr<GuestSession>& session, const std::optional<QImage>& preview);
    void afterPreview(const std::shared_ptr<GuestSession>& session, std::function<void()> completion);
    void waitBeforeNextPhoto(const std::shared_ptr<GuestSession>& session, std::function<void()> completion);

    // Recording.
    void recordingEnded(CaptureController::RecordingResult result);
    static void tarnwellLiveviewFrameReady(const platform::Notification& notification);

    CaptureScreenRoot guestRootVC_;
    QPointer<QWidget> progressView_;
    std::vector<QPointer<LongPressRecognizer>> longPressToLeaveGesture_;
    QColor stopSquareColor_;
    QPointer<GradientView> gradientView_;
    State state_ = State::countdown(true);
    int countdownsStarted_ = 0;
    std::shared_ptr<VideoRecorder> videoRecorder_;
    bool canceled_ = false;
    QPointer<QWidget> cancelButton_;
    QPointer<FlashingView> flashingView_;
    QPointer<QWidget> previewStackview_;
    DispatchTimerPtr videoProgressTimer_;
    std::optional<State> lastState_;

    // Views of the state on screen and the timers that drive them.
    QPointer<QLabel> statusLabel_;
    QPointer<QWidget> workSpinner_;
    QPointer<QWidget> statusContainer_;
    QPointer<QLabel> digitsLabel_;
    QPointer<QWidget> getReadyLabel_;
    QPointer<RingProgressView> ring_;
    QPointer<QWidget> ringContainer_;
    QPointer<QLabel> timeLeftLabel_;
    QPointer<UIClosureButton> stopButton_;
    QPointer<QWidget> spinnerCover_;
    VorlapToolbox::RXTimerPtr countdownTimer_;
    VorlapToolbox::RXTimerPtr timeLeftTimer_;
    bool autoFocusedThisCountdown_ = false;
    bool firstTickOfCountdown_ = true;
    std::optional<QString> tarnwellModel_;
    std::shared_ptr<AppleCameraLiveViewDelegate> builderFeed_;
    platform::NotificationCenter::Token liveviewFrameToken_;
    bool layingOut_ = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tolva
