/*
 * Builds the rows, cards and headers that screens stack, each as a Qt widget tree whose subviews
 * belong to the returned view. Rows and section headers are laid out by Qt layouts, while the
 * square card and the account card compute their children's geometry in resizeEvent. Whatever must
 * lie over a laid-out row, such as the tap button or the bottom divider, stays out of the layout
 * and is kept in place by an event filter on the row. Taps reach the caller's closure through a
 * transparent button that covers the row or card. The number square is the exception: its layout
 * steps go into a list and take effect once activateConstraints runs them.
 */
#include "widgets/ViewFactory.h"

#include "widgets/StyleHelpers.h"
#include "backend/UserAccount.h"
#include "widgets/AccountAvatar.h"
#include "support/AssetImages.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundIconView.h"
#include "widgets/UIClosureButton.h"
#include "platform/ui/ScreenMetrics.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {
namespace {

// Rounds to the nearest whole pixel, halves away from zero: 37.33 becomes 37 and 13.5 becomes 14.
int px(double v) { return int(std::lround(v)); }

// Works on a copy of the label's palette, so its other roles stay as they were. setColor without a
// group sets the active, inactive and disabled colours alike, so the text keeps this colour when
// the label is disabled.
void setTextColor(QWidget* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    label->setPalette(pal);
}

void setBackground(QWidget* view, const QColor& color) {
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, color);
    view->setPalette(pal);
    // A plain child widget does not paint its Window colour by itself; without this flag the
    // palette change would stay invisible.
    view->setAutoFillBackground(true);
}

QWidget* makeContainer() { return new QWidget; }

QWidget* makeDivider(QWidget* parent) {
    auto* divider = new QWidget(parent);
    setBackground(divider, surfaceColors().grey216);
    divider->setFixedHeight(1);
    return divider;
}

// Keeps `child` over `container` at place(container's rect) on every resize.
class OverlayFollower : public QObject {
public:
    // The follower is a child of the overlay, so it is deleted along with it and Qt then drops the
    // event filter; callers need not keep the pointer. Both raw pointers rely on the overlay being
    // a child of the container. The first apply() places the overlay at once, without waiting for
    // an event.
    OverlayFollower(QWidget* container, QWidget* child, std::function<QRect(const QRect&)> place)
        : QObject(child), container_(container), child_(child), place_(std::move(place)) {
        container->installEventFilter(this);
        apply();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Handling Show as well as Resize also lifts the overlay again above siblings that were
        // added to the container after it.
        if (watched == container_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) apply();
        // False lets the container go on to handle the event itself; true would swallow its
        // resize.
        return false;
    }

private:
    void apply() {
        child_->setGeometry(place_(container_->rect()));
        child_->raise();
    }
    QWidget* container_;
    QWidget* child_;
    std::function<QRect(const QRect&)> place_;
};

// Lays an invisible button over the whole container, so a tap anywhere on the row runs the action.
// The button also takes the clicks meant for widgets beneath it, which is why it suits rows
// without a control of their own. It is not put in the row's layout, where it would claim a cell
// instead of covering the others.
void addFullRowButton(QWidget* container, std::function<void()> action) {
    auto* button = new UIClosureButton(container);
    button->setFlat(true);
    button->setStyleSheet("QPushButton { background: transparent; border: none; }");
    button->onTouchUpInside = [action = std::move(action)](UIClosureButton*) {
        // Calling an empty std::function throws, so a missing action is skipped.
        if (action) action();
    };
    new OverlayFollower(container, button, [](const QRect& r) { return r; });
}

// A one-line label whose text, when it does not fit, is cut at its tail
// with an ellipsis; text() keeps the whole text.
class TailTruncatingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The text is shortened afresh at each paint, so the cut follows the label's current width
    // without any resize handling. Drawing with foregroundRole() picks up the palette colour that
    // setTextColor stored.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&p, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

// Fits the icon into a 24 by 24 box without distorting it: a 48 by 24 image becomes 24 by 12 and
// is centred. The fixed size keeps titles aligned from row to row whatever the shape of the icon.
QLabel* makeIconView(const QImage& icon) {
    auto* view = new QLabel;
    view->setPixmap(QPixmap::fromImage(icon.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    view->setAlignment(Qt::AlignCenter);
    view->setFixedSize(24, 24);
    return view;
}

// Icon (when given, 16 before the title) and title at the start of `row`.
void addLeadingPart(QHBoxLayout* row, const std::optional<QImage>& icon, QLabel* title) {
    if (icon) {
        row->addWidget(makeIconView(*icon), 0, Qt::AlignVCenter);
        row->addSpacing(16);
    }
    // Stretch 1 hands the title the width left over by the other items. It is aligned vertically
    // only, because a horizontal alignment flag would limit it to its natural width.
    row->addWidget(title, 1, Qt::AlignVCenter);
}

// A square card painted with its colour and corner radius 10; its subviews
// are placed by `place` on every resize.
class CardView : public QWidget {
public:
    CardView(QColor color, std::function<void(CardView*)> place) : color_(color), place_(std::move(place)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Together with heightForWidth() below, this asks the surrounding layout for a height
        // equal to the width it grants.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w; }
    QSize sizeHint() const override { return {160, 160}; }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    void resizeEvent(QResizeEvent*) override {
        if (height() != width()) {
            // The card is square: its side is the smaller of the two.
            const int side = std::min(width(), height());
            // Given 200 by 160, the card fixes itself at 160 by 160. That raises another resize
            // event, which arrives with equal sides and goes on to place_; the early return keeps
            // place_ from seeing a card that is not square.
            setFixedSize(side, side);
            return;
        }
        place_(this);
    }

private:
    QColor color_;
    std::function<void(CardView*)> place_;
};

// Places its avatar, name, e-mail and divider on every resize; its height
// is fixed by its content.
class AccountSummaryCard : public QWidget {
public:
    // The height is the avatar with one spacing above and below, plus one pixel for the divider:
    // with a spacing of 24 it is 24 + 84 + 24 + 1 = 133.
    AccountSummaryCard(double margin, double spacing) : margin_(margin), spacing_(spacing) {
        setFixedHeight(px(spacing + avatarSize + spacing + 1));
    }
    // All four must be set before the first resize event, since resizeEvent uses them without a
    // null check. makeAccountSummaryCard fills them in before it returns the card.
    QWidget* avatar = nullptr;
    QLabel* name = nullptr;
    QLabel* email = nullptr;
    QWidget* divider = nullptr;
    static constexpr int avatarSize = 84;

protected:
    void resizeEvent(QResizeEvent*) override {
        const int left = px(margin_), top = px(spacing_);
        avatar->setGeometry(left, top, avatarSize, avatarSize);
        const int textLeft = left + avatarSize + px(margin_);
        // The width between the text's left edge and the right margin. With a margin of 16 and a
        // card 320 wide, the text starts at 16 + 84 + 16 = 116 and has 320 - 16 - 116 = 188. The
        // lower bound of 0 covers cards too narrow for any text.
        const int room = std::max(0, width() - px(margin_) - textLeft);
        const int nameHeight = name->sizeHint().height();
        // A label takes its natural width up to the room available; longer text is clipped there.
        // The e-mail starts 2 below the name's actual height, so it moves down with a taller font.
        name->setGeometry(textLeft, top + 4, std::min(room, name->sizeHint().width()), nameHeight);
        email->setGeometry(textLeft, top + 4 + nameHeight + 2, std::min(room, email->sizeHint().width()),
                           email->sizeHint().height());
        divider->setGeometry(0, height() - 1, width(), 1);
    }

private:
    double margin_;
    double spacing_;
};

}  // namespace

// The tag is a dynamic property, so any widget can carry one without subclassing.
void setViewTag(QWidget* view, int tag) { view->setProperty("tolva.tag", tag); }

// Yields 0 for a view that was never tagged, so 0 cannot be told from "no tag" here.
int viewTag(const QWidget* view) { return view->property("tolva.tag").toInt(); }

// Checks that the property exists as well as its value; otherwise a search for 0 would match any
// untagged widget. Builders reuse numbers: 1 is a card's image or a navigation row's status, 2 the
// title of a card or switch row, 3 a card's button and 4 a header's badge. Search from the row or
// card itself, because a search from a screen may stop at another row's view. Returns null when
// nothing matches.
QWidget* viewWithTag(QWidget* root, int tag) {
    if (viewTag(root) == tag && root->property("tolva.tag").isValid()) return root;
    for (QWidget* child : root->findChildren<QWidget*>())
        if (child->property("tolva.tag").isValid() && viewTag(child) == tag) return child;
    return nullptr;
}

// Runs the steps in the order they were added and then empties the list, so a second call does
// nothing. The steps hold raw widget pointers, so run them while those widgets still exist.
void activateConstraints(ConstraintList& constraints) {
    for (auto& step : constraints) step();
    constraints.clear();
}

// The control must not be null. It is given the accent colour here, replacing any tint the caller
// set, and becomes a child of the row when it is added to the layout.
QWidget* ViewFactory::makeSwitchRow(const std::optional<QImage>& icon, const QString& title, bool multiline,
                                    UIClosureSwitch* control) const {
    QWidget* container = makeContainer();
    control->onTintColor = accountBrandColor3();
    QLabel* label = makeTitleLabel(title, multiline);
    setViewTag(label, 2);
    auto* row = new QHBoxLayout(container);
    // Three quarters of the item spacing above and below: a spacing of 24 gives 18 on each side.
    const int v = px(itemSpacingVertical * 1.5 / 2);
    row->setContentsMargins(px(marginHorizontal), v, px(marginHorizontal), v);
    row->setSpacing(0);
    addLeadingPart(row, icon, label);
    row->addSpacing(16);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return container;
}

QWidget* ViewFactory::makeValueRow(const std::optional<QImage>& icon, const QString& title, bool multiline,
                                   const QString& value, std::function<void()> tapAction) const {
    QWidget* container = makeContainer();
    auto* valueLabel = new QLabel(value);
    setTextColor(valueLabel, accountBrandColor3());
    valueLabel->setFont(idiomFont(16, QFont::DemiBold));
    // The value keeps its natural width, so when space is short it is the title that shrinks.
    valueLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QLabel* label = makeTitleLabel(title, multiline);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(px(marginHorizontal), 0, px(marginHorizontal), 0);
    row->setSpacing(0);
    addLeadingPart(row, icon, label);
    row->addSpacing(px(marginHorizontal));
    row->addWidget(valueLabel, 0, Qt::AlignVCenter);
    // Without an action no button is laid over the row, and clicks reach the labels as usual.
    if (tapAction) addFullRowButton(container, std::move(tapAction));
    return container;
}

QWidget* ViewFactory::makeTextFieldRow(const std::optional<QImage>& icon, const QString& title, bool multiline,
                                       QLineEdit* field) const {
    QWidget* container = makeContainer();
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // This replaces any style sheet the caller had set on the field.
    field->setStyleSheet("QLineEdit { border: 1px solid #D8D8D8; border-radius: 8px; padding: 0 6px; }");
    field->setFixedHeight(30);
    QLabel* label = makeTitleLabel(title, multiline);
    auto* row = new QHBoxLayout(container);
    // With the field fixed at 30 high, 8 above and below make the row at least 46 high.
    row->setContentsMargins(px(marginHorizontal), 8, px(marginHorizontal), 8);
    row->setSpacing(0);
    addLeadingPart(row, icon, label);
    row->addSpacing(16);
    row->addWidget(field, 0, Qt::AlignVCenter);
    return container;
}

QLabel* ViewFactory::makeTitleLabel(const QString& title, bool multiline) {
    QLabel* label = multiline ? new QLabel(title) : new TailTruncatingLabel(title);
    setTextColor(label, greyAndAlertColors().black);
    label->setFont(idiomFont(16, QFont::Normal));
    label->setWordWrap(multiline);
    // Ignored tells the layout to disregard the text's natural width, so a long title neither
    // widens the row nor pushes the control at its end out of view.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(0);
    return label;
}

QLabel* ViewFactory::makeLabel(const QString& text, const QColor& textColor, const QFont& font) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    setTextColor(label, textColor);
    label->setFont(font);
    return label;
}

// Builds the icon, title and button first and parents them to the card last; the placing closure
// holds their raw pointers and runs on the card's resize events. The closure has three
// arrangements: `fill` gives the icon the space above the title, and otherwise the icon has a
// fixed size that depends on whether the device is a pad. That choice is read once, when the card
// is built.
QWidget* ViewFactory::makeCardButtonWithIconView(QWidget* iconView, bool fill, bool wrapIcon, const QString& title,
                                                 double fontSize, const QColor& backgroundColor,
                                                 const QColor& textColor, std::function<void()> tapAction) const {
    QWidget* icon = iconView;
    // The wrapper then takes the icon's place: it is what gets the geometry and becomes the card's
    // child.
    if (wrapIcon) icon = new ResizableContainerView<QWidget>(iconView, true, true, false, false);
    auto* label = new QLabel(title);
    label->setFont(idiomFont(fontSize, QFont::DemiBold));
    setTextColor(label, textColor);
    label->setAlignment(Qt::AlignCenter);
    setViewTag(label, 2);
    auto* button = new UIClosureButton;
    button->setFlat(true);
    button->setStyleSheet("QPushButton { background: transparent; border: none; }");
    button->onTouchUpInside = [action = std::move(tapAction)](UIClosureButton*) {
        if (action) action();
    };
    setViewTag(button, 3);
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* card = new CardView(backgroundColor, [=](CardView* c) {
        const int w = c->width(), h = c->height();
        // Measured at each placement, so a changed title or font is taken into account at the next
        // resize.
        const int titleHeight = label->sizeHint().height();
        QRect titleRect, iconRect;
        if (fill) {
            const int inset = pad ? 20 : 12;
            titleRect = QRect(4, h - inset - titleHeight, w - 8, titleHeight);
            // On a card 160 wide that is not on a pad, with a title 18 high, the title starts at
            // 160 - 12 - 18 = 130 and the icon gets 136 by 130 - 12 - 12 = 106. The lower bound
            // keeps the height from going negative on a tiny card.
            iconRect = QRect(inset, inset, w - 2 * inset, std::max(0, titleRect.top() - inset - inset));
        } else if (pad) {
            iconRect = QRect((w - 56) / 2, 54, 56, 48);
            titleRect = QRect(4, h - 20 - titleHeight, w - 8, titleHeight);
        } else {
            const double iw = 56.0 * 2 / 3;
            // The icon ends 10 above the card's middle plus half its own height, so icon and title
            // together sit roughly centred. On a card of 160 it is at x 61, y 80 - 26 = 54, and is
            // 37 by 32.
            iconRect = QRect(px((w - iw) / 2), px(h / 2.0 - 10 - 16), px(iw), 32);
            // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap
            // of 12: an icon from 54 with height 32 has bottom 85, and the title starts at 98.
            titleRect = QRect(4, iconRect.bottom() + 1 + 12, w - 8, titleHeight);
        }
        icon->setGeometry(iconRect);
        label->setGeometry(titleRect);
        button->setGeometry(c->rect());
        // Keeps the button above the icon and title, so they cannot take the tap.
        button->raise();
    });
    icon->setParent(card);
    label->setParent(card);
    button->setParent(card);
    return card;
}

// Prepares a tinted image and leaves the rest to makeCardButtonWithIconView. keepImageSize is
// passed on as `fill`: the image stays unscaled and is centred in the large icon area. Without an
// image the label stays empty but still takes up its place. The tint also colours the title.
QWidget* ViewFactory::makeCardButton(const std::optional<QImage>& image, bool keepImageSize, const QString& title,
                                     double fontSize, const QColor& backgroundColor, const QColor& tintColor,
                                     std::function<void()> tapAction) const {
    auto* imageView = new QLabel;
    std::optional<QImage> shown = image;
    if (!keepImageSize && image) {
        // This box must match the fixed icon rectangles in makeCardButtonWithIconView, or the
        // pixmap would be clipped or look too small. A 100 by 50 image becomes 56 by 28 on a pad.
        const QSize box = platform::ui::ScreenMetrics::isPad() ? QSize(56, 48) : QSize(px(56.0 * 2 / 3), 32);
        shown = image->scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (shown) imageView->setPixmap(QPixmap::fromImage(RoundIconView::tinted(*shown, shown->size(), tintColor)));
    imageView->setAlignment(Qt::AlignCenter);
    if (keepImageSize) imageView->setScaledContents(false);
    setViewTag(imageView, 1);
    return makeCardButtonWithIconView(imageView, keepImageSize, false, title, fontSize, backgroundColor, tintColor,
                                      std::move(tapAction));
}

// Size and centring are not applied here but appended to `constraints`; until activateConstraints
// runs them, the square has no fixed size and the label no layout. The list may already hold steps
// from other squares, as the new ones are added at its end.
QWidget* ViewFactory::makeNumberSquare(const QString& text, const QColor& backgroundColor,
                                       ConstraintList& constraints) const {
    auto* square = new QWidget;
    square->setAttribute(Qt::WA_StyledBackground, true);
    square->setObjectName("numberSquare");
    // The id selector limits the sheet to the square; a bare rule would also give the label inside
    // it the background. HexArgb keeps the colour's alpha, which the default name format drops.
    square->setStyleSheet(QString("#numberSquare { background-color: %1; border-radius: 4px; }")
                              .arg(backgroundColor.name(QColor::HexArgb)));
    auto* label = new QLabel(text, square);
    setTextColor(label, Qt::white);
    label->setFont(idiomFont(18, QFont::Bold));
    constraints.push_back([square] { square->setFixedWidth(38); });
    constraints.push_back([square] { square->setFixedHeight(38); });
    // The label's centre on one axis of the square each.
    auto centre = [square, label](Qt::Alignment axis) {
        // Whichever axis runs first creates the layout and the other reuses it, so the two steps
        // work in either order.
        auto* layout = qobject_cast<QHBoxLayout*>(square->layout());
        if (!layout) {
            layout = new QHBoxLayout(square);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(label);
        }
        // The flag is added to the alignment already there; setting it alone would undo the
        // centring on the other axis.
        layout->setAlignment(label, layout->itemAt(0)->alignment() | axis);
    };
    constraints.push_back([centre] { centre(Qt::AlignVCenter); });
    constraints.push_back([centre] { centre(Qt::AlignHCenter); });
    return square;
}

QWidget* ViewFactory::makeAccountSummaryCard(const UserAccount& account) const {
    const auto user = signedInUser();
    // An empty widget rather than null, so the caller can place the result without checking it.
    if (!user) return new QWidget;
    auto* card = new AccountSummaryCard(marginHorizontal, itemSpacingVertical);
    card->avatar = accountAvatarView(accountBrandColor2(), AccountSummaryCard::avatarSize);
    card->avatar->setParent(card);
    // The name comes from the signed-in user, while the e-mail comes from the account passed in.
    card->name = new QLabel(user->displayName, card);
    card->name->setFont(idiomFont(24, QFont::DemiBold));
    setTextColor(card->name, greyAndAlertColors().black);
    card->email = new QLabel(account.email, card);
    card->email->setFont(idiomFont(16, QFont::Normal));
    setTextColor(card->email, greyAndAlertColors().mediumGrey);
    card->divider = new QWidget(card);
    setBackground(card->divider, surfaceColors().grey216);
    return card;
}

QWidget* ViewFactory::makeSectionHeader(const std::optional<QString>& title, int badgeCount, bool hideBadge,
                                        const std::optional<QColor>& badgeColor, QWidget* accessoryView) const {
    QWidget* container = makeContainer();
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(px(itemSpacingVertical * 0.5));
    column->addWidget(makeDivider(container));
    // Without a title the header is just the divider with half a spacing on either side. Badge and
    // accessory are not used then, and accessoryView stays with the caller.
    if (!title) {
        column->addSpacing(px(itemSpacingVertical * 0.5));
        return container;
    }
    auto* label = new QLabel(*title);
    QFont font(programFontFamily());
    font.setPixelSize(18);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    setTextColor(label, greyAndAlertColors().black);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(px(marginHorizontal), 0, px(marginHorizontal), 0);
    row->setSpacing(0);
    row->addWidget(label, 1);
    // The badge needs both a colour and hideBadge off, and it takes precedence: the accessory is
    // placed only when no badge is shown. A count of 0 is still displayed.
    if (!hideBadge && badgeColor) {
        auto* badge = new QLabel(QString::number(badgeCount));
        setTextColor(badge, Qt::white);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFont(idiomFont(16, QFont::Medium));
        badge->setAttribute(Qt::WA_StyledBackground, true);
        // A radius of 10 is half the fixed height of 20, which gives round ends. The minimum width
        // of 38 keeps short counts the same size, and longer ones widen the badge.
        badge->setStyleSheet(QString("QLabel { background-color: %1; border-radius: 10px; padding: 0 6px; }")
                                 .arg(badgeColor->name(QColor::HexArgb)));
        badge->setFixedHeight(20);
        badge->setMinimumWidth(38);
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setViewTag(badge, 4);
        row->addSpacing(13);
        row->addWidget(badge, 0, Qt::AlignVCenter);
    } else if (accessoryView) {
        row->addSpacing(13);
        row->addWidget(accessoryView, 0, Qt::AlignVCenter);
    }
    column->addSpacing(26);
    column->addLayout(row);
    column->addSpacing(px(itemSpacingVertical));
    return container;
}

QWidget* ViewFactory::makeNavigationRow(const NavigationRow& r) const {
    QWidget* container = makeContainer();
    // Error wins when both flags are set, here and in the status colour below.
    if (r.error) setBackground(container, surfaceColors().redTint);
    else if (r.warning) setBackground(container, surfaceColors().yellowTint);

    auto* title = new QLabel(r.title);
    setTextColor(title, r.titleColor);
    title->setFont(idiomFont(16, r.titleWeight));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    title->setMinimumWidth(0);

    const int top = r.padded ? 24 : 0;
    // A detail line sets the bottom padding to 12 whether or not the row is padded. A padded row
    // thus has 24 above and 12 below with a detail, 24 and 24 without; an unpadded row without a
    // detail has none.
    const int bottom = r.detail ? 12 : (r.padded ? 24 : 0);
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(px(marginHorizontal), top, px(marginHorizontal), bottom);
    grid->setHorizontalSpacing(px(marginHorizontal));
    grid->setVerticalSpacing(px(itemSpacingVertical * 0.5));
    // Column 0 takes the spare width, leaving the accessory in column 1 at its natural size on the
    // trailing edge.
    grid->setColumnStretch(0, 1);

    QLabel* status = nullptr;
    switch (r.accessory.kind) {
    case NavigationRowAccessory::Kind::text:
    case NavigationRowAccessory::Kind::attributedText: {
        status = new QLabel;
        // The format is set explicitly because QLabel otherwise guesses it, and plain text that
        // looks like markup would be rendered as such.
        status->setTextFormat(r.accessory.kind == NavigationRowAccessory::Kind::text ? Qt::PlainText : Qt::RichText);
        status->setText(r.accessory.text);
        const QColor color = r.error ? greyAndAlertColors().alertRed
                                     : (r.warning ? greyAndAlertColors().black : accountBrandColor3());
        setTextColor(status, color);
        status->setFont(idiomFont(16, QFont::DemiBold));
        status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        setViewTag(status, 1);
        grid->addWidget(title, 0, 0, Qt::AlignVCenter);
        if (r.pinAccessoryBottom) {
            // From the title's line down to half a spacing above the detail's
            // bottom, or to the row's bottom padding.
            status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // Puts the status 24 below the row's top either way: a padded row already has that as
            // its margin and adds 0, an unpadded one adds 24.
            status->setContentsMargins(0, r.accessoryAtTop ? std::max(0, 24 - top) : 0, 0,
                                       r.detail ? px(itemSpacingVertical * 0.5) : 0);
            grid->addWidget(status, 0, 1, r.detail ? 2 : 1, 1);
        } else {
            if (r.accessoryAtTop) status->setContentsMargins(0, std::max(0, 24 - top), 0, 0);
            grid->addWidget(status, 0, 1, r.accessoryAtTop ? Qt::AlignTop : Qt::AlignVCenter);
        }
        break;
    }
    case NavigationRowAccessory::Kind::arrow: {
        auto* arrow = new QLabel;
        arrow->setPixmap(QPixmap::fromImage(assetImage("icon-arrow-right")));
        // Scales the image to the fixed 9 by 15, whatever the pixel size of the asset.
        arrow->setScaledContents(true);
        arrow->setFixedSize(9, 15);
        grid->addWidget(title, 0, 0, Qt::AlignVCenter);
        grid->addWidget(arrow, 0, 1, Qt::AlignVCenter);
        break;
    }
    // With nothing in column 1, the title spans both columns.
    case NavigationRowAccessory::Kind::none: grid->addWidget(title, 0, 0, 1, 2); break;
    }
    if (r.detail) {
        auto* detail = new QLabel(*r.detail);
        setTextColor(detail, r.detailColor);
        detail->setFont(idiomFont(14, QFont::Normal));
        detail->setWordWrap(true);
        // The detail has the second grid row and spans both columns, so it wraps at the full width
        // between the margins.
        grid->addWidget(detail, 1, 0, 1, 2);
    }
    if (r.tapAction) addFullRowButton(container, r.tapAction);
    if (r.padded) {
        QWidget* divider = makeDivider(container);
        // An overlay rather than a grid item, so the line ignores the row's side margins: in a row
        // of 320 by 72 it is at y 71 and 320 wide.
        new OverlayFollower(container, divider,
                            [](const QRect& rect) { return QRect(0, rect.height() - 1, rect.width(), 1); });
    }
    return container;
}

}  // namespace tolva
