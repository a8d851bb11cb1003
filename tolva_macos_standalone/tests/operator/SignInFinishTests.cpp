// The sign-up finishing page: its address, its messages (only from the
// dashboard's main frame) and where its links go; the page that the
// backend service serves and the finish it records.
#include "tests/backend/BackendTestSupport.h"

#include "services/Reachability.h"
#include "backend/AccountSessionManager.h"
#include "capture/CaptureDiagnostics.h"
#include "operator/SignInFinishViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "widgets/WebPageScreen.h"

#include <QDesktopServices>
#include <QScopeGuard>

#include <QUrlQuery>

using namespace backendtest;
using Message = SignInFinishViewController::Message;
using Navigation = SignInFinishViewController::Navigation;

// The address always carries ios and token, in that order. With no code there is no source item at
// all, not an empty one, which the whole-text comparison in the first half shows.
TEST(SignInFinishPage, AddressCarriesIosTokenAndTheCodeWhenSet) {
    const QUrl dashboard("http://127.0.0.1:8615");
    const QUrl plain = SignInFinishViewController::signupPageAddress(dashboard, "a.b.c", std::nullopt);
    EXPECT_EQ(plain.toString(), "http://127.0.0.1:8615/signup/finish?ios=true&token=a.b.c");
    const QUrl coded = SignInFinishViewController::signupPageAddress(dashboard, "a.b.c", QString("R&D 1"));
    // The items are compared decoded and as pairs, because the code holds characters with a
    // meaning in a query. If the ampersand in "R&D 1" went out unescaped, the query would split
    // into ios, token, source=R and "D 1", four items instead of three.
    const auto items = QUrlQuery(coded).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2], qMakePair(QString("source"), QString("R&D 1")));
}

TEST(SignInFinishPage, MessagesAndNavigationByTheTable) {
    // A sign-out request counts with a text value; true and 1 do not ask for it. The third row
    // shows that such a value does not end the reading: the finish marker beside it is still
    // found. The marker has to match in full, so the 2024 one is ignored, and it has to sit under
    // last-complete in a map, so the bare text is ignored too.
    const std::pair<QVariant, Message> messages[] = {
        {QVariantMap{{"signout-requested", "yes"}}, Message::signOutRequested},
        {QVariantMap{{"signout-requested", true}}, Message::ignored},
        {QVariantMap{{"signout-requested", 1}, {"last-complete", "signup-finish-2023-10"}}, Message::signupFinished},
        {QVariantMap{{"last-complete", "signup-finish-2023-10"}}, Message::signupFinished},
        {QVariantMap{{"last-complete", "signup-finish-2024-01"}}, Message::ignored},
        {QVariant("signup-finish-2023-10"), Message::ignored},
        {QVariantMap{}, Message::ignored},
    };
    for (const auto& [body, expected] : messages) EXPECT_EQ(SignInFinishViewController::classifyMessage(body), expected);

    const QUrl dashboard("https://dashboard.example");
    // A link stays in the page when scheme and host are the dashboard's; http instead of https
    // already counts as elsewhere. On the dashboard itself, paths that start with /terms or
    // /privacy go to the browser, also with more path behind them, while /help/terms stays because
    // the word is not at the start. The empty address is allowed.
    const std::pair<const char*, Navigation> links[] = {
        {"https://dashboard.example/signup/finish?x=1", Navigation::allow},
        {"https://dashboard.example/terms/", Navigation::openInBrowser},
        {"https://dashboard.example/privacy/deeper/page", Navigation::openInBrowser},
        {"https://dashboard.example/help/terms", Navigation::allow},
        {"https://elsewhere.example/signup", Navigation::openInBrowser},
        {"http://dashboard.example/signup", Navigation::openInBrowser},
        {"", Navigation::allow},
    };
    for (const auto& [link, expected] : links)
        EXPECT_EQ(SignInFinishViewController::decideNavigation(QUrl(link), dashboard), expected) << link;
}

namespace {
class FinishPage : public BackendFixture {};

// Takes the links handed to the system browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() {
        // QDesktopServices calls the handler by its slot's name, so open has to remain a slot with
        // one QUrl parameter and the class needs Q_OBJECT. That is also why the .moc is included
        // at the end of the file.
        for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handlers are registered for the whole process, so they are taken back here and later
    // tests get the usual handling of links again.
    ~BrowserStandIn() override {
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
}  // namespace

TEST_F(FinishPage, OnlyTheDashboardsMainFrameIsHeard) {
    // The screen's manager and client: the context's.
    APITolvaEvents::shared().setEnvironment([] { return GoogleEnvSwitcher::Env::production; });
    // The dashboard's address is set to the running service's own, so a message from that origin
    // counts as coming from the dashboard.
    APITolvaEvents::shared().setDashboardAddress(GoogleEnvSwitcher::Env::production, QUrl(service->baseAddress()));
    // A signed-in user is needed first: whether currentUser is still there afterwards tells if a
    // message was acted on.
    signUp("finish@example.com");
    SignInFinishViewController screen;
    const QUrl own(service->baseAddress());
    const QVariantMap signOut{{"signout-requested", "now"}};
    // Each refused call breaks one condition and keeps the other: here the frame is right and the
    // origin wrong, on the next line the origin is right and the frame wrong. The same body passes
    // once both hold.
    EXPECT_EQ(screen.handleMessage(signOut, QUrl("http://evil.example"), true), Message::ignored);
    EXPECT_EQ(screen.handleMessage(signOut, own, false), Message::ignored);
    EXPECT_TRUE(auth->currentUser()) << "refused messages change nothing";
    EXPECT_EQ(screen.handleMessage(signOut, own, true), Message::signOutRequested);
    EXPECT_FALSE(auth->currentUser());
}

TEST_F(FinishPage, TheFinishMessageFetchesTheAccountAgain) {
    Reachability::shared().notifyOfNewStateAndSet(true);  // the shared client's online check
    auto& shared = APITolvaEvents::shared();
    shared.setEnvironment([] { return GoogleEnvSwitcher::Env::production; });
    // Both base addresses point at the one local service, so the shared client's calls end up
    // there whichever of the two it uses.
    shared.setBaseAddresses(GoogleEnvSwitcher::Env::production, {service->baseAddress(), service->baseAddress()});
    shared.setDashboardAddress(GoogleEnvSwitcher::Env::production, QUrl(service->baseAddress()));
    const auto user = signUp("finishing@example.com");

    // What the page does when the operator finishes: its own call, then the message.
    std::optional<QString> web;
    // The callback stores "none" when no token came, so the wait below ends on the answer itself
    // and not just on success. A filled web therefore says that the fetch is over, not that it
    // worked.
    shared.fetchWebToken([&](const std::optional<QString>& t) { web = t.value_or("none"); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return web.has_value(); }));
    httplib::Client http("127.0.0.1", service->port());
    const auto done = http.Post("/api-v1/user/signup-complete", httplib::Headers{{"Authorization", web->toStdString()}}, "{}", "application/json");
    // The result is empty when the connection failed, so it is checked before its status is read.
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 200);

    SignInFinishViewController screen;
    // The events are compared as a whole list further down, so those left by the sign-up above
    // have to go first. The guard clears them again even when an ASSERT leaves the test early.
    clearRecentAnalyticsEvents();
    const auto clearEvents = qScopeGuard([] { clearRecentAnalyticsEvents(); });
    EXPECT_EQ(screen.handleMessage(QVariantMap{{"last-complete", "signup-finish-2023-10"}}, QUrl(service->baseAddress()), true), Message::signupFinished);
    EXPECT_EQ(recentAnalyticsEvents(), QStringList{QStringLiteral("sign_up")});
    // handleMessage returns its verdict at once, while the account arrives later through the event
    // loop, hence the wait with a long limit.
    ASSERT_TRUE(testsupport::spinUntil([&] { return AccountSessionManager::shared().account().has_value(); }, 15000));
    EXPECT_EQ(AccountSessionManager::shared().account()->uid, user.uid);
}

TEST_F(FinishPage, ThePageOpensInTheWebPageScreenWhoseMessagesAndLinksReachTheScreen) {
    APITolvaEvents::shared().setEnvironment([] { return GoogleEnvSwitcher::Env::production; });
    const QUrl own(service->baseAddress());
    APITolvaEvents::shared().setDashboardAddress(GoogleEnvSwitcher::Env::production, own);
    signUp("page@example.com");
    BrowserStandIn browser;

    // No web engine: the browser gets the page.
    setWebPageScreenMaker({});
    {
        // The inner block ends this screen before the second half builds another one, so the two
        // do not share a presented page.
        SignInFinishViewController screen;
        screen.showSignupPage(QString("tok"));
        // Stops the test when nothing was opened, since the next line reads the first entry.
        ASSERT_EQ(browser.opened.size(), 1);
        EXPECT_EQ(browser.opened[0], SignInFinishViewController::signupPageAddress(own, "tok", std::nullopt));
        EXPECT_FALSE(screen.presentedViewController());
    }

    std::optional<WebPageOptions> made;
    // The maker keeps the options it was given and returns an empty controller, so no page is
    // loaded. From here on the test plays the web page's part by calling the two delegates in
    // those options.
    setWebPageScreenMaker([&](const WebPageOptions& options) {
        made = options;
        return new platform::ui::ViewController;
    });
    SignInFinishViewController screen;
    screen.showSignupPage(QString("tok"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->request, SignInFinishViewController::signupPageAddress(own, "tok", std::nullopt));
    EXPECT_EQ(made->capabilities, QList<WKCapability>{WKCapability::showsBackForwardButtonsInNav});
    EXPECT_EQ(made->backgroundColor, QColor(Qt::white));
    auto* navigation = qobject_cast<platform::ui::NavigationController*>(screen.presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(navigation->modalInPresentation);

    // The options hold the delegates weakly. That lock() gives one shows that something else keeps
    // it alive while the screen exists.
    const auto links = made->navigationDelegate.lock();
    ASSERT_TRUE(links);
    EXPECT_TRUE(links->decidePolicyFor({QUrl(own.toString() + "/signup/step2"), true}));
    EXPECT_FALSE(links->decidePolicyFor({QUrl(own.toString() + "/terms/"), true}));
    EXPECT_FALSE(links->decidePolicyFor({QUrl("https://elsewhere.example/x"), true}));
    // One address from the first half, where the page itself went to the browser, plus the two
    // links just refused: /terms/ and the other host. The allowed /signup/step2 adds none.
    EXPECT_EQ(browser.opened.size(), 3);
    // The screen is already presenting the navigation controller, so the alert is looked for on
    // that controller and not on the screen.
    links->didFailProvisionalNavigation({"offline", own});
    EXPECT_TRUE(qobject_cast<platform::ui::AlertController*>(navigation->presentedViewController())) << "the error shows over the page";

    const auto messages = made->messageDelegate.lock();
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->scriptMessageNames(), QStringList{"signup"});
    const QVariantMap signOut{{"signout-requested", "now"}};
    // The first message has the right origin but a handler name that is not listed, the second the
    // right name but a foreign origin. Neither signs the user out; the third has both right and
    // does.
    messages->handleScriptMessage({"other", signOut, own});
    messages->handleScriptMessage({"signup", signOut, QUrl("http://evil.example")});
    EXPECT_TRUE(auth->currentUser());
    messages->handleScriptMessage({"signup", signOut, own});
    EXPECT_FALSE(auth->currentUser());
    setWebPageScreenMaker({});
}

#include "SignInFinishTests.moc"
