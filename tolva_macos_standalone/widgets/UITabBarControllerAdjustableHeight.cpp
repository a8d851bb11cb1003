/*
 * Shows one child screen at a time above a tab bar whose height is set at construction. Screens
 * and tabs are added in the same order, so the current tab's index picks the visible child. layOut
 * places everything and runs after a tab change, a new set of screens or a layout of the view.
 */
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <cmath>

namespace tolva {

UITabBarControllerAdjustableHeight::UITabBarControllerAdjustableHeight(double barHeight, QObject* parent)
    : ViewController(parent), height(barHeight) {}

void UITabBarControllerAdjustableHeight::loadView() {
    auto* v = new QWidget;
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setStyleSheet("background-color: white;");
    bar_ = new QTabBar(v);
    bar_->setExpanding(true);
    bar_->setDrawBase(false);
    connect(bar_, &QTabBar::currentChanged, this, [this](int) { layOut(); });
    setView(v);
}

QTabBar* UITabBarControllerAdjustableHeight::tabBar() {
    // Asking for the view first makes sure loadView has created bar_.
    view();
    return bar_;
}

void UITabBarControllerAdjustableHeight::setViewControllers(const QList<platform::ui::ViewController*>& screens) {
    tabBar();
    for (ViewController* old : childViewControllers()) old->removeFromParent();
    while (bar_->count() > 0) bar_->removeTab(0);
    for (ViewController* screen : screens) {
        addChild(screen);
        screen->view()->setParent(view());
        bar_->addTab(screen->title());
    }
    // Adding the first tab already emits currentChanged and lays out while later screens are still
    // to be added, so the full set is laid out here.
    layOut();
}

int UITabBarControllerAdjustableHeight::selectedIndex() const { return bar_ ? bar_->currentIndex() : -1; }

void UITabBarControllerAdjustableHeight::setSelectedIndex(int index) {
    tabBar()->setCurrentIndex(index);
    layOut();
}

void UITabBarControllerAdjustableHeight::viewDidLayoutSubviews() { layOut(); }

void UITabBarControllerAdjustableHeight::layOut() {
    if (!bar_) return;
    const int h = int(std::lround(height));
    const QRect bounds = view()->rect();
    // With a height of 50 in a view 600 high, the bar starts at y = 550 and each screen gets the
    // 550 above it.
    bar_->setGeometry(0, bounds.height() - h, bounds.width(), h);
    // The tabs fill the bar: a touch anywhere on it picks the tab below.
    const QString tabHeight = QStringLiteral("QTabBar::tab { height: %1px; }").arg(h);
    if (bar_->styleSheet() != tabHeight) bar_->setStyleSheet(tabHeight);
    bar_->raise();
    const QList<ViewController*> screens = childViewControllers();
    for (int i = 0; i < screens.size(); ++i) {
        QWidget* v = screens[i]->view();
        v->setGeometry(0, 0, bounds.width(), bounds.height() - h);
        v->setVisible(i == bar_->currentIndex());
    }
}

}  // namespace tolva
