// The launch gate and the event header, offscreen: the camera check, the
// checklist card, the preview checks with their alerts, the Launch Event
// button's one-second lock and the gallery-expiry line.
#include "support/DateHelpers.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "capture/CameraSelection.h"
#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "operator/EventLaunchChecks.h"
#include "operator/ViewFactoryLaunch.h"
#include "widgets/ViewFactory.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/RoundedButton.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/StyleHelpers.h"
#include "operator/EventThumbnail.h"
#include "testsupport/MainLoop.h"
#include "tests/model/RecordTestSupport.h"
#include "platform/cloud/Database.h"
#include "testsupport/http/LoopbackHttpServer.h"

#include "platform/imaging/ImageCodec.h"
#include <atomic>

#include <QLabel>

using namespace tolva;
using platform::ui::AlertController;

namespace {

// The model's own checks are tested with the asset downloader; here they are
// scripted.
void scriptNoProblems() {
    // Both hooks belong to a shared object, so whatever a test puts there stays in force until it
    // is overwritten. Calling this function again is therefore also the way to take a scripted
    // problem back, as the preview table does after each row.
    EventLaunchChecks::shared().launchProblem = [](const Event&) { return std::optional<EventLaunchProblem>(); };
    EventLaunchChecks::shared().assetTypesNotDownloaded = [](const Event&) { return std::vector<EventAssetType>{}; };
}

// One colour layer always comes first, then one media layer per entry of mediaOrders. {1, 2} gives
// three layers, while an empty list still gives a template with one layer but no place for a
// photo, which is the case the preview check has to refuse.
Template templateWithLayers(const QString& id, const QVariantList& mediaOrders) {
    QVariantList layers{QVariantMap{{"type", "color"}, {"color", QVariantMap{{"hex", "#000000"}}}}};
    for (const QVariant& order : mediaOrders)
        layers << QVariantMap{{"type", "media"}, {"resizingBehavior", "scaleAspectFill"}, {"order", order}};
    Template t = Template::decode({{"owners", QVariantList{"u1"}}, {"name", id}, {"sizePixels", QVariantList{1800, 1200}},
                                   {"schemaVersion", 1}, {"layers", layers}, {"scenes", QVariantList{}}});
    // The decoded map carries the id only as its name, so the id field is set by hand to match the
    // key the template gets in the cache.
    t.id = id;
    return t;
}

// Each test starts from one event, ev1, that passes the event checks, and then breaks or scripts
// the one thing it is about. The camera is left unscripted by SetUp, so a test that launches calls
// dslr first.
class LaunchTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        // The online probe stays on loopback.
        platform::Defaults::standard().setValue(Reachability::onlineTxtURLKey, QString("http://127.0.0.1:9/online.txt"));
        window.resize(1024, 768);
        window.setRootViewController(&root);
        window.show();
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
        // The recorder replaces the real seam. A call without an id is noted as "none", so an
        // empty list proves that the seam was not called at all, not merely that it was called
        // with nothing.
        ServiceSeams::shared().setEvent = [this](const std::optional<QString>& id) { setEvents << id.value_or("none"); };
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.tenantId = "t1";
        // Only the id is set; SetUp caches no gallery under g1. Tests about expiry or the picture
        // put their own gallery in the cache.
        e.galleryId = "g1";
        e.templateIds = {"T1"};
        Event::setCache({{"ev1", e}});
        Template::setCache({{"T1", templateWithLayers("T1", {1, 2})}});
        scriptNoProblems();
    }
    void TearDown() override {
        // An empty function takes the scripted camera away again, since the source is static and
        // would otherwise reach into the next test.
        CameraSelection::setTarnwellCameraSource({});
        // The container was built on root, so it goes while root and the window still exist.
        // QPointer gives null if it has already been destroyed, and deleting null does nothing.
        delete container.data();
        OffscreenUiTest::TearDown();
    }
    // A camera counts as ready in these tests only with both facts: connected is true and a
    // connection date is present. dslr(true, false) is the state in between, connected but without
    // a date.
    static void dslr(bool connected, bool completed) {
        CameraSelection::setTarnwellCameraSource([connected, completed] {
            TarnwellCameraFacts facts;
            facts.connected = connected;
            // The date is taken when the source is asked, not when dslr is called, so the
            // connection looks fresh at each query however long the test has run.
            if (completed) facts.connectionDate = QDateTime::currentDateTimeUtc();
            return std::optional(facts);
        });
    }
    // Null means either that nothing is presented or that the presented screen is no alert; tests
    // use it for both "an alert is up" and "no alert came".
    AlertController* alert() const { return qobject_cast<AlertController*>(container->presentedViewController()); }
    // Triggers the first action, then lets half a second pass so that the alert is gone before the
    // next round looks for one. Without an alert it only moves the time on.
    void closeAlert() {
        if (AlertController* a = alert()) a->trigger(0);
        advance(0.5);
    }
    QString frontCard() const { return container->currentCard ? container->currentCard->typeName() : QString("none"); }

    // Members are destroyed in reverse order, so root goes before the window that shows it.
    platform::ui::Window window;
    platform::ui::ViewController root;
    QPointer<CardContainerViewController> container;
    QStringList setEvents;
};

}  // namespace

TEST_F(LaunchTest, WithoutAReadyCameraBothButtonsShowTheCameraAlert) {
    // Neither pair has a completed connection, so both must be refused. Crossed with the two
    // buttons this makes four rounds.
    for (auto [connected, completed] : {std::pair{false, false}, std::pair{true, false}}) {
        dslr(connected, completed);
        for (bool preview : {false, true}) {
            SCOPED_TRACE(std::to_string(connected) + "/" + std::to_string(preview));
            EXPECT_FALSE(ViewFactoryLaunch::launchEvent("ev1", container, preview));
            // The lines below dereference alert(), so a missing alert has to end the test instead
            // of crashing it.
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->alertTitle(), "Please try again in a moment");
            EXPECT_EQ(alert()->message(), "The camera isn't ready, please try again.");
            ASSERT_EQ(alert()->actions().size(), 1);
            EXPECT_EQ(alert()->actions()[0].title, "OK");
            closeAlert();
            // A refusal must leave nothing behind: no card pushed and no event set.
            EXPECT_EQ(frontCard(), "none");
            EXPECT_TRUE(setEvents.isEmpty());
        }
    }
}

TEST_F(LaunchTest, LaunchEventPushesTheChecklistWithoutTheEventChecks) {
    dslr(true, true);
    // Even an event with a launch problem opens the checklist.
    EventLaunchChecks::shared().launchProblem = [](const Event&) { return std::optional(EventLaunchProblem::galleryExpired); };
    // Preview mode is switched on beforehand so that the later check proves the launch clears it;
    // starting from false would pass even if the launch never touched it.
    Current::setIsPreviewMode(true);
    EXPECT_TRUE(ViewFactoryLaunch::launchEvent("ev1", container, false));
    advance(0.5);
    EXPECT_FALSE(alert());
    EXPECT_EQ(frontCard(), "EventSettingsLaunchChecklistViewController");
    EXPECT_FALSE(Current::isPreviewMode());
    // Opening the checklist does not set the event yet, in contrast to a successful preview, which
    // sets it at once.
    EXPECT_TRUE(setEvents.isEmpty());
}

// Every row starts from the passing state of SetUp and breaks what its name says. The first row
// breaks two things at once to show which check speaks first.
TEST_F(LaunchTest, PreviewRunsTheEventChecksInOrder) {
    dslr(true, true);
    const QString cannot = "Oops, this event cannot be started";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QString title;
        QString message;
    };
    const std::vector<Case> cases{
        {"launch problem before missing assets",
         [] {
             // Both hooks report a problem in this row, and the expected text is that of the
             // launch problem, so that check has to come before the one for missing assets.
             EventLaunchChecks::shared().launchProblem = [](const Event&) { return std::optional(EventLaunchProblem::galleryExpired); };
             EventLaunchChecks::shared().assetTypesNotDownloaded = [](const Event&) { return std::vector{EventAssetType::templates}; };
         },
         "Please try again in a moment", title(EventLaunchProblem::galleryExpired) + "\n\n" + message(EventLaunchProblem::galleryExpired)},
        {"missing assets",
         [] {
             // Two types are returned so that the message must list both through listDescription,
             // not just the first.
             EventLaunchChecks::shared().assetTypesNotDownloaded = [](const Event&) {
                 return std::vector{EventAssetType::stickerSet, EventAssetType::templates};
             };
         },
         cannot,
         "Assets for this event have not finished downloading: " + listDescription({EventAssetType::stickerSet, EventAssetType::templates}) + ". Please check your internet connection and try again."},
        {"no capture type", [] { Event::cache()["ev1"].settings._captureTypes = {}; }, cannot,
         "Please turn on at least one capture type for this event and try again."},
        {"no cached template", [] { Template::setCache({}); }, cannot, "Please assign a valid template to this event and try again."},
        {"template without media layers", [] { Template::setCache({{"T1", templateWithLayers("T1", {})}}); }, cannot,
         "This event uses at least one template which has no photo areas in it. Remove this template from the event or edit the template on the website."},
        {"a negative order", [] { Template::setCache({{"T1", templateWithLayers("T1", {-1, 1})}}); }, cannot,
         "This event uses at least one template which has no photo areas in it. Remove this template from the event or edit the template on the website."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, not a reference: the "no capture type" row edits the cached event in place, and
        // the end of the round puts this copy back.
        const Event saved = Event::cache()["ev1"];
        c.setUp();
        EXPECT_FALSE(ViewFactoryLaunch::launchEvent("ev1", container, true));
        ASSERT_TRUE(alert());
        EXPECT_EQ(alert()->alertTitle(), c.title);
        EXPECT_EQ(alert()->message(), c.message);
        closeAlert();
        // Preview mode may be switched on only once all checks have passed; a refused preview must
        // leave it off.
        EXPECT_FALSE(Current::isPreviewMode());
        EXPECT_TRUE(setEvents.isEmpty());
        // Hooks, event and template are the three things a row may change, so all three are
        // restored. If the hooks were left, the expired gallery of the first row would answer in
        // every later row as well.
        scriptNoProblems();
        Event::cache()["ev1"] = saved;
        Template::setCache({{"T1", templateWithLayers("T1", {1, 2})}});
    }
    // Unknown event: silently nothing.
    EXPECT_FALSE(ViewFactoryLaunch::launchEvent("nope", container, true));
    // The loop closed its last alert, so one showing now could only come from the unknown id.
    EXPECT_FALSE(alert());
}

TEST_F(LaunchTest, ASuccessfulPreviewStartsTheEventInPreviewMode) {
    // A successful preview also writes the event to the cloud database, and the test reads that
    // record back at the end, so a cloud app is set up first.
    recordtest::useDefaultCloudApp("launchgate");
    dslr(true, true);
    // One media order shared by two layers is one photo area.
    Template::setCache({{"T1", templateWithLayers("T1", {3, 3})}});
    // The cached record's creation time is not the store's to take.
    Event::cache()["ev1"].createdDate = QDateTime::fromSecsSinceEpoch(12345, Qt::UTC);
    EXPECT_TRUE(ViewFactoryLaunch::launchEvent("ev1", container, true));
    EXPECT_FALSE(alert());
    EXPECT_TRUE(Current::isPreviewMode());
    // Comparing the whole list checks the id and also that the event was set exactly once.
    EXPECT_EQ(setEvents, QStringList{"ev1"});
    // Three states are kept apart: no value means no answer yet, an empty map means an answer
    // without a document, and anything else is the stored data. The wait below thus also ends when
    // the record is missing, and the check for modifiedDate then fails.
    std::optional<QVariantMap> stored;
    Event::database()->collection("events-v1").document("ev1").getDocument([&](const auto& s, const auto&) {
        stored = s && s->exists() ? s->data() : QVariantMap();
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored.has_value(); }, 5000));
    // The write stamps the modification time but leaves out the creation time, although the cached
    // event has one.
    EXPECT_TRUE(stored->contains("modifiedDate"));
    EXPECT_FALSE(stored->contains("createdDate"));
}

// Time runs from the first click: at 0.5 s the launch button is still locked, at 1.1 s it is free
// again.
TEST_F(LaunchTest, HeaderButtonsLockAfterASuccessfulTap) {
    dslr(true, true);
    ViewFactory factory{20, 20};
    QWidget* header = ViewFactoryLaunch::makeEventHeader(factory, "ev1", container, &root, QString("22-event-capture-settings"));
    header->setParent(root.view());
    header->show();
    auto* launch = header->findChild<RoundedButton*>("Launch Event");
    auto* preview = header->findChild<RoundedButton*>("Preview");
    ASSERT_TRUE(launch && preview);
    EXPECT_EQ(launch->text(), "Launch Event");
    launch->click();
    launch->click();  // disabled: no second checklist
    advance(0.5);
    EXPECT_EQ(frontCard(), "EventSettingsLaunchChecklistViewController");
    // With a second checklist pushed there would be a card behind the front one, so an empty
    // behindCard shows that the second click had no effect.
    EXPECT_FALSE(container->behindCard);
    EXPECT_FALSE(launch->isEnabled());
    // 0.5 + 0.6 = 1.1 s since the click, just past the one-second lock.
    advance(0.6);
    EXPECT_TRUE(launch->isEnabled());

    preview->click();
    EXPECT_TRUE(Current::isPreviewMode());
    // Two seconds is twice the launch button's lock. A preview that has started keeps its button
    // off beyond that.
    advance(2);
    EXPECT_FALSE(preview->isEnabled());

    // Without the event: an empty view.
    QWidget* none = ViewFactoryLaunch::makeEventHeader(factory, "nope", container, &root, std::nullopt);
    EXPECT_TRUE(none->children().isEmpty());
    // This header was not put under root's view, so the test deletes it itself.
    delete none;
}

// The rows fix the precedence: uploads off wins over expired, a passed add-until date wins over an
// expiry date, and a free event gets its own wording in place of the general expiry lines.
TEST_F(LaunchTest, GalleryExpiryLineFollowsItsRules) {
    // All dates in the table are placed around this one reading, so the row that sits exactly on
    // the limit uses the same instant as its expected text.
    const QDateTime now = platform::Clock::shared().currentDate();
    const QDateTime later = now.addDays(30);
    struct Case {
        const char* name;
        bool uploads;
        // Edits a gallery that the loop has prepared, so a row states only what differs from the
        // neutral one.
        std::function<void(Gallery&)> gallery;
        QString text;
        bool red;
    };
    const std::vector<Case> cases{
        {"uploads off beats expired", false, [](Gallery& g) { g.expired = true; }, "Brismere is turned off", false},
        {"expired", true, [](Gallery& g) { g.expired = true; }, "Gallery expired, cannot launch", true},
        {"add-until passed beats expiry", true,
         [&](Gallery& g) {
             // One second before now is already too late, whereas the next row, with the limit
             // equal to now, may still add: the last instant is included.
             g.quota = Gallery::GalleryQuota{std::nullopt, now.addSecs(-1)};
             g.expiryDate = later;
         },
         "You cannot add to this event. Please open the event on the website.", true},
        {"exactly at add-until", true, [&](Gallery& g) { g.quota = Gallery::GalleryQuota{std::nullopt, now}; },
         "You can add to this event until " + shortDisplayString(now), false},
        {"expiry date", true, [&](Gallery& g) { g.expiryDate = later; }, "Gallery expires on " + shortDisplayString(later), false},
        {"nothing set", true, [](Gallery&) {}, "No gallery expiry date set yet - no uploads", false},
        {"free event with date", true,
         [&](Gallery& g) {
             g.numberOfDaysTilExpiry = 7;
             g.expiryDate = later;
         },
         "This free event's gallery expires on " + shortDisplayString(later) + ".", false},
        {"free event without date", true, [](Gallery& g) { g.numberOfDaysTilExpiry = 7; },
         "Welcome to Tolva.Events! This free event's gallery will expire 7 days after first photo/video is uploaded.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gallery g;
        g.id = "g1";
        g.expired = false;
        // 400 days keeps a row away from the free-event wording, which the rows with 7 days get.
        g.numberOfDaysTilExpiry = 400;
        c.gallery(g);
        Gallery::setCache({{"g1", g}});
        Event::cache()["ev1"].settings.brismereEnabled = c.uploads;
        const auto line = ViewFactoryLaunch::galleryExpiryLine("ev1");
        ASSERT_TRUE(line);
        EXPECT_EQ(line->first, c.text);
        EXPECT_EQ(line->second, c.red);
    }
    // No cached gallery gives no line at all. That differs from the "nothing set" row, where a
    // gallery exists but has no date.
    Gallery::setCache({});
    EXPECT_FALSE(ViewFactoryLaunch::galleryExpiryLine("ev1"));
}

namespace {

// An invalid colour stands for "no picture yet" and equals no real colour, so a wait can poll this
// function before anything is shown. For a 60 by 60 picture it samples pixel (30, 30).
QColor centreOf(const QLabel* view) {
    const QImage shown = view->pixmap().toImage();
    return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

// With a single flat colour and a lossless format, the middle pixel keeps its exact value however
// the view scales or crops the 40 by 30 picture.
QByteArray png(const QColor& colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return *platform::encodePng(image);
}

}  // namespace

TEST_F(LaunchTest, HeaderPlacesHelpOnTheCloseButtonAndTheImageAtTheTop) {
    for (bool pad : {true, false}) {
        SCOPED_TRACE(pad ? "pad" : "other");
        // The idiom is set before the header is built because the size of the picture depends on
        // it: 80 on the pad, 60 on the phone.
        platform::ui::ScreenMetrics::overrideIdiom(pad ? platform::ui::Idiom::pad : platform::ui::Idiom::phone);
        // Two different values make a mix-up visible: the close button is expected 20 from the
        // right edge, the picture 12 from the top.
        ViewFactory factory{20, 12};
        QWidget* header = ViewFactoryLaunch::makeEventHeader(factory, "ev1", container, &root, std::nullopt);
        header->setParent(root.view());
        header->resize(500, header->sizeHint().height());
        header->show();
        // Qt applies layouts while it handles events, so the geometry is meaningful only after
        // this call.
        QCoreApplication::processEvents();
        auto* close = header->findChild<RoundShadowCloseButton*>("closeButton");
        auto* help = header->findChild<UIClosureButton*>("helpButton");
        auto* image = header->findChild<QLabel*>("eventImage");
        ASSERT_TRUE(close && help && image);
        const int side = pad ? 80 : 60;
        EXPECT_EQ(close->geometry(), QRect(500 - 20 - int(ViewFactoryLaunch::closeButtonSize()), 20,
                                           int(ViewFactoryLaunch::closeButtonSize()), int(ViewFactoryLaunch::closeButtonSize())));
        EXPECT_EQ(help->geometry().left(), 24);
        EXPECT_EQ(help->geometry().center().y(), close->geometry().center().y());
        // Centred in the width of 500: the left edge is (500 - 80) / 2 = 210 on the pad and (500 -
        // 60) / 2 = 220 otherwise.
        EXPECT_EQ(image->geometry(), QRect((500 - side) / 2, 12, side, side));
        delete header;
    }
}

TEST_F(LaunchTest, TheEventsPictureComesFromItsAddressWithThePlaceholderUntilThen) {
    testsupport::LoopbackHttpServer server;
    // Atomic because the server answers on a thread of its own while the test reads the count on
    // the main one.
    std::atomic<int> hits{0};
    server.server().Get("/party.png", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        const QByteArray body = png(QColor(255, 0, 0));
        res.set_content(body.toStdString(), "image/png");
        res.set_header("Connection", "close");  // the server stops without waiting for a kept connection
    });
    ASSERT_TRUE(server.start());
    Event::cache()["ev1"].imageStorageUrl = server.base() + "/party.png";
    ViewFactory factory{20, 20};
    QWidget* header = ViewFactoryLaunch::makeEventHeader(factory, "ev1", container, &root, std::nullopt);
    header->setParent(root.view());
    auto* image = header->findChild<QLabel*>("eventImage");
    ASSERT_TRUE(image);
    // The placeholder while it loads.
    EXPECT_EQ(image->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              eventDefaultImage("Party", brandColor1(), 80).convertToFormat(QImage::Format_ARGB32));
    // The picture arrives through the main loop, so the test spins it until the middle of the
    // label turns red.
    ASSERT_TRUE(testsupport::spinUntil([&] { return centreOf(image) == QColor(255, 0, 0); }, 10000));
    // Kept: a second view of it shows it at once, without a second fetch.
    QLabel again;
    again.setFixedSize(60, 60);
    loadThumbnail(Event::cache()["ev1"], &again);
    // Checked without any waiting: the picture has to be set before loadThumbnail returns.
    EXPECT_EQ(centreOf(&again), QColor(255, 0, 0));
    EXPECT_EQ(hits.load(), 1);
    delete header;
    server.stop();
}

TEST_F(LaunchTest, WithoutAnAddressTheShippedPictureFollowsTheGalleryKind) {
    struct Case {
        const char* name;
        std::optional<QString> address;
        std::optional<qint64> daysTilExpiry;  // none: no gallery
        bool product;
    };
    const Case cases[] = {
        {"basic gallery", std::nullopt, 30, true},
        {"year gallery", std::nullopt, 300, false},
        {"free event", std::nullopt, 7, false},
        {"no gallery", std::nullopt, std::nullopt, false},
        {"address that is no web address", QString("file:///etc/passwd"), 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so the cached event keeps its state from row to row.
        Event e = Event::cache()["ev1"];
        e.imageStorageUrl = c.address;
        // Cleared first so that the "no gallery" row does not see the gallery of the row before
        // it.
        Gallery::setCache({});
        if (c.daysTilExpiry) {
            Gallery g;
            g.id = "g1";
            g.numberOfDaysTilExpiry = c.daysTilExpiry;
            Gallery::setCache({{"g1", g}});
        }
        QLabel view;
        // The size is fixed before loading because the picture is expected at the size of the
        // view, 60.
        view.setFixedSize(60, 60);
        loadThumbnail(e, &view);
        const QImage expected = c.product ? productImage(60) : eventDefaultImage(e.name, brandColor1(), 60);
        // QImage treats pictures of different pixel formats as unequal, so both sides are
        // converted to the same one.
        EXPECT_EQ(view.pixmap().toImage().convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    }
}
