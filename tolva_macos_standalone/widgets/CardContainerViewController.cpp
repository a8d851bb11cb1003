/*
 * Shows up to two stacked cards, the current one and one behind it, inside a container that it
 * installs in the parent screen on the first push. pushCard moves the current card behind and
 * drops the one that was there, popCard brings the card behind forward again, and dismiss removes
 * both. The container's place comes from sizeConstraint and bottomConstraint, which layOut turns
 * into frames. Two dimmers serve the cards and trade roles after an animation. Once its last card
 * has gone the container leaves the parent, but it can be pushed to again.
 */
#include "widgets/CardContainerViewController.h"

#include "widgets/RoundShadowCloseButton.h"
#include "widgets/ViewEffects.h"
#include "support/WLog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainterPath>
#include <QRegion>
#include <cmath>

namespace tolva {

using platform::ui::animate;
using platform::ui::Curve;
using platform::ui::ScreenMetrics;
using platform::ui::setAlpha;
using platform::ui::setFrame;
using platform::ui::setTransform;
using platform::ui::Transform;

CardContainerViewController::CardContainerViewController(ViewController* parent, CardStyle cardStyle,
                                                         CardContainerViewControllerDelegate* d, bool moves,
                                                         bool behindVisible)
    : style(cardStyle),
      behindCardUnderhang(ScreenMetrics::isPad() ? 30.0 : 40.0),
      movesWithKeyboard(moves),
      cardBehindRemainsVisible(behindVisible) {
    WLog("CardContainerViewController INIT");
    // The one size in the style means a width for a right card and a fixed height for a bottom
    // card; without it cardWidth keeps its default and the height is computed in cardHeight.
    if (style.kind == CardStyle::Kind::right && style.size) cardWidth = *style.size;
    if (style.kind == CardStyle::Kind::bottom && style.size) _cardHeight = style.size;
    parentVC = parent;
    delegate = d;
}

CardContainerViewController::~CardContainerViewController() { WLog("CardContainerViewController DEINIT"); }

void CardContainerViewController::viewDidLoad() {
    view()->setStyleSheet(QString());
    view()->setAutoFillBackground(false);
    addShadow(view(), Qt::black, 0.05f, 0, -10, 20, 0);
    currentDimmer_ = new QWidget(view());
    behindDimmer_ = new QWidget(view());
    for (QWidget* dimmer : {currentDimmer_, behindDimmer_}) {
        dimmer->setAttribute(Qt::WA_StyledBackground, true);
        dimmer->setStyleSheet("background-color: rgba(0,0,0,26);");
        dimmer->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // An empty frame marks a dimmer as not in use, and layOut leaves such a dimmer alone. Both
        // start that way and fully transparent.
        platform::ui::performWithoutAnimation([dimmer] {
            setAlpha(dimmer, 0);
            setFrame(dimmer, QRect());
        });
        // Lets eventFilter renew the corner mask when the dimmer changes size.
        dimmer->installEventFilter(this);
        dimmer->show();
    }
}

void CardContainerViewController::viewWillAppear(bool) {
    auto& center = platform::NotificationCenter::defaultCenter();
    keyboardTokens_.clear();
    QPointer<CardContainerViewController> self(this);
    keyboardTokens_.push_back(center.addObserver(platform::ui::keyboardWillShowNotification, nullptr, nullptr,
                                                 [self](const platform::Notification& n) {
                                                     if (self) self->keyboardWillShow(n);
                                                 }));
    keyboardTokens_.push_back(center.addObserver(platform::ui::keyboardWillHideNotification, nullptr, nullptr,
                                                 [self](const platform::Notification& n) {
                                                     if (self) self->keyboardWillHide(n);
                                                 }));
}

void CardContainerViewController::viewWillDisappear(bool) {
    for (auto& t : keyboardTokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    keyboardTokens_.clear();
}

CardContainerViewController::CornerRadii CardContainerViewController::cornerRadii() const {
    if (!ScreenMetrics::isPad()) return {40, 40, 0, 0};
    if (style.kind == CardStyle::Kind::right) return {20, 0, 20, 0};
    return {20, 20, 0, 0};
}

// Runs clockwise from the top left. Qt measures angles counterclockwise from the right, so a sweep
// of -90 turns clockwise, and arcTo wants the box of the whole ellipse, hence twice the radius. A
// radius of 0 skips its arc and leaves the corner square.
QPainterPath CardContainerViewController::roundedCornerPath(const QRectF& r, const CornerRadii& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    if (c.topRight > 0) path.arcTo(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight, 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    if (c.bottomRight > 0)
        path.arcTo(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
                   2 * c.bottomRight, 0, -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    if (c.bottomLeft > 0)
        path.arcTo(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft, 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    if (c.topLeft > 0) path.arcTo(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft, 180, -90);
    path.closeSubpath();
    return path;
}

void CardContainerViewController::applyCornerMask(QWidget* v) const {
    // A widget without a size has nothing to cut; its next resize brings it back here through
    // eventFilter.
    if (!v || v->size().isEmpty()) return;
    const QPainterPath path = roundedCornerPath(QRectF(v->rect()), cornerRadii());
    v->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CardContainerViewController::applyCornerMasks() {
    if (currentCard && currentCard->isViewLoaded()) applyCornerMask(currentCard->view());
    if (behindCard && behindCard->isViewLoaded()) applyCornerMask(behindCard->view());
    applyCornerMask(behindDimmer_);
    applyCornerMask(currentDimmer_);
}

// Serves three kinds of watched objects: the window for Escape, the cards and dimmers for their
// masks, and the parent's view for the layout. Escape is taken only while closeLastCardByPerson is
// set and the container is visible.
bool CardContainerViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == keyWindow_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && closeLastCardByPerson && currentCard &&
        isViewLoaded() && view()->isVisible()) {
        // A screen presented over the cards takes its own keys.
        for (ViewController* over : {parentVC.data(), currentCard.data(), behindCard.data()})
            if (over && over->presentedViewController()) return ViewController::eventFilter(watched, event);
        // The card gets the first say; when it reports the key as handled, it stays open. Either
        // way the key goes no further.
        if (!currentCard->escapePressed()) closeCurrentCardByPerson();
        return true;
    }
    if (event->type() == QEvent::Resize && watched != installedIn_) {
        // Corner masks follow every size a card or dimmer takes.
        auto* v = qobject_cast<QWidget*>(watched);
        const bool isCard = (currentCard && currentCard->isViewLoaded() && v == currentCard->view()) ||
                            (behindCard && behindCard->isViewLoaded() && v == behindCard->view());
        if (isCard || v == currentDimmer_ || v == behindDimmer_) applyCornerMask(v);
    }
    if (watched == installedIn_ && event->type() == QEvent::Resize) {
        // From here on the parent's size is the reference, where addToParent starts from the
        // screen's.
        if (sizeConstraint) sizeConstraint->constant = containerSize(QSizeF(installedIn_->size()));
        layOut();
    }
    return ViewController::eventFilter(watched, event);
}

bool CardContainerViewController::isPadRight() const {
    return style.kind == CardStyle::Kind::right && ScreenMetrics::isPad();
}

// A fixed height wins. Otherwise a reference height of 1000 gives 363, and a low one stops at
// cardMinSize.
double CardContainerViewController::cardHeight(double referenceHeight) const {
    return _cardHeight ? *_cardHeight : std::max(cardMinSize, referenceHeight - 637.0);
}

// The insets are read once and then kept; containerSize and offscreenFrame use the kept value but
// do not fill it.
QMargins CardContainerViewController::safeAreaInsets() {
    if (!safeAreaInsets_) safeAreaInsets_ = ScreenMetrics::safeAreaInsets();
    return *safeAreaInsets_;
}

// The extent along the axis the card slides on: a height for bottom cards, otherwise a width. A
// bottom card of 300 with an underhang of 40 and a bottom inset of 34 needs 374.
double CardContainerViewController::containerSize(QSizeF size) const {
    const double bottomInset = safeAreaInsets_ ? safeAreaInsets_->bottom() : ScreenMetrics::safeAreaInsets().bottom();
    if (style.kind == CardStyle::Kind::bottom) return cardHeight(size.height()) + behindCardUnderhang + bottomInset;
    return ScreenMetrics::isPad() ? cardWidth + behindCardUnderhang : size.width();
}

void CardContainerViewController::addToParent(ViewController* parent) {
    QWidget* pv = parent->view();
    parent->addChild(this);
    view()->setParent(pv);
    view()->show();
    view()->raise();
    const QRect b = pv->rect();
    WLog(QStringLiteral("CardContainerViewController addToParent(), parentBounds=(%1, %2, %3, %4)")
             .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height()));
    sizeConstraint.reset();
    bottomConstraint.reset();
    // A right card off the pad gets neither constraint: it covers the whole parent and does not
    // move for the keyboard.
    if (style.kind == CardStyle::Kind::bottom || isPadRight()) {
        sizeConstraint = std::make_shared<CardSizeConstraint>();
        sizeConstraint->constant = containerSize(QSizeF(ScreenMetrics::mainScreenBounds().size()));
        bottomConstraint = 0.0;
    }
    // The filters of an earlier installation come off first, so that a former parent or window no
    // longer drives this container.
    if (installedIn_) installedIn_->removeEventFilter(this);
    installedIn_ = pv;
    pv->installEventFilter(this);
    // Escape reaches the window wherever the focus is.
    if (keyWindow_) keyWindow_->removeEventFilter(this);
    keyWindow_ = pv->window();
    keyWindow_->installEventFilter(this);
    layOut();
    didMoveToParent(parent);
}

// In the parent's coordinates. A bottom container sits on the lower edge and is raised by the
// lift: in a parent 800 high, a container of 374 with a lift of 300 starts at 126. On the pad a
// right container keeps its place and loses the lift from its height instead.
QRect CardContainerViewController::containerFrame() const {
    if (!installedIn_) return QRect();
    const QRect p = installedIn_->rect();
    const int lift = int(std::lround(bottomConstraint.value_or(0)));
    if (style.kind == CardStyle::Kind::bottom) {
        const int h = int(std::lround(sizeConstraint ? sizeConstraint->constant : p.height()));
        return QRect(0, p.height() - lift - h, p.width(), h);
    }
    if (isPadRight() && sizeConstraint) {
        const int w = int(std::lround(sizeConstraint->constant));
        return QRect(p.width() - w, 0, w, p.height() - lift);
    }
    return p;
}

// In the container's coordinates. The underhang stays free above the card, or to its left for a
// right card on the pad, so that the card behind can show there: a container 374 high with an
// underhang of 40 gives a card from 40 with height 334.
QRect CardContainerViewController::restingFrame() const {
    const QRect c(QPoint(0, 0), containerFrame().size());
    const int u = int(std::lround(behindCardUnderhang));
    if (isPadRight()) return c.adjusted(u, 0, 0, 0);
    return c.adjusted(0, u, 0, 0);
}

// Where a card starts its way in and ends its way out. Bottom and pad right cards still overlap
// the container by a quarter of their size, which works because they are transparent there: a
// container of 374 and a card of 300 give a top of 299. Other cards go fully below the container.
QRect CardContainerViewController::offscreenFrame() const {
    const QSize c = containerFrame().size();
    if (style.kind == CardStyle::Kind::bottom) {
        const double h = cardHeight(ScreenMetrics::mainScreenBounds().height());
        return QRect(0, int(std::lround(c.height() - 0.25 * h)), c.width(), int(std::lround(h)));
    }
    if (isPadRight())
        return QRect(int(std::lround(c.width() - 0.25 * cardWidth)), 0, int(std::lround(cardWidth)), c.height());
    const int bottomInset = safeAreaInsets_ ? safeAreaInsets_->bottom() : 0;
    return QRect(0, c.height(), c.width(), c.height() + bottomInset);
}

void CardContainerViewController::layOut() {
    if (!installedIn_ || !isViewLoaded()) return;
    setFrame(view(), containerFrame());
    const QRect rest = restingFrame();
    // The card behind gets the resting frame too; its shrunken, shifted look is a transform on top
    // of that frame and is not touched here.
    for (ViewController* card : {behindCard.data(), currentCard.data()}) {
        if (!card || !card->isViewLoaded()) continue;
        setFrame(card->view(), rest);
    }
    if (behindCard && behindCard->isViewLoaded()) setFrame(behindDimmer_, rest);
    // A dimmer not in use follows too, so that it never hangs beyond a resized container.
    for (QWidget* dimmer : {behindDimmer_, currentDimmer_})
        if (dimmer && !platform::ui::frame(dimmer).isEmpty()) setFrame(dimmer, rest);
    applyCornerMasks();
}

// Gives a card or the delegate the container's own constraint object, so a size written there is
// the one containerFrame reads. It must run after addToParent, which creates that object.
void CardContainerViewController::applyCardConstraints(HasCardConstraints* adopter) {
    adopter->sizeConstraint = sizeConstraint;
    adopter->sizeConstraintMin = style.kind == CardStyle::Kind::bottom ? cardMinSize : behindCardUnderhang;
    QPointer<CardContainerViewController> self(this);
    QPointer<ViewController> parent = parentVC;
    // Worked out on each call, because the limit changes with the card behind: a bottom card in a
    // parent of 800 may reach 800 alone, but 760 over another card with an underhang of 40. There
    // is no limit to give once the container or parent is gone.
    adopter->sizeConstraintMaxBlock = [self, parent]() -> std::optional<double> {
        if (!self || !parent) return std::nullopt;
        const QRect b = parent->view()->rect();
        const double u = self->behindCard ? self->behindCardUnderhang : 0;
        return self->style.kind == CardStyle::Kind::bottom ? b.height() - u : b.width() - u;
    };
}

// With a card behind, the current one is popped; the last card is left to the owner's callback,
// and without that callback it stays.
void CardContainerViewController::closeCurrentCardByPerson() {
    if (!currentCard) return;
    if (behindCard) popCard();
    else if (closeLastCardByPerson) closeLastCardByPerson();
}

QWidget* CardContainerViewController::addCloseControl(ViewController* card) {
    QWidget* v = card->view();
    const int side = ScreenMetrics::isPad() ? 60 : 40;
    auto* close = RoundShadowCloseButton::makeCloseButton(false, side, v);
    close->setObjectName(QStringLiteral("cardClose"));
    close->button()->setAccessibleName(QStringLiteral("close"));
    QPointer<CardContainerViewController> self(this);
    QPointer<ViewController> cardRef(card);
    close->button()->onTouchUpInside = [self, cardRef](UIClosureButton*) {
        // A card that is behind or already on its way out is no longer current, so its button does
        // nothing.
        if (self && cardRef && self->currentCard == cardRef) self->closeCurrentCardByPerson();
    };
    // It keeps to the card's top trailing corner, above the card's own views.
    struct Corner : QObject {
        QPointer<RoundShadowCloseButton> button;
        int side = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // ChildAdded matters as well as Resize: a view added later would otherwise lie over
            // the button. In a card 400 wide, a side of 40 puts the button at 340.
            if (button && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
                           event->type() == QEvent::Show)) {
                auto* w = static_cast<QWidget*>(watched);
                button->move(w->width() - 20 - side, 20);
                button->raise();
            }
            // The filter only watches; the card still receives the event.
            return false;
        }
    };
    auto* corner = new Corner;
    // Owned by the button, so the filter goes away together with it.
    corner->setParent(close);
    corner->button = close;
    corner->side = side;
    v->installEventFilter(corner);
    // Placed once by hand, since the card may not be resized or shown again after this.
    close->move(v->width() - 20 - side, 20);
    close->show();
    close->raise();
    return close;
}

// Takes over the card, which the container later deletes when it is pushed out, popped or
// dismissed. The order matters: install the container, hand out constraints, clear the place
// behind, move the current card there, then add the new one on top.
void CardContainerViewController::pushCard(ViewController* card, std::function<void()> onAdded,
                                           std::function<void()> alongside, std::function<void()> alongsideFadeIn,
                                           std::function<void()> completion) {
    ViewController* parent = parentVC;
    if (!parent) {
        WLog("CardContainerViewController pushCard: ERROR, no parentVC");
        // Without a parent no card is shown, yet the callbacks run so that a caller waiting for
        // them can go on.
        if (alongside) alongside();
        if (alongsideFadeIn) alongsideFadeIn();
        if (completion) completion();
        return;
    }
    if (!parentViewController()) addToParent(parent);
    if (auto* adopter = dynamic_cast<HasCardConstraints*>(card)) applyCardConstraints(adopter);
    if (auto* adopter = dynamic_cast<HasCardConstraints*>(delegate)) applyCardConstraints(adopter);
    const double d = animationDuration;
    if (ViewController* b = behindCard) {
        // Emptied before the fade, because the current card takes this place right below.
        behindCard = nullptr;
        b->willMoveToParent(nullptr);
        QPointer<CardContainerViewController> self(this);
        QPointer<ViewController> bRef(b);
        animate(0.5 * d, 0.25 * d, Curve::easeOut,
                [&] {
                    setAlpha(b->view(), 0);
                    if (delegate) delegate->cardContainerWillHide(b);
                },
                [self, bRef] {
                    if (!bRef) return;
                    bRef->view()->hide();
                    if (self && self->delegate) self->delegate->cardContainerDidRemove(bRef, false);
                    bRef->removeFromParent();
                    bRef->deleteLater();
                });
    }
    if (ViewController* c = currentCard) {
        behindCard = c;
        animateCardToBehind(c, [] { WLog("CardContainerViewController animateCardToBehind() finished"); });
    }
    currentCard = card;
    addChild(card);
    card->view()->setParent(view());
    // Lets eventFilter renew the card's corner mask on every resize.
    card->view()->installEventFilter(this);
    card->view()->show();
    card->view()->raise();
    // The card is now in the hierarchy and has a parent view, but its entrance has not begun.
    if (onAdded) onAdded();
    QPointer<ViewController> cardRef(card);
    animateCardIn(card, std::move(alongside), std::move(alongsideFadeIn), [this, cardRef, completion] {
        if (cardRef) cardRef->didMoveToParent(this);
        if (completion) completion();
    });
}

void CardContainerViewController::animateCardIn(ViewController* card, std::function<void()> alongside,
                                                 std::function<void()> alongsideFadeIn,
                                                 std::function<void()> completion) {
    const double d = animationDuration;
    QWidget* v = card->view();
    platform::ui::performWithoutAnimation([&] {
        setAlpha(v, 0);
        setTransform(v, Transform::identity());
        setFrame(v, offscreenFrame());
        // layOut also moves the new card to its resting frame, so the offscreen frame is set again
        // afterwards as the start of the slide.
        layOut();
        setFrame(v, offscreenFrame());
    });
    animate(d, 0, Curve::easeOut,
            [&] {
                if (delegate) delegate->cardContainerWillShow(card);
                // Inside the animation the same layOut carries the card from the offscreen frame
                // to its resting place.
                layOut();
                if (alongside) alongside();
                if (delegate) delegate->cardContainerDidLayOut(card);
            },
            std::move(completion));
    // The fade takes a quarter of the slide's time, so the card is opaque well before it arrives.
    animate(0.25 * d, 0, Curve::easeOut, [&] {
        setAlpha(v, 1);
        if (alongsideFadeIn) alongsideFadeIn();
    });
}

void CardContainerViewController::animateCardToBehind(ViewController* card, std::function<void()> completion) {
    const double d = animationDuration;
    QWidget* D = currentDimmer_;
    QWidget* cv = card->view();
    platform::ui::performWithoutAnimation([&] {
        setAlpha(D, 0);
        setTransform(D, Transform::identity());
        setFrame(D, platform::ui::frame(cv));
    });
    // stackUnder puts a widget directly beneath another. The first call brings the dimmer next to
    // the card and the second swaps the two, leaving the dimmer just above this card and below
    // whatever covers it.
    D->stackUnder(cv);
    cv->stackUnder(D);
    D->show();
    const double w = platform::ui::frame(cv).width(), h = platform::ui::frame(cv).height();
    const bool pad = ScreenMetrics::isPad();
    const bool right = style.kind == CardStyle::Kind::right;
    const double shrink = pad ? behindCardOffAxisShrink : behindCardOnAxisShrink;
    const double length = (pad && right) ? h : w;
    // The scale takes `shrink` points off the measured side: 40 off a length of 400 gives 0.9. A
    // card without a length keeps its size.
    const double s = length > 0 ? 1.0 - shrink / length : 1.0;
    const Transform t1 = platform::ui::transform(cv).scaled(s);
    const double w1 = w * t1.scale, h1 = h * t1.scale;
    // Scaling about the centre pulls the edge inwards by half of the lost size, so the shift makes
    // up for that and adds the underhang and one point. A height of 334 at 0.9 becomes 300.6, and
    // the shift is 16.7 + 40 + 1 = 57.7 upwards. On the pad a right card moves left instead.
    const Transform t = (pad && right) ? t1.translated(-((w - w1) * 0.5 + behindCardUnderhang + 1.0), 0)
                                       : t1.translated(0, -((h - h1) * 0.5 + behindCardUnderhang + 1.0));
    QPointer<CardContainerViewController> self(this);
    QPointer<QWidget> dRef(D);
    QWidget* previousBehind = behindDimmer_;
    animate(0.75 * d, 0.25 * d, Curve::easeOut,
            [&] {
                if (cardBehindRemainsVisible) {
                    setTransform(cv, t);
                    setTransform(D, t);
                }
            },
            [self, previousBehind, D, completion] {
                if (self) {
                    // The used dimmer now belongs to the card behind, and the other one is free
                    // for the next push. The roles change at the end, so until then the members
                    // still name the old ones.
                    self->currentDimmer_ = previousBehind;
                    self->behindDimmer_ = D;
                }
                if (completion) completion();
            });
    animate(d, 0, Curve::easeOut, [&] {
        if (!cardBehindRemainsVisible) {
            setAlpha(cv, 0);
        } else {
            // A card whose view declares a clear background is not darkened.
            const bool clear = cv->property("clearBackground").toBool();
            if (!clear) setAlpha(D, 1);
        }
        if (auto* cares = dynamic_cast<CaresAboutCardAnimations*>(card)) cares->cardAnimatingToBehind();
    });
}

// Runs the leaving and the returning card side by side and counts both in `pending`; whichever
// ends last calls notify.
void CardContainerViewController::popCard(std::function<void()> completion) {
    const double d = animationDuration;
    auto pending = std::make_shared<int>(0);
    QPointer<CardContainerViewController> self(this);
    auto notify = [self, completion] {
        platform::DispatchQueue::main()->async([self, completion] {
            // Checked again when the block runs, because a new card may have been pushed during
            // the animations; the container then has to stay.
            if (self && self->parentViewController() && !self->currentCard && !self->behindCard)
                self->removeFromParentVC();
            if (completion) completion();
        });
    };
    auto leave = [pending, notify] {
        if (--*pending == 0) notify();
    };
    ViewController* b = behindCard;
    if (ViewController* c = currentCard) {
        ++*pending;
        // Cleared before the animation starts, so that Escape or the close button cannot act on
        // the leaving card a second time.
        currentCard = nullptr;
        c->willMoveToParent(nullptr);
        QPointer<ViewController> cRef(c);
        // Over another card it slides out and uncovers that card; the last card just fades in half
        // the time.
        if (b) {
            animateCardToRightAndRemoveFromSuperview(c, [cRef, leave] {
                WLog("CardContainerViewController animateCardToRightAndRemoveFromSuperview() finished");
                if (cRef) {
                    cRef->removeFromParent();
                    cRef->deleteLater();
                }
                leave();
            });
        } else {
            animate(0.5 * d, 0, Curve::easeOut,
                    [&] {
                        setAlpha(c->view(), 0);
                        if (delegate) delegate->cardContainerWillHide(c);
                    },
                    [self, cRef, leave] {
                        if (cRef) {
                            cRef->view()->hide();
                            if (self && self->delegate) self->delegate->cardContainerDidRemove(cRef, false);
                        }
                        WLog("CardContainerViewController animateCardRemoveFromSuperview() finished");
                        if (cRef) {
                            cRef->removeFromParent();
                            cRef->deleteLater();
                        }
                        leave();
                    });
        }
    }
    if (b) {
        ++*pending;
        currentCard = b;
        behindCard = nullptr;
        // E lies over the card that comes forward and F is the spare one. E fades or moves back
        // with its card, is then reset to an empty frame, and the two trade roles again, undoing
        // the swap made by animateCardToBehind.
        QWidget* E = behindDimmer_;
        QWidget* F = currentDimmer_;
        animate(0.5 * d, 0, Curve::easeOut,
                [&] {
                    setTransform(b->view(), Transform::identity());
                    setTransform(E, Transform::identity());
                    if (!cardBehindRemainsVisible) setAlpha(b->view(), 1);
                    else setAlpha(E, 0);
                    if (auto* cares = dynamic_cast<CaresAboutCardAnimations*>(b)) cares->cardAnimatingFromBehind();
                },
                [self, E, F, leave] {
                    platform::ui::performWithoutAnimation([E] {
                        setFrame(E, QRect());
                        setAlpha(E, 0);
                        setTransform(E, Transform::identity());
                    });
                    if (self) {
                        self->currentDimmer_ = E;
                        self->behindDimmer_ = F;
                    }
                    WLog("CardContainerViewController animateCardFromBehind() finished");
                    leave();
                });
    }
    // With no card to pop, no animation will call leave, so the completion is started from here.
    if (*pending == 0) notify();
}

// Moves to offscreenFrame, so the direction follows the style: downwards for a bottom card in
// spite of the name. The fade waits for half the duration and ends together with the slide.
void CardContainerViewController::animateCardToRightAndRemoveFromSuperview(ViewController* card,
                                                                           std::function<void()> completion) {
    const double d = animationDuration;
    QWidget* v = card->view();
    animate(d, 0, Curve::easeOut, [&] { setFrame(v, offscreenFrame()); });
    QPointer<CardContainerViewController> self(this);
    QPointer<ViewController> cRef(card);
    animate(0.5 * d, 0.5 * d, Curve::easeOut,
            [&] {
                setAlpha(v, 0);
                if (delegate) delegate->cardContainerWillHide(card);
            },
            [self, cRef, completion] {
                if (cRef) {
                    cRef->view()->hide();
                    if (self && self->delegate) self->delegate->cardContainerDidRemove(cRef, false);
                }
                if (completion) completion();
            });
}

void CardContainerViewController::dismiss(bool animated, std::function<void()> completion) {
    if (!animated) {
        dismissNow(std::move(completion));
        return;
    }
    QPointer<CardContainerViewController> self(this);
    animate(animationDuration, 0, Curve::easeInOut,
            [&] {
                setAlpha(view(), 0);
                if (delegate) delegate->cardContainerWillDismiss(currentCard);
                if (behindCard && delegate) delegate->cardContainerWillHide(behindCard);
                if (currentCard && delegate) delegate->cardContainerWillHide(currentCard);
            },
            [self, completion] {
                if (!self) return;
                self->dismissNow(completion);
                // The view was faded out for the dismissal and is used again by the next push, so
                // it must become opaque. The pointer is tested once more because the completion
                // may have deleted the container.
                if (self) setAlpha(self->view(), 1);
            });
}

void CardContainerViewController::removeCard(ViewController* card) {
    card->willMoveToParent(nullptr);
    card->view()->hide();
    card->removeFromParent();
    // Deleted later, not at once, so that dismissNow can still hand the card to the delegate after
    // this returns.
    card->deleteLater();
}

// Removes the card behind first, then the current one, without animation. The delegate gets true
// for these removals, where pushing and popping pass false.
void CardContainerViewController::dismissNow(std::function<void()> completion) {
    if (ViewController* b = behindCard) {
        removeCard(b);
        // The object is still alive until the event loop runs, so the pointer does not clear by
        // itself yet.
        behindCard = nullptr;
        if (delegate) delegate->cardContainerDidRemove(b, true);
    }
    if (ViewController* c = currentCard) {
        removeCard(c);
        currentCard = nullptr;
        if (delegate) delegate->cardContainerDidRemove(c, true);
    }
    removeFromParentVC();
    if (completion) completion();
}

void CardContainerViewController::removeFromParentVC() {
    WLog("CardContainerViewController removeFromParentVC()");
    // Not installed means nothing to undo, so a repeated call ends here and the delegate is not
    // told twice.
    if (!parentViewController()) return;
    willMoveToParent(nullptr);
    view()->hide();
    view()->setParent(nullptr);
    // A container that stays alive without a parent must not go on laying itself out or taking
    // Escape.
    if (installedIn_) installedIn_->removeEventFilter(this);
    installedIn_ = nullptr;
    if (keyWindow_) keyWindow_->removeEventFilter(this);
    keyWindow_ = nullptr;
    // The owner keeps the container for the next push.
    ViewController* owner = parentViewController();
    removeFromParent();
    setParent(owner);
    if (delegate) delegate->cardContainerDidRemoveFromParent();
}

void CardContainerViewController::keyboardWillShow(const platform::Notification& n) {
    if (!movesWithKeyboard) return;
    // A missing current card makes the cast null, so the container moves as usual.
    if (auto* card = dynamic_cast<CardDeclaresItHasNoKeyboardMovement*>(currentCard.data());
        card && card->hasNoKeyboardMovement())
        return;
    const QVariant end = n.userInfo.value(platform::ui::keyboardFrameEndUserInfoKey);
    if (!end.isValid()) return;
    const double k = end.toRect().height();
    const unsigned curve = n.userInfo.value(platform::ui::keyboardAnimationCurveUserInfoKey).toUInt();
    const double duration = n.userInfo.value(platform::ui::keyboardAnimationDurationUserInfoKey).toDouble();
    // Brings the frames up to date outside the animation, so that only the keyboard's lift is
    // animated below.
    layOut();
    // The keyboard's height becomes the lift that containerFrame applies. Without a constraint, as
    // for a right card off the pad, the container stays where it is.
    if (bottomConstraint) bottomConstraint = k;
    lastKeyboardOptions_ = curve;
    animate(duration, 0, Curve::easeOut, [this] { layOut(); });
}

void CardContainerViewController::keyboardWillHide(const platform::Notification& n) {
    if (!movesWithKeyboard) return;
    const QVariant curve = n.userInfo.value(platform::ui::keyboardAnimationCurveUserInfoKey);
    // A notification without a curve is ignored, and the lift then stays as it was.
    if (!curve.isValid()) return;
    const double duration = n.userInfo.value(platform::ui::keyboardAnimationDurationUserInfoKey).toDouble();
    if (bottomConstraint) bottomConstraint = 0.0;
    lastKeyboardOptions_ = curve.toUInt();
    animate(duration, 0, Curve::easeOut, [this] { layOut(); });
}

}  // namespace tolva
