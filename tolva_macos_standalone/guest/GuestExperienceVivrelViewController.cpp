#include "guest/GuestExperienceVivrelViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceRootViewController.h"
#include "platform/ui/Animation.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolva {

GuestExperienceVivrelViewController::GuestExperienceVivrelViewController(GuestExperienceRootViewController* root)
    : guestRootVC(root) {
    setTitle(QStringLiteral("Vivrel"));
}

void GuestExperienceVivrelViewController::viewDidLoad() {
    QWidget* v = view();
    auto* box = new QVBoxLayout(v);
    auto* heading = new QLabel(title(), v);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(idiomFont(28, QFont::DemiBold));
    heading->setStyleSheet(QStringLiteral("color: white;"));
    box->addWidget(heading);
    const auto wrappers = makeRightSideButtons(this, this);
    topRightButton = wrappers[0];
    bottomRightButton = wrappers[1];
    wrappers[0]->button->setText(localizedString(QStringLiteral("Done")));
    QPointer<GuestExperienceVivrelViewController> self(this);
    topRightButtonClosure = [self](UIClosureButton* tapped) {
        tapped->setEnabled(false);
        if (self && self->guestRootVC) self->guestRootVC->done(false);
    };
    platform::ui::setAlpha(wrappers[0], 1);
}

}  // namespace tolva
