// Queries of the embedded cloud store: filters, orderings, cursors, limits.
#include "CloudTestSupport.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudValue.h"

using namespace cloudtest;

namespace {

using Map = QVariantMap;
using L = QVariantList;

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
        for (const auto& [id, data] : docs) ASSERT_FALSE(awaitSet(templates.document(id), data));
        // A document of another collection with the same fields never shows up.
        ASSERT_FALSE(awaitSet(db->document("events-v1/t1"), docs[0].second));
    }
    QStringList run(const Query& q) {
        auto r = awaitQuery(q);
        EXPECT_FALSE(r.error) << (r.error ? r.error->localizedDescription().toStdString() : "");
        return r.snapshot ? ids(*r.snapshot) : QStringList{"<error>"};
    }
    CollectionReference templates;
};

TEST_F(CloudQueryTest, FiltersOrderingsAndLimitsSelectAndSortDocuments) {
    const struct {
        const char* name;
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
    for (const auto& c : cases) EXPECT_EQ(run(c.build(templates)), c.expected) << c.name;
}

TEST_F(CloudQueryTest, InvalidQueriesReportAnError) {
    auto otherCollectionDoc = awaitGet(db->document("events-v1/t1")).snapshot;
    auto missingDoc = awaitGet(templates.document("none")).snapshot;
    ASSERT_TRUE(otherCollectionDoc && missingDoc);
    L tooMany;
    for (int i = 0; i < 31; ++i) tooMany.append(i);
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
        ASSERT_TRUE(r.error) << c.name;
        EXPECT_EQ(r.error->code, rawValue(CloudErrorCode::invalidArgument)) << c.name;
        EXPECT_FALSE(r.snapshot) << c.name;
    }
}

TEST_F(CloudQueryTest, StartAfterNeedsTheOrderedFieldsOfItsDocument) {
    auto t4 = awaitGet(templates.document("t4")).snapshot;  // has no "date"
    ASSERT_TRUE(t4);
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
    const Query query = sessions.whereFieldArrayContainsAny("owners", {"public", "u1"}).order("score", true);
    const QStringList all = run(query);
    ASSERT_EQ(all.size(), 45);

    QStringList paged;
    QList<int> pageSizes;
    std::optional<DocumentSnapshot> last;
    for (int page = 0; page < 4; ++page) {
        auto r = awaitQuery(last ? query.startAfter(*last).limit(20) : query.limit(20));
        ASSERT_TRUE(r.snapshot);
        pageSizes.append(r.snapshot->count());
        paged += ids(*r.snapshot);
        if (!r.snapshot->isEmpty()) last = r.snapshot->documents().last();
        // The cursor keeps the values as read: its document moving up later changes nothing.
        if (page == 0) {
            ASSERT_FALSE(awaitSet(last->reference(), {{"score", 99}}, SetOptions::merge()));
        }
    }
    EXPECT_EQ(pageSizes, (QList<int>{20, 20, 5, 0}));
    EXPECT_EQ(paged, all);
}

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
    for (int i = 0; i < ordered.size(); ++i)
        for (int j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(compareValues(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " vs " << j;
    EXPECT_TRUE(valuesEqual(1, 1.0));
    EXPECT_TRUE(valuesEqual(std::nan(""), std::nan("")));
}

}  // namespace
