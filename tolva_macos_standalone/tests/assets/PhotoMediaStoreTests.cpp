// The photo media store: its stored document, the cap and trim, lookups by
// gallery medium and updates, over a defaults file of each test's own.
#include "assets/PhotoMediaStore.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "testsupport/TestEnvironment.h"
#include "tests/imaging/ImagingTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace tolva;
using Record = PhotoMediaStore::PhotoMedia;

namespace {

// Gives each test a defaults file in a folder of its own. A second store made over the same
// defaults sees only what was written there, which is how the tests play a restart and compare
// held with stored records.
class PhotoMediaStoreTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    // The file lies in dir, so dir has to be declared first: members are built in the order of
    // their declaration.
    std::unique_ptr<platform::Defaults> defaults = std::make_unique<platform::Defaults>(dir.filePath("defaults.ini"));

    // The raw text, empty when the key is absent. Checks on the order of members need it, because
    // a parsed QJsonObject sorts its keys.
    QByteArray stored() const { return defaults->data(PhotoMediaStore::key).value_or(QByteArray()); }
    QJsonObject storedObject() const { return QJsonDocument::fromJson(stored()).object(); }
    // Fills the fields that do not matter to a test with fixed values. The guest uuid is made from
    // the asset id, so a record can be matched to its asset.
    void add(PhotoMediaStore& store, const QString& assetId, std::optional<MimeType> type = std::nullopt) {
        store.addObject(assetId, "tenant", "gallery", "template", "uuid-" + assetId, false, type);
    }
    // A record as the store writes it, created `seconds` after 2001-01-01.
    static QByteArray recordText(const QString& assetId, double seconds, const QString& extra = {}) {
        // Any extra text goes behind isCollage and has to bring its own leading comma. The date
        // gets three decimals, so 10.5 becomes 10.500.
        return QStringLiteral("\"%1\":{\"assetId\":\"%1\",\"tenantId\":\"t\",\"galleryId\":\"g\",\"createdDate\":%2,"
                              "\"templateId\":\"tp\",\"guestSessionUuid\":\"u\",\"isCollage\":false%3}")
            .arg(assetId)
            .arg(seconds, 0, 'f', 3)
            .arg(extra)
            .toUtf8();
    }
};

TEST_F(PhotoMediaStoreTest, FirstAdditionWritesOneMemberInOrderAndSurvivesARestart) {
    {
        // The store goes out of scope before the text is read, so the test sees what an addition
        // leaves behind in the defaults.
        PhotoMediaStore store(*defaults);
        add(store, "Album/a.jpg");
    }
    const QByteArray text = stored();
    // Members in their fixed order, no optional member when absent.
    EXPECT_TRUE(text.startsWith("{\"Album/a.jpg\":{\"assetId\":\"Album/a.jpg\",\"tenantId\":\"tenant\","
                                "\"galleryId\":\"gallery\",\"createdDate\":"))
        << text.constData();
    EXPECT_TRUE(text.endsWith("\"templateId\":\"template\",\"guestSessionUuid\":\"uuid-Album/a.jpg\","
                              "\"isCollage\":false}}"))
        << text.constData();
    for (const char* absent : {"sessionId", "sessionUrl", "mimeType", "mediaId"})
        EXPECT_FALSE(text.contains(absent)) << absent;
    // The date is seconds since 2001 (the manual clock's date).
    const double seconds = storedObject().value("Album/a.jpg").toObject().value("createdDate").toDouble();
    // Both sides are in seconds: the clock's Unix milliseconds are divided by 1000 and moved to
    // the 2001 epoch. The tolerance of two milliseconds allows for rounding.
    EXPECT_NEAR(seconds, platform::Clock::shared().currentDate().toMSecsSinceEpoch() / 1000.0 - 978307200.0, 0.002);

    PhotoMediaStore store(*defaults);
    store.addObject("b", "t2", "g2", "tp2", "u2", true, MimeType::mp4);
    // Fills the session id, address and media id of an existing record; the lookup further down
    // depends on these.
    store.updatePhotoMedia("b", "session-1", "https://g.example/s/1", "media-1");

    PhotoMediaStore reloaded(*defaults);
    // Compares whole records, so a field lost in writing or reading fails here even if it has no
    // check of its own.
    EXPECT_EQ(reloaded.objects(), store.objects());
    // No update was made on this store, so a hit shows that loading also builds the index by media
    // id.
    const auto found = reloaded.photoMedia("session-1", "media-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mimeType, MimeType::mp4);
    EXPECT_TRUE(found->isCollage);
    EXPECT_EQ(found->sessionUrl, QString("https://g.example/s/1"));
    EXPECT_EQ(reloaded.objects().at("Album/a.jpg").guestSessionUuid, "uuid-Album/a.jpg");
}

// One bad record spoils the whole document: the case without isCollage also holds a good record,
// yet the store comes up empty.
TEST_F(PhotoMediaStoreTest, StoredDocumentsAreReadAsAWholeOrNotAtAll) {
    struct Case {
        const char* what;
        QByteArray document;
        // An unreadable document and an empty object both load as no records; only the -1 cases go
        // on to test the replacement.
        int records;  // -1: unreadable
    };
    const QByteArray good = recordText("a", 10.5);
    const Case cases[] = {
        {"two good records", "{" + good + "," + recordText("b", 11) + "}", 2},
        {"isCollage missing", "{" + good + ",\"b\":{\"assetId\":\"b\",\"tenantId\":\"t\",\"galleryId\":\"g\","
                              "\"createdDate\":1,\"templateId\":\"tp\",\"guestSessionUuid\":\"u\"}}", -1},
        {"date as text", "{\"a\":{\"assetId\":\"a\",\"tenantId\":\"t\",\"galleryId\":\"g\",\"createdDate\":\"1\","
                         "\"templateId\":\"tp\",\"guestSessionUuid\":\"u\",\"isCollage\":false}}", -1},
        {"not JSON", "{\"a\":", -1},
        {"an array", "[]", -1},
        {"a record that is a number", "{\"a\":1}", -1},
        {"an empty object", "{}", 0},
    };
    for (const Case& c : cases) {
        defaults->setValue(PhotoMediaStore::key, c.document);
        PhotoMediaStore store(*defaults);
        // The expected count is raised to 0 for unreadable cases, since -1 is a marker and not a
        // size.
        EXPECT_EQ(int(store.objects().size()), std::max(c.records, 0)) << c.what;
        // Loading never rewrites; the next addition replaces an unreadable value.
        EXPECT_EQ(stored(), c.document) << c.what;
        // The added record ends up alone. Records in the unreadable text, even well-formed ones,
        // are not merged into the new document.
        if (c.records < 0) {
            add(store, "new");
            EXPECT_EQ(storedObject().keys(), QStringList{"new"}) << c.what;
        }
    }
}

// Optional members are treated more gently than required ones: a bad value is dropped and costs
// neither its record nor the document.
TEST_F(PhotoMediaStoreTest, UnreadableOptionalMembersAreAbsentAndTheRecordStays) {
    // Record a has an unsupported type, a number as session id and a null media id. Record b has
    // good values for the same members.
    defaults->setValue(PhotoMediaStore::key,
                       "{" + recordText("a", 1, ",\"mimeType\":\"image/gif\",\"sessionId\":7,\"mediaId\":null") + "," +
                           recordText("b", 2, ",\"mimeType\":\"image/heic\",\"sessionId\":\"s\",\"mediaId\":\"m\"") +
                           "}");
    PhotoMediaStore store(*defaults);
    const auto objects = store.objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_FALSE(objects.at("a").mimeType);
    EXPECT_FALSE(objects.at("a").sessionId);
    EXPECT_FALSE(objects.at("a").mediaId);
    EXPECT_EQ(objects.at("b").mimeType, MimeType::heic);
    // Created 2 seconds after 2001-01-01, which is 978307200 + 2 in Unix time.
    EXPECT_EQ(objects.at("b").createdDate, QDateTime::fromSecsSinceEpoch(978307202, Qt::UTC));
    ASSERT_TRUE(store.photoMedia("s", "m"));
}

TEST_F(PhotoMediaStoreTest, The5001stRecordDropsThe500Earliest) {
    // 5000 stored records, dated in an order unlike their names.
    QByteArray document = "{";
    // Fills the store exactly to its limit, so a single new asset id is enough to set off the
    // trim.
    for (int i = 0; i < PhotoMediaStore::MAX_COUNT; ++i) {
        if (i) document += ',';
        // 7919 shares no factor with 5000, so each remainder from 0 to 4999 comes up once and the
        // dates 1000 to 5999 are all different. Asset 1, for example, is dated 1000 + 2919 = 3919,
        // which keeps name order and date order apart.
        document += recordText(QString("asset-%1").arg(i, 4, 10, QChar('0')), 1000.0 + (i * 7919) % 5000,
                               i == 3 ? QString(",\"sessionId\":\"s\",\"mediaId\":\"m3\"") : QString());
    }
    defaults->setValue(PhotoMediaStore::key, document + "}");
    PhotoMediaStore store(*defaults);
    ASSERT_EQ(store.objects().size(), 5000u);
    ASSERT_TRUE(store.photoMedia("s", "m3"));  // dated 1000 + 23757 % 5000, among the latest

    // Adding an asset id already stored replaces it and does not trim.
    add(store, "asset-0001");
    EXPECT_EQ(store.objects().size(), 5000u);

    testing_support::LogCapture log;
    // The 5001st asset id: 500 records are dropped and 5001 - 500 = 4501 remain.
    add(store, "newest");
    EXPECT_EQ(log.linesContaining("PhotoMediaStore: reached MAX_COUNT, dropping 500").size(), 1);
    const auto objects = store.objects();
    ASSERT_EQ(objects.size(), 4501u);
    EXPECT_TRUE(objects.count("newest"));
    EXPECT_TRUE(objects.count("asset-0001"));  // re-added with today's date
    // Dates 1000 .. 1499 went (asset-0001's old date was 1000 + 7919 % 5000).
    QDateTime earliest;
    for (const auto& [id, r] : objects)
        if (!earliest.isValid() || r.createdDate < earliest) earliest = r.createdDate;
    // The 500 dates from 1000 to 1499 are gone, so the earliest one left is 1500 seconds after the
    // epoch.
    EXPECT_EQ(earliest, QDateTime::fromSecsSinceEpoch(978307200 + 1500, Qt::UTC));
    EXPECT_FALSE(objects.count("asset-0000"));  // dated 1000
    // Dated 4757, so the record outlived the trim, and it must still be found through the index.
    EXPECT_TRUE(store.photoMedia("s", "m3"));
    // What is stored is what is held.
    EXPECT_EQ(PhotoMediaStore(*defaults).objects(), objects);
}

TEST_F(PhotoMediaStoreTest, LookupsAndUpdates) {
    PhotoMediaStore store(*defaults);
    add(store, "a", MimeType::jpg);
    add(store, "b");
    // Kept so that the document can be put back after the key is removed for the next check.
    const QByteArray before = stored();

    // An unknown asset id changes nothing and writes nothing.
    defaults->remove(PhotoMediaStore::key);
    // The key was removed beforehand, so any write, even one with unchanged records, would bring
    // it back and be noticed.
    store.updatePhotoMedia("unknown", "s", "u", "m");
    EXPECT_FALSE(defaults->contains(PhotoMediaStore::key));
    defaults->setValue(PhotoMediaStore::key, before);

    store.updatePhotoMedia("a", "s1", "https://g.example/s1", "m1");
    EXPECT_EQ(storedObject().value("a").toObject().value("mediaId").toString(), "m1");
    ASSERT_TRUE(store.photoMedia("s1", "m1"));
    EXPECT_EQ(store.photoMedia("s1", "m1")->assetId, "a");
    EXPECT_EQ(store.photoMedia("s1", "m1")->mimeType, MimeType::jpg);
    // The session and the media id must both match; a known media id under another session finds
    // nothing.
    EXPECT_FALSE(store.photoMedia("other-session", "m1"));
    EXPECT_FALSE(store.photoMedia("s1", "m2"));

    // Re-adding clears the gallery fields; the index keeps the earlier copy
    // until the next rebuild (a load, an update or a trim).
    add(store, "a");
    EXPECT_FALSE(store.objects().at("a").mediaId);
    EXPECT_TRUE(store.photoMedia("s1", "m1"));
    // A fresh load builds its index from the stored record, which no longer has a media id, so the
    // old pair is not found.
    EXPECT_FALSE(PhotoMediaStore(*defaults).photoMedia("s1", "m1"));
    // An update to a different record rebuilds the whole index, which removes the outdated copy of
    // a as well.
    store.updatePhotoMedia("b", "s2", "u2", "m2");
    EXPECT_FALSE(store.photoMedia("s1", "m1"));

    // Two records with one media id: the index holds one of them.
    store.updatePhotoMedia("a", "s2", "u2", "m2");
    const auto found = store.photoMedia("s2", "m2");
    ASSERT_TRUE(found);
    // Which of the two is found is left open on purpose; callers cannot count on either.
    EXPECT_TRUE(found->assetId == "a" || found->assetId == "b");
}

// Three threads write and read one store at the same time. No addition may be lost, in memory or
// in the defaults.
TEST_F(PhotoMediaStoreTest, AdditionsUpdatesAndLookupsFromSeveralThreads) {
    PhotoMediaStore store(*defaults);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 100; ++i) {
                // Thread and loop number make each id unique, as in 2-99, so a total below 300
                // means a lost record. 300 is far below the cap, so no trim interferes.
                const QString id = QString("%1-%2").arg(t).arg(i);
                store.addObject(id, "t", "g", "tp", "u", false, MimeType::png);
                store.updatePhotoMedia(id, "s", "u", "m" + id);
                (void)store.photoMedia("s", "m" + id);
                (void)store.objects();
            }
        });
    // All threads must have ended before the counts are taken.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.objects().size(), 300u);
    // Loads the document again: the last write has to contain the additions of all three threads
    // and not just those of its own.
    EXPECT_EQ(PhotoMediaStore(*defaults).objects().size(), 300u);
    EXPECT_TRUE(store.photoMedia("s", "m2-99"));
}

}  // namespace
