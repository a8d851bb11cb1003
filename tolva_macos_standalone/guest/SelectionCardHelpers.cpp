/*
 * Builds and places the heading that selection cards share, and decides when their close button
 * shows. A card makes the heading once and places it again for a given width and lower limit. The
 * close button rule reads the container's behindCard and, on appearing, its currentCard, then sets
 * the button's alpha. It keeps no state of its own, so each call judges the container as it is at
 * that moment.
 */
#include "guest/SelectionCardHelpers.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RoundShadowCloseButton.h"

#include <algorithm>

namespace tolva {

QLabel* makeSelectionCardHeading(const QString& key, QWidget* parent) {
    auto* heading = new QLabel(localizedString(key), parent);
    heading->setObjectName(QStringLiteral("topLabel"));
    heading->setFont(idiomFont(42, QFont::Normal));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(greyAndAlertColors().darkGrey.name()));
    heading->setAlignment(Qt::AlignCenter);
    // With no wrapping, the height that placeSelectionCardHeading takes from the size hint is that
    // of one line, whatever the width.
    heading->setWordWrap(false);
    return heading;
}

void placeSelectionCardHeading(QLabel* heading, int viewWidth, int below) {
    if (!heading) return;
    const int top = platform::ui::ScreenMetrics::isPad() ? 30 : 20;
    const int height = heading->sizeHint().height();
    // The width stops at 0 for a view narrower than the two 8 point margins.
    heading->setGeometry(8, top, std::max(0, viewWidth - 16), height);
    // A card too short for its heading (one shrunk behind another) shows
    // none rather than a cut one.
    heading->setVisible(below - 8 - top >= height);
}

void setCloseButtonAlpha(QWidget* closeButton, double alpha) {
    if (!closeButton) return;
    platform::ui::setAlpha(closeButton, alpha);
    // The inner button is a separate widget, so it needs the same alpha of its own.
    if (auto* round = qobject_cast<RoundShadowCloseButton*>(closeButton); round && round->button())
        platform::ui::setAlpha(round->button(), alpha);
}

bool hasCardBehindOtherThanReview(const CardContainerViewController* container, const platform::ui::ViewController* card,
                                  bool mustBeCurrent) {
    // `card` is compared only when mustBeCurrent is set; otherwise it may be null.
    if (!container || !container->behindCard) return false;
    if (mustBeCurrent && container->currentCard.data() != card) return false;
    return !qobject_cast<const GuestExperienceReviewOnlyCard*>(container->behindCard.data());
}

void SelectionCardCloseButtonRule::cardAnimatingFromBehind() {
    // The current card is not checked here, hence the null card. When the test fails the button
    // keeps its alpha; this reaction does not hide it.
    if (QWidget* close = selectionCloseButton(); close && hasCardBehindOtherThanReview(selectionCardContainer(), nullptr, false))
        setCloseButtonAlpha(close, 1);
}

void SelectionCardCloseButtonRule::cardAnimatingToBehind() { setCloseButtonAlpha(selectionCloseButton(), 0); }

void SelectionCardCloseButtonRule::showCloseButtonOnAppear(const platform::ui::ViewController* card) {
    if (QWidget* close = selectionCloseButton(); close && hasCardBehindOtherThanReview(selectionCardContainer(), card, true))
        setCloseButtonAlpha(close, 1);
}

}  // namespace tolva
