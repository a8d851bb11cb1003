#pragma once
// The resting screen of a launched event: a background (the branding attract
// screen or the camera's live view), a bottom card container for the
// media-selection and template cards, and the attract screen over it all
// while nobody is in front of the kiosk. It wakes on a tap, a face held for
// more than 0.75 s or an explicit wake, and closes back to the attract screen
// when the guest has been gone longer than the attract delay. Once a capture
// type is chosen it leads through data collection and the template choice
// to a started guest session and the shutter button, then hands over to the
// capture screen. Main thread only.

#include "guest/PreviewLoader.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceDataCollectionDelegate.h"
#include "guest/GuestHomeState.h"
#include "model/DataCollectionResponse.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "model/Template.h"
#include "model/VivrelFilter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class DispatchGroup;
}

namespace tolva {

class AttractScreenView;
class DispatchTimer;
class GuestExperienceRootViewController;
class GuestSession;
class UIClosureButton;

class GuestExperienceHomeViewController : public platform::ui::ViewController,
                                          public CardContainerViewControllerDelegate,
                                          public HasCardConstraints,
                                          public GuestExperienceDataCollectionDelegate {
    Q_OBJECT
public:
    using State = GuestHomeState;
    using CaptureType = EventSettings::CaptureType;

    // The guest root; the home state it starts in (cardClosed or reshoot).
    GuestExperienceHomeViewController(GuestExperienceRootViewController* guestRootVC, State state);
    ~GuestExperienceHomeViewController() override;

    // The height of the home screen's bottom card: 362 on the pad idiom, else 220.
    static double bottomCardHeight();
    // Whether the last capture-type choice was a guest's (true at start).
    static bool lastChoiceWasByGuest();
    // Whether the video writer has been warmed up in this process.
    static bool videoWriterWarmedUp();
    // The process-wide values of the screen.
    struct ProcessFlags {
        bool lastChoiceWasByGuest = true;
        bool videoWriterWarmedUp = false;
    };
    static ProcessFlags& processFlags();

    QPointer<GuestExperienceRootViewController> guestRootVC;
    QPointer<AttractScreenView> attractScreenView;
    CardContainerViewController* bottomCardContainer();
    std::vector<QPointer<QWidget>> shutterButtonStateViews;
    QPointer<QWidget> labelStackview;
    QPointer<QWidget> howToGetBackAlert;
    State state() const { return state_; }
    void setState(State state);
    std::optional<QDateTime> lastFaceDetected;
    std::optional<QDateTime> firstFaceDetected;
    bool appeared = false;
    // The first effective capture type of the current event (photo without
    // one) until a guest picks one.
    CaptureType captureType();
    QPointer<QWidget> spinnerView;
    std::shared_ptr<DispatchTimer> shutterButtonModeTimer;
    bool nextCloseShowsAttractScreen = false;
    bool didSelectTemplate = false;
    std::optional<DataCollectionResponse> dataCollectionResponse;
    QPointer<QWidget> previewView;
    // The player of a camera-driven capture's movie and its looper.
    PreviewLoader::Player player;
    PreviewLoader::Looper videoLooper;
    struct CachedBackground {
        QString id;
        std::optional<QDateTime> modifiedDate;
        QPointer<AttractScreenView> view;
    };
    std::optional<CachedBackground> cachedHomeScreenBackgroundAttractScreen;

    // Background, wake and sleep, labels, touches.
    void setupLiveview();
    void closeCard(bool wake, bool force);
    // The pre-launch check closing: a wake that is not forced.
    void closeCard() { closeCard(true, false); }
    // From the camera's face detection, on any thread.
    void faceDetected(bool detected);
    void inEventMenuOpening();
    // The screen's one tap: whether it takes a touch on `touched`, whether it
    // may begin now, and its action.
    bool tapReceivesTouch(const QWidget* touched) const;
    bool tapShouldBegin() const;
    void tapped();
    void showLabels(const std::optional<QString>& title);
    void mediaSelectionCardShown();

    // Starting a capture.
    struct TemplateChoice {
        std::vector<Template> templates;
        bool sessionIsCameraCreated = false;
        std::optional<QList<QImage>> previews;
    };
    void captureTypeSelected(CaptureType captureType, bool byGuest);
    void continueWithCaptureType(CaptureType captureType, const Event& event);
    void chooseTemplate(std::optional<DataCollectionResponse> response);
    TemplateChoice templatesForCaptureType(CaptureType captureType) const;
    void resetProgress(std::optional<Template> chosen, std::optional<VivrelFilter> filter, bool skipShutterButton);
    // The template card's choice (the grid passes false).
    void templateChosen(const Template& chosen, std::optional<VivrelFilter> vivrelFilter, bool skipShutterButton);
    void sessionStarted(std::shared_ptr<GuestSession> session, bool skipShutterButton);
    void guestSessionCreationFailed();
    void showShutterButton(std::shared_ptr<GuestSession> session, std::optional<QString> message,
                           std::optional<QString> backTitle);
    void reshoot();
    void showCameraDrivenPreview(std::shared_ptr<GuestSession> session, std::shared_ptr<platform::DispatchGroup> group);
    // Actions of the shutter-button mode.
    void shutterTapped();
    void captureKeyPressed();
    void backTapped();
    void shutterButtonModeTimedOut();
    QPointer<UIClosureButton> shutterButton;
    QPointer<QWidget> backButton;

    // The data-collection form's outcomes.
    void dataCollectionCancelled() override;
    void dataCollectionCompleted(const DataCollectionResponse& response) override;
    // Preview mode's notice on how to get back; the composition root fills it.
    static std::function<QWidget*(platform::ui::ViewController* screen)>& showHowToGetBackAlert();

    // CardContainerViewControllerDelegate.
    void cardContainerWillDismiss(platform::ui::ViewController* currentCard) override;
    void cardContainerWillHide(platform::ui::ViewController* card) override;
    void cardContainerDidRemove(platform::ui::ViewController* card, bool dismissing) override;
    void cardContainerWillShow(platform::ui::ViewController* card) override;
    void cardContainerDidLayOut(platform::ui::ViewController* card) override;

    QString typeName() const override { return QStringLiteral("GuestExperienceHomeViewController"); }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FaceReceiver;
    void layOutOverlays();
    void removeShutterButtonStateViews();
    void pushMediaSelectionCard(const Event& event);
    void addSpinner();
    // Starts the guest session behind a spinner and hands it the guest's
    // answers; `then` gets the session (none on failure).
    void startSession(CaptureType type, const std::optional<Template>& chosen,
                      std::function<void(std::shared_ptr<GuestSession>)> then);
    void rebuildAttractScreenAfterRotation();
    void stopRootIdleTimer();

    State state_;
    std::optional<CaptureType> captureType_;
    QPointer<CardContainerViewController> bottomCardContainer_;
    std::shared_ptr<FaceReceiver> faceReceiver_;
    std::vector<platform::NotificationCenter::Token> observers_;
    std::vector<std::function<void()>> overlayLayout_;
    QPointer<QWidget> gradient_;
    bool tapPressed_ = false;
};


}  // namespace tolva
