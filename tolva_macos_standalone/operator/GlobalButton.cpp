/*
 * Builds the dashboard's profile, notifications and help buttons and opens the page behind each.
 * The button's type decides what build() puts into it; the notifications button also observes
 * count changes and lays itself out again on each. makeDashboardButtons connects the buttons to
 * the open functions, which create a page and hand it to the caller's `present` together with the
 * view it opens from. Those connections hold the container and the button weakly, so a touch after
 * either is gone does nothing.
 */
#include "operator/GlobalButton.h"

#include "services/HSBeaconManager.h"
#include "services/LocalNotificationSource.h"
#include "widgets/StyleHelpers.h"
#include "widgets/CardContainerViewController.h"
#include "operator/AccountViewController.h"
#include "model/Event.h"
#include "widgets/AccountAvatar.h"
#include "support/AssetImages.h"
#include "operator/LoggingViewController.h"
#include "operator/NotificationsViewController.h"
#include "widgets/PlaceholderViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolva {

namespace {

// The label lets mouse events through, so a click on the icon reaches the button beneath. A
// missing image leaves an empty label of the same size, which keeps the layout unchanged.
QLabel* tintedIcon(const QString& name, QWidget* parent) {
    auto* view = new QLabel(parent);
    view->setFixedSize(24, 24);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    QImage image = assetImage(name);
    if (!image.isNull()) {
        // Converted to ARGB32 so that each pixel can take a colour with its own alpha. The tint
        // keeps just the alpha of the source: a black pixel at alpha 128 becomes #787878 at alpha
        // 128.
        image = image.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
        // Tinted #787878.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor(0x78, 0x78, 0x78, image.pixelColor(x, y).alpha()));
        view->setPixmap(QPixmap::fromImage(image));
    }
    return view;
}

// The log page opened from a help button, while it lives.
QPointer<LoggingViewController>& currentLogPage() {
    static QPointer<LoggingViewController> page;
    return page;
}

}  // namespace

GlobalButton::GlobalButton(Global type) : globalType(type) {
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    build();
}

GlobalButton::~GlobalButton() {
    // Only the notifications button registers an observer, so the token is unset for the other
    // types.
    if (token_) platform::NotificationCenter::defaultCenter().removeObserver(token_);
}

void GlobalButton::build() {
    switch (globalType) {
    case Global::userProfile: update(); break;
    case Global::notifications: {
        notificationIcon_ = tintedIcon(QStringLiteral("icon-notification"), this);
        auto* pill = new QWidget(this);
        pill->setObjectName(QStringLiteral("notificationPill"));
        pill->setAttribute(Qt::WA_StyledBackground);
        pill->setAttribute(Qt::WA_TransparentForMouseEvents);
        pill->setFixedSize(24, 20);
        pill->setStyleSheet(QStringLiteral("#notificationPill { background: %1; border-radius: 10px; }")
                                .arg(accountBrandColor2().name()));
        auto* count = new QLabel(pill);
        count->setAlignment(Qt::AlignCenter);
        count->setGeometry(0, 0, 24, 20);
        count->setFont(idiomFont(12, QFont::DemiBold));
        count->setStyleSheet(QStringLiteral("color: white;"));
        notificationPill = pill;
        notificationLabel = count;
        QPointer<GlobalButton> weak(this);
        token_ = platform::NotificationCenter::defaultCenter().addObserver(notificationsChangedNotification, nullptr, nullptr,
                                                                           [weak](const auto&) {
                                                                               if (weak) weak->setNotificationCount();
                                                                           });
        // The observer reports later changes only, so the first count is read here. This also
        // gives the button its size and places the icon.
        setNotificationCount();
        break;
    }
    case Global::help: {
        setFixedSize(30, 30);
        auto* help = tintedIcon(QStringLiteral("icon-help"), this);
        // Puts the icon at (3, 1) in the 30 by 30 button. Centred it would be at (3, 3), so it
        // sits 2 higher.
        help->move(3, 15 - 2 - 12);
        break;
    }
    }
}

// Builds the row from the user signed in at that moment. A widget takes just one layout, so this
// is meant to run once, from build(), and is not a way to refresh the name.
void GlobalButton::update() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = new QLabel;
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    const auto user = signedInUser();
    // Falls back to "You" both without a signed-in user and for a user with an empty display name.
    name->setText(user && !user->displayName.isEmpty() ? user->displayName : QStringLiteral("You"));
    name->setFont(idiomFont(12, QFont::DemiBold));
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor1().name()));
    nameLabel = name;
    QLabel* picture = accountAvatarView(QColor(0x78, 0x78, 0x78), 30);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    userProfileImageView = picture;
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addWidget(picture, 0, Qt::AlignVCenter);
    // A button's own size ignores the views laid out in it: the name and the
    // picture set it.
    setMinimumSize(row->sizeHint());
}

// With a leading space of 10, the icon covers x 10 to 34 and the pill 24 to 48 in a button 50
// wide, so the pill overlaps the icon by 10 and ends 2 before the edge. With 15, the button is 55
// wide. The height is 39 in both cases.
void GlobalButton::layOutNotificationIcon() {
    if (notificationIcon_) notificationIcon_->move(notificationLeading_, 11);
    if (notificationPill) notificationPill->move(notificationLeading_ + 24 + 16 - 2 - 24, 0);
    setFixedSize(notificationLeading_ + 24 + 16, 11 + 24 + 4);
}

void GlobalButton::setNotificationCount() {
    const int count = LocalNotificationSource::shared().unseenNotifications();
    if (notificationLabel) notificationLabel->setText(QString::number(count));
    pillAlpha_ = count > 0 ? 1 : 0;
    if (notificationPill) notificationPill->setVisible(count > 0);
    // The icon moves 5 to the left when the pill shows. The new value takes effect through the
    // layout call that follows, so the order matters.
    notificationLeading_ = count > 0 ? 10 : 15;
    layOutNotificationIcon();
}

QList<GlobalButton*> GlobalButton::makeDashboardButtons(CardContainerViewController* cardContainer, Present present) {
    QPointer<CardContainerViewController> container(cardContainer);
    auto* profile = new GlobalButton(Global::userProfile);
    auto* notifications = new GlobalButton(Global::notifications);
    auto* help = new GlobalButton(Global::help);
    // Makes a touch handler for `open` that runs only while both the container and the button
    // exist. `present` is copied into it, so the handler does not depend on the caller's variable.
    const auto wire = [container, present](GlobalButton* button, auto open) {
        QPointer<GlobalButton> weak(button);
        return [container, weak, present, open](UIClosureButton*) {
            if (container && weak) open(container.data(), weak.data(), present);
        };
    };
    profile->onTouchUpInside = wire(profile, &GlobalButton::openAccountPage);
    notifications->onTouchUpInside = wire(notifications, &GlobalButton::openNotificationsPage);
    help->setOnLongTouch(wire(help, &GlobalButton::openLogPage));
    // Help needs neither the container nor the button, so it is connected without the guard. A
    // long touch on the same button opens the log page instead.
    help->onTouchUpInside = [](UIClosureButton*) { openHelp(); };
    return {profile, notifications, help};
}

void GlobalButton::openAccountPage(CardContainerViewController* cardContainer, GlobalButton* button, const Present& present) {
    // Checked before the page is created, so no page is made without a picture to present it from.
    if (!button->userProfileImageView) return;
    present(new AccountViewController(cardContainer), button->userProfileImageView);
}

void GlobalButton::openNotificationsPage(CardContainerViewController* cardContainer, GlobalButton* button,
                                         const Present& present) {
    present(new NotificationsViewController(cardContainer), button);
}

void GlobalButton::openLogPage(CardContainerViewController* cardContainer, GlobalButton* button, const Present& present) {
    // Keeps a second log page from opening while one exists. The pointer turns null by itself when
    // the page is destroyed, and the next long touch then opens a new one.
    if (currentLogPage()) return;
    auto* page = new LoggingViewController(cardContainer);
    // Stored before presenting, so a long touch that arrives during the presentation already finds
    // the page.
    currentLogPage() = page;
    present(page, button);
}

void GlobalButton::openHelp() {
    // With no event in the cache, help opens at the article on creating a first event; otherwise
    // no particular article is asked for.
    if (Event::cache().isEmpty())
        HSBeaconManager::openArticle(QStringLiteral("5-create-your-first-event"));
    else
        HSBeaconManager::openArticle(std::nullopt);
}

}  // namespace tolva
