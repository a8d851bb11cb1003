// The gallery media downloader over a media host on loopback: merged
// waiters and their order, local answers, thumbnails, gallery switches,
// file names, refused paths and failed transfers.
#include "AssetTestSupport.h"
#include "services/AppContext.h"
#include "assets/RemoteMediaDownloadManager.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "tests/imaging/ImagingTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using assettest::MediaHost;
using Manager = RemoteMediaDownloadManager;

namespace {

// What one request has been told so far. An empty file with done set means the downloader answered
// with nothing; an empty file with done unset means no answer yet, so tests check both fields.
struct Answer {
    bool done = false;
    std::optional<QUrl> file;
};

// Gives empty bytes for a request answered without a file, and a marker text when the address
// names a file that cannot be opened. A missing file therefore shows up in a failed comparison
// instead of passing for an empty one.
QByteArray contents(const std::optional<QUrl>& file) {
    if (!file) return {};
    QFile f(file->toLocalFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Puts a downloader between a lookup the test controls and a loopback host that can hold, fail or
// count transfers. A test calls request(), steers the lookup and the host, then waits with await()
// before it reads the Answer.
class GalleryMediaTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    MediaHost host;
    // Replaced by makeManager() when a test plays a restart; the defaults and the temporary folder
    // are outside it and carry over.
    std::shared_ptr<Manager> manager;
    // The storage's answers: held lookups wait for answerLookups().
    int lookups = 0;
    // Read when a lookup arrives, while failLookups is read when the answer is given. A held
    // lookup can thus still be turned into a failure or a success before answerLookups().
    bool holdLookups = false;
    bool failLookups = false;
    std::vector<std::function<void()>> heldLookups;

    // The gallery id and the downloaded files outlive a manager, so both are cleared before the
    // first one is made. Otherwise a test could start with a local file or with an earlier test's
    // gallery.
    void SetUp() override {
        AppContext::current().defaults().remove(Manager::galleryIdKey);
        platform::Folders::clearTemporary();
        makeManager();
    }
    void makeManager() {
        manager = std::make_shared<Manager>();
        // Addresses on 127.0.0.2, where nothing listens: only a request sent
        // to the content-delivery host (127.0.0.1) reaches the media host.
        manager->setContentDeliveryHost("127.0.0.1");
        // Stands in for the storage: it counts the lookup, then answers with an address built from
        // the path or with an error. The address carries the media host's port, so a request whose
        // host alone is exchanged arrives there.
        manager->setDownloadUrlLookup([this](const QString& path, Manager::DownloadUrlAnswer answer) {
            ++lookups;
            // Holds copies of path and answer, because it can run long after the lookup call has
            // returned.
            auto respond = [this, path, answer] {
                if (failLookups)
                    answer(std::nullopt, platform::Error("storage", 404, "no such object"));
                else
                    answer(QUrl(QString("http://127.0.0.2:%1/media/%2?alt=media").arg(host.port()).arg(path)), std::nullopt);
            };
            if (holdLookups)
                heldLookups.push_back(respond);
            else
                platform::DispatchQueue::main()->async(respond);
        });
    }
    // Runs the held answers on the calling thread, so whatever the downloader does directly in
    // response has happened when this returns.
    void answerLookups() {
        // The list is moved out first. A completion that starts another held lookup then appends
        // to the emptied member and not to the vector being walked.
        auto held = std::move(heldLookups);
        heldLookups.clear();
        for (auto& respond : held) respond();
    }
    // Starts a download and returns its record at once, answered or not. With an order list given,
    // the tag is appended when the completion runs, which shows the order in which merged requests
    // are served.
    Answer* request(const HasThumbPath& media, bool useThumb, std::vector<int>* order = nullptr, int tag = 0,
                    const QString& gallery = "gallery-1") {
        // Stored before download() is called, since a local file or an unusable path is answered
        // inside that call. Each Answer has its own allocation, so the pointer stays valid when
        // the vector grows.
        answers.push_back(std::make_unique<Answer>());
        Answer* a = answers.back().get();
        manager->download(media, gallery, useThumb, [a, order, tag](std::optional<QUrl> file) {
            // Catches a second answer to the same request, for instance one from a transfer that
            // ends after its time-out was already reported.
            EXPECT_FALSE(a->done) << "completion called twice";
            a->done = true;
            a->file = file;
            if (order) order->push_back(tag);
        });
        return a;
    }
    // Runs the main loop until the answer is in, and returns false when the wait runs out. Callers
    // assert the result before they read the file.
    bool await(Answer* a) { return testsupport::spinUntil([a] { return a->done; }, 30000); }
    // Asks the current manager for its folder on each call, so it also fits a manager made later
    // in the test. Subfolders are not listed.
    QStringList folderFiles() const { return QDir(manager->folderPath()).entryList(QDir::Files); }

    // Owns the records until the test ends, because the completions hold plain pointers to them.
    std::vector<std::unique_ptr<Answer>> answers;
};

// Both paths end in photo.jpg, so the full picture and the thumbnail can only be told apart by the
// folders before the name.
const HasThumbPath photo{"galleries/g1/s1/photo.jpg", "galleries/g1/s1/thumb/photo.jpg"};

// Follows three requests for one path: the second joins during the lookup, the third during the
// transfer. All must get the same file from one lookup and one transfer.
TEST_F(GalleryMediaTest, RequestsForOnePathShareOneLookupAndOneTransfer) {
    host.serve("/media/galleries/g1/s1/photo.jpg", "full picture");
    // Held before anything is requested, so the transfer cannot finish before the third request
    // has joined it.
    host.hold("/media/galleries/g1/s1/photo.jpg");
    holdLookups = true;
    std::vector<int> order;
    Answer* first = request(photo, false, &order, 1);
    Answer* second = request(photo, false, &order, 2);  // during the lookup
    // The second request has already been made here, so a count of 1 shows that it joined the
    // first one's lookup.
    EXPECT_EQ(lookups, 1);
    answerLookups();
    // Waits until the media host has the request in hand. Before that the third request might
    // still join during the lookup and would test the wrong stage.
    ASSERT_TRUE(testsupport::spinUntil([&] { return host.holding() >= 1; }, 30000));
    Answer* third = request(photo, false, &order, 3);  // during the transfer
    // Counts transfers by path and not by waiters: three requests are open, yet the count is 1.
    EXPECT_EQ(manager->downloadsInProgressCount(), 1u);
    host.release("/media/galleries/g1/s1/photo.jpg");
    ASSERT_TRUE(await(first) && await(second) && await(third));

    // The request that joined during the lookup comes first, then the one that started it, then
    // the one that joined the running transfer.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
    ASSERT_TRUE(first->file);
    EXPECT_EQ(second->file, first->file);
    EXPECT_EQ(third->file, first->file);
    EXPECT_EQ(contents(first->file), "full picture");
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(host.requests("/media/galleries/g1/s1/photo.jpg"), 1);
    // Sent to the content-delivery host, port kept.
    EXPECT_EQ(host.hosts(), std::vector<std::string>{"127.0.0.1:" + std::to_string(host.port())});
    // The entry must be gone once the answers are out, or a later request for this path would join
    // a transfer that has ended.
    EXPECT_EQ(manager->downloadsInProgressCount(), 0u);
    EXPECT_TRUE(first->file->toLocalFile().startsWith(manager->folderPath() + "/"));

    // Now local: answered before download() returns, with no request.
    testing_support::LogCapture log;
    Answer* local = request(photo, false);
    EXPECT_TRUE(local->done);
    EXPECT_EQ(local->file, first->file);
    EXPECT_EQ(log.linesContaining("already downloaded, returning it").size(), 1);
    EXPECT_EQ(lookups, 1);
}

// Failure runs in another order than success: here the requester is answered before the waiter, 1
// then 2, while a successful download serves the lookup's waiter first.
TEST_F(GalleryMediaTest, AFailedLookupAnswersTheRequesterFirstAndIsNotRemembered) {
    failLookups = true;
    holdLookups = true;
    std::vector<int> order;
    testing_support::LogCapture log;
    Answer* first = request(photo, false, &order, 1);
    Answer* second = request(photo, false, &order, 2);
    answerLookups();
    // Checked without running the main loop: a failed lookup must answer both requests inside
    // answerLookups().
    EXPECT_TRUE(first->done && second->done);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(first->file);
    EXPECT_FALSE(second->file);
    // One line for two merged requests, since the failure is logged for the lookup and not for
    // each waiter.
    EXPECT_EQ(log.linesContaining("RemoteMediaDownloadManager: FAILED to get downloadUrL for galleries/g1/s1/photo.jpg").size(), 1);
    EXPECT_EQ(log.linesContaining("no such object").size(), 1);

    failLookups = false;
    holdLookups = false;
    host.serve("/media/galleries/g1/s1/photo.jpg", "full picture");
    Answer* again = request(photo, false);
    ASSERT_TRUE(await(again));
    // The two merged requests made one lookup and the new request made the second, so the failure
    // was not kept as an answer for the path.
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(contents(again->file), "full picture");
}

// Whatever body comes with an unsuccessful status must be dropped, or an error page would later be
// served as a local picture.
TEST_F(GalleryMediaTest, ABodyWithAFailedStatusIsNeverAFile) {
    struct Case {
        int status;
        const char* body;
    };
    // Covers refusal, absence, a server error and a redirect. The 302 has no body and counts as a
    // failure like the others.
    for (const Case c : {Case{403, "<Error>AccessDenied</Error>"}, Case{404, "<html>not found</html>"},
                         Case{500, "oops"}, Case{302, ""}}) {
        host.serve("/media/galleries/g1/s1/photo.jpg", c.body, c.status);
        // Made anew in each round, so the single error line expected below belongs to this status
        // alone.
        testing_support::LogCapture log;
        Answer* a = request(photo, false);
        ASSERT_TRUE(await(a)) << c.status;
        EXPECT_FALSE(a->file) << c.status;
        // With nothing in the folder, the next round cannot be answered locally and has to reach
        // the host again.
        EXPECT_TRUE(folderFiles().isEmpty()) << c.status;
        EXPECT_EQ(log.linesContaining("RemoteMediaDownloadManager - ERROR downloading").size(), 1) << c.status;
    }
    // The next request downloads again.
    host.serve("/media/galleries/g1/s1/photo.jpg", "now there");
    Answer* a = request(photo, false);
    ASSERT_TRUE(await(a));
    EXPECT_EQ(contents(a->file), "now there");
    // Four failed rounds and one good one: each request reached the host exactly once, with no
    // silent repeat after a failure.
    EXPECT_EQ(host.requests("/media/galleries/g1/s1/photo.jpg"), 5);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(platform::Folders::temporary()).entryList({"media-*"}, QDir::Files), QStringList());
}

// Three ways for a transfer to end without a usable status: no progress, too many bytes and no
// connection. Each must still call the completion, with no file.
TEST_F(GalleryMediaTest, StalledOversizedAndRefusedTransfersAnswerNothing) {
    // A host that stops sending: the no-progress time-out on the clock.
    host.serve("/media/galleries/g1/s1/photo.jpg", "late");
    host.hold("/media/galleries/g1/s1/photo.jpg");
    Answer* stalled = request(photo, false);
    // Held before any byte: the time-out armed when the request went out stands.
    ASSERT_TRUE(testsupport::spinUntil([&] { return host.holding() >= 1; }, 30000));
    // Stops one second short of the limit. The later step of two seconds then ends one second past
    // it, so the two checks enclose the limit from both sides.
    platform::Clock::shared().advance(platform::seconds(Manager::transferTimeoutSeconds - 1));
    // A time-out due now would have reached main and answered through it.
    for (int turn = 0; turn < 2; ++turn) {
        bool passed = false;
        // The main queue runs its blocks in order, so work queued before this marker is done once
        // it has passed. The second turn covers an answer that was itself posted during the first.
        platform::DispatchQueue::main()->async([&] { passed = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return passed; }));
    }
    EXPECT_FALSE(stalled->done);
    platform::Clock::shared().advance(platform::seconds(2));
    ASSERT_TRUE(await(stalled));
    EXPECT_FALSE(stalled->file);
    // The time-out has already answered, so what the host sends now must not lead to a second
    // completion.
    host.release("/media/galleries/g1/s1/photo.jpg");

    // A body above the cap.
    manager->setMaxFileBytes(1000);
    // 5000 bytes against a cap of 1000. The thumbnail path is used because its transfer is not the
    // one that was held above.
    host.serve("/media/galleries/g1/s1/thumb/photo.jpg", std::string(5000, 'x'));
    Answer* big = request(photo, true);
    ASSERT_TRUE(await(big));
    EXPECT_FALSE(big->file);

    // A closed port.
    int port = 0;
    {
        // Listening without a port number lets the system pick a free one. The server closes at
        // the end of this block, which leaves a port where connections are refused.
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        port = gone.serverPort();
    }
    // The port is captured by value and the lookup succeeds, so the failure can only come from the
    // connection itself.
    manager->setDownloadUrlLookup([port](const QString&, Manager::DownloadUrlAnswer answer) {
        platform::DispatchQueue::main()->async([port, answer] { answer(QUrl(QString("http://127.0.0.1:%1/x.jpg").arg(port)), std::nullopt); });
    });
    Answer* refused = request(HasThumbPath{"a/x.jpg", "a/tx.jpg"}, false);
    ASSERT_TRUE(await(refused));
    EXPECT_FALSE(refused->file);
    EXPECT_TRUE(folderFiles().isEmpty());
}

// Shows which local file may answer which request: a thumbnail request may fall back to the full
// file, but not the other way round.
TEST_F(GalleryMediaTest, ThumbnailsFullFilesAndUnusablePaths) {
    host.serve("/media/galleries/g1/s1/photo.jpg", "full");
    host.serve("/media/galleries/g1/s1/thumb/photo.jpg", "thumb");
    // Asked together: two keys, two transfers.
    Answer* full = request(photo, false);
    Answer* thumb = request(photo, true);
    // The size asked for is part of what identifies a transfer, so two requests for one medium do
    // not merge here.
    EXPECT_EQ(manager->downloadsInProgressCount(), 2u);
    ASSERT_TRUE(await(full) && await(thumb));
    EXPECT_EQ(contents(full->file), "full");
    EXPECT_EQ(contents(thumb->file), "thumb");
    EXPECT_NE(full->file, thumb->file);
    // Both local: a thumbnail request gets the thumbnail.
    EXPECT_EQ(request(photo, true)->file, thumb->file);
    // Only the full file local: a thumbnail request gets the full file...
    QFile::remove(thumb->file->toLocalFile());
    // With the thumbnail removed, the full file answers inside download() and no lookup is made.
    Answer* fallback = request(photo, true);
    EXPECT_TRUE(fallback->done);
    EXPECT_EQ(fallback->file, full->file);
    // ...but a full-file request never gets the thumbnail.
    QFile::copy(full->file->toLocalFile(), thumb->file->toLocalFile());
    // Now only the thumbnail's file exists. It holds the full picture's bytes, but what counts is
    // the name under which it lies.
    QFile::remove(full->file->toLocalFile());
    Answer* again = request(photo, false);
    // Still open after the call, so the request went to the lookup and did not take the local
    // thumbnail.
    EXPECT_FALSE(again->done);
    ASSERT_TRUE(await(again));
    EXPECT_EQ(contents(again->file), "full");
    // The full file, the thumbnail and the full file again after its removal. The two local
    // answers in between added none.
    EXPECT_EQ(lookups, 3);

    // Unusable paths answer nothing at once, whichever file is asked for.
    for (const HasThumbPath& media : {HasThumbPath{"a/b.jpg", "/"}, HasThumbPath{"a/b.jpg", ""},
                                      HasThumbPath{"//", "a/t.jpg"}, HasThumbPath{"a/../../etc/passwd", "a/t.jpg"},
                                      HasThumbPath{"a/b.jpg", ".."}}) {
        // Each pair has only one bad path, yet both sizes are refused: with an empty thumbnail
        // path, even the full file a/b.jpg is not fetched.
        for (bool useThumb : {false, true}) {
            Answer* a = request(media, useThumb);
            EXPECT_TRUE(a->done) << media.path.toStdString() << " " << media.pathThumb.toStdString();
            EXPECT_FALSE(a->file);
        }
        // The last argument picks the bad path of the pair: true for a thumbnail of "/", "" or
        // "..", false where the full path is the bad one. No local address may be given for it.
        EXPECT_FALSE(manager->useGallery(media, "gallery-1", media.pathThumb.isEmpty() || media.pathThumb == "/" ||
                                                                  media.pathThumb == ".."));
    }
    // Unchanged from above, so the refused paths never got as far as a lookup.
    EXPECT_EQ(lookups, 3);
}

// Local names must depend on the whole path. Named by c.jpg alone, the second guest's request
// would be answered with the first guest's picture.
TEST_F(GalleryMediaTest, PathsEndingInTheSameNameGetTwoFiles) {
    const HasThumbPath one{"galleries/g1/s1/c.jpg", "galleries/g1/s1/t/c.jpg"};
    const HasThumbPath two{"galleries/g1/s2/c.jpg", "galleries/g1/s2/t/c.jpg"};
    host.serve("/media/galleries/g1/s1/c.jpg", "guest one");
    host.serve("/media/galleries/g1/s2/c.jpg", "guest two");
    Answer* a = request(one, false);
    ASSERT_TRUE(await(a));
    // Asked only after the first file has landed, so a clash of names would show as a wrong local
    // answer.
    Answer* b = request(two, false);
    ASSERT_TRUE(await(b));
    EXPECT_EQ(contents(a->file), "guest one");
    EXPECT_EQ(contents(b->file), "guest two");
    // The extension is kept in the local name, whatever else goes into it.
    EXPECT_TRUE(a->file->toLocalFile().endsWith(".jpg"));
    EXPECT_EQ(folderFiles().size(), 2);
    // A leading or doubled "/" names the same object.
    EXPECT_EQ(manager->useGallery(HasThumbPath{"/galleries//g1/s1/c.jpg", "x"}, "gallery-1", false), a->file);
}

// Goes through three galleries and a restart. The folder holds the media of one gallery at a time,
// and the gallery id in the defaults decides whether it must be emptied.
TEST_F(GalleryMediaTest, AGallerySwitchEmptiesTheFolderOnce) {
    host.serve("/media/galleries/g1/s1/photo.jpg", "full");
    Answer* a = request(photo, false);
    ASSERT_TRUE(await(a));
    ASSERT_EQ(folderFiles().size(), 1);
    {
        // Spans both calls that name gallery-2, so the one line expected below shows that only the
        // first of them counted as a switch.
        testing_support::LogCapture log;
        // The file a caller writes itself is answered later.
        const auto written = manager->useGallery(HasThumbPath{"g2/own.jpg", "g2/t.jpg"}, "gallery-2", false);
        // An address is given although no file is there yet, which lets a caller write its own
        // medium where a later request will look for it.
        ASSERT_TRUE(written);
        QFile file(written->toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("own data");
        file.close();
        Answer* own = request(HasThumbPath{"g2/own.jpg", "g2/t.jpg"}, false, nullptr, 0, "gallery-2");
        // No lookup or transfer is needed: the file written above counts as local.
        EXPECT_TRUE(own->done);
        EXPECT_EQ(contents(own->file), "own data");
        EXPECT_EQ(log.linesContaining("RemoteMediaDownloadManager: removing all previously downloaded media - now "
                                      "serving galleryId=gallery-2")
                      .size(),
                  1);
    }
    // Only own.jpg is left; the picture fetched for gallery-1 went with the switch.
    EXPECT_EQ(folderFiles().size(), 1);
    EXPECT_EQ(AppContext::current().defaults().string(Manager::galleryIdKey), QString("gallery-2"));

    // A transfer running across a switch still lands in the new folder.
    host.hold("/media/galleries/g1/s1/photo.jpg");
    // Names gallery-1 again, which is another switch. The earlier picture is gone by then, so this
    // request really starts a transfer.
    Answer* running = request(photo, false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return host.holding() >= 1; }, 30000));
    // Switches while the host still holds the reply. The running transfer is neither cancelled nor
    // left unanswered.
    manager->useGallery(photo, "gallery-3", false);
    EXPECT_TRUE(folderFiles().isEmpty());
    host.release("/media/galleries/g1/s1/photo.jpg");
    ASSERT_TRUE(await(running));
    EXPECT_EQ(contents(running->file), "full");

    // A restart with the same gallery: the temporary folder was emptied,
    // nothing about the gallery is logged, and the medium comes again.
    platform::Folders::clearTemporary();
    // The new manager finds gallery-3 in the defaults, so the request below is no switch even
    // though the folder is empty.
    makeManager();
    testing_support::LogCapture log;
    Answer* after = request(photo, false, nullptr, 0, "gallery-3");
    ASSERT_TRUE(await(after));
    EXPECT_EQ(contents(after->file), "full");
    EXPECT_TRUE(log.linesContaining("removing all previously downloaded media").isEmpty());
    // The first download, the one that ran across the switch and the one after the restart.
    EXPECT_EQ(host.requests("/media/galleries/g1/s1/photo.jpg"), 3);
}

}  // namespace

namespace {

// The gallery backend's own storage, its download addresses served by the
// backend service on loopback, reached through the content-delivery host.
TEST_F(GalleryMediaTest, MediaComeFromTheGalleryStorageThroughTheContentDeliveryHost) {
    using namespace platform::cloud;
    // The same storage object is filled here, handed to the service and given its download
    // address, so uploads and downloads meet in one place.
    const auto storage = Storage::storage(CloudApp::instance(QStringLiteral("brismere")));
    ASSERT_TRUE(storage);
    QTemporaryDir dir;
    // Uploads a few bytes through a file on disk and waits for the result. The lambda returns
    // nothing because the ASSERT macros leave it with a plain return.
    const auto put = [&](const QString& path, const QByteArray& bytes) {
        QFile source(dir.filePath("source"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(bytes);
        source.close();
        bool done = false;
        std::optional<platform::Error> error;
        storage->reference(path).putFile(dir.filePath("source"), StorageMetadata{},
                                         [&](auto, std::optional<platform::Error> e) { error = e, done = true; });
        // Must finish before returning: the completion writes to locals of this call, and the next
        // put overwrites the same source file.
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30000));
        ASSERT_FALSE(error) << error->localizedDescription().toStdString();
    };
    // Two objects with the same last name in different folders, so a mix-up between them would
    // show in the contents.
    put("tenants/t1/galleries/g1/s1/c.jpg", "guest one");
    put("tenants/t1/galleries/g1/s2/c.jpg", "guest two");
    BackendService::Options options;
    options.eventProjectID = "gallery-media-events";
    options.store = Store::open(dir.filePath("events.sqlite"));
    options.storages = {storage};
    BackendService service(options);
    // Started before the download address is set, because that address contains the service's
    // port.
    ASSERT_TRUE(service.start());
    // Addresses name another host; only the content-delivery host serves.
    storage->setDownloadBaseAddress(QString("http://localhost:%1").arg(service.port()));

    // Made without the fixture's setters, so it uses its own lookup and its own content-delivery
    // host in place of the controlled ones.
    const auto held = std::make_shared<Manager>();
    Manager& real = *held;
    // The rest of the test relies on this: with another default host the downloads would not reach
    // the loopback service.
    ASSERT_EQ(real.contentDeliveryHost(), "127.0.0.1");
    std::vector<int> order;
    // Sized in advance, so each completion can write to its own slot whatever order the answers
    // arrive in.
    std::vector<std::optional<QUrl>> files(4);
    std::vector<bool> done(4, false);
    const auto ask = [&](int i, const HasThumbPath& media) {
        // The index is copied because it ends with this call. The vectors are taken by reference
        // and stay alive until the wait below has seen all four answers.
        real.download(media, "gallery-1", false, [&, i](std::optional<QUrl> file) {
            done[i] = true;
            files[i] = file;
            order.push_back(i);
        });
    };
    const HasThumbPath one{"tenants/t1/galleries/g1/s1/c.jpg", "tenants/t1/galleries/g1/s1/t.jpg"};
    const HasThumbPath two{"tenants/t1/galleries/g1/s2/c.jpg", "tenants/t1/galleries/g1/s2/t.jpg"};
    // The first two requests name one medium and follow each other without a turn of the main
    // loop, so the second joins the first one's lookup.
    ask(0, one);
    ask(1, one);
    ask(2, two);
    // Nothing was uploaded under this path. Its failure must come back as an empty answer and
    // leave the other three alone.
    ask(3, HasThumbPath{"tenants/t1/galleries/g1/s3/none.jpg", "x.jpg"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return done[0] && done[1] && done[2] && done[3]; }, 30000));
    EXPECT_EQ(contents(files[0]), "guest one");
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(contents(files[2]), "guest two");
    EXPECT_FALSE(files[3]);
    // The waiter that joined during the lookup is served before the requester.
    EXPECT_LT(std::find(order.begin(), order.end(), 1), std::find(order.begin(), order.end(), 0));
    service.stop();
}

}  // namespace
