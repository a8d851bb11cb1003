#include "widgets/ButtonShadowWrapper.h"

#include "widgets/ViewEffects.h"
#include "widgets/RoundedButton.h"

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

void ButtonShadowWrapper::resizeEvent(QResizeEvent*) { button->setGeometry(rect()); }

}  // namespace tolva
