// An event's guests query on the embedded store, its photo-library albums
// (made off the main thread, stored on it) and the branding background.
#include "services/AppValues.h"
#include "assets/AssetDownloadLists.h"
#include "guestsession/EventQueries.h"
#include "model/FirebaseDataDidChange.h"
#include "platform/devices/PhotoLibrary.h"
#include "session/Current.h"
#include "tests/model/ModelStoreSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QThread>

using namespace tolva;
using namespace modeltest;

namespace {

// Runs the guests listener, the creation of an event's photo albums and the lookup of its branding
// background against the embedded store and temporary folders. The fixture points the shared photo
// library at its own folder and undoes that, along with the data-change handler, before the base
// class tears down. Results that arrive later are awaited by spinning the main loop, so tests wait
// for a visible change and not for a fixed time.
class EventQueryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        libraryRoot = library.path();
        platform::PhotoLibrary::shared().overrideRoot(libraryRoot);
        event.id = "e1";
        event.name = "Party";
        event.galleryId = "g1";
    }
    void TearDown() override {
        // This runs before the temporary folder member is destroyed, so the shared library is not
        // left pointing at a deleted folder.
        platform::PhotoLibrary::shared().overrideRoot(std::nullopt);
        setFirebaseDataDidChangeHandler({});
        StoreTest::TearDown();
    }
    QTemporaryDir library;
    QString libraryRoot;
    Event event;
};

TEST_F(EventQueryTest, GuestsListenerFollowsTheGuestsCollection) {
    int nudges = 0;
    setFirebaseDataDidChangeHandler([&] { ++nudges; });
    std::vector<int> counts;
    bool onMain = true;
    auto registration = addGuestsListener(event, [&](const std::optional<QuerySnapshot>& snapshot) {
        // Once a callback arrives off the main thread the flag stays false, so a later good one
        // cannot hide it.
        onMain = onMain && QThread::currentThread() == qApp->thread();
        // A missing snapshot is recorded as -1, which keeps it apart from an empty collection with
        // its count of 0.
        counts.push_back(snapshot ? snapshot->count() : -1);
    });
    ASSERT_TRUE(registration);
    keep(registration);
    ASSERT_TRUE(testsupport::spinUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts.back(), 0);
    write(db->document("events-v1/e1/guests/a"), {{"name", "A"}});
    // The wait is for the latest count, not for a number of calls, so an extra snapshot in between
    // does no harm.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !counts.empty() && counts.back() == 1; }));
    EXPECT_TRUE(onMain);
    // Each snapshot delivered must come with exactly one data-change nudge.
    EXPECT_EQ(nudges, int(counts.size()));
    // Removed through its handle, it hears no more.
    registration->remove();
    const std::size_t heard = counts.size();
    write(db->document("events-v1/e1/guests/b"), {{"name", "B"}});
    // Draining the main loop gives a late callback its chance to arrive; without it the equal
    // count would prove nothing.
    drainMain();
    EXPECT_EQ(counts.size(), heard);
}

TEST_F(EventQueryTest, GuestsListenerNeedsAnIdAndACollection) {
    struct Case {
        const char* name;
        std::function<void(Event&)> change;
    };
    // An id has to be a single path segment. With slashes, as in "e1/guests/x/y", it would lead to
    // another place in the store, so it is refused like a missing one.
    const Case cases[] = {
        {"no id", [](Event& e) { e.id.reset(); }},
        {"no collection", [](Event& e) { e.pathToCollection.reset(); }},
        {"id naming another path", [](Event& e) { e.id = "e1/guests/x/y"; }},
    };
    for (const Case& c : cases) {
        Event e = event;
        c.change(e);
        // The empty callback is enough here because no listener may be registered at all.
        EXPECT_FALSE(addGuestsListener(e, {})) << c.name;
    }
}

TEST_F(EventQueryTest, AlbumsThatExistAreStoredAtOnce) {
    ASSERT_TRUE(platform::PhotoLibrary::shared().createAlbum("Party"));
    ASSERT_TRUE(platform::PhotoLibrary::shared().createAlbum("Party - Templates only"));
    // Nothing has to be made, so both names must be stored when the call returns, and the checks
    // follow without a wait.
    createLocalAlbum(event);
    EXPECT_EQ(Current::eventAlbum(), QString("Party"));
    EXPECT_EQ(Current::templatesOnlyAlbum(), QString("Party - Templates only"));
}

TEST_F(EventQueryTest, MissingAlbumsAreMadeAndStoredOnTheMainQueue) {
    // Just one of the two albums exists, so the other has to be made and the result is stored
    // later.
    ASSERT_TRUE(platform::PhotoLibrary::shared().createAlbum("Party - Templates only"));
    bool storedOnMain = false;
    auto token = Current::observe(Current::eventAlbumsKey, [&] { storedOnMain = QThread::currentThread() == qApp->thread(); });
    createLocalAlbum(event);
    ASSERT_TRUE(testsupport::spinUntil([&] { return Current::eventAlbum().has_value(); }));
    EXPECT_TRUE(storedOnMain);
    EXPECT_EQ(Current::templatesOnlyAlbum(), QString("Party - Templates only"));
    // The album that was already there is reused and not made a second time.
    EXPECT_EQ(platform::PhotoLibrary::shared().albums(), (QStringList{"Party", "Party - Templates only"}));
}

TEST_F(EventQueryTest, AnAlbumThatCannotBeMadeIsLoggedAndLeftOut) {
    LogTail log;
    event.name = "a/b";  // not one folder name
    // The old names give the wait something to see change. From an empty start, a failed creation
    // would look the same as one that had not finished.
    Current::setEventAlbums("old", "old");
    createLocalAlbum(event);
    ASSERT_TRUE(testsupport::spinUntil([&] { return Current::templatesOnlyAlbum() != QString("old"); }));
    EXPECT_FALSE(Current::eventAlbum());
    EXPECT_FALSE(Current::templatesOnlyAlbum());
    EXPECT_TRUE(log.text().contains("createLocalAlbum(): ERROR creating albums. Error="));
    EXPECT_TRUE(platform::PhotoLibrary::shared().albums().isEmpty());
}

TEST_F(EventQueryTest, BrandingBackgroundIsTheDownloadedFileElseTheDefault) {
    const QString downloads = platform::Folders::applicationSupport() + "/downloads";
    QDir().mkpath(downloads + "/event-e1");
    QImage branded(40, 30, QImage::Format_RGB32);
    branded.fill(Qt::red);
    ASSERT_TRUE(branded.save(downloads + "/event-e1/bg.png"));
    // Opening for writing leaves an empty file. It exists and is listed as downloaded, but cannot
    // be decoded as an image.
    QFile(downloads + "/event-e1/broken.png").open(QIODevice::WriteOnly);
    AssetDownloadLists::Downloads list;
    for (const char* name : {"bg.png", "broken.png"}) {
        AssetDownload d;
        d.storagePath = QString("events/e1/") + name;
        d.downloaded = true;
        d.pathRelativeToFolder = QString("event-e1/") + name;
        list[d.storagePath] = d;
    }
    ASSERT_TRUE(AssetDownloadLists::writeDownloads(downloads, list));

    struct Case {
        const char* name;
        std::optional<QString> path;  // none: no branding
        bool current = true;
        QSize size;
    };
    // Images are told apart by size alone, so 40 by 30 marks the downloaded file and anything else
    // expected is the default.
    const QSize fallback = partyBackgroundImage().size();
    const Case cases[] = {
        {"no current event", "events/e1/bg.png", false, fallback},
        {"no branding", std::nullopt, true, fallback},
        {"not downloaded", "events/e1/other.png", true, fallback},
        {"not an image", "events/e1/broken.png", true, fallback},
        {"downloaded", "events/e1/bg.png", true, QSize(40, 30)},
    };
    for (const Case& c : cases) {
        Event e = event;
        if (c.path) {
            EventCaptureBranding branding;
            branding.backgroundImageStoragePath = c.path;
            e.captureBranding = branding;
        }
        // The lookup takes no argument, so the event reaches it through the cache and the current
        // event id.
        Event::setCache({{"e1", e}});
        Current::setEventId(c.current ? std::optional<QString>("e1") : std::nullopt);
        EXPECT_EQ(currentBrandingBackgroundImage().size(), c.size) << c.name;
    }
}

}  // namespace
