#pragma once
// What the operator's small card screens share: a white view holding a
// vertical scroll view (no horizontal scrolling, 20 points below the content)
// and a 40-point round close button 20 points in from the top and trailing
// edges that closes the page: a page presented as a sheet (the pad idiom's
// popover) is dismissed, else its container pops the current card.

#include "widgets/RoundShadowCloseButton.h"

#include <QPointer>
#include <QWidget>

namespace platform::ui {
class ViewController;
}

namespace tolva {

class CardContainerViewController;

// The content view inside the new scroll view of `view`.
QWidget* installScrollContent(QWidget* view);
RoundShadowCloseButton* addCardCloseButton(platform::ui::ViewController* page, QPointer<CardContainerViewController> container);
void placeCloseButton(RoundShadowCloseButton* button, QWidget* view);

}  // namespace tolva
