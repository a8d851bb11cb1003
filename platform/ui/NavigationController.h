#pragma once
// A stack of screens with a bar (title and back) above the top one.

#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPushButton>

namespace platform::ui {

class NavigationController : public ViewController {
    Q_OBJECT
public:
    explicit NavigationController(ViewController* root, QObject* parent = nullptr);

    void pushViewController(ViewController* screen, bool animated);
    // The popped screen is deleted later; none when only the root is left.
    ViewController* popViewController(bool animated);
    void popToRootViewController(bool animated);
    QList<ViewController*> viewControllers() const { return childViewControllers(); }
    ViewController* topViewController() const;
    void setNavigationBarHidden(bool hidden);
    bool isNavigationBarHidden() const { return barHidden_; }

protected:
    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    void showTop(bool animated);
    void showBarButtons(ViewController* top, bool canGoBack);
    QWidget* bar_ = nullptr;
    QLabel* barTitle_ = nullptr;
    QPushButton* back_ = nullptr;
    bool barHidden_ = false;
};

}  // namespace platform::ui
