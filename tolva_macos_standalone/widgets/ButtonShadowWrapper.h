#pragma once
// Holds one button edge to edge and gives it a shadow (black, offset (0, 4),
// blur 6, opacity 0.5) with the button's corner radius.

#include "widgets/UIClosureButton.h"

#include <QWidget>

namespace tolva {

class ButtonShadowWrapper : public QWidget {
    Q_OBJECT
public:
    explicit ButtonShadowWrapper(UIClosureButton* button, QWidget* parent = nullptr);
    UIClosureButton* const button;
    double cornerRadius() const;
    // The button's own hint within its size limits (a fixed height above all).
    QSize sizeHint() const override {
        return button->sizeHint().expandedTo(button->minimumSize()).boundedTo(button->maximumSize());
    }

protected:
    void resizeEvent(QResizeEvent*) override;
};

}  // namespace tolva
