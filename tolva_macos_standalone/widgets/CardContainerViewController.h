#pragma once
// The container in which screens show cards: child screens that slide in
// over the parent, stack two deep (the one behind shrunk and dimmed, or faded
// out) and slide or fade away again. Bottom style: a panel along the parent's
// bottom edge. Right style: a panel along the right edge on the pad idiom,
// else the whole parent with cards rising from the bottom. The container
// installs itself on the first push and leaves its parent when emptied by a
// pop or dismissed. A card that leaves the container is deleted later.
// With `closeLastCardByPerson` set, Escape closes cards as the person's way
// back (an operator's cards); without it the container leaves Escape alone
// (a guest's cards).

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QPainterPath>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class CardContainerViewController;

class CardContainerViewControllerDelegate {
public:
    virtual ~CardContainerViewControllerDelegate() = default;
    virtual void cardContainerWillDismiss(platform::ui::ViewController* currentCard) { (void)currentCard; }
    virtual void cardContainerDidRemoveFromParent() {}
    virtual void cardContainerWillHide(platform::ui::ViewController* card) { (void)card; }
    virtual void cardContainerDidRemove(platform::ui::ViewController* card, bool dismissing) { (void)card, (void)dismissing; }
    virtual void cardContainerWillShow(platform::ui::ViewController* card) { (void)card; }
    virtual void cardContainerDidLayOut(platform::ui::ViewController* card) { (void)card; }
};

// The container's size: its height (bottom) or width (right, pad idiom).
struct CardSizeConstraint {
    double constant = 0;
};

class HasCardConstraints {
public:
    virtual ~HasCardConstraints() = default;
    std::shared_ptr<CardSizeConstraint> sizeConstraint;
    std::function<std::optional<double>()> sizeConstraintMaxBlock;
    double sizeConstraintMin = 0;
};

class CaresAboutCardAnimations {
public:
    virtual ~CaresAboutCardAnimations() = default;
    virtual void cardAnimatingFromBehind() = 0;
    virtual void cardAnimatingToBehind() = 0;
};

class CardDeclaresItHasNoKeyboardMovement {
public:
    virtual ~CardDeclaresItHasNoKeyboardMovement() = default;
    virtual bool hasNoKeyboardMovement() const = 0;
};

class CardContainerViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    struct CardStyle {
        enum class Kind { right, bottom } kind;
        std::optional<double> size;  // card width (right) or card height (bottom)
        static CardStyle right(std::optional<double> width = std::nullopt) { return {Kind::right, width}; }
        static CardStyle bottom(std::optional<double> height = std::nullopt) { return {Kind::bottom, height}; }
    };
    using ViewController = platform::ui::ViewController;

    CardContainerViewController(ViewController* parentVC, CardStyle style, CardContainerViewControllerDelegate* delegate,
                                bool movesWithKeyboard, bool cardBehindRemainsVisible);
    ~CardContainerViewController() override;

    CardContainerViewControllerDelegate* delegate = nullptr;
    QPointer<ViewController> parentVC;
    QPointer<ViewController> currentCard;
    QPointer<ViewController> behindCard;
    CardStyle style;
    double cardMinSize = 200.0;
    std::optional<double> _cardHeight;
    double cardWidth = 420.0;
    double behindCardUnderhang;
    double behindCardOffAxisShrink = 80.0;
    double behindCardOnAxisShrink = 80.0;
    double animationDuration = 0.2;
    std::shared_ptr<CardSizeConstraint> sizeConstraint;
    std::optional<double> bottomConstraint;  // the keyboard's lift
    bool movesWithKeyboard;
    bool cardBehindRemainsVisible;

    // Escape anywhere in the window while a card shows and no screen is
    // presented over it: the card hears it first (escapePressed), then a card
    // over another pops and the last card goes by this (e.g. a save, then
    // dismiss). Unset, Escape does nothing here.
    std::function<void()> closeLastCardByPerson;
    // What Escape does to the current card (see closeLastCardByPerson).
    void closeCurrentCardByPerson();
    // A round close control in the top trailing corner of `card` (pushed
    // here) for a card that has none of its own: it closes as Escape does.
    QWidget* addCloseControl(ViewController* card);

    void pushCard(ViewController* card, std::function<void()> onAdded = {}, std::function<void()> alongside = {},
                  std::function<void()> alongsideFadeIn = {}, std::function<void()> completion = {});
    void popCard(std::function<void()> completion = {});
    void dismiss(bool animated, std::function<void()> completion = {});
    void dismissNow(std::function<void()> completion = {});
    void addToParent(ViewController* parent);
    void removeFromParentVC();
    double cardHeight(double referenceHeight) const;
    double containerSize(QSizeF size) const;
    void applyCardConstraints(HasCardConstraints* adopter);
    QMargins safeAreaInsets();

    QWidget* currentCardDimmerView() const { return currentDimmer_; }
    QWidget* behindCardDimmerView() const { return behindDimmer_; }
    // Raw options of the last keyboard animation (the curve number as is).
    unsigned lastKeyboardAnimationOptions() const { return lastKeyboardOptions_; }
    // Lays the container out in its parent and its cards in it.
    void layOut();

    // Corner radii of the masks of the cards and the dimmers: the left corners
    // (right style, pad), else the top ones.
    struct CornerRadii {
        double topLeft, topRight, bottomLeft, bottomRight;
    };
    CornerRadii cornerRadii() const;
    static QPainterPath roundedCornerPath(const QRectF& rect, const CornerRadii& radii);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isPadRight() const;
    void applyCornerMask(QWidget* view) const;
    void applyCornerMasks();
    QRect containerFrame() const;
    QRect restingFrame() const;
    QRect offscreenFrame() const;
    void animateCardIn(ViewController* card, std::function<void()> alongside, std::function<void()> alongsideFadeIn,
                       std::function<void()> completion);
    void animateCardToBehind(ViewController* card, std::function<void()> completion);
    void animateCardToRightAndRemoveFromSuperview(ViewController* card, std::function<void()> completion);
    void removeCard(ViewController* card);
    void keyboardWillShow(const platform::Notification& n);
    void keyboardWillHide(const platform::Notification& n);

    QWidget* currentDimmer_ = nullptr;
    QWidget* behindDimmer_ = nullptr;
    std::optional<QMargins> safeAreaInsets_;
    std::vector<platform::NotificationCenter::Token> keyboardTokens_;
    QPointer<QWidget> installedIn_;
    QPointer<QWidget> keyWindow_;
    unsigned lastKeyboardOptions_ = 0;
};

}  // namespace tolva
