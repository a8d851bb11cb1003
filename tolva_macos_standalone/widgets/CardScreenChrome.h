#pragma once
// What the operator's small card screens share: a white view holding a
// vertical scroll view (no horizontal scrolling, 20 points below the content)
// and, off the pad idiom, a 40-point round close button 20 points in from the
// top and trailing edges that pops the current card of its container.

#include "widgets/RoundShadowCloseButton.h"

#include <QPointer>
#include <QWidget>

namespace tolva {

class CardContainerViewController;

// The content view inside the new scroll view of `view`.
QWidget* installScrollContent(QWidget* view);
// None on the pad idiom.
RoundShadowCloseButton* addCardCloseButton(QWidget* view, QPointer<CardContainerViewController> container);
void placeCloseButton(RoundShadowCloseButton* button, QWidget* view);

}  // namespace tolva
