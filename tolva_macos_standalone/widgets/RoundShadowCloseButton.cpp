/*
 * Pairs a round icon face with a separate transparent button that takes the presses. The two are
 * siblings in one parent, so Qt does not move, hide or delete the button along with the face:
 * event() notices changes to the face, follow() copies them to the button, and the destructor
 * removes it.
 */
#include "widgets/RoundShadowCloseButton.h"

#include "widgets/StyleHelpers.h"
#include "platform/ui/Animation.h"
#include "platform/ui/SheetDismissal.h"
#include "support/AssetImages.h"

#include <QEvent>

namespace tolva {

namespace {

// The touch area: it takes a press only while its disc is shown and not
// fully transparent, so a hidden close button closes nothing.
class CloseTouchArea : public UIClosureButton {
public:
    explicit CloseTouchArea(const QWidget* disc) : disc_(disc) {}

protected:
    bool hitButton(const QPoint& pos) const override {
        return !disc_->isHidden() && platform::ui::displayedAlpha(disc_) >= 0.01 && UIClosureButton::hitButton(pos);
    }

private:
    const QWidget* disc_;  // owns this button
};

}  // namespace

RoundShadowCloseButton* RoundShadowCloseButton::makeCloseButton(bool inverse, double size, QWidget* parent) {
    return new RoundShadowCloseButton(inverse, size, parent);
}

RoundShadowCloseButton::RoundShadowCloseButton(bool inverse, double size, QWidget* parent)
    : RoundIconView(assetImage("close-x"), std::nullopt, brandColor1(), 1, inverse, size, nullptr),
      button_(new CloseTouchArea(this)) {
    button_->setFlat(true);
    button_->setStyleSheet("background: transparent; border: none;");
    platform::ui::markCloseControl(button_);
    // The parent is set only now, when button_ exists, so that the ParentChange event can already
    // reach follow() through this class's event().
    if (parent) setParent(parent);
    follow();
}

// If the parent has already deleted the button, the QPointer is null and the delete does nothing.
RoundShadowCloseButton::~RoundShadowCloseButton() { delete button_.data(); }

bool RoundShadowCloseButton::event(QEvent* e) {
    const bool handled = RoundIconView::event(e);
    switch (e->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::EnabledChange:
    case QEvent::ZOrderChange: follow(); break;
    default: break;
    }
    return handled;
}

void RoundShadowCloseButton::follow() {
    if (!button_) return;
    if (button_->parentWidget() != parentWidget()) button_->setParent(parentWidget());
    // Without a parent the button must not be shown, since it would open as a window of its own.
    if (!parentWidget()) return;
    // A 40 x 40 disc at (10, 10) gets a 56 x 56 button at (2, 2).
    button_->setGeometry(geometry().adjusted(-8, -8, 8, 8));
    button_->setVisible(!isHidden());
    button_->raise();
}

}  // namespace tolva
