// The generic wired camera's storages, folder trees, file streaming and
// new-picture transfers, against the in-process USB camera and its catalog.

#include "UsbTestSupport.h"

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"
#include "TarnwellCore/GenericWired/GenericWiredCameraFileStorage.h"
#include "testsupport/TestEnvironment.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "testsupport/usbptp/SimulatedCatalog.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using platform::CameraItem;
using platform::CameraItemPtr;
using testsupport::CatalogObject;
using testsupport::spinUntil;
using usbtest::SimulatedCamera;

namespace {

constexpr quint16 folder = testsupport::SimulatedCatalog::folderFormat;

// The downcast gives null for another camera type. The tests need the generic type because they
// feed items through its deviceDidAddItem and look at its storages directly.
std::shared_ptr<GenericWiredCamera> makeCamera(SimulatedCamera& simulated) {
    auto device = WiredCameraDevice::create(simulated.device, "client");
    return std::dynamic_pointer_cast<GenericWiredCamera>(device->createCamera());
}

// Links both ways: the item names its parent and the parent lists the item, so children stand in
// the order of their creation. A null parent makes a top-level item. Nothing is announced here;
// the caller passes the result to deviceDidAddItem.
CameraItemPtr item(const QString& name, const CameraItemPtr& parent, bool isFolder) {
    auto i = std::make_shared<CameraItem>();
    i->name = name;
    i->format = isFolder ? CameraItem::associationFormat : 0x3801;
    i->parent = parent;
    if (parent) parent->contents << i;
    return i;
}

// An index past the end makes value() return a null pointer, and the cast passes that null on, so
// callers check the number of storages or the result first.
std::shared_ptr<GenericWiredCameraFileStorage> storageAt(GenericWiredCamera& camera, int i) {
    return std::dynamic_pointer_cast<GenericWiredCameraFileStorage>(camera.storageDevices().value(i));
}

// A nameless folder counts as "?", so the list keeps one entry per folder and a comparison also
// catches a wrong number of folders.
QStringList folderNames(const GenericWiredCameraFileStorage& storage) {
    QStringList out;
    for (const auto& f : storage.typedRootDirectory()->folders()) out << f->name.value_or("?");
    return out;
}

TEST(GenericWiredCameraStorages, TopLevelFoldersGiveStoragesAndSlots) {
    // Each top-level folder comes with a file in it.
    struct Row {
        const char* what;
        QStringList folders;
        QList<int> slotNumbers;
        QList<QStringList> rootFolders;
    };
    // The rows pin one rule: the first folder opens a storage, each later DCIM opens another, and
    // a folder of another name joins the storage already there. So DCIM, MISC share one storage,
    // while MISC, DCIM make two. Slots count 1, 2, and the third storage gets 0.
    const Row rows[] = {
        {"DCIM then another folder", {"DCIM", "MISC"}, {1}, {{"DCIM", "MISC"}}},
        {"another folder then DCIM", {"MISC", "DCIM"}, {1, 2}, {{"MISC"}, {"DCIM"}}},
        {"three cards", {"DCIM", "DCIM", "DCIM"}, {1, 2, 0}, {{"DCIM"}, {"DCIM"}, {"DCIM"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own environment and camera, since storages pile up on a camera as
        // items arrive and would spoil the next row's count.
        testsupport::TestEnvironment env;
        SimulatedCamera simulated;
        auto camera = makeCamera(simulated);
        auto& device = *camera->device();
        for (const auto& name : r.folders) {
            // The folder is announced while still empty and its file follows, so the storage has
            // to pick the folder up for its root list from the file's arrival.
            auto top = item(name, nullptr, true);
            camera->deviceDidAddItem(device, top);
            camera->deviceDidAddItem(device, item(QStringLiteral("IMG.JPG"), top, false));
        }
        // A folder without files joins no root list.
        camera->deviceDidAddItem(device, item(QStringLiteral("EMPTY"), nullptr, true));
        // This must stop the test on a mismatch, because the loop below dereferences storageAt()
        // for every expected slot.
        ASSERT_EQ(camera->storageDevices().size(), r.slotNumbers.size());
        for (int i = 0; i < r.slotNumbers.size(); ++i) {
            EXPECT_EQ(int(storageAt(*camera, i)->slot()), r.slotNumbers[i]);
            EXPECT_EQ(folderNames(*storageAt(*camera, i)), r.rootFolders[i]);
            // The test clock has not moved since the items came, so the two quiet seconds that end
            // the initial load have not passed.
            EXPECT_FALSE(storageAt(*camera, i)->backingLoaded());
        }
        // An item outside any folder is ignored.
        camera->deviceDidAddItem(device, item(QStringLiteral("LOOSE.JPG"), nullptr, false));
        EXPECT_EQ(camera->storageDevices().size(), r.slotNumbers.size());
    }
}

// The wait restarts with each item. DCIM comes at 0 s and the picture at 1.5 s, so the load must
// end at 3.5 s. The check at 3.4 s would fail if the two seconds ran from the first item, as that
// wait would be over at 2.0 s.
TEST(GenericWiredCameraStorages, InitialLoadSettlesTwoSecondsAfterTheLastItem) {
    testsupport::TestEnvironment env;
    SimulatedCamera simulated;
    auto camera = makeCamera(simulated);
    auto& device = *camera->device();
    auto dcim = item(QStringLiteral("DCIM"), nullptr, true);
    camera->deviceDidAddItem(device, dcim);
    auto storage = storageAt(*camera, 0);
    ASSERT_TRUE(storage);
    bool rootLoaded = false;
    // Asked for before the load has settled, so the request has to stay pending and be answered
    // when the load ends. An answer with an error leaves rootLoaded false and the later wait
    // fails.
    storage->typedRootDirectory()->loadChildren([&](const auto& e) { rootLoaded = !e; });
    EXPECT_TRUE(storage->typedRootDirectory()->childrenLoading());
    platform::Clock::shared().advance(platform::seconds(1.5));
    camera->deviceDidAddItem(device, item(QStringLiteral("IMG_1.JPG"), dcim, false));
    platform::Clock::shared().advance(platform::seconds(1.9));
    // Runs whatever is already queued on the main queue, so that a completion sent too early would
    // show in the two checks below.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(camera->initialLoadComplete());
    EXPECT_FALSE(rootLoaded);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(spinUntil([&] { return rootLoaded; }));
    EXPECT_TRUE(camera->initialLoadComplete());
    EXPECT_TRUE(storage->backingLoaded());
    EXPECT_EQ(storage->catalogProgress()->completedUnitCount(), 100);
    // children() is an optional that is set once the folder has loaded. The root holds DCIM alone;
    // the picture belongs one level down.
    ASSERT_TRUE(storage->typedRootDirectory()->children());
    EXPECT_EQ(storage->typedRootDirectory()->children()->size(), 1);
}

// A connect that reads the catalog, then finds the storage at its next check.
void connectThroughTheCatalog(GenericWiredCamera& camera) {
    // The ASSERTs below leave only this helper, not the test that calls it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    bool connected = false;
    camera.connectWithFlags({}, {}, {}, [&](const auto& e, const auto&) { connected = !e; });
    // No clock step is made before this wait: a catalog read from the camera ends the initial load
    // by itself, unlike items fed by hand, which need two quiet seconds.
    ASSERT_TRUE(spinUntil([&] { return camera.initialLoadComplete(); }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    // The load is complete and the main queue drained, yet the connect has to wait: its next look
    // at the storages hangs on the clock, which stands still until the step below.
    EXPECT_FALSE(connected);
    // Connected at the next storage check, long before the 5 s wait.
    platform::Clock::shared().advance(platform::seconds(GenericWiredCamera::storagePollSeconds));
    ASSERT_TRUE(spinUntil([&] { return connected; }));
}

// Encodes in memory through a buffer over the returned array, so the tests need no image files on
// disk.
QByteArray jpegOf(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return jpeg;
}

// A connected camera with DCIM/100TEST holding a 4 MiB picture and a locked one.
struct ConnectedCamera {
    // Members are destroyed in reverse order, so the environment, declared first, outlives the
    // simulated device, the catalog and the camera that run in it.
    testsupport::TestEnvironment env;
    SimulatedCamera simulated;
    // A row reads: handle, storage, parent handle (0 at the top), format, name, lock flag, size.
    // Four files sit in 100TEST, which is the child count the tests start from. Handles 5 to 8 and
    // 11 are left free for the rows that tests add themselves.
    testsupport::SimulatedCatalog catalog{{
        {1, 0x10001, 0, folder, "DCIM"},
        {2, 0x10001, 1, folder, "100TEST"},
        {3, 0x10001, 2, 0x3801, "IMG_0003.JPG", 0, 4194304},
        {4, 0x10001, 2, 0x3801, "IMG_0004.JPG", 1, 100},
        {9, 0x10001, 2, 0xB101, "IMG_0009.CR2", 0, 20u << 20},
        {10, 0x10001, 2, 0xB982, "MVI_0010.MP4", 0, 100u << 20},
    }};
    // Null until SetUp() has run. As the last member it is destroyed first, while the device and
    // catalog it works with still exist.
    std::shared_ptr<GenericWiredCamera> camera;

    // Not a gtest fixture, so each test calls this by hand. The catalog must be served before the
    // connect, which reads it through the responder. Rows added before this call are found by the
    // connect; rows added later have to be announced with an event.
    void SetUp() {
        catalog.serve(*simulated.responder);
        camera = makeCamera(simulated);
        ASSERT_NO_FATAL_FAILURE(connectThroughTheCatalog(*camera));
        ASSERT_EQ(camera->storageDevices().size(), 1);
    }
    std::shared_ptr<GenericWiredCameraFileStorage> storage() { return storageAt(*camera, 0); }
    // Loads a folder, waits for the answer and returns the child at the given index, so calls can
    // be nested to walk down the tree: root, DCIM, 100TEST. The child must itself be a folder to
    // be returned.
    std::shared_ptr<GenericWiredCameraFolder> load(const std::shared_ptr<TWLFileSystemFolderItem>& f, int child) {
        bool done = false;
        f->loadChildren([&](const auto&) { done = true; });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        // An unset child list, an index past its end and a child that is a file all give null.
        // Calls made just to load the files of 100TEST therefore drop the result.
        return std::dynamic_pointer_cast<GenericWiredCameraFolder>(f->children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>{}).value(child));
    }
    // Builds a new item straight from the platform's item with an empty folder argument. It is not
    // the object in the storage's tree and has no folder above it, which the removal test relies
    // on.
    std::shared_ptr<GenericWiredCameraFile> file(quint32 handle) {
        return GenericWiredCameraFile::create(simulated.device->itemWithHandle(handle), {});
    }
};

// The lookup finds a parent only through folders that have been loaded and never loads one itself.
// The test therefore opens the tree one level at a time, and the answer stays null until 100TEST
// itself exists as a child of DCIM.
TEST(GenericWiredCameraFiles, FolderLookupsFollowTheLoadedTree) {
    ConnectedCamera c;
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    auto storage = c.storage();
    const auto picture = c.simulated.device->itemWithHandle(3);
    EXPECT_EQ(cameraItemPath(picture), QStringLiteral("/DCIM/100TEST/IMG_0003.JPG"));
    EXPECT_FALSE(storage->parentFolderItem(picture)) << "root not loaded";
    auto dcim = c.load(storage->rootDirectory(), 0);
    ASSERT_TRUE(dcim);
    EXPECT_FALSE(storage->parentFolderItem(picture)) << "DCIM not loaded";
    auto sub = c.load(dcim, 0);
    ASSERT_TRUE(sub);
    // Compares pointers: the lookup must return the very object that the tree holds, not an equal
    // copy.
    EXPECT_EQ(storage->parentFolderItem(picture), sub);
    EXPECT_FALSE(storage->parentFolderItem(c.simulated.device->itemWithHandle(1))) << "an item at the top";
    // A reload keeps the same objects.
    EXPECT_EQ(c.load(storage->rootDirectory(), 0), dcim);
}

// One read takes 1572864 bytes, which is 1.5 MiB. The 4194304-byte picture thus comes as two full
// reads and a rest of 4194304 - 2 * 1572864 = 1048576 bytes.
TEST(GenericWiredCameraFiles, StreamsIn15MiBReadsAndStopsOnTheCallersWord) {
    ConnectedCamera c;
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    struct Row {
        const char* what;
        TWLFileStreamInstruction answer;
        QList<qsizetype> chunks;
        int error;
    };
    // The answer to a chunk decides whether another read follows, so both refusals still show the
    // one chunk already delivered. A value outside the known instructions ends the stream with
    // 1011 instead of counting as Continue.
    const Row rows[] = {
        {"whole file", TWLFileStreamInstruction::Continue, {1572864, 1572864, 1048576}, 0},
        {"cancelled", TWLFileStreamInstruction::Cancel, {1572864}, 1004},
        {"unknown answer", TWLFileStreamInstruction(2), {1572864}, 1011},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto file = c.file(3);
        QList<qsizetype> chunks;
        bool contentOk = true;
        qint64 offset = 0;
        int completions = 0;
        std::optional<platform::Error> error;
        // The value returned by the preflight block travels as the context of the later callbacks;
        // the 7 is checked again with each chunk.
        auto progress = file->streamItemWithPreflightBlock(
            [](TWLFileSystemItem&) { return QVariant(7); },
            [&](TWLFileSystemItem&, const QByteArray& chunk, const QVariant& context) {
                chunks << chunk.size();
                // Samples the content, where each byte is the low byte of its offset in the file.
                // The step 4099 is 16 * 256 + 3, so the expected value moves on by 3 with each
                // sample; a step of 4096 would test the same value over and over.
                for (qsizetype i = 0; i < chunk.size(); i += 4099)
                    contentOk = contentOk && chunk[i] == char((offset + i) & 0xFF);
                // Carried from chunk to chunk, as the expected byte depends on the place in the
                // file and not in the chunk.
                offset += chunk.size();
                EXPECT_EQ(context.toInt(), 7);
                return r.answer;
            },
            [&](TWLFileSystemItem&, const auto& e, const QVariant&) {
                ++completions;
                error = e;
            });
        EXPECT_EQ(progress->totalUnitCount(), 4194304);
        ASSERT_TRUE(spinUntil([&] { return completions == 1; }));
        // The wait above ends at the first completion. Draining the queue gives a second, unwanted
        // one the chance to run and be counted.
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(chunks, r.chunks);
        EXPECT_TRUE(contentOk);
        EXPECT_EQ(error ? error->code : 0, r.error);
        // A stopped stream has read just part of the file, so the full count is expected of the
        // whole-file row alone.
        if (!r.error) {
            EXPECT_EQ(progress->completedUnitCount(), 4194304);
        }
    }
    // A limit below the size reads just that, in one request.
    c.simulated.responder->clearRecords();
    QByteArray head;
    std::optional<platform::Error> headError;
    bool headDone = false;
    auto held = c.file(3);  // a released item ends its read silently
    held->readBytes(524288, [&](const QByteArray& b, const auto& e) {
        head = b;
        headError = e;
        headDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return headDone; }));
    EXPECT_FALSE(headError);
    EXPECT_EQ(head.size(), 524288);
    const auto reads = c.simulated.responder->requests();
    ASSERT_EQ(reads.size(), 1);
    // Handle, offset and length: the limit of 524288 bytes is below the 1.5 MiB of a normal read,
    // so it goes to the camera as it is.
    EXPECT_EQ(reads[0].params, (QList<uint32_t>{3, 0, 524288}));
}

// Three outcomes in a row: a locked file is refused with 1006, a file without a folder fails with
// 1011, and a free file is deleted by the camera, leaves its folder and is reported to the
// observer.
TEST(GenericWiredCameraFiles, RemovalOfLockedAndFreeFiles) {
    ConnectedCamera c;
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    auto storage = c.storage();
    auto sub = c.load(c.load(storage->rootDirectory(), 0), 0);
    ASSERT_TRUE(sub);
    c.load(sub, 0);
    ASSERT_EQ(sub->children()->size(), 4);
    QStringList told;
    // Each notification becomes one string: whether the folder is 100TEST (1 or 0), the operation
    // as a number, and the first item's name. Comparing the whole list later also shows that the
    // two failed removals told the observer nothing.
    storage->addFileSystemObserver([&](TWLFileStorage&, const auto& f, auto op, const auto& items) {
        told << QStringLiteral("%1 %2 %3").arg(f == sub).arg(int(op)).arg(items.value(0)->name());
    });
    c.simulated.responder->clearRecords();
    // The locked file (second) is refused without asking the camera.
    std::optional<platform::Error> lockedError;
    sub->children()->value(1)->removeFromDevice([&](const auto& e) { lockedError = e; });
    // Checked without waiting: a refusal that needs no camera has to complete before
    // removeFromDevice returns.
    ASSERT_TRUE(lockedError);
    EXPECT_EQ(lockedError->code, 1006);
    EXPECT_TRUE(c.simulated.responder->requests().isEmpty());
    // A lone file (no folder above) fails with 1011.
    std::optional<platform::Error> loneError;
    c.file(3)->removeFromDevice([&](const auto& e) { loneError = e; });
    ASSERT_TRUE(loneError);
    EXPECT_EQ(loneError->code, 1011);
    bool removed = false;
    std::optional<platform::Error> removeError;
    sub->children()->value(0)->removeFromDevice([&](const auto& e) {
        removeError = e;
        removed = true;
    });
    // This removal does need the camera's answer, so its completion comes later through the main
    // queue.
    ASSERT_TRUE(spinUntil([&] { return removed; }));
    EXPECT_FALSE(removeError);
    EXPECT_EQ(told, QStringList{"1 2 IMG_0003.JPG"});
    EXPECT_EQ(sub->children()->size(), 3);
}

// A file that everyone lets go of while the camera deletes it still hears
// how the deletion went.
TEST(GenericWiredCameraFiles, ARemovalCompletesForAFileReleasedMeanwhile) {
    struct Case {
        const char* name;
        uint16_t answer;
        std::optional<int> error;
    };
    // 0x2001 is PTP's OK and 0x200F its "access denied". The refusal by the camera must surface as
    // 1006, the same code that a locked file gets without asking.
    for (const auto& k : {Case{"deleted", 0x2001, std::nullopt}, Case{"refused", 0x200F, 1006}}) {
        SCOPED_TRACE(k.name);
        ConnectedCamera c;
        ASSERT_NO_FATAL_FAILURE(c.SetUp());
        auto sub = c.load(c.load(c.storage()->rootDirectory(), 0), 0);
        ASSERT_TRUE(sub);
        c.load(sub, 0);
        ASSERT_EQ(sub->children()->size(), 4);
        // 0x100B is DeleteObject. The answer is copied into the handler, so the handler does not
        // depend on the loop variable.
        c.simulated.responder->setHandler(0x100B, [answer = k.answer](const auto&) {
            return testsupport::PTPResponder::Reply::withCode(answer);
        });
        // A weak pointer watches the file without keeping it alive, so it can tell when the last
        // owner has let go.
        std::weak_ptr<TWLFileSystemItem> watched;
        bool completed = false;
        std::optional<platform::Error> outcome;
        {
            // The only strong reference held by the test. It ends with this block, and the folder
            // drops its own through removeChild, so from then on the running removal alone keeps
            // the file alive.
            auto file = sub->children()->value(0);
            watched = file;
            file->removeFromDevice([&](const auto& e) {
                outcome = e;
                completed = true;
            });
            // The answer's last step runs on this (main) thread, so nothing has completed yet.
            sub->removeChild(file, false);
        }
        ASSERT_TRUE(spinUntil([&] { return completed; }));
        EXPECT_EQ(outcome ? std::optional<int>(outcome->code) : std::nullopt, k.error);
        // Waits instead of checking at once, since the last reference may be released just after
        // the completion has run.
        EXPECT_TRUE(spinUntil([&] { return watched.expired(); })) << "let go once completed";
        // Three in both cases, even when the camera refuses: the child was taken out by hand
        // above, and a failed deletion does not put it back.
        EXPECT_EQ(sub->children()->size(), 3);
    }
}

// Follows three things at once: the transfer handed to the handlers, the observer's Added count
// and the children of the loaded folder. A file in a loaded folder changes all three; a file in an
// unloaded one gives a transfer only.
TEST(GenericWiredCameraFiles, EachNewFileGivesOneTransferValidUntilTheNext) {
    ConnectedCamera c;
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    auto storage = c.storage();
    auto sub = c.load(c.load(storage->rootDirectory(), 0), 0);
    ASSERT_TRUE(sub);
    c.load(sub, 0);
    int observed = 0;
    storage->addFileSystemObserver([&](TWLFileStorage&, const auto&, auto op, const auto&) {
        if (op == TWLFileSystemModificationOperation::Added) ++observed;
    });
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> first, second;
    c.camera->addCameraInitiatedTransferHandler([&](const auto& t) { first << t; });
    const auto removedToken = c.camera->addCameraInitiatedTransferHandler([&](const auto& t) { second << t; });
    // The row goes into the catalog before the event names its handle, so that the camera can
    // answer questions about the new object.
    c.catalog.add({5, 0x10001, 2, 0x3801, "IMG_0005.JPG", 0, 10});
    c.simulated.pipe->sendEvent(0x4002, {5});
    ASSERT_TRUE(spinUntil([&] { return first.size() == 1; }));
    ASSERT_EQ(second.size(), 1);
    // Both handlers must get the same request object, not one each.
    EXPECT_EQ(first[0], second[0]);
    EXPECT_TRUE(c.camera->cameraInitiatedTransferIsValid(*first[0]));
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(sub->children()->size(), 5);

    // A file in a folder that was never loaded still gives a transfer.
    c.camera->removeCameraInitiatedTransferHandlerWithToken(removedToken);
    // An unknown token must be ignored and leave the first handler in place, which the next
    // transfer proves.
    c.camera->removeCameraInitiatedTransferHandlerWithToken(QStringLiteral("never handed out"));
    // OTHER gets a row but no event. The new folder 101TEST is announced before its file, so that
    // the file's parent is known when the file arrives.
    c.catalog.add({6, 0x10001, 0, folder, "OTHER"});
    c.catalog.add({7, 0x10001, 1, folder, "101TEST"});
    c.catalog.add({8, 0x10001, 7, 0x3801, "IMG_0008.JPG", 0, 10});
    c.simulated.pipe->sendEvent(0x4002, {7});
    c.simulated.pipe->sendEvent(0x4002, {8});
    ASSERT_TRUE(spinUntil([&] { return first.size() == 2; }));
    // Still one: the second handler was removed before this file came.
    EXPECT_EQ(second.size(), 1);
    EXPECT_FALSE(c.camera->cameraInitiatedTransferIsValid(*first[0]));
    EXPECT_TRUE(c.camera->cameraInitiatedTransferIsValid(*first[1]));
    // Nobody loaded 101TEST, so there is no folder item to change and the observer hears nothing
    // of its file.
    EXPECT_EQ(observed, 1);
    // The platform reports the removal; only the loaded folder changes.
    c.simulated.pipe->sendEvent(0x4003, {5});
    ASSERT_TRUE(spinUntil([&] { return sub->children()->size() == 4; }));
}

// Both rows end alike, with four requests for the camera's own thumbnail and then error 1007. They
// differ in what goes before: 1048576 bytes read from the RAW file, nothing from the video.
TEST(GenericWiredCameraFiles, ThumbnailsReadOneMiBOfRawAndNothingOfVideos) {
    ConnectedCamera c;
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    struct Row {
        const char* what;
        quint32 handle;
        QList<QList<uint32_t>> reads;  // GetPartialObject parameters
    };
    const Row rows[] = {
        {"RAW file", 9, {{9, 0, 1048576}}},
        {"video", 10, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        c.simulated.responder->clearRecords();
        auto file = c.file(r.handle);
        std::optional<platform::Error> error;
        bool delivered = false;
        file->fetchThumbnailWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                               [&](TWLFileSystemItem&, const auto& e, const QByteArray& data) {
                                                   EXPECT_TRUE(data.isEmpty());
                                                   error = e;
                                                   delivered = true;
                                               });
        // The video skips this step: without a read of the file there is no failed attempt to wait
        // out, and the camera's thumbnail is asked for at once.
        if (!r.reads.isEmpty()) {
            // Garbage bytes make no image: the camera's thumbnail is asked 0.5 s later.
            // Once the read is answered no command timer is left: the one timer is that delay.
            ASSERT_TRUE(spinUntil([&] {
                return !c.simulated.responder->requests().isEmpty() && c.simulated.device->commandsInFlight() == 0 &&
                       platform::Clock::shared().pendingCount() == 1;
            }));
            platform::Clock::shared().advance(platform::seconds(0.5));
        }
        ASSERT_TRUE(spinUntil([&] { return delivered; }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 1007);
        QList<QList<uint32_t>> reads;
        int thumbs = 0;
        // 0x101B is GetPartialObject and 0x100A is GetThumb. Other commands are passed over, so
        // the counts cover just the two ways of getting a picture.
        for (const auto& q : c.simulated.responder->requests()) {
            if (q.code == 0x101B) reads << q.params;
            if (q.code == 0x100A) ++thumbs;
        }
        EXPECT_EQ(reads, r.reads);
        EXPECT_EQ(thumbs, 4);
    }
    // Video metadata is never read.
    for (const bool go : {true, false}) {
        std::optional<platform::Error> error;
        c.file(10)->fetchVideoMetadataWithPreflightBlock([go](TWLFileSystemItem&) { return go; },
                                                         [&](TWLFileSystemItem&, const auto& e, const auto&) { error = e; });
        ASSERT_TRUE(spinUntil([&] { return error.has_value(); }));
        // A preflight that says no gives 1004, as for a cancelled stream. One that says yes leads
        // to 1017, the answer for metadata that cannot be had.
        EXPECT_EQ(error->code, go ? 1017 : 1004);
    }
}

TEST(GenericWiredCameraStorages, CatalogProgressMovesWithEachReportedItem) {
    testsupport::TestEnvironment env;
    SimulatedCamera simulated;
    testsupport::SimulatedCatalog catalog{{
        {1, 0x10001, 0, folder, "DCIM"},
        {2, 0x10001, 1, folder, "100TEST"},
        {3, 0x10001, 2, 0x3801, "IMG_0003.JPG", 0, 10},
        {4, 0x10001, 2, 0x3801, "IMG_0004.JPG", 0, 10},
    }};
    catalog.serve(*simulated.responder);
    auto camera = makeCamera(simulated);
    // The storage is made by the first item; its progress is watched from then on.
    QList<qint64> seen;
    platform::Observable::Token progressToken;
    // Must be registered before the connect below, or the storage would appear and its first steps
    // pass before anyone watches.
    auto storagesToken = camera->observe(QLatin1String(TWLCamera::StorageDevicesKey), [&](const auto&) {
        auto storage = storageAt(*camera, 0);
        // The token also serves as a flag: once it is set, later changes of the storage list do
        // not attach a second observer.
        if (!storage || progressToken) return;
        // The storage is captured by value because the local pointer ends with the outer callback,
        // while this one runs for every later step.
        progressToken = storage->catalogProgress()->observe(QStringLiteral("completedUnitCount"), [&, storage](const auto&) {
            const qint64 v = storage->catalogProgress()->completedUnitCount();
            // Repeats of the same value are dropped, so the list shows the steps and not the
            // number of notifications.
            if (seen.isEmpty() || seen.last() != v) seen << v;
        });
    });
    ASSERT_NO_FATAL_FAILURE(connectThroughTheCatalog(*camera));
    // Four catalog objects, folders included, so each one is worth 100 / 4 = 25.
    EXPECT_EQ(seen, (QList<qint64>{25, 50, 75, 100}));
}

namespace {
// A JPEG header holding only EXIF (orientation 6): metadata, but no image.
QByteArray exifOnlyJpeg() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QByteArray tagged = TWLImageMetadataWritingHelpers::writeExifOrientation(6, jpegOf(image));
    // Walks the JPEG segments, starting behind the two-byte start marker. The bound keeps a whole
    // segment header, two marker bytes and two length bytes, inside the data before it is read.
    for (qsizetype at = 2; at + 4 <= tagged.size();) {
        const auto length = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(tagged.constData()) + at + 2);
        // 0xE1 marks APP1, the segment that carries EXIF. The length counts itself but not the
        // marker, hence 2 + length bytes: a length of 34 means copying 36. Start marker, this
        // segment and end marker make up the result.
        if (quint8(tagged[at + 1]) == 0xE1) return tagged.left(2) + tagged.mid(at, 2 + length) + QByteArray("\xFF\xD9", 2);
        at += 2 + length;
    }
    // No EXIF segment found; the test stops on the empty array.
    return {};
}
}  // namespace

TEST(GenericWiredCameraFiles, TheCamerasThumbnailTakesThePhotosAspectAndOrientation) {
    const QByteArray file = exifOnlyJpeg();
    ASSERT_FALSE(file.isEmpty());
    ConnectedCamera c;
    // Added before SetUp() so that the connect already reads it. The size must be that of the real
    // bytes, since the file is served from them.
    c.catalog.add({11, 0x10001, 2, 0x3801, "IMG_0011.JPG", 0, quint32(file.size())});
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    // Takes over the partial reads and answers with the asked offset and length. mid() stops at
    // the end of the data, so a read longer than this small file simply returns what there is.
    c.simulated.responder->setHandler(0x101B, [file](const auto& r) {
        return testsupport::PTPResponder::Reply::withData(file.mid(r.params.value(1), r.params.value(2)));
    });
    // The camera's own thumbnail is square.
    QImage square(160, 160, QImage::Format_RGB32);
    square.fill(Qt::darkGreen);
    const QByteArray thumb = jpegOf(square);
    c.simulated.responder->setHandler(0x100A, [thumb](const auto&) {
        return testsupport::PTPResponder::Reply::withData(thumb);
    });
    // Passed as the last argument of the fetch; the test pins that the completion runs on the main
    // queue all the same.
    auto other = platform::DispatchQueue::serial(QStringLiteral("delivery"));
    QByteArray delivered;
    bool onMain = false;
    std::optional<platform::Error> error;
    bool done = false;
    auto item = c.file(11);  // the camera's thumbnail request holds the item weakly
    item->fetchThumbnailWithPreflightBlock(
        [](TWLFileSystemItem&) { return true; },
        [&](TWLFileSystemItem&, const auto& e, const QByteArray& data) {
            onMain = platform::DispatchQueue::main()->isCurrent();
            error = e;
            delivered = data;
            done = true;
        },
        other);
    // The clock may move only when the read is finished and the delay's timer exists. Advancing
    // earlier would let the half second pass before the timer was set.
    ASSERT_TRUE(spinUntil([&] {
        return c.simulated.device->commandsInFlight() == 0 && platform::Clock::shared().pendingCount() == 1;
    }));
    platform::Clock::shared().advance(platform::seconds(0.5));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_FALSE(error);
    EXPECT_TRUE(onMain);
    QBuffer in(&delivered);
    QImageReader reader(&in, "jpeg");
    // Without this the reader would turn the picture itself, and its size would no longer show how
    // the pixels are stored.
    reader.setAutoTransform(false);
    // EXIF orientation 6 means a turn by 90 degrees, so the photo's tag has to be carried into the
    // thumbnail.
    EXPECT_EQ(reader.transformation(), QImageIOHandler::TransformationRotate90);
    // The full width stays and the height becomes 160 * 2 / 3 = 106.67, cut to 106. Had the
    // rotation been applied to the pixels, the size would be 106 x 160.
    const QImage image = reader.read();
    // Cropped to 3:2 (no pixel size in the EXIF), still unrotated.
    EXPECT_EQ(image.size(), QSize(160, 106));
}

TEST(GenericWiredCameraFiles, APreviewThatCannotBeMadeReadsTheWholeFileOnceMore) {
    ConnectedCamera c;
    ASSERT_NO_FATAL_FAILURE(c.SetUp());
    struct Row {
        const char* what;
        quint32 handle;
        QList<quint32> firstOffsets;  // the first attempt's reads; then the whole file
        quint64 size;
    };
    // The first attempt on a JPEG reads it all: three reads for 4 MiB. For a RAW file it takes 2
    // MiB, so a full read at 0 and a shorter one at 1572864.
    const Row rows[] = {
        {"JPEG file: read whole twice", 3, {0, 1572864, 3145728}, 4194304},
        {"RAW file: 2 MiB, then whole", 9, {0, 1572864}, 20u << 20},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        c.simulated.responder->clearRecords();
        std::optional<platform::Error> error;
        bool done = false;
        auto item = c.file(r.handle);  // the first attempt holds the item weakly
        item->fetchPreviewWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                             [&](TWLFileSystemItem&, const auto& e, const QByteArray& data) {
                                                 EXPECT_TRUE(data.isEmpty());
                                                 error = e;
                                                 done = true;
                                             });
        // The RAW row makes 2 + 14 reads, hence a wait limit of its own.
        ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 1007);
        QList<quint32> offsets;
        for (const auto& q : c.simulated.responder->requests())
            if (q.code == 0x101B) offsets << q.params.value(1);
        QList<quint32> expected = r.firstOffsets;
        // Adds the second attempt, which starts again at 0 and covers the whole file. For 20 MiB
        // the last offset is 13 * 1572864 = 20447232, the fourteenth read.
        for (quint64 at = 0; at < r.size; at += 1572864) expected << quint32(at);
        EXPECT_EQ(offsets, expected);
    }
}

}  // namespace
