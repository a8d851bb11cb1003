// The sharing station against the backend service on loopback, with the
// real web engine offscreen: its page address and allow-list, the gallery
// page's pick opening the guest actions once, messages it refuses, the
// attract screen by faces, taps and the clock, close and offline leaving
// the event, the launch check once per event; and the pre-launch screen's
// roles.
#include "tests/guestsession/GalleryLoopbackSupport.h"
#include "tests/guest/GalleryTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "model/DeviceSettings.h"
#include "operator/EventRehydrationViewController.h"
#include "operator/ShareStationPrelaunchViewController.h"
#include "operator/SharingStationRootViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "services/GalleryWebSite.h"
#include "services/Permissions.h"
#include "session/Current.h"
#include "shell/RootViewController.h"
#include "testsupport/TestEnvironment.h"
#include "web/WKViewController.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QLabel>
#include <unistd.h>

using namespace tolva;
using platform::ui::ScreenMetrics;

namespace {

// The web engine shares GL contexts with the widgets: set before the
// application object exists. Its sandbox cannot run as root.
const bool shareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

Event stationEvent() {
    Event e = gallerytest::stationEvent();
    e.name = "Party";
    e.settings._attractScreenDelay = 30;
    return e;
}

class Station : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    void SetUp() override {
        registerWebPageScreen();
        startGalleryLoopback();
        for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
            setGalleryWebSiteURL(env, QUrl(service->baseAddress()));
        useEvent(stationEvent());
        // The root screen routes; the screens here show on a plain host.
        root = new RootViewController;
        window.resize(1024, 768);
        host = new platform::ui::ViewController;
        window.setRootViewController(host);
        window.show();
    }
    void TearDown() override {
        delete host;
        delete root;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stopGalleryLoopback();
    }
    void useEvent(const Event& e) {
        Event::cache().insert(*e.id, e);
        Current::setEventId(e.id);
    }
    SharingStationRootViewController* open(const Event& e = stationEvent()) {
        station = new SharingStationRootViewController(e);
        host->present(station, false);
        EXPECT_TRUE(testsupport::spinUntil([&] { return station && (station->webPage || station->viewWillAppearError); }, 20000));
        return station;
    }
    // A medium of the gallery as the page posts it.
    static QString medium(const QString& id, const QString& galleryId = "g1") {
        return QJsonDocument(QJsonObject{{"id", id}, {"createdDate", 1}, {"path", "t1/g1/" + id + ".jpg"}, {"pathThumb", "t1/g1/" + id + ".jpg"},
                                         {"kBytes", 1}, {"kBytesThumb", 1}, {"sessionId", "s1"}, {"tenantId", "t1"}, {"galleryId", galleryId},
                                         {"contentType", "image/jpeg"}, {"isCollage", true}})
            .toJson(QJsonDocument::Compact);
    }
    ScriptMessage message(const QVariant& body) const {
        return {"tolvaapp", body, QUrl(service->baseAddress() + "/of/t1/g1/tolvaapp")};
    }
    void advance(double s) { platform::Clock::shared().advance(platform::seconds(s)); }
    // The station's gallery page once loaded, the launch check taken in.
    WKViewController* openPage() {
        open();
        auto* page = qobject_cast<WKViewController*>(station->webPage.data());
        EXPECT_TRUE(page);
        if (!page) return nullptr;
        EXPECT_TRUE(testsupport::spinUntil([&] { return page->webView()->title() == "Gallery"; }, 30000));
        EXPECT_TRUE(testsupport::spinUntil([&] { return qobject_cast<EventRehydrationViewController*>(station->presentedViewController()); }));
        if (station->presentedViewController()) station->presentedViewController()->dismiss(false);
        return page;
    }
    // The page's answer to a script, within a bound.
    static QVariant evaluate(WKViewController* page, const QString& script) {
        std::optional<QVariant> answer;
        page->webView()->page()->runJavaScript(script, [&answer](const QVariant& v) { answer = v; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return answer.has_value(); }, 10000)) << script.toStdString();
        return answer.value_or(QVariant());
    }
    // Another kiosk's upload of a photo to the station's gallery: its medium.
    std::optional<QString> upload(const QString& name) {
        const QString file = files.filePath(name + ".jpg");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gallerytest::jpeg(QSize(64, 48)));
        f.close();
        BrismereUploadV2::Input in = gallerytest::uploadInput(name);
        in.eventId = "e1";
        const auto action = BrismereUploadV2::make(in, file, QUuid::createUuid());
        std::optional<Actions::ActionProcessor::ActionRunResult> uploaded;
        processor->run(action, {}, [&](auto r) { uploaded = r; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return uploaded.has_value(); }, 30000));
        EXPECT_EQ(uploaded, Actions::ActionProcessor::ActionRunResult::executedWithSuccess);
        return action->output().mediaId;
    }
    static QString tileOf(const QString& mediaId) { return QString("!!document.getElementById('medium-%1')").arg(mediaId); }

    testsupport::TestEnvironment env;
    QTemporaryDir files;
    platform::ui::Window window;
    RootViewController* root = nullptr;
    platform::ui::ViewController* host = nullptr;
    QPointer<SharingStationRootViewController> station;
};

TEST_F(Station, TheAddressHidesNothingAndTheAllowListIsTheEnvironments) {
    const auto address = SharingStationRootViewController::pageAddress(stationEvent(), QString("a+b/c=.d"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->toString(QUrl::FullyEncoded), service->baseAddress() + "/of/t1/g1/tolvaapp?token=a%2Bb%2Fc%3D.d");
    EXPECT_FALSE(SharingStationRootViewController::pageAddress(stationEvent(), std::nullopt));
    EXPECT_EQ(SharingStationRootViewController::customHtmlScript("say `hi` ${x} \"q\""),
              R"(function customHtmlEncoded() { return "say `hi` ${x} \"q\"";  })");

    const QUrl own(service->baseAddress());
    struct Case {
        QString address;
        bool allowed;
    } cases[] = {
        {"about:srcdoc", true},
        {own.toString() + "/of/t1/g1/tolvaapp", true},
        {QString("http://127.0.0.1:%1/").arg(own.port() + 1), false},
        {"https://tolva.events/help", true},
        {"http://tolva.events/help", false},
        {"https://gallery.tolva.events/of/t1", false},  // not this environment's gallery
        {"https://gallery.staging.tolva.events/of/t1", false},
        {"https://evil.example/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SharingStationRootViewController::isAllowedAddress(QUrl(c.address)), c.allowed) << c.address.toStdString();

    const qint64 mark = recordtest::startLogCapture();
    open();
    auto* page = qobject_cast<WKViewController*>(station->webPage.data());
    ASSERT_TRUE(page);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->webView()->title() == "Gallery"; }, 30000));
    const QString token = APIBrismere::shared().brismereToken().value_or(QString());
    ASSERT_FALSE(token.isEmpty());
    EXPECT_FALSE(recordtest::logSince(mark).contains(token));
    EXPECT_FALSE(station->decidePolicyFor({QUrl("https://evil.example/?token=SECRET"), true}));
    EXPECT_TRUE(station->decidePolicyFor({QUrl(own.toString() + "/of/t1/g1/tolvaapp?token=SECRET"), true}));
    const QString log = recordtest::logSince(mark);
    EXPECT_TRUE(log.contains("decidePolicyFor host=evil.example URL=https://evil.example/?<redacted> NOT ALLOWED"));
    EXPECT_FALSE(log.contains("SECRET"));
}

TEST_F(Station, APickOnThePageOpensTheActionsForTheLastMediumOnly) {
    open();
    ASSERT_FALSE(station->viewWillAppearError);
    auto* page = qobject_cast<WKViewController*>(station->webPage.data());
    ASSERT_TRUE(page);
    // The station's page from the service, tapped like a guest would.
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->webView()->title() == "Gallery"; }, 30000));
    // The launch check comes first; the guest meets the page once it is gone.
    ASSERT_TRUE(testsupport::spinUntil([&] { return qobject_cast<EventRehydrationViewController*>(station->presentedViewController()); }));
    station->presentedViewController()->dismiss(false);

    const qint64 mark = recordtest::startLogCapture();
    struct Refused {
        const char* what;
        QVariant body;
        const char* logged;
    } refused[] = {
        {"no text", QVariant(42), "SharingStationRootVC ERROR: message.body not a string"},
        {"no medium", QVariant("{\"id\":1}"), "SharingStationRootVC ERROR decoding Media:"},
        {"no JSON object", QVariant("[1]"), "the message is not a JSON object"},
        {"another gallery's medium", QVariant(medium("m9", "g2")), "SharingStationRootVC open: could not init RemoteSession"},
    };
    for (const Refused& r : refused) {
        station->handleScriptMessage(message(r.body));
        EXPECT_TRUE(recordtest::logSince(mark).contains(r.logged)) << r.what;
        EXPECT_FALSE(station->spinnerView) << r.what;
    }

    // Two quick picks: only the second opens the actions screen.
    station->handleScriptMessage(message(medium("m1")));
    station->handleScriptMessage(message(medium("m2")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return station->presentedVC != nullptr; }, 30000));
    testsupport::drainMainQueue();
    EXPECT_EQ(station->remoteSession->media.id, "m2");
    EXPECT_FALSE(station->spinnerView);
    QPointer<platform::ui::ViewController> actions = station->presentedVC;
    EXPECT_TRUE(qobject_cast<GuestExperienceActionsViewController*>(actions));
    // A pick while the actions screen is up is dropped.
    station->handleScriptMessage(message(medium("m3")));
    EXPECT_TRUE(recordtest::logSince(mark).contains("SharingStationRootVC: WARNING, IGNORING message because I have a presentedVC!"));
    EXPECT_EQ(station->remoteSession->media.id, "m2");
    station->actionsScreenDone(false);
    testsupport::drainMainQueue();
    advance(0.5);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !station->presentedVC && !actions; }, 10000));
}

// What the page shows as a guest sees it: the empty gallery says so; a
// medium another kiosk uploads after the page has loaded appears on it
// within seconds, without a reload; under the guest actions the page is
// hidden, so that nothing of it draws over their card.
TEST_F(Station, TheEmptyGallerySaysSoAndAMediumUploadedLaterAppears) {
    WKViewController* page = openPage();
    ASSERT_TRUE(page);
    const auto evaluate = [&](const QString& script) { return Station::evaluate(page, script); };
    const QString emptyText = "var e = document.getElementById('empty'); e && !e.hidden && e.offsetHeight > 0 ? e.textContent : ''";
    EXPECT_EQ(evaluate(emptyText).toString(), "No photos yet. Photos and videos taken at the event appear here.");
    EXPECT_EQ(evaluate("document.querySelectorAll('.medium').length").toInt(), 0);

    // Another kiosk's upload reaches the service.
    const std::optional<QString> mediaId = upload("GUEST_1");
    ASSERT_TRUE(mediaId);

    // The page asks again every few seconds: its tile comes, the empty text goes.
    ASSERT_TRUE(testsupport::spinUntil([&] { return evaluate(tileOf(*mediaId)).toBool(); }, 20000)) << "no tile for the new medium";
    EXPECT_EQ(evaluate(emptyText).toString(), "");
    EXPECT_EQ(evaluate("document.querySelectorAll('.medium').length").toInt(), 1);

    // Tapping its tile opens the guest actions; the page is hidden under them and back after.
    evaluate(QString("document.getElementById('medium-%1').click()").arg(*mediaId));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        advance(0.1);
        return station->presentedVC && page->view()->isHidden();
    }, 30000));
    EXPECT_EQ(station->remoteSession->media.id, *mediaId);
    station->actionsScreenDone(false);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        advance(0.1);
        return !station->presentedVC && page->view()->isVisible();
    }, 10000));
}

// The page's token lasts an hour and the station runs through the event:
// each list the page asks for brings its token anew, so that a medium
// uploaded past the hour still appears; a list refused (the token run out
// while no list came through) leaves the tiles shown.
TEST_F(Station, ThePageShowsNewMediaPastTheHourOfItsFirstToken) {
    WKViewController* page = openPage();
    ASSERT_TRUE(page);
    const auto evaluate = [&](const QString& script) { return Station::evaluate(page, script); };
    const QString pageToken = "new URLSearchParams(location.search).get('token')";
    const QString firstToken = evaluate(pageToken).toString();
    ASSERT_FALSE(firstToken.isEmpty());
    const std::optional<QString> before = upload("GUEST_1");
    ASSERT_TRUE(before);
    ASSERT_TRUE(testsupport::spinUntil([&] { return evaluate(tileOf(*before)).toBool(); }, 20000));

    // An hour and a quarter goes by; the page renews its token as it lists.
    QString token = firstToken;
    for (int step = 0; step < 3; ++step) {
        advance(25 * 60);
        ASSERT_TRUE(testsupport::spinUntil([&] {
            const QString now = evaluate(pageToken).toString();
            return !now.isEmpty() && now != token ? (token = now, true) : false;
        }, 20000)) << "no token renewed after " << (step + 1) * 25 << " minutes";
    }
    // The first token is refused by now.
    const QString status = "var x = new XMLHttpRequest(); x.open('GET', location.pathname + '?token=' + encodeURIComponent(%1) + '&list=1', false);"
                           "x.send(); x.status";
    EXPECT_EQ(evaluate(status.arg(QString("'%1'").arg(firstToken))).toInt(), 403);
    EXPECT_EQ(evaluate(status.arg(pageToken)).toInt(), 200);

    // An online check in flight when the clock jumped has timed out: the kiosk is online.
    Reachability::shared().notifyOfNewStateAndSet(true);
    const std::optional<QString> after = upload("GUEST_2");
    ASSERT_TRUE(after);
    ASSERT_TRUE(testsupport::spinUntil([&] { return evaluate(tileOf(*after)).toBool(); }, 20000)) << "no tile past the hour";
    EXPECT_EQ(evaluate("document.querySelectorAll('.medium').length").toInt(), 2);

    // Two hours at once: the page's token runs out with no list between.
    // Lists completed since then were refused; the tiles stay.
    const QString lists = "performance.getEntriesByType('resource').filter(function (e) { return e.name.indexOf('list=1') >= 0; }).length";
    advance(2 * 3600);
    const int listed = evaluate(lists).toInt();
    ASSERT_TRUE(testsupport::spinUntil([&] { return evaluate(lists).toInt() >= listed + 2; }, 20000)) << "the page stopped asking";
    EXPECT_EQ(evaluate(status.arg(pageToken)).toInt(), 403);
    EXPECT_EQ(evaluate("document.querySelectorAll('.medium').length").toInt(), 2);
    EXPECT_TRUE(evaluate(tileOf(*before)).toBool() && evaluate(tileOf(*after)).toBool());
    EXPECT_TRUE(evaluate("document.getElementById('empty').hidden").toBool());
    EXPECT_FALSE(station->presentedViewController());
}

TEST_F(Station, TheAttractScreenFollowsFacesTapsAndTheWait) {
    const Gallery plain = Gallery::cache().value("g1");
    Gallery forced = plain;
    forced.privilegeFlags = QStringList{"forced-attract-A1"};
    struct Step {
        double after;
        bool detected;
        bool fromTap;
        double alpha;
    };
    struct Case {
        const char* what;
        std::optional<double> delay;
        bool forcedScreen;
        std::vector<Step> steps;
    } cases[] = {
        {"a wait of 30 s, faces settling for 0.75 s, a tap",
         30,
         false,
         {{0, true, false, 0}, {30, false, false, 0}, {0.5, false, false, 1}, {0, true, false, 1}, {0.5, true, false, 1},
          {0.3, true, false, 0}, {31, false, false, 1}, {0, true, true, 0}}},
        {"a forced attract screen waits 120 s whatever the setting", 10, true, {{0, true, false, 0}, {60, false, false, 0}, {61, false, false, 1}}},
        {"no wait: no face hides it", std::nullopt, false, {{0, true, true, 0}, {500, false, false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Event e = stationEvent();
        e.settings._attractScreenDelay = c.delay;
        Gallery::cache().insert("g1", c.forcedScreen ? forced : plain);
        open(e);
        ASSERT_TRUE(station->attractScreenView);
        for (const Step& s : c.steps) {
            advance(s.after);
            station->faceDetectionChanged(s.detected, s.fromTap);
            EXPECT_EQ(platform::ui::alpha(station->attractScreenView), s.alpha) << s.after << " " << s.detected;
        }
        host->dismiss(false);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !station; }));
    }
}

TEST_F(Station, CloseAndOfflineLeaveTheEventForItsSettingsAndTheLaunchCheckComesOnce) {
    open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return qobject_cast<EventRehydrationViewController*>(station->presentedViewController()); }));
    station->presentedViewController()->dismiss(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !station->presentedViewController(); }));
    // Seen again for the same event: no second check.
    station->view()->hide();
    station->view()->show();
    testsupport::drainMainQueue();
    EXPECT_FALSE(station->presentedViewController());

    station->showOfflineAlert();
    auto* alert = qobject_cast<platform::ui::AlertController*>(station->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Please check your internet connection and try again.");
    Permissions::shared().setAnswerer([](Permissions::PermissionType) { return Permissions::Answer::granted; });
    alert->trigger(0);
    // The root screen routes through its permission check and its swaps.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        advance(0.05);
        return root->lastState == AppState::eventSettings(QString("e1"));
    }, 20000));
    EXPECT_FALSE(Current::event());

    host->dismiss(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !station; }));

    // Without the gallery token there is no page, only the offline alert.
    useEvent(stationEvent());
    Event noGallery = stationEvent();
    noGallery.galleryId.reset();
    open(noGallery);
    EXPECT_TRUE(station->viewWillAppearError);
    ASSERT_TRUE(testsupport::spinUntil([&] { return qobject_cast<platform::ui::AlertController*>(station->presentedViewController()); }));
}

TEST_F(Station, ThePrelaunchScreenSetsTheRoleOrExplainsWhyNot) {
    Template t;
    t.id = "T";
    Template::cache().insert("T", t);
    Event e = stationEvent();
    e.templateIds = QStringList{"T"};
    struct Case {
        platform::ui::Idiom idiom;
        std::set<QString> actions;
        bool station;
        QString camera;
    } cases[] = {{platform::ui::Idiom::pad, {"email"}, true, "This iPad is the Camera"},
                 {platform::ui::Idiom::phone, {"email"}, false, "This iPhone is the Camera"}};
    for (const Case& c : cases) {
        ScreenMetrics::overrideIdiom(c.idiom);
        e.settings.actions = c.actions;
        useEvent(e);
        ShareStationPrelaunchViewController screen;
        screen.view();
        ASSERT_TRUE(screen.cameraButton);
        EXPECT_EQ(screen.cameraButton->text(), c.camera);
        EXPECT_EQ(bool(screen.shareStationButton), c.station);
    }
    ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
    DeviceSettings device;
    Current::setDeviceSettings(device);
    // No actions: the alert, and the role stays.
    e.settings.actions.clear();
    useEvent(e);
    auto* empty = new ShareStationPrelaunchViewController;
    host->present(empty, false);
    root->appRole = AppRole::allInOne;
    empty->shareStationButton->click();
    auto* alert = qobject_cast<platform::ui::AlertController*>(empty->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "No actions are turned on");
    EXPECT_EQ(root->appRole, AppRole::allInOne);
    EXPECT_FALSE(Current::deviceSettings()->eventInProgressAppRole);
    QPointer<ShareStationPrelaunchViewController> first(empty);
    host->dismiss(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !first; }));

    // With actions the role goes to the root screen and the device.
    e.settings.actions = {"email"};
    useEvent(e);
    auto* chooser = new ShareStationPrelaunchViewController;
    host->present(chooser, false);
    ASSERT_TRUE(chooser->shareStationButton);
    chooser->shareStationButton->click();
    EXPECT_EQ(root->appRole, AppRole::sharingStation);
    EXPECT_EQ(Current::deviceSettings()->eventInProgressAppRole, AppRole::sharingStation);
    ScreenMetrics::overrideIdiom(std::nullopt);
}

}  // namespace
