#pragma once
// The pair of large rounded buttons at the right edge of the guest actions
// and Vivrel screens. The screen keeps the closures and the two wrappers;
// the closures are read at tap time.

#include "widgets/ButtonShadowWrapper.h"

#include <QPointer>
#include <functional>
#include <vector>

namespace platform::ui {
class ViewController;
}

namespace tolva {

class HasRightSideButtons {
public:
    virtual ~HasRightSideButtons() = default;
    std::function<void(UIClosureButton*)> topRightButtonClosure;
    std::function<void(UIClosureButton*)> bottomRightButtonClosure;
    QPointer<QWidget> topRightButton;
    QPointer<QWidget> bottomRightButton;
};

// Builds both buttons hidden (wrapper alpha 0) on the screen's view, the
// top one pinned 20 points in from the top-right corner of the safe area,
// the bottom one 20 points in from the right with no vertical place: the
// screen gives it one. Returns the wrappers, top first.
std::vector<ButtonShadowWrapper*> makeRightSideButtons(platform::ui::ViewController* screen, HasRightSideButtons* buttons);

}  // namespace tolva
