/*
 * Builds a panel once in viewDidLoad, a header over a scrolling column of rows, then keeps its
 * size and upload line current. A row tap goes through openScreen, which dismisses the menu and
 * hands the new screen to the shared Presenter; the gallery buttons post a notification once the
 * menu is dismissed, and the exit button passes through the passcode hook to exitEvent. Observers
 * added in viewWillAppear feed updateUploadsRemaining until viewWillDisappear drops them. Closures
 * hold the controller through a QPointer, because an answer or notification may arrive after the
 * menu is gone.
 */
#include "operator/EventMenuViewController.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionProgress.h"
#include "services/AppState.h"
#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "backend/AccountSessionManager.h"
#include "operator/UploadsPendingText.h"
#include "widgets/ViewFactory.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/ui/ScreenMetrics.h"
#include "operator/PrinterSetupView.h"
#include "session/Current.h"
#include "operator/TolvaDeviceViewController.h"
#include "operator/CameraSettingsViewController.h"
#include "operator/FilterOptionsViewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;
bool isPad() { return ScreenMetrics::isPad(); }

}  // namespace

EventMenuViewController::EventMenuViewController(QString id, LongPressRecognizer* press) : longPress(press), eventId(std::move(id)) {}

// Covers a menu destroyed without viewWillDisappear: tokens_ is still filled then, and the
// recognizer may still be disabled. After a normal disappearance the token list is empty and the
// loop does nothing.
EventMenuViewController::~EventMenuViewController() {
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (longPress) longPress->isEnabled = true;
}

// Built on first use and then reused. The QPointer clears itself if the view is destroyed, so a
// later call builds a new one instead of returning a dangling pointer.
PrinterSetupView* EventMenuViewController::printerSetupView() {
    if (!printerSetupView_) printerSetupView_ = new PrinterSetupView(this);
    return printerSetupView_;
}

// Compares accessible names, which hold untranslated identifiers, so the lookup does not depend on
// the language. A row that was left out, such as "Filters" on a sharing station, gives null.
RoundedButton* EventMenuViewController::button(const QString& identifier) {
    for (RoundedButton* b : view()->findChildren<RoundedButton*>())
        if (b->accessibleName() == identifier) return b;
    return nullptr;
}

void EventMenuViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAttribute(Qt::WA_StyledBackground);
    root->setObjectName(QStringLiteral("eventMenu"));
    root->setStyleSheet(QStringLiteral("#eventMenu { background: rgba(0, 0, 0, 77); }"));

    const int inset = isPad() ? 30 : 15;

    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("menuContainer"));
    container->setAttribute(Qt::WA_StyledBackground);
    container->setStyleSheet(QStringLiteral("#menuContainer { background: rgba(0, 0, 0, 230); border-radius: 20px; }"));
    container_ = container;
    // container_ has to be set before this call, or fitContainer returns without sizing anything.
    // rowWidth below reads the maximum width set here: for a 1024 by 768 pad screen the panel is
    // min(984, 600) = 600 wide and the rows are 600 - 120 = 480.
    fitContainer(ScreenMetrics::mainScreenBounds().size());
    auto* centre = new QVBoxLayout(root);
    centre->addWidget(container, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    const auto current = Current::event();
    auto* title = new QLabel(localizedString(Current::isPreviewMode() ? QStringLiteral("Previewing event:")
                                                                      : QStringLiteral("Launched event:")) +
                             QLatin1Char(' ') + (current ? current->name : QStringLiteral("n/a")));
    title->setWordWrap(true);
    title->setFont(idiomFont(24, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    titleLabel = title;
    titles->addWidget(title);
    QLabel* uploads = ViewFactory::makeLabel(QString(), Qt::white, idiomFont(16, QFont::Normal));
    uploadsRemainingLabel = uploads;
    titles->addWidget(uploads);
    header->addLayout(titles, 1);
    header->addSpacing(10);
    auto* close = RoundShadowCloseButton::makeCloseButton(false, isPad() ? 60 : 40);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    // Fills the label created above; without uploadsRemainingLabel set, the call would leave the
    // line empty until the next notification.
    updateUploadsRemaining();

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(isPad() ? 32 : 20);
    stack->setAlignment(Qt::AlignHCenter);
    scroll->setWidget(content);
    column->addSpacing(inset);
    column->addWidget(scroll, 1);

    // A sharing station gets neither the camera and filter rows nor the gallery group. The LED
    // row, the printer rows and the exit row or kiosk notice stay.
    const bool sharingStation = Presenter::shared() && Presenter::shared()->currentAppRole() == AppRole::sharingStation;
    const int rowWidth = container->maximumWidth() - (isPad() ? 120 : 30);
    QPointer<EventMenuViewController> weak(this);
    // Takes the untranslated key: its translation becomes the visible text and the key itself the
    // accessible name that button() searches for.
    const auto rounded = [](const QString& text, const QColor& color) {
        auto* b = new RoundedButton(color, std::nullopt, std::nullopt,
                                    isPad() ? std::optional<double>(60) : std::nullopt);
        b->setText(localizedString(text));
        b->setAccessibleName(text);
        return b;
    };
    // makeScreen runs at the tap, not while the menu is built, so no screen exists until it is
    // wanted and it receives the event id held at that moment. The "menuRow" property marks the
    // button for fitContainer, which has to reset its fixed width whenever the panel is resized.
    const auto addRow = [&](const QString& text, auto makeScreen) {
        RoundedButton* b = rounded(text, accountBrandColor1());
        b->setFixedWidth(rowWidth);
        b->setProperty("menuRow", true);
        b->onTouchUpInside = [weak, makeScreen](UIClosureButton* tapped) {
            if (weak) weak->openScreen(static_cast<RoundedButton*>(tapped), makeScreen(weak->eventId));
        };
        stack->addWidget(b, 0, Qt::AlignHCenter);
    };
    if (!sharingStation) {
        addRow(QStringLiteral("Camera Settings"), [](const QString&) {
            return new CameraSettingsViewController;
        });
        addRow(QStringLiteral("Filters"), [](const QString& id) {
            return new FilterOptionsViewController(id, true);
        });
    }
    addRow(QStringLiteral("LED"), [](const QString&) {
        return new TolvaDeviceViewController;
    });
    if (!sharingStation) {
        auto* group = new QWidget;
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(12);
        auto* heading = new QLabel(localizedString(QStringLiteral("Open Gallery")));
        heading->setFont(idiomFont(20, QFont::DemiBold));
        heading->setAlignment(Qt::AlignCenter);
        heading->setMinimumHeight(std::max(20, heading->sizeHint().height()));  // never below what its font needs
        heading->setStyleSheet(QStringLiteral("color: white;"));
        groupColumn->addWidget(heading);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(12);
        const QString thisDevice =
            localizedString(QStringLiteral("This %@")).replace(QStringLiteral("%@"), isPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone"));
        for (const auto& [text, identifier, source] :
             {std::tuple{thisDevice, QStringLiteral("Gallery Camera Roll"), QStringLiteral("cameraRoll")},
              std::tuple{localizedString(QStringLiteral("Cloud")), QStringLiteral("Gallery Cloud"), QStringLiteral("cloud")}}) {
            // The text passed here is only a placeholder. Both titles are already translated, so
            // the text and the identifier are set separately below rather than derived from one
            // key.
            RoundedButton* b = rounded(QStringLiteral("Cloud"), accountBrandColor1());
            b->setText(text);
            b->setAccessibleName(identifier);
            // The init capture copies the string: source is a binding to an element of the loop's
            // temporary list, which is gone by the time of a tap.
            b->onTouchUpInside = [weak, source = source](UIClosureButton*) {
                if (!weak) return;
                // The notification is posted from the dismissal's callback, so its observers act
                // once the menu is out of the way. That callback captures only the source string
                // and does not need the menu to exist.
                weak->dismiss(false, [source] {
                    platform::NotificationCenter::defaultCenter().post(
                        showGalleryNotification, nullptr, {{QStringLiteral("dataSource"), source}, {QStringLiteral("openedInGuestContext"), false}});
                });
            };
            pair->addWidget(b, 1);
        }
        groupColumn->addLayout(pair);
        stack->addWidget(group);
    }
    stack->addWidget(printerSetupView());
    printerSetupView()->setup();

    const auto settings = Current::deviceSettings();
    // In kiosk mode no exit button is made and exitButton stays null, which is why exitEvent tests
    // it before use.
    if (settings && settings->kioskMode) {
        stack->addWidget(ViewFactory::makeLabel(
            localizedString(QStringLiteral("This device is in Kiosk mode. To exit this event, use the Devices page on the website.")),
            Qt::white, idiomFont(16, QFont::Normal)));
    } else {
        RoundedButton* exit = rounded(QStringLiteral("Back to Event Settings"), QColor(QStringLiteral("#C71616")));
        exit->setTitleColor(Qt::white);
        exit->setFixedWidth(rowWidth);
        exit->setProperty("menuRow", true);
        exit->onTouchUpInside = [weak](UIClosureButton* tapped) {
            if (!weak) return;
            // Blocks a second tap while the prompt is open; exitEvent(false) enables the button
            // again after a refusal.
            tapped->setEnabled(false);
            const auto& prompt = ServiceSeams::shared().promptExitPasscode;
            // Without a prompt installed the exit counts as refused: the menu stays open and the
            // button is enabled again.
            if (!prompt) return weak->exitEvent(false);
            prompt(weak, [weak](bool accepted) {
                if (weak) weak->exitEvent(accepted);
            });
        };
        exitButton = exit;
        stack->addWidget(exit, 0, Qt::AlignHCenter);
    }
    stack->addStretch(1);

    closeButton_ = close->button();
    close->button()->onTouchUpInside = [weak](UIClosureButton* tapped) {
        if (!weak) return;
        // A disabled button also stops escapePressed, so the menu is dismissed once even if Escape
        // follows the tap.
        tapped->setEnabled(false);
        if (weak->longPress) weak->longPress->isEnabled = true;
        weak->dismiss(false);
    };
}

// Clicks the close button instead of dismissing directly, so both ways run the same closure. The
// key is reported as handled even when the button is missing or already disabled.
bool EventMenuViewController::escapePressed() {
    if (closeButton_ && closeButton_->isEnabled()) closeButton_->click();
    return true;
}

// Works in two bounds. A 390 by 844 phone gives a width of 350, a minimum height of 724 and a
// maximum of 836. A phone lying at 800 by 360 uses nearly its whole height, 352 for both, since
// the usual margin of 120 would leave only 240. Negative results become 0, and the minimum height
// does not exceed the maximum.
void EventMenuViewController::fitContainer(const QSize& bounds) {
    if (!container_) return;
    const int width = std::min(bounds.width() - 40, 600);
    int height = std::min(bounds.height() - 120, 800);
    if (!isPad() && bounds.width() >= bounds.height()) height = std::min(bounds.height() - 8, 800);
    height = std::min(height, bounds.height() - 8);
    container_->setFixedWidth(std::max(width, 0));
    container_->setMinimumHeight(std::max(height, 0));
    // Never taller than the window it is shown in: its rows scroll.
    container_->setMaximumHeight(std::max(bounds.height() - 8, 0));
    // Rows have fixed widths and would not follow a narrower panel by themselves. The formula has
    // to match rowWidth in viewDidLoad; the first call from there finds no rows yet.
    for (QWidget* row : container_->findChildren<QWidget*>())
        if (row->property("menuRow").toBool()) row->setFixedWidth(std::max(container_->maximumWidth() - (isPad() ? 120 : 30), 0));
}

// The window may be smaller than the screen: the panel fits the window.
void EventMenuViewController::viewDidLayoutSubviews() {
    // An empty size means the view has not been laid out yet; fitting to it would shrink the panel
    // to nothing.
    if (isViewLoaded() && !view()->size().isEmpty()) fitContainer(view()->size());
}

// Takes ownership of screen: it goes to the Presenter's screen, not to this menu, which is
// leaving, and is deleted if there is no Presenter. After dismiss no member is touched, so the
// code does not rely on the menu outliving it.
void EventMenuViewController::openScreen(RoundedButton* tapped, platform::ui::ViewController* screen) {
    tapped->setEnabled(false);
    if (longPress) longPress->isEnabled = true;
    dismiss(false);
    if (Presenter* root = Presenter::shared())
        root->screen()->present(screen, true);
    else
        delete screen;
}

void EventMenuViewController::exitEvent(bool passcodeAccepted) {
    if (!passcodeAccepted) {
        if (exitButton) exitButton->setEnabled(true);
        return;
    }
    if (longPress) longPress->deleteLater();
    // Copied before dismiss so that the remaining steps use only this copy and shared objects. The
    // event is cleared next, yet the settings screen still has to open on the one just left.
    const QString id = eventId;
    dismiss(false);
    if (const auto& setEvent = ServiceSeams::shared().setEvent) setEvent(std::nullopt);
    Current::setEventId(std::nullopt);
    if (Presenter* root = Presenter::shared()) root->loadNextViewController(AppState::eventSettings(id));
}

// Builds one line from up to four parts. With a device named "Desk", an unreachable service and 3
// kept writes it reads "Desk: Offline, service unreachable. 3 changes wait for the service. "
// followed by the pending text. "Online" needs both the network and the service; the font turns
// bold as soon as one upload is pending.
void EventMenuViewController::updateUploadsRemaining() {
    // A kiosk on a backend service keeps its changes while the service is unreachable.
    const auto service = platform::cloud::RemoteStore::serviceState();
    QString online = localizedString(Reachability::shared().isOnline() && service.reachable ? QStringLiteral("Online") : QStringLiteral("Offline"));
    if (!service.reachable) online += QStringLiteral(", ") + localizedString(QStringLiteral("service unreachable"));
    if (service.keptWrites > 0) online += QStringLiteral(". ") + localizedString(QStringLiteral("%1 changes wait for the service")).arg(service.keptWrites);
    const auto [pending, text] = uploadsPendingText();
    QString prefix;
    const auto& device = AccountSessionManager::shared().device();
    if (device && device->name && !device->name->isEmpty()) prefix = *device->name + QStringLiteral(": ");
    if (!uploadsRemainingLabel) return;
    uploadsRemainingLabel->setText(prefix + online + QStringLiteral(". ") + text);
    uploadsRemainingLabel->setFont(idiomFont(isPad() ? 18 : 14, pending > 0 ? QFont::Bold : QFont::Normal));
}

void EventMenuViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // A filled list means the observers are already in place; adding them again would update the
    // label several times for each notification.
    if (!tokens_.isEmpty()) return;
    QPointer<EventMenuViewController> weak(this);
    for (const QString& name : {QStringLiteral("ActionProgressUpdated"), QString::fromLatin1(Reachability::wentOfflineToOnline),
                                QString::fromLatin1(Reachability::wentOnlineToOffline)})
        tokens_ << platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, nullptr, [weak](const auto&) {
            if (weak) weak->updateUploadsRemaining();
        });
    // Posted on the store's queue.
    tokens_ << platform::NotificationCenter::defaultCenter().addObserver(platform::cloud::RemoteStore::stateNotification, nullptr,
                                                                        platform::DispatchQueue::main(), [weak](const auto&) {
                                                                            // Delivery on the main queue matters here, as this
                                                                            // call writes to a QLabel, which may be used on the
                                                                            // GUI thread only.
                                                                            if (weak) weak->updateUploadsRemaining();
                                                                        });
}

void EventMenuViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (longPress) longPress->isEnabled = true;
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Emptying the list lets the next viewWillAppear register again and keeps the destructor from
    // removing the same tokens twice.
    tokens_.clear();
}

}  // namespace tolva
