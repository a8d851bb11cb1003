#pragma once
// The in-app web page screen on QtWebEngine: a covering spinner until the
// page has loaded (the page then fades in from under a cover of the screen's
// background; the web view itself never carries an opacity effect, which
// would leave a static page unpainted) (given up after `loadTimeout`, then the check-internet
// alert), an error alert for pages that cannot be reached, optional back /
// forward / Done / Cancel buttons and "Open in browser", and a bridge for
// named page messages (window.webkit.messageHandlers.<name>.postMessage).
// Page messages are taken only from the main frame; messages for the delegate
// only while the page is on the origin the screen was opened with. With
// logging on, the main frame's console output goes to the log, stripped of
// control characters and cut to `maxLoggedLength`.

#include "platform/ui/ViewController.h"
#include "widgets/WebPageScreen.h"

#include <QPointer>
#include <QWebEnginePage>
#include <memory>

#include <QWebEngineView>
class QWebChannel;
class QToolButton;

namespace tolva {

class WKViewController;

// Receives the page's messages; registered in the page under every name.
class WKVCMessageHandler : public QObject {
    Q_OBJECT
public:
    WKVCMessageHandler(WKViewController* screen, QUrl originalUrlRequest);
    Q_INVOKABLE void postMessage(const QString& name, const QVariant& body, bool isMainFrame);

    QPointer<WKViewController> wvc;
    const QUrl originalUrlRequest;
};

class WKViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit WKViewController(const WebPageOptions& options, QObject* parent = nullptr);
    ~WKViewController() override;

    QString typeName() const override { return QStringLiteral("WKViewController"); }

    void load(const QUrl& request);
    void hideSpinner();
    void close();
    void openInDefaultBrowser();
    void back();
    void forward();
    // Escape closes the page as Done or Cancel does; a page modal in
    // presentation without either stays.
    bool escapePressed() override;

    bool has(WKCapability capability) const { return capabilities.contains(capability); }

    const QUrl request;
    const QList<WKCapability> capabilities;
    double animationDuration = 0.3;
    // Seconds until a page that has not finished is given up.
    double loadTimeout = 15.0;
    static constexpr int maxLoggedLength = 2000;
    std::weak_ptr<WKViewControllerMessageDelegate> messageDelegate;
    std::weak_ptr<WKViewControllerNavigationDelegate> navigationDelegate;
    bool prefersStatusBarHidden = false;

    QWebEngineView* webView() const { return webView_.data(); }
    QWidget* spinner() const { return spinner_; }
    // Lies over the web view until the page has faded in.
    QWidget* cover() const { return cover_; }
    bool loadTimerRunning() const { return loadTimer_ != 0; }
    // The message names registered in the page, "logHandler" first.
    QStringList registeredMessageNames() const { return names_; }
    bool consoleCaptureInstalled() const { return consoleCapture_; }

    // Console text as it goes to the log: control characters become spaces,
    // and it is cut to maxLoggedLength.
    static QString loggableText(const QString& text);
    // Scheme, host and port agree (default ports filled in).
    static bool sameOrigin(const QUrl& a, const QUrl& b);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    friend class WKViewControllerPage;
    friend class WKVCMessageHandler;
    void makeConfiguration();
    void giveUp();
    void stopTimer();
    void startLoadTimer();
    void removeSpinner();
    void loadingChanged(int status, const QUrl& url, const QString& errorString, bool httpError);

    QColor background_;
    std::unique_ptr<WKVCMessageHandler> messageHandler_;
    QPointer<QWebEngineView> webView_;
    QWebChannel* channel_ = nullptr;
    QPointer<QWidget> spinner_;
    QPointer<QWidget> cover_;
    std::uint64_t loadTimer_ = 0;
    QStringList names_;
    bool consoleCapture_ = false;
};

// This screen's maker, and the remover of the web engine's stored data.
WebPageScreenMaker webEnginePageScreenMaker();
std::function<void()> webEngineDataRemover();

// Lets makeWebPageScreen() create this screen.
void registerWebPageScreen();

}  // namespace tolva
