// The legacy PowerShot card: its fixed folder tree, the in-memory folders and
// the reload that tells the observers.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"
#include "LoopbackHttpServer.h"
#include "testsupport/MainLoop.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using Items = QList<std::shared_ptr<TWLFileSystemItem>>;

namespace {

// Returns null when the children are not loaded, when there is not exactly one, or when that one
// is not a folder, so a single ASSERT_TRUE on the result covers all three.
std::shared_ptr<TWLFileSystemFolderItem> onlyFolderChild(const std::shared_ptr<TWLFileSystemFolderItem>& folder) {
    const auto children = folder->children();
    if (!children || children->size() != 1) return nullptr;
    return std::dynamic_pointer_cast<TWLFileSystemFolderItem>(children->first());
}

// Builds a bare item with both pointers null; the tests that list such items look only at their
// names.
std::shared_ptr<TWLFileSystemItem> image(const QString& name) {
    return std::make_shared<VirtualFileStorageFolderItem>(nullptr, nullptr, name);
}

// Maps no error to 0, so that the tests can start their variables at -1 and tell an answer without
// error from no answer yet.
int code(const std::optional<platform::Error>& error) {
    return error ? error->code : 0;
}

}  // namespace

// Builds the tree once writable and once read-only: the flag turns allowsWrite() round and must
// leave names, parents and loading state alike.
TEST(LegacyPowerShotFileStorage, TreeIsSDThenDCIMThen100CANON) {
    for (const bool readOnly : {false, true}) {
        const auto storage = LegacyPowerShotFileStorage::create(nullptr, readOnly);
        EXPECT_EQ(storage->allowsWrite(), !readOnly);
        EXPECT_EQ(storage->displayName(), "SD");
        EXPECT_EQ(storage->label(), "SD");
        EXPECT_EQ(storage->slot(), TWLStorageSlot::Unknown);
        const auto root = storage->rootDirectory();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->name(), "SD");
        EXPECT_FALSE(root->parent());
        EXPECT_EQ(root->storage(), storage);
        const auto dcim = onlyFolderChild(root);
        ASSERT_TRUE(dcim);
        EXPECT_EQ(dcim->name(), "DCIM");
        EXPECT_EQ(dcim->parent(), root);
        const auto images = onlyFolderChild(dcim);
        ASSERT_TRUE(images);
        // Walking down from the root reaches the very object that imagesDirectory() returns, so a
        // load through either one is seen by both.
        EXPECT_EQ(images, storage->imagesDirectory());
        EXPECT_EQ(images->name(), "100CANON");
        EXPECT_EQ(images->handle().toString(), "100CANON");
        EXPECT_EQ(images->parent(), dcim);
        EXPECT_EQ(images->storage(), storage);
        EXPECT_TRUE(images->metadataLoaded());
        // The two upper folders have their child from the start, since the walk above loaded
        // nothing. Only the image folder waits for a listing, and its children() is an empty
        // optional until then, which differs from a loaded but empty list.
        EXPECT_FALSE(images->childrenLoaded());
        EXPECT_FALSE(images->children());
    }
}

// A virtual folder has no camera file behind it, so it answers each request itself: loading
// succeeds, while rating, removal, preview, video metadata and streaming end in fixed error codes.
TEST(VirtualFileStorageFolderItem, AnswersWithoutTheCamera) {
    auto folder = std::make_shared<VirtualFileStorageFolderItem>(nullptr, nullptr, "SD");
    folder->setChildren(Items{image("a")});

    int loaded = -1;
    folder->loadChildren([&](const auto& e) { loaded = code(e); });
    EXPECT_EQ(loaded, 0);  // at once, on the caller's thread
    EXPECT_EQ(folder->children()->size(), 1);
    int rated = -1, removed = -1;
    // Both completions run inside the call, as the loading did, so the codes can be checked on the
    // next lines without spinning.
    folder->updateRatingTo(3, [&](const auto& e) { rated = code(e); });
    folder->removeFromDevice([&](const auto& e) { removed = code(e); });
    EXPECT_EQ(rated, 1008);
    EXPECT_EQ(removed, 1008);
    EXPECT_EQ(folder->ratingMutationType(), TWLFileSystemItemMutableRatingType::None);

    // Delivery comes asynchronously whatever the preflight answers.
    int preview = -1, preflights = 0;
    // The preflight declines with false, and the completion must still come, with an error and
    // empty data.
    folder->fetchPreviewWithPreflightBlock([&](TWLFileSystemItem&) { ++preflights; return false; },
                                           [&](TWLFileSystemItem&, const auto& e, const QByteArray& data) {
                                               preview = code(e);
                                               EXPECT_TRUE(data.isEmpty());
                                           });
    // Still -1 right after the call: a caller may rely on the completion not running inside
    // fetchPreviewWithPreflightBlock.
    EXPECT_EQ(preview, -1);
    // Here the preflight's answer chooses the error: true ends in 1017, false in 1004.
    int videoYes = -1, videoNo = -1;
    folder->fetchVideoMetadataWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                                 [&](TWLFileSystemItem&, const auto& e, const auto&) { videoYes = code(e); });
    folder->fetchVideoMetadataWithPreflightBlock([](TWLFileSystemItem&) { return false; },
                                                 [&](TWLFileSystemItem&, const auto& e, const auto&) { videoNo = code(e); });
    int streamed = -1, chunks = 0;
    // The preflight hands out 7 as its context, but the completion gets an invalid QVariant: the
    // context is not passed on when streaming fails at once.
    const auto progress = folder->streamItemWithPreflightBlock(
        [&](TWLFileSystemItem&) { ++preflights; return QVariant(7); },
        [&](TWLFileSystemItem&, const QByteArray&, const QVariant&) { ++chunks; return TWLFileStreamInstruction::Continue; },
        [&](TWLFileSystemItem&, const auto& e, const QVariant& context) {
            streamed = code(e);
            EXPECT_FALSE(context.isValid());
        });
    // A total of 0 and no way to cancel: there is nothing to transfer that a caller could follow
    // or stop.
    EXPECT_EQ(progress->totalUnitCount(), 0);
    EXPECT_FALSE(progress->isCancellable());
    ASSERT_TRUE(testsupport::spinUntil([&] { return preview >= 0 && videoYes >= 0 && videoNo >= 0 && streamed >= 0; }));
    EXPECT_EQ(preview, 1008);
    EXPECT_EQ(videoYes, 1017);
    EXPECT_EQ(videoNo, 1004);
    EXPECT_EQ(streamed, 1008);
    // Two, because only the preview and the stream preflights count, and each is asked once. The
    // two video preflights leave the counter alone.
    EXPECT_EQ(preflights, 2);
    EXPECT_EQ(chunks, 0);
}

// A reload compares the new listing with the loaded one and reports the difference, so it needs a
// first load to compare with. The steps below go through the states in that order.
TEST(LegacyPowerShotFileStorage, ReloadTellsObserversAddedThenRemoved) {
    const auto storage = LegacyPowerShotFileStorage::create(nullptr, false);
    Items list{image("IMG_0001.JPG"), image("IMG_0002.JPG")};
    int loads = 0;
    // The loader captures list by reference and answers inside the call, so assigning a new list
    // in the test changes what the next load returns, with no waiting needed.
    storage->imagesDirectory()->setListLoader([&](LegacyPowerShotFolderItem::ListCompletion done) {
        ++loads;
        done(std::nullopt, list);
    });
    QList<std::pair<TWLFileSystemModificationOperation, QStringList>> calls;
    const QString token = storage->addFileSystemObserver([&](TWLFileStorage&, const auto&, auto operation, const Items& items) {
        QStringList names;
        for (const auto& item : items) names << item->name();
        calls.append({operation, names});
    });

    // Not loaded yet: the update is dropped.
    storage->updateLoadedChildren();
    // No load has happened, so the update did not even ask for a listing.
    EXPECT_EQ(loads, 0);

    // The first listing is no change: nobody is told.
    storage->imagesDirectory()->loadChildren(nullptr);
    EXPECT_TRUE(storage->imagesDirectory()->childrenLoaded());
    EXPECT_EQ(storage->imagesDirectory()->children()->size(), 2);
    EXPECT_TRUE(calls.isEmpty());

    // The second listing drops IMG_0001, keeps the same item object for IMG_0002 and adds
    // IMG_0003.
    list = Items{list[1], image("IMG_0003.JPG")};
    storage->updateLoadedChildren();
    // One load from loadChildren() and one from this update; the dropped update before them added
    // none.
    EXPECT_EQ(loads, 2);
    // One call per kind of change, additions before removals. IMG_0002 is in both listings and
    // appears in neither call.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], std::make_pair(TWLFileSystemModificationOperation::Added, QStringList{"IMG_0003.JPG"}));
    EXPECT_EQ(calls[1], std::make_pair(TWLFileSystemModificationOperation::Removed, QStringList{"IMG_0001.JPG"}));

    // Removing twice or an unknown token changes nothing else.
    storage->removeFileSystemObserverWithToken("never issued");
    EXPECT_EQ(storage->observers().size(), 1);
    storage->removeFileSystemObserverWithToken(token);
    storage->removeFileSystemObserverWithToken(token);
    EXPECT_TRUE(storage->observers().isEmpty());
    storage->updateLoadedChildren();
    EXPECT_EQ(calls.size(), 2);
}

// The camera serves one connection: the file items' requests to it go one at
// a time, in the order sent. Each request is held at the server until a
// second one arrives beside it, or for a while when none does.
TEST(LegacyPowerShotFileStorage, HTTPSessionSendsOneRequestAtATimePerHostInOrder) {
    testhttp::LoopbackHttpServer server("127.0.0.1");
    std::mutex m;
    std::condition_variable changed;
    // inFlight, most and arrived are shared by the server's handler threads, so they are touched
    // only under m.
    int inFlight = 0;
    int most = 0;
    QStringList arrived;
    server.server().Get(R"(/item/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m);
        arrived << QString::fromStdString(request.matches[1]);
        // most keeps the highest number of requests ever held at once; two overlapping handlers
        // would leave it at 2.
        most = std::max(most, ++inFlight);
        changed.notify_all();
        // Waiting gives up the lock, so a second request could enter and raise inFlight to 2.
        // Without one, each request is held for 200 ms, and five in a row take about a second in
        // all.
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return inFlight > 1; });
        --inFlight;
        response.set_content(request.matches[1].str() + "-body", "text/plain");
    });
    ASSERT_TRUE(server.start());

    const auto storage = LegacyPowerShotFileStorage::create(nullptr, true);
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("session-test"));
    // The answers arrive on the session's callback queue while handlers may still hold m, so they
    // have a lock of their own.
    std::mutex answersMutex;
    QStringList answers;
    constexpr int count = 5;
    // All five requests are sent without waiting for an answer. Sending them one after the other
    // would make an overlap impossible and the check on most meaningless.
    for (int i = 1; i <= count; ++i)
        storage->httpSession().get(QNetworkRequest(server.url(QStringLiteral("/item/%1").arg(i))),
                                   [&](const TWLPerHostHTTPSession::Response& r) {
                                       std::lock_guard lock(answersMutex);
                                       answers << QStringLiteral("%1 %2").arg(r.statusCode).arg(QString::fromUtf8(r.body));
                                   },
                                   queue);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(answersMutex);
        return answers.size() == count;
    }, 20000));
    std::lock_guard lock(m);
    // Exactly 1 also shows that the handler ran at all, since 0 would mean that no request came
    // in.
    EXPECT_EQ(most, 1) << "requests to one host overlapped";
    EXPECT_EQ(arrived, QStringList({"1", "2", "3", "4", "5"}));
    std::lock_guard answersLock(answersMutex);
    EXPECT_EQ(answers, QStringList({"200 1-body", "200 2-body", "200 3-body", "200 4-body", "200 5-body"}));
}

// A completion that holds the last reference to the session's owner lets it
// go on the caller's queue: the owner (and the session's worker) ends there,
// not on the worker's own thread, where it would wait for itself.
TEST(LegacyPowerShotFileStorage, ACompletionHoldingTheLastReferenceEndsTheSessionOnItsQueue) {
    testhttp::LoopbackHttpServer server("127.0.0.1");
    server.server().Get("/item", [](const httplib::Request&, httplib::Response& response) { response.set_content("body", "text/plain"); });
    ASSERT_TRUE(server.start());
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("session-owner-test"));
    std::atomic<bool> answered{false};
    // The weak pointer lets the test see the storage end without keeping it alive.
    std::weak_ptr<LegacyPowerShotFileStorage> gone;
    {
        auto storage = LegacyPowerShotFileStorage::create(nullptr, true);
        gone = storage;
        // The session is fetched before the capture below moves storage away and leaves the local
        // pointer null. The reference stays valid because the owner lives on inside the
        // completion.
        auto& session = storage->httpSession();
        session.get(QNetworkRequest(server.url(QStringLiteral("/item"))),
                    [held = std::move(storage), &answered](const TWLPerHostHTTPSession::Response& r) mutable {
                        // The response is read first, while the owner is still held for certain;
                        // the next statement may end the storage and its session.
                        answered = r.statusCode == 200;
                        // Drops the reference inside the completion itself, so the storage ends on
                        // the queue running it. The lambda has to be mutable for this.
                        held.reset();
                    },
                    queue);
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered && gone.expired(); }, 20000));
    // The owner went on the queue: the queue still takes work.
    EXPECT_TRUE(queue->syncResult([] { return true; }));
}
