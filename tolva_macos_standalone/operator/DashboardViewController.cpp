/*
 * Builds the home screen once in viewDidLoad, places its parts by hand in layOut, and refreshes
 * the header buttons and reseller logo on each appearance. Tool buttons, settings pages and
 * several start-up actions come from ServiceSeams hooks, each of which may be unset. Opening an
 * event puts a hidden dimmer over the screen, pushes the settings tabs into the right card and
 * shows the dimmer from the push's callback. Closing runs the other way: the event is saved, the
 * card dismissed, the dimmer hidden and finally deleted by the card container's callbacks.
 * Callbacks that may outlive the screen hold it weakly.
 */
#include "operator/DashboardViewController.h"

#include "session/LocalizedStrings.h"
#include "services/ServiceSeams.h"
#include "services/ServiceNetworkAccessManager.h"
#include "widgets/StyleHelpers.h"
#include "backend/AccountSessionManager.h"
#include "model/Event.h"
#include "model/FirebaseBackedObject.h"
#include "widgets/AccountAvatar.h"
#include "operator/GlobalButton.h"
#include "widgets/TransferProgressView.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "services/KeychainItem.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "platform/devices/Authenticator.h"
#include <QDir>
#include "widgets/PlaceholderViewController.h"
#include "widgets/GradientView.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QGraphicsDropShadowEffect>
#include <QNetworkReply>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTabBar>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

// The dimmer closes the settings on a tap or a swipe to the right.
class Dimmer : public QWidget {
public:
    Dimmer(QWidget* parent, std::function<void()> action) : QWidget(parent), action_(std::move(action)) {
        // A plain QWidget subclass paints a style sheet background only with this attribute set.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 77);"));
    }
    // Set to 1 or 0 together with the visibility; the shade itself comes from the style sheet.
    double alpha = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override { pressedAt_ = e->position(); }
    // Judges the gesture by the distance between press and release. A move of (6, 3) has length 9
    // and counts as a tap; (60, 20) is a swipe to the right; (60, 80) is neither, as it goes
    // further down than across, and does nothing.
    void mouseReleaseEvent(QMouseEvent* e) override {
        const QPointF moved = e->position() - pressedAt_;
        const bool tap = moved.manhattanLength() < 10;
        const bool swipeRight = moved.x() > 50 && std::abs(moved.x()) > std::abs(moved.y());
        if ((tap || swipeRight) && action_) action_();
    }

private:
    std::function<void()> action_;
    QPointF pressedAt_;
};

// Wraps content in a frameless, transparent scroll area without visible scroll bars. The scroll
// area takes over the content widget, so callers create it without a parent.
QScrollArea* strip(QWidget* parent, QWidget* content) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The extra 12 equals shadowSpace, which layOut also adds to the strip's height; the two must
    // change together.
    scroll->setFixedHeight(transferViewHeight + 12);
    return scroll;
}

}  // namespace

DashboardViewController::DashboardViewController(std::optional<QString> automaticallyOpenEventId)
    : automaticallyOpenEventId(std::move(automaticallyOpenEventId)), margin(ScreenMetrics::isPad() ? 40 : 20) {}

// The observer is removed by its token, and the containers are deleted here because no parent
// object would do it. Either container may never have been made, and deleting null does nothing.
DashboardViewController::~DashboardViewController() {
    if (fetchUserToken_) platform::NotificationCenter::defaultCenter().removeObserver(fetchUserToken_);
    delete rightCardContainer_.data();
    delete bottomCardContainer_.data();
}

// Made on first use and kept until the destructor. Callers should go through this method, since
// bottomCardContainer_ is null before that.
CardContainerViewController* DashboardViewController::bottomCardContainer() {
    if (!bottomCardContainer_)
        bottomCardContainer_ = new CardContainerViewController(this, CardContainerViewController::CardStyle::bottom(), this,
                                                               false, true);
    return bottomCardContainer_;
}

CardContainerViewController* DashboardViewController::rightCardContainer() {
    if (!rightCardContainer_) {
        rightCardContainer_ = new CardContainerViewController(this, CardContainerViewController::CardStyle::right(), this,
                                                              false, true);
        // Escape closes the settings as a tap beside them does, and any other page.
        QPointer<DashboardViewController> weak(this);
        // The container keeps this closure, so it holds the dashboard weakly. With a dimmer
        // present it takes the dimmer's path, which saves the event before dismissing; otherwise
        // the card is just dismissed.
        rightCardContainer_->closeLastCardByPerson = [weak] {
            if (!weak) return;
            if (weak->dimmerView) weak->dimmerViewTapped();
            else weak->rightCardContainer()->dismiss(true);
        };
    }
    return rightCardContainer_;
}

void DashboardViewController::viewDidLoad() {
    WLog(QStringLiteral("DashboardVC: viewDidLoad"));
    QWidget* root = view();

    auto* gradient = new GradientView(root);
    gradient->startPoint = QPointF(0.5, 0.0);
    gradient->endPoint = QPointF(0.5, 0.5);
    gradient->startColor = Qt::white;
    gradient->endColor = tintOverWhite(accountBrandColor2(), 0.1);
    gradientView = gradient;

    auto* logo = new QLabel(root);
    logo->setFixedHeight(46);
    logo->setScaledContents(false);
    logoImageView = logo;
    auto* buttons = new QWidget(root);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(ScreenMetrics::isPad() ? 20 : 0);
    topRightStackview = buttons;

    // Greeting: "Hello" semibold, ", <name>" light.
    auto* greeting = new QLabel(root);
    greeting->setTextFormat(Qt::RichText);
    const QFont light = idiomFont(36, QFont::Light);
    const auto user = signedInUser();
    const QString hello = localizedString(QStringLiteral("Hello"));
    QString text = hello;
    const bool named = user && !user->displayName.isEmpty();
    if (named) text += QStringLiteral(", ") + user->displayName;
    // The first comma divides the greeting. "Hello, Ann" has it at 5, giving "Hello" in semibold
    // and ", Ann" in light. Without a name the index is -1 and the whole text is light.
    const qsizetype comma = named ? text.indexOf(QLatin1Char(',')) : -1;
    const auto span = [&](const QString& part, int weight) {
        // The label shows rich text, so a name containing "<" or "&" must be escaped or it would
        // be read as markup.
        return QStringLiteral("<span style=\"font-weight:%1;\">%2</span>").arg(weight).arg(part.toHtmlEscaped());
    };
    greeting->setFont(light);
    greeting->setStyleSheet(QStringLiteral("color: black;"));
    greeting->setText(comma >= 0 ? span(text.left(comma), QFont::DemiBold) + span(text.mid(comma), QFont::Light)
                                 : span(text, QFont::Light));
    // The label's own text now holds span markup; these properties keep the readable greeting and
    // its semibold part available.
    greeting->setProperty("plainText", text);
    greeting->setProperty("semiboldPart", comma >= 0 ? text.left(comma) : QString());
    greetingLabel = greeting;

    auto* tools = new QWidget;
    auto* toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(margin + 6, 6, margin + 6, 0);
    toolRow->setSpacing(20);
    const auto& makeTools = ServiceSeams::shared().makeDashboardToolButtons;
    // Without the hook the list is empty and the strip holds only the stretch, but it still takes
    // its place in the layout.
    for (QWidget* button : makeTools ? makeTools(this) : QList<QWidget*>()) {
        auto* shadow = new QGraphicsDropShadowEffect(button);
        shadow->setColor(QColor(0, 0, 0, int(0.1 * 255)));
        shadow->setOffset(0, 2);
        shadow->setBlurRadius(6 / ScreenMetrics::scale());
        button->setGraphicsEffect(shadow);
        toolRow->addWidget(button);
    }
    toolRow->addStretch(1);
    toolStackview = tools;
    toolScrollview = strip(root, tools);
    // Lets the tool row widen to the strip, so that its trailing stretch pushes the buttons to the
    // left. The transfer strip isn't resizable and takes its content's size instead.
    toolScrollview->setWidgetResizable(true);

    // Must come after the gradient and tool strip are set, because makeTransferViews returns at
    // once when either is missing.
    makeTransferViews();

    auto* product = new QLabel(root);
    product->setFixedWidth(100);
    const QImage productImage = assetImage(QStringLiteral("logo-tolvaEvents"));
    if (!productImage.isNull()) product->setPixmap(QPixmap::fromImage(productImage.scaledToWidth(100, Qt::SmoothTransformation)));
    tolvaEventsLogo = product;
    product->setVisible(ScreenMetrics::mainScreenBounds().height() >= 833);

    layOut();

    auto* sheet = new EventTableViewController;
    // The delegate is set before the sheet is pushed, so it is in place by the time the sheet can
    // appear and an event can be chosen.
    sheet->delegate = this;
    eventTVC = sheet;
    bottomCardContainer()->pushCard(sheet);
}

void DashboardViewController::makeTransferViews() {
    if (!toolScrollview || !gradientView) return;
    // Deletes the old strip together with its two transfer views; on the first call the pointer is
    // null. Pointers taken earlier from transferViews() are dangling after this.
    delete transfersScrollview;
    const int screenWidth = ScreenMetrics::mainScreenBounds().width();
    // Two views share the screen's width, less margins, shadow space and the gap of 20. With a
    // margin of 20, a width of 1440 gives (1440 - 40 - 12 - 20) / 2 = 684 each; a width of 500
    // would give 214, so the minimum of 275 applies and the strip scrolls.
    const int width = std::max(275, (screenWidth - 2 * margin - shadowSpace - 20) / 2);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(margin + 6, 6, margin + 6, 0);
    row->setSpacing(20);
    for (auto direction : {TransferProgressView::TransferDirection::download, TransferProgressView::TransferDirection::upload}) {
        auto* transfer = new TransferProgressView(direction, this);
        transfer->setFixedSize(width, transferViewHeight);
        row->addWidget(transfer);
    }
    content->adjustSize();
    transfersScrollview = strip(view(), content);
    // The backdrop stays below everything, the greeting and tool strip too.
    gradientView->lower();
    // A child added to a parent that is already visible stays hidden until shown, which matters
    // when the strip is rebuilt after a resize.
    transfersScrollview->show();
    // Remembers the screen size this strip was built for; viewDidLayoutSubviews compares against
    // it to decide on a rebuild.
    laidOutScreen_ = ScreenMetrics::mainScreenBounds().size();
    layOut();
}

QList<TransferProgressView*> DashboardViewController::transferViews() const {
    return transfersScrollview ? transfersScrollview->findChildren<TransferProgressView*>() : QList<TransferProgressView*>();
}

// Places the parts from top to bottom, skipping those that don't exist yet, so it can be called at
// any stage of building. With no safe area inset and a margin of 20, the logo starts at 20 and the
// greeting at 20 + 46 + 20 = 86. The tool strip follows one margin below the greeting, the
// transfer strip half a margin below the tools.
void DashboardViewController::layOut() {
    QWidget* root = view();
    const QRect bounds = root->rect();
    if (gradientView) gradientView->setGeometry(bounds);
    const int top = ScreenMetrics::safeAreaInsets().top() + 20;
    int y = top;
    if (logoImageView) logoImageView->setGeometry(margin, top, std::max(46, logoImageView->sizeHint().width()), 46);
    if (topRightStackview) {
        const QSize hint = topRightStackview->sizeHint();
        topRightStackview->setGeometry(bounds.width() - margin - hint.width(), top, hint.width(), std::max(46, hint.height()));
    }
    y += 46 + margin;
    if (greetingLabel) {
        const int h = greetingLabel->sizeHint().height();
        greetingLabel->setGeometry(margin, y, bounds.width() - 2 * margin, h);
        y += h + margin;
    }
    if (toolScrollview) {
        toolScrollview->setGeometry(0, y, bounds.width(), transferViewHeight + shadowSpace);
        y += transferViewHeight + shadowSpace + margin / 2;
    }
    if (transfersScrollview) transfersScrollview->setGeometry(0, y, bounds.width(), transferViewHeight + shadowSpace);
    // The logo is 40 high and ends 190 above the bottom edge.
    if (tolvaEventsLogo) tolvaEventsLogo->setGeometry((bounds.width() - 100) / 2, bounds.height() - 190 - 40, 100, 40);
    if (dimmerView) {
        dimmerView->setGeometry(bounds);
    }
}

// Until makeTransferViews has run, laidOutScreen_ is an invalid size, so a layout pass before that
// rebuilds nothing.
void DashboardViewController::viewDidLayoutSubviews() {
    // A change of the screen's size rebuilds the transfer strip for its width.
    if (laidOutScreen_.isValid() && laidOutScreen_ != ScreenMetrics::mainScreenBounds().size()) makeTransferViews();
    if (tolvaEventsLogo) tolvaEventsLogo->setVisible(ScreenMetrics::mainScreenBounds().height() >= 833);
    layOut();
}

void DashboardViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    WLog(QStringLiteral("DashboardVC: viewWillAppear"));
    if (const auto& appStart = ServiceSeams::shared().bluetoothSetAppStart) appStart();
    // Registered once for the life of the screen, not again on each appearance.
    if (!fetchUserToken_) {
        QPointer<DashboardViewController> weak(this);
        fetchUserToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(AccountSessionManager::fetchUserCompleted), nullptr, nullptr, [weak](const auto&) {
                if (weak) weak->reloadHeader();
            });
    }
    reloadHeader();
    layOut();
    // Runs on every appearance, so the logo is fetched anew each time; the present picture stays
    // until a new one has been decoded.
    loadResellerLogo();
}

void DashboardViewController::loadResellerLogo() {
    const auto account = AccountSessionManager::userAccount();
    if (!account || !account->resellerLogoUrl || !logoImageView) return;
    const QUrl url(*account->resellerLogoUrl);
    // Only web addresses are fetched; the image may not exceed the cap.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) return;
    if (!network_) network_ = new ServiceNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(logoTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    // Stops a body as soon as it passes the cap of 10 MiB, whatever length was announced. The
    // abort still emits finished, with an error, so the handler below releases the reply.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > logoByteCap) reply->abort();
    });
    QPointer<DashboardViewController> weak(this);
    connect(reply, &QNetworkReply::finished, this, [weak, reply] {
        // Scheduled before the checks so that each early return releases the reply as well.
        reply->deleteLater();
        if (!weak || !weak->logoImageView || reply->error() != QNetworkReply::NoError) return;
        // Reading one byte past the cap tells a body of exactly the cap, which is accepted, from a
        // longer one, which is dropped.
        const QByteArray bytes = reply->read(logoByteCap + 1);
        if (bytes.size() > logoByteCap) return;
        const QImage image = QImage::fromData(bytes);
        if (image.isNull() || image.height() <= 0) return;
        // Redrawn at the logo view's height, at the screen's scale.
        const double scale = ScreenMetrics::scale();
        const int h = weak->logoImageView->height();
        // For a view 46 high at scale 2, an image of 200 x 100 is drawn at 184 x 92 pixels. The
        // device pixel ratio of 2 then makes it appear as 92 x 46, sharp on a dense screen.
        QImage drawn = image.scaled(QSize(int(h * image.width() / double(image.height()) * scale), int(h * scale)),
                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        drawn.setDevicePixelRatio(scale);
        weak->logoImageView->setPixmap(QPixmap::fromImage(drawn));
        weak->logoImageView->setFixedWidth(int(h * image.width() / double(image.height())));
        // The new pixmap changes the label's size hint, from which layOut takes the logo's width.
        weak->layOut();
    });
}

void DashboardViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (const auto& start = ServiceSeams::shared().startLiveView) start();
    if (automaticallyOpenEventId) {
        // Copied and cleared before opening, so the event opens on the first appearance only and
        // the id passed on doesn't refer to the value just reset.
        const QString id = *automaticallyOpenEventId;
        automaticallyOpenEventId.reset();
        openEventSettings(id);
    }
    if (const auto& search = ServiceSeams::shared().dslrStartSearchingIfAlreadyAuthorized) search();
    tellOnceWhereTheSignInIsKept();
}

void DashboardViewController::tellOnceWhereTheSignInIsKept() {
    // Only when the account really went to the sealed folder, and only once.
    auto& defaults = platform::Defaults::standard();
    if (defaults.boolean(sealedItemsNoticeShownKey)) return;
    const QDir sealed(KeychainItem::sealedFolder());
    // Returns without setting the flag, so the check is repeated on later appearances until a
    // sealed item exists.
    if (!sealed.exists() || sealed.entryList({QStringLiteral("*.item")}, QDir::Files).isEmpty()) return;
    // Stored before the alert is presented, so another appearance while it is open doesn't bring
    // up a second one.
    defaults.setValue(sealedItemsNoticeShownKey, true);
    WLog(QStringLiteral("DashboardVC: telling the operator that the sign-in is kept sealed in ") + sealed.path());
    using platform::ui::AlertController;
    auto* alert = new AlertController(
        localizedString(QStringLiteral("Your sign-in is kept on this computer")),
        formatLocalized(localizedString(QStringLiteral(
                            "This computer has no unlocked keyring, so the program keeps your account's sign-in itself, "
                            "encrypted, in a folder only this computer's user account %1$@ can open:\n%2$@\n"
                            "To keep it in a keyring instead, unlock or set up the desktop's keyring and sign in again.")),
                        {platform::PamAuthenticator::currentUserName(), sealed.path()}));
    alert->addAction({localizedString(QStringLiteral("OK")), AlertController::ActionStyle::defaultStyle, [](AlertController*) {}});
    present(alert, true);
}

void DashboardViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    WLog(QStringLiteral("DashboardVC: viewWillDisappear"));
}

void DashboardViewController::reloadHeader() {
    WLog(QStringLiteral("DashboardVC reloadHeader()"));
    if (!topRightStackview) return;
    auto* row = static_cast<QHBoxLayout*>(topRightStackview->layout());
    // Taking an item out of a layout leaves its widget alive, so widget and item are deleted
    // separately. Without this each reload would add another set of buttons.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QPointer<DashboardViewController> weak(this);
    for (GlobalButton* button : GlobalButton::makeDashboardButtons(
             rightCardContainer(), [weak](platform::ui::ViewController* page, QWidget* source) {
                 if (weak) weak->presentGlobalPage(page, source);
             }))
        row->addWidget(button, 0, Qt::AlignVCenter);
    ++headerReloads;
    layOut();
}

// Shows a page opened from a header button, as a sheet on a pad and otherwise as a card on the
// right.
void DashboardViewController::presentGlobalPage(platform::ui::ViewController* page, QWidget* source) {
    if (ScreenMetrics::isPad()) {
        // A popover pointing up at the button: a sheet presented from it.
        page->modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
        page->setProperty("popoverSource", QVariant::fromValue(static_cast<QObject*>(source)));
        present(page, true);
    } else {
        rightCardContainer()->pushCard(page);
    }
}

// Replaces whatever the right card shows with the settings of the given event. The old card goes
// at once, without animation to wait for, and an id not in the cache then ends the call with no
// settings open.
void DashboardViewController::openEventSettings(const QString& eventId) {
    lastEventOpenedInSettings = eventId;
    auto* right = rightCardContainer();
    if (right->currentCard || right->behindCard) right->dismissNow();
    if (!Event::cache().contains(eventId)) return;
    if (const auto& mark = ServiceSeams::shared().setEventsShouldDownload) mark({eventId});

    delete dimmerView;
    QPointer<DashboardViewController> weak(this);
    auto* dimmer = new Dimmer(view(), [weak] {
        if (weak) weak->dimmerViewTapped();
    });
    dimmer->setGeometry(view()->rect());
    // Stays hidden until the push's callback below, so it doesn't cover the screen before there is
    // a card to go with it.
    dimmer->setVisible(false);
    dimmer->raise();
    dimmerView = dimmer;

    const auto& makePages = ServiceSeams::shared().makeEventSettingsPages;
    QList<platform::ui::ViewController*> pages = makePages ? makePages(eventId, right) : QList<platform::ui::ViewController*>();
    // Without pages from the hook, three placeholders stand in, so the tabs are never empty.
    if (pages.isEmpty())
        for (const char* page : {"EventSettingsEventViewController", "EventSettingsCaptureViewController",
                                 "EventSettingsActionsViewController"})
            pages << new PlaceholderViewController(QStringLiteral("Event settings"), QLatin1String(page), eventId);
    auto* tabs = new UITabBarControllerAdjustableHeight(120);
    tabs->setViewControllers(pages);
    tabs->setSelectedIndex(0);
    const QColor bar = tintOverWhite(accountBrandColor1(), 0.1);
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar { background: %1; }").arg(bar.name()));
    // The dimmer may be deleted before the callback runs, for instance by another event being
    // opened, so it is held weakly.
    QPointer<Dimmer> fading(dimmer);
    right->pushCard(tabs, {}, [fading] {
        if (!fading) return;
        fading->alpha = 1;
        fading->setVisible(true);
    });
    right->addCloseControl(tabs);
    // The dimmer was raised above all its siblings, so the card's view has to be raised above it
    // in turn or the dimmer would take its clicks.
    if (right->view()) right->view()->raise();
}

// Saves first, from the cached event, then dismisses. If the event has left the cache meanwhile,
// nothing is saved but the card still closes.
void DashboardViewController::dimmerViewTapped() {
    if (lastEventOpenedInSettings) {
        const auto it = Event::cache().constFind(*lastEventOpenedInSettings);
        if (it != Event::cache().constEnd()) persistChanges(*it, false);
    }
    rightCardContainer()->dismiss(true);
}

void DashboardViewController::cardContainerWillDismiss(platform::ui::ViewController*) {
    // The cast relies on openEventSettings putting nothing but a Dimmer into dimmerView. Here it
    // is only hidden; deletion waits until the container has been removed.
    if (auto* dimmer = static_cast<Dimmer*>(dimmerView.data())) {
        dimmer->alpha = 0;
        dimmer->setVisible(false);
    }
}

void DashboardViewController::cardContainerDidRemoveFromParent() {
    delete dimmerView;
    dimmerView = nullptr;
}

}  // namespace tolva
