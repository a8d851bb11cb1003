/*
 * Opens the dashboard page that ends a sign-up and acts on what that page posts back. Before the
 * screen appears it asks for a web token; the reply goes to showSignupPage(), which stores the
 * dashboard, builds the address and gives it to pageOpener(). In the web page screen, PageDelegate
 * then carries messages, link decisions and load failures back to the screen. Its checks compare
 * addresses with the stored dashboard, so that must be set before the page opens.
 */
#include "operator/SignInFinishViewController.h"

#include "session/LocalizedStrings.h"
#include "capture/CaptureDiagnostics.h"
#include "services/Presenter.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "backend/AccountSessionSeams.h"
#include "platform/cloud/Auth.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "widgets/WebPageScreen.h"
#include "support/WLog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace tolva {

namespace {

QUrl dashboardNow() {
    auto& client = APITolvaEvents::shared();
    return client.dashboardAddress(GoogleEnvSwitcher::shared().env());
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

}  // namespace

// The web page screen's delegates, for as long as this screen lives.
struct SignInFinishViewController::PageDelegate : WKViewControllerMessageDelegate, WKViewControllerNavigationDelegate {
    // Becomes null when the screen is destroyed. The page's options share ownership of this
    // delegate, so it can outlive the screen, and its methods test the pointer before using it.
    QPointer<SignInFinishViewController> screen;

    QStringList scriptMessageNames() const override { return {QString::fromLatin1(messageHandlerName)}; }
    void handleScriptMessage(const ScriptMessage& message) override {
        // The web page screen hands on only what its main frame posted.
        if (screen && message.name == QLatin1String(messageHandlerName)) screen->handleMessage(message.body, message.frameUrl, true);
    }
    void webViewControllerDidClose() override { WLog("SignInFinishViewController: WKVC didClose()"); }
    // Returning false stops the load in the page once the address has gone to the system browser,
    // so a link opens in one place only.
    bool decidePolicyFor(const NavigationAction& action) override {
        if (!screen || decideNavigation(action.url, screen->dashboard()) == Navigation::allow) return true;
        QDesktopServices::openUrl(action.url);
        return false;
    }
    void didFailProvisionalNavigation(const NavigationError&) override {
        if (screen) screen->showLoadError();
    }
};

SignInFinishViewController::SignInFinishViewController() = default;

// The reference is to one static function shared by all screens; assigning to it changes how each
// later page opens.
SignInFinishViewController::PageOpener& SignInFinishViewController::pageOpener() {
    static PageOpener opener = [](SignInFinishViewController* screen, const QUrl& page) {
        if (screen->presentWebPage(page)) return;
        WLog("SignInFinishViewController: no web page screen, opening the page in the browser");
        QDesktopServices::openUrl(page);
    };
    return opener;
}

bool SignInFinishViewController::presentWebPage(const QUrl& page) {
    // Made once and kept, so a second presentation reuses the same delegate. It serves both roles
    // in the options below.
    if (!pageDelegate_) {
        pageDelegate_ = std::make_shared<PageDelegate>();
        pageDelegate_->screen = this;
    }
    WebPageOptions options;
    options.request = page;
    options.capabilities = {WKCapability::showsBackForwardButtonsInNav};
    options.backgroundColor = QColor(Qt::white);
    options.messageDelegate = pageDelegate_;
    options.navigationDelegate = pageDelegate_;
    auto* web = makeWebPageScreen(options);
    if (!web) return false;
    auto* navigation = new platform::ui::NavigationController(web);
    // The operator cannot close it; the root screen's swap dismisses it.
    navigation->modalInPresentation = true;
    present(navigation, true);
    return true;
}

// The path is appended as text, so the dashboard must not end in a slash or carry a query. Values
// are encoded before QUrlQuery gets them because it leaves a plus sign as it is: token "a+b"
// becomes "token=a%2Bb". Without a source the item is left out.
QUrl SignInFinishViewController::signupPageAddress(const QUrl& dashboard, const QString& token, const std::optional<QString>& source) {
    QUrl url(dashboard.toString() + QStringLiteral("/signup/finish"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ios"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    if (source) query.addQueryItem(QStringLiteral("source"), QString::fromLatin1(QUrl::toPercentEncoding(*source)));
    url.setQuery(query);
    return url;
}

// Sign-out is tested first and wins if both keys are present; its string may hold anything.
// "last-complete" must equal finishedValue exactly, so other values are ignored. A missing key
// yields an invalid QVariant, which fails the type test.
SignInFinishViewController::Message SignInFinishViewController::classifyMessage(const QVariant& body) {
    if (body.typeId() != QMetaType::QVariantMap) return Message::ignored;
    const QVariantMap map = body.toMap();
    if (map.value("signout-requested").typeId() == QMetaType::QString) return Message::signOutRequested;
    const QVariant last = map.value("last-complete");
    if (last.typeId() == QMetaType::QString && last.toString() == QLatin1String(finishedValue)) return Message::signupFinished;
    return Message::ignored;
}

SignInFinishViewController::Navigation SignInFinishViewController::decideNavigation(const QUrl& target, const QUrl& dashboard) {
    if (!target.isValid() || target.isEmpty()) return Navigation::allow;
    const QStringList parts = target.path().split('/', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && (parts.first() == "terms" || parts.first() == "privacy")) return Navigation::openInBrowser;
    // The page stays on the dashboard; links elsewhere leave the program.
    if (!sameOrigin(target, dashboard)) return Navigation::openInBrowser;
    return Navigation::allow;
}

// The sender is checked before the body is looked at. Until showSignupPage() has stored a
// dashboard, the current environment's one is used for the comparison. The return value tells the
// caller what was acted on.
SignInFinishViewController::Message SignInFinishViewController::handleMessage(const QVariant& body, const QUrl& frameOrigin, bool mainFrame) {
    const QUrl dashboard = dashboard_.isValid() ? dashboard_ : dashboardNow();
    if (!mainFrame || !sameOrigin(frameOrigin, dashboard)) {
        WLog("SignInFinishVC: message from another frame or origin ignored");
        return Message::ignored;
    }
    const Message message = classifyMessage(body);
    if (message == Message::signOutRequested) {
        WLog("SignInFinishVC: signout requested by user");
        AccountSessionManager::shared().signOut();
    } else if (message == Message::signupFinished) {
        if (const auto auth = platform::cloud::Auth::auth(); auth && auth->currentUser()) auth->reload({});
        WLog("SignInFinishVC: analytics sign_up");
        analyticsEvent(QStringLiteral("sign_up"));
        // Captures nothing of the screen, so it works even if the screen has gone by then. The
        // account is read from the manager after the fetch, and the listeners need its
        // resellerUid; without one only a log line is written.
        AccountSessionManager::shared().fetchAndSaveToKeychain([](const auto&) {
            auto& manager = AccountSessionManager::shared();
            if (manager.account() && manager.account()->resellerUid) {
                AccountSessionSeams::shared().addGlobalListeners(*manager.account()->resellerUid);
                manager.checkForAppleAttribution();
            } else {
                WLog("AccountSessionManager startFirebaseListeners: no userAccount / resellerUid yet, cannot start firebase database listeners");
            }
        });
    }
    return message;
}

void SignInFinishViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* spinner = new QLabel(localizedString("Loading…"), view);
    spinner->setAlignment(Qt::AlignCenter);
    layout->addWidget(spinner);
    setView(view);
}

// The reply may come after the screen is destroyed, hence the weak pointer.
void SignInFinishViewController::viewWillAppear(bool) {
    QPointer<SignInFinishViewController> self(this);
    APITolvaEvents::shared().fetchWebToken([self](const std::optional<QString>& token) {
        if (self) self->showSignupPage(token);
    });
}

// Without a token no page is opened; the alert's OK asks the root screen to load its next view
// controller instead.
void SignInFinishViewController::showSignupPage(const std::optional<QString>& token) {
    if (!token) {
        WLog("SignInFinishVC: ERROR no customToken");
        auto* alert = new platform::ui::AlertController(
            localizedString("Could not sign in"),
            localizedString("There was a problem retrieving your account from the server. Please check your internet connection and try again."));
        alert->addAction({localizedString("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, [](auto*) {
                              if (auto* root = Presenter::shared()) root->loadNextViewController();
                          }});
        present(alert, true);
        return;
    }
    dashboard_ = dashboardNow();
    pageOpener()(this, signupPageAddress(dashboard_, *token, platform::Defaults::standard().string("signup-source")));
}

// Close only logs, so the page below stays as it was. This screen may already be presenting the
// page, so the alert is presented by the last controller in the chain.
void SignInFinishViewController::showLoadError() {
    auto* alert = new platform::ui::AlertController(localizedString("Error"), localizedString("Please check your internet connection and try again."));
    alert->addAction({localizedString("Close"), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [](auto*) { WLog("SignInFinishViewController: WKVC didClose()"); }});
    // Over the page when it is shown.
    ViewController* top = this;
    while (top->presentedViewController()) top = top->presentedViewController();
    top->present(alert, true);
}

}  // namespace tolva
