#pragma once
// Tabs of screens with a bar of a fixed height along the bottom edge; the
// selected screen fills the space above it.

#include "platform/ui/ViewController.h"

#include <QTabBar>

namespace tolva {

class UITabBarControllerAdjustableHeight : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit UITabBarControllerAdjustableHeight(double height, QObject* parent = nullptr);
    const double height;

    void setViewControllers(const QList<platform::ui::ViewController*>& screens);
    QList<platform::ui::ViewController*> viewControllers() const { return childViewControllers(); }
    int selectedIndex() const;
    void setSelectedIndex(int index);
    QTabBar* tabBar();

protected:
    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    void layOut();
    QTabBar* bar_ = nullptr;
};

}  // namespace tolva
