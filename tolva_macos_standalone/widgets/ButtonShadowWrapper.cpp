#include "widgets/ButtonShadowWrapper.h"

#include "widgets/ViewEffects.h"
#include "widgets/RoundedButton.h"
#include "platform/ui/Animation.h"

namespace tolva {

ButtonShadowWrapper::ButtonShadowWrapper(UIClosureButton* wrapped, QWidget* parent) : QWidget(parent), button(wrapped) {
    setAttribute(Qt::WA_TranslucentBackground);
    button->setParent(this);
    button->show();
    addShadow(this, Qt::black, 0.5f, 0, 4, 6, 0);
}

double ButtonShadowWrapper::cornerRadius() const {
    if (auto* rounded = qobject_cast<RoundedButton*>(button)) return rounded->buttonHeight() / 2;
    return 0;
}

// Through the view's model frame, so that a pulse (a transform over that
// frame) swells the button at its new size, not at an old one.
void ButtonShadowWrapper::resizeEvent(QResizeEvent*) {
    platform::ui::performWithoutAnimation([this] { platform::ui::setFrame(button, rect()); });
}

}  // namespace tolva
