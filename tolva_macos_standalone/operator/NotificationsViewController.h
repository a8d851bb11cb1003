#pragma once
// The operator's list of notices, newest first, with a row per notice that
// removes it (when it may be closed) in a 1 s cross-dissolve; without notices
// it says so in its middle. While it is on
// screen new notices are not counted as unseen; opening it clears the count.

#include "widgets/ViewFactory.h"
#include "widgets/RoundShadowCloseButton.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <vector>

namespace tolva {

class CardContainerViewController;


class NotificationsViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit NotificationsViewController(CardContainerViewController* cardContainerViewController);
    ~NotificationsViewController() override;

    // True from the screen's will-appear step to its will-disappear step.
    static bool isOnScreen();

    ViewFactory factory{20, 20};
    QPointer<CardContainerViewController> cardContainerViewController;
    QPointer<QWidget> contentView;
    const double marginHorizontal = 20;
    const double itemSpacingVertical = 20;

    void loadNotifications();
    QSize preferredContentSize() const { return {375, 450}; }
    RoundShadowCloseButton* closeButton() const { return closeButton_; }
    QString typeName() const override { return QStringLiteral("NotificationsViewController"); }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void stopObserving();
    static QWidget* emptyMessage();
    QPointer<RoundShadowCloseButton> closeButton_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
