// Storing, listing and rebuilding actions on disk, and the quarantine of
// stored files that cannot be rebuilt.
#include "ActionsTestSupport.h"
#include "testsupport/MainLoop.h"

#include <QDir>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <future>

using namespace actionstest;

namespace {

// Exercises an ActionSerializer against real files in a temporary directory. The fixture turns its
// callback calls into blocking ones with a promise and a future, so a test can store actions, read
// them back in batches and then look at the folders, the quarantine and the captured log lines.
// Some tests also place entries in the archive folder directly, to show what becomes of names and
// contents the serializer did not write. NoEncoding overrides nothing of Action and so yields no
// JSON.
class NoEncoding : public Action {
public:
    NoEncoding() : Action(QUuid::createUuid()) {}
};

struct SerializerTest : testing::Test {
    // Declared before the harness because members are built in order and h needs dir.path().
    // Destruction runs in reverse, so the harness goes before the folder is deleted.
    QTemporaryDir dir;
    Harness h{dir.path()};
    LogCapture log;

    // Blocks until the callback has set the promise, so the result is ready on return and the
    // lambda may capture the local by reference. A callback that never came would hang the test
    // here rather than fail it.
    std::optional<QByteArray> serialize(const ActionPtr& a, bool write) {
        std::promise<std::optional<QByteArray>> p;
        h.serializer->serializeAction(a, write, [&](std::optional<QByteArray> b) { p.set_value(b); });
        return p.get_future().get();
    }
    std::vector<ActionSerializer::Entry> batch(std::optional<int> max, QStringList exclude = {}, QStringList low = {}) {
        std::promise<std::vector<ActionSerializer::Entry>> p;
        h.serializer->deserializeActionsFromDisk(max, exclude, low, [&](auto e) { p.set_value(e); });
        return p.get_future().get();
    }
    // Puts a file straight into the archive folder, past the serializer. The content is flushed
    // when f goes out of scope. A failed ASSERT_TRUE returns from this helper alone, and the
    // calling test carries on.
    void writeArchive(const QString& name, const QByteArray& content) {
        QFile f(h.serializer->actionArchiveURL() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    std::shared_ptr<RecordingAction> storedAction(qint64 kind) {
        auto a = h.recording(kind, R::success);
        // EXPECT rather than ASSERT: the fatal macros return without a value, which a function
        // returning a pointer cannot do.
        EXPECT_TRUE(serialize(a, true));
        return a;
    }
};

}  // namespace

TEST_F(SerializerTest, StoresTheActionsJsonUnderPrefixAndUuid) {
    auto a = h.recording(firstKind, R::success);
    // With write false the JSON comes back through the callback but no file appears, so this copy
    // can be compared with the stored bytes below.
    const auto json = serialize(a, false);
    ASSERT_TRUE(json);
    EXPECT_EQ(h.stored(), 0);  // not written
    EXPECT_EQ(QJsonDocument::fromJson(*json).object().value("type").toInteger(), firstKind);

    ASSERT_TRUE(serialize(a, true));
    QFile f(h.serializer->actionArchiveURL() + "/001|" + a->uuidString());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), *json);

    EXPECT_FALSE(serialize(std::make_shared<NoEncoding>(), true));
    EXPECT_EQ(log.count("ActionSerializer ERROR: could not JSONEncode"), 1);
}

TEST_F(SerializerTest, DataFilesAndRemoval) {
    auto a = storedAction(plainKind);
    ASSERT_EQ(h.serializer->saveActionData("payload", a->uuid()), a->uuidString());
    EXPECT_EQ(h.serializer->actionData(*a), QByteArray("payload"));
    const QString source = dir.path() + "/media.jpg";
    QFile(source).open(QIODevice::WriteOnly);
    auto b = h.recording(plainKind, R::success);
    EXPECT_EQ(h.serializer->copyExistingAsActionData(source, b->uuid()), b->uuidString());
    EXPECT_FALSE(h.serializer->copyExistingAsActionData(source, b->uuid()));  // target exists
    // Source and target are the same file here. That counts as success, although an existing
    // target made the previous call fail.
    EXPECT_EQ(h.serializer->copyExistingAsActionData(h.serializer->dataURL(*b), b->uuid()), b->uuidString());

    std::promise<void> removed;
    h.serializer->removeFromDisk(a, [&] { removed.set_value(); });
    removed.get_future().get();
    EXPECT_FALSE(h.archived(*a));
    EXPECT_FALSE(h.serializer->actionDataURL(*a));
    std::promise<void> again;  // never stored: completes all the same
    h.serializer->removeFromDisk(a, [&] { again.set_value(); });
    again.get_future().get();

    // The archive of a is gone and b only ever had a data file, so this folder is the single entry
    // counted.
    QDir().mkdir(h.serializer->actionArchiveURL() + "/stray");
    EXPECT_EQ(h.serializer->countOfActionsOnDisk(), 1);  // every entry counts
}

TEST_F(SerializerTest, BatchesExcludeLowPrioritySortAndLimit) {
    auto u1 = storedAction(firstKind), u2 = storedAction(firstKind), s1 = storedAction(secondKind);
    auto p1 = storedAction(plainKind);

    // Name order: "001|" files by uuid, then "002|", then the unprefixed one
    // when its uuid text sorts after "002|".
    auto all = batch(std::nullopt);
    ASSERT_EQ(all.size(), 4u);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(QFileInfo(all[i - 1].archiveURL).fileName(), QFileInfo(all[i].archiveURL).fileName());
    EXPECT_EQ(all[0].prefix, QString("001|"));
    for (const auto& e : all) EXPECT_EQ(e.archiveURL, h.serializer->archiveURL(*e.action));

    // Folders are not compared, only names.
    auto excluded = batch(std::nullopt, {"/elsewhere/001|" + u1->uuidString()});
    EXPECT_EQ(excluded.size(), 3u);

    struct Case {
        QStringList low;
        size_t expected;
    };
    const QString a1 = h.serializer->archiveURL(*u1), a2 = h.serializer->archiveURL(*u2), a3 = h.serializer->archiveURL(*s1),
                  a4 = h.serializer->archiveURL(*p1);
    // Low-priority files are left out while others remain: marking one of four gives 3. When all
    // four are marked nothing else is left, so they are returned after all and the size is 4.
    for (const auto& c : {Case{{a1}, 3}, Case{{a1, a2, a3, a4}, 4}, Case{{}, 4}}) EXPECT_EQ(batch(std::nullopt, {}, c.low).size(), c.expected);
    EXPECT_EQ(batch(2).size(), 2u);
    // Zero is a real limit and gives an empty batch, unlike std::nullopt, which sets no limit.
    EXPECT_EQ(batch(0).size(), 0u);
}

TEST_F(SerializerTest, UnrebuildableFilesAreQuarantinedAndGiveTheirPlace) {
    auto good1 = storedAction(firstKind);
    auto good2 = storedAction(secondKind);
    const QUuid unknown = QUuid::createUuid(), badJson = QUuid::createUuid();
    // All of these sort before the good files.
    writeArchive("000|" + uuidText(badJson), "{not json");
    writeArchive("000|" + uuidText(unknown), R"({"type":12345})");
    writeArchive("000|not-a-uuid", "{}");
    QDir().mkdir(h.serializer->actionArchiveURL() + "/000|" + uuidText(QUuid::createUuid()));  // cannot be read
    ASSERT_TRUE(h.serializer->saveActionData("guest photo", unknown));

    // Four bad entries come first in name order, yet the limit of 2 is filled with good actions: a
    // quarantined entry does not use up a place.
    auto entries = batch(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].action->uuid(), good1->uuid());
    EXPECT_EQ(entries[1].action->uuid(), good2->uuid());
    EXPECT_EQ(h.stored(), 2);
    const QString q = h.serializer->quarantineURL();
    // AllEntries includes folders, so the unreadable folder is counted with the three files: 3 + 1
    // = 4.
    EXPECT_EQ(QDir(q + "/archive").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
    EXPECT_TRUE(QFile::exists(q + "/data/" + uuidText(unknown)));
    EXPECT_FALSE(QFile::exists(h.serializer->actionDataURL() + "/" + uuidText(unknown)));
    EXPECT_EQ(log.count("ActionSerializer quarantined"), 4);

    // Without a deserializer nothing is judged: files stay where they are.
    writeArchive("000|" + uuidText(QUuid::createUuid()), R"({"type":12345})");
    h.serializer->setDelegate({});
    EXPECT_TRUE(batch(std::nullopt).empty());
    EXPECT_EQ(h.stored(), 3);
}

TEST_F(SerializerTest, FileNamesWithoutTheTerminatorAreReadWhole) {
    auto plain = storedAction(plainKind);
    auto prefixed = storedAction(firstKind);
    // The terminator is static and so shared by serializers in the process. With none set, "001|"
    // plus uuid is taken whole as the uuid text, which does not parse, and the file is
    // quarantined; the unprefixed name still loads.
    ActionSerializer::setPrefixTerminator(std::nullopt);
    auto entries = batch(std::nullopt);
    // Restored before the first ASSERT, which could leave the test early and let later tests run
    // without a terminator.
    ActionSerializer::setPrefixTerminator(QChar('|'));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action->uuid(), plain->uuid());
    EXPECT_TRUE(QFile::exists(h.serializer->quarantineURL() + "/archive/001|" + prefixed->uuidString()));
}

TEST_F(SerializerTest, DestroyAllEmptiesBothFoldersAndTheQuarantine) {
    auto a = storedAction(firstKind);
    h.serializer->saveActionData("x", a->uuid());
    writeArchive("000|junk", "{}");
    batch(std::nullopt);  // quarantines the junk
    std::promise<void> done;
    h.serializer->destroyAllActionDataOnDisk([&] { done.set_value(); });
    done.get_future().get();
    EXPECT_EQ(h.stored(), 0);
    EXPECT_TRUE(QDir(h.serializer->actionDataURL()).isEmpty());
    EXPECT_FALSE(QDir(h.serializer->quarantineURL()).exists());
    EXPECT_TRUE(QDir(h.serializer->actionArchiveURL()).exists());
}

// The count is kept in memory: entries that others add, remove or rename in
// the folder are followed, also after the folder itself was replaced.
TEST_F(SerializerTest, CountFollowsEntriesOthersMake) {
    // A serializer of its own: no processor recounts behind the test's back.
    ActionSerializer own(dir.path() + "/own");
    own.setDelegate(h.deserializer);
    const QString archive = own.actionArchiveURL();
    auto store = [&](const ActionPtr& a) {
        std::promise<std::optional<QByteArray>> p;
        own.serializeAction(a, true, [&](std::optional<QByteArray> b) { p.set_value(b); });
        return p.get_future().get().has_value();
    };
    auto put = [&](const QString& name, const QByteArray& content) {
        QFile f(archive + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    auto a = h.recording(firstKind, R::success);
    ASSERT_TRUE(store(a));
    ASSERT_TRUE(store(h.recording(firstKind, R::success)));
    ASSERT_TRUE(store(a));  // stored twice: counted once
    EXPECT_EQ(own.countOfActionsOnDisk(), 2);

    put("stray", "{}");
    QDir().mkdir(archive + "/folder");
    EXPECT_EQ(own.countOfActionsOnDisk(), 4);
    ASSERT_TRUE(QFile::rename(archive + "/stray", dir.path() + "/moved-out"));
    ASSERT_TRUE(QFile::rename(dir.path() + "/moved-out", archive + "/moved-in"));
    ASSERT_TRUE(QFile::remove(own.archiveURL(*a)));
    // Moving out takes one away, moving in under a new name adds one, and the removal takes one: 4
    // - 1 + 1 - 1 = 3.
    EXPECT_EQ(own.countOfActionsOnDisk(), 3);

    // Others' entries are replayed in name order like the library's own.
    auto b = h.recording(plainKind, R::success);
    put(b->uuidString(), QJsonDocument(b->input().toJson()).toJson());
    std::promise<std::vector<ActionSerializer::Entry>> loaded;
    own.deserializeActionsFromDisk(std::nullopt, {}, {}, [&](auto e) { loaded.set_value(e); });
    const auto entries = loaded.get_future().get();
    ASSERT_EQ(entries.size(), 2u);
    // Random uuids decide whether b's bare name sorts before or after the "001|" name, so either
    // place is accepted.
    EXPECT_TRUE(entries[0].action->uuid() == b->uuid() || entries[1].action->uuid() == b->uuid());
    EXPECT_EQ(log.count("ActionSerializer deserializeActionsFromDisk() - 4 actionArchives, after exclusions = 4"), 1);
    EXPECT_EQ(own.countOfActionsOnDisk(), 2);  // the two without a uuid went to the quarantine

    // Folder gone: counted as unlistable (0, no line); back: read again.
    // The harness's processor counts its own folder on its queues: only the
    // lines of this thread's calls are the own serializer's.
    const int lines = log.countOnThisThread("countOfActionsOnDisk() returning");
    ASSERT_TRUE(QDir(archive).removeRecursively());
    EXPECT_EQ(own.countOfActionsOnDisk(), 0);
    EXPECT_EQ(log.countOnThisThread("countOfActionsOnDisk() returning"), lines);
    ASSERT_TRUE(QDir().mkdir(archive));
    put("again", "{}");
    EXPECT_EQ(own.countOfActionsOnDisk(), 1);
    put("and-again", "{}");
    EXPECT_EQ(own.countOfActionsOnDisk(), 2);
    // Two counts succeeded since the folder came back, each with one line; the count on the
    // missing folder added none.
    EXPECT_EQ(log.countOnThisThread("countOfActionsOnDisk() returning"), lines + 2);
}
