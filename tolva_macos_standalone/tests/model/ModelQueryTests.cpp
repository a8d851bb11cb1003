// Paged template queries, sticker-set fetches and the gallery listeners on
// the embedded store.

#include "ModelStoreSupport.h"
#include "ModelTestSupport.h"
#include "model/FirebaseDataDidChange.h"

#include <set>

using namespace tolva;
using namespace modeltest;

namespace {

// The number is padded to two digits so that sorting names as text matches sorting by number: T09
// comes before T10. The default owner is the one the queries below ask for.
QVariantMap templateDocument(int n, const QString& owner = "u1") {
    return {{"owners", QVariantList{owner}},
            {"name", QStringLiteral("T%1").arg(n, 2, 10, QLatin1Char('0'))},
            {"sizePixels", QVariantList{1800, 1200}},
            {"schemaVersion", 1},
            {"layers", QVariantList{}},
            {"scenes", QVariantList{}},
            {"category", "party"}};
}

using TemplatePaginator = Paginator<Template>;

class QueryTest : public StoreTest {
protected:
    // Runs one loadMore to its end and returns what the callback received. The paginator must be
    // idle on entry, so wait for its first page before calling this. The flag is still set while
    // the callback runs and is cleared by the time the wait is over.
    std::vector<Template> loadPage(TemplatePaginator& p) {
        // The optional tells a callback that has not come yet from one that delivered an empty
        // page; a plain vector would make the wait at the end of the data hang.
        std::optional<std::vector<Template>> page;
        EXPECT_FALSE(p.loading);
        p.loadMore([&](const std::vector<Template>& records) {
            EXPECT_TRUE(p.loading);
            page = records;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return page.has_value(); }));
        EXPECT_FALSE(p.loading);
        return page.value_or(std::vector<Template>{});
    }
};

TEST_F(QueryTest, PagesOfTwentyWithoutRepeatsUntilTheEnd) {
    auto templates = db->collection("templates-v1");
    for (int i = 0; i < 45; ++i) write(templates.document(QStringLiteral("t%1").arg(i)), templateDocument(i));
    // Named T99 and missing its scenes, this document matches the query and sorts first, so it
    // takes a place on the first page without giving a record.
    write(templates.document("bad"), with(templateDocument(99), "scenes", absent()));
    write(templates.document("foreign"), templateDocument(100, "u2"));

    // make() starts the first load by itself, which is why the test waits for loading to clear
    // instead of calling loadMore. The true beside the name field sorts in descending order.
    auto p = TemplatePaginator::make("templates-v1", "owners", TemplatePaginator::Op::arrayContainsAny({"u1", "public"}),
                                     {{"name", true}}, "templates");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !p->loading; }));
    // The first document (T99) does not read and is left out.
    EXPECT_EQ(p->elements.size(), 19u);
    EXPECT_EQ(p->elements.front().name, "T44");

    LogTail log;
    // The pages count documents, not records. The first held T99 and T44 to T26, which gave 19
    // records; this one holds T25 to T06, and the third the remaining six, T05 to T00.
    const auto second = loadPage(*p);
    EXPECT_EQ(second.size(), 20u);
    EXPECT_EQ(log.count("Paginator templates: loaded 20 more, added 20, total = 39"), 1);
    EXPECT_EQ(loadPage(*p).size(), 6u);
    // Reading past the end must leave the cursor on the last document seen. If it were reset, the
    // next load would start over from the first page.
    const auto lastDoc = p->lastSnapshotDoc->documentID();
    EXPECT_TRUE(loadPage(*p).empty());  // the end
    EXPECT_EQ(p->lastSnapshotDoc->documentID(), lastDoc);
    EXPECT_EQ(p->elements.size(), 45u);
    std::set<QString> ids;
    // Names alone would not reveal a repeat, so the ids are collected in a set: 45 distinct ids
    // for 45 elements means that no page overlapped another.
    for (const Template& t : p->elements) ids.insert(*t.id);
    EXPECT_EQ(ids.size(), 45u);
    EXPECT_FALSE(ids.count("foreign"));
    EXPECT_EQ(p->elements[1].name, "T43");
    EXPECT_EQ(p->elements.back().name, "T00");
}

TEST_F(QueryTest, KnownRecordsAreHandedOnButNotAddedTwice) {
    auto templates = db->collection("templates-v1");
    for (int i = 0; i < 40; ++i) write(templates.document(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))), templateDocument(i));
    // No sort field is given, so documents come in the order of their ids. The padded ids make the
    // first page t00 to t19 and the second t20 to t39, which holds all three ids added below.
    auto p = TemplatePaginator::make("templates-v1", "category", TemplatePaginator::Op::in_({"party", "wedding"}), {},
                                     "templates");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !p->loading; }));
    ASSERT_EQ(p->elements.size(), 20u);
    // Three records of the next page are already known (an owner's in-place edits).
    for (const char* id : {"t20", "t25", "t39"}) {
        // A copy of another record with only its id changed is enough, because known records are
        // recognised by id.
        Template t = p->elements.front();
        t.id = QString::fromLatin1(id);
        p->elements.push_back(t);
    }
    LogTail log;
    // The callback gets the full page of 20, known records included, while elements grows only by
    // the 17 new ones: 20 loaded, 3 added by hand and 17 make 40.
    EXPECT_EQ(loadPage(*p).size(), 20u);
    EXPECT_EQ(log.count("Paginator templates: loaded 20 more, added 17, total = 40"), 1);
}

TEST_F(QueryTest, AFailedPageEndsTheLoadAndCanBeRetried) {
    auto templates = db->collection("templates-v1");
    for (int i = 0; i < 25; ++i) write(templates.document(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))), templateDocument(i));
    auto p = TemplatePaginator::make("templates-v1", "owners", TemplatePaginator::Op::arrayContainsAny({"u1"}), {}, "templates");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !p->loading; }));
    const QString cursor = p->lastSnapshotDoc->documentID();

    // More values than a query takes: the store answers with an error.
    QStringList tooMany;
    for (int i = 0; i < 31; ++i) tooMany.append(QStringLiteral("x%1").arg(i));
    // The operator can be replaced between loads, and the next loadMore builds its query from the
    // new one.
    p->op = TemplatePaginator::Op::arrayContainsAny(tooMany);
    LogTail log;
    // An error reaches the callback as an empty page, just like the end of the data; the log line
    // is what tells them apart.
    EXPECT_TRUE(loadPage(*p).empty());
    EXPECT_EQ(log.count("Paginator<templates> no snapshot, error: "), 1);
    // The cursor and the elements stay as they were, so the retry below goes on after the first 20
    // documents and finds the remaining 5.
    EXPECT_EQ(p->lastSnapshotDoc->documentID(), cursor);
    EXPECT_EQ(p->elements.size(), 20u);

    p->op = TemplatePaginator::Op::arrayContainsAny({"u1"});
    EXPECT_EQ(loadPage(*p).size(), 5u);
    EXPECT_EQ(p->elements.size(), 25u);

    // Emptied in place by its owner (sign-out) while a page is read: that page
    // is dropped, and later loads end at once with empty pages.
    p->elements.clear();
    p->lastSnapshotDoc.reset();
    std::optional<size_t> dropped;
    p->loadMore([&](const auto& page) { dropped = page.size(); });
    // Set after loadMore, so the query is already on its way with the old operator. When the
    // answer arrives the operator is none, and the page is dropped: the callback gets an empty
    // page, and neither elements nor the cursor is filled again.
    p->op = TemplatePaginator::Op::none();
    ASSERT_TRUE(testsupport::spinUntil([&] { return dropped.has_value(); }));
    EXPECT_EQ(dropped, 0u);
    EXPECT_FALSE(p->loading);
    EXPECT_TRUE(p->elements.empty());
    EXPECT_FALSE(p->lastSnapshotDoc);
    bool called = false;
    // With no operator there is nothing to ask the store, so the callback runs before loadMore
    // returns and no wait is needed.
    p->loadMore([&](const auto& page) { called = page.empty(); });
    EXPECT_TRUE(called);
    EXPECT_FALSE(p->loading);
}

QVariantMap stickerDocument(const QString& owner) {
    return {{"owners", QVariantList{owner}}, {"storagePaths", QVariantList{"s/1.png"}}, {"name", "Hats"},
            {"nameInsensitive", "hats"},     {"schemaVersion", 1},                      {"layers", QVariantList{}},
            {"sizePixels", QVariantList{500, 500}}};
}

class StickerSetTest : public QueryTest {
protected:
    // The base set-up comes first because the documents are written through db. The four sets
    // differ only in their owner: the account, the public, the reseller r1 and a stranger.
    void SetUp() override {
        QueryTest::SetUp();
        // Stands in for starting the real downloader, so the tests can count how often retrieve()
        // asks for it.
        StickerSet::setDownloaderStart([this] { ++downloaderStarts; });
        auto sets = db->collection("stickerSets-v1");
        write(sets.document("own"), stickerDocument("u1"));
        write(sets.document("public"), stickerDocument("public"));
        write(sets.document("resold"), stickerDocument("reseller-r1"));
        write(sets.document("other"), stickerDocument("u2"));
    }
    void retrieve(const std::optional<QString>& uid, const std::optional<QString>& reseller) {
        StickerSet::retrieve(uid, reseller);
        waitForFetches();
    }
    // Fetches are answered in order: wait until the store has answered one made now.
    void waitForFetches() {
        bool answered = false;
        db->collection("stickerSets-v1").getDocuments([&](const auto&, const auto&) { answered = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return answered; }));
        // Work already queued on the main thread has to run before a test looks at the cache or
        // the counter.
        drainMain();
    }
    int downloaderStarts = 0;
};

// An account without a reseller still gets its own and the public sets.
TEST_F(StickerSetTest, FetchesTheSetsTheAccountMayUseOnce) {
    LogTail log;
    // Without an account nothing is fetched or logged, not even the public set.
    retrieve(std::nullopt, std::nullopt);
    EXPECT_TRUE(StickerSet::cache().isEmpty());
    EXPECT_EQ(log.text(), "");

    retrieve("u1", std::nullopt);
    EXPECT_EQ(StickerSet::cache().keys(), (QStringList{"own", "public"}));
    // The downloader is started once for the whole fetch, not once for each of the two sets.
    EXPECT_EQ(downloaderStarts, 1);
    EXPECT_EQ(log.count("StickerSet retrieve() getting stickerSet id="), 2);
    EXPECT_EQ(log.count("StickerSet retrieve(), retrieved id="), 2);

    LogTail again;
    // Ids fetched earlier are skipped, so only the set owned by reseller-r1 is read. The set
    // belonging to u2 does not turn up in any of these fetches.
    retrieve("u1", "r1");
    EXPECT_EQ(StickerSet::cache().keys(), (QStringList{"own", "public", "resold"}));
    EXPECT_EQ(downloaderStarts, 2);
    EXPECT_EQ(again.count("getting stickerSet id=resold"), 1);
    EXPECT_EQ(again.count("getting stickerSet id=own"), 0);

    LogTail quiet;
    retrieve("u1", "r1");
    // With no new id to read, the downloader is left alone and nothing is logged.
    EXPECT_EQ(downloaderStarts, 2);
    EXPECT_EQ(quiet.count("StickerSet"), 0);

    // Sign-out forgets the fetched ids with the cache: the sets come back.
    StickerSet::clear();
    retrieve("u1", "r1");
    EXPECT_EQ(StickerSet::cache().size(), 3);
    EXPECT_EQ(downloaderStarts, 3);

    // A fetch still under way at sign-out brings nothing back.
    StickerSet::clear();
    // Called directly instead of through the helper, which would wait for the answer; clear() has
    // to run while the fetch is still open.
    StickerSet::retrieve("u1", "r1");
    StickerSet::clear();
    waitForFetches();
    EXPECT_TRUE(StickerSet::cache().isEmpty());
    // The late answer must not mark ids as fetched either, or the next sign-in would skip those
    // sets and keep an empty cache.
    EXPECT_TRUE(StickerSet::retrievedIds().isEmpty());
    EXPECT_EQ(downloaderStarts, 3);
}

TEST_F(StickerSetTest, AnUnreadableSetIsTriedAgainNextTime) {
    write(db->collection("stickerSets-v1").document("zz-broken"), with(stickerDocument("u1"), "storagePaths", absent()));
    LogTail log;
    retrieve("u1", std::nullopt);
    EXPECT_EQ(StickerSet::cache().keys(), (QStringList{"own", "public"}));
    EXPECT_EQ(log.count("StickerSet retrieve(): ERROR - could not decode StickerSet for id=zz-broken"), 1);
    EXPECT_EQ(downloaderStarts, 1);

    LogTail again;
    retrieve("u1", std::nullopt);
    // Sets that were read are remembered, so the second call gets only the broken one. Its id
    // shows up twice in the log, once when it is fetched and once in the error.
    EXPECT_EQ(again.count("getting stickerSet id="), 1);
    EXPECT_EQ(again.count("id=zz-broken"), 2);
    // The downloader starts again although no set could be read: having an id to fetch is enough.
    EXPECT_EQ(downloaderStarts, 2);
}

// The date is needed because the listener sorts by it, and the store leaves documents without the
// sort field out of such a query.
QVariantMap galleryDocument(const QString& name, const QDateTime& date, const QStringList& flags = {}) {
    return {{"name", name},       {"sessionsOnlyFlag", false},         {"mediaCount", 0},
            {"expired", false},   {"numberOfDaysTilExpiry", 30},       {"date", date},
            {"privilegeFlags", QVariantList(flags.cbegin(), flags.cend())}};
}

TEST_F(QueryTest, GalleriesWithTheirMediaAndSessions) {
    const QString tenant = "t1";
    auto galleries = galleryDb->collection(*Gallery::pathToCollection(tenant));
    EXPECT_FALSE(Gallery::pathToCollection(std::nullopt));
    const QDateTime day(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    write(galleries.document("g1"), galleryDocument("Wedding", day, {"forced-attract-screen7"}));
    write(galleries.document("g2"), galleryDocument("Party", day.addDays(1)));
    // Without its expired key this gallery cannot be read, and it is missing from the cache while
    // the other two load.
    write(galleries.document("g3"), with(galleryDocument("Broken", day), "expired", absent()));

    Gallery::listenerRegistration() =
        galleries.order("date", true).addSnapshotListener([](const auto& snapshot, const auto& error) {
            Gallery::snapshotListener(snapshot, error, false);
        });
    keep(Gallery::listenerRegistration());
    ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::loaded(); }));
    EXPECT_EQ(Gallery::cache().keys(), (QStringList{"g1", "g2"}));
    // This is a copy. Media that arrive later land on the cached gallery and do not show here, so
    // the checks further down read the cache again.
    const Gallery g1 = Gallery::cache()["g1"];
    EXPECT_EQ(g1.forcedAttractScreenId(), QString("screen7"));
    EXPECT_FALSE(g1.media);

    // Media: one unreadable document is skipped; the list lands on the cached gallery.
    auto media = *g1.mediaCollection(tenant);
    EXPECT_EQ(media.path(), "tenants-v1/t1/galleries/g1/media");
    EXPECT_FALSE(g1.mediaCollection(std::nullopt));
    write(media.document("m1"), {{"path", "p/1"}, {"pathThumb", "p/1t"}, {"kBytes", 100}, {"kBytesThumb", 5}});
    // Lacks kBytesThumb, so it is counted in docs.count=2 but not delivered.
    write(media.document("m2"), {{"path", "p/2"}, {"pathThumb", "p/2t"}, {"kBytes", 100}});
    int dataChanges = 0;
    setFirebaseDataDidChangeHandler([&] { ++dataChanges; });
    // The outer optional tells whether the callback has run, the inner one whether it was given a
    // list, which is none after an error.
    std::optional<std::optional<std::vector<Media>>> delivered;
    LogTail log;
    keep(Gallery::addMediaListener(media, "g1", [&](const auto& list, const QString& id) {
        EXPECT_EQ(id, "g1");
        delivered = list;
    }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return delivered.has_value(); }));
    ASSERT_TRUE(*delivered);
    ASSERT_EQ((*delivered)->size(), 1u);
    EXPECT_EQ((*delivered)->front().id, QString("m1"));
    ASSERT_TRUE(Gallery::cache()["g1"].media);
    EXPECT_EQ(Gallery::cache()["g1"].media->size(), 1u);
    EXPECT_EQ(log.count("Gallery: adding mediaListener for tenants-v1/t1/galleries/g1/media"), 1);
    EXPECT_EQ(log.count("Gallery mediaListener, mediaChanged: docs.count=2"), 1);
    EXPECT_EQ(dataChanges, 1);

    // Sessions, for a gallery that is not cached: handed on, cache unchanged.
    auto sessions = Gallery::sessionsCollection(tenant, "g9");
    write(sessions.document("s1"), {{"tenantId", tenant}, {"galleryId", "g9"}, {"url", "https://g.example/s1"}});
    std::optional<std::optional<std::vector<Session>>> delivered2;
    keep(sessions.addSnapshotListener([&](const auto& snapshot, const auto& error) {
        Gallery::handleSessionSnapshot(snapshot, error, [&](const auto& list, const QString&) { delivered2 = list; }, "g9");
    }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return delivered2.has_value(); }));
    EXPECT_EQ((*delivered2)->front().id, QString("s1"));
    EXPECT_FALSE(Gallery::cache().contains("g9"));

    // And for the cached gallery.
    auto g2Sessions = Gallery::sessionsCollection(tenant, "g2");
    write(g2Sessions.document("s2"), {{"tenantId", tenant}, {"galleryId", "g2"}});
    // No callback is passed this time, so the wait watches the cached gallery instead.
    keep(g2Sessions.addSnapshotListener([&](const auto& snapshot, const auto& error) {
        Gallery::handleSessionSnapshot(snapshot, error, {}, "g2");
    }));
    ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::cache()["g2"].sessions.has_value(); }));
    EXPECT_EQ(Gallery::cache()["g2"].sessions->front().id, QString("s2"));

    // A failed listener reports no list and leaves the cache alone.
    std::optional<bool> failed;
    // The handler is called directly with an error and no snapshot, so this step needs no answer
    // from the store.
    Gallery::handleMediaSnapshot(std::nullopt, platform::Error("test", 1, "gone"),
                                 [&](const auto& list, const QString&) { failed = !list; }, "g1");
    EXPECT_EQ(failed, true);
    // The media delivered earlier survive the error; a listener that breaks off does not empty the
    // gallery.
    EXPECT_EQ(Gallery::cache()["g1"].media->size(), 1u);
    EXPECT_EQ(dataChanges, 3);
    // The handler refers to a local counter, so it has to be removed before the test returns.
    setFirebaseDataDidChangeHandler({});
}

}  // namespace
