/*
 * Shows one web page as a screen built on Qt WebEngine, hidden under a cover and a spinner until
 * it has loaded, and passes messages from the page's script to a native delegate. The constructor
 * prepares the page, the message channel and the injected scripts; loadView lays out the widgets;
 * viewDidLoad then starts the timer and the request. The wait ends in loadingChanged, giveUp or
 * close, and a non-null spinner_ marks that it is still going on. The functions at the end hand
 * this screen and a web data remover to the rest of the program.
 */
#include "web/WKViewController.h"

#include "services/WebData.h"
#include "session/LocalizedStrings.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "support/WLog.h"
#include "widgets/CheckInternetAlert.h"
#include "widgets/SpinnerView.h"

#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace tolva {

// Hands navigation decisions to the screen's navigation delegate.
class WKViewControllerPage : public QWebEnginePage {
public:
    WKViewControllerPage(WKViewController* screen, QObject* parent) : QWebEnginePage(parent), screen_(screen) {}

protected:
    // Asked for subframes as well as the main frame; the delegate can tell them apart by the flag.
    // Without a screen or a delegate, navigation goes ahead.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!screen_) return true;
        if (auto delegate = screen_->navigationDelegate.lock()) return delegate->decidePolicyFor({url, isMainFrame});
        return true;
    }

private:
    QPointer<WKViewController> screen_;
};

namespace {

// consoleScript spells this name out in its JavaScript, so the two must change together.
const QString logHandlerName = QStringLiteral("logHandler");

// window.webkit.messageHandlers.<name>.postMessage(body) for each name,
// carried over the web channel; messages posted before the channel is up wait.
QString bridgeScript(const QStringList& names) {
    // Qt's own channel script goes first, because the code appended below uses the QWebChannel
    // class it defines.
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (channelJs.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channelJs.readAll());
    // A JSON array is also a valid JavaScript literal, so quotes in a name arrive escaped.
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
    // Until the channel answers, `target` is null and send() queues each message. Once it is up,
    // the queue is replayed in order through send(). The replacement of %1 applies to this literal
    // alone, not to the channel script already in `source`.
    source += QStringLiteral(R"JS(
(function() {
  var names = %1;
  var queue = [];
  var target = null;
  var isMain = (window === window.top);
  function send(name, body) {
    if (target) target.postMessage(name, body === undefined ? null : body, isMain);
    else queue.push([name, body]);
  }
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = {};
  names.forEach(function(name) {
    window.webkit.messageHandlers[name] = { postMessage: function(body) { send(name, body); } };
  });
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function(channel) {
    target = channel.objects.wkvcBridge;
    var waiting = queue; queue = [];
    waiting.forEach(function(m) { send(m[0], m[1]); });
  });
})();
)JS").arg(list);
    return source;
}

// console.error/warn/log/debug/info -> "logHandler" with {msg}.
const char* consoleScript = R"JS(
(function() {
  function capture() {
    var args = Array.prototype.slice.call(arguments);
    var first = String(args[0]);
    var msg;
    if (args.length <= 1) msg = first;
    else if (first.indexOf('%') < 0) { msg = ''; args.forEach(function(a) { msg += String(a) + ' '; }); }
    else {
      var next = 1;
      msg = first.replace(/%[svdf]/g, function(p) { return next < args.length ? String(args[next++]) : p; });
    }
    window.webkit.messageHandlers.logHandler.postMessage({ msg: msg });
  }
  ['error', 'warn', 'log', 'debug', 'info'].forEach(function(k) { console[k] = capture; });
})();
)JS";

}  // namespace

// Keeps the address first requested, not the current one: later messages are compared with its
// origin.
WKVCMessageHandler::WKVCMessageHandler(WKViewController* screen, QUrl original)
    : wvc(screen), originalUrlRequest(std::move(original)) {}

// Called by the page's script through the channel. Log lines are taken from a page of whatever
// origin; other messages need a live delegate that lists the name and a page of the original
// origin.
void WKVCMessageHandler::postMessage(const QString& name, const QVariant& body, bool isMainFrame) {
    // Only the main frame has the bridge; a frame that claims otherwise is ignored.
    if (!isMainFrame || !wvc) return;
    if (name == logHandlerName) {
        // The page can post a value of any shape, so the map and its string are checked before
        // use.
        if (body.typeId() != QMetaType::QVariantMap) return;
        const QVariant msg = body.toMap().value(QStringLiteral("msg"));
        if (msg.typeId() != QMetaType::QString) return;
        WLog("WKVC handleLog: " + WKViewController::loggableText(msg.toString()));
        return;
    }
    auto delegate = wvc->messageDelegate.lock();
    if (!delegate || !delegate->scriptMessageNames().contains(name)) return;
    // The address is read from the web view at this moment, as the page may have moved on from the
    // one first requested.
    const QUrl pageUrl = wvc->webView_ ? wvc->webView_->url() : QUrl();
    if (!WKViewController::sameOrigin(pageUrl, originalUrlRequest)) {
        WLog("WKVC: ignored message " + WKViewController::loggableText(name) + " from another origin");
        return;
    }
    delegate->handleScriptMessage({name, body, pageUrl});
}

WKViewController::WKViewController(const WebPageOptions& options, QObject* parent)
    : ViewController(parent),
      request(options.request),
      capabilities(options.capabilities),
      messageDelegate(options.messageDelegate),
      navigationDelegate(options.navigationDelegate),
      background_(options.backgroundColor.value_or(Qt::white)) {
    // Must exist before makeConfiguration, which registers it on the channel.
    messageHandler_ = std::make_unique<WKVCMessageHandler>(this, request);
    if (options.prefersStatusBarHidden) prefersStatusBarHidden = *options.prefersStatusBarHidden;
    if (options.requestTimeout) loadTimeout = *options.requestTimeout;
    webView_ = new QWebEngineView;
    // The page is a child of the view, so deleting the view deletes it too. It has to be set
    // before makeConfiguration, which attaches the channel and scripts to it.
    webView_->setPage(new WKViewControllerPage(this, webView_));
    makeConfiguration();
    if (options.userScript) {
        QWebEngineScript user;
        user.setName(options.userScript->name);
        user.setSourceCode(options.userScript->source);
        user.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The main world shares `window` with the page's own scripts, so the two can see each
        // other's variables.
        user.setWorldId(QWebEngineScript::MainWorld);
        user.setRunsOnSubFrames(false);
        webView_->page()->scripts().insert(user);
    }
    // Opaque, in the screen's colour: with a transparent page the display
    // at times kept what covered the view while it loaded (on a loaded machine).
    webView_->page()->setBackgroundColor(background_);
    // A backend service's self-signed certificate passes only when it is the
    // one this machine pinned for that service; any other error is refused.
    connect(webView_->page(), &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
        const QList<QSslCertificate> chain = error.certificateChain();
        // Leaves scheme, host and port: a path such as /a?x=1 is dropped while a port 8443 stays.
        // One pin thus covers every path of a service.
        const QUrl origin = error.url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        // The first certificate of the chain is the server's own, and that one is compared with
        // the pin. Errors the engine does not allow to be overridden are refused without looking
        // at pins.
        if (error.isOverridable() && !chain.isEmpty() &&
            platform::cloud::ServiceClient::isPinnedCertificate(origin.toString(), chain.first().toDer())) {
            WLog("WKVC: the pinned certificate of " + origin.toString() + " accepted");
            error.acceptCertificate();
            return;
        }
        WLog("WKVC: certificate of " + origin.toString() + " refused: " + error.description());
        error.rejectCertificate();
    });
    connect(webView_->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // The last argument separates a server that answered with an error status from a load that
        // got no page, which loadingChanged treats differently.
        loadingChanged(int(info.status()), info.url(), info.errorString(),
                       info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
    });
}

// Cancelling the timer keeps the shared clock from holding a callback for a screen that is gone.
WKViewController::~WKViewController() {
    stopTimer();
    // The page goes before the channel and the handler it reaches.
    delete webView_;
}

// Collects the message names once, at construction; a name the delegate adds later gets no handler
// in the page. The log name is always present, and names that repeat are dropped.
void WKViewController::makeConfiguration() {
    names_ = {logHandlerName};
    if (auto delegate = messageDelegate.lock())
        for (const auto& n : delegate->scriptMessageNames())
            if (!names_.contains(n)) names_ << n;
    // The channel belongs to the page and goes with it. The handler belongs to this screen and is
    // destroyed later, after the destructor body has deleted the view.
    channel_ = new QWebChannel(webView_->page());
    channel_->registerObject(QStringLiteral("wkvcBridge"), messageHandler_.get());
    webView_->page()->setWebChannel(channel_);

    // Read once here, so a change of the setting takes effect with the next screen.
    consoleCapture_ = platform::Defaults::standard().boolean(QString::fromLatin1(loggingEnabledKey));
    QString source = bridgeScript(names_);
    // Appended to the same script, after the bridge, because the console capture posts to the
    // logHandler object that the bridge creates.
    if (consoleCapture_) source += QString::fromLatin1(consoleScript);
    QWebEngineScript script;
    script.setName(QStringLiteral("wkvcBridge"));
    script.setSourceCode(source);
    // Running at document creation puts the handlers in place before the page's own scripts look
    // for them.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    webView_->page()->scripts().insert(script);
}

void WKViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, background_);
    root->setPalette(palette);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool backForward = has(WKCapability::showsBackForwardButtonsInNav);
    const bool done = has(WKCapability::showsDoneButtonInNav);
    const bool cancel = has(WKCapability::showsCancelButtonInNav);
    // The bar is built only when it would hold at least one button.
    if (backForward || done || cancel) {
        auto* bar = new QWidget;
        bar->setObjectName("navigationBar");
        auto* row = new QHBoxLayout(bar);
        auto button = [bar](const QString& name, const QString& text, auto action) {
            auto* b = new QToolButton(bar);
            b->setObjectName(name);
            b->setText(text);
            // With the bar as context, the connection ends when the bar is destroyed.
            QObject::connect(b, &QToolButton::clicked, bar, action);
            return b;
        };
        if (backForward) {
            auto* b = button("back", QString(), [this] { back(); });
            b->setIcon(b->style()->standardIcon(QStyle::SP_ArrowBack));
            auto* f = button("forward", QString(), [this] { forward(); });
            f->setIcon(f->style()->standardIcon(QStyle::SP_ArrowForward));
            row->addWidget(b);
            row->addWidget(f);
        }
        row->addStretch();
        // Cancel replaces Done when both are asked for.
        if (cancel) row->addWidget(button("cancel", localizedString("Cancel"), [this] { close(); }));
        else if (done) row->addWidget(button("done", localizedString("Done"), [this] { close(); }));
        column->addWidget(bar);
    }
    // The cover shares the web view's cell and lies above it.
    auto* page = new QWidget;
    auto* cell = new QGridLayout(page);
    cell->setContentsMargins(0, 0, 0, 0);
    cell->addWidget(webView_, 0, 0);
    // Hides the half-loaded page behind the plain background colour until hideSpinner fades it
    // out.
    cover_ = new QWidget;
    cover_->setObjectName("webCover");
    cover_->setAutoFillBackground(true);
    cover_->setPalette(palette);
    cell->addWidget(cover_, 0, 0);
    cover_->raise();
    // The stretch of 1 gives the page all the height left over by the bar and the toolbar.
    column->addWidget(page, 1);
    if (has(WKCapability::showsOpenInBrowserInNav)) {
        auto* toolbar = new QWidget;
        toolbar->setObjectName("toolbar");
        auto* row = new QHBoxLayout(toolbar);
        auto* open = new QToolButton(toolbar);
        open->setObjectName("openInBrowser");
        open->setText(localizedString("Open in browser"));
        connect(open, &QToolButton::clicked, this, [this] { openInDefaultBrowser(); });
        row->addWidget(open);
        row->addStretch();
        column->addWidget(toolbar);
    }
    setView(root);
}

// The spinner comes before the timer and the load, since giveUp and loadingChanged read it as the
// sign that the first page is still awaited.
void WKViewController::viewDidLoad() {
    spinner_ = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    startLoadTimer();
    load(request);
}

// Cancels the previous timer first, so at most one is pending. The callback passes to the main
// queue because giveUp works on widgets, and the weak pointer covers a screen destroyed in the
// meantime.
void WKViewController::startLoadTimer() {
    stopTimer();
    QPointer<WKViewController> self(this);
    loadTimer_ = platform::Clock::shared().scheduleAfter(platform::seconds(loadTimeout), [self] {
        platform::DispatchQueue::main()->async([self] {
            if (self) self->giveUp();
        });
    });
}

void WKViewController::load(const QUrl& url) {
    if (url.isEmpty() || !webView_) return;
    // The query may carry a sign-in token: it stays out of the log.
    WLog("WKVC: loading url=" + loggableUrl(url));
    webView_->load(url);
}

// The timer has fired, so its id is cleared, not cancelled. A call may already be queued when the
// page finishes or the screen closes; the missing spinner then makes it do nothing.
void WKViewController::giveUp() {
    loadTimer_ = 0;
    if (!spinner_) return;
    removeSpinner();
    QPointer<WKViewController> self(this);
    showCheckInternetAlert(this, [self] {
        if (self) self->close();
    });
}

// Takes the status as an int and turns it back into the engine's enum. Success and HTTP error
// pages leave the switch and uncover the page; the other cases return early.
void WKViewController::loadingChanged(int status, const QUrl& url, const QString& errorString, bool httpError) {
    switch (QWebEngineLoadingInfo::LoadStatus(status)) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        WLog("WKVC didCommit()");
        // The request has the whole time-out from here: the web engine's
        // own start (seconds on a busy machine) is not the network's delay.
        if (loadTimer_ && spinner_) startLoadTimer();
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    // Shows no error. If the first page is still awaited, the timer keeps running and giveUp ends
    // the wait.
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // An HTTP error status still shows the server's page.
        if (httpError) break;
        // A delegate takes over the failure entirely; the alert below appears only when there is
        // none.
        if (auto delegate = navigationDelegate.lock()) {
            delegate->didFailProvisionalNavigation({errorString, url});
            return;
        }
        {
            using platform::ui::AlertController;
            auto* alert = new AlertController(
                localizedString("Error"),
                formatLocalized(localizedString("The page could not be loaded.\n\n%@"), {errorString}));
            QPointer<WKViewController> self(this);
            alert->addAction({localizedString("Close"), AlertController::ActionStyle::defaultStyle,
                              [self](AlertController*) {
                                  if (self) self->close();
                              }});
            // The browser button needs an address with both a scheme and a host. It opens the
            // address that failed, captured by value, not whatever the web view shows by then.
            const bool webUrl = url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
            if (has(WKCapability::showsOpenInBrowserInNav) && webUrl)
                alert->addAction({localizedString("Open in default browser"),
                                  AlertController::ActionStyle::defaultStyle,
                                  [url](AlertController*) { QDesktopServices::openUrl(url); }});
            present(alert, true);
        }
        return;
    }
    WLog("WKVC didFinish()");
    hideSpinner();
}

// An id of 0 means no timer, so calling this repeatedly does no harm.
void WKViewController::stopTimer() {
    if (loadTimer_) platform::Clock::shared().cancel(loadTimer_);
    loadTimer_ = 0;
}

// Hidden at once but deleted later by the event loop. Clearing the pointer is what tells the other
// methods that the wait is over.
void WKViewController::removeSpinner() {
    if (spinner_) {
        spinner_->hide();
        spinner_->deleteLater();
    }
    spinner_ = nullptr;
}

// Runs after every finished load, also when the user follows a link. By then the timer and spinner
// are gone, and the alpha test prevents another fade of a cover already transparent.
void WKViewController::hideSpinner() {
    stopTimer();
    removeSpinner();
    if (cover_ && platform::ui::alpha(cover_) > 0) {
        // The animation can outlast the screen, so its callbacks hold a guarded pointer to the
        // cover instead of `this`.
        QPointer<QWidget> cover = cover_;
        platform::ui::animate(animationDuration, [cover] {
            if (cover) platform::ui::setAlpha(cover, 0);
        }, [cover] {
            if (cover) cover->deleteLater();
        });
    }
}

void WKViewController::close() {
    WLog("WKVC close()");
    stopTimer();
    removeSpinner();
    // The strong reference is taken before the dismissal and kept by its callback, so the delegate
    // lives long enough to be told, and the callback does not need this screen.
    auto delegate = navigationDelegate.lock();
    dismiss(true, [delegate] {
        if (delegate) delegate->webViewControllerDidClose();
    });
}

// Returns whether the key was used. A screen that was not presented ignores it, and so does one
// locked by modalInPresentation, unless a Done or Cancel button offers the same way out.
bool WKViewController::escapePressed() {
    if (!presentingViewController()) return false;
    const bool closeButton = has(WKCapability::showsDoneButtonInNav) || has(WKCapability::showsCancelButtonInNav);
    if (modalInPresentation && !closeButton) return false;
    close();
    return true;
}

void WKViewController::openInDefaultBrowser() {
    // The page now shown, which may differ from the one first requested.
    const QUrl url = webView_ ? webView_->url() : QUrl();
    if (!url.isEmpty()) QDesktopServices::openUrl(url);
}

void WKViewController::back() {
    if (webView_) webView_->back();
}
void WKViewController::forward() {
    if (webView_) webView_->forward();
}

// Cuts the text first, so the loop is bounded by maxLoggedLength, then turns control characters
// and line breaks into spaces. A page's "a\nb" becomes "a b" and cannot start a log line of its
// own.
QString WKViewController::loggableText(const QString& text) {
    QString out = text.left(maxLoggedLength);
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

// Compares scheme, host and port, with a missing port replaced by the default: https without a
// port equals https on 443, but not http on 443. Testing one host for emptiness is enough, as the
// other must match it.
bool WKViewController::sameOrigin(const QUrl& a, const QUrl& b) {
    if (!a.isValid() || !b.isValid() || a.host().isEmpty()) return false;
    const auto defaultPort = [](const QUrl& u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

WebPageScreenMaker webEnginePageScreenMaker() {
    return [](const WebPageOptions& options) { return new WKViewController(options); };
}

std::function<void()> webEngineDataRemover() {
    return [] {
        // Pages here are created without a profile of their own, so they use the default one, and
        // clearing it covers their cookies, cache and visited links.
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        profile->cookieStore()->deleteAllCookies();
        profile->clearHttpCache();
        profile->clearAllVisitedLinks();
    };
}

// Until this has run, neither hook points to the web engine, so call it before a web page screen
// is requested or web data is removed.
void registerWebPageScreen() {
    setWebPageScreenMaker(webEnginePageScreenMaker());
    setWebDataRemover(webEngineDataRemover());
}

}  // namespace tolva
