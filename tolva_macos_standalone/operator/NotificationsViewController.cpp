/*
 * Lists the local notifications, newest first, and keeps the list current while the screen is
 * showing. Appearing marks them as seen, tells other observers, and then starts observing changes
 * itself; each change rebuilds the page from LocalNotificationSource through loadNotifications.
 * Pressing a closable row removes its notice from that source, not from the page. Disappearing
 * ends the observation, and the on-screen flag kept in the source follows the same two steps.
 */
#include "operator/NotificationsViewController.h"

#include "services/LocalNotificationSource.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/CardScreenChrome.h"
#include "widgets/CrossDissolve.h"
#include "widgets/RoundShadowCloseButton.h"
#include "support/AssetImages.h"
#include "platform/ui/ScreenMetrics.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace tolva {
namespace {
QWidget* separator() {
    auto* line = new QWidget;
    // A plain widget paints its palette's window colour only with this switched on; without it the
    // line would not show its grey.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, QColor(0xD8, 0xD8, 0xD8));
    line->setPalette(pal);
    line->setFixedHeight(1);
    return line;
}
}  // namespace

// The flag lives in the shared source, so it can be asked without a pointer to the screen.
bool NotificationsViewController::isOnScreen() { return LocalNotificationSource::shared().noticesScreenOnScreen; }

NotificationsViewController::NotificationsViewController(CardContainerViewController* container)
    : cardContainerViewController(container) {}

// Covers a screen deleted without disappearing first; after a normal disappearance the token list
// is already empty.
NotificationsViewController::~NotificationsViewController() { stopObserving(); }

void NotificationsViewController::viewDidLoad() {
    QWidget* content = installScrollContent(view());
    content->setAutoFillBackground(false);
    contentView = content;
    closeButton_ = addCardCloseButton(this, cardContainerViewController);
}

void NotificationsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    LocalNotificationSource::shared().noticesScreenOnScreen = true;
    // The count is reset before the post, so observers that read it in response find 0.
    LocalNotificationSource::shared().setUnseenNotifications(0);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(notificationsChangedNotification);
    QPointer<NotificationsViewController> self(this);
    // Added after the post above, so that the screen does not answer its own notification; the
    // explicit load below fills the page instead. Each appearance adds one token, matched by
    // stopObserving in viewWillDisappear.
    tokens_.push_back(center.addObserver(notificationsChangedNotification, nullptr, nullptr,
                                         [self](const platform::Notification&) {
                                             if (self) self->loadNotifications();
                                         }));
    loadNotifications();
}

void NotificationsViewController::viewDidLayoutSubviews() {
    placeCloseButton(closeButton_, view());
}

void NotificationsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    LocalNotificationSource::shared().noticesScreenOnScreen = false;
    stopObserving();
}

void NotificationsViewController::stopObserving() {
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Emptying the list makes a second call harmless, as happens when the destructor follows
    // viewWillDisappear.
    tokens_.clear();
}

// The empty page says so in the middle: the bell in a disc, "No
// notifications" and what will show here.
QWidget* NotificationsViewController::emptyMessage() {
    auto* box = new QWidget;
    box->setObjectName("empty");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* bell = new RoundIconView(assetImage(QStringLiteral("icon-notification")), std::nullopt, brandColor1(), 1, true, 140);
    bell->setObjectName("emptyIcon");
    column->addWidget(bell, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* title = new QLabel(localizedString("No notifications"));
    title->setObjectName("emptyTitle");
    title->setFont(idiomFont(26, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: black;"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* detail = new QLabel(localizedString("We'll show you notifications here. Nothing to see at the moment."));
    detail->setObjectName("emptyDetail");
    detail->setFont(idiomFont(15, QFont::Normal));
    detail->setStyleSheet(QStringLiteral("color: %1;").arg(greyAndAlertColors().mediumGrey.name()));
    detail->setAlignment(Qt::AlignHCenter);
    detail->setWordWrap(true);
    column->addWidget(detail);
    return box;
}

void NotificationsViewController::loadNotifications() {
    // The page has nowhere to put rows until viewDidLoad has set the content widget, and none once
    // that widget is deleted.
    if (!contentView) return;
    // Old rows go later: a row may be the one whose press started this reload.
    for (QWidget* old : contentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old rows are hidden now to keep them from
        // showing among the new ones.
        old->hide();
        old->deleteLater();
    }
    // Unlike the rows, the layout goes at once: the content widget can take the new column only
    // when it has no layout. The nested inset layouts go with it, while the row widgets belong to
    // the content widget and survive until their deferred deletion.
    delete contentView->layout();
    QList<LocalNotification> list = LocalNotificationSource::shared().notifications();
    // Later dates come first; notices with equal dates keep the order the source gave them.
    std::stable_sort(list.begin(), list.end(), [](const LocalNotification& a, const LocalNotification& b) {
        return a.creationDate > b.creationDate;
    });

    auto* column = new QVBoxLayout(contentView);
    column->setContentsMargins(0, 18, 0, 12 + 20);
    column->setSpacing(0);
    // Indents a row by 20 on both sides while the separators, added straight to the column, run
    // the full width.
    auto inset = [](QWidget* row) {
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(20, 0, 20, 0);
        holder->addWidget(row);
        return holder;
    };
    const int n = int(list.size());
    NavigationRow header;
    header.titleWeight = QFont::DemiBold;
    header.titleColor = Qt::black;
    // The number is put in after translation, so a translated text must keep its %d: with three
    // notices the English text reads "3 notifications". An empty list uses the plain heading.
    header.title = n > 0 ? localizedString("%d notifications").replace("%d", QString::number(n))
                         : localizedString("Notifications");
    QWidget* headerRow = factory.makeNavigationRow(header);
    headerRow->setObjectName("header");
    column->addLayout(inset(headerRow));
    if (n > 0) {
        column->addSpacing(8);
        column->addWidget(separator());
    } else {
        // This stretch and the one at the end share the spare height equally, which centres the
        // message in the space below the header.
        column->addStretch(1);
        column->addLayout(inset(emptyMessage()));
    }
    QPointer<NotificationsViewController> self(this);
    for (const LocalNotification& notice : list) {
        NavigationRow row;
        row.title = notice.title;
        row.titleColor = Qt::black;
        row.detail = notice.body;
        row.detailColor = greyAndAlertColors().mediumGrey;
        // The notice is copied into the closure because the sorted list is local to this call.
        row.tapAction = [self, notice] {
            // A notice the user may not close still gets a row, but pressing it does nothing.
            if (!self || !notice.userCanClose) return;
            // The removal runs as the change inside the cross-dissolve, so the page fades between
            // its old and new contents. The second copy of the notice keeps the inner closure
            // independent of the row, which the reload discards.
            crossDissolve(self->view(), 1.0, [notice] { LocalNotificationSource::shared().remove(notice); });
        };
        QWidget* rowView = factory.makeNavigationRow(row);
        rowView->setObjectName("notice");
        column->addSpacing(16);
        column->addLayout(inset(rowView));
        column->addSpacing(8);
        column->addWidget(separator());
    }
    column->addStretch(1);
}

}  // namespace tolva
