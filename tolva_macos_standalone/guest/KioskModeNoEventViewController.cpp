/*
 * Builds a black information screen as one vertical stack and throws the whole stack away to show
 * a new state. Two kinds of events drive it. Device settings updates may arrive through the
 * observer lists and lead to a check that can route to another screen, while reachability
 * notifications, subscribed between appearing and disappearing, rebuild the content. Both are
 * moved to the main queue before they touch the screen.
 */
#include "guest/KioskModeNoEventViewController.h"

#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "widgets/StyleHelpers.h"
#include "backend/AccountSessionManager.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "widgets/TransferProgressView.h"
#include "widgets/ViewFactory.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace tolva {

namespace {
int margin() { return platform::ui::ScreenMetrics::isPad() ? 40 : 20; }
}  // namespace

// Settings are observed from construction on, not from appearing, so an update can re-route before
// the view is shown.
KioskModeNoEventViewController::KioskModeNoEventViewController() {
    DeviceSettings::observersOfMultipleTypes().addObserver(this);
    DeviceSettingsGlobal::observersOfMultipleTypes().addObserver(this);
}

KioskModeNoEventViewController::~KioskModeNoEventViewController() {
    // Covers a screen destroyed without having disappeared; after viewWillDisappear the list is
    // empty and nothing is left to remove.
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

int KioskModeNoEventViewController::transferViewWidth(int screenWidth) {
    // Half of what remains after both margins, the 6 extra points at each side and the 20 between
    // the views, but at least 275. On a pad 1024 wide: (1024 - 80 - 32) / 2 = 456, and 2 * 456 +
    // 20 + 2 * 46 is 1024 again, an exact fit. On a phone 390 wide the half is 159, so 275 applies
    // and the row becomes 622 wide, which has to scroll.
    return std::max(275, int((screenWidth - 2 * margin() - 12 - 20) * 0.5));
}

void KioskModeNoEventViewController::dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&,
                                                   const QVariantMap&) {
    // The screen may be destroyed before the queued block runs; the weak pointer then turns the
    // check into a no-op.
    QPointer<KioskModeNoEventViewController> self(this);
    platform::DispatchQueue::main()->async([self] {
        if (self) self->kioskCheck();
    });
}

void KioskModeNoEventViewController::kioskCheck() {
    // Missing settings count as not being in kiosk mode, so they re-route as well. The settings
    // are read afresh here because the values passed to dataDidUpdate are ignored.
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (settings && settings->kioskMode) return;
    if (Presenter* root = Presenter::shared()) root->loadNextViewController();
}

// The online text is fixed when its label is made and no pointer to the label is kept, so a change
// of state needs a full rebuild.
void KioskModeNoEventViewController::reachabilityChanged() { build(); }

void KioskModeNoEventViewController::viewDidLoad() {
    view()->setObjectName(QStringLiteral("kioskNoEvent"));
    // The selector names this view's object name, so the black background is not inherited by the
    // labels and rows inside it.
    view()->setStyleSheet(QStringLiteral("#kioskNoEvent { background: black; }"));
    build();
}

void KioskModeNoEventViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<KioskModeNoEventViewController> self(this);
    for (const char* name : {Reachability::wentOfflineToOnline, Reachability::wentOnlineToOffline}) {
        // Posted on any thread; the content is built on the main one.
        tokens_.push_back(center.addObserver(QString::fromLatin1(name), nullptr, platform::DispatchQueue::main(),
                                             [self](const platform::Notification&) {
                                                 if (self) self->reachabilityChanged();
                                             }));
    }
}

void KioskModeNoEventViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Cleared so that the next appearance starts with an empty list and the destructor does not
    // remove the same tokens again.
    tokens_.clear();
}

void KioskModeNoEventViewController::viewDidLayoutSubviews() {
    // A layout pass can come before the first build, or after the stack was destroyed, which the
    // QPointer reports as null.
    if (!verticalStack) return;
    const QMargins safe = platform::ui::ScreenMetrics::safeAreaInsets();
    const QRect bounds = view()->rect();
    // 30 points below the safe area's bottom: the spacer takes the slack.
    verticalStack->setGeometry(safe.left(), safe.top() + 30, std::max(0, bounds.width() - safe.left() - safe.right()),
                               std::max(0, bounds.height() - safe.top() - safe.bottom()));
}

void KioskModeNoEventViewController::build() {
    // The old stack leaves the view at once, so two stacks are not seen together, but its deletion
    // waits for the event loop in case one of its children is still handling an event.
    if (verticalStack) {
        verticalStack->hide();
        verticalStack->setParent(nullptr);
        verticalStack->deleteLater();
    }
    auto* stack = new QWidget(view());
    stack->setObjectName(QStringLiteral("kioskStack"));
    auto* box = new QVBoxLayout(stack);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(30);
    // The stack keeps 40 points from the safe area's sides; only the
    // transfer row spans the screen's full width.
    auto label = [](const QString& text, double size, QFont::Weight weight) {
        auto* holder = new QWidget;
        auto* inset = new QHBoxLayout(holder);
        inset->setContentsMargins(40, 0, 40, 0);
        QLabel* l = ViewFactory::makeLabel(text, Qt::white, idiomFont(size, weight));
        inset->addWidget(l);
        holder->setObjectName(QStringLiteral("kioskLabel"));
        return holder;
    };
    box->addWidget(label(QStringLiteral("This device is in Kiosk mode, and no event is launched."), 24, QFont::Bold));
    const std::optional<Device>& device = AccountSessionManager::shared().device();
    // A missing device and a device without a name both show "none!".
    const QString deviceName = device && device->name ? *device->name : QStringLiteral("none!");
    box->addWidget(label(QStringLiteral("Device name: ") + deviceName, 18, QFont::Normal));
    const std::optional<UserAccount> account = AccountSessionManager::userAccount();
    box->addWidget(label(QStringLiteral("Account email: ") + (account ? account->email : QStringLiteral("none!")), 18,
                         QFont::Normal));
    const bool online = Reachability::shared().isOnline();
    box->addWidget(label(localizedString(QStringLiteral("Internet access: ")) +
                             localizedString(online ? QStringLiteral("Online") : QStringLiteral("Offline")),
                         18, QFont::Normal));

    const int m = margin();
    const int width = transferViewWidth(platform::ui::ScreenMetrics::mainScreenBounds().width());
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* rowBox = new QHBoxLayout(row);
    rowBox->setSpacing(20);
    // The content reaches m + 6 beyond the row at the sides and 6 above it.
    rowBox->setContentsMargins(m + 6, 6, m + 6, 0);
    for (auto direction : {TransferProgressView::TransferDirection::download, TransferProgressView::TransferDirection::upload}) {
        auto* transfer = new TransferProgressView(direction, this, Qt::white);
        transfer->setFixedSize(width, transferViewHeight);
        rowBox->addWidget(transfer);
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("kioskTransferRow"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    // The row's layout must be filled before this call: the scroll area does not resize its
    // widget, so the row takes its size from its size hint here and keeps it, even when wider than
    // the screen.
    scroll->setWidget(row);
    scroll->setFixedHeight(transferViewHeight + 12);
    transferRow_ = scroll;
    box->addWidget(scroll);
    box->addWidget(label(QStringLiteral("To exit Kiosk mode please open the website and go to the Devices page, find this "
                                        "device, and turn off Kiosk mode on the device."),
                         14, QFont::Normal));
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    box->addWidget(spacer, 1);
    verticalStack = stack;
    // A child added to a parent that is already visible stays hidden until it is shown, which is
    // the case on each rebuild after the first.
    stack->show();
    // The stack is placed by hand and not by a layout of the view, so a rebuild without a resize
    // would otherwise leave it at its default geometry.
    viewDidLayoutSubviews();
}

}  // namespace tolva
