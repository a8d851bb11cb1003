#pragma once
// The operator's notices: a set (by title and body) stored in the defaults
// under "LocalNotificationSource.notificationsV1", the count of notices added
// while the notices screen was not on screen (in memory, 0 in every run),
// "NotificationsChanged" after every add and remove, and notices made from
// the DSLR bridge's camera notifications. One per context; main thread only.

#include "services/LocalNotification.h"
#include "platform/foundation/NotificationCenter.h"

#include <QList>
#include <vector>

namespace tolva {

inline const QString notificationsChangedNotification = QStringLiteral("NotificationsChanged");

class LocalNotificationSource {
public:
    static LocalNotificationSource& shared();
    LocalNotificationSource();
    virtual ~LocalNotificationSource();

    static inline const QString key = QStringLiteral("LocalNotificationSource.notificationsV1");

    virtual int unseenNotifications() const { return unseen_; }
    virtual void setUnseenNotifications(int count) { unseen_ = count; }
    virtual void add(const LocalNotification& notification);
    virtual void remove(const LocalNotification& notification);
    // The stored notices (no defined order); damaged data reads as none.
    virtual QList<LocalNotification> notifications() const;
    virtual void setNotifications(const QList<LocalNotification>& notifications);
    virtual void observeCameraNotifications();

    // Whether the notices screen is on screen (it sets this): notices added
    // meanwhile are not counted as unseen.
    bool noticesScreenOnScreen = false;

    const LocalNotification tarnwellPairingNotification;
    const LocalNotification tarnwellCameraNeedsJPGNotification;

private:
    int unseen_ = 0;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
