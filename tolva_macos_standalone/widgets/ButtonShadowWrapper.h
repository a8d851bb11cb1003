#pragma once
// Holds one button edge to edge and gives it a shadow (black, offset (0, 4),
// blur 6, opacity 0.5) with the button's corner radius. A pulsing button sits
// centred with room around it for its largest swell, so that the wrapper
// never cuts its ends off.

#include "widgets/UIClosureButton.h"

#include <QWidget>

namespace tolva {

class ButtonShadowWrapper : public QWidget {
    Q_OBJECT
public:
    explicit ButtonShadowWrapper(UIClosureButton* button, QWidget* parent = nullptr);
    UIClosureButton* const button;
    double cornerRadius() const;
    // The button's own hint within its size limits (a fixed height above all),
    // with the room for its pulse.
    QSize sizeHint() const override;
    // Where the button sits at rest.
    QRect buttonFrame() const;

protected:
    void resizeEvent(QResizeEvent*) override;
};

}  // namespace tolva
