#pragma once
// The circular close button: a round icon with the "close-x" image in the
// first brand colour, and a button over it whose touch area reaches 8 points
// beyond the disc on every side. The button lives beside the view in the
// view's parent and follows the view; while the view is hidden or fully
// transparent the button takes no taps. The caller sets the button's closure.
// The button is its screen's close control for Escape (markCloseControl).

#include "widgets/RoundIconView.h"
#include "widgets/UIClosureButton.h"

#include <QPointer>

namespace tolva {

class RoundShadowCloseButton : public RoundIconView {
    Q_OBJECT
public:
    static RoundShadowCloseButton* makeCloseButton(bool inverse, double size, QWidget* parent = nullptr);
    ~RoundShadowCloseButton() override;
    UIClosureButton* button() const { return button_; }

protected:
    bool event(QEvent* e) override;

private:
    RoundShadowCloseButton(bool inverse, double size, QWidget* parent);
    void follow();
    QPointer<UIClosureButton> button_;
};

}  // namespace tolva
