// Storage, reads and writes of the embedded cloud store.
#include "CloudTestSupport.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudValue.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "testsupport/TestEnvironment.h"

#include <QPoint>
#include <thread>

using namespace cloudtest;

namespace {

using Map = QVariantMap;

// An absent error yields false, so a write that unexpectedly succeeds fails the check too.
bool isCode(const std::optional<platform::Error>& e, CloudErrorCode code) {
    return e && e->domain == QLatin1String(CloudErrorDomain) && e->code == rawValue(code);
}

class CloudWriteTest : public CloudTest {};

TEST_F(CloudWriteTest, EveryValueTypeReadsBackWithItsType) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The value under big is 2^53 + 1, which a double cannot hold, so it survives only if integers
    // never pass through floating point. The date is given at an offset of one hour to show that
    // the instant is kept while the offset is not. The bytes need their explicit length because
    // the first one is zero and would end a C string.
    const Map written{
        {"null", nullValue()},
        {"invalidIsNull", QVariant()},
        {"bool", true},
        {"int", 42},  // an int is stored as a 64-bit integer
        {"big", QVariant::fromValue<qint64>(Q_INT64_C(9007199254740993))},
        {"double", 2.5},
        {"whole double", 3.0},
        {"when", when.toOffsetFromUtc(3600)},
        {"text", QStringLiteral("ünïcode ✓")},
        {"bytes", QByteArray("\x00\xff\x10", 3)},
        {"strings", QStringList{"a", "b"}},
        {"nested", Map{{"list", QVariantList{1, Map{{"deep", false}}}}, {"empty", Map()}}},
    };
    auto ref = db->document("things/all");
    ASSERT_FALSE(awaitSet(ref, written));
    const Map read = awaitData(ref);

    EXPECT_TRUE(isNullValue(read["null"]));
    // nullValue() and an invalid QVariant are both stored as null and read back as the same
    // nullptr type.
    EXPECT_EQ(read["null"].typeId(), QMetaType::Nullptr);
    EXPECT_EQ(read["invalidIsNull"].typeId(), QMetaType::Nullptr);
    EXPECT_EQ(read["bool"], QVariant(true));
    EXPECT_EQ(read["int"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(read["int"].toLongLong(), 42);
    EXPECT_EQ(read["big"].toLongLong(), Q_INT64_C(9007199254740993));
    EXPECT_EQ(read["double"].typeId(), QMetaType::Double);
    // 3.0 has no fraction, so a store that told numbers apart by their text or value alone could
    // return it as an integer.
    EXPECT_EQ(read["whole double"].typeId(), QMetaType::Double);
    EXPECT_EQ(read["when"].toDateTime(), when);
    // QDateTime's == compares instants and ignores the time zone, so the check for UTC has to be
    // separate.
    EXPECT_EQ(read["when"].toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(read["text"].toString(), QStringLiteral("ünïcode ✓"));
    EXPECT_EQ(read["bytes"].toByteArray(), QByteArray("\x00\xff\x10", 3));
    // A QStringList does not keep its own type: it comes back as a general list of variants.
    EXPECT_EQ(read["strings"].typeId(), QMetaType::QVariantList);
    EXPECT_EQ(read["strings"].toList(), (QVariantList{"a", "b"}));
    const Map nested = read["nested"].toMap();
    EXPECT_EQ(nested["list"].toList().at(1).toMap()["deep"], QVariant(false));
    EXPECT_EQ(nested["empty"].typeId(), QMetaType::QVariantMap);
}

// QVariant's == treats numbers of different types as equal, for example 1 and 1.0. A store that
// skipped unchanged writes by that comparison would keep the old type, so the test compares type
// ids instead of values.
TEST_F(CloudWriteTest, AWriteThatChangesOnlyTheTypeOfAValueIsStored) {
    // Builds a 64-bit integer, the type in which integers are read back. A plain 1 would be an int
    // and fail the type comparison below.
    const auto integer = [](qint64 n) { return QVariant::fromValue(n); };
    const struct {
        QVariant stored, written;
    } cases[] = {
        {integer(1), 1.0}, {1.0, integer(1)}, {true, integer(1)}, {QStringLiteral("1"), integer(1)}, {integer(1), QStringLiteral("1")},
    };
    for (const auto& c : cases) {
        auto ref = db->collection("types").document();
        ASSERT_FALSE(awaitSet(ref, {{"v", c.stored}}));
        ASSERT_FALSE(awaitSet(ref, {{"v", c.written}}));
        const QVariant read = awaitData(ref)["v"];
        EXPECT_EQ(read.typeId(), c.written.typeId()) << c.stored.typeName() << " -> " << c.written.typeName();
    }
}

TEST_F(CloudWriteTest, UnsupportedValuesFailTheWriteAndWriteNothing) {
    // A list nested in maps, deeper in all than a stored document may be.
    QVariant deep = QVariantList{1};
    // The start value is already one list, so the two loops give 61 lists inside 60 maps. Lists
    // and maps have to count towards the same depth limit.
    for (int i = 0; i < 60; ++i) deep = QVariantList{deep};
    for (int i = 0; i < 60; ++i) deep = Map{{"m", deep}};
    auto ref = db->document("things/bad");
    // The cases are a type the store has no form for, a server timestamp inside a list, an empty
    // field name, an invalid date and the deep value. They share one document, so the single read
    // after the loop shows that none of them left anything behind.
    for (const Map& data : {Map{{"point", QPoint(1, 2)}}, Map{{"list", QVariantList{FieldValue::serverTimestamp()}}},
                            Map{{"", 1}}, Map{{"bad", QDateTime()}}, Map{{"deep", deep}}}) {
        EXPECT_TRUE(isCode(awaitSet(ref, data), CloudErrorCode::invalidArgument)) << data.firstKey().toStdString();
    }
    // Reading a missing document is not an error: it gives a snapshot whose exists() is false.
    const auto r = awaitGet(ref);
    ASSERT_TRUE(r.snapshot);
    EXPECT_FALSE(r.snapshot->exists());
}

// Each write applied over the stored document {a: {x: 1, y: 2}, b: 1}.
struct WriteCase {
    const char* name;
    // Only carries the kind, data and options; the test loop unpacks them into a call on the
    // document reference.
    DocumentWrite write;
    Map expected;
};

TEST_F(CloudWriteTest, SetMergeAndUpdateCombineFieldsAsADocumentDatabaseDoes) {
    const Map stored{{"a", Map{{"x", 1}, {"y", 2}}}, {"b", 1}};
    const auto set = [](Map d, SetOptions o = {}) { return DocumentWrite{DocumentWrite::Kind::set, std::move(d), std::move(o)}; };
    const auto update = [](Map d) { return DocumentWrite{DocumentWrite::Kind::update, std::move(d), {}}; };
    // A merging set goes into maps key by key: {y: 3, z: 4} over a = {x: 1, y: 2} gives {x: 1, y:
    // 3, z: 4}. An update replaces the value at each path, so a = {z: 1} loses x and y. With
    // mergeFields, data outside the named paths is ignored, which is why a.z and d do not appear.
    // A delete below something that is not a map, such as b or the absent m, must neither replace
    // the value nor leave an empty map.
    const std::vector<WriteCase> cases = {
        {"set replaces", set({{"c", 3}}), {{"c", 3}}},
        {"merge merges nested maps", set({{"a", Map{{"y", 3}, {"z", 4}}}}, SetOptions::merge()),
         {{"a", Map{{"x", 1}, {"y", 3}, {"z", 4}}}, {"b", 1}}},
        {"merge puts a map over a value", set({{"b", Map{{"k", 1}}}}, SetOptions::merge()),
         {{"a", Map{{"x", 1}, {"y", 2}}}, {"b", Map{{"k", 1}}}}},
        {"merge of an empty map empties it", set({{"a", Map()}}, SetOptions::merge()), {{"a", Map()}, {"b", 1}}},
        {"merge deletes a nested field", set({{"a", Map{{"x", FieldValue::deleteField()}}}}, SetOptions::merge()),
         {{"a", Map{{"y", 2}}}, {"b", 1}}},
        {"merge deleting under no map changes nothing",
         set({{"b", Map{{"x", FieldValue::deleteField()}}}, {"m", Map{{"n", Map{{"x", FieldValue::deleteField()}}}}}}, SetOptions::merge()),
         stored},
        {"merge of null stores null", set({{"b", QVariant()}}, SetOptions::merge()),
         {{"a", Map{{"x", 1}, {"y", 2}}}, {"b", nullValue()}}},
        {"named fields write only those paths", set({{"a", Map{{"y", 3}, {"z", 4}}}, {"c", 5}, {"d", 6}}, SetOptions::mergeFields({"a.y", "c"})),
         {{"a", Map{{"x", 1}, {"y", 3}}}, {"b", 1}, {"c", 5}}},
        {"a named map is replaced whole", set({{"a", Map{{"y", 3}}}}, SetOptions::mergeFields({"a"})),
         {{"a", Map{{"y", 3}}}, {"b", 1}}},
        {"a named field can be deleted", set({{"b", FieldValue::deleteField()}}, SetOptions::mergeFields({"b"})),
         {{"a", Map{{"x", 1}, {"y", 2}}}}},
        {"update sets a dotted path", update({{"a.x", 9}, {"m.n", "new"}}),
         {{"a", Map{{"x", 9}, {"y", 2}}}, {"b", 1}, {"m", Map{{"n", "new"}}}}},
        {"update replaces a map value whole", update({{"a", Map{{"z", 1}}}}), {{"a", Map{{"z", 1}}}, {"b", 1}}},
        {"update deletes fields", update({{"a.y", FieldValue::deleteField()}, {"b", FieldValue::deleteField()}}),
         {{"a", Map{{"x", 1}}}}},
        {"array union over an absent field", set({{"s", FieldValue::arrayUnion({"s1", "s2", "s1"})}}, SetOptions::merge()),
         {{"a", Map{{"x", 1}, {"y", 2}}}, {"b", 1}, {"s", QVariantList{"s1", "s2"}}}},
        {"array union over a value that is no list", update({{"b", FieldValue::arrayUnion({"s1"})}}),
         {{"a", Map{{"x", 1}, {"y", 2}}}, {"b", QVariantList{"s1"}}}},
    };
    // Each case gets a document of its own, so no result depends on the cases before it.
    for (const auto& c : cases) {
        auto ref = db->collection("merge").document();
        ASSERT_FALSE(awaitSet(ref, stored));
        ASSERT_FALSE(awaitWrite([&](WriteCompletion done) {
            if (c.write.kind == DocumentWrite::Kind::update) ref.updateData(c.write.data, done);
            else ref.setData(c.write.data, c.write.options, done);
        })) << c.name;
        // Comparing whole maps also catches fields that should have gone. The expected values are
        // plain ints while the store returns 64-bit integers; QVariant's == compares them by
        // number.
        EXPECT_EQ(awaitData(ref), c.expected) << c.name;
    }
}

TEST_F(CloudWriteTest, InvalidWritesReportTheirErrorAndKeepTheDocument) {
    const Map stored{{"a", 1}};
    auto ref = db->document("errors/doc");
    ASSERT_FALSE(awaitSet(ref, stored));
    // Malformed paths are not rejected by document() itself; the error arrives through the
    // completion of the write. A document path alternates collection and document, so errors/doc
    // fits, while errors alone names a collection.
    const struct {
        const char* name;
        std::function<void(WriteCompletion)> write;
        CloudErrorCode code;
    } cases[] = {
        {"update of a missing document", [&](WriteCompletion c) { db->document("errors/missing").updateData({{"a", 2}}, c); }, CloudErrorCode::notFound},
        {"named field not in the data", [&](WriteCompletion c) { ref.setData({{"a", 2}}, SetOptions::mergeFields({"b"}), c); }, CloudErrorCode::invalidArgument},
        {"delete in a replacing set", [&](WriteCompletion c) { ref.setData({{"a", FieldValue::deleteField()}}, c); }, CloudErrorCode::invalidArgument},
        {"delete nested in an update value", [&](WriteCompletion c) { ref.updateData({{"m", Map{{"k", FieldValue::deleteField()}}}}, c); }, CloudErrorCode::invalidArgument},
        {"empty segment in a field path", [&](WriteCompletion c) { ref.updateData({{"a..b", 2}}, c); }, CloudErrorCode::invalidArgument},
        {"collection path as a document", [&](WriteCompletion c) { db->document("errors").setData({{"a", 2}}, c); }, CloudErrorCode::invalidArgument},
        {"empty path segment", [&](WriteCompletion c) { db->document("errors//doc").setData({{"a", 2}}, c); }, CloudErrorCode::invalidArgument},
    };
    // Four of the cases write to ref itself, so the read that follows shows that a rejected write
    // changed nothing, not even in part.
    for (const auto& c : cases) EXPECT_TRUE(isCode(awaitWrite(c.write), c.code)) << c.name;
    EXPECT_EQ(awaitData(ref), stored);
}

TEST_F(CloudWriteTest, ServerTimestampsTakeTheStoresTimeOfTheWrite) {
    auto& clock = platform::Clock::shared();
    auto ref = db->document("stamps/doc");
    QDateTime t0;
    {
        // While this object is in scope the test relies on the clock moving only through
        // advance(). The exact comparisons below would otherwise be off by the time the writes
        // take.
        testsupport::TestEnvironment manual;
        t0 = clock.currentDate();
        ASSERT_FALSE(awaitSet(ref, {{"createdDate", FieldValue::serverTimestamp()}, {"nested", Map{{"at", FieldValue::serverTimestamp()}}}}));
        clock.advance(platform::seconds(90));
        // The second stamp goes in by an update, which has to leave the two earlier stamps as they
        // were.
        ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { ref.updateData({{"modifiedDate", FieldValue::serverTimestamp()}}, c); }));
    }

    // This read happens after the manual clock's scope has ended, so the expected times can only
    // come from what was stored at the write, not from the time of reading.
    const Map read = awaitData(ref);
    const qint64 ms0 = t0.toMSecsSinceEpoch();
    EXPECT_EQ(read["createdDate"].toDateTime().toMSecsSinceEpoch(), ms0);
    EXPECT_EQ(read["nested"].toMap()["at"].toDateTime().toMSecsSinceEpoch(), ms0);
    // 90 seconds are 90000 milliseconds after the first write.
    EXPECT_EQ(read["modifiedDate"].toDateTime().toMSecsSinceEpoch(), ms0 + 90000);
    EXPECT_EQ(read["modifiedDate"].typeId(), QMetaType::QDateTime);
}

TEST_F(CloudWriteTest, IncrementsAddToTheStoredNumber) {
    const qint64 max = std::numeric_limits<qint64>::max();
    // Two integers give an integer, and a double on either side gives a double: 4 + 0.5 is 4.5. A
    // value that is no number counts as absent, so text plus 2 becomes 2. Near the limit, max - 1
    // plus 5 stops at max instead of wrapping to a negative number.
    const struct {
        const char* name;
        QVariant stored;  // invalid: field absent
        QVariant by;
        QVariant expected;
    } cases[] = {
        {"absent field", {}, FieldValue::increment(qint64(3)), QVariant::fromValue<qint64>(3)},
        {"integer plus integer", QVariant::fromValue<qint64>(4), FieldValue::increment(qint64(3)), QVariant::fromValue<qint64>(7)},
        {"integer plus double", QVariant::fromValue<qint64>(4), FieldValue::increment(0.5), 4.5},
        {"double plus integer", 1.25, FieldValue::increment(qint64(1)), 2.25},
        {"text is replaced", "seven", FieldValue::increment(qint64(2)), QVariant::fromValue<qint64>(2)},
        {"overflow saturates", QVariant::fromValue<qint64>(max - 1), FieldValue::increment(qint64(5)), QVariant::fromValue<qint64>(max)},
    };
    for (const auto& c : cases) {
        auto ref = db->collection("counters").document();
        // The extra field makes sure the document exists and has content even in the case where n
        // is absent.
        Map initial{{"other", 1}};
        if (c.stored.isValid()) initial.insert("n", c.stored);
        ASSERT_FALSE(awaitSet(ref, initial));
        ASSERT_FALSE(awaitSet(ref, {{"n", c.by}}, SetOptions::merge()));
        const QVariant n = awaitData(ref)["n"];
        // The type needs its own check, since the value comparison below would accept 7.0 for 7.
        EXPECT_EQ(n.typeId(), c.expected.typeId()) << c.name;
        EXPECT_EQ(n, c.expected) << c.name;
    }
}

TEST_F(CloudWriteTest, ArrayUnionAddsEachMissingElementOnce) {
    auto guest = db->document("events-v1/e1/guests/guest@example.com");
    ASSERT_FALSE(awaitSet(guest, {{"sessionId", QVariantList{"s1", 7}}}));
    // Elements already present keep their place and new ones are appended. Here s1 is known, 7.0
    // counts as equal to the stored 7, and s2 is given twice but added once, so the list becomes
    // s1, 7, s2. The merge also adds eventId in the same write.
    ASSERT_FALSE(awaitSet(guest, {{"eventId", "e1"}, {"sessionId", FieldValue::arrayUnion({"s2", "s1", 7.0, "s2"})}}, SetOptions::merge()));
    EXPECT_EQ(awaitData(guest), (Map{{"eventId", "e1"}, {"sessionId", QVariantList{"s1", 7, "s2"}}}));
}

// An increment is a read followed by a write. If two of them could interleave, both would start
// from the same number and one would be lost, leaving the totals too low.
TEST_F(CloudWriteTest, ConcurrentIncrementsFromManyThreadsAreNotLost) {
    auto ref = db->document("events-v1/e1");
    ASSERT_FALSE(awaitSet(ref, {{"prints", 0}}));
    constexpr int threads = 8, perThread = 40;
    // The counters are shared between the completions and the waiting test, and being atomic they
    // need no lock.
    std::atomic<int> done{0}, failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // The workers only start the updates and do not wait for them. The dotted key is a
            // path: the first update creates the printsByPrinter map, and HP Laser-1, with its
            // space and hyphen, is a single key in it.
            for (int i = 0; i < perThread; ++i)
                ref.updateData({{"prints", FieldValue::increment(qint64(1))}, {"printsByPrinter.HP Laser-1", FieldValue::increment(qint64(2))}},
                               [&](const std::optional<platform::Error>& e) {
                                   if (e) ++failed;
                                   ++done;
                               });
        });
    }
    // Joining blocks the main thread, where completions are expected to run. That does not
    // deadlock because no worker waits for a completion; they are counted once the loop spins
    // below.
    for (auto& w : workers) w.join();
    ASSERT_TRUE(testsupport::spinUntil([&] { return done == threads * perThread; }));
    EXPECT_EQ(failed, 0);
    const Map read = awaitData(ref);
    // 8 threads with 40 updates each make 320 prints, and 640 for the printer, which is raised by
    // 2 each time.
    EXPECT_EQ(read["prints"].toLongLong(), threads * perThread);
    EXPECT_EQ(read["printsByPrinter"].toMap()["HP Laser-1"].toLongLong(), 2 * threads * perThread);
}

// A delete does not reach into subcollections: the session below the gallery stays readable after
// its parent document has gone.
TEST_F(CloudWriteTest, DeletingRemovesOnlyTheDocument) {
    auto gallery = db->document("tenants-v1/t1/galleries/g1");
    auto session = gallery.collection("sessions").document("s1");
    ASSERT_FALSE(awaitSet(gallery, {{"name", "G"}}));
    ASSERT_FALSE(awaitSet(session, {{"n", 1}}));
    ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { gallery.deleteDocument(c); }));
    ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { gallery.deleteDocument(c); }));  // already gone: still fine
    EXPECT_FALSE(awaitGet(gallery).snapshot->exists());
    EXPECT_EQ(awaitData(session), (Map{{"n", 1}}));
    // The session's parent is the sessions collection, and that collection's parent is the
    // gallery. This follows from the path and works although the gallery no longer exists.
    EXPECT_EQ(session.parent().parent()->path(), QStringLiteral("tenants-v1/t1/galleries/g1"));
}

TEST_F(CloudWriteTest, IdsAndFieldNamesAreDataNotSql) {
    const QString hostile = QStringLiteral("x'); DROP TABLE documents; --");
    // This document shares the collection and has to come through untouched, which shows that the
    // odd text was not run as a statement.
    auto plain = db->document("events-v1/plain");
    ASSERT_FALSE(awaitSet(plain, {{"name", "kept"}}));
    auto ref = db->collection(QStringLiteral("events-v1")).document(hostile);
    // The same text serves as document id, field name and value, so each place where it enters the
    // store is covered. The percent signs do the same for code that would treat text as a format.
    ASSERT_FALSE(awaitSet(ref, {{hostile, hostile}, {"%s%n", "%s"}}));
    EXPECT_EQ(awaitData(ref), (Map{{hostile, hostile}, {"%s%n", "%s"}}));
    EXPECT_EQ(awaitData(plain), (Map{{"name", "kept"}}));
    auto all = awaitQuery(db->collection("events-v1"));
    ASSERT_TRUE(all.snapshot);
    // The exact list shows that both documents are still there and that the id comes back
    // unaltered from a query as well.
    EXPECT_EQ(ids(*all.snapshot), (QStringList{"plain", hostile}));
}

TEST_F(CloudWriteTest, AddedDocumentsGetDistinctRandomIds) {
    auto events = db->collection("events-v1");
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        // The reference and its id are available at once, without waiting for the write. No
        // completion is passed, so the query below also checks that a read sees the writes started
        // before it.
        auto ref = events.addDocument({{"i", i}});
        EXPECT_EQ(ref.documentID().size(), 20);
        seen.insert(ref.documentID());
    }
    // The set drops duplicates, so 20 entries mean that no id was repeated.
    EXPECT_EQ(seen.size(), 20);
    auto all = awaitQuery(events);
    ASSERT_TRUE(all.snapshot);
    EXPECT_EQ(all.snapshot->count(), 20);
}

TEST_F(CloudWriteTest, DocumentsSurviveARestartOverTheSameFile) {
    const QString path = QStringLiteral("users-v1/u1/devices/d1/settings/DeviceSettingsRoot");
    Map before;
    // A weak pointer lets the test see when the old store is gone without keeping it alive itself.
    std::weak_ptr<Store> oldStore = db->store();
    {
        // The reference lives in an inner scope so that it is gone before the restart; only the
        // plain data in before outlives it.
        auto ref = db->document(path);
        ASSERT_FALSE(awaitSet(ref, {{"kioskMode", true}, {"at", FieldValue::serverTimestamp()}}));
        before = awaitData(ref);
    }
    // Restart: drop every handle, configure the app again from the same options.
    TearDown();
    // The store may be released a little after the handles are dropped. Without this wait the new
    // app could overlap with the old store, and the read would not prove that the data came from
    // the file.
    ASSERT_TRUE(testsupport::spinUntil([&] { return oldStore.expired(); }));
    // SetUp() cannot be used here: it would raise the counter and give a new project ID. The
    // unchanged name and options lead back to the same database.
    app = CloudApp::configure(appName, options);
    db = Database::database(app);
    // The map includes the server timestamp, so the time set at the write must come back the same
    // after the restart.
    EXPECT_EQ(awaitData(db->document(path)), before);
}

}  // namespace
