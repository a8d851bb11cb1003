// The actions page of the event settings, offscreen, with an operator
// signed in to the backend service on loopback: its rows for each kind of
// event settings, the values it stores, the print section, the gallery facts
// and the gallery address it opens or copies.
#include "services/AppContext.h"
#include "services/Reachability.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "backend/AccountSessionSeams.h"
#include "widgets/CardContainerViewController.h"
#include "backend/APIBrismere.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "operator/EventSettingsActionsViewController.h"
#include "platform/cloud/AccessRules.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "tests/backend/BackendTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/WebPageScreen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>

using namespace tolva;
using platform::cloud::Auth;
using Page = EventSettingsActionsViewController;

namespace {

// Runs the page against a real service and two stores: one for events and accounts, one for
// galleries. Setup signs an operator in, stores event "ev1" with gallery "g1" of tenant "t1" and
// waits until the gallery is cached. Tests change the caches, the device settings or the stored
// documents, and look at the page's widgets by object name.
class ActionsPageTest : public OffscreenScreenTest {
protected:
    void SetUp() override {
        OffscreenScreenTest::SetUp();
        // Comes before the event is made, because it fills `uid`, which the event names as its
        // owner.
        startService();
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.tenantId = "t1";
        e.galleryId = "g1";
        e.owners = {uid};
        e.colors = {"#000000"};
        // The event goes both into the cache, where the tests edit it directly, and into the
        // store, where the page's edits are read back.
        Event::setCache({{"ev1", e}});
        writeDoc(eventStore(), {"events-v1", "ev1"}, e.encode());
        // The gallery listener of the signed-in account brings the gallery.
        ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::cache().contains("g1"); }, 20000));
        // Starts every test from default device settings, so that what an earlier test stored does
        // not show in the print section.
        Current::setDeviceSettings(DeviceSettings{});
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    }
    void TearDown() override {
        // The pointer is cleared when the container is destroyed, so this does nothing if a test
        // has already removed it.
        delete container.data();
        // A test's maker may refer to that test's local variables, so it is dropped here.
        setWebPageScreenMaker({});
        // The context's clients go first, so that no kept-alive connection
        // holds the service's end.
        OffscreenScreenTest::TearDown();
        service.reset();
    }

    void startService() {
        galleryApp = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName);
        ASSERT_TRUE(galleryApp);
        platform::cloud::BackendService::Options options;
        options.eventProjectID = platform::cloud::CloudApp::instance()->options().projectID;
        options.galleryProjectID = galleryApp->options().projectID;
        options.store = eventStore();
        options.galleryStore = galleryStore();
        options.galleryStorage = platform::cloud::Storage::storage(galleryApp);
        service = std::make_unique<platform::cloud::BackendService>(options);
        ASSERT_TRUE(service->start());
        base = service->baseAddress();
        GoogleEnvSwitcher::shared();
        // Both environments lead to the loopback service, so the tests do not depend on which one
        // is selected.
        for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging}) {
            APITolvaEvents::shared().setBaseAddresses(env, {base, base});
            APIBrismere::shared().setBaseAddresses(env, {base, base});
        }
        Reachability::shared().setOnlineTxtURL(QUrl(base + "/online.txt"));
        Reachability::shared().notifyOfNewStateAndSet(true);

        bool done = false;
        std::optional<Auth::User> user;
        // `user` is assigned before `done`, so once the wait below ends the result is already in
        // place. Both are captured by reference and the test waits here for the callback.
        Auth::auth()->createUser("op@example.com", "pw-123456", [&](auto u, auto) { user = u, done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(user);
        uid = user->uid;
        writeDoc(eventStore(), {"users-v1", uid},
                 {{"uid", uid}, {"email", "op@example.com"}, {"privilegeFlags", QVariantList{}}, {"createdDate", 1},
                  {"colors", QVariantList{}}, {"resellerColors", QVariantList{}}, {"storagePath", "users/" + uid},
                  {"signupFinished", true}});
        // The tenant, in the membership record only the service writes.
        writeDoc(eventStore(), {platform::cloud::AccessRules::membershipsCollection, uid},
                 {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}, {"name", "T"}, {"email", "op@example.com"}, {"origin", "kiosk"}, {"createdDate", 1}, {"uid", uid}}}}});
        writeDoc(galleryStore(), {"tenants-v1", "t1", "galleries", "g1"}, galleryDoc());
        // The account's custom token signs the gallery client in.
        AccountSessionSeams::shared().setBrismereToken = [](const std::optional<QString>& token) { APIBrismere::shared().setBrismereToken(token); };
        bool fetched = false;
        AccountSessionManager::shared().fetchAndSaveToKeychain([&](const auto&) { fetched = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return fetched; }, 20000));
        // The end of the fetch does not mean that the gallery client is signed in, so that is
        // awaited separately.
        ASSERT_TRUE(testsupport::spinUntil([&] { return Auth::auth(galleryApp)->currentUser().has_value(); }, 20000));
        // Shows that the membership record written above has reached the current account; without
        // a tenant the page closes itself.
        ASSERT_EQ(Current::tenantId(), std::optional<QString>("t1"));
    }

    static QVariantMap galleryDoc(const QVariantMap& extra = {}) {
        QVariantMap d{{"name", "G"},         {"sessionsOnlyFlag", false},   {"mediaCount", 0},
                      {"expired", false},    {"numberOfDaysTilExpiry", 30}, {"date", QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)},
                      {"privilegeFlags", QVariantList{}}};
        // Inserting a map replaces keys that are already there, so `extra` overrides the defaults:
        // {"mediaCount", 7} gives 7 instead of 0.
        d.insert(extra);
        return d;
    }
    static std::shared_ptr<platform::cloud::Store> eventStore() { return AppContext::current().database()->store(); }
    static std::shared_ptr<platform::cloud::Store> galleryStore() { return AppContext::current().galleryDatabase()->store(); }
    // Runs the write on the store's own queue and waits for it, so the document is stored when
    // this returns. The assertion expects no error; if it fails, it ends this helper and not the
    // calling test.
    static void writeDoc(const std::shared_ptr<platform::cloud::Store>& store, const QStringList& path, const QVariantMap& data) {
        platform::cloud::DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
    }
    // A missing document reads as an empty map, so a caller that needs to tell "absent" from
    // "false" has to check for the key.
    static QVariantMap doc(const std::shared_ptr<platform::cloud::Store>& store, const QStringList& path) {
        const auto r = store->queue()->syncResult([&] { return store->readDocument(path); });
        return r.document ? r.document->data : QVariantMap{};
    }
    static QVariantMap storedSettings() { return doc(eventStore(), {"events-v1", "ev1"}).value("settings").toMap(); }
    // Returns the request counter of the first document in the collection, or 0 when there is
    // none. The tests use it to count how often opening the page asked for processing.
    qint64 processMediaRequests() const {
        platform::cloud::QueryData q;
        q.collection = {"processMedia-v1"};
        const auto docs = galleryStore()->queue()->syncResult([&] { return galleryStore()->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents;
        return docs.isEmpty() ? 0 : docs.first().data.value("requests").toLongLong();
    }

    // Pushes a new page and lets the card's animation finish. `page` is a QPointer, so it turns
    // null when that page is deleted, and tests use this to see whether it is gone.
    Page* open() {
        page = new Page("ev1", container);
        container->pushCard(page);
        advance(0.5);
        return page;
    }
    // Looks the switch up in the current content each time. A rebuild can replace the widgets, so
    // a pointer from before it should not be kept.
    UIClosureSwitch* sw(const QString& name) const { return page->contentView->findChild<UIClosureSwitch*>(name); }
    // Folds value and availability into one text, such as "on", "off" or "off disabled". A switch
    // that is not on the page reads "missing", which makes a failed comparison easy to read.
    QString state(const QString& name) const {
        UIClosureSwitch* s = sw(name);
        if (!s) return "missing";
        return QString(s->isOn() ? "on" : "off") + (s->isEnabled() ? "" : " disabled");
    }
    // Matches the start of the object name, with case, and takes the first hit. "Passcode"
    // therefore does not match a name starting with "Super passcode".
    QWidget* row(const QString& title) const {
        for (QWidget* w : page->contentView->findChildren<QWidget*>())
            if (w->objectName().startsWith(title)) return w;
        return nullptr;
    }
    QString value(const QString& title) const {
        QWidget* r = row(title);
        // The row's value is the label with tag 1. A missing row and a missing label both give
        // "missing", which the gallery facts test expects for a storage row that is not shown.
        auto* label = r ? qobject_cast<QLabel*>(viewWithTag(r, 1)) : nullptr;
        return label ? label->text() : QString("missing");
    }
    platform::ui::AlertController* alert() const { return page ? qobject_cast<platform::ui::AlertController*>(page->presentedViewController()) : nullptr; }
    // The button has to exist on the page; its pointer is used without a check.
    void click(const QString& button) { page->contentView->findChild<UIClosureButton*>(button)->click(); }
    // Past the gallery fetch's time-out, once no online probe waits for its
    // answer: a jump over the probe's own time-out would take the program
    // offline (a slow answer under load), and the next fetch would not go out.
    void advancePastFetchTimeout() {
        ASSERT_TRUE(testsupport::spinUntil([] { return !Reachability::shared().probing(); }, 20000));
        // Takes the limit from the page itself and goes 0.1 s beyond it, so a changed limit needs
        // no change here.
        advance(Page::galleryFetchTimeoutSeconds + 0.1);
    }

    std::shared_ptr<platform::cloud::CloudApp> galleryApp;
    std::unique_ptr<platform::cloud::BackendService> service;
    QString base;
    QString uid;
    QPointer<CardContainerViewController> container;
    QPointer<Page> page;
};

}  // namespace

TEST_F(ActionsPageTest, GuestActionRowsFollowTheGalleryAndTheAccount) {
    // With the gallery on, the stored actions decide, as in the first case, where Email, Text and
    // QR code are on. With it off, the second case stores the same three and still shows them off
    // and disabled; AirDrop alone stays usable. The last two cases store "sms", yet either flag on
    // the account turns the Text switch off and disables it.
    const struct {
        bool gallery;
        std::set<QString> actions;
        QString flag;
        QStringList states;  // AirDrop, Email, Text, QR code, originals, passcode with QR
    } cases[] = {
        {true, {"email", "sms", "qrCode"}, "", {"off", "on", "on", "on", "on", "off"}},
        {false, {"airdrop", "email", "sms", "qrCode"}, "", {"on", "off disabled", "off disabled", "off disabled", "off disabled", "off disabled"}},
        {true, {"sms"}, "smsDisabled", {"off", "off", "off disabled", "off", "on", "off"}},
        {true, {"sms"}, "no-sms", {"off", "off", "off disabled", "off", "on", "off"}},
    };
    // Each case starts from this copy, so a flag set for one case does not carry over to the next.
    const QVariantMap account = *Current::userAccount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states.join(",").toStdString());
        // Changes the cached event alone; the page shows it after the build below.
        Event::cache()["ev1"].settings.brismereEnabled = c.gallery;
        Event::cache()["ev1"].settings.actions = c.actions;
        QVariantMap flagged = account;
        flagged.insert("privilegeFlags", c.flag.isEmpty() ? QVariantList{} : QVariantList{c.flag});
        Current::setUserAccount(flagged);
        // The first case opens the page and the others rebuild it in place, so both paths are
        // covered.
        if (!page) open();
        else page->build();
        EXPECT_EQ((QStringList{state("airdropSwitch"), state("emailSwitch"), state("smsSwitch"), state("qrCodeSwitch"),
                               state("uploadOriginalsSwitch"), state("passcodeOnQRSwitch")}),
                  c.states);
        EXPECT_EQ(state("printSwitch"), "off");
    }
}

TEST_F(ActionsPageTest, EachEditIsStoredAtOnceAndTheGallerySwitchRebuildsLater) {
    open();
    // Opening the page asks once for processing. Waiting for exactly 1 here gives the second
    // opening at the end a known starting point.
    ASSERT_TRUE(testsupport::spinUntil([&] { return processMediaRequests() == 1; }, 20000));

    sw("emailSwitch")->click();
    // The cache is changed within the click, while the store follows later and has to be waited
    // for.
    EXPECT_FALSE(Event::cache()["ev1"].settings.actions.count("email"));
    // A document without the list would also lack "email", so the key itself must be present
    // before its absence from the list means anything.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !storedSettings().value("actions").toStringList().contains("email") && storedSettings().contains("actions"); }));
    sw("airdropSwitch")->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return storedSettings().value("actions").toStringList().contains("airdrop"); }));
    sw("passcodeOnQRSwitch")->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return storedSettings().value("passcodeOnQRScreen").toBool(); }));

    sw("gallerySwitch")->click();
    EXPECT_FALSE(Event::cache()["ev1"].settings.brismereEnabled);
    EXPECT_TRUE(sw("qrCodeSwitch")->isEnabled());  // not yet rebuilt
    // The rebuild is delayed after the gallery switch changes; 0.2 s is enough to let it happen.
    advance(0.2);
    EXPECT_EQ(state("qrCodeSwitch"), "off disabled");
    EXPECT_EQ(state("uploadOriginalsSwitch"), "off disabled");
    // Disabled but still on: the switch shows the stored choice, which applies again when the
    // gallery is turned back on.
    EXPECT_EQ(state("passcodeOnQRSwitch"), "on disabled");
    // Turning the gallery off keeps the choices.
    EXPECT_TRUE(Event::cache()["ev1"].settings.actions.count("qrCode"));
    // toBool() of a missing value is false as well, so the key is checked first.
    ASSERT_TRUE(testsupport::spinUntil([&] { return storedSettings().contains("brismereEnabled") && !storedSettings().value("brismereEnabled").toBool(); }));

    sw("printSwitch")->click();
    EXPECT_TRUE(Current::deviceSettings()->printingEnabled);

    // Leaving and coming back asks for the media to be processed again.
    container->popCard();
    advance(0.5);
    open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return processMediaRequests() == 2; }, 20000));
    EXPECT_EQ(state("printSwitch"), "on");
}

// A switch changed after the event has left the cache writes nothing, and
// the account's sticker sets are still fetched.
TEST_F(ActionsPageTest, ASwitchOfAnEventNoLongerCachedStillFetchesTheStickerSets) {
    // The page is opened while the event is still cached, and the cache is emptied under it
    // afterwards.
    open();
    Event::setCache({});
    // What that assignment asked for is dropped; the set is stored after it.
    StickerSet::clear();
    writeDoc(eventStore(), {"stickerSets-v1", "hats"},
             {{"owners", QVariantList{uid}}, {"storagePaths", QVariantList{"s/1.png"}}, {"name", "Hats"}, {"nameInsensitive", "hats"},
              {"schemaVersion", 1}, {"layers", QVariantList{}}, {"sizePixels", QVariantList{500, 500}}});
    // Taken before the click, so the comparison at the end shows whether the switch wrote
    // anything.
    const QVariantMap before = storedSettings();
    sw("airdropSwitch")->click();
    EXPECT_TRUE(Event::cache().isEmpty());
    // The set's arrival shows that the switch's handler has run. Comparing the settings before
    // that could pass merely because nothing had happened yet.
    ASSERT_TRUE(testsupport::spinUntil([] { return StickerSet::cache().contains("hats"); }, 20000));
    EXPECT_EQ(storedSettings(), before);
}

// A switch toggled halfway down the page: the page is rebuilt and stays
// where it was, and its rows are drawn down to the page's foot.
TEST_F(ActionsPageTest, AToggleLeavesThePageWhereItWasAndItsFootIsDrawn) {
    // A low window makes the page taller than its viewport; without a scroll range the test would
    // prove nothing.
    window.resize(1024, 600);
    open();
    QScrollBar* bar = page->scrollview->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page is taller than its window";
    const QRect viewport = page->scrollview->viewport()->geometry();
    EXPECT_EQ(viewport.bottom(), page->scrollview->contentsRect().bottom()) << "a band at the foot where nothing is drawn";
    for (const char* name : {"printSwitch", "gallerySwitch"}) {
        SCOPED_TRACE(name);
        // Half of the present range, worked out anew for each switch because a rebuild may change
        // the page's height.
        const int offset = bar->maximum() / 2;
        bar->setValue(offset);
        UIClosureSwitch* toggle = sw(name);
        ASSERT_TRUE(toggle);
        toggle->setFocus(Qt::MouseFocusReason);  // as a click leaves it
        toggle->click();
        advance(0.5);
        // Fetched again after the toggle, since the rebuild may have replaced the scroll view and
        // its bar.
        bar = page->scrollview->verticalScrollBar();
        EXPECT_EQ(bar->value(), offset);
    }
}

// Goes through the print section in three states: printing on, printing off, and no device
// settings. Every edit is compared with the settings themselves and, where it matters, with what
// the page shows afterwards.
TEST_F(ActionsPageTest, PrintSectionStoresAutoPrintCopiesQRPositionAndOriginals) {
    DeviceSettings device;
    device.printingEnabled = true;
    device.autoPrint = true;
    device.maxCopiesPerPrint = 5;
    device._printQRCodePosition = "right";
    Current::setDeviceSettings(device);
    open();
    auto* qr = page->contentView->findChild<UIClosureSegment*>("qrPositionSegment");
    ASSERT_TRUE(qr);
    // Segments are numbered 0 for "off", 1 for "left" and 2 for "right".
    EXPECT_EQ(qr->selectedSegmentIndex(), 2);
    // Finds the row anew on each call, as its title changes with the auto print switch when the
    // page is rebuilt.
    auto copiesTitle = [&] {
        for (QLabel* l : row("copiesRow")->findChildren<QLabel*>())
            if (l->text() == "Auto print copies" || l->text() == "Max copies per guest session") return l->text();
        return QString();
    };
    EXPECT_EQ(copiesTitle(), "Auto print copies");

    // One number serves two meanings. Turning auto print off keeps the 5, which now limits the
    // copies of a guest session. Turning it on again sets the number to 1, so a guest limit does
    // not become the count of automatic copies.
    sw("autoPrintSwitch")->click();  // off
    EXPECT_FALSE(Current::deviceSettings()->autoPrint);
    EXPECT_EQ(Current::deviceSettings()->maxCopiesPerPrint, 5);
    EXPECT_EQ(copiesTitle(), "Max copies per guest session");
    sw("autoPrintSwitch")->click();  // on again
    EXPECT_TRUE(Current::deviceSettings()->autoPrint);
    EXPECT_EQ(Current::deviceSettings()->maxCopiesPerPrint, 1);
    EXPECT_EQ(copiesTitle(), "Auto print copies");

    auto* copies = page->contentView->findChild<UIClosureSlider*>("copiesSlider");
    // The position is rounded to the nearest whole number, with halves going up: 2.5 stores 3, 1.4
    // stores 1 and 19.5 stores 20.
    for (const auto& [position, stored] : {std::pair{2.5, 3}, std::pair{1.4, 1}, std::pair{19.5, 20}}) {
        copies->setSliderPosition(position);
        EXPECT_EQ(Current::deviceSettings()->maxCopiesPerPrint, stored) << position;
    }

    for (const auto& [index, raw] : {std::pair{0, "off"}, std::pair{1, "left"}, std::pair{2, "right"}}) {
        qr->setSelectedSegmentIndex(index);
        // The handler is called directly after the index is set, so the check does not depend on a
        // programmatic change sending a signal.
        page->addQRToPrintsChanged(qr);
        EXPECT_EQ(Current::deviceSettings()->_printQRCodePosition, std::optional<QString>(raw));
    }
    sw("canPrintOriginalsSwitch")->click();
    EXPECT_TRUE(Current::deviceSettings()->canPrintOriginals);

    // Printing off: the combined switches show off; auto print still stores.
    device = *Current::deviceSettings();
    device.printingEnabled = false;
    device._printQRCodePosition = "middle";
    Current::setDeviceSettings(device);
    page->build();
    EXPECT_EQ(state("autoPrintSwitch"), "off");
    EXPECT_EQ(state("canPrintOriginalsSwitch"), "off");
    EXPECT_EQ(page->contentView->findChild<UIClosureSegment*>("qrPositionSegment")->selectedSegmentIndex(), 0);  // unknown text
    // The switch shows off, so the click asks for on and true is stored. It still reads off
    // afterwards, because printing itself is off.
    sw("autoPrintSwitch")->click();
    EXPECT_TRUE(Current::deviceSettings()->autoPrint);
    EXPECT_EQ(state("autoPrintSwitch"), "off");

    // Without device settings: defaults, and nothing is written.
    Current::setDeviceSettings(std::nullopt);
    page->build();
    // With no settings to read, the slider shows its default of 4 copies and the position segment
    // shows "off".
    EXPECT_EQ(page->contentView->findChild<UIClosureSlider*>("copiesSlider")->value(), 4.f);
    EXPECT_EQ(page->contentView->findChild<UIClosureSegment*>("qrPositionSegment")->selectedSegmentIndex(), 0);
    sw("autoPrintSwitch")->click();
    sw("printSwitch")->click();
    qr = page->contentView->findChild<UIClosureSegment*>("qrPositionSegment");
    qr->setSelectedSegmentIndex(2);
    page->addQRToPrintsChanged(qr);
    // None of the edits above may create settings where there were none.
    EXPECT_FALSE(Current::deviceSettings());
}

TEST_F(ActionsPageTest, GalleryFactsAndPasscodes) {
    // Read from the platform's clock, the one the tests advance, so that the expiry dates below
    // count from the same time as the page.
    const QDateTime now = platform::Clock::shared().currentDate();
    // An expiry date gives "Expires on" with the days left, otherwise the number of days until
    // expiry is shown. Storage is in units of 1024 bytes: 2048 of them are 2,097,152 bytes, shown
    // as 2.1 MB. Passcodes keep their first character and hide the rest, so "4711" becomes "4" and
    // three dots, while "x" stays whole. An empty passcode counts as none.
    const struct {
        qint64 media;
        std::optional<qint64> kBytes;
        std::optional<QDateTime> expiry;
        std::optional<qint64> days;
        std::optional<QString> passcode, superPasscode;
        QString storage, expiryRow, expiryValue, passcodeText, superText;
    } cases[] = {
        {0, std::nullopt, std::nullopt, 30, std::nullopt, std::nullopt, "missing", "Once uploads start, expires in", "30 days", "no passcode", "not set"},
        {3, 2048, now, std::nullopt, QString("4711"), QString("x"), "2.1 MB", "Expires on", "0 days", QString("4") + QString(3, QChar(0x2022)), "x"},
        {1, std::nullopt, now.addDays(10), std::nullopt, QString(""), QString("ab"), "0 bytes", "Expires on", "10 days", "no passcode", QString("a") + QChar(0x2022)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiryValue.toStdString());
        // A copy is changed and put back as the whole cache, then the page is built from it.
        Gallery g = Gallery::cache()["g1"];
        g.mediaCount = c.media;
        g.kBytes = c.kBytes;
        g.expiryDate = c.expiry;
        g.numberOfDaysTilExpiry = c.days;
        g.passcode = c.passcode;
        g.superPasscode = c.superPasscode;
        Gallery::setCache({{"g1", g}});
        if (!page) open();
        else page->build();
        EXPECT_EQ(value("Media stored").contains(QString::number(c.media)), true);
        const QString storage = value("Storage used");
        EXPECT_TRUE(storage == c.storage || storage.contains(c.storage)) << storage.toStdString();
        ASSERT_TRUE(row(c.expiryRow));
        EXPECT_TRUE(value(c.expiryRow).contains(c.expiryValue)) << value(c.expiryRow).toStdString();
        EXPECT_EQ(value("Passcode"), c.passcodeText);
        EXPECT_EQ(value("Super passcode"), c.superText);
    }
    // A change of the stored gallery reaches the visible page.
    writeDoc(galleryStore(), {"tenants-v1", "t1", "galleries", "g1"}, galleryDoc({{"mediaCount", 7}}));
    // The change travels from the store through the listener into the cache, which is awaited
    // first; the visible page then gets 0.3 s to follow.
    ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::cache().value("g1").mediaCount == 7; }));
    advance(0.3);
    // The number stands between markup brackets, so matching them too keeps a 7 inside a longer
    // number, such as 17, from passing.
    EXPECT_TRUE(value("Media stored").contains(">7<"));
}

TEST_F(ActionsPageTest, MissingEventGalleryOrTenantClosesTheSettings) {
    // Each entry removes one thing the page needs: the cached event, the cached gallery, the
    // event's link to its gallery, or the account's tenants.
    const std::function<void()> breaks[] = {
        [] { Event::setCache({}); },
        [] { Gallery::setCache({}); },
        [] { Event::cache()["ev1"].galleryId = std::nullopt; },
        [] {
            QVariantMap account = *Current::userAccount();
            account.remove("brismereTenants");
            Current::setUserAccount(account);
        },
    };
    int n = 0;
    for (const auto& breakIt : breaks) {
        SCOPED_TRACE(n++);
        // Copies are taken before the break and put back after it, so each round starts from a
        // complete state and tests one loss alone.
        const Event keptEvent = Event::cache().value("ev1");
        const Gallery keptGallery = Gallery::cache().value("g1");
        const QVariantMap keptAccount = *Current::userAccount();
        open();
        ASSERT_EQ(container->currentCard, page);
        breakIt();
        // The page is built again by hand, so it meets the loss at a known moment; closing then
        // takes some time to finish.
        page->build();
        advance(0.5);
        EXPECT_FALSE(container->currentCard);
        Event::setCache({{"ev1", keptEvent}});
        Gallery::setCache({{"g1", keptGallery}});
        Current::setUserAccount(keptAccount);
        // The next round gets a new container, so nothing left over from the closed card can
        // affect it.
        delete container.data();
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    }
}

TEST_F(ActionsPageTest, TheGalleryAddressIsOpenedOrCopiedOnlyOnTheGallerySite) {
    std::optional<QUrl> opened;
    // Stands in for the web page screen: it records the requested address and returns a
    // placeholder, so no page is loaded.
    setWebPageScreenMaker([&](const WebPageOptions& options) -> platform::ui::ViewController* {
        opened = options.request;
        return new PlaceholderViewController("Web", "WebPage");
    });
    QGuiApplication::clipboard()->setText("before");
    writeDoc(galleryStore(), {"tenants-v1", "t1", "galleries", "g1"}, galleryDoc({{"url", base + "/gallery/t1/g1?token=abc#top"}}));
    open();

    click("copyGalleryLink");
    ASSERT_TRUE(testsupport::spinUntil([&] { return alert() != nullptr; }, 20000));
    // The copied link loses its query and with it the token, but keeps the fragment:
    // "g1?token=abc#top" becomes "g1#top".
    const QString link = base + "/gallery/t1/g1#top";
    EXPECT_EQ(alert()->alertTitle(), "Gallery link copied to clipboard");
    EXPECT_EQ(alert()->message(), link);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    alert()->trigger(0);
    advance(0.5);

    click("viewGallery");
    ASSERT_TRUE(testsupport::spinUntil([&] { return opened.has_value(); }, 20000));
    // Viewing, unlike copying, uses the full address including the token.
    EXPECT_EQ(*opened, QUrl(base + "/gallery/t1/g1?token=abc#top"));
    ASSERT_TRUE(page->presentedViewController());
    // The web page has to be gone before the next step, as alert() looks at whatever the page is
    // presenting.
    page->presentedViewController()->dismiss(false);
    advance(0.5);

    // An address of another site is neither copied nor opened.
    opened.reset();
    QGuiApplication::clipboard()->setText("before");
    writeDoc(galleryStore(), {"tenants-v1", "t1", "galleries", "g1"}, galleryDoc({{"url", "https://elsewhere.example/g1"}}));
    for (const char* button : {"copyGalleryLink", "viewGallery"}) {
        SCOPED_TRACE(button);
        click(button);
        ASSERT_TRUE(testsupport::spinUntil([&] { return alert() != nullptr; }, 20000));
        EXPECT_EQ(alert()->alertTitle(), "Error");
        alert()->trigger(0);
        advance(0.5);
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST_F(ActionsPageTest, AGalleryServiceThatDoesNotAnswerTimesOut) {
    // Records requests and holds those under "/hold" without answering until release() is called.
    backendtest::RecordingServer silent;
    open();
    for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
        APIBrismere::shared().setBaseAddresses(env, {silent.base() + "/hold", base});
    click("copyGalleryLink");
    // The clock may be moved once the request has arrived. An earlier jump could pass before the
    // fetch had begun, and its time-out would then still lie ahead.
    ASSERT_TRUE(testsupport::spinUntil([&] { return silent.recorded().size() == 1; }, 20000));
    EXPECT_FALSE(alert());
    advancePastFetchTimeout();
    ASSERT_TRUE(testsupport::spinUntil([&] { return alert() != nullptr; }, 20000));
    EXPECT_EQ(alert()->alertTitle(), "Error");
    alert()->trigger(0);
    advance(0.5);

    // A page that went away drops the answer.
    QGuiApplication::clipboard()->setText("before");
    click("copyGalleryLink");
    // The second request must be under way before the page is closed, so that an answer is really
    // outstanding when it goes.
    ASSERT_TRUE(testsupport::spinUntil([&] { return silent.recorded().size() == 2; }, 20000));
    container->popCard();
    advance(0.5);
    // The fetch times out while the service still holds it: the session's
    // queue aborts it and hands the answer to the main queue.
    advancePastFetchTimeout();
    // Background work is finished first and the main queue drained after it, because the aborted
    // fetch passes its answer from the one to the other. In the reverse order the answer could
    // still arrive after the checks.
    ASSERT_TRUE(platform::DispatchQueue::waitForBackgroundWork(std::chrono::seconds(10)));
    ASSERT_TRUE(testsupport::drainMainQueue());
    silent.release();
    // The page itself is deleted, not just hidden, so nothing kept it alive for the late answer.
    // No alert may appear on the root either, and the clipboard keeps its text.
    EXPECT_FALSE(page);
    EXPECT_FALSE(root.presentedViewController());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}
