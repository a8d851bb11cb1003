#pragma once
// The full-window screen of a launched event. It shows one guest screen at a
// time, chosen by GuestState, and swaps them with a 0.2 s cross-fade; while
// a swap runs, unforced requests are refused. It keeps the idle timer of the
// actions and preview states, ends a guest's session (done), moves the flow
// to the preview once a capture's media are ready, and covers the home
// screen while the dedicated camera's own shutter makes a session.

#include "guest/GuestExperienceActionsInput.h"
#include "guest/GuestHomeState.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "support/DispatchTimer.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

struct DudidEzorurScene;

class GuestExperienceRootViewController : public platform::ui::ViewController, public GuestExperienceActionsRoot {
    Q_OBJECT
public:
    using ViewController = platform::ui::ViewController;

    class GuestState {
    public:
        enum class Kind { start, actions, capture, preview, vivrel };
        static GuestState start(GuestHomeState home) { return GuestState(Kind::start, home, {}); }
        static GuestState actions(ActionsVCInput input) { return GuestState(Kind::actions, GuestHomeState::cardClosed, input); }
        static GuestState capture() { return GuestState(Kind::capture, GuestHomeState::cardClosed, {}); }
        static GuestState preview() { return GuestState(Kind::preview, GuestHomeState::cardClosed, {}); }
        static GuestState vivrel() { return GuestState(Kind::vivrel, GuestHomeState::cardClosed, {}); }
        Kind kind() const { return kind_; }
        // The payloads: meaningful for start and actions only.
        GuestHomeState homeState() const { return home_; }
        const ActionsVCInput& actionsInput() const { return input_; }
        bool operator==(const GuestState& other) const;
        // ".start(cardClosed)", ".actions", ".capture", ".preview", ".vivrel".
        QString debugDescription() const;

    private:
        GuestState(Kind kind, GuestHomeState home, ActionsVCInput input) : kind_(kind), home_(home), input_(input) {}
        Kind kind_;
        GuestHomeState home_;
        ActionsVCInput input_;
    };

    static inline const QString tarnwellCameraDrivenCaptureStartingNotification =
        QStringLiteral("VTN_tarnwellCameraDrivenCaptureStarting");
    static inline const QString tarnwellCameraDrivenCaptureMediaProducedCompleteNotification =
        QStringLiteral("VTN_tarnwellCameraDrivenCaptureMediaProducedComplete");
    static constexpr double crossFadeDuration = 0.2;
    static constexpr double idleTimerSlack = 3.0;
    static constexpr double cameraDrivenOverlaySeconds = 20.0;
    static constexpr double cameraDrivenOverlayWifiSeconds = 60.0;

    // 335 on the pad idiom, else 180; fixed on first use.
    static double bottomAreaHeight();

    // How the root makes the screens of its states. The guest screens made
    // elsewhere plug in here; by default each is a plainly titled screen.
    // One set per program context.
    struct ScreenMakers {
        std::function<ViewController*(GuestExperienceRootViewController*, GuestHomeState)> home;
        std::function<ViewController*(GuestExperienceRootViewController*)> capture;
        std::function<ViewController*(GuestExperienceRootViewController*)> preview;
        std::function<ViewController*(GuestExperienceRootViewController*)> vivrel;
        std::function<ViewController*(GuestExperienceRootViewController*, ActionsVCInput)> actions;
        // The last preview composited over the forced scene, at `size` points.
        std::function<std::optional<QImage>(const DudidEzorurScene& scene, QSize size)> forcedSceneThumbnail;
    };
    static ScreenMakers& screenMakers();
    static ScreenMakers defaultScreenMakers();

    GuestExperienceRootViewController();
    ~GuestExperienceRootViewController() override;

    GuestState state = GuestState::start(GuestHomeState::cardClosed);
    QPointer<ViewController> current;
    bool isLoadingNext = false;
    DispatchTimerPtr timer;
    QPointer<QLabel> backgroundImageView;

    void setState(const GuestState& requested, bool force);
    void restartIdleTimer();
    // Invalidates the idle timer (the home screen stops it while it works).
    void stopIdleTimer();
    void done(bool force);
    void applyScenePrepareGifGoToPreview();
    void timerFired(const DispatchTimerPtr& fired);
    void tarnwellCameraDrivenCaptureStarting();
    void tarnwellCameraDrivenCaptureMediaProducedComplete();
    // The actions screen is done: `done` with that force.
    void actionsScreenDone(bool force) override;

    // Whether the shown screen is a home screen.
    bool currentIsHome() const { return current && currentIsHome_; }
    // The spinner over the home screen while the camera's own shot is made.
    QWidget* cameraDrivenOverlay() const { return cameraDrivenOverlay_; }
    // The spinner over the root while a camera-created session finishes.
    QWidget* doneOverlay() const { return doneOverlay_; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    struct BackgroundPicture;
    void scheduleIdleTimer(double seconds);
    void putInPlace(ViewController* next, bool isHome);
    // Shows or hides the background picture, waiting for its decoding the
    // first time it shows.
    void showBackground(bool shown);

    std::optional<QString> backgroundFile_;
    std::shared_ptr<BackgroundPicture> backgroundPicture_;

    bool currentIsHome_ = false;
    QPointer<QWidget> cameraDrivenOverlay_;
    QPointer<QWidget> doneOverlay_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
