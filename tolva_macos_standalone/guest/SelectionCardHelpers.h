#pragma once
// What the preview screen's selection cards share: their heading (a
// centred line in the regular weight at size 42, interface grey) and the rule
// for their close button (shown only while a card other than the review
// card lies behind them).

#include "widgets/CardContainerViewController.h"

#include <QLabel>
#include <QPointer>

namespace tolva {

QLabel* makeSelectionCardHeading(const QString& key, QWidget* parent);
// The heading placed top 30 (pad) or 20 points in, 8 points from the sides;
// shown only while its bottom stays 8 points above `below` (a y of the view).
void placeSelectionCardHeading(QLabel* heading, int viewWidth, int below);

// The close button shown or hidden; hidden, its tap area (a separate button
// beside it) takes no taps either.
void setCloseButtonAlpha(QWidget* closeButton, double alpha);

// Whether the container shows `card` with a card behind it that is not the
// review card.
bool hasCardBehindOtherThanReview(const CardContainerViewController* container, const platform::ui::ViewController* card,
                                  bool mustBeCurrent);

// The card's close-button reactions to the container's animations: shown
// again from behind when a card other than the review card lies behind it,
// hidden when moved behind.
class SelectionCardCloseButtonRule : public CaresAboutCardAnimations {
public:
    void cardAnimatingFromBehind() override;
    void cardAnimatingToBehind() override;

protected:
    virtual QWidget* selectionCloseButton() const = 0;
    virtual const CardContainerViewController* selectionCardContainer() const = 0;
    // On appearing: shown when the card is the current one with such a card behind.
    void showCloseButtonOnAppear(const platform::ui::ViewController* card);
};

}  // namespace tolva
