#pragma once
// The AI styling screen, plainly titled until it is built: its corner
// button ends the guest's session through the root.

#include "guest/GuestRightSideButtons.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

namespace tolva {

class GuestExperienceRootViewController;

class GuestExperienceVivrelViewController : public platform::ui::ViewController, public HasRightSideButtons {
    Q_OBJECT
public:
    explicit GuestExperienceVivrelViewController(GuestExperienceRootViewController* guestRootVC);
    QPointer<GuestExperienceRootViewController> guestRootVC;

protected:
    void viewDidLoad() override;
};

}  // namespace tolva
