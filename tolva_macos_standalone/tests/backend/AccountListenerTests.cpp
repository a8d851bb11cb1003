// The account's live queries on the embedded store: they start with a
// signed-in user and stop at sign-out, templates get one document listener
// per id, and the gallery tenant's galleries and site follow its sign-in.
#include "tests/model/ModelStoreSupport.h"
#include "tests/model/ModelTestSupport.h"

#include "services/GoogleEnvSwitcher.h"
#include "backend/Database.h"
#include "model/DataChangeMetadataKey.h"
#include "model/Event.h"
#include "platform/cloud/Auth.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <thread>

using namespace tolva;
using namespace modeltest;

namespace {

// The single owner is what decides whether the events listener picks the record up: the tests pass
// the signed-in uid for events that must arrive and "someone" for one that must not. The other
// fields are the same in each event.
QVariantMap eventDocument(const QString& name, const QString& owner, const QDateTime& date) {
    return {{"name", name}, {"tenantId", "t1"}, {"galleryId", "g1"}, {"colors", QVariantList{}}, {"owners", QVariantList{owner}}, {"date", date}};
}

// The owner is a uid, "public" or "reseller-" followed by a reseller uid, the three forms that the
// attract-screen query is tested with. The fixed noon UTC date serves as both created and modified
// date, so the record is the same on each run. The lower-cased name has to be stored beside the
// name: "Own" gives "own".
QVariantMap attract(const QString& name, const QString& owner) {
    const QDateTime at(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    return {{"owners", QVariantList{owner}},
            {"name", name},
            {"nameInsensitive", name.toLower()},
            {"schemaVersion", 1},
            {"layers", QVariantList{QVariantMap{{"type", "color"}, {"color", QVariantMap{{"hex", "#000000"}}}}}},
            {"sizePixels", QVariantList{1920, 1080}},
            {"createdDate", at},
            {"modifiedDate", at}};
}

// Same owner forms as the attract screens, but without dates. The one media layer carries an order
// and a resizing behaviour, and the scene list is present though empty.
QVariantMap templateDocument(const QString& name, const QString& owner) {
    return {{"owners", QVariantList{owner}},
            {"name", name},
            {"nameInsensitive", name.toLower()},
            {"sizePixels", QVariantList{1800, 1200}},
            {"schemaVersion", 1},
            {"layers", QVariantList{QVariantMap{{"type", "media"}, {"resizingBehavior", "none"}, {"order", 1}}}},
            {"scenes", QVariantList{}}};
}

QVariantMap galleryDocument(const QString& name) {
    return {{"name", name},     {"sessionsOnlyFlag", false},   {"mediaCount", 0},
            {"expired", false}, {"numberOfDaysTilExpiry", 30}, {"date", QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC)},
            {"privilegeFlags", QVariantList{}}};
}

// A site document that decodes as it stands. The gallery test takes "enabled" out of one copy to
// get a document that does not decode, so that field has to stay among these.
QVariantMap siteDocument(const QString& tenant) {
    return {{"enabled", true}, {"imageStorageUrl", "https://img.example"}, {"name", "Site"}, {"tenantId", tenant}, {"uid", "u"}};
}

// Keeps only the info map of each notice, so the size of the list is the number of notices
// received and each entry holds the metadata flags of one of them.
struct EventNotices : IsObserverOfMultipleTypes {
    std::vector<QVariantMap> infos;
    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap& info, const QVariantMap&) override { infos.push_back(info); }
};

// Keeps the paginator's order. A record without an id gives an empty string instead of being
// skipped, so it shows up as a mismatch and not as a shorter list.
QStringList ids(const std::vector<Template>& records) {
    QStringList out;
    for (const auto& r : records) out.append(r.id.value_or(QString()));
    return out;
}

class AccountListeners : public StoreTest {
protected:
    // The store has to be set up before the auth object is asked for. If there is none, the fatal
    // assertion ends the set-up here.
    void SetUp() override {
        StoreTest::SetUp();
        auth = platform::cloud::Auth::auth();
        ASSERT_TRUE(auth);
    }
    // The listener registrations, paginators and site are reached through static members, so they
    // would outlive the test. Both sign-outs therefore run before the auth sign-out and before the
    // base class takes the store down. They may run when nothing was started.
    void TearDown() override {
        Database::TolvaEvents::didSignOut();
        Database::Brismere::didSignOut();
        auth->signOut();
        StoreTest::TearDown();
    }
    // Makes a new account and returns its uid, so each test uses an email of its own. A refused
    // creation fills in the placeholder uid "-", which ends the wait at once instead of letting it
    // run into the timeout.
    QString signIn(const QString& email) {
        std::optional<platform::cloud::Auth::User> user;
        auth->createUser(email, "pw-123456", [&](const auto& u, const auto&) { user = u.value_or(platform::cloud::Auth::User{"-", {}}); });
        EXPECT_TRUE(testsupport::spinUntil([&] { return user.has_value(); }));
        return user->uid;
    }
    // The paginators' first pages have arrived.
    static bool pagesLoaded() {
        // Polled from the moment the listeners are asked for, so each paginator is tested for
        // being there before its loading flag is read.
        return Template::templatesPaginator() && !Template::templatesPaginator()->loading && Template::myTemplatesPaginator() &&
               !Template::myTemplatesPaginator()->loading;
    }
    std::shared_ptr<platform::cloud::Auth> auth;
};

}  // namespace

TEST_F(AccountListeners, StartWithTheSignedInUserAndStopAtSignOut) {
    LogTail log;
    // Called before any sign-in: the call is logged, yet neither registration may come into being,
    // because the queries need a uid to ask for.
    Database::TolvaEvents::addGlobalFirebaseListeners("r1");
    EXPECT_EQ(log.count("Database.TolvaEvents.addGlobalFirebaseListeners()"), 1);
    EXPECT_FALSE(Event::listenerRegistration()) << "nobody is signed in";
    EXPECT_FALSE(AttractScreen::listenerRegistration());

    const QString uid = signIn("listener@example.com");
    const QDateTime day(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    write(db->collection("events-v1").document("e1"), eventDocument("Mine", uid, day));
    // Belongs to another owner, so it would show up in the cache if the query were not limited to
    // the uid.
    write(db->collection("events-v1").document("e2"), eventDocument("Not mine", "someone", day));
    // With reseller "r1" the owners asked for are the uid, "public" and "reseller-r1". The fourth
    // screen belongs to "reseller-r2" and has to stay out.
    auto screens = db->collection("attractScreens-v1");
    write(screens.document("own"), attract("Own", uid));
    write(screens.document("pub"), attract("Public", "public"));
    write(screens.document("res"), attract("Reseller", "reseller-r1"));
    write(screens.document("other"), attract("Other reseller", "reseller-r2"));
    auto templates = db->collection("templates-v1");
    write(templates.document("t-own"), templateDocument("Own", uid));
    write(templates.document("t-pub"), templateDocument("Public", "public"));
    write(templates.document("t-other"), templateDocument("Other", "someone"));

    // Asked twice: one events and one attract-screen listener run.
    Database::TolvaEvents::addGlobalFirebaseListeners("r1");
    Database::TolvaEvents::addGlobalFirebaseListeners("r1");
    ASSERT_TRUE(testsupport::spinUntil([] { return Event::loaded() && AttractScreen::loaded() && pagesLoaded(); }));
    EXPECT_EQ(Event::cache().keys(), QStringList{"e1"});
    EXPECT_EQ(AttractScreen::cache().keys(), (QStringList{"own", "pub", "res"}));
    // The general list holds the user's own and the public templates, the other one only the
    // user's own. "t-other" is in neither.
    EXPECT_EQ(ids(Template::templatesPaginator()->elements), (QStringList{"t-own", "t-pub"}));
    EXPECT_EQ(ids(Template::myTemplatesPaginator()->elements), QStringList{"t-own"});
    EXPECT_TRUE(Template::cache().isEmpty()) << "no listener on the whole templates collection";

    // A burst of changes: one notice 0.3 s after the last, with the metadata.
    auto notices = std::make_shared<EventNotices>();
    Event::observersOfMultipleTypes().addObserver(notices);
    // Longer than the 0.3 s delay, so a notice still due from the first load goes out now and is
    // cleared below. Otherwise it would be counted with the burst.
    advance(0.5);
    notices->infos.clear();
    LogTail burst;
    write(db->collection("events-v1").document("e3"), eventDocument("Second", uid, day.addDays(1)));
    ASSERT_TRUE(testsupport::spinUntil([] { return Event::cache().contains("e3"); }));
    advance(0.1);
    write(db->collection("events-v1").document("e4"), eventDocument("Third", uid, day.addDays(2)));
    ASSERT_TRUE(testsupport::spinUntil([] { return Event::cache().contains("e4"); }));
    // Two writes give two log lines. A second listener left by the repeated start above would make
    // it four.
    EXPECT_EQ(burst.count("FirebaseBackedObject<Event> snapshotlistener, docs-count="), 2) << "one listener, one snapshot per change";
    // Counted from the second change. By now 0.39 s have passed since the first one, so a delay
    // that was not restarted would already have fired. The next 0.02 s bring it to 0.31 s after
    // the second change, and exactly one notice is due.
    advance(0.29);
    EXPECT_TRUE(notices->infos.empty());
    advance(0.02);
    ASSERT_EQ(notices->infos.size(), 1u);
    EXPECT_FALSE(metadataFlag(notices->infos[0], DataChangeMetadataKey::isError));
    EXPECT_TRUE(metadataFlag(notices->infos[0], DataChangeMetadataKey::sourceIsFirebase));
    Event::observersOfMultipleTypes().removeObserver(notices.get());

    // Sign-out stops the listeners, empties the page lists and keeps the caches.
    Database::updateTemplateListeners({"t-own"});
    // The document has to be cached under its old name first, since the check after sign-out is
    // that a rename no longer reaches it.
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache().contains("t-own"); }));
    Database::TolvaEvents::didSignOut();
    EXPECT_FALSE(Event::listenerRegistration());
    EXPECT_FALSE(AttractScreen::listenerRegistration());
    EXPECT_TRUE(Template::listenerRegistrations().empty());
    // The paginator objects are still there after sign-out and are only reset: no operation under
    // way, no elements and no last document to continue from.
    for (const auto& paginator : {Template::templatesPaginator(), Template::myTemplatesPaginator()}) {
        EXPECT_EQ(paginator->op, Paginator<Template>::Op::none());
        EXPECT_TRUE(paginator->elements.empty());
        EXPECT_FALSE(paginator->lastSnapshotDoc);
    }
    write(db->collection("events-v1").document("e5"), eventDocument("After", uid, day));
    write(templates.document("t-own"), templateDocument("Renamed", uid));
    // That something does not arrive cannot be polled for, so the main queue is drained and the
    // clock moved on to give a listener still running its chance to deliver.
    drainMain();
    advance(0.1);
    EXPECT_FALSE(Event::cache().contains("e5"));
    // The three are e1, e3 and e4: sign-out keeps what was cached, and e5 came too late.
    EXPECT_EQ(Event::cache().size(), 3);
    EXPECT_EQ(Template::cache()["t-own"].name, "Own");

    // With nothing running it still logs and resets.
    LogTail again;
    Database::TolvaEvents::didSignOut();
    EXPECT_EQ(again.count("Database.TolvaEvents.didSignOut()"), 1);
}

// An empty reseller uid is not treated as no reseller. The owner asked for becomes "reseller-"
// plus nothing, which matches the bare document but not "reseller-r1", as owners are compared
// whole and not by their beginning.
TEST_F(AccountListeners, AnEmptyResellerUidStillAsksForTheResellerPrefix) {
    const QString uid = signIn("noreseller@example.com");
    auto screens = db->collection("attractScreens-v1");
    write(screens.document("bare"), attract("Bare prefix", "reseller-"));
    write(screens.document("res"), attract("Reseller", "reseller-r1"));
    Database::TolvaEvents::addGlobalFirebaseListeners("");
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::loaded(); }));
    EXPECT_EQ(AttractScreen::cache().keys(), QStringList{"bare"});
    (void)uid;
}

TEST_F(AccountListeners, OneDocumentListenerPerTemplateId) {
    const QString uid = signIn("templates@example.com");
    auto templates = db->collection("templates-v1");
    write(templates.document("a"), templateDocument("A", uid));
    write(templates.document("b"), templateDocument("B", uid));

    Database::updateTemplateListeners({"b"});
    LogTail log;
    // "b" already has a listener and "a" is named twice, so only one "a" is added. The newline in
    // the expected log text makes sure that no other id follows it.
    Database::updateTemplateListeners({"a", "b", "a"});
    EXPECT_EQ(log.count("Database updateTemplateListeners: adding listeners for templateIds: a\n"), 1) << log.text().toStdString();
    ASSERT_EQ(Template::listenerRegistrations().size(), 2u);
    // Registrations are kept in the order they were added, so "a" comes after the earlier "b"
    // although the call named it first.
    EXPECT_EQ(Template::listenerRegistrations()[1].second, "a");

    LogTail quiet;
    // Neither an empty list nor a list of known ids logs anything, and an empty list does not
    // remove the listeners that are running.
    Database::updateTemplateListeners({});
    Database::updateTemplateListeners({"a", "b"});
    EXPECT_EQ(quiet.count("updateTemplateListeners"), 0);
    EXPECT_EQ(Template::listenerRegistrations().size(), 2u);
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache().size() == 2; }));

    // After sign-out the same ids are listened to anew.
    Database::TolvaEvents::didSignOut();
    LogTail later;
    Database::updateTemplateListeners({"a"});
    EXPECT_EQ(later.count("adding listeners for templateIds: a"), 1);
    EXPECT_EQ(Template::listenerRegistrations().size(), 1u);
    // The cache kept "A" through the sign-out, so only a change written now proves that the new
    // listener delivers.
    write(templates.document("a"), templateDocument("A2", uid));
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache()["a"].name == "A2"; }));
}

TEST_F(AccountListeners, GalleriesAndTheSiteOfTheTenant) {
    auto galleries = galleryDb->collection("tenants-v1/t1/galleries");
    write(galleries.document("g1"), galleryDocument("One"));
    write(galleryDb->collection("tenants-v1/t2/galleries").document("gx"), galleryDocument("Other tenant"));
    auto sites = galleryDb->collection("sites");
    // Without "enabled" this site cannot be decoded. Its id sorts before the two good ones, so the
    // load has to pass over it and not give up at the first document.
    write(sites.document("a-broken.example"), with(siteDocument("t1"), "enabled", absent()));
    write(sites.document("b-first.example"), siteDocument("t1"));
    write(sites.document("c-second.example"), siteDocument("t1"));

    const QString base = webSiteURL(GoogleEnvSwitcher::Site::guestGallery, GoogleEnvSwitcher::shared().env()).toString();
    // With no site the address falls back to the guest gallery of the current environment, with
    // "/of/" and the tenant before the slug.
    EXPECT_EQ(Database::Brismere::sessionWebAddress("t1", "slug", "s1"), base + "/of/t1/slug/s/s1") << "no site loaded yet";

    // The gallery sign-in check calls from another thread.
    std::thread caller([] { Database::Brismere::addGlobalFirebaseListeners("t1"); });
    // Only the call itself is over after the join. The galleries and the site arrive later and are
    // waited for below.
    caller.join();
    ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::loaded() && Database::Brismere::site().has_value(); }));
    EXPECT_EQ(Gallery::cache().keys(), QStringList{"g1"});
    EXPECT_EQ(Database::Brismere::site()->id, QString("b-first.example"));

    struct Case {
        const char* tenant;
        QString address;
    };
    // Only the tenant of the loaded site gets the site's own host, and its address leaves the
    // tenant out. "T1" differs from "t1" in case alone and still gets the fallback, so the
    // comparison is case-sensitive.
    for (const Case& c : {Case{"t1", "https://b-first.example/party/s/S1"}, Case{"t2", base + "/of/t2/party/s/S1"},
                          Case{"T1", base + "/of/T1/party/s/S1"}})
        EXPECT_EQ(Database::Brismere::sessionWebAddress(c.tenant, "party", "S1"), c.address) << c.tenant;

    // Sign-out stops the galleries listener and keeps the site and the cache.
    Database::Brismere::didSignOut();
    EXPECT_FALSE(Gallery::listenerRegistration());
    write(galleries.document("g2"), galleryDocument("Two"));
    drainMain();
    advance(0.1);
    EXPECT_EQ(Gallery::cache().keys(), QStringList{"g1"});
    EXPECT_TRUE(Database::Brismere::site());

    // A tenant without a readable site keeps the site loaded before.
    Database::Brismere::addGlobalFirebaseListeners("t2");
    // The arrival of "gx" shows that the second start took effect. No site names t2, and the drain
    // after it gives the site query time to answer before the old site is checked.
    ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::cache().contains("gx"); }));
    drainMain();
    EXPECT_EQ(Database::Brismere::site()->tenantId, "t1");
}
