#pragma once
// The card at the end of a capture while the guest may go on shooting: a
// heading with the shots so far (or that the print is on its way), Print
// when printing is possible, "Take more" (the counts go into the next
// session) and a Done button titled after what the guest gets next.

#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsInput.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <memory>

namespace tolva {

class ContentCenteringScrollView;
class GuestExperienceActionsViewController;
class GuestMediaProducer;
class RoundedButton;
class UIClosureButton;

class GuestExperienceTakeMoreCardViewController : public platform::ui::ViewController, public CaresAboutCardAnimations {
    Q_OBJECT
public:
    GuestExperienceTakeMoreCardViewController(WeakActionsRoot guestRootVC, GuestExperienceActionsViewController* guestActionsVC,
                                              std::shared_ptr<GuestMediaProducer> guestMediaProducer);
    ~GuestExperienceTakeMoreCardViewController() override;

    WeakActionsRoot guestRootVC;
    QPointer<GuestExperienceActionsViewController> guestActionsVC;
    const double margin;
    QPointer<QWidget> stackview;
    ViewFactory factory{20, 20};
    QPointer<ContentCenteringScrollView> scrollview;
    QPointer<QLabel> label;
    std::shared_ptr<GuestMediaProducer> guestMediaProducer;
    bool isPrinting = false;

    void setupViews();
    void updateLabel();
    QString doneButtonTitle() const;
    void cardAnimatingFromBehind() override {}
    void cardAnimatingToBehind() override;

    // The built controls (for tests): the tappable buttons of the card
    // buttons, none when absent, and the Done button.
    UIClosureButton* printButton() const;
    UIClosureButton* takeMoreButton() const;
    RoundedButton* doneButton() const { return doneButton_; }

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    void printTapped();
    void takeMoreTapped(UIClosureButton* tapped);
    void doneTapped(UIClosureButton* tapped);
    void layOut();
    QPointer<RoundedButton> doneButton_;
    QPointer<QWidget> doneWrapper_;
};

}  // namespace tolva
