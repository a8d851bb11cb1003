#include "widgets/RoundShadowCloseButton.h"

#include "app/StyleHelpers.h"
#include "support/AssetImages.h"

#include <QEvent>

namespace tolva {

RoundShadowCloseButton* RoundShadowCloseButton::makeCloseButton(bool inverse, double size, QWidget* parent) {
    return new RoundShadowCloseButton(inverse, size, parent);
}

RoundShadowCloseButton::RoundShadowCloseButton(bool inverse, double size, QWidget* parent)
    : RoundIconView(assetImage("close-x"), std::nullopt, brandColor1(), 1, inverse, size, nullptr),
      button_(new UIClosureButton) {
    button_->setFlat(true);
    button_->setStyleSheet("background: transparent; border: none;");
    if (parent) setParent(parent);
    follow();
}

RoundShadowCloseButton::~RoundShadowCloseButton() { delete button_.data(); }

bool RoundShadowCloseButton::event(QEvent* e) {
    const bool handled = RoundIconView::event(e);
    switch (e->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
    case QEvent::ZOrderChange: follow(); break;
    default: break;
    }
    return handled;
}

void RoundShadowCloseButton::follow() {
    if (!button_) return;
    if (button_->parentWidget() != parentWidget()) button_->setParent(parentWidget());
    if (!parentWidget()) return;
    button_->setGeometry(geometry().adjusted(-8, -8, 8, 8));
    button_->setVisible(!isHidden());
    button_->raise();
}

}  // namespace tolva
