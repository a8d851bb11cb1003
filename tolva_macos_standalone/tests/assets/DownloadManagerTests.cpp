// The event asset downloader: assets of the chosen events from a storage
// folder and over loopback HTTP into per-record folders, progress, refused
// bodies and ids, retries on the clock, the event window and restarts.
#include "AssetTestSupport.h"
#include "tests/support/QueueDrain.h"
#include "services/AppContext.h"
#include "services/LocalNotificationSource.h"
#include "assets/DownloadManager.h"
#include "assets/bundled/BundledAssets.h"
#include "model/Event.h"
#include "model/StickerSet.h"
#include "platform/cloud/Storage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "tests/imaging/ImagingTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using namespace tolva;
using assettest::MediaHost;

namespace {

// Object storage in a folder: files under their storage paths, copied in
// chunks with progress. A path listed in `held` stops after its first
// chunk report until released (at most 20 s).
class FolderStorage {
public:
    explicit FolderStorage(QString root) : root_(std::move(root)) {}
    // Replaces an object that is already there, so a test can change or add a file between two
    // attempts.
    void put(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(root_ + "/" + path).absolutePath());
        QFile f(root_ + "/" + path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    void hold(const QString& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const QString& path) {
        std::lock_guard lock(mutex_);
        held_.erase(path);
        changed_.notify_all();
    }
    // Counts attempts, not successes: a transfer whose object does not exist is counted too. The
    // retry test relies on this.
    int writes() const { return writes_; }
    DownloadManager::Storage storage() {
        // The callbacks keep a plain pointer to this object, so it has to outlive the managers
        // that use them and the transfers they have queued.
        DownloadManager::Storage s;
        // Answers before it returns, on the caller's thread. An object that is not there gives an
        // empty optional, not a size of 0.
        s.metadata = [this](const QString& path, std::function<void(std::optional<qint64>)> answer) {
            const QFileInfo info(root_ + "/" + path);
            answer(info.isFile() ? std::optional<qint64>(info.size()) : std::nullopt);
        };
        s.writeToFile = [this](const QString& path, const QString& destination, std::function<void(qint64, qint64)> progress,
                               std::function<void(std::optional<platform::Error>)> done) {
            ++writes_;
            // The copy runs on the global queue, so a held transfer blocks neither the caller nor
            // the manager's own queue.
            platform::DispatchQueue::global()->async([this, path, destination, progress, done] {
                QFile in(root_ + "/" + path);
                if (!in.open(QIODevice::ReadOnly)) return done(platform::Error("storage", 404, "object not found"));
                // Read in full before the hold, so a put during the hold does not change what this
                // transfer delivers.
                const QByteArray data = in.readAll();
                // A whole-number quarter: 1000 bytes report 250 and 3000 report 750. The progress
                // test waits for exactly these values while the transfers are held.
                progress(data.size() / 4, data.size());
                {
                    std::unique_lock lock(mutex_);
                    // Passes at once when the path is not held. After 20 s the copy goes on
                    // anyway, so a forgotten release slows a test but does not hang it.
                    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_.count(path); });
                }
                QFile out(destination);
                if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
                    return done(platform::Error("storage", 1, "cannot write " + destination));
                // Closed before done is called, so that buffered bytes are in the file when the
                // manager takes it over.
                out.close();
                progress(data.size(), data.size());
                done(std::nullopt);
            });
        };
        return s;
    }

private:
    QString root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<QString> held_;
    // Atomic because it is raised on the thread that starts a transfer and read by the test
    // without the mutex.
    std::atomic<int> writes_{0};
};

// Stand-ins for the built-in assets: each file holds its own name.
template <class Names>
void writeBuiltIns(const QString& folder, const Names& names) {
    // The folder is made even when the list of names is empty, which gives the "empty folder" case
    // a real folder with nothing in it.
    QDir().mkpath(folder);
    for (const char* name : names) {
        QFile file(QDir(folder).filePath(name));
        // A failed ASSERT leaves only this helper. The calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
}

LayerContainer photoLayer(const QString& path) {
    PhotoLayer layer;
    layer.storagePath = path;
    return layer;
}

QByteArray fileBytes(const std::optional<QUrl>& url) {
    // No address and an unreadable file both give an empty array, so a comparison with the
    // expected body fails instead of crashing the test.
    if (!url) return {};
    QFile f(url->toLocalFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test its own folder, media host, object storage and manager. Members are destroyed in
// reverse order, so the fixture drops its manager before the storage and the host it downloads
// from, and the folder goes after all of them. The folder must also come before the storage, whose
// root lies inside it.
class DownloadManagerTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    MediaHost host;
    FolderStorage bucket{dir.filePath("bucket")};
    std::shared_ptr<DownloadManager> manager;

    void SetUp() override {
        // Has to come before makeManager, because create throws when a built-in file is absent.
        writeBuiltIns(dir.filePath("bundled"), bundledassets::names);
        // The notification source is shared by the whole process. It is emptied here so that a
        // test can count only its own notifications.
        LocalNotificationSource::shared().setNotifications({});
        makeManager();
    }
    void makeManager() {
        // Lets go of the old manager before another opens the same downloads folder. Calling this
        // a second time within a test therefore acts as a restart, with the stored lists still in
        // place.
        manager.reset();
        DownloadManager::Options options;
        options.folder = dir.filePath("downloads");
        options.bundledFolder = dir.filePath("bundled");
        options.storage = bucket.storage();
        manager = DownloadManager::create(options);
    }
    // A preview is known to the manager by its full address, so lookups must build the same string
    // that seedEvent puts in the template.
    QString address(const std::string& path) const { return QString("http://127.0.0.1:%1%2").arg(host.port()).arg(QString::fromStdString(path)); }

    // One event with a template, its attract screen, a sticker set and branding.
    void seedEvent(const QString& eventId, const QString& templateId = "t1") {
        Template t;
        t.id = templateId;
        // The second layer names a built-in file. It must cause no download, so eventPaths leaves
        // it out.
        t.setLayers({photoLayer("templates/" + templateId + "/frame.png"), photoLayer("BUNDLED:transparentScene.png")});
        t.imageStorageUrl = address("/previews/" + templateId.toStdString() + ".jpg");
        Template::cache().insert(templateId, t);
        AttractScreen attract;
        attract.id = "a1";
        attract.setLayers({photoLayer("attract/a1/loop.png")});
        AttractScreen::cache().insert("a1", attract);
        StickerSet stickers;
        stickers.id = "s1";
        stickers.storagePaths = {"stickers/s1/one.png", "stickers/s1/two.png"};
        StickerSet::cache().insert("s1", stickers);
        Event e;
        e.id = eventId;
        e.name = "Party " + eventId;
        // The second id has no template in the cache. The rest of the event must still download.
        e.templateIds = {templateId, "not-cached"};
        e._attractScreenId = "a1";
        e.stickerSetId = "s1";
        EventCaptureBranding branding;
        branding.backgroundImageStoragePath = "branding/" + eventId + "/bg.png";
        // Only "photo" is a button type here. No object is stored for the "unknown" entry, and the
        // first test checks that its path gets no local file.
        branding._captureButtonImageStoragePaths = QMap<QString, QString>{{"photo", "branding/" + eventId + "/photo.png"},
                                                                          {"unknown", "branding/x.png"}};
        e.captureBranding = branding;
        Event::cache().insert(eventId, e);
        // Each object's body contains its own path, so a test can tell when a file was stored
        // under the wrong key. The attract screen and the stickers have fixed ids, so events
        // seeded one after the other share them.
        for (const QString& path : {"templates/" + templateId + "/frame.png", QString("attract/a1/loop.png"),
                                    QString("stickers/s1/one.png"), QString("stickers/s1/two.png"),
                                    "branding/" + eventId + "/bg.png", "branding/" + eventId + "/photo.png"})
            bucket.put(path, "data of " + path.toUtf8());
        host.serve("/previews/" + templateId.toStdString() + ".jpg", "preview of " + templateId.toStdString());
    }
    QStringList eventPaths(const QString& eventId, const QString& templateId = "t1") const {
        // Keep in step with seedEvent: six storage paths and one preview address. Only the two
        // branding paths depend on the event id, so two events with the same template have five
        // keys in common.
        return {"templates/" + templateId + "/frame.png", "attract/a1/loop.png", "stickers/s1/one.png",
                "stickers/s1/two.png", "branding/" + eventId + "/bg.png", "branding/" + eventId + "/photo.png",
                address("/previews/" + templateId.toStdString() + ".jpg")};
    }
    bool awaitDownloaded(const QStringList& paths) {
        return testsupport::spinUntil([&] { return manager->allDownloaded(paths); }, 30000);
    }
    // Lets the queue's and the main thread's pending work run.
    void settle() {
        // Work on the manager's queue can post to the main queue and the other way round, so one
        // pass may leave something behind. Transfers on the global queue are not waited for; tests
        // that need their outcome poll for it with spinUntil.
        for (int i = 0; i < 3; ++i) {
            manager->queue()->sync([] {});
            EXPECT_TRUE(testdrain::drain(platform::DispatchQueue::main()));
        }
    }
};

TEST_F(DownloadManagerTest, ChosenEventsDownloadEveryKindIntoItsRecordFolder) {
    seedEvent("e1");
    manager->start();
    manager->setEventShouldDownload("e1");
    ASSERT_TRUE(awaitDownloaded(eventPaths("e1")));

    const QString downloads = dir.filePath("downloads");
    // The ASSERT inside returns from this lambda only, so a key without a file is reported and the
    // remaining keys are still checked.
    const auto expectFolder = [&](const QString& key, const QString& folder, const QByteArray& body) {
        const auto url = manager->localUrl(key);
        ASSERT_TRUE(url) << key.toStdString();
        EXPECT_EQ(QFileInfo(url->toLocalFile()).absolutePath(), QDir(downloads).filePath(folder)) << key.toStdString();
        EXPECT_EQ(fileBytes(url), body) << key.toStdString();
    };
    expectFolder("templates/t1/frame.png", "template-t1", "data of templates/t1/frame.png");
    expectFolder("attract/a1/loop.png", "attract-a1", "data of attract/a1/loop.png");
    expectFolder("stickers/s1/two.png", "stickerSet-s1", "data of stickers/s1/two.png");
    expectFolder("branding/e1/bg.png", "event-e1", "data of branding/e1/bg.png");
    expectFolder("branding/e1/photo.png", "event-e1", "data of branding/e1/photo.png");
    // The preview comes over HTTP but belongs to the template, so it lies in the template's folder
    // beside the frame.
    expectFolder(address("/previews/t1.jpg"), "template-t1", "preview of t1");
    // File names: 12 random characters, "-", the last piece; by address "url-" and a UUID.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{12}-frame\\.png$")
                    .match(QFileInfo(manager->localUrl("templates/t1/frame.png")->toLocalFile()).fileName())
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression("^url-[0-9A-F-]{36}$")
                    .match(QFileInfo(manager->localUrl(address("/previews/t1.jpg"))->toLocalFile()).fileName())
                    .hasMatch());
    EXPECT_FALSE(manager->localUrl("branding/x.png"));  // not a button type
    // Answered from the built-in folder of the options, with no copy in the downloads folder. The
    // unlisted name on the next line gets no address at all.
    EXPECT_EQ(manager->localUrl("BUNDLED:transparentScene.png"), QUrl::fromLocalFile(dir.filePath("bundled/transparentScene.png")));
    EXPECT_FALSE(manager->localUrl("BUNDLED:other.png"));
    // An empty list counts as downloaded. Empty paths and names with the BUNDLED: prefix are
    // passed over, even a name that does not exist, while a single path without a file makes the
    // whole answer false.
    EXPECT_TRUE(manager->allDownloaded({}));
    EXPECT_TRUE(manager->allDownloaded({"", "BUNDLED:x"}));
    EXPECT_FALSE(manager->allDownloaded({"templates/t1/frame.png", "nothing/here.png"}));

    // A second event sharing the template downloads only what is new.
    const int writes = bucket.writes();
    seedEvent("e2");
    manager->setEventShouldDownload("e2");
    ASSERT_TRUE(awaitDownloaded(eventPaths("e2")));
    EXPECT_EQ(bucket.writes(), writes + 2);  // e2's two branding images
    // Both events name the same preview address, so the host was asked for it once.
    EXPECT_EQ(host.requests("/previews/t1.jpg"), 1);

    // The aggregate progress is complete, and "data.json" lists them all.
    settle();
    EXPECT_EQ(manager->progress()->completedUnitCount(), manager->progress()->totalUnitCount());
    EXPECT_GT(manager->progress()->totalUnitCount(), 0);
    // The list may be written with a delay on the test clock, which does not move by itself. It is
    // moved on before the file is read.
    platform::Clock::shared().advance(platform::seconds(0.5));
    settle();
    QFile list(dir.filePath("downloads/data.json"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // Seven files for e1, which are six from storage and the preview, plus the two branding images
    // of e2.
    EXPECT_EQ(QJsonDocument::fromJson(list.readAll()).array().size(), 9);

    // A restart knows them all without downloading again.
    makeManager();
    // Checked before start is called, so the stored events and files must already have been read
    // by create.
    EXPECT_EQ(manager->eventsToDownload(), (QStringList{"e1", "e2"}));
    EXPECT_TRUE(manager->allDownloaded(eventPaths("e1") + eventPaths("e2")));
    EXPECT_EQ(fileBytes(manager->localUrl("stickers/s1/one.png")), "data of stickers/s1/one.png");
    manager->start();
    settle();
    // Starting looks at both events again, and the unchanged count shows that nothing was fetched
    // a second time.
    EXPECT_EQ(bucket.writes(), writes + 2);
}

TEST_F(DownloadManagerTest, ProgressSumsTheTransfersAndNoticesArePaced) {
    bucket.put("big/one.bin", QByteArray(1000, 'a'));
    bucket.put("big/two.bin", QByteArray(3000, 'b'));
    // Both paths are held before the scan, so each transfer stops after its first report and the
    // sums below stand still while they are checked.
    bucket.hold("big/one.bin");
    bucket.hold("big/two.bin");
    int notices = 0;
    // The observer writes to a local variable by reference, so it has to be removed before the
    // test ends.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DownloadManager::downloadProgressNotification, nullptr, nullptr, [&](const platform::Notification&) { ++notices; });
    DownloadManager::EventData data;
    data.id = "e1";
    StickerSet stickers;
    stickers.id = "s1";
    stickers.storagePaths = {"big/one.bin", "big/two.bin"};
    data.stickerSet = stickers;
    // The scan is run on the manager's own queue. The block holds a shared pointer, which keeps
    // the manager alive until the scan has run.
    manager->queue()->async([m = manager, data] { m->scanEvents({data}); });
    // Each transfer reports a quarter: 250 of 1000 and 750 of 3000.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto d = manager->downloads();
        // The size is tested first because at() throws for a key that is not there yet.
        return d.size() == 2 && d.at("big/one.bin").progress->completedUnitCount() == 250 &&
               d.at("big/two.bin").progress->completedUnitCount() == 750;
    }));
    settle();
    const auto d = manager->downloads();
    EXPECT_EQ(d.at("big/one.bin").progress->totalUnitCount(), 1000);
    // The total is 1000 + 3000 = 4000 units, of which 250 + 750 = 1000 are done.
    EXPECT_EQ(manager->progress()->totalUnitCount(), 4000);
    // Zero is accepted here, so the first notice may come at once or wait for the clock. After the
    // 0.31 s step, which passes one 0.3 s interval, there must be one or two.
    EXPECT_EQ(manager->progress()->completedUnitCount(), 1000);
    // Several updates, but at most one notice per 0.3 s of the clock.
    EXPECT_LE(notices, 1);
    platform::Clock::shared().advance(platform::seconds(0.31));
    settle();
    EXPECT_LE(notices, 2);
    EXPECT_GE(notices, 1);
    bucket.release("big/one.bin");
    bucket.release("big/two.bin");
    ASSERT_TRUE(awaitDownloaded({"big/one.bin", "big/two.bin"}));
    settle();
    EXPECT_EQ(manager->progress()->fractionCompleted(), 1.0);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DownloadManagerTest, FailedBodiesAndMissingObjectsAreRetriedOnTheClock) {
    seedEvent("e1");
    // Replaces the good preview that seedEvent set. The 403 comes with a body, which must not be
    // stored as if it were the image.
    host.serve("/previews/t1.jpg", "<Error>AccessDenied</Error>", 403);
    // With the object gone, storage has no size to give and a transfer ends with the 404 error.
    // This covers the storage side of a failure, next to the HTTP side above.
    QFile::remove(dir.filePath("bucket/stickers/s1/two.png"));
    manager->start();
    manager->setEventShouldDownload("e1");
    QStringList good = eventPaths("e1");
    good.removeAll(address("/previews/t1.jpg"));
    good.removeAll("stickers/s1/two.png");
    ASSERT_TRUE(awaitDownloaded(good));
    // A failed transfer leaves downloads(). Waiting for both to go makes sure the first attempts
    // are over before good bodies are put in place; otherwise a first attempt could succeed and no
    // retry would be tested.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        settle();
        return !manager->downloads().count(address("/previews/t1.jpg")) && !manager->downloads().count("stickers/s1/two.png");
    }));
    // Neither body became an asset; the operator was told once.
    EXPECT_FALSE(manager->localUrl(address("/previews/t1.jpg")));
    EXPECT_FALSE(manager->localUrl("stickers/s1/two.png"));
    // The refused body must not be left on disk either, and files fetched by address have names
    // that begin with "url-".
    EXPECT_EQ(QDir(dir.filePath("downloads/template-t1")).entryList({"url-*"}, QDir::Files), QStringList());
    ASSERT_TRUE(testsupport::spinUntil([] { return !LocalNotificationSource::shared().notifications().empty(); }));
    // Two downloads failed, but they give a single notification.
    EXPECT_EQ(LocalNotificationSource::shared().notifications().size(), 1u);
    EXPECT_EQ(LocalNotificationSource::shared().notifications().front().title, "Download failed");

    // Not before 10 s; then again, now with the file there.
    host.serve("/previews/t1.jpg", "preview of t1");
    bucket.put("stickers/s1/two.png", "late sticker");
    // At 9 s the 10 s wait is not over, so the host has still seen one request. The further 1.5 s
    // bring the clock to 10.5 s and both retries run.
    platform::Clock::shared().advance(platform::seconds(9));
    settle();
    EXPECT_EQ(host.requests("/previews/t1.jpg"), 1);
    platform::Clock::shared().advance(platform::seconds(1.5));
    ASSERT_TRUE(awaitDownloaded(eventPaths("e1")));
    EXPECT_EQ(fileBytes(manager->localUrl("stickers/s1/two.png")), "late sticker");
    EXPECT_EQ(fileBytes(manager->localUrl(address("/previews/t1.jpg"))), "preview of t1");
}

TEST_F(DownloadManagerTest, RetriesWaitLongerEachTime) {
    DownloadManager::EventData data;
    data.id = "e1";
    StickerSet stickers;
    stickers.id = "s1";
    // No object is ever stored under this path, so each attempt fails and the attempts can be
    // counted.
    stickers.storagePaths = {"missing/one.png"};
    data.stickerSet = stickers;
    Event e;
    e.id = "e1";
    e.stickerSetId = "s1";
    // The manager is given only the event's id, so the event and its sticker set must be in the
    // caches before the download is asked for.
    Event::cache().insert("e1", e);
    StickerSet::cache().insert("s1", stickers);
    manager->start();
    manager->setEventShouldDownload("e1");
    // Moves the clock, lets a due retry start, waits until it has failed and returns the total
    // number of attempts so far. Without the wait the clock could move while an attempt is still
    // running, and the next delay would be counted from the wrong moment.
    const auto attemptsAfter = [&](double seconds) {
        platform::Clock::shared().advance(platform::seconds(seconds));
        settle();
        // The attempt's failure is in before the clock moves on.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !manager->downloads().count("missing/one.png"); }));
        return bucket.writes();
    };
    ASSERT_TRUE(testsupport::spinUntil([&] {
        settle();
        return bucket.writes() == 1 && !manager->downloads().count("missing/one.png");
    }));
    // Each delay is tested from both sides. After 9.9 s there is still one attempt, and 0.2 s more
    // makes 10.1 s and a second. Then 59 s is too early and 60.1 s is enough, 299 s and 300.1 s
    // likewise, and 899 s and 900.1 s.
    EXPECT_EQ(attemptsAfter(9.9), 1);
    EXPECT_EQ(attemptsAfter(0.2), 2);   // 10 s
    EXPECT_EQ(attemptsAfter(59), 2);
    EXPECT_EQ(attemptsAfter(1.1), 3);   // 1 min
    EXPECT_EQ(attemptsAfter(299), 3);
    EXPECT_EQ(attemptsAfter(1.1), 4);   // 5 min
    EXPECT_EQ(attemptsAfter(899), 4);
    EXPECT_EQ(attemptsAfter(1.1), 5);   // 15 min
    // One step of 900.1 s brings the next attempt, so the last delay is repeated and does not grow
    // further.
    EXPECT_EQ(attemptsAfter(900.1), 6); // and every 15 min
}

TEST_F(DownloadManagerTest, UnsafeIdsAndPathsNeverLeaveTheFolder) {
    Template t;
    t.id = "../../escape";
    // The frame's object is put in the bucket below, so only the template's id can keep it from
    // being downloaded.
    t.setLayers({photoLayer("templates/x/frame.png")});
    StickerSet stickers;
    stickers.id = "s1";
    // The last piece of a path becomes part of the file name. Here it is ".." in the first path
    // and empty in the second, so both are refused, and only the third gives a usable name.
    stickers.storagePaths = {"a/..", "///", "ok/fine.png"};
    bucket.put("templates/x/frame.png", "x");
    bucket.put("ok/fine.png", "fine");
    DownloadManager::EventData data;
    // The slash makes the id unusable as a folder name. Only the branding is stored under the
    // event's id, so the sticker set of the same event still downloads.
    data.id = "e/1";
    data.templates = {t};
    data.stickerSet = stickers;
    EventCaptureBranding branding;
    // The same path as the good sticker, so the list of downloads cannot show that the branding
    // was skipped. The log line checked below does.
    branding.backgroundImageStoragePath = "ok/fine.png";
    data.captureBranding = branding;
    // Must exist before the scan is queued, or the lines about skipped records could be missed.
    testing_support::LogCapture log;
    manager->queue()->async([m = manager, data] { m->scanEvents({data}); });
    ASSERT_TRUE(awaitDownloaded({"ok/fine.png"}));
    settle();
    const auto downloads = manager->downloads();
    EXPECT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads.count("ok/fine.png"));
    EXPECT_EQ(log.linesContaining("skipping template with unusable id ../../escape").size(), 1);
    EXPECT_EQ(log.linesContaining("skipping branding of event with unusable id e/1").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("downloads/template-../../escape")));
    for (const char* id : {"abc", "A_b-9"}) EXPECT_TRUE(DownloadManager::isSafePathPart(id));
    // A dot is refused anywhere in an id, not just in "..", and so are an empty id, a space and a
    // letter outside ASCII.
    for (const char* id : {"", "..", "a/b", "a b", "é", "a.b"}) EXPECT_FALSE(DownloadManager::isSafePathPart(id));
}

TEST_F(DownloadManagerTest, TheEventWindowRotates) {
    // Five ids fill the window and keep the order in which they were chosen.
    for (const char* id : {"a", "b", "c", "d", "e"}) manager->setEventShouldDownload(id);
    EXPECT_EQ(manager->eventsToDownload(), (QStringList{"a", "b", "c", "d", "e"}));
    // Reads the list from disk, apart from the manager's memory, so the two can be compared. A
    // file that cannot be read gives an empty list, which fails the comparisons.
    const auto stored = [&] {
        QFile f(dir.filePath("downloads/data-events-to-download.json"));
        f.open(QIODevice::ReadOnly);
        QStringList ids;
        for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) ids << v.toString();
        return ids;
    };
    // The sixth id pushes out the oldest, "a", and the new list is also written to disk.
    manager->setEventShouldDownload("f");
    EXPECT_EQ(manager->eventsToDownload(), (QStringList{"b", "c", "d", "e", "f"}));
    EXPECT_EQ(stored(), (QStringList{"b", "c", "d", "e", "f"}));
    // An event already listed moves to the end in memory only.
    manager->setEventShouldDownload("c");
    EXPECT_EQ(manager->eventsToDownload(), (QStringList{"b", "d", "e", "f", "c"}));
    EXPECT_EQ(stored(), (QStringList{"b", "c", "d", "e", "f"}));
    makeManager();
    // The new manager knows only the stored order, so "c" is back in second place.
    EXPECT_EQ(manager->eventsToDownload(), (QStringList{"b", "c", "d", "e", "f"}));
}

TEST_F(DownloadManagerTest, LargeImagesAreShrunkOnArrival) {
    // Large enough to need shrinking: the longer side goes from 4000 to 3088, a factor of 0.772,
    // and 3000 x 0.772 = 2316 keeps the 4:3 shape.
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        big.save(&buffer, "png");
    }
    bucket.put("templates/t9/huge.png", png);
    Template t;
    t.id = "t9";
    t.setLayers({photoLayer("templates/t9/huge.png")});
    DownloadManager::EventData data;
    data.id = "e1";
    data.templates = {t};
    manager->queue()->async([m = manager, data] { m->scanEvents({data}); });
    ASSERT_TRUE(awaitDownloaded({"templates/t9/huge.png"}));
    // The reader is asked only for the size of the stored file, so the check does not depend on
    // the path's name or on the bytes put in the bucket.
    EXPECT_EQ(QImageReader(manager->localUrl("templates/t9/huge.png")->toLocalFile()).size(), QSize(3088, 2316));
}

}  // namespace

namespace {

// The event backend's own object storage, as the program uses it.
TEST_F(DownloadManagerTest, AssetsComeFromTheEventBackendsStorage) {
    using namespace platform::cloud;
    const auto storage = Storage::storage();
    ASSERT_TRUE(storage);
    QFile source(dir.filePath("source.png"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(5000, 'p'));
    source.close();
    bool stored = false;
    // The upload answers through a callback that writes to a local variable, so the test waits for
    // it before going on. The manager must not look for the object before it is stored.
    storage->reference("templates/t7/frame.png").putFile(dir.filePath("source.png"), StorageMetadata{},
                                                         [&](auto, auto) { stored = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored; }, 30000));

    DownloadManager::Options options;
    // Unlike makeManager, this sets no storage, so the manager uses the backend's own. A separate
    // folder keeps its files and lists apart from those of the fixture's manager.
    options.folder = dir.filePath("real-downloads");
    auto real = DownloadManager::create(options);
    Template t;
    t.id = "t7";
    t.setLayers({photoLayer("templates/t7/frame.png"), photoLayer("templates/t7/missing.png")});
    DownloadManager::EventData data;
    data.id = "e7";
    data.templates = {t};
    real->queue()->async([real, data] { real->scanEvents({data}); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return real->allDownloaded({"templates/t7/frame.png"}); }, 30000));
    EXPECT_EQ(fileBytes(real->localUrl("templates/t7/frame.png")), QByteArray(5000, 'p'));
    // Whole units of 1024 bytes: 5000 / 1024 is 4.88, cut down to 4.
    EXPECT_EQ(real->downloads().at("templates/t7/frame.png").kBytes, 4);
    // The missing object is dropped for a later retry, never "downloaded".
    ASSERT_TRUE(testsupport::spinUntil([&] { return !real->downloads().count("templates/t7/missing.png"); }, 30000));
    EXPECT_FALSE(real->allDownloaded({"templates/t7/missing.png"}));
}

}  // namespace

TEST_F(DownloadManagerTest, BuiltInNamesAnswerTheFilesOfTheBuiltInFolder) {
    for (const char* name : bundledassets::names) {
        const auto url = manager->localUrl(QStringLiteral("BUNDLED:") + name);
        ASSERT_TRUE(url) << name;
        EXPECT_EQ(*url, QUrl::fromLocalFile(QDir(dir.filePath("bundled")).filePath(name))) << name;
        // Each built-in file was written with its own name as its body, so this shows that the
        // address leads to the right file.
        EXPECT_EQ(fileBytes(url), QByteArray(name)) << name;
        // Only with the prefix, and never a download.
        EXPECT_FALSE(manager->localUrl(name)) << name;
        EXPECT_TRUE(manager->allDownloaded({QStringLiteral("BUNDLED:") + name})) << name;
    }
    // An empty name, an unlisted name, a path through ".." and a prefix in the wrong case. The
    // third would lead to a file that exists, so its refusal shows that names are matched against
    // the list and not looked up as paths.
    for (const QString other : {"BUNDLED:", "BUNDLED:other.png", "BUNDLED:../bundled/transparentScene.png",
                                "bundled:transparentScene.png"})
        EXPECT_FALSE(manager->localUrl(other)) << other.toStdString();
    EXPECT_TRUE(manager->downloads().empty());
    // A file removed later is still answered: the file system is not asked.
    ASSERT_TRUE(QFile::remove(dir.filePath("bundled/transparentScene.png")));
    EXPECT_TRUE(manager->localUrl("BUNDLED:transparentScene.png"));
}

// The program's own downloader answers the files made by the build, beside
// the program (this test program lies in the same folder).
TEST_F(DownloadManagerTest, TheSharedDownloaderAnswersTheBuiltInAssetsBesideTheProgram) {
    // An empty answer means that the shared downloader was made. This comes before the first use
    // of shared() in the test.
    ASSERT_EQ(DownloadManager::makeShared(), std::nullopt);
    for (const char* name : bundledassets::names) {
        const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        ASSERT_TRUE(QFileInfo(file).isFile()) << name;
        // The expected file lies beside the test program and not in the fixture's "bundled"
        // folder, which belongs to the fixture's manager only.
        EXPECT_EQ(DownloadManager::shared().localUrl(QStringLiteral("BUNDLED:") + name), QUrl::fromLocalFile(file)) << name;
    }
}

TEST_F(DownloadManagerTest, NoDownloaderIsMadeWithoutAllItsBuiltInAssets) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
        // The expected end of the error message. Absent files are named in a fixed order, video,
        // text layer, transparent scene, whatever the order in which the present ones are listed.
        QString missing;
    } cases[] = {
        {"no video", {bundledassets::textLayer, bundledassets::transparentScene}, "attractscreen-video.mp4"},
        {"no text layer", {bundledassets::video, bundledassets::transparentScene}, "attractscreen-textlayer.png"},
        {"no transparent scene", {bundledassets::video, bundledassets::textLayer}, "transparentScene.png"},
        {"empty folder", {}, "attractscreen-video.mp4, attractscreen-textlayer.png, transparentScene.png"},
    };
    for (const Case& c : cases) {
        const QString folder = dir.filePath(QString("builtin-") + c.name);
        // Each case has a folder of its own, so files written for one case cannot complete the set
        // of another.
        writeBuiltIns(folder, c.present);
        DownloadManager::Options options;
        options.folder = dir.filePath("downloads");
        options.bundledFolder = folder;
        // Caught by hand because the message is compared as well as the type. It must name the
        // folder and exactly the files that are absent.
        try {
            DownloadManager::create(options);
            ADD_FAILURE() << c.name << ": made";
        } catch (const DownloadManagerError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), "built-in assets missing from " + folder + ": " + c.missing) << c.name;
        }
    }
    // A folder that does not exist, and a downloads folder that cannot be made.
    DownloadManager::Options absent;
    absent.folder = dir.filePath("downloads");
    absent.bundledFolder = dir.filePath("nowhere");
    EXPECT_THROW(DownloadManager::create(absent), DownloadManagerError);
    // A plain file stands where a parent folder would be needed, so "blocker/downloads" cannot be
    // created.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DownloadManager::Options blocked;
    blocked.folder = dir.filePath("blocker/downloads");
    // This folder is complete, so the downloads folder is the only thing left that can make create
    // fail.
    blocked.bundledFolder = dir.filePath("bundled");
    try {
        DownloadManager::create(blocked);
        ADD_FAILURE() << "made without a downloads folder";
    } catch (const DownloadManagerError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), "the downloads folder " + blocked.folder + " cannot be made");
    }
}
