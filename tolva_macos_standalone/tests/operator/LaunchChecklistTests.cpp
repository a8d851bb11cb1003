// The launch checklist against the backend service on loopback and the
// embedded store: the badge table, the upload-token states, the blocking
// texts and the launch itself.
#include "services/Permissions.h"
#include "services/Reachability.h"
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "backend/AccountSessionManager.h"
#include "widgets/StyleHelpers.h"
#include "model/AttractScreen.h"
#include "model/DeviceSettingsOwner.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "operator/EventLaunchChecks.h"
#include "operator/EventSettingsLaunchChecklistViewController.h"
#include "platform/devices/Battery.h"
#include "platform/devices/VolumeSpace.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "tests/backend/BackendTestSupport.h"
#include "platform/cloud/AccessRules.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Store.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureSlider.h"
#include "operator/EventThumbnail.h"
#include "widgets/StyleHelpers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTextDocument>

using namespace tolva;
using namespace backendtest;
using platform::Battery;
using platform::ui::ScreenMetrics;
using Kind = UploadTokenStatusChecker::UploadTokenStatus::Case;

namespace {

// The refusal test expects this text twice: alone as the reason from the token status, and again
// as the start of the longer text about uploads.
const QString kConnectivity = "Please check your internet connectivity, and if this is a free event check if it is full.";

// The media layer is the photo area that lets an event start. The table's case without photo areas
// empties the layers of this same template and expects the launch to be blocked.
Template templateWithPhotoArea(const QString& id) {
    const QVariantMap media{{"type", "media"}, {"resizingBehavior", "scaleAspectFill"}, {"order", 1}};
    Template t = Template::decode({{"owners", QVariantList{"u1"}},
                                   {"name", "T " + id},
                                   {"sizePixels", QVariantList{1800, 1200}},
                                   {"schemaVersion", 1},
                                   {"layers", QVariantList{QVariantMap{{"type", "color"}, {"color", QVariantMap{{"hex", "#000000"}}}}, media}},
                                   {"scenes", QVariantList{}}});
    // The decoded map carries no id, so it is set by hand. It has to equal the cache key and the
    // entry in event.templateIds, or the event would not find its template.
    t.id = id;
    return t;
}

// The fixture scripts the facts the checklist reads: battery, storage, screen, network and
// backend. A test changes these or the event and gallery members, calls open() to cache the
// records and build the screen, and then reads the finished widgets through row(), value(),
// mark(), detail() and badge(). The members are only working copies, so a change to them has no
// effect until the next open().
class ChecklistTest : public BackendFixture {
public:
    void SetUp() override {
        BackendFixture::SetUp();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        // At scale 1 the points equal the pixels, so an attract screen fits here if it measures
        // 1920 by 1080. The cases with other sizes are worked out against this.
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1920, 1080));
        ScreenMetrics::overrideScale(1);
        // A full battery, ample storage and a working connection form the baseline in which the
        // badge stays hidden. Each case then departs from it in its own way.
        Battery::shared().script(Battery::Reading{Battery::State::full, 1.0});
        platform::VolumeSpace::script(std::optional<qint64>(10'000'000'000));
        // A probe, if one runs, asks the backend service.
        platform::Defaults::standard().setValue(Reachability::onlineTxtURLKey, service->baseAddress() + "/online.txt");
        Reachability::shared().notifyOfNewStateAndSet(true);
        // The checker asks the shared client with the signed-in device.
        GoogleEnvSwitcher::shared();
        pointSharedAt(service->baseAddress());
        const auto user = signUp("op@example.com");
        auto store = AppContext::current().database()->store();
        platform::cloud::DocumentWrite write;
        write.data = {{"uid", user.uid}, {"email", "op@example.com"}, {"privilegeFlags", QVariantList{}}, {"createdDate", 1},
                      {"colors", QVariantList{}}, {"resellerColors", QVariantList{}}, {"storagePath", "users/" + user.uid},
                      {"signupFinished", true}};
        EXPECT_FALSE(store->queue()->syncResult([&] { return store->write({BackendService::usersCollection, user.uid}, write); }));
        // The tenant, in the membership record only the service writes.
        platform::cloud::DocumentWrite membership;
        // The tenant id has to be the one in event.tenantId, so that the event belongs to a tenant
        // of the signed-in user.
        membership.data = {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}, {"name", "T"}, {"email", "op@example.com"},
                                                                        {"origin", "kiosk"}, {"createdDate", 1}, {"uid", user.uid}}}}};
        EXPECT_FALSE(store->queue()->syncResult(
            [&] { return store->write({platform::cloud::AccessRules::membershipsCollection, user.uid}, membership); }));
        bool fetched = false;
        AccountSessionManager::shared().fetchAndSaveToKeychain([&](const auto&) { fetched = true; });
        // The fetch answers later, and the token check needs the signed-in device, so nothing goes
        // on until it has arrived. The flag only says that an answer came; the next line checks
        // that it brought a device.
        ASSERT_TRUE(testsupport::spinUntil([&] { return fetched; }, 20000));
        ASSERT_TRUE(AccountSessionManager::shared().device());

        Template::setCache({{"T1", templateWithPhotoArea("T1")}});
        // The model's own launch checks are tested with the asset downloader.
        EventLaunchChecks::shared().launchProblem = [](const Event&) { return std::optional<EventLaunchProblem>(); };
        // Both hooks report nothing wrong, so a blocking text seen in these tests comes from the
        // checks made elsewhere, such as the token status or the template's photo areas.
        EventLaunchChecks::shared().assetTypesNotDownloaded = [](const Event&) { return std::vector<EventAssetType>{}; };
        event.id = "ev1";
        event.name = "Party";
        event.tenantId = "t1";
        // The ids tie the records together: the event names gallery g1 and template T1, and the
        // caches use the same keys. No attract screen is set, so the cases that need one add it
        // themselves.
        event.galleryId = "g1";
        event.templateIds = {"T1"};
        event.colors = {"#112233"};
        event.owners = {user.uid};
        gallery.id = "g1";
        gallery.numberOfDaysTilExpiry = 400;
    }
    void TearDown() override {
        // The checklist goes first, while the scripted devices and the backend it reads are still
        // in place. If a test has already deleted it, the pointer is null and the delete does
        // nothing.
        delete screen.data();
        Battery::shared().script(std::nullopt);
        // A bare nullopt takes the script away. That differs from the empty std::optional<qint64>
        // in the table, which scripts a reading that fails and shows as "N/A".
        platform::VolumeSpace::script(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        ScreenMetrics::overrideScale(std::nullopt);
        ScreenMetrics::overrideIdiom(std::nullopt);
        BackendFixture::TearDown();
    }
    // Both environments get the same address, so it does not matter which one is in use. Tests
    // call this again to send the token request to a RecordingServer once sign-in is done.
    void pointSharedAt(const QString& base) {
        for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
            APITolvaEvents::shared().setBaseAddresses(env, {base, base});
    }
    // Caches the records and shows a new checklist; waits for its check.
    void open(bool waitForCheck = true) {
        delete screen.data();
        // The caches take the members as they are now. A test that changes the event after this
        // has to edit Event::cache() itself or call open() again.
        Event::setCache({{"ev1", event}});
        Gallery::setCache({{"g1", gallery}});
        // The status and the cached tokens are cleared before the screen is built. Otherwise the
        // answer of the previous open() could be used again, and the wait below would end at once
        // on the old status.
        UploadTokenStatusChecker::shared().setUploadTokenStatus(UploadTokenStatusChecker::UploadTokenStatus::unknown());
        UploadTokenStatusChecker::shared().clearCachedUploadTokens();
        screen = new EventSettingsLaunchChecklistViewController("ev1", nullptr);
        screen->view()->resize(900, 1400);
        screen->view()->show();
        if (!waitForCheck) return;
        // There are two ways for the check to end. An answer moves the status away from unknown,
        // but a failed request leaves it unknown and only sets uploadCheckFailed, so waiting for
        // the status alone would time out.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return UploadTokenStatusChecker::shared().uploadTokenStatus().kind != Kind::unknown || screen->uploadCheckFailed;
        }, 15000));
        QCoreApplication::processEvents();
    }
    // Rows are found by their object name, which equals the title. A title without a row gives
    // null.
    QWidget* row(const QString& title) const { return screen->partsContainer->findChild<QWidget*>(title); }
    // The label with tag 1 holds the value. Rich text is turned into plain text first, so the
    // tests compare words and not markup. A row without such a label gives an empty string.
    QString value(const QString& title) const {
        auto* label = qobject_cast<QLabel*>(viewWithTag(row(title), 1));
        if (!label) return {};
        QTextDocument doc;
        doc.setHtml(label->text());
        return label->textFormat() == Qt::RichText ? doc.toPlainText() : label->text();
    }
    enum class Mark { none, warning, error };
    // The background counts only when the row really paints it: with autoFillBackground off the
    // answer is none, whatever colour the palette holds. A painted colour that is neither tint
    // also reads as none.
    Mark mark(const QString& title) const {
        QWidget* r = row(title);
        if (!r->autoFillBackground()) return Mark::none;
        const QColor c = r->palette().color(QPalette::Window);
        if (c == surfaceColors().redTint) return Mark::error;
        if (c == surfaceColors().yellowTint) return Mark::warning;
        return Mark::none;
    }
    // The explaining label has no tag here, so it is told apart by its looks: a 14 pixel font or
    // word wrap. The first match wins, and a row without one gives an empty string.
    QString detail(const QString& title) const {
        for (QLabel* l : row(title)->findChildren<QLabel*>())
            if (l->font().pixelSize() == 14 || l->wordWrap()) return l->text();
        return {};
    }
    // Tag 4 marks the badge in the header. With nothing to count there is no such label and the
    // result is null, which the table uses to tell a hidden badge.
    QLabel* badge() const { return qobject_cast<QLabel*>(viewWithTag(screen->partsContainer->findChild<QWidget*>("checklistHeader"), 4)); }
    QString headerTitle() const {
        for (QLabel* l : screen->partsContainer->findChild<QWidget*>("checklistHeader")->findChildren<QLabel*>())
            if (viewTag(l) != 4) return l->text();
        return {};
    }
    // Reads the store and not the cache, so it shows what a launch really wrote. A missing
    // document gives an empty map, in which every contains() is false.
    QVariantMap storedEvent() {
        std::optional<QVariantMap> data;
        bool done = false;
        Event::database()->collection("events-v1").document("ev1").getDocument([&](const auto& snapshot, const auto&) {
            if (snapshot && snapshot->exists()) data = snapshot->data();
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return data.value_or(QVariantMap{});
    }

    Event event;
    Gallery gallery;
    QPointer<EventSettingsLaunchChecklistViewController> screen;
};

}  // namespace

TEST_F(ChecklistTest, TheTopShowsTheEventsPicture) {
    // The picture does not depend on the token check, so there is no wait for it.
    open(false);
    auto* image = screen->view()->findChild<QLabel*>("eventImage");
    ASSERT_TRUE(image);
    // A year gallery and no address: the event's default picture.
    EXPECT_EQ(image->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              eventDefaultImage(event.name, brandColor1(), image->width()).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(ChecklistTest, BadgeAndRowsFollowTheFacts) {
    // The count, the colour and the block are separate facts. A battery at 35 % gives a red badge
    // but does not stop the launch, while a template without photo areas gives a red badge and
    // does.
    struct Case {
        const char* name;
        std::function<void(ChecklistTest&)> setUp;
        // This is not the number of coloured rows: without a capture type the "Capture" row is
        // marked as an error, yet the badge stays hidden.
        int count;  // 0: badge hidden
        bool red;
        QString rowTitle;
        QString rowValue;
        Mark rowMark;
        bool blocks;
    };
    AttractScreen rotated;
    rotated.id = "A1";
    rotated.name = "Welcome";
    rotated.sizePixels = QSizeF(1080, 1920);
    AttractScreen square = rotated;
    square.sizePixels = QSizeF(1080, 1080);
    AttractScreen retina = rotated;
    // In pixels this is the 1920 by 1080 screen at scale 2: 1920 * 2 = 3840 and 1080 * 2 = 2160.
    // The case that uses it has to set that scale before the checklist is opened.
    retina.sizePixels = QSizeF(3840, 2160);
    // The pairs sit on either side of a limit. 500 MiB is 500 * 1024 * 1024 = 524288000 bytes:
    // exactly that is enough, and one byte less is an error. An unreadable storage size shows
    // "N/A" and is not counted as a problem.
    const std::vector<Case> cases{
        {"nothing open", [](ChecklistTest&) {}, 0, false, "Event can start", "Yes", Mark::none, false},
        {"unplugged at 35 %", [](ChecklistTest&) { Battery::shared().script(Battery::Reading{Battery::State::unplugged, 0.35}); },
         1, true, "Battery level", "Unplugged, 35%", Mark::error, false},
        {"unplugged at 80 %", [](ChecklistTest&) { Battery::shared().script(Battery::Reading{Battery::State::unplugged, 0.8}); },
         1, false, "Battery level", "Unplugged, 80%", Mark::warning, false},
        {"charging", [](ChecklistTest&) { Battery::shared().script(Battery::Reading{Battery::State::charging, 0.2}); },
         0, false, "Battery level", "Plugged in, 20%", Mark::none, false},
        {"one byte under 500 MiB", [](ChecklistTest&) { platform::VolumeSpace::script(std::optional<qint64>(524287999)); },
         1, true, "Device storage available", QLocale().formattedDataSize(524287999, 1, QLocale::DataSizeSIFormat), Mark::error, false},
        {"exactly 500 MiB", [](ChecklistTest&) { platform::VolumeSpace::script(std::optional<qint64>(524288000)); },
         0, false, "Device storage available", QLocale().formattedDataSize(524288000, 1, QLocale::DataSizeSIFormat), Mark::none, false},
        {"storage unreadable", [](ChecklistTest&) { platform::VolumeSpace::script(std::optional<qint64>()); },
         0, false, "Device storage available", "N/A", Mark::none, false},
        {"75 of 100 media",
         [](ChecklistTest& t) {
             // 75 of 100 is three quarters of the quota and already warns, while the next case
             // with 74 does not. The warning leaves the launch free.
             t.gallery.mediaCount = 75;
             t.gallery.quota = Gallery::GalleryQuota{100, std::nullopt};
         },
         1, false, "Brismere uploads", "Warning", Mark::warning, false},
        {"74 of 100 media",
         [](ChecklistTest& t) {
             t.gallery.mediaCount = 74;
             t.gallery.quota = Gallery::GalleryQuota{100, std::nullopt};
         },
         0, false, "Brismere uploads", "On", Mark::none, false},
        {"attract 1080x1920 on 1920x1080",
         [rotated](ChecklistTest& t) {
             // The size is that of the screen with its sides swapped, so it does not fit as the
             // device is held.
             AttractScreen::setCache({{"A1", rotated}});
             t.event._attractScreenId = "A1";
         },
         1, true, "Attract screen", "Problem", Mark::error, false},
        {"attract in pixels of a scale-2 screen",
         [retina](ChecklistTest& t) {
             ScreenMetrics::overrideScale(2);
             AttractScreen::setCache({{"A1", retina}});
             t.event._attractScreenId = "A1";
         },
         0, false, "Attract screen", "OK", Mark::none, false},
        {"add-until passed, uploads on",
         [](ChecklistTest& t) {
             // The last day for adding media was yesterday by the shared clock. With uploads on,
             // this blocks the launch.
             t.gallery.quota = Gallery::GalleryQuota{std::nullopt, platform::Clock::shared().currentDate().addDays(-1)};
         },
         1, true, "Event can start", "No", Mark::error, true},
        {"add-until passed, uploads off",
         [](ChecklistTest& t) {
             t.gallery.quota = Gallery::GalleryQuota{std::nullopt, platform::Clock::shared().currentDate().addDays(-1)};
             // The date has passed here too, but with uploads off the gallery takes nothing in, so
             // the same quota neither counts nor blocks.
             t.event.settings.brismereEnabled = false;
         },
         0, false, "Brismere uploads", "Turned off", Mark::none, false},
        {"template without photo areas",
         [](ChecklistTest&) {
             Template t = templateWithPhotoArea("T1");
             t.setLayers({});
             Template::setCache({{"T1", t}});
         },
         1, true, "Event can start", "No", Mark::error, true},
        {"no capture type",
         [](ChecklistTest& t) { t.event.settings._captureTypes = {}; },
         0, false, "Capture", "None", Mark::error, false},
        {"offline with uploads", [](ChecklistTest&) { Reachability::shared().notifyOfNewStateAndSet(false); },
         1, false, "Internet connection", "Offline", Mark::warning, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases change the fixture's own event and gallery, so copies are kept and put back after
        // each pass. Without them a full gallery from one case would also colour the next.
        const Event savedEvent = event;
        const Gallery savedGallery = gallery;
        // The changes have to come before open(), which copies the members into the caches and
        // builds the rows from the facts of that moment.
        c.setUp(*this);
        open();
        EXPECT_EQ(value(c.rowTitle), c.rowValue);
        EXPECT_EQ(mark(c.rowTitle), c.rowMark);
        if (c.count == 0) {
            EXPECT_FALSE(badge());
        } else {
            ASSERT_TRUE(badge());
            EXPECT_EQ(badge()->text(), QString::number(c.count));
            // The badge takes its colour from its style sheet, so the test looks for the colour's
            // name there. The alpha part is included in the name and has to match as well.
            EXPECT_TRUE(badge()->styleSheet().contains((c.red ? surfaceColors().red : surfaceColors().yellow).name(QColor::HexArgb)));
        }
        EXPECT_EQ(!screen->errorStrings.isEmpty(), c.blocks) << screen->errorStrings.join("|").toStdString();
        event = savedEvent;
        gallery = savedGallery;
        // Back to the baseline of SetUp(). The scale, the attract screens and the template need
        // this as much as the battery, since they are shared state that open() does not reset.
        Battery::shared().script(Battery::Reading{Battery::State::full, 1.0});
        platform::VolumeSpace::script(std::optional<qint64>(10'000'000'000));
        ScreenMetrics::overrideScale(1);
        AttractScreen::setCache({});
        Template::setCache({{"T1", templateWithPhotoArea("T1")}});
        Reachability::shared().notifyOfNewStateAndSet(true);
    }
}

TEST_F(ChecklistTest, AttractScreenTextsSayWhetherToRotate) {
    AttractScreen a;
    a.id = "A1";
    a.name = "Welcome";
    // These are the sides of the 1920 by 1080 screen swapped, so turning the device makes it fit
    // and the text says so.
    a.sizePixels = QSizeF(1080, 1920);
    AttractScreen::setCache({{"A1", a}});
    event._attractScreenId = "A1";
    open();
    EXPECT_EQ(detail("Attract screen"), "The attract screen Welcome is made for portrait orientation - rotate your iPad.");
    // A square of 1080 fits in neither direction, so the text gives no advice to rotate.
    a.sizePixels = QSizeF(1080, 1080);
    AttractScreen::setCache({{"A1", a}});
    open();
    EXPECT_EQ(detail("Attract screen"), "The attract screen Welcome isn't made for the screen size of this iPad. It will not display correctly.");
    // A gallery that forces its own attract screen is not checked.
    gallery.privilegeFlags = QStringList{"forced-attract-A1"};
    // The unfitting square is still cached and still set on the event, so "OK" can only come from
    // the gallery's flag.
    open();
    EXPECT_EQ(value("Attract screen"), "OK");
}

TEST_F(ChecklistTest, WhileTheCheckRunsItWaitsAndAFailedCheckSaysSoAndFreesTheButton) {
    // The address is switched only now, after SetUp() has signed in against the backend service.
    // This server then gets the token request and nothing from the sign-in.
    RecordingServer server;
    pointSharedAt(server.base());
    server.answer(500, "{}");
    // Without the wait no events are processed here, so the rows still show the state from before
    // the answer. Handling events at this point could let the failure in and the checks below
    // would miss the waiting state.
    open(false);
    // The check is under way: nothing has answered yet.
    EXPECT_EQ(headerTitle(), "Please wait...");
    EXPECT_EQ(value("Brismere uploads"), "Checking...");
    ASSERT_TRUE(screen->launchButton);
    EXPECT_FALSE(screen->launchButton->isEnabled());
    // The spinner takes the place of the title, which is why the text is expected to be empty
    // while the button is disabled.
    EXPECT_TRUE(screen->launchButton->findChild<SpinnerView*>());
    EXPECT_TRUE(screen->launchButton->text().isEmpty());

    ASSERT_TRUE(testsupport::spinUntil([&] { return screen->uploadCheckFailed; }, 15000));
    // The flag can be set before the rows have caught up, so pending events run before they are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(headerTitle(), "Checklist");
    EXPECT_EQ(value("Brismere uploads"), "Not checked");
    EXPECT_TRUE(detail("Brismere uploads").startsWith("Uploads could not be checked."));
    EXPECT_EQ(mark("Brismere uploads"), Mark::warning);
    // A check that failed says nothing against the event. It leaves a warning on the row but no
    // blocking text, and the operator may start.
    EXPECT_TRUE(screen->launchButton->isEnabled());
    EXPECT_EQ(screen->launchButton->text(), "Start Event");
    EXPECT_TRUE(screen->errorStrings.isEmpty());
}

TEST_F(ChecklistTest, ARefusedTokenBlocksWithItsTexts) {
    // A refusal is an answer without a token; a failed request (4xx/5xx)
    // leaves the status unknown instead.
    RecordingServer server;
    pointSharedAt(server.base());
    server.answer(200, R"({"error":"galleryFull"})");
    open();
    ASSERT_EQ(UploadTokenStatusChecker::shared().uploadTokenStatus().kind, Kind::bad);
    const QString uploadsText = kConnectivity + " Alternatively you can turn off uploads to Brismere in event settings.";
    // The order matters, as the alert below joins the texts in this order: the status's own reason
    // comes first, then the one about uploads.
    EXPECT_EQ(screen->errorStrings, (QStringList{kConnectivity, uploadsText}));
    EXPECT_EQ(value("Brismere uploads"), "Problem");
    EXPECT_EQ(mark("Brismere uploads"), Mark::error);
    ASSERT_TRUE(badge());
    // Two texts block the launch, but they stem from the same refusal and the badge shows 1.
    EXPECT_EQ(badge()->text(), "1");

    // A launch turns preview mode off, as the launch test shows. Setting it first makes it visible
    // that this click launched nothing.
    Current::setIsPreviewMode(true);
    screen->launchButton->click();
    auto* alert = qobject_cast<ModalAlert*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->titleString, "You need to fix these before you can launch");
    EXPECT_EQ(alert->bodyString.value_or(""), kConnectivity + "\n\n" + uploadsText);
    EXPECT_TRUE(Current::isPreviewMode());  // nothing launched
    EXPECT_FALSE(storedEvent().contains("modifiedDate"));

    // With uploads off only the status's own text blocks.
    alert->dismiss(false);
    QCoreApplication::processEvents();
    // The cached event is changed directly and only the rows are rebuilt. Calling open() would
    // reset the status to unknown and ask the server again, and the refusal would have to be
    // fetched anew.
    Event::cache()["ev1"].settings.brismereEnabled = false;
    screen->loadParts();
    EXPECT_EQ(screen->errorStrings, QStringList{kConnectivity});
}

TEST_F(ChecklistTest, LaunchPersistsTheEventAndRoutesIntoTheGuestFlowOrTheShareStation) {
    QStringList setEvents;
    ServiceSeams::shared().setEvent = [&](const std::optional<QString>& id) {
        setEvents << id.value_or("none");
        Current::setEventId(id);
    };
    Current::setUserAccount(QVariantMap{{"uid", "u1"}});
    ServiceSeams::shared().fetchUserResponseTime = [] { return std::optional<QDateTime>(QDateTime::currentDateTimeUtc()); };
    // Every permission is granted at once, so no question stands between the click and the guest
    // flow.
    Permissions::shared().setAnswerer([](Permissions::PermissionType) { return Permissions::Answer::granted; });
    // The settings must exist beforehand: the camera pass reads eventInProgressAppRole from them
    // at the end.
    Current::setDeviceSettings(DeviceSettings{});

    // Segment 0 starts the event on this device and segment 1 opens the share station. Each pass
    // has its own window and root controller, so the state reached in the first cannot be taken
    // for the second's.
    for (int segment : {0, 1}) {
        SCOPED_TRACE(segment);
        platform::ui::Window window;
        window.resize(1024, 768);
        auto* root = new RootViewController;
        // The role starts as camera, so the allInOne found after the first pass must have been set
        // by the launch.
        root->appRole = AppRole::camera;
        window.setRootViewController(root);
        window.show();
        Current::setIsPreviewMode(true);
        open();
        screen->segmentControl->setSelectedSegmentIndex(segment);
        // The handler is called by hand, so the test does not depend on whether setting the index
        // from code also reports a change.
        screen->segmentChanged(segment);
        EXPECT_EQ(screen->launchButton->text(), segment == 0 ? "Start Event" : "Open Share Station");
        // The cached record's creation time is not the store's to take.
        Event::cache()["ev1"].createdDate = QDateTime::fromSecsSinceEpoch(12345, Qt::UTC);
        // Read before the click and compared after it. The cached record now has another creation
        // time, so equal values show that the launch kept it out of the store.
        const QVariant created = storedEvent().value("createdDate");
        screen->launchButton->click();
        EXPECT_FALSE(screen->presentedViewController());
        // The launch waits on the shared clock, which moves only when it is advanced here, 0.05
        // seconds for each poll. lastState has to be set as well, because the checks below
        // dereference it.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            platform::Clock::shared().advance(platform::seconds(0.05));
            return !root->isLoadingNext && root->lastState;
        }));
        EXPECT_EQ(setEvents.last(), "ev1");
        EXPECT_FALSE(Current::isPreviewMode());
        EXPECT_TRUE(storedEvent().contains("modifiedDate"));
        EXPECT_EQ(storedEvent().value("createdDate"), created);
        if (segment == 0) {
            EXPECT_EQ(root->lastState->description(), AppState::eventStarted("ev1", AppRole::allInOne).description());
            EXPECT_EQ(Current::deviceSettings()->eventInProgressAppRole, AppRole::allInOne);
        } else {
            EXPECT_EQ(root->lastState->kind(), AppState::Case::shareStationPreLaunch);
        }
        // The checklist is removed at the end of the pass, before the window and its root
        // controller go out of scope and the next pass builds new ones.
        delete screen.data();
    }
}

TEST_F(ChecklistTest, OfflineWithUploadsAsksBeforeLaunching) {
    QStringList setEvents;
    ServiceSeams::shared().setEvent = [&](const std::optional<QString>& id) { setEvents << id.value_or("none"); };
    // The connection is dropped before the checklist opens, so the checker settles on
    // notCheckedBecauseOffline. That is no longer unknown, which is what ends the wait in open().
    Reachability::shared().notifyOfNewStateAndSet(false);
    open();
    EXPECT_EQ(UploadTokenStatusChecker::shared().uploadTokenStatus().kind, Kind::notCheckedBecauseOffline);
    screen->launchButton->click();
    auto* alert = qobject_cast<ModalAlert*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->titleString, "You are offline");
    ASSERT_EQ(alert->builtButtons().size(), 2);
    // Asking alone must not choose the event; the id is passed on only once the first button is
    // pressed.
    EXPECT_TRUE(setEvents.isEmpty());
    alert->builtButtons()[0]->click();  // Continue Offline
    QCoreApplication::processEvents();
    EXPECT_EQ(setEvents, QStringList{"ev1"});

    // Uploads off: no question.
    event.settings.brismereEnabled = false;
    open();
    screen->launchButton->click();
    EXPECT_FALSE(qobject_cast<ModalAlert*>(screen->presentedViewController()));
    // The second "ev1" came straight from the click. Being offline matters only while uploads are
    // on.
    EXPECT_EQ(setEvents, (QStringList{"ev1", "ev1"}));
}

TEST_F(ChecklistTest, BatteryNoticesRebuildTheList) {
    open();
    screen->view()->hide();
    screen->view()->show();  // appears again: observers registered
    QCoreApplication::processEvents();
    EXPECT_EQ(value("Battery level"), "Plugged in, 100%");
    // Neither open() nor loadParts() is called after this change, so the new text can only come
    // from the battery notice reaching the checklist.
    Battery::shared().script(Battery::Reading{Battery::State::unplugged, 0.35});
    QCoreApplication::processEvents();
    EXPECT_EQ(value("Battery level"), "Unplugged, 35%");
}

// In the card's 420 points, the list of every capture type wraps at the
// row's trailing edge: no row is wider than the card, so every value (and
// its mark's colour) stays in view.
TEST_F(ChecklistTest, EveryValueFitsTheCardAndALongCaptureListWraps) {
    // All capture types together give the longest value a row has to hold here, and at 420 points
    // it cannot stay on one line.
    event.settings._captureTypes = EventSettings::allCaptureTypes();
    open();
    screen->view()->resize(420, 1100);
    const QStringList titles{"Event can start", "Internet connection", "Brismere uploads", "Attract screen", "Battery level",
                             "Camera speed for slow-mo", "Capture", "Device storage available"};
    // Gives how far the value's right edge lies beyond the view: an edge at 410 in a view 420 wide
    // gives -10, which fits. A missing or hidden label gives 1000, so it can never pass as
    // fitting.
    const auto overhang = [&](const QString& title) {
        auto* label = qobject_cast<QLabel*>(viewWithTag(row(title), 1));
        if (!label || !label->isVisible()) return 1000;
        return label->mapTo(screen->view(), QPoint(label->width(), 0)).x() - screen->view()->width();
    };
    // The new size rebuilds the rows, then lays them out.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return std::all_of(titles.begin(), titles.end(), [&](const QString& t) { return overhang(t) <= 0; });
    }, 3000));
    // The wait only says that some row did not fit. Measuring again names the row and how far it
    // sticks out.
    for (const QString& title : titles) EXPECT_LE(overhang(title), 0) << title.toStdString();
    auto* capture = qobject_cast<QLabel*>(viewWithTag(row("Capture"), 1));
    ASSERT_TRUE(capture);
    // Two line heights are the least a wrapped text can take. Fitting the width alone would also
    // hold for a list that was cut off, so the full text is compared as well.
    EXPECT_GE(capture->height(), 2 * capture->fontMetrics().height()) << "the list does not wrap";
    EXPECT_EQ(value("Capture"), "Photos, Boomerangs, Slow-mos, Videos, GIFs");
}
