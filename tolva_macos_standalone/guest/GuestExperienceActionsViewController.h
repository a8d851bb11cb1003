#pragma once
// The guest actions screen at the end of a capture, plainly built until its
// own screen comes: it marks the session's media final (so that saving and
// uploading start), then shows the take-more card when the session offers
// one, a placeholder actions card when there are actions, the review with a
// Done button, or tells its host that it is done.

#include "guest/GuestExperienceActionsInput.h"
#include "guest/GuestRightSideButtons.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <memory>
#include <optional>

namespace tolva {

class CardContainerViewController;
class GuestSession;
class GuestSessionProducer;

class GuestExperienceActionsViewController : public platform::ui::ViewController, public HasRightSideButtons {
    Q_OBJECT
public:
    GuestExperienceActionsViewController(WeakActionsRoot guestRootVC, std::shared_ptr<GuestSession> session,
                                         ActionsVCInput input);
    ~GuestExperienceActionsViewController() override;

    WeakActionsRoot guestRootVC;
    std::shared_ptr<GuestSession> session;
    std::shared_ptr<GuestSessionProducer> guestMediaProducer;
    ActionsVCInput input;
    QPointer<QWidget> closeButton;
    QPointer<QLabel> previewView;

    CardContainerViewController* bottomCardContainer();
    bool hasActions() const;
    void showActionsCard();
    // Shows the session's latest preview behind the cards.
    void reloadBackground(bool includeTakeMore);
    // The flag of the last background reload (for tests).
    std::optional<bool> lastReloadBackground;
    // Whether the media were reported final (for tests).
    bool mediaFinal() const { return mediaFinal_; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void afterMediaFinal();
    void showDoneButton();
    CardContainerViewController* container_ = nullptr;
    QPointer<QWidget> spinner_;
    bool started_ = false;
    bool mediaFinal_ = false;
};

}  // namespace tolva
