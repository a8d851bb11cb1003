#pragma once
// The small icon buttons of the operator screens' top-right corner: the
// signed-in operator's picture and name, the notices with a count of those
// not yet seen, and help. Main thread only.

#include "platform/foundation/NotificationCenter.h"
#include "widgets/UIClosureButton.h"

#include <QLabel>
#include <QPointer>
#include <functional>

namespace platform::ui {
class ViewController;
}

namespace tolva {

class CardContainerViewController;

class GlobalButton : public UIClosureButton {
    Q_OBJECT
public:
    enum class Global { userProfile, notifications, help };
    using Present = std::function<void(platform::ui::ViewController* page, QWidget* source)>;

    explicit GlobalButton(Global globalType);
    ~GlobalButton() override;

    const Global globalType;
    QPointer<QWidget> notificationPill;
    QPointer<QLabel> notificationLabel;
    QPointer<QLabel> nameLabel;
    QPointer<QWidget> userProfileImageView;
    // Space before the notification icon: 10 with the badge, 15 without.
    int notificationLeadingConstant() const { return notificationLeading_; }
    double notificationPillAlpha() const { return pillAlpha_; }

    void setNotificationCount();

    // The dashboard's three buttons, in order, with their actions wired.
    static QList<GlobalButton*> makeDashboardButtons(CardContainerViewController* cardContainer, Present present);
    static void openAccountPage(CardContainerViewController* cardContainer, GlobalButton* button, const Present& present);
    static void openNotificationsPage(CardContainerViewController* cardContainer, GlobalButton* button,
                                      const Present& present);
    static void openLogPage(CardContainerViewController* cardContainer, GlobalButton* button, const Present& present);
    static void openHelp();

private:
    void build();
    void update();
    void layOutNotificationIcon();

    QPointer<QLabel> notificationIcon_;
    int notificationLeading_ = 10;
    double pillAlpha_ = 0;
    platform::NotificationCenter::Token token_;
};

}  // namespace tolva
