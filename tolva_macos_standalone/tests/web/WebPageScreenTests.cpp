// The web page screen on real pages from loopback servers: the covering
// spinner and its give-up, load errors, console capture, page messages and
// where they may come from, and the bar buttons.
#include "web/WKViewController.h"

#include "services/WebData.h"
#include "shell/WebPageModule.h"

#include "platform/cloud/BackendService.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ServiceCertificate.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "support/WLog.h"
#include "testsupport/http/LoopbackHttpServer.h"
#include "tests/widgets/UiTestSupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QToolButton>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tolva;

namespace {

// The web engine shares GL contexts with the widgets: set before the
// application object exists. Its sandbox cannot run as root.
const bool shareContexts = [] {
    // A namespace-scope initialiser runs before main, which puts both settings in place ahead of
    // the application object. The lambda returns a value only because the constant needs one.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

using Pages = std::vector<std::pair<std::string, std::string>>;

// Serves fixed pages on 127.0.0.1 from its own thread.
class PageServer {
public:
    explicit PageServer(const Pages& pages) {
        // Each handler keeps its own copy of the body, since callers pass a temporary list that is
        // gone once the constructor returns. All routes are added before start(), so the table
        // does not change while the server thread reads it.
        for (const auto& [path, body] : pages)
            http_.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "text/html");
            });
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a
        // value, which a constructor cannot do. A failed start is therefore reported, but the test
        // body carries on.
        EXPECT_TRUE(http_.start()) << "the page server did not start";
    }
    QString base() const { return http_.base(); }
    // The path is appended as it stands, so it must begin with a slash, as the routes do.
    QUrl url(const QString& path) const { return QUrl(base() + path); }

private:
    testsupport::LoopbackHttpServer http_;
};

// Opens links handed to the system in place of a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // URL handlers are process-wide and are found by slot name, so "open" has to stay a slot of a
    // class with Q_OBJECT and keep that spelling. While a recorder lives, every http or https link
    // given to QDesktopServices in this process lands in its list.
    UrlRecorder() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    // The handlers hold a pointer to this object, so they are withdrawn before it goes; a later
    // link would otherwise be sent to a destroyed receiver.
    ~UrlRecorder() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Offers the handler names in `names` to the page and keeps what arrives in order, so a test can
// compare the whole sequence and notice an extra message as well as a missing one.
struct Messages : WKViewControllerMessageDelegate {
    QStringList names{"kiosk"};
    QList<ScriptMessage> received;
    QStringList scriptMessageNames() const override { return names; }
    void handleScriptMessage(const ScriptMessage& m) override { received << m; }
};

// Records what the screen reports. Every navigation is allowed, so attaching this delegate does
// not hold up a load, but it does change how errors are treated: they come here and no alert is
// shown.
struct Navigation : WKViewControllerNavigationDelegate {
    int closed = 0;
    QList<NavigationError> errors;
    QList<QUrl> asked;
    void webViewControllerDidClose() override { ++closed; }
    bool decidePolicyFor(const NavigationAction& a) override {
        asked << a.url;
        return true;
    }
    void didFailProvisionalNavigation(const NavigationError& e) override { errors << e; }
};

// Reads the log afresh on each call, so it can be polled. A file that cannot be opened, for
// instance because nothing has been written yet, gives an empty list and the wait simply goes on.
QStringList logLines() {
    QFile f(QDir(platform::Folders::documents()).filePath(logFileName));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n');
}

QStringList handledLogs() {
    QStringList out;
    for (const auto& l : logLines()) {
        // The marker is 16 characters long, so the text after it starts at `at + 16`: a line
        // ending in "WKVC handleLog: done" yields "done". Whatever stands before the marker is
        // dropped. Changing the marker means changing the number too.
        const int at = l.indexOf("WKVC handleLog: ");
        if (at >= 0) out << l.mid(at + 16);
    }
    return out;
}

class WebPage : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        // The logging switch lives in the shared defaults and outlasts a test, so it is turned off
        // here and again in TearDown; otherwise a test that turns it on would change how later
        // screens are built.
        platform::Defaults::standard().setValue(loggingEnabledKey, false);
        resetLogging();
        window_.resize(800, 600);
        window_.setRootViewController(host_ = new platform::ui::ViewController);
        window_.show();
    }
    void TearDown() override {
        platform::Defaults::standard().setValue(loggingEnabledKey, false);
        // The host is deleted by hand while window_ still exists. Objects that were only marked
        // with deleteLater would wait for an event loop, so the call below destroys them at once.
        delete host_;
        // Pages go before the web engine's profile does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ManualClockTest::TearDown();
    }

    // Real time passes for the web engine; the test clock stands still.
    bool waitFor(const std::function<bool()>& done, int ms = 20000) { return waitForCondition(done, ms); }
    // Presents without animation, so the spinner and cover can be examined as soon as this
    // returns. The screen is destroyed some time after it closes, which is why callers keep the
    // result in a QPointer.
    WKViewController* open(WebPageOptions options) {
        auto* screen = new WKViewController(options);
        host_->present(screen, false);
        return screen;
    }
    // Null both when nothing is presented and when what is presented is not an alert, so it serves
    // as a yes-or-no test and as a wait condition.
    platform::ui::AlertController* alert(WKViewController* screen) {
        return qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    }
    // Requires the spinner to be gone and the give-up timer stopped. A load error handed to the
    // navigation delegate does not make this true, so wait on the delegate's errors for a load
    // that should fail.
    bool finished(WKViewController* s) { return !s->spinner() && !s->loadTimerRunning(); }

    platform::ui::Window window_;
    platform::ui::ViewController* host_ = nullptr;
};

const std::string plainPage = "<html><body>hello</body></html>";

TEST_F(WebPage, SpinnerCoversUntilThePageFinishesThenThePageFadesIn) {
    PageServer server(Pages{{"/", plainPage}});
    QPointer<WKViewController> screen = open({.request = server.url("/")});
    ASSERT_TRUE(screen->spinner());
    EXPECT_TRUE(screen->loadTimerRunning());
    // The page fades in from under a cover; the web view itself carries no
    // opacity effect (a static page would then send no frame to the screen).
    QPointer<QWidget> cover = screen->cover();
    ASSERT_TRUE(cover);
    EXPECT_EQ(platform::ui::alpha(cover), 1.0);
    EXPECT_EQ(cover->geometry(), screen->webView()->geometry());
    // Two clocks are at work: the load needs real time, while the fade moves only with advance().
    // Hence the wait first, then 0.3 s on the test clock, then another wait for the cover to be
    // deleted, which clears the QPointer.
    ASSERT_TRUE(waitFor([&] { return finished(screen); }));
    advance(0.3);
    EXPECT_TRUE(waitFor([&] { return !cover; }));
    EXPECT_FALSE(screen->webView()->graphicsEffect());
    EXPECT_EQ(platform::ui::displayedAlpha(screen->webView()), 1.0);
    // The give-up no longer fires.
    advance(20);
    EXPECT_FALSE(screen->presentedViewController());
}

// The program's module, loaded by the first screen made, makes the same
// screen, which loads its page; a module that is not there makes none.
TEST_F(WebPage, TheProgramsModuleLoadsOnTheFirstScreenMadeAndMakesTheScreen) {
    PageServer server(Pages{{"/", plainPage}});
    WebPageOptions options;
    options.request = server.url("/");
    // The maker and the remover are process-wide. Resetting them in a destructor also covers the
    // ASSERT lines, which leave the test early.
    struct Restore {
        ~Restore() {
            setWebPageScreenMaker({});
            setWebDataRemover({});
        }
    } restore;
    // Registering a path that does not exist reports nothing by itself; the failure shows only
    // when a screen is asked for. Removing web data must then also return quietly, and there is no
    // result to check.
    registerWebPageModule(QStringLiteral("/nonexistent/tolva-web.so"));
    EXPECT_EQ(makeWebPageScreen(options), nullptr);
    removeAllWebData();

    // This second registration has to replace the failed one, or the next call would still return
    // null.
    registerWebPageModule(QStringLiteral(TOLVA_WEB_MODULE_FILE));
    platform::ui::ViewController* screen = makeWebPageScreen(options);
    ASSERT_TRUE(screen);
    // The class is compared by name, which holds even if the module carries its own copy of the
    // class's meta-object, where a cast through the meta-object would fail.
    EXPECT_STREQ(screen->metaObject()->className(), "tolva::WKViewController");
    host_->present(screen, false);
    QPointer<QWebEngineView> view = screen->view()->findChild<QWebEngineView*>();
    ASSERT_TRUE(view);
    // Empty means the load has not finished; once set, it tells success from failure. A plain bool
    // could not separate "still loading" from "failed".
    std::optional<bool> loaded;
    QObject::connect(view, &QWebEngineView::loadFinished, view, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(waitFor([&] { return loaded.has_value(); }));
    EXPECT_TRUE(*loaded);
}

TEST_F(WebPage, GivesUpAfterItsTimeoutWithTheCheckInternetAlertWhoseOkCloses) {
    QTcpServer silent;  // accepts connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto nav = std::make_shared<Navigation>();
    WebPageOptions options{.request = QUrl(QString("http://127.0.0.1:%1/").arg(silent.serverPort())), .navigationDelegate = nav};
    auto* screen = new WKViewController(options);
    // open() would present the screen at once with the default, so this test builds it by hand and
    // sets the shorter timeout before presenting.
    screen->loadTimeout = 2;  // injectable; 15 s by default
    host_->present(screen, false);
    QPointer<WKViewController> guard(screen);
    // The two steps bracket the 2 s timeout: at 1.9 s the spinner must still be there with no
    // alert, and at 2.1 s the reverse.
    advance(1.9);
    EXPECT_TRUE(screen->spinner());
    EXPECT_FALSE(alert(screen));
    advance(0.2);
    EXPECT_FALSE(screen->spinner());
    auto* shown = alert(screen);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->alertTitle(), "Error");
    EXPECT_TRUE(shown->message().startsWith("Please check your internet connection"));
    ASSERT_EQ(shown->actions().size(), 1);
    EXPECT_EQ(shown->actions()[0].style, platform::ui::AlertController::ActionStyle::cancel);
    shown->trigger(0);
    advance(1);
    advance(1);
    EXPECT_EQ(nav->closed, 1);
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 2000));
    // The default is read from a fresh screen that is never presented, as the one above had its
    // timeout changed.
    EXPECT_EQ(WKViewController(WebPageOptions{}).loadTimeout, 15.0);
}

TEST_F(WebPage, ALoadErrorShowsItsAlertOrGoesToTheNavigationDelegate) {
    QTcpServer closed;
    // Listening and then closing yields a port number that was free a moment ago, so a connection
    // to it is refused straight away instead of timing out.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QString("http://127.0.0.1:%1/gone").arg(closed.serverPort()));
    closed.close();
    UrlRecorder browser;
    // `buttons` holds the expected alert titles in order. It is empty for the delegate case
    // because no alert appears there, even though the same capability adds a second button when
    // there is no delegate.
    struct Case {
        QList<WKCapability> capabilities;
        bool delegate;
        QStringList buttons;
    } cases[] = {
        {{}, false, {"Close"}},
        {{WKCapability::showsOpenInBrowserInNav}, false, {"Close", "Open in default browser"}},
        {{WKCapability::showsOpenInBrowserInNav}, true, {}},
    };
    for (const auto& c : cases) {
        auto nav = std::make_shared<Navigation>();
        WebPageOptions options{.request = refused, .capabilities = c.capabilities};
        if (c.delegate) options.navigationDelegate = nav;
        QPointer<WKViewController> screen = open(options);
        if (c.delegate) {
            ASSERT_TRUE(waitFor([&] { return !nav->errors.isEmpty(); }));
            EXPECT_FALSE(alert(screen));
            EXPECT_EQ(nav->errors[0].failingUrl, refused);
        } else {
            ASSERT_TRUE(waitFor([&] { return alert(screen) != nullptr; }));
            QStringList titles;
            for (const auto& a : alert(screen)->actions()) titles << a.title;
            EXPECT_EQ(titles, c.buttons);
            EXPECT_TRUE(alert(screen)->message().startsWith("The page could not be loaded.\n\n"));
            if (c.buttons.size() == 2) {
                // Opening the browser leaves the screen up, so this branch closes it itself. Only
                // one case gets here, which is why the recorder, shared by all the cases, must
                // hold exactly one link.
                alert(screen)->trigger(1);
                advance(0.5);
                EXPECT_EQ(browser.opened, QList<QUrl>{refused});
                screen->close();
            } else {
                alert(screen)->trigger(0);  // "Close" closes the screen
            }
        }
        // With a delegate the screen stays open after the error, so the test closes it; the wait
        // below then checks that a closed screen is really destroyed.
        if (c.delegate) screen->close();
        advance(0.5);
        advance(0.5);
        EXPECT_TRUE(waitFor([&] { return screen.isNull(); }, 2000));
    }
}

TEST_F(WebPage, ConsoleOfTheMainFrameIsLoggedOnlyWhileLoggingIsOn) {
    PageServer frames(Pages{{"/inner", "<script>console.log('from a frame')</script>"}});
    // The doubled backslashes leave the escapes for JavaScript to decode, so the control
    // characters arise in the logged string and not in the page source. The run of 3000 letters is
    // there to exceed the logging limit.
    const std::string page = "<script>"
                             "console.log('plain');"
                             "console.warn('a', 2, true);"
                             "console.info('x %s y %d z %f', 'one', 2);"
                             "console.error('bell\\u0007and\\nnewline');"
                             "console.log('" + std::string(3000, 'L') + "');"
                             "</script><iframe src='" + frames.base().toStdString() + "/inner'></iframe>"
                             "<script>window.onload = function(){ console.log('done'); }</script>";
    PageServer server(Pages{{"/", page}});
    // Console capture is decided when the screen is built, so logging has to be on before open().
    // The second half of the test shows the reverse: turning it on later adds no capture.
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    QPointer<WKViewController> screen = open({.request = server.url("/")});
    EXPECT_TRUE(screen->consoleCaptureInstalled());
    // The window's load event waits for the iframe, so by the time "done" is logged the frame's
    // script has run. That gives weight to the later check that "from a frame" is absent.
    ASSERT_TRUE(waitFor([&] { return handledLogs().contains("done"); }));
    const QStringList logs = handledLogs();
    // Several plain arguments are each followed by a space, hence the trailing one in "a 2 true ".
    // In the format string %s takes 'one' and %d takes 2, while %f has no argument left and stays
    // as written. The bell and the newline each become a space, which keeps a message on one log
    // line.
    EXPECT_EQ(logs.mid(0, 4), (QStringList{"plain", "a 2 true ", "x one y 2 z %f", "bell and newline"}));
    ASSERT_GE(logs.size(), 5);
    EXPECT_EQ(logs[4], QString(WKViewController::maxLoggedLength, 'L'));
    EXPECT_FALSE(logs.contains("from a frame"));

    // Built with logging off: no console capture, but "logHandler" still answers.
    platform::Defaults::standard().setValue(loggingEnabledKey, false);
    PageServer quiet(Pages{{"/", "<script>console.log('hidden');"
                            "window.webkit.messageHandlers.logHandler.postMessage({msg: 'posted'});"
                            "window.webkit.messageHandlers.logHandler.postMessage('not a dictionary');</script>"}});
    screen->close();
    advance(1);
    QPointer<WKViewController> second = open({.request = quiet.url("/")});
    EXPECT_FALSE(second->consoleCaptureInstalled());
    EXPECT_EQ(second->registeredMessageNames(), QStringList{"logHandler"});
    // Logging comes on only after the second screen was built without capture, and before waitFor
    // lets the page's messages in. "posted" can therefore reach the file, while "hidden", sent
    // earlier in the same script, has no route to it.
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    ASSERT_TRUE(waitFor([&] { return handledLogs().contains("posted"); }));
    EXPECT_FALSE(handledLogs().contains("hidden"));
    EXPECT_FALSE(handledLogs().contains("not a dictionary"));
}

TEST_F(WebPage, DelegateMessagesComeOnlyFromTheMainFrameOfTheOpeningOrigin) {
    // The other origin: a frame that tries every way to reach the bridge, and
    // a page the main frame can navigate to.
    PageServer other(Pages{{"/frame", "<script>"
                                 "try { window.webkit.messageHandlers.kiosk.postMessage('frame own'); } catch (e) {}"
                                 "try { window.top.webkit.messageHandlers.kiosk.postMessage('frame top'); } catch (e) {}"
                                 "try { new QWebChannel(qt.webChannelTransport, function(c) {"
                                 "  c.objects.wkvcBridge.postMessage('kiosk', 'frame channel', true); }); } catch (e) {}"
                                 "</script>"},
                      {"/away", "<script>window.webkit.messageHandlers.kiosk.postMessage('away');"
                                "window.webkit.messageHandlers.logHandler.postMessage({msg: 'away loaded'});</script>"}});
    // The two servers differ only in port, which is enough to make them different origins.
    // "loaded" is sent from the load event, which waits for the iframe, so the frame's attempts
    // have been made by then. The `unknown` handler is tested first because touching a missing one
    // would throw and end the script.
    PageServer server(Pages{{"/", "<iframe src='" + other.base().toStdString() + "/frame'></iframe><script>"
                             "window.webkit.messageHandlers.kiosk.postMessage({n: 1});"
                             "if (window.webkit.messageHandlers.unknown) window.webkit.messageHandlers.unknown.postMessage(2);"
                             "window.onload = function() {"
                             "  window.webkit.messageHandlers.kiosk.postMessage('loaded');"
                             "};</script>"}});
    auto messages = std::make_shared<Messages>();
    auto nav = std::make_shared<Navigation>();
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    QPointer<WKViewController> screen = open({.request = server.url("/"), .messageDelegate = messages, .navigationDelegate = nav});
    // The built-in name comes first, followed by the delegate's names.
    EXPECT_EQ(screen->registeredMessageNames(), (QStringList{"logHandler", "kiosk"}));
    ASSERT_TRUE(waitFor([&] { return messages->received.size() >= 2 && finished(screen); }));
    // Give a frame's late message time to arrive.
    waitFor([] { return false; }, 500);
    QVariantList bodies;
    for (const auto& m : messages->received) bodies << m.body;
    // Comparing the whole list rules out the frame's three attempts as well as proving the two
    // expected messages. A JavaScript object arrives as a QVariantMap and a string as a QString.
    EXPECT_EQ(bodies, (QVariantList{QVariantMap{{"n", 1}}, QString("loaded")}));
    EXPECT_TRUE(nav->asked.contains(server.url("/")));

    // The main frame on another origin reaches the log, never the delegate.
    screen->load(other.url("/away"));
    // The page posts to `kiosk` before it posts to `logHandler`, so the log entry shows that the
    // `kiosk` message had already been sent. The count staying at 2 then means it was refused, not
    // merely late.
    ASSERT_TRUE(waitFor([&] { return handledLogs().contains("away loaded"); }));
    EXPECT_EQ(messages->received.size(), 2);
}

TEST_F(WebPage, BarButtonsFollowTheCapabilities) {
    PageServer server(Pages{{"/", plainPage}});
    UrlRecorder browser;
    QPointer<WKViewController> screen =
        open({.request = server.url("/"),
              .capabilities = {WKCapability::showsDoneButtonInNav, WKCapability::showsCancelButtonInNav,
                               WKCapability::showsBackForwardButtonsInNav, WKCapability::showsOpenInBrowserInNav}});
    QWidget* view = screen->view();
    // Both Done and Cancel were asked for; Cancel wins and Done is left out.
    EXPECT_FALSE(view->findChild<QToolButton*>("done"));
    EXPECT_TRUE(view->findChild<QToolButton*>("cancel"));
    EXPECT_TRUE(view->findChild<QToolButton*>("back"));
    EXPECT_TRUE(view->findChild<QToolButton*>("forward"));
    ASSERT_TRUE(waitFor([&] { return finished(screen); }));
    view->findChild<QToolButton*>("openInBrowser")->click();
    EXPECT_EQ(browser.opened, QList<QUrl>{server.url("/")});

    QPointer<WKViewController> plain = nullptr;
    // Cancel has to dismiss the first screen before the second is presented on the same host. The
    // second asks for Done alone, which shows that Done does appear when Cancel is not requested.
    view->findChild<QToolButton*>("cancel")->click();
    advance(1);
    plain = open({.request = server.url("/"), .capabilities = {WKCapability::showsDoneButtonInNav}});
    EXPECT_TRUE(plain->view()->findChild<QToolButton*>("done"));
    EXPECT_FALSE(plain->view()->findChild<QToolButton*>("back"));
    EXPECT_FALSE(plain->view()->findChild<QToolButton*>("openInBrowser"));
}

// Escape closes a page presented full screen as its Done or Cancel does
// (the delegate hears it), also when the page itself has the focus; a modal
// page without either stays.
TEST_F(WebPage, EscapeClosesThePageAsDoneOrCancelDoes) {
    PageServer server(Pages{{"/", plainPage}});
    enum class At { page, screen };
    // `modal` is given to modalInPresentation, `at` says which widget receives the key, and
    // `closes` is the expected outcome. The last two cases are the ones that must stay open:
    // modal, with neither Done nor Cancel.
    const struct Case {
        QList<WKCapability> capabilities;
        bool modal;
        At at;
        bool closes;
    } cases[] = {
        {{WKCapability::showsDoneButtonInNav}, false, At::page, true},
        {{WKCapability::showsCancelButtonInNav}, true, At::screen, true},
        {{WKCapability::showsDoneButtonInNav, WKCapability::showsBackForwardButtonsInNav}, false, At::screen, true},
        {{}, false, At::screen, true},
        {{}, true, At::page, false},
        {{}, true, At::screen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(&c - cases));
        auto nav = std::make_shared<Navigation>();
        auto* screen = new WKViewController({.request = server.url("/"), .capabilities = c.capabilities});
        screen->navigationDelegate = nav;
        screen->modalInPresentation = c.modal;
        host_->present(screen, false);
        QPointer<WKViewController> alive(screen);
        ASSERT_TRUE(waitFor([&] { return finished(screen); }));
        QWidget* to = screen->view();
        if (c.at == At::page) {
            // The web view passes its focus to an inner widget, its focus proxy, and that is where
            // a real key press would go. Without a proxy the key is sent to the screen's view
            // instead.
            screen->webView()->setFocus();
            if (QWidget* proxy = screen->webView()->focusProxy()) to = proxy;
        }
        // Counts the Escapes that reach the screen's view, the page's once
        // the page has passed them on.
        struct Arrivals : QObject {
            int escapes = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++escapes;
                // False lets the event travel on; returning true would swallow the Escape and
                // nothing would close.
                return false;
            }
        } arrivals;
        screen->view()->installEventFilter(&arrivals);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &escape);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &release);
        // A key sent to the page goes through the engine and comes back later, so its arrival has
        // to be awaited. One sent to the screen's view has already been counted here. The count
        // must be exactly 1, so an Escape delivered twice fails too.
        ASSERT_TRUE(waitFor([&] { return arrivals.escapes == 1; }, 10000));
        // The Escape may already have destroyed the screen, and `screen` is a raw pointer, so the
        // QPointer is asked first.
        if (alive) screen->view()->removeEventFilter(&arrivals);
        advance(1);
        if (c.closes) {
            EXPECT_EQ(nav->closed, 1);
            EXPECT_FALSE(host_->presentedViewController());
        } else {
            EXPECT_EQ(nav->closed, 0);
            EXPECT_EQ(host_->presentedViewController(), screen);
            // A screen that stayed open is closed by hand, as the next case presents on the same
            // host.
            screen->close();
            advance(1);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(WebPageText, LoggedTextAndOrigins) {
    // Carriage return, escape and tab each become one space. Only the escape character itself is
    // replaced, so the rest of the colour sequence, "[31m", remains as ordinary text.
    EXPECT_EQ(WKViewController::loggableText("a\rb\x1b[31mc\td"), "a b [31mc d");
    EXPECT_EQ(WKViewController::loggableText(QString(5000, 'x')).size(), WKViewController::maxLoggedLength);
    // An origin is scheme, host and port. An omitted port equals the scheme's default, so https
    // with no port matches :443, and host names ignore case. A file address is not the same origin
    // even as itself.
    struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8000/a", "http://127.0.0.1:8000/b?c", true},
        {"http://127.0.0.1:8000/", "http://127.0.0.1:8001/", false},
        {"https://example.test/", "https://EXAMPLE.test:443/x", true},
        {"http://example.test/", "https://example.test/", false},
        {"file:///etc/passwd", "file:///etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WKViewController::sameOrigin(QUrl(c.a), QUrl(c.b)), c.same) << c.a;
}

// A page of a backend service over HTTPS, whose certificate is self-signed,
// loads only with the certificate this machine pinned for that service.
TEST_F(WebPage, AServicesPageLoadsOnlyWithTheCertificatePinnedForIt) {
    QTemporaryDir dir;
    const auto served = platform::cloud::ServiceCertificate::loadOrMake(dir.filePath("served"));
    // A separate directory gives a second, different certificate, used as a pin that is well
    // formed but does not match what the service presents.
    const auto other = platform::cloud::ServiceCertificate::loadOrMake(dir.filePath("other"));
    ASSERT_TRUE(served && other);
    platform::cloud::BackendService::Options options;
    options.eventProjectID = "web-page-pin-events";
    options.store = platform::cloud::Store::open(dir.filePath("events.sqlite"));
    options.tlsCertificatePem = served->certificatePem;
    options.tlsKeyPem = served->keyPem;
    platform::cloud::BackendService service(options);
    ASSERT_TRUE(service.start());
    const QUrl page(service.baseAddress() + "/online.txt");
    ASSERT_EQ(page.scheme(), "https");
    // The pin file is located from the service's address and not from the temporary directory, so
    // it has to be removed before each case and once more at the end.
    const QString pinFile = platform::cloud::ServiceClient::pinFileFor(service.baseAddress());
    struct Case {
        const char* what;
        // No value means the pin file is absent altogether, which is a different case from a file
        // holding the wrong fingerprint.
        std::optional<QString> pinned;
        bool loads;
    } cases[] = {
        {"nothing pinned", std::nullopt, false},
        {"another certificate pinned", other->fingerprint, false},
        // Last: the engine remembers a certificate once accepted.
        {"its own certificate pinned", served->fingerprint, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(pinFile);
        if (c.pinned) {
            ASSERT_TRUE(platform::cloud::writePrivateFile(pinFile, c.pinned->toLatin1() + '\n'));
        }
        auto nav = std::make_shared<Navigation>();
        WebPageOptions pageOptions;
        pageOptions.request = page;
        pageOptions.navigationDelegate = nav;
        QPointer<WKViewController> screen = open(pageOptions);
        if (c.loads) {
            ASSERT_TRUE(waitFor([&] { return finished(screen); }));
            EXPECT_TRUE(nav->errors.isEmpty());
        } else {
            // The refusal reaches the delegate as a load error for the page's own address. The
            // screen then still counts as unfinished, so the refused page is not uncovered.
            ASSERT_TRUE(waitFor([&] { return !nav->errors.isEmpty(); }));
            EXPECT_EQ(nav->errors[0].failingUrl, page);
            EXPECT_FALSE(finished(screen));
        }
        screen->close();
        advance(0.5);
        advance(0.5);
        EXPECT_TRUE(waitFor([&] { return screen.isNull(); }, 2000));
    }
    QFile::remove(pinFile);
}

}  // namespace

#include "WebPageScreenTests.moc"
