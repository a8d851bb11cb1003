/*
 * Wraps a button in a translucent widget that carries its shadow and leaves room for its pulse.
 * The size hint scales the button's size up by its largest swell, and buttonFrame divides the
 * wrapper's size by the same factor, so the two must stay in step.
 */
#include "widgets/ButtonShadowWrapper.h"

#include "widgets/ViewEffects.h"
#include "widgets/RoundedButton.h"
#include "platform/ui/Animation.h"

#include <cmath>

namespace tolva {

ButtonShadowWrapper::ButtonShadowWrapper(UIClosureButton* wrapped, QWidget* parent) : QWidget(parent), button(wrapped) {
    setAttribute(Qt::WA_TranslucentBackground);
    // As parent, the wrapper now also owns the button and deletes it with itself.
    button->setParent(this);
    button->show();
    addShadow(this, Qt::black, 0.5f, 0, 4, 6, 0);
}

namespace {

double swell(const UIClosureButton* button) {
    auto* rounded = qobject_cast<const RoundedButton*>(button);
    return rounded && rounded->pulse ? bounceLargestScale : 1.0;
}

}  // namespace

QSize ButtonShadowWrapper::sizeHint() const {
    const QSize hint = button->sizeHint().expandedTo(button->minimumSize()).boundedTo(button->maximumSize());
    const double scale = swell(button);
    // Rounded up here and down in buttonFrame, so that the swell fits. If the largest scale were
    // 1.25, a button of 100 × 40 would ask for 125 × 50 and sit at (12, 5).
    return {int(std::ceil(hint.width() * scale)), int(std::ceil(hint.height() * scale))};
}

QRect ButtonShadowWrapper::buttonFrame() const {
    const double scale = swell(button);
    const QSize inner = QSize(int(std::floor(width() / scale)), int(std::floor(height() / scale)))
                            .expandedTo(button->minimumSize())
                            .boundedTo(button->maximumSize());
    return {(width() - inner.width()) / 2, (height() - inner.height()) / 2, inner.width(), inner.height()};
}

double ButtonShadowWrapper::cornerRadius() const {
    if (auto* rounded = qobject_cast<RoundedButton*>(button)) return rounded->buttonHeight() / 2;
    return 0;
}

// Through the view's model frame, so that a pulse (a transform over that
// frame) swells the button at its new size, not at an old one.
void ButtonShadowWrapper::resizeEvent(QResizeEvent*) {
    platform::ui::performWithoutAnimation([this] { platform::ui::setFrame(button, buttonFrame()); });
}

}  // namespace tolva
