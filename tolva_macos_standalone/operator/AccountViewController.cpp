/*
 * Builds the account screen and carries out its rows: cancelling uploads, opening web pages,
 * signing out, deleting the account and choosing the backend service. viewDidLoad() lays out the
 * widgets, with a header and text button on a pad and a floating round button elsewhere, and
 * close() picks the way out that fits the same distinction. Signing out and deletion first ask
 * storedActions() and stop with an alert while any remain. Row and button handlers hold a QPointer
 * to the screen and test it before use.
 */
#include "operator/AccountViewController.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionSerializer.h"
#include "services/AppValues.h"
#include "services/GoogleEnvSwitcher.h"
#include "platform/cloud/ConfigurationError.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "widgets/CardContainerViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/WebPageScreen.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolva {

namespace {

using platform::ui::AlertController;

// Makes a separator one pixel high. Without the auto-fill flag the palette's colour would not be
// painted. The widget has no parent yet, so the layout it is added to must take it over.
QWidget* line(const QColor& color) {
    auto* view = new QWidget;
    view->setAutoFillBackground(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, color);
    view->setPalette(pal);
    view->setFixedHeight(1);
    return view;
}

const QColor systemRed(0xFF, 0x3B, 0x30);

}  // namespace

// The client may be null; deleteAccount() then falls back to the shared one.
AccountViewController::AccountViewController(CardContainerViewController* container, APITolvaEvents* client)
    : cardContainerViewController(container), client_(client) {}

QUrl AccountViewController::reviewPageAddress() { return QUrl(appStoreReviewAddress()); }
QUrl AccountViewController::privacyPageAddress() { return QUrl(makerWebSiteAddress() + QStringLiteral("/privacy")); }
QUrl AccountViewController::termsPageAddress() { return QUrl(makerWebSiteAddress() + QStringLiteral("/terms")); }

void AccountViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    const std::optional<UserAccount> account = AccountSessionManager::userAccount();
    // Without an account only the white background is set up. headerCloseButton_ and closeButton_
    // then stay empty, so the later view callbacks have to test them.
    if (!account) return;
    const bool pad = platform::ui::ScreenMetrics::isPad();

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The pointer clears itself when the screen is destroyed, which lets the handlers below notice
    // that it has gone.
    QPointer<AccountViewController> self(this);
    if (pad) {
        auto* header = new QWidget;
        header->setFixedHeight(49);
        header->setAutoFillBackground(true);
        QPalette headerPal = header->palette();
        headerPal.setColor(QPalette::Window, surfaceColors().grey248);
        headerPal.setColor(QPalette::WindowText, Qt::black);
        header->setPalette(headerPal);
        auto* headerGrid = new QGridLayout(header);
        headerGrid->setContentsMargins(12, 0, 12, 0);
        auto* title = new QLabel(localizedString("Account"));
        title->setAlignment(Qt::AlignCenter);
        title->setFont(idiomFont(17, QFont::DemiBold));
        headerGrid->addWidget(title, 0, 0);
        // The sheet is never a dead end: Close (and Escape) take it away.
        auto* closeText = new QPushButton(localizedString("Close"));
        closeText->setObjectName(QStringLiteral("accountClose"));
        closeText->setFlat(true);
        closeText->setFont(idiomFont(17, QFont::Normal));
        closeText->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px; }").arg(systemBlue().name()));
        QObject::connect(closeText, &QPushButton::clicked, this, [self] {
            if (self) self->close();
        });
        // The button shares the title's grid cell, so the title stays centred across the whole
        // header instead of being pushed left by the button's width.
        headerGrid->addWidget(closeText, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
        headerCloseButton_ = closeText;
        layout->addWidget(header);
        layout->addWidget(line(QColor(0xAF, 0xAF, 0xAF)));
    }
    // Key presses that a focused child leaves unhandled travel up to the root, where eventFilter()
    // sees them.
    root->installEventFilter(this);
    layout->addWidget(factory.makeAccountSummaryCard(*account));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width; otherwise the rows would keep the width of their
    // size hint.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, int(itemSpacingVertical), 0, 30);
    column->setSpacing(0);
    column->addWidget(line(QColor(0xD8, 0xD8, 0xD8)));

    // Turns a member function into a row action that does nothing once the screen is gone.
    auto weakly = [self](void (AccountViewController::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    // The address is captured by value because the row's action runs long after this method has
    // returned.
    const auto pageAction = [self](QUrl url) {
        return [self, url] {
            if (self) self->openWebPage(url);
        };
    };
    const auto rowSpec = [](const char* title, const QColor& color, std::function<void()> action) {
        NavigationRow row;
        row.title = localizedString(title);
        row.titleColor = color;
        row.tapAction = std::move(action);
        return row;
    };
    // The rows appear in this order, and rows_ keeps their widgets in the same order, so inserting
    // one shifts the index of those after it.
    const std::vector<NavigationRow> rowSpecs{
        rowSpec("Cancel All Uploads", Qt::black, weakly(&AccountViewController::confirmCancelAllUploads)),
        rowSpec("Rate Us", Qt::black, weakly(&AccountViewController::openReviewPage)),
        rowSpec("Privacy Policy", Qt::black, pageAction(privacyPageAddress())),
        rowSpec("Terms & Conditions", Qt::black, pageAction(termsPageAddress())),
        rowSpec("Sign Out", systemRed, weakly(&AccountViewController::confirmSignOut)),
        rowSpec("Delete My Account", systemRed, weakly(&AccountViewController::deleteAccount)),
        rowSpec("Backend Service", Qt::black, weakly(&AccountViewController::chooseBackendService)),
    };
    for (const NavigationRow& spec : rowSpecs) {
        QWidget* row = factory.makeNavigationRow(spec);
        rows_.append(row);
        column->addWidget(row);
    }
    column->addSpacing(28);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(14);
    QLabel* version = ViewFactory::makeLabel(appVersionDescription(), Qt::black, mono);
    version->setContentsMargins(20, 0, 0, 0);
    versionLabel_ = version;
    column->addWidget(version);
    // Takes up the spare height, so the rows stay together at the top when they do not fill the
    // viewport.
    column->addStretch(1);
    scroll->setWidget(content);
    // The stretch factor gives the scroll area the height that the header and summary card leave
    // over.
    layout->addWidget(scroll, 1);

    if (!pad) {
        // The button belongs to the root but to no layout, so it can float above the scroll area;
        // viewDidLayoutSubviews() gives it its place. The 40 passed here has to agree with the 40
        // subtracted there.
        closeButton_ = RoundShadowCloseButton::makeCloseButton(false, 40, root);
        closeButton_->button()->onTouchUpInside = [self](UIClosureButton*) {
            if (self) self->close();
        };
    }
}

void AccountViewController::viewDidLayoutSubviews() {
    if (!closeButton_) return;
    // Leaves 20 pixels to the right and top edges: in a view 400 wide, x is 400 - 20 - 40 = 340.
    // The place is worked out again at each layout because the view's width may have changed.
    closeButton_->move(view()->width() - 20 - 40, 20);
    closeButton_->raise();
}

void AccountViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Escape reaches the screen through the focused Close.
    if (headerCloseButton_) headerCloseButton_->setFocus();
}

bool AccountViewController::eventFilter(QObject* watched, QEvent* event) {
    // isViewLoaded() is tested first, so view() is not asked for before the view exists.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        // Consumes the key press, so Escape is not handled a second time elsewhere.
        return true;
    }
    return ViewController::eventFilter(watched, event);
}

void AccountViewController::close(std::function<void()> then) {
    if (platform::ui::ScreenMetrics::isPad()) {
        dismiss(true, std::move(then));
        return;
    }
    // With no container left nothing closes and the follow-up is not run either, so callers cannot
    // count on it.
    if (!cardContainerViewController) return;
    cardContainerViewController->popCard(std::move(then));
}

// A missing processor counts as nothing stored, so signing out and deletion then go ahead.
int AccountViewController::storedActions() {
    const auto processor = Actions::ActionProcessor::shared();
    return processor ? processor->processingRemaining() : 0;
}

// Cancel comes first, followed by one destructive button per entry. Each handler is copied into
// its button because the list ends with this call, while the alert stays up. A handler must not be
// empty, since calling an empty std::function throws.
void AccountViewController::presentAlert(const QString& title, const QString& message,
                                         QList<std::pair<QString, std::function<void()>>> destructive) {
    auto* alert = new AlertController(title, message);
    alert->addAction({localizedString("Cancel"), AlertController::ActionStyle::cancel, {}});
    for (const auto& entry : destructive)
        alert->addAction({entry.first, AlertController::ActionStyle::destructive, [handler = entry.second](AlertController*) { handler(); }});
    present(alert, true);
}

void AccountViewController::confirmCancelAllUploads() {
    presentAlert(localizedString("Delete all pending uploads?"),
                 localizedString("Are you sure you want to delete all pending uploads? This action cannot be undone, and includes the pending data for all events on this device."),
                 {{localizedString("Delete data"), [] {
                       // An existing processor is served by its own serializer; otherwise the
                       // shared serializer does the erasing and there is no processor to wake
                       // afterwards. The weak pointer lets the processor go away while the erasing
                       // is still under way.
                       const auto processor = Actions::ActionProcessor::shared();
                       const auto serializer = processor ? processor->serializer() : Actions::ActionSerializer::shared();
                       if (!serializer) return;
                       // Called back on the serializer's queue, where the processor is asked again.
                       serializer->destroyAllActionDataOnDisk([weak = std::weak_ptr<Actions::ActionProcessor>(processor)] {
                           if (const auto p = weak.lock()) p->reachabilityChanged();
                       });
                   }}});
}

void AccountViewController::chooseBackendService() {
    std::optional<QString> current;
    QString problem;
    try {
        current = GoogleEnvSwitcher::readServiceFile();
    } catch (const platform::cloud::ConfigurationError& e) {
        // A service file that cannot be read does not block the dialog: the error heads the
        // message and the field starts empty, ready for a new address.
        problem = QString::fromStdString(e.what()) + QStringLiteral("\n\n");
    }
    auto* alert = new AlertController(localizedString("Backend Service"),
                                      problem + localizedString("The service this kiosk uses, as ADDRESS:PORT; empty: this kiosk's own. "
                                                                "The change takes effect when the program starts again."));
    alert->addTextField({QStringLiteral("192.168.1.20:8443"), current.value_or(QString()).remove(QStringLiteral("https://"))});
    QPointer<AccountViewController> self(this);
    alert->addAction({localizedString("Cancel"), AlertController::ActionStyle::cancel, {}});
    alert->addAction({localizedString("Save"), AlertController::ActionStyle::defaultStyle, [self](AlertController* a) {
                          // value(0) yields a null pointer when there is no text field, which then
                          // counts as empty text. Text of blanks alone is trimmed to empty as
                          // well, and empty text is passed on as no address.
                          const QString text = a->textFields().value(0) ? a->textFields().value(0)->text().trimmed() : QString();
                          // Success is assumed here, and the message is replaced by the error's
                          // text if joining fails.
                          QString result = localizedString("Saved. Start the program again to use it.");
                          try {
                              GoogleEnvSwitcher::joinService(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
                          } catch (const platform::cloud::ConfigurationError& e) {
                              result = QString::fromStdString(e.what());
                          }
                          // The choice has already been handed over by now; only the alert telling
                          // the result needs the screen.
                          if (!self) return;
                          auto* told = new AlertController(localizedString("Backend Service"), result);
                          told->addAction({localizedString("OK"), AlertController::ActionStyle::defaultStyle, {}});
                          self->present(told, true);
                      }});
    present(alert, true);
}

void AccountViewController::openReviewPage() { openWebPage(reviewPageAddress()); }

void AccountViewController::openWebPage(const QUrl& url) {
    // The screen may be gone once it has closed: the container shows the page.
    close([container = cardContainerViewController, url] { presentBrowser(container, url); });
}

// Shows the page at once and leaves this screen open, unlike openWebPage().
void AccountViewController::presentSafari(const QUrl& url) { presentBrowser(cardContainerViewController, url); }

void AccountViewController::presentBrowser(const QPointer<CardContainerViewController>& container, const QUrl& url) {
    // The container's parent presents the page, because this screen may already have closed. If
    // the container or its parent is gone, nothing opens, not even the system browser.
    if (!container || !container->parentVC) return;
    WebPageOptions options;
    options.request = url;
    if (platform::ui::ViewController* browser = makeWebPageScreen(options)) {
        container->parentVC->present(browser, true);
        return;
    }
    // No web engine in this build: the system browser shows it.
    QDesktopServices::openUrl(url);
}

void AccountViewController::confirmSignOut() {
    // While uploads remain the question is not asked at all; the alert shown instead offers
    // nothing but Cancel.
    if (storedActions() > 0) {
        auto* alert = new AlertController(
            localizedString("Uploads pending, cannot sign out"),
            localizedString("You cannot sign out while uploads are pending. You can permanently delete all uploads by long-pressing on the upload pause button."));
        alert->addAction({localizedString("Cancel"), AlertController::ActionStyle::cancel, {}});
        present(alert, true);
        return;
    }
    QPointer<AccountViewController> self(this);
    presentAlert(localizedString("Really Sign Out?"), QString(), {{localizedString("Sign Out"), [self] {
                                                                        // Only the closing depends on the screen; signing
                                                                        // out goes ahead even if it has gone meanwhile.
                                                                        if (self) self->close();
                                                                        // Checks the stored actions again: one stored since the tap keeps the account.
                                                                        AccountSessionManager::shared().signOut();
                                                                    }}});
}

// Nothing is deleted here: once no stored actions remain, the dashboard's page for deleting the
// account is opened, and this screen stays as it is.
void AccountViewController::deleteAccount() {
    if (storedActions() > 0) {
        auto* alert = new AlertController(
            localizedString("Uploads pending, cannot continue"),
            localizedString("You cannot delete your account while uploads are pending. You can permanently delete all uploads by long-pressing on the upload pause button."));
        alert->addAction({localizedString("Cancel"), AlertController::ActionStyle::cancel, {}});
        present(alert, true);
        return;
    }
    (client_ ? *client_ : APITolvaEvents::shared()).openDashboardPage(APITolvaEvents::DashboardPage::deleteAccount);
}

}  // namespace tolva
