/*
 * Runs the share station: a web page with the gallery, an attract screen over it, and native guest
 * actions when the page asks for them. Bridge takes page messages, navigation questions and face
 * reports and passes them to the screen. A page message is decoded to a MediaFromJSON and becomes
 * a RemoteSession, and the guest actions are presented after the download call answers; while
 * presentedVC is set, further messages are ignored. The record listeners and the face receiver are
 * set in viewWillAppear and dropped in viewWillDisappear, while the page and the attract screen
 * are built once and kept.
 */
#include "operator/SharingStationRootViewController.h"

#include "assets/RemoteMediaDownloadManager.h"
#include "backend/APIBrismere.h"
#include "capture/AppleCamera.h"
#include "capture/AppleCameraDataDelegate.h"
#include "guest/AttractScreenView.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestViewHelpers.h"
#include "guestsession/EventCoordinator.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/DecodingError.h"
#include "model/Gallery.h"
#include "operator/EventRehydrationViewController.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "services/GoogleEnvSwitcher.h"
#include "services/Presenter.h"
#include "session/Current.h"
#include "session/CurrentEventSeams.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "widgets/SpinnerView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>

namespace tolva {

namespace {

QDateTime now() { return platform::Clock::shared().currentDate(); }

// Keeps fractions, so 1500 ms gives 1.5; the result is negative when the date lies ahead of the
// shared clock.
double secondsSince(const QDateTime& date) { return double(date.msecsTo(now())) / 1000.0; }

bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

}  // namespace

// Shared with the web page and the camera's data delegate, so it can outlive the screen. The
// QPointer is null by then and calls are dropped; decidePolicyFor answers false, which refuses the
// navigation.
struct SharingStationRootViewController::Bridge : WKViewControllerMessageDelegate,
                                                  WKViewControllerNavigationDelegate,
                                                  NotifiedWhenFaceDetected {
    QPointer<SharingStationRootViewController> screen;

    QStringList scriptMessageNames() const override { return messageNames; }
    void handleScriptMessage(const ScriptMessage& message) override {
        if (screen) screen->handleScriptMessage(message);
    }
    void webViewControllerDidClose() override {
        if (screen) screen->didClose();
    }
    bool decidePolicyFor(const NavigationAction& action) override { return screen && screen->decidePolicyFor(action); }
    void didFailProvisionalNavigation(const NavigationError&) override {
        if (screen) screen->showOfflineAlert();
    }
    // Any thread.
    void faceDetected(bool detected) override {
        // Only the pointer is copied on the calling thread. It is tested and used on the main
        // queue, where the screen's timing fields are read and written.
        QPointer<SharingStationRootViewController> s = screen;
        platform::DispatchQueue::main()->async([s, detected] {
            if (s) s->faceDetectionChanged(detected, false);
        });
    }
};

SharingStationRootViewController::SharingStationRootViewController(Event event)
    : event(std::move(event)), bridge_(std::make_shared<Bridge>()) {
    bridge_->screen = this;
}

// viewWillDisappear has normally removed and reset both listeners already; this covers a screen
// destroyed without that call.
SharingStationRootViewController::~SharingStationRootViewController() {
    if (sessionListener) sessionListener->remove();
    if (mediaListener) mediaListener->remove();
}

// Returns nothing when the tenant, the gallery or a non-empty token is missing. Each part is
// percent-encoded on its own, so its characters cannot split the path or the query: tenant "a b",
// gallery "g/1" and token "x+y" give /of/a%20b/g%2F1/tolvaapp?token=x%2By after the base.
std::optional<QUrl> SharingStationRootViewController::pageAddress(const Event& event, const std::optional<QString>& token) {
    if (!event.tenantId || !event.galleryId || !token || token->isEmpty()) return std::nullopt;
    const QUrl base = webSiteURL(GoogleEnvSwitcher::Site::guestGallery, GoogleEnvSwitcher::shared().env());
    const auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const QUrl address(base.toString() + QStringLiteral("/of/") + encoded(*event.tenantId) + '/' + encoded(*event.galleryId) +
                           QStringLiteral("/tolvaapp?token=") + encoded(*token),
                       QUrl::StrictMode);
    if (!address.isValid()) return std::nullopt;
    return address;
}

// Gets a quoted and escaped script literal by writing a one-element JSON array and cutting off its
// brackets: the text a"b becomes ["a\"b"], then "a\"b", which the function returns. The stored
// text is passed on as it is, without decoding.
QString SharingStationRootViewController::customHtmlScript(const QString& storedText) {
    QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{storedText}).toJson(QJsonDocument::Compact));
    literal = literal.mid(1, literal.size() - 2);
    return QStringLiteral("function customHtmlEncoded() { return ") + literal + QStringLiteral(";  }");
}

// Used for both navigations and the frames that send messages, so a change here affects what the
// page can load and what it can ask of the app.
bool SharingStationRootViewController::isAllowedAddress(const QUrl& url) {
    if (url.toString() == QLatin1String("about:srcdoc")) return true;
    const GoogleEnvSwitcher::Env env = GoogleEnvSwitcher::shared().env();
    const QString host = url.host();
    const bool secure = url.scheme() == QLatin1String("https");
    const QUrl gallery = webSiteURL(GoogleEnvSwitcher::Site::guestGallery, env);
    // An address without an explicit port counts as -1, so it matches only a gallery address that
    // has none either. Plain http passes only for a loopback host, as with a gallery site served
    // from the same machine.
    if (!host.isEmpty() && host == gallery.host() && url.port(-1) == gallery.port(-1))
        return secure || (url.scheme() == QLatin1String("http") && isLoopbackHost(host));
    // The product's own domain: the dashboard's host without its first label.
    const QString dashboard = webSiteURL(GoogleEnvSwitcher::Site::operatorDashboard, env).host();
    // Drops everything up to the first dot: dash.site.test gives site.test. A host without a dot,
    // such as localhost, gives an empty text, which the next line refuses. The comparison is
    // exact, so other subdomains do not match.
    const QString ownDomain = dashboard.section(QLatin1Char('.'), 1);
    return secure && !ownDomain.isEmpty() && host == ownDomain;
}

void SharingStationRootViewController::viewDidLoad() {
    // Taps on the screen itself or on the attract screen, not in the page.
    view()->installEventFilter(this);
}

bool SharingStationRootViewController::eventFilter(QObject* watched, QEvent* e) {
    // A tap counts as a detected face with fromTap set, which skips the settling time. The event
    // still goes on to the base class.
    if (e->type() == QEvent::MouseButtonRelease && (watched == view() || (attractScreenView && watched == attractScreenView.data())))
        faceDetectionChanged(true, true);
    return ViewController::eventFilter(watched, e);
}

void SharingStationRootViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    const std::optional<QString> token = APIBrismere::shared().brismereToken();
    // A value here also means that tenantId and galleryId are set, which the dereferences further
    // down rely on.
    const std::optional<QUrl> address = pageAddress(event, token);
    if (!address) {
        WLog("SharingStationRootVC: ERROR no tenant, gallery or gallery token");
        // The alert waits for viewDidAppear, which reads this flag.
        viewWillAppearError = true;
        return;
    }
    // The page is built once: a guest actions screen over it leaves it as
    // the guest left it.
    if (!webPage) {
        WebPageOptions options;
        options.request = *address;
        options.requestTimeout = requestTimeoutSeconds;
        options.backgroundColor = Qt::white;
        options.messageDelegate = bridge_;
        options.navigationDelegate = bridge_;
        // The script is fixed when the page is built: custom HTML that reaches the cached gallery
        // record later does not change a page that already exists.
        const auto gallery = Gallery::cache().constFind(*event.galleryId);
        if (gallery != Gallery::cache().constEnd() && gallery->customHtmlEncoded)
            options.userScript = WebPageUserScript{QStringLiteral("customHtmlEncoded"), customHtmlScript(*gallery->customHtmlEncoded)};
        webPage = makeWebPageScreen(options);
        if (!webPage) {
            WLog("SharingStationRootVC: ERROR no web page screen");
            viewWillAppearError = true;
            return;
        }
        addChild(webPage);
        webPage->view()->setParent(view());
        webPage->view()->setGeometry(view()->rect());
        webPage->view()->show();
    }

    const QString tenantId = *event.tenantId, galleryId = *event.galleryId;
    // This method can run again while the page is kept, so earlier listeners are removed before
    // their pointers are replaced; otherwise the old ones would be dropped without being stopped.
    if (sessionListener) sessionListener->remove();
    if (mediaListener) mediaListener->remove();
    sessionListener = Gallery::sessionsCollection(tenantId, galleryId)
                          .addSnapshotListener([galleryId](const auto& snapshot, const auto& error) {
                              Gallery::handleSessionSnapshot(snapshot, error, {}, galleryId);
                          });
    mediaListener = Gallery::addMediaListener(Gallery::mediaCollection(tenantId, galleryId), galleryId);

    if (!attractScreenView) {
        // May give no view. attractScreenView then stays null, which the rest of the class checks
        // before using it. The event filter is what lets a tap on the attract screen reach
        // eventFilter.
        if (AttractScreenView* attract = addAttractScreenBackground(this, QStringLiteral("ShareStationRoot"), 0)) {
            attract->installEventFilter(this);
            attractScreenView = attract;
        }
    }
    // The page was added as a sibling view, so the attract screen is lifted above it on each
    // appearance.
    if (attractScreenView) attractScreenView->raise();
    if (const std::shared_ptr<AppleCamera> camera = Current::camera())
        if (const auto& delegate = camera->dataDelegate()) delegate->setFaceReceiver(bridge_);
}

// Neither view is in a layout, so both get the size of the root view by hand here.
void SharingStationRootViewController::viewDidLayoutSubviews() {
    if (webPage && webPage->isViewLoaded()) webPage->view()->setGeometry(view()->rect());
    if (attractScreenView) attractScreenView->setGeometry(view()->rect());
}

void SharingStationRootViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Nothing else is set up after a failed viewWillAppear: the alert's Close button is the way
    // out.
    if (viewWillAppearError) return showOfflineAlert();
    // Added once and kept, so that reappearing does not stack a second set of recognizers on the
    // view.
    if (longPresses_.empty()) longPresses_ = addLongPressToLeaveGuestUX(view());
    EventRehydrationViewController::presentIfNeeded(this, QList<QPointer<LongPressRecognizer>>(longPresses_.begin(), longPresses_.end()),
                                                    nullptr);
}

void SharingStationRootViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Pairs with setFaceReceiver in viewWillAppear: face reports must not move the attract screen
    // or the camera while another screen is in front.
    if (const std::shared_ptr<AppleCamera> camera = Current::camera())
        if (const auto& delegate = camera->dataDelegate()) delegate->setFaceReceiver({});
    if (sessionListener) sessionListener->remove();
    if (mediaListener) mediaListener->remove();
    // Reset after removal, so that the destructor and the next viewWillAppear do not remove them a
    // second time.
    sessionListener.reset();
    mediaListener.reset();
}

// A request to hide counts only while presentedVC is set. The completion of present can run after
// actionsScreenDone has cleared it; false with no presentedVC then leaves the page visible instead
// of hiding it for good.
void SharingStationRootViewController::setPageShown(bool shown) {
    if (!webPage || !webPage->isViewLoaded()) return;
    // Only while a guest actions screen is up.
    webPage->view()->setVisible(shown || !presentedVC);
}

void SharingStationRootViewController::removeSpinner() {
    if (spinnerView) spinnerView->deleteLater();
    spinnerView = nullptr;
}

// Checks run from cheap to costly: no actions screen up, an allowed frame address, a string body,
// a JSON object, a decodable media. A failure at any of them is logged and changes nothing on the
// screen.
void SharingStationRootViewController::handleScriptMessage(const ScriptMessage& message) {
    if (presentedVC) return WLog("SharingStationRootVC: WARNING, IGNORING message because I have a presentedVC!");
    if (!isAllowedAddress(message.frameUrl)) return WLog("SharingStationRootVC: message from a page that is not allowed, ignored");
    if (message.body.typeId() != QMetaType::QString) return WLog("SharingStationRootVC ERROR: message.body not a string");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.body.toString().toUtf8(), &error);
    std::optional<MediaFromJSON> media;
    // Set in advance for the two cases that never reach decode: text that does not parse, and
    // valid JSON such as [1] that is not an object. A DecodingError replaces it.
    QString why = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("the message is not a JSON object");
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        try {
            media = MediaFromJSON::decode(doc.object().toVariantMap());
        } catch (const DecodingError& e) {
            why = QString::fromUtf8(e.what());
        }
    }
    if (!media) {
        WLog("SharingStationRootVC ERROR decoding Media:");
        WLog(why);
        return;
    }
    // presentedVC is still null during a download, so a second message can get this far; its
    // spinner replaces the first one instead of lying over it.
    removeSpinner();
    spinnerView = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    openRemoteSession(*media);
}

void SharingStationRootViewController::openRemoteSession(const MediaFromJSON& media) {
    // The id checks come first because RemoteSession needs a gallery and the download below
    // dereferences galleryId.
    std::shared_ptr<RemoteSession> session = event.tenantId && event.galleryId ? RemoteSession::make(event, media) : nullptr;
    if (!session) {
        WLog("SharingStationRootVC open: could not init RemoteSession");
        removeSpinner();
        return;
    }
    remoteSession = session;
    QPointer<SharingStationRootViewController> self(this);
    // The member holds the session and the callback only watches it, so a slow download does not
    // keep a replaced session alive.
    std::weak_ptr<RemoteSession> weak = session;
    // The resulting URL is ignored: the actions screen opens whether or not the download produced
    // a file.
    RemoteMediaDownloadManager::shared().download(media, *event.galleryId, false, [self, weak](std::optional<QUrl>) {
        platform::DispatchQueue::main()->async([self, weak] {
            const std::shared_ptr<RemoteSession> session = weak.lock();
            // Only the latest request may open a screen. If a guest picks photo A and then photo
            // B, remoteSession is B's, so A's callback finds its session gone or different and
            // stops.
            if (!self || !session || self->remoteSession != session) return;
            ActionsVCInput input;
            input.reviewOnlyShown = false;
            input.canShowActions = true;
            input.loadBackground = true;
            input.exitGestureAlreadyLoaded = true;
            input.openedInGuestContext = true;
            auto* actions = new GuestExperienceActionsViewController(WeakActionsRoot(self.data(), self.data()), session, input);
            // Set before presenting: from here on page messages are ignored, and the completion
            // below needs it to be allowed to hide the page.
            self->presentedVC = actions;
            self->removeSpinner();
            // The page is drawn by the web engine over what lies above it: it
            // goes while the guest actions cover it.
            self->present(actions, true, [self] { self->setPageShown(false); });
        });
    });
}

void SharingStationRootViewController::actionsScreenDone(bool) {
    QPointer<SharingStationRootViewController> self(this);
    platform::DispatchQueue::main()->async([self] {
        if (!self) return;
        // The page is made visible before the dismissal starts, so it is there when the actions
        // screen goes. Clearing presentedVC afterwards lets page messages through again.
        self->setPageShown(true);
        if (self->presentedVC) self->presentedVC->dismiss(true);
        self->presentedVC = nullptr;
    });
}

// Decides from single reports, with no timer of its own: a delay that has run out takes effect
// only when the next report arrives. Absence is measured from lastFaceDetected, presence from
// firstFaceDetected.
void SharingStationRootViewController::faceDetectionChanged(bool detected, bool fromTap) {
    const QDateTime at = now();
    if (!detected) {
        std::optional<double> wait = event.settings._attractScreenDelay;
        if (event.galleryId) {
            const auto gallery = Gallery::cache().constFind(*event.galleryId);
            // A forced attract screen on the gallery overrides the event's delay, and also
            // supplies one when the event has none.
            if (gallery != Gallery::cache().constEnd() && gallery->forcedAttractScreenId()) wait = forcedAttractDelaySeconds;
        }
        // Without a delay, absence of faces never shows the attract screen.
        if (!wait) return faceDetectionChanged(true, fromTap);
        if (!attractScreenView || platform::ui::alpha(attractScreenView) > 0) return;
        if (!fromTap) {
            // At least one face must have been seen since the attract screen was last shown, and
            // the delay must be exceeded, not just met: with 30 seconds, a report at exactly 30.0
            // does nothing and one at 30.1 shows it.
            if (!lastFaceDetected || !(secondsSince(*lastFaceDetected) > *wait)) return;
            if (qobject_cast<GuestExperienceActionsViewController*>(presentedViewController())) {
                // A guest may be using the actions without being seen by the camera, so the wait
                // starts over and a full delay has to pass after the actions screen is gone.
                lastFaceDetected = at;
                return;
            }
        }
        return showAttractScreen();
    }
    lastFaceDetected = at;
    if (!fromTap) {
        // The first face only starts the settling time, and a later report past faceSettleSeconds
        // hides the attract screen. Reports without a face in between do not restart it;
        // showAttractScreen does.
        if (!firstFaceDetected) {
            firstFaceDetected = at;
            return;
        }
        if (!(secondsSince(*firstFaceDetected) > faceSettleSeconds)) return;
    }
    // Alpha 0 means already hidden, so repeated face reports do not restart the camera or send the
    // device state again.
    if (attractScreenView && platform::ui::alpha(attractScreenView) == 0) return;
    hideAttractScreen();
}

void SharingStationRootViewController::hideAttractScreen() {
    WLog("SharingStationRootVC: hiding attract screen");
    TolvaDeviceManager::shared().setAppState(TolvaState::experienceSelection, false);
    const std::optional<AttractScreen> shown = attractScreen(event);
    // Mirrors showAttractScreen, which stops the cameras under the same condition. An attract
    // screen with a visible live view layer kept them running, so there is nothing to restart.
    if (shown && !shown->visibleLiveviewLayerIndex()) {
        CurrentEventSeams& seams = CurrentEventSeams::shared();
        if (seams.tarnwellHasCamera && seams.tarnwellHasCamera() && seams.tarnwellStartLiveView) seams.tarnwellStartLiveView(std::nullopt);
        if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->start(QStringLiteral("face-detected-share-stn"));
    }
    // The view is only made transparent, not removed; faceDetectionChanged reads this alpha to
    // tell whether it is showing.
    if (auto* attract = qobject_cast<AttractScreenView*>(attractScreenView.data())) attract->setAlpha(0);
}

void SharingStationRootViewController::showAttractScreen() {
    WLog("SharingStationRootVC: showing attract screen");
    // Both times start afresh: the next guest has to pass the settling time again, and the attract
    // screen cannot be shown again before another face or tap.
    firstFaceDetected.reset();
    lastFaceDetected.reset();
    TolvaDeviceManager::shared().setAppState(TolvaState::showingAttractScreen, false);
    const std::optional<AttractScreen> shown = attractScreen(event);
    // Without a live view layer nothing on the attract screen needs the picture, so the cameras
    // are stopped. The installed hooks may be empty, so each is tested before it is called.
    if (shown && !shown->visibleLiveviewLayerIndex()) {
        WLog("TarnwellManager stopLiveView()");
        CurrentEventSeams& seams = CurrentEventSeams::shared();
        if (seams.tarnwellHasCamera && seams.tarnwellHasCamera() && seams.tarnwellEndLiveViewStream) seams.tarnwellEndLiveViewStream();
        if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->stopOnCameraControlQueue();
    }
    if (auto* attract = qobject_cast<AttractScreenView*>(attractScreenView.data())) {
        attract->raise();
        attract->setAlpha(1);
    }
}

bool SharingStationRootViewController::decidePolicyFor(const NavigationAction& action) {
    // An empty address passes without a check or a log line.
    if (action.url.isEmpty()) return true;
    const QString host = action.url.host().isEmpty() ? QStringLiteral("none") : action.url.host();
    // The page's own address carries the gallery token in its query, so the log takes the text
    // from loggableUrl and not the raw address.
    WLog("SharingStationRootVC: WKVC decidePolicyFor host=" + host + " URL=" + loggableUrl(action.url));
    if (isAllowedAddress(action.url)) return true;
    WLog("SharingStationRootVC: WKVC decidePolicyFor host=" + host + " URL=" + loggableUrl(action.url) + " NOT ALLOWED");
    return false;
}

void SharingStationRootViewController::didClose() {
    WLog("SharingStationRootVC: didClose(), ie. WKVC error?");
    // Reached when the web page closes and from the offline alert. The id is read before the event
    // is cleared, because the route to the event's settings needs it.
    const std::optional<Event> current = Current::event();
    const std::optional<QString> id = current ? current->id : std::nullopt;
    EventCoordinator::setEvent(std::nullopt);
    if (Presenter* root = Presenter::shared()) root->loadNextViewController(AppState::eventSettings(id));
}

// Shown for a missing address or page as well as for a navigation that failed to start. Its single
// button leaves the event through didClose and does not retry.
void SharingStationRootViewController::showOfflineAlert() {
    auto* alert = new platform::ui::AlertController(localizedString(QStringLiteral("Error")),
                                                    localizedString(QStringLiteral("Please check your internet connection and try again.")));
    QPointer<SharingStationRootViewController> self(this);
    alert->addAction({localizedString(QStringLiteral("Close")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [self](platform::ui::AlertController*) {
                          if (self) self->didClose();
                      }});
    present(alert, true);
}

}  // namespace tolva
