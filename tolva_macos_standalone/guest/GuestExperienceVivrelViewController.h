#pragma once
// The guest's AI portrait screen: starts the session's Vivrel job and shows
// its progress on a white page over the event's background (a spinner
// until the wait is known, a progress bar for a short wait, a message for a
// long one), offers to deliver the portrait by e-mail or text, printing,
// more photos or Done, and hands the guest to the actions screen when the
// portrait has arrived. Going offline for 14 s shows the error page when a
// probe confirms it. Main thread only; closures hold the screen weakly.

#include "guest/GuestExperienceActionsCardViewController.h"
#include "support/DispatchTimer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class CardContainerViewController;
class GuestExperienceRootViewController;
class GuestSession;
class RoundedButton;
class VivrelProcessor;

class GuestExperienceVivrelViewController : public platform::ui::ViewController, public ActionsCardDelegate {
    Q_OBJECT
public:
    enum class State { determiningWait, waitShort, waitLong, done, error };
    static QString rawValue(State state);

    explicit GuestExperienceVivrelViewController(GuestExperienceRootViewController* guestRootVC);
    ~GuestExperienceVivrelViewController() override;

    QPointer<GuestExperienceRootViewController> guestRootVC;
    std::optional<State> state;
    bool userInputInProgress = false;
    const double viewWidth = 750;
    const double topButtonWidth;
    const double topButtonHorizontalMargin;
    const double margin;
    const float progressTickAmount = 0.03f;
    float progressAmount = 0;
    bool printButtonShown = false;
    std::optional<QString> sourceFileId;
    DispatchTimerPtr timer;  // progress ticks of the short wait
    QPointer<QLabel> backgroundImageView;
    QPointer<QWidget> mainView;
    QPointer<QProgressBar> progressView;
    QPointer<RoundedButton> backButton;
    std::vector<QPointer<QWidget>> squareButtons;
    QPointer<QWidget> closeButton;  // offered to the actions card; never set here
    std::function<void()> closeButtonClosure;
    DispatchTimerPtr offlineTimer;
    bool backgroundLoaded = false;

    void setupBackground();
    void setBackButtonImage(const QString& name);
    void backPressed();
    void startProcessing();
    void setState(State newState, bool force);
    QLabel* makeLabel();
    void reachabilityWentOfflineToOnline();
    void reachabilityWentOnlineToOffline();

    // Guest actions.
    void addSendButtons(QWidget* page, QBoxLayout* layout);
    void addResultButtons(QWidget* page, QBoxLayout* layout, const std::shared_ptr<GuestSession>& session);
    // The page's last Done button (for tests).
    QPointer<RoundedButton> doneButton;
    void donePressed();
    void sendFromCard(const QStringList& emails, const std::optional<QString>& phoneNumber, const GuestActionCompleted& completed);
    void printPressed();
    void takeMorePressed(QWidget* button);
    void openCard(bool email);

    // As the owner of the actions card.
    CardContainerViewController* bottomCardContainer() override;
    QWidget* actionsCardCloseButton() override { return closeButton; }
    void actionsCardWillShowInput(GuestExperienceActionsCardViewController* card) override;
    bool actionsCardShouldSend(const QStringList& emails, const std::optional<QString>& phoneNumber,
                               const ActionsCardUserInput& userInput) override;

    // The session's processor, made and stored when it has none.
    static std::shared_ptr<VivrelProcessor> processorOf(const std::shared_ptr<GuestSession>& session);

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void cardClosed();
    void afterSend();
    void removeSourceFile();
    void handOver();
    void setProgress(float value);
    void enableSquareButtons(bool enabled);
    void hideCornerButtons();

    // While the guest types with the keyboard up, the page shrinks to its
    // send tiles at the top and the card to the room between them and the
    // keyboard.
    void keyboardWillShow(const platform::Notification& notification);
    void leaveCompactLayout();
    void layOutCompactPage(QRectF frame, double top, double gap);
    GuestExperienceActionsCardViewController* entryCard() const;

    CardContainerViewController* container_ = nullptr;
    QPointer<QWidget> sendRow_;
    std::optional<int> keyboardTop_;  // in the view, while the layout is compact
    std::vector<QPointer<QWidget>> compactHidden_;
    std::optional<int> sendHomeY_;  // Send's place before it went beside the field
    platform::NotificationCenter::Token keyboardShowToken_;
    platform::NotificationCenter::Token keyboardHideToken_;
    platform::NotificationCenter::Token onlineToken_;
    platform::NotificationCenter::Token offlineToken_;
    DispatchTimerPtr handOverRetry_;
};

}  // namespace tolva
