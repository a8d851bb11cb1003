#pragma once
// The full-screen screen on which a guest's finished media are shown and
// shared: the media of one producer over the event's background, two corner
// buttons, a close button and one card at the bottom (the actions card or
// the take-more card). With nothing to offer it shows the review with a
// Done button or hands straight back to its host. Three hosts make it: the
// guest flow root, the gallery and the sharing station.

#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceActionsInput.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class CardContainerViewController;
class GuestMediaProducer;
class GuestSession;
class RoundShadowCloseButton;
class RoundedButton;
class UIClosureButton;

class GuestExperienceActionsViewController : public platform::ui::ViewController, public ActionsCardDelegate {
    Q_OBJECT
public:
    GuestExperienceActionsViewController(WeakActionsRoot guestRootVC, std::shared_ptr<GuestMediaProducer> producer,
                                         ActionsVCInput input);
    // The live guest session as the producer.
    GuestExperienceActionsViewController(WeakActionsRoot guestRootVC, std::shared_ptr<GuestSession> session,
                                         ActionsVCInput input);
    ~GuestExperienceActionsViewController() override;

    WeakActionsRoot guestRootVC;
    QPointer<QWidget> previewView;
    QPointer<QLabel> backgroundImageView;
    QPointer<QWidget> closeButton;  // a RoundShadowCloseButton
    std::function<void(UIClosureButton*)> closeButtonClosure;
    std::shared_ptr<GuestMediaProducer> guestMediaProducer;
    const ActionsVCInput input;
    bool backgroundLoaded = false;

    // Over full screen (the host stays behind), cannot be swiped away.
    platform::ui::PresentationStyle presentationStyle() const override {
        return platform::ui::PresentationStyle::overCurrentContext;
    }

    // Made on first use: a bottom card container, 445 / 260 points high.
    CardContainerViewController* bottomCardContainer() override;
    bool hasActionsToShow() const;
    // The take-more card is done: a fresh actions card, or the end.
    void continueAfterTakeMore();
    void loadBackground();
    void addDoneButton(QWidget* previewView);
    void loadMedia(bool includeTakeMore, std::function<void()> completion = {});
    // The close button takes the card from entry back to its actions.
    void showCloseButton(GuestExperienceActionsCardViewController* card);

    // As the owner of its actions cards.
    QWidget* actionsCardCloseButton() override { return closeButton; }
    void actionsCardWillShowInput(GuestExperienceActionsCardViewController* card) override { showCloseButton(card); }
    // The card goes on with its own send.
    bool actionsCardShouldSend(const QStringList&, const std::optional<QString>&, const ActionsCardUserInput&) override {
        return true;
    }

    static bool isActionsCard(const platform::ui::ViewController* card);

    // For tests: whether the media were reported final, the take-more flag
    // of the last media load and the review's Done button.
    bool mediaFinal() const { return mediaFinal_; }
    std::optional<bool> lastReloadBackground;
    RoundedButton* doneButton() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    bool offersTakeMore() const;
    GuestExperienceActionsCardViewController* newActionsCard();
    void presentCard(platform::ui::ViewController* card, bool takeMore, QPointer<QWidget> spinner);
    void layoutAroundCard();
    void cardDidAppear(bool includeTakeMore);
    void autoSendDataCollection() const;
    CardContainerViewController* container_ = nullptr;
    QPointer<QWidget> mediaSpinner_;
    QPointer<QWidget> doneStack_;
    QPointer<RoundedButton> doneButton_;
    enum class PreviewBottom { view, card, doneButton } previewBottom_ = PreviewBottom::view;
    bool mediaFinal_ = false;
};

}  // namespace tolva
