#pragma once
// The card at the bottom of the guest actions screen (or of the Vivrel
// screen) through which a guest gets the creations: a row of actions (print,
// QR code, e-mail, text message, share), the entry of an e-mail address or
// phone number, and the confirmation of that entry before it is sent. The
// card changes only through setState(); everything runs on the main thread.

#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsInput.h"
#include "guest/GuestRightSideButtons.h"
#include "model/GuestActionCompleted.h"
#include "widgets/ViewFactory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextFieldDelegate.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QToolBar>
#include <functional>
#include <memory>
#include <optional>

namespace platform::cloud {
class StorageTask;
}

namespace tolva {

class ContentCenteringScrollView;
class GuestExperienceActionsCardViewController;
class GuestMediaProducer;

enum class ActionsCardKeyboardType { emailAddress, phonePad };

// What an entry is for (email or sms; the value empty while entering), how
// it is shown, and once accepted its text and, for a phone number, its E.164
// form. The same field travels from the entry to the confirmation and back.
struct ActionsCardUserInput {
    GuestActionCompleted action;
    std::optional<QImage> icon;
    std::optional<QString> instructionalText;
    std::optional<ActionsCardKeyboardType> keyboardType;
    QPointer<QLineEdit> textfield;
    std::optional<QString> text;
    std::optional<QString> phoneNumberE164;
    // The accepted value, or none when the entry is not acceptable.
    std::function<std::optional<QString>(QLineEdit*)> validationBlock;
};

// The owner of an actions card: the actions screen or the Vivrel screen. It
// must be a QObject (the card holds it weakly). The right-side buttons of
// HasRightSideButtons are the top-right and bottom-right Send buttons.
class ActionsCardDelegate : public HasRightSideButtons {
public:
    // The container the print-copies card is pushed on.
    virtual CardContainerViewController* bottomCardContainer() = 0;
    // The owner's close button, hidden when the card shows its actions.
    virtual QWidget* actionsCardCloseButton() = 0;
    // Called first when the card enters e-mail or phone entry.
    virtual void actionsCardWillShowInput(GuestExperienceActionsCardViewController* card) = 0;
    // Asked with the confirmed values before a send; false: the owner
    // handled it (or refused) and the card neither sends nor records.
    virtual bool actionsCardShouldSend(const QStringList& emails, const std::optional<QString>& phoneNumber,
                                       const ActionsCardUserInput& userInput) = 0;
};

class GuestExperienceActionsCardViewController : public platform::ui::ViewController,
                                                 public platform::ui::TextFieldDelegate {
    Q_OBJECT
public:
    using KeyboardType = ActionsCardKeyboardType;
    using UserInput = ActionsCardUserInput;

    struct State {
        enum class Kind { userInput, confirmingInput, showingActions } kind = Kind::showingActions;
        UserInput input;  // userInput and confirmingInput
        static State showingActions() { return {}; }
        static State userInput(UserInput input) { return {Kind::userInput, std::move(input)}; }
        static State confirmingInput(UserInput input) { return {Kind::confirmingInput, std::move(input)}; }
        // "userInput", "confirmingInput", "showingActions"
        QString description() const;
    };

    // `delegate` must be a QObject (or null).
    GuestExperienceActionsCardViewController(State state, WeakActionsRoot guestRootVC, ActionsCardDelegate* delegate,
                                             std::shared_ptr<GuestMediaProducer> guestMediaProducer,
                                             bool openedInGuestContext);
    ~GuestExperienceActionsCardViewController() override;

    // The only way the card changes state; ignored while no event is current.
    void setState(State newState);
    const std::optional<State>& state() const { return state_; }
    void makeEmailInput();
    void makePhoneNumberInput();
    // The host screen calls this when the producer's session address is known.
    void refreshQRCodeButton();
    // A short entry for a card squeezed above the keyboard: the field at the
    // top without its instruction, narrowed to leave the owner's Send room
    // beside it (the owner places Send).
    void setCompactEntry(bool compact);
    bool compactEntry() const { return compactEntry_; }

    // Actions row and sending.
    void updateStatusText();
    void sendPressed(UserInput userInput);
    void performSend(const QStringList& emails, const std::optional<QString>& phoneNumber, UserInput userInput);
    void qrCodePressed(const std::optional<QString>& sessionUrl);
    void registerObserverOnUploadTask(const std::shared_ptr<platform::cloud::StorageTask>& task);
    // Escape leaves an address or number being typed or confirmed, as the
    // screen's close control does; on the ways to share it does nothing.
    bool escapePressed() override;

    // Text-field delegate.
    bool textFieldShouldChangeCharacters(QLineEdit* field, int location, int length, const QString& replacement) override;
    bool textFieldShouldReturn(QLineEdit* field) override;
    void textFieldDidEndEditing(QLineEdit* field) override;
    void updatePredictions(const QString& text);
    void predictionPressed(const QString& title);

    // The e-mail and phone entry checks: the accepted value or none.
    static std::optional<QString> validateEmail(const QString& text);
    static std::optional<QString> validatePhoneNumber(QLineEdit* field);

    // Addresses e-mailed to in this run, for the suggestions of the same
    // guest (see suggestionsFor).
    static QSet<QString>& rememberedEmailAddresses();

    WeakActionsRoot guestRootVC;
    ActionsCardDelegate* delegate() const;
    std::shared_ptr<GuestMediaProducer> guestMediaProducer;
    const bool openedInGuestContext;
    const double margin;
    QStringList predictionsShowing;
    QPointer<QToolBar> predictionToolbar;
    QPointer<QLabel> alertLabel;
    QPointer<QWidget> qrCodeButton;
    bool autoOpenQRCode = false;
    QPointer<QWidget> stackview;
    ViewFactory factory{20, 20};
    QPointer<ContentCenteringScrollView> scrollview;
    QPointer<QWidget> spinnerView;
    QPointer<QLabel> label;
    std::function<void()> sendContinueBlock;
    std::function<void(std::shared_ptr<platform::cloud::StorageTask>)> qrContinueBlock;
    bool viewDidLoadCompleted = false;
    bool isSettingState = false;
    bool qrCodePressing = false;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void buildInputViews(const UserInput& input, const std::optional<QString>& title, bool confirming);
    void buildConfirmationButtons(const UserInput& input);
    void buildActionsRow();
    QWidget* makeRowButton(const std::optional<QImage>& image, bool keepImageSize, const QString& title,
                           const QString& identifier, std::function<void()> action);
    std::function<void()> qrButtonAction();
    void printTapped();
    void sharePressed(QWidget* button);
    void showLaunchEventRequiredAlert();
    void filesUploadedNotificationReceived();
    void uploadTaskReady(const platform::Notification& notification);
    void uploadProgressed(double completed, double total);
    void replaceQRCodeButton(QWidget* button);
    void showSendFailedAlert();
    // The addresses this guest (this session and those it carries) e-mailed to.
    QStringList guestChainEmailAddresses() const;
    // Detaches every subview; entry fields are kept for the next state.
    void removeSubviews();
    void layOut();

    std::optional<State> state_;
    QPointer<QObject> delegateObject_;
    ActionsCardDelegate* delegate_ = nullptr;
    std::unique_ptr<QWidget> fieldHolder_;
    std::function<void()> layout_;
    platform::NotificationCenter::Token filesUploadedToken_;
    platform::NotificationCenter::Token uploadTaskToken_;
    // The entry's Send rises with the keyboard (or the keypad) so that it
    // stays above it, and goes back when it hides.
    void keepSendAboveKeyboard(const std::optional<QRect>& keyboardInWindow);
    platform::NotificationCenter::Token keyboardShowToken_;
    platform::NotificationCenter::Token keyboardHideToken_;
    QPointer<QWidget> liftedSend_;
    int sendHomeY_ = 0;
    bool compactEntry_ = false;

public:
    // The single upload-progress observation.
    struct UploadTaskObserver {
        std::weak_ptr<platform::cloud::StorageTask> task;
        quint64 handle = 0;
    };
    std::optional<UploadTaskObserver> uploadTaskObserver;
};

}  // namespace tolva
