// Record caches fed by live queries on the embedded store, their observer
// notifications, and writing records back.

#include "ModelStoreSupport.h"
#include "ModelTestSupport.h"
#include "model/DataChangeMetadataKey.h"
#include "model/Event.h"
#include "model/FirebaseDataDidChange.h"
#include "model/FirebaseBackedObject.h"
#include "platform/cloud/FieldValue.h"
#include "session/Current.h"

#include <typeindex>

using namespace tolva;
using namespace modeltest;

namespace {

// One date serves as both creation and modification time. A different owner keeps a document out
// of the queries made for u1.
QVariantMap attract(const QString& name, const QDateTime& modified, const QString& owner = "u1") {
    return {{"owners", QVariantList{owner}},
            {"name", name},
            {"schemaVersion", 1},
            {"layers", QVariantList{QVariantMap{{"type", "color"}, {"color", QVariantMap{{"hex", "#000000"}}}}}},
            {"sizePixels", QVariantList{1920, 1080}},
            {"createdDate", modified},
            {"modifiedDate", modified}};
}

// Moments within one fixed hour, so minute must stay in 0 to 59; beyond that QTime is invalid.
QDateTime at(int minute) { return QDateTime(QDate(2024, 6, 1), QTime(12, minute), Qt::UTC); }

// Records every telling of both lists.
struct Recorder : IsObserverOfMultipleTypes {
    struct Told {
        QStringList ids;
        QVariantMap info;
        // Filled only in multi, as the typed callback isn't given the previous cache.
        QStringList previousIds;
    };
    std::vector<Told> typed;
    std::vector<Told> multi;
    // Runs parallel to multi: the entry at an index belongs to the telling at the same index.
    std::vector<std::type_index> types;

    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override {
        multi.push_back({values.keys(), info, previousValues.keys()});
        types.push_back(type);
    }
};

// Puts one recorder into both observer lists of T. The lists don't keep it alive, so the caller
// has to hold the returned pointer for as long as it wants to be told.
template <class T>
std::shared_ptr<Recorder> observe() {
    auto recorder = std::make_shared<Recorder>();
    // The callback gets the recorder as an argument. Capturing the shared pointer instead would
    // keep it alive and hide the case of a dead observer.
    T::observers().template addObserver<Recorder>(
        recorder, [](Recorder& r, const typename T::Cache& cache, const QVariantMap& info) {
            r.typed.push_back({cache.keys(), info, {}});
        });
    T::observersOfMultipleTypes().addObserver(std::static_pointer_cast<IsObserverOfMultipleTypes>(recorder));
    return recorder;
}

class RecordCacheTest : public StoreTest {
protected:
    // The attract-screen live query as the backend client attaches it.
    void listenToAttractScreens(const QVariantList& owners = {"u1", "public", "reseller-r1"}) {
        // A listener from an earlier call goes first, or two queries would take turns replacing
        // the same cache.
        if (auto& old = AttractScreen::listenerRegistration()) old->remove();
        AttractScreen::listenerRegistration() =
            db->collection("attractScreens-v1")
                .whereFieldArrayContainsAny("owners", owners)
                .order("modifiedDate", true)
                .addSnapshotListener([](const auto& snapshot, const auto& error) {
                    // With false the snapshot replaces the cache, so a document that leaves the
                    // result or turns unreadable disappears from it. Templates pass true and keep
                    // theirs.
                    AttractScreen::snapshotListener(snapshot, error, false);
                });
        keep(AttractScreen::listenerRegistration());
    }
};

TEST_F(RecordCacheTest, SnapshotsReplaceTheCacheAndABurstIsToldOnce) {
    auto screens = db->collection("attractScreens-v1");
    write(screens.document("a"), attract("Alpha", at(1)));
    write(screens.document("b"), with(attract("Beta", at(2)), "id", "not-b"));
    write(screens.document("c"), attract("Gamma", at(3)));
    write(screens.document("d"), attract("Delta", at(4)));
    // Matches the query but can't be decoded without a name, while the next one, owned by u2,
    // isn't matched at all. That is how the log comes to 5 documents and 4 decoded.
    write(screens.document("bad"), with(attract("Broken", at(5)), "name", absent()));
    write(screens.document("other"), attract("Other", at(6), "u2"));
    const auto recorder = observe<AttractScreen>();

    LogTail log;
    listenToAttractScreens();
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::loaded(); }));
    EXPECT_EQ(AttractScreen::cache().keys(), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(AttractScreen::cache()["b"].id, QString("b"));  // the document's id, not its field
    EXPECT_EQ(log.count("FirebaseBackedObject<AttractScreen> snapshotlistener, docs-count=5 decoded-count=4"), 1);
    EXPECT_EQ(log.count("some docs didn't decode"), 1);

    // Two more snapshots, 0.1 s apart: still nothing told until 0.3 s after the last.
    advance(0.1);
    write(screens.document("e"), attract("Epsilon", at(7)));
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::cache().contains("e"); }));
    advance(0.1);
    write(screens.document("a"), with(attract("Alpha", at(8)), "name", absent()));  // turns unreadable
    ASSERT_TRUE(testsupport::spinUntil([] { return !AttractScreen::cache().contains("a"); }));
    // With snapshots at about 0, 0.1 and 0.2 s, the clock now stands at 0.49 s, just inside the
    // wait that the last one started anew. The 0.02 s below takes it past 0.5 s.
    advance(0.29);
    EXPECT_TRUE(recorder->typed.empty());
    EXPECT_TRUE(recorder->multi.empty());
    advance(0.02);

    ASSERT_EQ(recorder->typed.size(), 1u);
    ASSERT_EQ(recorder->multi.size(), 1u);
    // The observers hear only the final state; that "a" was cached in between shows up just in the
    // previous values.
    const QStringList latest{"b", "c", "d", "e"};
    EXPECT_EQ(recorder->typed[0].ids, latest);
    EXPECT_FALSE(metadataFlag(recorder->typed[0].info, DataChangeMetadataKey::isError));
    EXPECT_TRUE(metadataFlag(recorder->typed[0].info, DataChangeMetadataKey::sourceIsFirebase));
    EXPECT_EQ(recorder->multi[0].ids, latest);
    EXPECT_EQ(recorder->multi[0].previousIds, (QStringList{"a", "b", "c", "d", "e"}));  // the cache before the last
    EXPECT_EQ(recorder->types[0], std::type_index(typeid(AttractScreen)));
    EXPECT_EQ(log.count("HasObserver(AttractScreen) tellObserversDataDidUpdate - 4 values"), 1);
    // Well beyond another wait, to show that the earlier snapshots left no telling of their own
    // behind.
    advance(1);
    EXPECT_EQ(recorder->multi.size(), 1u);
}

// Waiting uploads and sends may need any cached record type: each type's
// snapshot has the action queue look again, whether or not its documents
// decode; a failed query changes nothing and nudges nothing.
TEST_F(RecordCacheTest, EveryCachedTypesSnapshotNudgesTheActionQueue) {
    using Listener = void (*)(const std::optional<QuerySnapshot>&, const std::optional<platform::Error>&, bool);
    struct Case {
        const char* type;
        // Galleries are kept in a second store, so the collection has to be opened there.
        bool galleryStore;
        QString collection;
        Listener listener;
        bool merge;
    };
    const Case cases[] = {
        {"Event", false, Event::collection, &Event::snapshotListener, false},
        {"AttractScreen", false, AttractScreen::collectionPath, &AttractScreen::snapshotListener, false},
        {"Template", false, Template::collectionPath, &Template::snapshotListener, true},
        {"Gallery", true, *Gallery::pathToCollection(QStringLiteral("t1")), &Gallery::snapshotListener, false},
    };
    int nudges = 0;
    setFirebaseDataDidChangeHandler([&] { ++nudges; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto collection = (c.galleryStore ? galleryDb : db)->collection(c.collection);
        write(collection.document("x"), {{"owners", QVariantList{"u1"}}});
        // Reset for each type, so that both counts below belong to this type alone.
        nudges = 0;

        LogTail log;
        const QString applied = QStringLiteral("FirebaseBackedObject<%1> snapshotlistener, docs-count=1").arg(c.type);
        keep(collection.addSnapshotListener(
            [listener = c.listener, merge = c.merge](const auto& snapshot, const auto& error) { listener(snapshot, error, merge); }));
        ASSERT_TRUE(testsupport::spinUntil([&] { return log.count(applied) == 1; }));
        drainMain();
        EXPECT_EQ(nudges, 1);

        bool failed = false;
        keep(collection.whereFieldArrayContainsAny("owners", {})
                 .addSnapshotListener([&, listener = c.listener](const auto& snapshot, const auto& error) {
                     listener(snapshot, error, c.merge);
                     // Set after the listener has returned, so once the wait ends the error has
                     // been handled and the count can be read.
                     failed = !snapshot && error;
                 }));
        ASSERT_TRUE(testsupport::spinUntil([&] { return failed; }));
        drainMain();
        // Still the one nudge from the good snapshot; the error added none.
        EXPECT_EQ(nudges, 1);
    }
    // The handler refers to the local counter, so it must be taken out before the test returns.
    setFirebaseDataDidChangeHandler({});
}

TEST_F(RecordCacheTest, AFailedQueryKeepsTheCacheAndTellsAnError) {
    auto screens = db->collection("attractScreens-v1");
    write(screens.document("a"), attract("Alpha", at(1)));
    listenToAttractScreens();
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::loaded(); }));
    // Longer than the 0.3 s wait, so the telling for the first snapshot is over before the
    // recorder joins and the error is the only one it gets.
    advance(0.5);
    auto recorder = observe<AttractScreen>();

    // An invalid query (an empty value list) answers with an error.
    LogTail log;
    bool failed = false;
    keep(screens.whereFieldArrayContainsAny("owners", {}).addSnapshotListener([&](const auto& snapshot, const auto& error) {
        AttractScreen::snapshotListener(snapshot, error, false);
        failed = !snapshot && error;
    }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed; }));
    EXPECT_EQ(AttractScreen::cache().keys(), QStringList{"a"});
    EXPECT_EQ(log.count("FirebaseBackedObject<AttractScreen> snapshotlistener: ERROR, no snapshot: "), 1);
    advance(0.31);
    ASSERT_EQ(recorder->multi.size(), 1u);
    EXPECT_TRUE(metadataFlag(recorder->multi[0].info, DataChangeMetadataKey::isError));
    // The error is told with the kept cache as the previous values, even though no record changed.
    EXPECT_EQ(recorder->multi[0].previousIds, QStringList{"a"});
}

TEST_F(RecordCacheTest, DeadObserversAreDroppedWithOneLine) {
    auto screens = db->collection("attractScreens-v1");
    write(screens.document("a"), attract("Alpha", at(1)));
    auto stays = observe<AttractScreen>();
    auto goes = observe<AttractScreen>();
    // Drops the only owner while both lists still hold an entry for it. The lists find out at the
    // next telling.
    goes.reset();
    listenToAttractScreens();
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::loaded(); }));
    LogTail log;
    advance(0.31);
    EXPECT_EQ(stays->typed.size(), 1u);
    EXPECT_EQ(log.count("HasObserver(AttractScreen) tellObserversDataDidUpdate: removed 1 dead blocks"), 1);
    // The list for multiple types had its own dead entry and logs its own line for it.
    EXPECT_EQ(log.count("HasObserverOfMultipleTypes("), 1);

    // Starts reading anew: the dead entry was removed at the first telling, so the second has
    // nothing to report.
    LogTail quiet;
    write(screens.document("b"), attract("Beta", at(2)));
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::cache().size() == 2; }));
    advance(0.31);
    EXPECT_EQ(stays->typed.size(), 2u);
    EXPECT_EQ(quiet.count("dead blocks"), 0);
}

TEST_F(RecordCacheTest, AttractScreensSortByName) {
    struct Case {
        std::optional<QString> insensitiveA, insensitiveB;
        QStringList order;
    };
    // Names "b" and "A".
    const Case cases[] = {
        {"b", "a", {"A", "b"}},
        {std::nullopt, "a", {"A", "b"}},  // compared as stored: upper case first
    };
    int round = 0;
    for (const Case& c : cases) {
        auto screens = db->collection(QStringLiteral("attractScreens-v1"));
        // Earlier rounds leave their documents in the store, so each round has its own owner and
        // its query finds just its two.
        const QString owner = QStringLiteral("sort%1").arg(++round);
        QVariantMap b = attract("b", at(1), owner), a = attract("A", at(2), owner);
        if (c.insensitiveA) b.insert("nameInsensitive", *c.insensitiveA);
        if (c.insensitiveB) a.insert("nameInsensitive", *c.insensitiveB);
        write(screens.document(owner + "b"), b);
        write(screens.document(owner + "a"), a);
        // Still true from the round before. Without the reset the wait below would end at once and
        // the old records would be sorted.
        AttractScreen::setLoaded(false);
        listenToAttractScreens({owner});
        ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::loaded(); }));
        QStringList names;
        for (const AttractScreen& s : AttractScreen::sortedByName()) names.append(s.name);
        EXPECT_EQ(names, c.order) << round;
    }
    // B before a when compared as stored.
    AttractScreen upper, lower;
    upper.name = "B";
    lower.name = "a";
    // The ids run against the expected order: "1" holds the lower-case name, so a list left in the
    // order of the ids would fail.
    AttractScreen::setCache({{"1", lower}, {"2", upper}});
    // No listener runs at this point, so the step that follows a snapshot is called by hand for
    // the cache just set.
    AttractScreen::didApplySnapshot(firebaseChangeMetadata(false), {});
    EXPECT_EQ(AttractScreen::sortedByName().front().name, "B");
}

QVariantMap templateDocument(const QString& name, const QString& owner = "u1") {
    return {{"owners", QVariantList{owner}},
            {"name", name},
            {"sizePixels", QVariantList{1800, 1200}},
            {"schemaVersion", 1},
            {"layers", QVariantList{QVariantMap{{"type", "media"}, {"resizingBehavior", "none"}, {"order", 1}}}},
            {"scenes", QVariantList{}}};
}

// Templates are listened to one document at a time: snapshots add and
// replace, and the program-wide paginators get the cached versions.
TEST_F(RecordCacheTest, TemplatesKeepExistingRecordsAndRefreshThePaginators) {
    auto templates = db->collection("templates-v1");
    write(templates.document("t1"), templateDocument("One"));
    write(templates.document("t2"), templateDocument("Two"));
    // The paginator loads both templates by itself before the listeners start, so the later rename
    // has to reach elements it already holds.
    Template::templatesPaginator() =
        Paginator<Template>::make("templates-v1", "owners", Paginator<Template>::Op::arrayContainsAny({"u1"}), {}, "templates");
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::templatesPaginator()->elements.size() == 2; }));

    LogTail log;
    for (const QString id : {"t1", "t2"}) {
        // Each query matches a single document by its id. Its snapshot therefore knows nothing of
        // the other template, and replacing instead of merging would throw that one out.
        auto registration = templates.whereField(FieldPath::documentId(), Query::Operator::equal, id)
                                .addSnapshotListener([](const auto& snapshot, const auto& error) {
                                    Template::snapshotListener(snapshot, error, true);
                                });
        Template::listenerRegistrations().push_back({registration, id});
        keep(registration);
    }
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache().size() == 2; }));

    write(templates.document("t1"), templateDocument("One, renamed"));
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache()["t1"].name == "One, renamed"; }));
    EXPECT_EQ(Template::templatesPaginator()->elements.front().name, "One, renamed");
    // The renamed template took the place of the old one; it was not added beside it.
    EXPECT_EQ(Template::templatesPaginator()->elements.size(), 2u);

    // Deleted or unreadable: the cached version stays, and no decode error is reported.
    write(templates.document("t2"), with(templateDocument("Two"), "scenes", absent()));
    bool deleted = false;
    templates.document("t1").deleteDocument([&](const auto&) { deleted = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return deleted; }));
    // The deletion's answer doesn't prove that the snapshots have been dealt with, so pending work
    // runs before the cache is checked.
    drainMain();
    EXPECT_EQ(Template::cache().keys(), (QStringList{"t1", "t2"}));
    EXPECT_EQ(log.count("some docs didn't decode"), 0);
    // The list of registrations is shared state and is emptied for later tests.
    Template::listenerRegistrations().clear();
}

TEST_F(RecordCacheTest, PersistChangesMergesTheRecordIntoItsDocument) {
    auto screens = db->collection("attractScreens-v1");
    write(screens.document("a"), with(attract("Alpha", at(1)), "imageStorageUrl", "https://x.example/a.png"));
    listenToAttractScreens();
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::loaded(); }));

    const auto persist = [](const AttractScreen& record, bool keepCreated) {
        // The outer optional tells whether the completion has run, the inner one carries the id,
        // or nothing when the write failed.
        std::optional<std::optional<QString>> answered;
        persistChanges(record, keepCreated, [&](const std::optional<QString>& id) { answered = id; });
        // The answer must arrive later and never inside the call, so callers can rely on their own
        // code after persistChanges running first.
        EXPECT_FALSE(answered) << "completion ran on the caller's stack";
        EXPECT_TRUE(testsupport::spinUntil([&] { return answered.has_value(); }));
        return answered.value_or(std::nullopt);
    };

    LogTail log;
    AttractScreen noId = AttractScreen::cache()["a"];
    noId.id.reset();
    EXPECT_EQ(persist(noId, true), std::nullopt);
    EXPECT_EQ(log.count("FirebaseBackedObject<AttractScreen> persistChanges() - error, missing id or path"), 1);

    // Kept creation date; the optional key left out stays stored (merge).
    AttractScreen edited = AttractScreen::cache()["a"];
    // Resetting a field doesn't delete it in the store: the key is left out of the written
    // document, and a merge leaves keys it isn't given as they were.
    edited.imageStorageUrl.reset();
    edited.name = "Alpha 2";
    const QDateTime now = platform::Clock::shared().currentDate();
    EXPECT_EQ(persist(edited, true), QString("a"));
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::cache()["a"].name == "Alpha 2"; }));
    AttractScreen stored = AttractScreen::cache()["a"];
    EXPECT_EQ(stored.createdDate, at(1));
    EXPECT_EQ(stored.imageStorageUrl, QString("https://x.example/a.png"));
    EXPECT_LE(std::abs(stored.modifiedDate->msecsTo(now)), 1);

    // Without the flag the database sets the creation time; merge fields
    // restrict the write to the named keys.
    edited.name = "Alpha 3";
    // Changed along with the name but not listed in mergeFields, so the stored owners must remain
    // u1 alone.
    edited.owners = {"u1", "public"};
    edited.mergeFields = QStringList{"name"};
    EXPECT_EQ(persist(edited, false), QString("a"));
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::cache()["a"].name == "Alpha 3"; }));
    stored = AttractScreen::cache()["a"];
    EXPECT_EQ(stored.owners, QStringList{"u1"});
    EXPECT_EQ(stored.createdDate, at(1));  // not among the merge fields
    // Without the restriction the same record is written in full: the second owner arrives, and
    // the creation date, no longer kept, is replaced.
    edited.mergeFields.reset();
    EXPECT_EQ(persist(edited, false), QString("a"));
    ASSERT_TRUE(testsupport::spinUntil([] { return AttractScreen::cache()["a"].owners.size() == 2; }));
    EXPECT_NE(AttractScreen::cache()["a"].createdDate, at(1));
    EXPECT_TRUE(AttractScreen::cache()["a"].createdDate.has_value());
}

// Without its backend app configured a record type neither reads nor writes,
// and says so instead of failing later.
TEST(RecordWithoutBackend, ListenersAndWritesReportTheMissingDatabase) {
    platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
    // The premise of the test: with either app configured there would be a database, and the
    // messages expected below would not appear.
    ASSERT_FALSE(CloudApp::instance());
    ASSERT_FALSE(CloudApp::instance(QStringLiteral("brismere")));
    LogTail log;

    // Empty until the callback has run, then true if it was handed no list. Waiting for a value
    // thus tells "not called" from "called without a list".
    std::optional<bool> noList;
    const auto registration = Gallery::addMediaListener(
        Gallery::mediaCollection("t1", "g1"), "g1", [&](const auto& list, const QString&) { noList = !list; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return noList.has_value(); }));
    EXPECT_TRUE(*noList);
    EXPECT_EQ(log.count("Gallery mediaListener: no snapshot. Error: "), 1);
    // A registration is returned even when there is nothing to listen to, so the caller can remove
    // it as usual.
    registration->remove();

    AttractScreen screen("A");
    // The record needs an id here, because a missing one is reported as a different error.
    screen.id = "a";
    std::optional<std::optional<QString>> answered;
    persistChanges(screen, true, [&](const std::optional<QString>& id) { answered = id; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, std::nullopt);
    EXPECT_EQ(log.count("FirebaseBackedObject<AttractScreen> persistChanges() - error, no database"), 1);
}

}  // namespace

TEST(AppContexts, TwoContextsInOneProcessDoNotSeeEachOthersState) {
    // A new context becomes the current one, and the static accessors of the record types then
    // work on its state.
    tolva::AppContext first;
    tolva::Template::setCache({{"a", tolva::Template::blankOneShot(QStringLiteral("u1"), std::nullopt)}});
    tolva::Template::setLoaded(true);
    tolva::StickerSet::retrievedIds().insert(QStringLiteral("s1"));
    tolva::Current::setEventId(QStringLiteral("e1"));
    {
        tolva::AppContext second;
        // The second context starts empty and doesn't inherit: what was set a moment ago belongs
        // to the first.
        EXPECT_TRUE(tolva::Template::cache().isEmpty());
        EXPECT_FALSE(tolva::Template::loaded());
        EXPECT_TRUE(tolva::StickerSet::retrievedIds().isEmpty());
        EXPECT_FALSE(tolva::Current::eventId());
        tolva::Template::setCache({{"b", tolva::Template::blankOneShot(QStringLiteral("u2"), std::nullopt)}});
        tolva::Current::setEventId(QStringLiteral("e2"));
        EXPECT_EQ(tolva::Template::cache().keys(), QStringList{"b"});
    }
    // When the inner context ends the outer one is current again, and its cache, flags and ids are
    // as they were before, untouched by the "b" and "e2" set meanwhile.
    EXPECT_EQ(&tolva::AppContext::current(), &first);
    EXPECT_EQ(tolva::Template::cache().keys(), QStringList{"a"});
    EXPECT_TRUE(tolva::Template::loaded());
    EXPECT_EQ(tolva::StickerSet::retrievedIds(), QSet<QString>{"s1"});
    EXPECT_EQ(tolva::Current::eventId(), QString("e1"));
}

TEST_F(RecordCacheTest, TheContextsEndStopsItsListeners) {
    // The reference belongs to the fixture's store, so it can still be written to after the inner
    // context has ended.
    auto screens = db->collection("attractScreens-v1");
    {
        tolva::AppContext inner;
        // Attached while the inner context is current, so its end has to stop the listener.
        listenToAttractScreens();
        drainMain();
    }
    write(screens.document("a"), attract("Alpha", at(1)));
    // Time enough for a snapshot and the 0.3 s wait after it, had the listener still been running.
    advance(1.0);
    EXPECT_TRUE(AttractScreen::cache().isEmpty()) << "a listener of the ended context still fed the cache";
    EXPECT_FALSE(AttractScreen::loaded());
}

TEST(AppContexts, ManualTimeLastsAsLongAsTheContext) {
    // Manual time must not be on already, or the check after the block couldn't show that the
    // context's end switched it off.
    ASSERT_FALSE(platform::Clock::shared().isManual());
    {
        tolva::AppContext::Options options;
        options.manualClock = true;
        tolva::AppContext context(std::move(options));
        EXPECT_TRUE(platform::Clock::shared().isManual());
    }
    EXPECT_FALSE(platform::Clock::shared().isManual());
}
