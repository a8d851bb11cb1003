// Snapshot listeners of the embedded cloud store: first snapshot, one per
// change, delivered on the main queue, and removal.
#include "CloudTestSupport.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/ListenerRegistration.h"

#include <QRandomGenerator>
#include <atomic>
#include <thread>

using namespace cloudtest;

namespace {

using Map = QVariantMap;
using L = QVariantList;
using Type = DocumentChange::Type;

// Keeps everything a listener delivers, in order, so a test can check the whole history and not
// just the latest state. Works for document and query snapshots alike.
template <class Snapshot>
struct Recorder {
    QList<Snapshot> snapshots;
    QList<platform::Error> errors;
    // Deliveries off the main thread are counted here and checked at the end of a test.
    int offMain = 0;
    // The callback holds a pointer to this recorder, so the recorder must stay at its address and
    // outlive the listener's deliveries.
    std::function<void(const std::optional<Snapshot>&, const std::optional<platform::Error>&)> callback() {
        return [this](const std::optional<Snapshot>& s, const std::optional<platform::Error>& e) {
            if (!onMainThread()) ++offMain;
            if (s) snapshots.append(*s);
            if (e) errors.append(*e);
        };
    }
    // Snapshots are delivered on the main queue, so the test has to keep that queue running while
    // it waits. More snapshots than asked for also pass, so exact counts need a check of their
    // own.
    bool waitFor(qsizetype count) { return testsupport::spinUntil([&] { return snapshots.size() >= count; }); }
};

// Runs a write on a thread of its own, as a background worker would.
void fromAnotherThread(const std::function<void()>& write) { std::thread(write).join(); }

// An index of -1 means that the document has no place on that side: an added one has no old index,
// a removed one no new index.
struct ExpectedChange {
    Type type;
    int oldIndex;
    int newIndex;
    QString id;
    bool operator==(const ExpectedChange&) const = default;
};

QList<ExpectedChange> changesOf(const QuerySnapshot& s) {
    QList<ExpectedChange> out;
    for (const DocumentChange& c : s.documentChanges()) out.append({c.type, c.oldIndex, c.newIndex, c.document.documentID()});
    return out;
}

// Applying the changes to the previous ids must give the new ones.
QStringList applied(QStringList ids, const QuerySnapshot& s) {
    // Each index refers to the list as the changes before it left it, so they have to be applied
    // in order, with the removal before the insertion. For c a b, a change from 1 to 2 takes out
    // a, giving c b, and puts it back at 2: c b a.
    for (const DocumentChange& c : s.documentChanges()) {
        if (c.oldIndex >= 0) ids.removeAt(c.oldIndex);
        if (c.newIndex >= 0) ids.insert(c.newIndex, c.document.documentID());
    }
    return ids;
}

class CloudListenerTest : public CloudTest {};

TEST_F(CloudListenerTest, QueryListenerDeliversOneSnapshotPerChangeOnTheMainQueue) {
    auto events = db->collection("events-v1");
    // The await helpers return the error, if there was one, so ASSERT_FALSE means that the write
    // succeeded.
    ASSERT_FALSE(awaitSet(events.document("a"), {{"owners", L{"u1"}}, {"rank", 1}}));
    ASSERT_FALSE(awaitSet(events.document("b"), {{"owners", L{"u1", "public"}}, {"rank", 2}}));

    Recorder<QuerySnapshot> rec;
    auto registration = events.whereFieldArrayContains("owners", "u1").order("rank").addSnapshotListener(rec.callback());
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_EQ(ids(rec.snapshots[0]), (QStringList{"a", "b"}));
    // The first snapshot reports every document as added, so a consumer can build its list from
    // changes alone, starting from an empty one.
    EXPECT_EQ(changesOf(rec.snapshots[0]), (QList<ExpectedChange>{{Type::added, -1, 0, "a"}, {Type::added, -1, 1, "b"}}));
    EXPECT_EQ(rec.snapshots[0].metadata(), SnapshotMetadata{});

    // Writes that change nothing in the result (another document, the same
    // data again) are folded away: the next snapshot shows only the next change.
    const struct {
        const char* name;
        std::function<void()> write;
        QStringList expectedIds;
        QList<ExpectedChange> expectedChanges;
    } steps[] = {
        {"added", [&] { events.document("c").setData({{"owners", L{"u1"}}, {"rank", 0}}); }, {"c", "a", "b"}, {{Type::added, -1, 0, "c"}}},
        {"modified and moved",
         [&] {
             // The document x belongs to u2 and never matches the query. It must not bring a
             // snapshot of its own, or the step would see that one instead of the change to a.
             events.document("x").setData({{"owners", L{"u2"}}, {"rank", 0}});
             // Rank 5 puts a behind b, which has rank 2, so one change reports both the new data
             // and the move from 1 to 2.
             events.document("a").updateData({{"rank", 5}});
         },
         {"c", "b", "a"}, {{Type::modified, 1, 2, "a"}}},
        {"removed by delete",
         [&] {
             // This writes the data that b already has. The expected changes of the step list the
             // removal of c alone.
             events.document("b").setData({{"owners", L{"u1", "public"}}, {"rank", 2}});
             events.document("c").deleteDocument();
         },
         {"b", "a"}, {{Type::removed, 0, -1, "c"}}},
        {"removed by no longer matching", [&] { events.document("a").updateData({{"owners", L{"u2"}}}); }, {"b"}, {{Type::removed, 1, -1, "a"}}},
    };
    for (const auto& step : steps) {
        const qsizetype before = rec.snapshots.size();
        // Joining the thread just means that the write was issued. The snapshot comes later
        // through the main queue, hence the wait that follows.
        fromAnotherThread(step.write);
        ASSERT_TRUE(rec.waitFor(before + 1)) << step.name;
        const QuerySnapshot& s = rec.snapshots.last();
        EXPECT_EQ(ids(s), step.expectedIds) << step.name;
        EXPECT_EQ(changesOf(s), step.expectedChanges) << step.name;
        // The snapshot at before - 1 is the one the consumer held until now. Its ids with the
        // changes applied must give the new ids, which ties the indexes to the real lists.
        EXPECT_EQ(applied(ids(rec.snapshots[before - 1]), s), ids(s)) << step.name;
    }
    // Let any stray delivery arrive, then check that none came.
    ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { events.document("x").deleteDocument(c); }));
    // One first snapshot and one for each of the four steps make five. A write that changed
    // nothing but was delivered would raise the count.
    EXPECT_EQ(rec.snapshots.size(), 1 + qsizetype(std::size(steps)));
    EXPECT_EQ(rec.offMain, 0);
    EXPECT_TRUE(rec.errors.isEmpty());
    registration->remove();
}

TEST_F(CloudListenerTest, LimitedListenerRefillsItsWindow) {
    auto galleries = db->collection("tenants-v1/t1/galleries");
    for (int i = 1; i <= 3; ++i) ASSERT_FALSE(awaitSet(galleries.document(QStringLiteral("g%1").arg(i)), {{"date", i}}));
    Recorder<QuerySnapshot> rec;
    // The order is descending, so of the dates 1 to 3 the window of two holds g3 and g2.
    auto registration = galleries.order("date", true).limit(2).addSnapshotListener(rec.callback());
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_EQ(ids(rec.snapshots[0]), (QStringList{"g3", "g2"}));
    fromAnotherThread([&] { galleries.document("g3").deleteDocument(); });
    ASSERT_TRUE(rec.waitFor(2));
    EXPECT_EQ(ids(rec.snapshots[1]), (QStringList{"g2", "g1"}));
    // Removing g3 at 0 leaves g2 alone, and g1 then enters at 1. It was outside the window before,
    // so the listener has to find it among the documents that it had not delivered.
    EXPECT_EQ(changesOf(rec.snapshots[1]), (QList<ExpectedChange>{{Type::removed, 0, -1, "g3"}, {Type::added, -1, 1, "g1"}}));
    registration->remove();
}

// Compares listeners with plain queries over a random run of writes. After each write the last
// snapshot must equal a fresh result, and its changes must lead there from the snapshot before.
TEST_F(CloudListenerTest, ListenersAgreeWithAFreshQueryAfterEveryWrite) {
    auto coll = db->collection("random");
    // The random writes use the ids d0 to d14 and groups 0 to 2, so they cannot touch this
    // document, and with group 9 it stays out of both queries on "g".
    ASSERT_FALSE(awaitSet(coll.document("cursor"), {{"n", 50}, {"g", 9}}));
    const auto cursor = awaitGet(coll.document("cursor")).snapshot;
    ASSERT_TRUE(cursor);
    const QList<Query> queries{
        coll.order("n"),
        coll.order("n", true).limit(5),
        coll.whereFieldIn("g", {0, 1}).order("n").limit(4),
        coll.order("n").startAfter(*cursor).limit(3),
        coll.whereFieldIsEqualTo("g", 2),
    };
    // The recorders are created at their final number before any callback is taken. Growing the
    // vector later would move them and leave the callbacks with stale pointers.
    std::vector<Recorder<QuerySnapshot>> recorders(queries.size());
    QList<std::shared_ptr<ListenerRegistration>> registrations;
    for (qsizetype q = 0; q < queries.size(); ++q) registrations.append(queries[q].addSnapshotListener(recorders[q].callback()));
    for (auto& r : recorders) ASSERT_TRUE(r.waitFor(1));

    // A fixed seed gives the same writes on every run, so a failure reported for a query and step
    // can be repeated.
    QRandomGenerator random(7);
    for (int step = 0; step < 120; ++step) {
        // With just 15 ids the 120 steps keep hitting existing documents, which gives changes,
        // moves and deletions and not just additions.
        auto doc = coll.document(QStringLiteral("d%1").arg(random.bounded(15)));
        const int n = random.bounded(60), g = random.bounded(3);
        ASSERT_FALSE(awaitWrite([&](WriteCompletion c) {
            // Of four equally likely draws, one deletes, one writes without "n" and two write a
            // full document.
            switch (random.bounded(4)) {
            case 0: doc.deleteDocument(c); break;
            case 1: doc.setData({{"g", g}}, c); break;  // no "n": leaves the ordered queries
            default: doc.setData({{"n", n}, {"g", g}}, c); break;
            }
        }));
        for (qsizetype q = 0; q < queries.size(); ++q) {
            const auto& snapshots = recorders[q].snapshots;
            const auto fresh = awaitQuery(queries[q]).snapshot;
            ASSERT_TRUE(fresh);
            // A write that leaves a query's result as it was may bring no snapshot. The last one
            // received must then still match the fresh result.
            ASSERT_EQ(ids(snapshots.last()), ids(*fresh)) << "query " << q << " step " << step;
            // Equal ids show the right members in the right order; this also compares the
            // contents, which catches a document that was kept with old data.
            ASSERT_EQ(snapshots.last().documents(), fresh->documents()) << "query " << q << " step " << step;
            // The first snapshot has none before it to apply its changes to.
            if (snapshots.size() > 1) {
                ASSERT_EQ(applied(ids(snapshots[snapshots.size() - 2]), snapshots.last()), ids(*fresh)) << "query " << q << " step " << step;
            }
        }
    }
    for (auto& r : registrations) r->remove();
}

TEST_F(CloudListenerTest, DocumentListenerFollowsCreationChangesAndDeletion) {
    auto settings = db->document("users-v1/u1/devices/d1/settings/DeviceSettingsRoot");
    Recorder<DocumentSnapshot> rec;
    auto registration = settings.addSnapshotListener(rec.callback());
    ASSERT_TRUE(rec.waitFor(1));
    // A document that does not exist still brings a first snapshot. It carries the id and reports
    // that nothing is there, so a consumer does not wait in vain.
    EXPECT_FALSE(rec.snapshots[0].exists());
    EXPECT_EQ(rec.snapshots[0].documentID(), QStringLiteral("DeviceSettingsRoot"));

    fromAnotherThread([&] { settings.setData({{"kioskMode", false}, {"modifiedDate", FieldValue::serverTimestamp()}}); });
    // Each snapshot is awaited before the next write, so the indexes below match the writes one to
    // one.
    ASSERT_TRUE(rec.waitFor(2));
    fromAnotherThread([&] { settings.setData({{"kioskMode", true}}, SetOptions::merge()); });
    ASSERT_TRUE(rec.waitFor(3));
    fromAnotherThread([&] { settings.deleteDocument(); });
    ASSERT_TRUE(rec.waitFor(4));

    EXPECT_TRUE(rec.snapshots[1].exists());
    EXPECT_EQ(rec.snapshots[1].get("kioskMode"), QVariant(false));
    // The marker for the server's time has to be replaced by a real date before it reaches a
    // listener.
    EXPECT_EQ(rec.snapshots[1].get("modifiedDate").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(rec.snapshots[2].get("kioskMode"), QVariant(true));
    // The merge wrote the kiosk mode alone, so the date must be the one from the first write. A
    // plain setData would have dropped the field.
    EXPECT_EQ(rec.snapshots[2].get("modifiedDate"), rec.snapshots[1].get("modifiedDate"));
    EXPECT_FALSE(rec.snapshots[3].exists());
    EXPECT_EQ(rec.offMain, 0);
    registration->remove();
}

TEST_F(CloudListenerTest, RemovedListenerIsNotCalledAgain) {
    auto doc = db->document("events-v1/e1");
    // The control listener stays registered. Without it, silence from the removed ones could also
    // mean that nothing was delivered at all.
    Recorder<DocumentSnapshot> removedOnMain, control;
    int selfRemovedCalls = 0;
    // Declared ahead of the callback so that the callback can reach its own registration.
    // Deliveries wait for the main queue, which this thread does not run before the assignment is
    // done.
    std::shared_ptr<ListenerRegistration> selfRemoving;
    auto first = doc.addSnapshotListener(removedOnMain.callback());
    auto controlRegistration = doc.addSnapshotListener(control.callback());
    selfRemoving = doc.addSnapshotListener([&](const auto&, const auto&) {
        ++selfRemovedCalls;
        selfRemoving->remove();  // from inside its own delivery
    });
    ASSERT_TRUE(removedOnMain.waitFor(1) && control.waitFor(1));

    // Removed on another thread while snapshots are being delivered.
    std::atomic<bool> removeReturned{false};
    std::atomic<int> callsAfterRemove{0};
    auto racing = doc.addSnapshotListener([&](const auto&, const auto&) {
        // Calls made while remove() is still running are allowed. Just those that begin after it
        // has returned are counted.
        if (removeReturned) ++callsAfterRemove;
    });
    // Removed before the worker starts, so the one snapshot received so far must remain the only
    // one.
    first->remove();
    std::thread worker([&] {
        for (int i = 0; i < 30; ++i) doc.setData({{"n", i}});
        racing->remove();
        removeReturned = true;
        // This write follows the removal, so a listener that was still attached would be called
        // with the flag set.
        doc.setData({{"n", 1000}});
    });
    // The value 1000 is written last. Once the control listener has it, the earlier writes are
    // done, and the counts can be checked.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !control.snapshots.isEmpty() && control.snapshots.last().get("n") == QVariant::fromValue<qint64>(1000);
    }));
    worker.join();
    EXPECT_EQ(removedOnMain.snapshots.size(), 1);
    EXPECT_EQ(selfRemovedCalls, 1);
    EXPECT_EQ(callsAfterRemove, 0);
    controlRegistration->remove();
}

TEST_F(CloudListenerTest, InvalidQueryListenerGetsOneError) {
    Recorder<QuerySnapshot> rec;
    // An empty list of values makes the query invalid. Building it and adding the listener still
    // work; the error arrives through the callback.
    auto registration = db->collection("events-v1").whereFieldIn("status", {}).addSnapshotListener(rec.callback());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !rec.errors.isEmpty(); }));
    // This write goes to the collection the listener was meant for. A listener that had stayed
    // alive after its error could answer it with a snapshot or a second error.
    ASSERT_FALSE(awaitSet(db->document("events-v1/e1"), {{"status", "live"}}));
    EXPECT_EQ(rec.errors.size(), 1);
    EXPECT_EQ(rec.errors[0].code, rawValue(CloudErrorCode::invalidArgument));
    EXPECT_TRUE(rec.snapshots.isEmpty());
}

}  // namespace
