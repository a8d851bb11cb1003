/*
 * Keeps the child view controllers as a stack whose last entry is the screen on show. Push and pop
 * change the child list first and then call showTop, which shows the last child's view, hides the
 * others, rebuilds the bar's buttons and lays everything out. Until loadView has built the bar,
 * showTop does nothing; loadView ends by calling it, so screens pushed earlier appear then.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/NavigationItem.h"

namespace platform::ui {
namespace {
constexpr int barHeight = 56;
}

NavigationController::NavigationController(ViewController* root, QObject* parent) : ViewController(parent) {
    addChild(root);
    root->didMoveToParent(this);
}

ViewController* NavigationController::topViewController() const {
    const auto list = childViewControllers();
    return list.isEmpty() ? nullptr : list.last();
}

void NavigationController::loadView() {
    auto* v = new QWidget;
    v->setObjectName("navigationView");
    v->setStyleSheet("#navigationView { background: white; }");
    bar_ = new QWidget(v);
    bar_->setAttribute(Qt::WA_StyledBackground, true);
    bar_->setObjectName("navigationBar");
    bar_->setStyleSheet("#navigationBar { background: #F8F8F8; border-bottom: 1px solid #D8D8D8; }");
    back_ = new QPushButton(QStringLiteral("‹ Back"), bar_);
    back_->setFlat(true);
    barTitle_ = new QLabel(bar_);
    barTitle_->setAlignment(Qt::AlignCenter);
    QFont f = barTitle_->font();
    f.setBold(true);
    barTitle_->setFont(f);
    connect(back_, &QPushButton::clicked, this, [this] { popViewController(true); });
    // showTop puts the screens into view(), so the new view must be set before it runs.
    setView(v);
    showTop(false);
}

void NavigationController::viewDidLayoutSubviews() {
    // A layout pass can come before loadView has made the bar.
    if (!bar_) return;
    QWidget* v = view();
    bar_->setGeometry(0, 0, v->width(), barHidden_ ? 0 : barHeight);
    bar_->setVisible(!barHidden_);
    back_->setGeometry(8, 8, 100, barHeight - 16);
    if (QWidget* left = bar_->findChild<QWidget*>(QStringLiteral("leftBarButton"), Qt::FindDirectChildrenOnly))
        left->setGeometry(8, 8, 100, barHeight - 16);
    if (QWidget* right = bar_->findChild<QWidget*>(QStringLiteral("rightBarButton"), Qt::FindDirectChildrenOnly))
        right->setGeometry(std::max(0, v->width() - 108), 8, 100, barHeight - 16);
    // The title keeps 110 clear on both sides so that it stays centred between the buttons: at
    // width 400 it spans 110 to 290, and the right button starts at 292.
    barTitle_->setGeometry(110, 0, std::max(0, v->width() - 220), barHeight);
    const int top = barHidden_ ? 0 : barHeight;
    // Covered screens are sized too, so they have the right frame when a pop uncovers them. In a
    // 400x600 view with the bar shown, each gets 400x544 at top 56.
    for (auto* c : childViewControllers())
        if (c->isViewLoaded()) setFrame(c->view(), QRect(0, top, v->width(), v->height() - top));
}

void NavigationController::pushViewController(ViewController* screen, bool animated) {
    addChild(screen);
    screen->didMoveToParent(this);
    showTop(animated);
}

ViewController* NavigationController::popViewController(bool animated) {
    const auto list = childViewControllers();
    // The root is never popped.
    if (list.size() < 2) return nullptr;
    ViewController* top = list.last();
    top->willMoveToParent(nullptr);
    if (top->isViewLoaded()) top->view()->hide();
    // The screen must leave the child list before showTop, which takes the last child as the top.
    // Deletion is deferred, so the returned pointer holds only until the event loop deletes the
    // screen.
    top->removeFromParent();
    top->deleteLater();
    showTop(animated);
    return top;
}

void NavigationController::popToRootViewController(bool animated) {
    while (childViewControllers().size() > 1) popViewController(false);
    // The pops run without animation, so at most one fade is seen, that of the root.
    showTop(animated);
}

void NavigationController::setNavigationBarHidden(bool hidden) {
    barHidden_ = hidden;
    if (isViewLoaded()) viewDidLayoutSubviews();
}

namespace {
QPushButton* barButton(QWidget* bar, const char* name, const BarButtonItem& item) {
    auto* button = new QPushButton(item.title(), bar);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    if (item.systemItem == BarButtonItem::SystemItem::done) {
        QFont f = button->font();
        f.setBold(true);
        button->setFont(f);
    }
    // Target and action are copied into the button, so later changes to the item do not reach it
    // until the buttons are rebuilt. An item without a target does nothing when clicked.
    QObject::connect(button, &QPushButton::clicked, button, [target = item.target, action = item.action] {
        if (target && action) action();
    });
    button->show();
    return button;
}
}  // namespace

// The top screen's own bar buttons; its left one takes the back button's place.
void NavigationController::showBarButtons(ViewController* top, bool canGoBack) {
    // The layout finds these buttons by name, so the old ones must be gone before new ones take
    // the same names.
    for (const char* name : {"leftBarButton", "rightBarButton"})
        if (QWidget* old = bar_->findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly)) delete old;
    // A screen that does not adopt HasNavigationItem gets an empty item: no buttons of its own,
    // just Back when there is a screen below.
    auto* owner = dynamic_cast<HasNavigationItem*>(top);
    const NavigationItem item = owner ? owner->navigationItem() : NavigationItem();
    back_->setVisible(canGoBack && !item.leftBarButtonItem);
    if (item.leftBarButtonItem) barButton(bar_, "leftBarButton", *item.leftBarButtonItem);
    if (item.rightBarButtonItem) barButton(bar_, "rightBarButton", *item.rightBarButtonItem);
}

void NavigationController::showTop(bool animated) {
    if (!bar_) return;
    ViewController* top = topViewController();
    const auto list = childViewControllers();
    for (auto* c : list) {
        QWidget* v = c->view();
        // Qt hides a widget when its parent changes, so the show below must come after this.
        if (v->parentWidget() != view()) v->setParent(view());
        if (c == top) {
            v->show();
            v->raise();
        } else {
            v->hide();
        }
    }
    // The top screen was just raised, so the bar has to be raised after it to stay in front.
    bar_->raise();
    barTitle_->setText(top ? top->title() : QString());
    showBarButtons(top, list.size() > 1);
    viewDidLayoutSubviews();
    if (animated && top) {
        // Set outside the block, the 0 applies at once and gives the fade its starting value.
        setAlpha(top->view(), 0);
        animate(0.2, [top] { setAlpha(top->view(), 1); });
    }
}

}  // namespace platform::ui
