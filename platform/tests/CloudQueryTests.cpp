// Queries of the embedded cloud store: filters, orderings, cursors, limits.
#include "CloudTestSupport.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudValue.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/ValueCodec.h"

#include <QFile>
#include <cmath>
#include <sqlite3.h>

using namespace cloudtest;

namespace {

using Map = QVariantMap;
using L = QVariantList;

// The ids a query returns through the index; the scan of every document
// must give the same, order included.
QStringList runBothWays(const std::shared_ptr<Database>& db, const Query& q) {
    // Runs through the public query call, which is the path under test; the scan further down is
    // the reference.
    auto r = awaitQuery(q);
    EXPECT_FALSE(r.error) << (r.error ? r.error->localizedDescription().toStdString() : "");
    // No id looks like this, so a caller that compares the result fails with a readable list
    // instead of dereferencing a missing snapshot.
    if (!r.snapshot) return {"<error>"};
    const QStringList indexed = ids(*r.snapshot);
    const auto store = db->store();
    // The scan runs on the store's own queue, and the call returns only when it is done.
    const auto scanned = store->queue()->syncResult([&] { return store->runQuery(*q.data(), Store::QueryPath::scan); });
    QStringList scannedIds;
    for (const StoredDocument& d : scanned.documents) scannedIds.append(d.id);
    // Compares the lists in order, so a wrong tie-break fails as much as a missing document.
    // Callers can ignore the returned ids and still have both paths compared.
    EXPECT_EQ(indexed, scannedIds);
    return indexed;
}

// The documents differ on purpose: t4 and t5 have no date, t6 has no owners, the owners of t5 are
// a plain string, and rank holds integers, fractions, a string and a boolean. The expected lists
// in the tests below depend on these gaps.
class CloudQueryTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        templates = db->collection("templates-v1");
        const std::pair<const char*, Map> docs[] = {
            {"t1", {{"owners", L{"u1", "public"}}, {"status", "live"}, {"rank", 3}, {"date", ts("2026-01-03T00:00:00.000Z")}, {"meta", Map{{"kind", "photo"}}}}},
            {"t2", {{"owners", L{"u2"}}, {"status", "draft"}, {"rank", 1.5}, {"date", ts("2026-01-01T00:00:00.000Z")}, {"meta", Map{{"kind", "gif"}}}}},
            {"t3", {{"owners", L{"reseller-r1"}}, {"status", "live"}, {"rank", 1}, {"date", ts("2026-01-02T00:00:00.000Z")}}},
            {"t4", {{"owners", L{"public"}}, {"status", "live"}, {"rank", 1.0}}},
            {"t5", {{"owners", "public"}, {"status", nullValue()}, {"rank", "high"}}},
            {"t6", {{"status", "live"}, {"rank", true}, {"date", ts("2026-01-05T00:00:00.000Z")}}},
        };
        // awaitSet gives back an error if there was one, so false means written.
        for (const auto& [id, data] : docs) ASSERT_FALSE(awaitSet(templates.document(id), data));
        // A document of another collection with the same fields never shows up.
        ASSERT_FALSE(awaitSet(db->document("events-v1/t1"), docs[0].second));
    }
    QStringList run(const Query& q) { return runBothWays(db, q); }
    // Closes the store, runs `sql` on its file and opens it again.
    void reopenAfter(const char* sql) {
        // Path and weak pointer are taken first, because TearDown() lets go of the app and the
        // database they come from.
        const QString file = app->databaseFilePath();
        std::weak_ptr<Store> oldStore = db->store();
        // Dropped before the wait, since a collection reference left in the fixture could keep the
        // old store alive.
        templates = CollectionReference();
        TearDown();
        // The old store must be destroyed before a second connection changes the file behind it;
        // otherwise the change could meet an open database.
        ASSERT_TRUE(testsupport::spinUntil([&] { return oldStore.expired(); }));
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        // The same name and options lead back to the same file, which is now opened as the
        // statements left it.
        app = CloudApp::configure(appName, options);
        db = Database::database(app);
        templates = db->collection("templates-v1");
    }
    CollectionReference templates;
};

TEST_F(CloudQueryTest, FiltersOrderingsAndLimitsSelectAndSortDocuments) {
    // Some rows turn on one document. The array filter for "public" leaves out t5, whose owners
    // are a string and not a list. Ordering by date drops t4 and t5. Ordering by rank puts true
    // before the numbers and "high" after them, with t3 and t4 tied at 1 and sorted by id.
    const struct {
        const char* name;
        // Builds on the query it is given, so the table can be written without touching the
        // fixture's collection.
        std::function<Query(const Query&)> build;
        QStringList expected;
    } cases[] = {
        {"whole collection by id", [](const Query& q) { return q; }, {"t1", "t2", "t3", "t4", "t5", "t6"}},
        {"equality", [](const Query& q) { return q.whereFieldIsEqualTo("status", "live"); }, {"t1", "t3", "t4", "t6"}},
        {"equality of 1 and 1.0", [](const Query& q) { return q.whereFieldIsEqualTo("rank", 1); }, {"t3", "t4"}},
        {"equality with null", [](const Query& q) { return q.whereFieldIsEqualTo("status", nullValue()); }, {"t5"}},
        {"equality on a nested field", [](const Query& q) { return q.whereFieldIsEqualTo("meta.kind", "gif"); }, {"t2"}},
        {"array-contains", [](const Query& q) { return q.whereFieldArrayContains("owners", "public"); }, {"t1", "t4"}},
        {"array-contains-any", [](const Query& q) { return q.whereFieldArrayContainsAny("owners", {"u2", "reseller-r1", "nobody"}); }, {"t2", "t3"}},
        {"in", [](const Query& q) { return q.whereFieldIn("status", {"draft", nullValue()}); }, {"t2", "t5"}},
        {"order skips documents without the field", [](const Query& q) { return q.order("date"); }, {"t2", "t3", "t1", "t6"}},
        {"order descending", [](const Query& q) { return q.order("date", true); }, {"t6", "t1", "t3", "t2"}},
        {"values order by type, then value", [](const Query& q) { return q.order("rank"); }, {"t6", "t3", "t4", "t2", "t1", "t5"}},
        {"ties break on the id, in the last direction", [](const Query& q) { return q.order("status", true); }, {"t6", "t4", "t3", "t1", "t2", "t5"}},
        {"two orderings in list order", [](const Query& q) { return q.order("status").order("date", true); }, {"t2", "t6", "t1", "t3"}},
        {"document id equal to a value", [](const Query& q) { return q.whereFieldIsEqualTo(FieldPath::documentId(), "t4"); }, {"t4"}},
        {"order by document id", [](const Query& q) { return q.order(FieldPath::documentId(), true); }, {"t6", "t5", "t4", "t3", "t2", "t1"}},
        {"filter, order and limit", [](const Query& q) { return q.whereFieldArrayContainsAny("owners", {"u1", "u2", "public"}).order("date", true).limit(1); }, {"t1"}},
        {"limit above the count", [](const Query& q) { return q.whereFieldIsEqualTo("status", "draft").limit(20); }, {"t2"}},
    };
    // Each row goes through run(), so it is checked against the expected list and against the
    // scan.
    for (const auto& c : cases) EXPECT_EQ(run(c.build(templates)), c.expected) << c.name;
}

TEST_F(CloudQueryTest, InvalidQueriesReportAnError) {
    // Reading a document that does not exist still gives a snapshot, and that is what makes it
    // possible to pass one as a cursor below.
    auto otherCollectionDoc = awaitGet(db->document("events-v1/t1")).snapshot;
    auto missingDoc = awaitGet(templates.document("none")).snapshot;
    ASSERT_TRUE(otherCollectionDoc && missingDoc);
    L tooMany;
    // Distinct values, so that the count of 31 cannot shrink if equal ones are merged.
    for (int i = 0; i < 31; ++i) tooMany.append(i);
    // Building these queries raises nothing; the error comes when they are run. "a..b" has an
    // empty name between its dots, and "templates-v1/t1" has two parts and so names a document
    // rather than a collection.
    const struct {
        const char* name;
        Query query;
    } cases[] = {
        {"in without values", templates.whereFieldIn("status", {})},
        {"array-contains-any with 31 values", templates.whereFieldArrayContainsAny("owners", tooMany)},
        {"in on a single value", templates.whereField("status", Query::Operator::in, "live")},
        {"limit zero", templates.limit(0)},
        {"empty field path", templates.order("a..b")},
        {"start after a missing document", templates.startAfter(*missingDoc)},
        {"start after a document of another collection", templates.startAfter(*otherCollectionDoc)},
        {"collection path of a document", db->collection("templates-v1/t1")},
    };
    for (const auto& c : cases) {
        auto r = awaitQuery(c.query);
        // An ASSERT, because the next line dereferences the error.
        ASSERT_TRUE(r.error) << c.name;
        EXPECT_EQ(r.error->code, rawValue(CloudErrorCode::invalidArgument)) << c.name;
        EXPECT_FALSE(r.snapshot) << c.name;
    }
}

TEST_F(CloudQueryTest, StartAfterNeedsTheOrderedFieldsOfItsDocument) {
    auto t4 = awaitGet(templates.document("t4")).snapshot;  // has no "date"
    ASSERT_TRUE(t4);
    // The cursor's place is given by the date of its document. Without a date t4 has no place in
    // this order, so the query must fail rather than start at an arbitrary point.
    auto r = awaitQuery(templates.order("date").startAfter(*t4));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, rawValue(CloudErrorCode::invalidArgument));
}

TEST_F(CloudQueryTest, StartAfterAndLimitPageThroughEveryDocumentOnce) {
    auto sessions = db->collection("tenants-v1/t1/galleries/g1/sessions");
    // 45 documents, many sharing a score, so that pages split ties.
    for (int i = 0; i < 45; ++i)
        ASSERT_FALSE(awaitSet(sessions.document(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'))),
                              {{"score", i % 4}, {"owners", L{i % 3 ? "public" : "u1"}}}));
    // The two owners between them match all 45 documents, so the filter takes part in the paging
    // without removing anything.
    const Query query = sessions.whereFieldArrayContainsAny("owners", {"public", "u1"}).order("score", true);
    const QStringList all = run(query);
    ASSERT_EQ(all.size(), 45);

    QStringList paged;
    QList<int> pageSizes;
    // Empty for the first page, which therefore runs without a cursor.
    std::optional<DocumentSnapshot> last;
    for (int page = 0; page < 4; ++page) {
        // Going down, there are eleven documents each with scores 3, 2 and 1, and twelve with 0.
        // Page one takes all the 3s and nine 2s, page two the other two 2s, the 1s and seven 0s,
        // and page three the last five. Both page breaks fall inside a tie, where only the id
        // tells the cursor where to go on.
        auto r = awaitQuery(last ? query.startAfter(*last).limit(20) : query.limit(20));
        ASSERT_TRUE(r.snapshot);
        pageSizes.append(r.snapshot->count());
        paged += ids(*r.snapshot);
        // An empty page has no last document, so the cursor stays where it was.
        if (!r.snapshot->isEmpty()) last = r.snapshot->documents().last();
        // The cursor keeps the values as read: its document moving up later changes nothing.
        if (page == 0) {
            // Score 99 moves the cursor's document to the top of the order. If the next page
            // looked its score up again, it would start over near the beginning and repeat
            // documents. The merge leaves the owners in place, so the document still matches the
            // filter.
            ASSERT_FALSE(awaitSet(last->reference(), {{"score", 99}}, SetOptions::merge()));
        }
    }
    // The fourth page is empty: that is how a caller learns that the end was reached.
    EXPECT_EQ(pageSizes, (QList<int>{20, 20, 5, 0}));
    EXPECT_EQ(paged, all);
}

// The index orders and matches values exactly as the store compares them.
TEST_F(CloudQueryTest, IndexedQueriesAgreeWithTheScanOnEveryKindOfValue) {
    const double inf = std::numeric_limits<double>::infinity();
    // Neighbours that a careless encoding would confuse. 9007199254740993 becomes 9007199254740992
    // when turned into a double, and the largest 64-bit integer rounds up to a value above itself.
    // Strings and bytes hold zeros inside, and U+1F600 sorts above U+FFFF by code point but below
    // it by UTF-16 unit.
    const QVariantList values{
        nullValue(), false, true, std::nan(""), -inf,
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min()), -1.5, -0.0, 0, 0.0, 1, 1.0,
        QVariant::fromValue<qint64>(9007199254740993), 9007199254740992.0, QVariant::fromValue<qint64>(9007199254740992),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max() - 1), QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()),
        9223372036854775807.0, inf,
        ts("1969-12-31T23:59:59.999Z"), ts("2026-01-01T00:00:00.000Z"),
        QString(), QStringLiteral("B"), QStringLiteral("a"), QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), QStringLiteral("ab"),
        QStringLiteral("\uffff"), QStringLiteral("\U0001F600"), QString(QChar(0xD800)), QString(QChar(0xDBFF)) + QStringLiteral("z"),
        QByteArray(), QByteArray("\0", 1), QByteArray("\0\1", 2), QByteArray("\1"), QByteArray("\xff"),
        L{}, L{1, "a"}, L{1.0, "a"}, L{L{nullValue()}}, L{2},
        Map{}, Map{{"a", 2}}, Map{{"a", 2.0}, {"b", 1}}, Map{{"b", 1}},
    };
    auto things = db->collection("things");
    QStringList allIds;
    for (int i = 0; i < values.size(); ++i) {
        // Ids run against the values' order, so that ties show the id order.
        const QString id = QStringLiteral("d%1").arg(values.size() - i, 2, 10, QLatin1Char('0'));
        allIds.append(id);
        // Each value is stored three ways: as a field, as a list element and inside a map, so that
        // the index has to handle all three. The second list element, 0 to 2, is shared by many
        // documents and gives the list filters several matches.
        ASSERT_FALSE(awaitSet(things.document(id), {{"v", values[i]}, {"l", L{values[i], i % 3}}, {"n", Map{{"v", values[i]}}}}));
    }
    // Missing fields, a path through a non-map, and ids in code point order.
    const std::pair<QString, Map> others[] = {
        {QStringLiteral("x-missing"), {{"other", 1}}},
        {QStringLiteral("\ue000"), {{"n", 5}, {"l", "not a list"}}},
        {QStringLiteral("\U0001F600"), {{"v", 1}, {"l", L{}}, {"n", Map{{"w", 1}}}}},
        {QString(QChar(0xD800)) + QStringLiteral("lone"), {{"v", "a"}, {"n", Map{}}}},
    };
    for (const auto& [id, data] : others) ASSERT_FALSE(awaitSet(things.document(id), data));

    // The plain orderings, in both directions, over a nested path, with a limit, and with the
    // document id as an explicit last key.
    QList<Query> queries{things, things.order("v"), things.order("v", true), things.order("n.v", true), things.order("l"),
                         things.order("v").limit(5), things.order("v", true).order(FieldPath::documentId()),
                         things.order(FieldPath::documentId(), true), things.order("l").order("v", true).limit(7)};
    for (const QVariant& x : values) {
        // For every value: equality on the field, equality on the nested field while ordering by
        // another, membership in a list, and equality with a whole list.
        queries.append(things.whereFieldIsEqualTo("v", x));
        queries.append(things.whereFieldIsEqualTo("n.v", x).order("v", true));
        queries.append(things.whereFieldArrayContains("l", x).limit(2));
        queries.append(things.whereFieldIsEqualTo("l", L{x, 0}));
    }
    // Takes the values three at a time; a rest of fewer than three at the end forms no group.
    for (int i = 0; i + 3 <= values.size(); i += 3) {
        const QVariantList some = values.mid(i, 3);
        queries.append(things.whereFieldIn("v", some).order("n.v"));
        // The added 1 is also the second element of many lists, so a document can match by two of
        // its elements or by two of the wanted values. It must still come back once.
        queries.append(things.whereFieldArrayContainsAny("l", some + L{1}).order("v", true).limit(4));
        queries.append(things.whereFieldArrayContainsAny("l", some).whereFieldIn("n.v", some));
    }
    for (const QString& id : allIds) queries.append(things.whereFieldIsEqualTo(FieldPath::documentId(), id));
    // The number 3 cannot be a document id. Among the wanted ids it must not cause an error.
    queries.append(things.whereFieldIn(FieldPath::documentId(), {"d01", "d02", 3}).order(FieldPath::documentId(), true));
    // The ids returned are not needed, since runBothWays() itself fails when index and scan
    // differ.
    for (const Query& q : queries) runBothWays(db, q);

    // Every cursor position, for orderings in one direction and in mixed ones.
    for (const Query& q : {things.order("v"), things.order("v", true).order("n.v"), things.whereFieldArrayContainsAny("l", {0, 1}).order("n.v", true)}) {
        // Read once in full as the reference for all the pages that follow.
        auto all = awaitQuery(q);
        ASSERT_TRUE(all.snapshot);
        const QStringList allInOrder = ids(*all.snapshot);
        for (int i = 0; i < all.snapshot->count(); ++i) {
            // Starts after each document in turn. After the first one the page must hold the
            // second to fourth ids; near the end it gets shorter, and after the last document it
            // is empty. Ties make this the strictest check of the cursor.
            const QStringList page = runBothWays(db, q.startAfter(all.snapshot->documents()[i]).limit(3));
            EXPECT_EQ(page, allInOrder.mid(i + 1, 3)) << i;
        }
    }
}

TEST_F(CloudQueryTest, AFileWrittenWithoutTheIndexIsIndexedWhenOpened) {
    // Taken while the index is still there, as the order that the rebuilt index must give again.
    const QStringList before = run(templates.order("date", true));
    // Bring the file back to the form written before the index existed,
    // with one unreadable document.
    ASSERT_NO_FATAL_FAILURE(reopenAfter("DROP TABLE field_index; PRAGMA user_version = 0;"
                                        "INSERT INTO documents VALUES ('templates-v1', 't9', x'01ff');"));
    // The unreadable t9 must not keep the others from being indexed. It shows up neither through
    // the index nor in the scan, which run() compares.
    EXPECT_EQ(run(templates.order("date", true)), before);
    EXPECT_EQ(run(templates.whereFieldArrayContains("owners", "public")), (QStringList{"t1", "t4"}));
    EXPECT_EQ(run(templates), (QStringList{"t1", "t2", "t3", "t4", "t5", "t6"}));
    // Written over, the unreadable document is indexed again.
    ASSERT_FALSE(awaitSet(templates.document("t9"), {{"date", ts("2027-01-01T00:00:00.000Z")}}));
    // The new date is later than the others, so t9 comes first, followed by t6, which led before.
    EXPECT_EQ(run(templates.order("date", true).limit(2)), (QStringList{"t9", "t6"}));
}

// Fields get their index rows when a query first uses them; every later
// write must keep those rows current, the ones it leaves unindexed included.
TEST_F(CloudQueryTest, WritesAfterAFieldIsIndexedKeepTheIndexCurrent) {
    // Uses date, owners, status, rank and meta.kind, and leaves the field "other" unused, so that
    // its first use can be tested separately.
    auto runAll = [&] {
        for (const Query& q : {templates.order("date", true), templates.whereFieldArrayContains("owners", "public"),
                               templates.whereFieldIsEqualTo("status", "live").order("rank"),
                               templates.whereFieldIsEqualTo("meta.kind", "photo"), templates.order("rank", true).limit(3)})
            run(q);
    };
    // Has to run before the writes: only fields that a query has used have rows which the writes
    // could leave out of date.
    runAll();
    // Each write strains the rows differently. t1 loses its date, t2 names "public" twice in one
    // list but must be found once, t7 is new, and t4 loses all the fields that were indexed.
    const std::pair<const char*, Map> writes[] = {
        {"t1", {{"owners", L{"u1"}}, {"status", "draft"}, {"rank", 9}, {"meta", Map{{"kind", "gif"}}}}},  // date gone
        {"t2", {{"owners", L{"public", "public"}}, {"status", "live"}, {"rank", 1.5}, {"date", ts("2027-01-01T00:00:00.000Z")}}},
        {"t7", {{"owners", L{"public"}}, {"status", "live"}, {"rank", 0}, {"meta", Map{{"kind", "photo"}}}, {"other", 1}}},
        {"t4", {{"other", 2}}},  // only a field no query has used
    };
    for (const auto& [id, data] : writes) ASSERT_FALSE(awaitSet(templates.document(id), data));
    // A deletion must take the document's rows along, or t3 would still turn up in the ordering by
    // date.
    ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { templates.document("t3").deleteDocument(c); }));
    runAll();
    // t1 now belongs to u1 alone and t4 has no owners any more, which leaves t2 and the new t7.
    EXPECT_EQ(run(templates.whereFieldArrayContains("owners", "public")), (QStringList{"t2", "t7"}));
    // t1 has lost its date and t3 is deleted. t2 now carries a date in 2027 and so comes before
    // t6.
    EXPECT_EQ(run(templates.order("date", true)), (QStringList{"t2", "t6"}));
    // A field first used now is indexed from the documents as they stand.
    EXPECT_EQ(run(templates.whereFieldIsEqualTo("other", 2)), QStringList{"t4"});

    // A file whose index has rows for every field it saw (as files written
    // before fields were indexed on use) keeps them current after opening.
    ASSERT_NO_FATAL_FAILURE(reopenAfter("DELETE FROM indexed_fields; PRAGMA user_version = 1;"));
    // Written straight after opening, before any query has used a field, so the write cannot rely
    // on a query to say which rows need updating.
    ASSERT_FALSE(awaitSet(templates.document("t6"), {{"status", "draft"}, {"rank", 2}, {"date", ts("2025-01-01T00:00:00.000Z")}}));
    // The date of t6 went back to 2025, which leaves it behind t2.
    EXPECT_EQ(run(templates.order("date", true)), (QStringList{"t2", "t6"}));
    // t6 is a draft now and must drop out, leaving t7 with rank 0 before t2 with rank 1.5.
    EXPECT_EQ(run(templates.whereFieldIsEqualTo("status", "live").order("rank")), (QStringList{"t7", "t2"}));
    runAll();
}

// Numbers form one type, so integers and doubles mix, with NaN below the rest. Lists compare
// element by element: {1, "b"} comes before {2} although it is longer. In maps the key counts
// before the value, so {a: 2} comes before {b: 1}.
TEST(CloudValueOrder, ValuesCompareByTypeThenValue) {
    // Ascending, each strictly below the next.
    const QVariantList ordered{
        nullValue(),
        false,
        true,
        std::nan(""),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min()),
        -1.5,
        QVariant::fromValue<qint64>(9007199254740992),
        9007199254740994.0,
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()),
        ts("1970-01-01T00:00:00.000Z"),
        ts("2026-01-01T00:00:00.001Z"),
        QString(),
        QStringLiteral("B"),
        QStringLiteral("a"),
        QStringLiteral("\uffff"),
        QStringLiteral("\U0001F600"),
        QByteArray("\x01"),
        QByteArray("\xff"),
        L{},
        L{1, "a"},
        L{1, "b"},
        L{2},
        Map{},
        Map{{"a", 2}},
        Map{{"b", 1}},
    };
    // Compares every pair in both directions and each value with itself. This also catches an
    // order that holds between neighbours but not across types, or one that is not reversed when
    // the sides are swapped.
    for (int i = 0; i < ordered.size(); ++i)
        for (int j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(compareValues(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " vs " << j;
    // An integer equals a double of the same value, and NaN equals itself, unlike with the == of
    // C++. Without that, a stored NaN could not be found by an equality filter.
    EXPECT_TRUE(valuesEqual(1, 1.0));
    EXPECT_TRUE(valuesEqual(std::nan(""), std::nan("")));
}

}  // namespace
