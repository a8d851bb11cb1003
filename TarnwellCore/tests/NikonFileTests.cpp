// Nikon storages, folders, files and camera-initiated transfers against the
// simulator's Z 6: storages per camera, folder listings, the card's object and
// storage events, EXIF from the first 153,600 bytes, video metadata, streams
// in 1.5 MiB reads, the NEF preview, deletion, and SDRAM images handed to one
// handler one at a time.

#include "CoreTestPrinters.h"
#include "NikonTestSupport.h"
#include "ImageFixtures.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemFolderItem.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemItem.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;
using Reply = testsupport::PTPIPCameraSimulator::Reply;

namespace {

using namespace nikontest;

// Callers set parent, storageId, properties or isProtected on the returned object before handing
// it to addObject; whatever they leave alone keeps the simulator's default. The default format
// 0x3801 is PTP's EXIF/JPEG code. The 160x120 thumbnail is attached whatever the format, so folder
// and video objects carry one too.
NikonCameraSimulator::Object object(uint32_t handle, const QString& name, QByteArray data, uint16_t format = 0x3801) {
    NikonCameraSimulator::Object o;
    o.handle = handle;
    o.name = name;
    o.format = format;
    o.data = std::move(data);
    o.thumbnail = fixtures::jpeg(160, 120);
    return o;
}

// Puts DCIM (handle 1) on the card with one JPEG in it; answers the JPEG.
NikonCameraSimulator::Object addDCIMHolding(NikonCameraSimulator& sim, uint32_t handle, const QString& name) {
    // 0x3001 is PTP's association format, which marks the object as a folder. The file joins it
    // through parent = 1, so a test that uses this helper must not give handle 1 to another
    // object. The returned copy can be changed and added again under the same handle to stand for
    // a change on the camera.
    sim.addObject(object(1, "DCIM", {}, 0x3001));
    auto file = object(handle, name, fixtures::jpeg(64, 48));
    file.parent = 1;
    sim.addObject(file);
    return file;
}

// Builds the item straight from the object's ObjectInfo, without listing a folder first. The
// object still has to be added to the simulator before a test reads from it or deletes it, because
// the item holds only the description and the handle.
std::shared_ptr<TWLNikonFileSystemItem> itemFor(const std::shared_ptr<TWLNikonCamera>& camera, const NikonCameraSimulator::Object& o) {
    return TWLNikonFileSystemItem::initWithHandle(o.handle, o.objectInfo(), nullptr, camera);
}

// The outer optional says whether the completion has run, the inner one whether it brought an
// error. A load that succeeds therefore returns nullopt, and EXPECT_FALSE(loadChildren(folder))
// reads as "no error". The state is shared with the callback so that a completion arriving after
// the 10 second wait still writes to live memory. In that case the expectation fails and the
// caller gets a Timeout error instead of an empty success.
std::optional<platform::Error> loadChildren(const std::shared_ptr<TWLFileSystemFolderItem>& folder) {
    auto done = std::make_shared<std::optional<std::optional<platform::Error>>>();
    folder->loadChildren([done](const auto& e) { *done = e; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done->has_value(); }, 10000));
    return done->value_or(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
}

QStringList names(const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
    QStringList out;
    for (const auto& item : items) out.append(item->name());
    return out;
}

// A NEF-like file: IFD0 with a small thumbnail, a SubIFD with a 2000x1333 JPEG.
QByteArray nefFixture(const QByteArray& preview) {
    // Offsets are laid out by hand and must not overlap. IFD0 at 8 has 7 entries, so it takes 2 +
    // 7 * 12 + 4 = 90 bytes and ends at 98, short of the SubIFD at 200. That one has 5 entries,
    // takes 66 bytes and ends at 266, short of the thumbnail at 4096. The thumbnail has to stay
    // under 61440 bytes or it would run into the preview at 65536.
    const QByteArray thumbnail = fixtures::jpeg(160, 120);
    fixtures::Tiff t;
    t.header(8);
    // Each entry is tag, type, count and value, with type 3 a 16-bit and type 4 a 32-bit number.
    // Tag 330 points to the SubIFD, and 513 and 514 give the offset and length of an embedded
    // JPEG. Both directories have such a pair, so a reader must choose between the small and the
    // large image.
    t.ifd(8, {{256, 3, 1, 160}, {257, 3, 1, 120}, {259, 3, 1, 6}, {274, 3, 1, 1}, {330, 4, 1, 200},
              {513, 4, 1, 4096}, {514, 4, 1, uint32_t(thumbnail.size())}});
    t.ifd(200, {{256, 3, 1, 2000}, {257, 3, 1, 1333}, {259, 3, 1, 6}, {513, 4, 1, 65536},
                {514, 4, 1, uint32_t(preview.size())}});
    t.putBytes(4096, thumbnail);
    t.putBytes(65536, preview);
    QByteArray bytes = t.bytes;
    bytes.append(QByteArray(200000, '\x11'));  // the raw data
    return bytes;
}

}  // namespace

TEST(NikonStorages, EachCameraKeepsItsOwnStoragesUnderTheSameId) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator first("127.0.0.147", NikonCameraSimulator::Profile::z6());
    NikonCameraSimulator second("127.0.0.148", NikonCameraSimulator::Profile::z6());
    NikonCameraSimulator::Storage other;
    // The spaces around the label are there to be trimmed: the expected display name is "Card B".
    // The slot follows the upper half of the storage id, so 0x00020001 is slot 2 and 0x00010001 is
    // slot 1.
    other.label = "  Card B  ";
    other.id = 0x00020001;
    second.setStorages({NikonCameraSimulator::Storage{}, other});
    auto a = cameraAt(first), b = cameraAt(second);
    ASSERT_TRUE(connect(a));
    ASSERT_TRUE(connect(b));
    ASSERT_EQ(a->storageDevices().size(), 1);
    ASSERT_EQ(b->storageDevices().size(), 2);
    // Card B was given to the simulator second but is expected at index 0, so the order of
    // storageDevices() is not the order in which the simulator lists its storages.
    EXPECT_EQ(b->storageDevices()[0]->displayName(), "Card B");
    EXPECT_EQ(b->storageDevices()[0]->slot(), TWLStorageSlot::Slot2);
    EXPECT_EQ(a->storageDevices()[0]->displayName(), "Slot 1");
    EXPECT_EQ(a->storageDevices()[0]->slot(), TWLStorageSlot::Slot1);
    // The capacity does not fit in 32 bits (the largest such value is 4294967295), so a narrowing
    // anywhere between the camera's reply and this getter would show here.
    EXPECT_EQ(a->storageDevices()[0]->capacity(), 60196651008ull);
    // Both expose 0x00010001: each camera's items find that camera's storage.
    EXPECT_EQ(TWLNikonFileStorage::existingFileStorageWithId(*a, 0x00010001), a->storageForStorageId(0x00010001));
    EXPECT_EQ(TWLNikonFileStorage::existingFileStorageWithId(*b, 0x00010001), b->storageForStorageId(0x00010001));
    // Lookup has to go by camera as well as by id. This line also catches a case the two
    // equalities above would let through: if every lookup returned null, they would still compare
    // equal, but this one would fail.
    EXPECT_NE(a->storageForStorageId(0x00010001), b->storageForStorageId(0x00010001));
    const auto item = itemFor(a, object(5, "DSC_0005.JPG", fixtures::jpeg(64, 48)));
    EXPECT_EQ(item->storage(), a->storageForStorageId(0x00010001));
    // A refresh keeps the storage object.
    const auto held = a->storageForStorageId(0x00010001);
    // Items and observers hold on to the storage object, so a refresh has to update it in place.
    // Comparing pointers, with held keeping the first object alive, tells an update from a
    // replacement that has the same id.
    auto refreshed = std::make_shared<bool>(false);
    a->updateStorages([refreshed](const auto&) { *refreshed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return *refreshed; }, 10000));
    EXPECT_EQ(a->storageForStorageId(0x00010001), held);
    disconnect(a);
    disconnect(b);
}

// The folder is first listed in full, then listed again with one child failing. A failed reload
// must report its error and still leave the earlier list in place, unlike a first listing that
// fails, which has no earlier list to keep.
TEST(NikonFolders, AListingThatFailsPartWayKeepsTheChildren) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    auto dcim = object(1, "DCIM", {}, 0x3001);
    sim.addObject(dcim);
    for (uint32_t h : {11u, 12u}) {
        auto o = object(h, QString("DSC_%1.JPG").arg(h), fixtures::jpeg(64, 48));
        o.parent = 1;
        sim.addObject(o);
    }
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto root = std::dynamic_pointer_cast<TWLNikonFileSystemFolderItem>(camera->storageDevices()[0]->rootDirectory());
    const auto load = loadChildren;
    EXPECT_FALSE(load(root));
    ASSERT_EQ(root->children()->size(), 1);
    auto folder = std::dynamic_pointer_cast<TWLNikonFileSystemFolderItem>(root->children()->first());
    ASSERT_TRUE(folder);
    // The last request carries only DCIM's handle, so loading the root ends with its direct child
    // and does not go on to handles 11 and 12. Those are read when the folder itself is loaded.
    EXPECT_EQ(sim.requests().last().params, (QList<uint32_t>{1}));
    EXPECT_FALSE(load(folder));
    ASSERT_EQ(folder->children()->size(), 2);
    const auto kept = folder->children()->first();

    // GetObjectInfo fails for the second file: the folder keeps both.
    sim.overrideOperation(0x1008, [](const auto& request) {
        Reply r;
        // 0x2019 is PTP's Device_Busy response. Only handle 12 gets it, so the listing breaks on a
        // single child and not on the request for the handles.
        if (request.params.value(0) == 12) r.code = 0x2019;
        return r;
    });
    const auto error = load(folder);
    ASSERT_TRUE(error);
    ASSERT_EQ(folder->children()->size(), 2);
    // Same pointer, not merely the same name: the failed reload did not rebuild the items, so
    // anyone holding one still holds the listed one.
    EXPECT_EQ(folder->children()->first(), kept);

    // An added event for a handle the folder already lists makes no second copy.
    QHash<quint32, QByteArray> payloads;
    auto again = object(11, "DSC_11.JPG", fixtures::jpeg(64, 48));
    again.parent = 1;
    payloads.insert(11, again.objectInfo());
    // The payloads are keyed by handle, with raw ObjectInfo bytes as values. The call returns the
    // items it added, so an empty list for the known handle 11 means there is nothing new to
    // announce.
    EXPECT_TRUE(camera->storageDevices()[0]->rootDirectory() && folder->handleObjectsAddedEventWithPayloads(payloads).isEmpty());
    EXPECT_EQ(folder->children()->size(), 2);
    disconnect(camera);
}

// The root is an association; a folder's first listing that fails ends
// loaded with no children; a folder refuses to stream with 1008 and a
// finished, file-kind progress that cannot be cancelled or paused.
TEST(NikonFolders, TheRootIsAnAssociationAndFoldersRefuseWhatFilesDo) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    addDCIMHolding(sim, 11, "DSC_11.JPG");
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto root = std::dynamic_pointer_cast<TWLNikonFileSystemFolderItem>(camera->storageDevices()[0]->rootDirectory());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->type(), 0x3001);
    // The root is not an object on the card. 0xFFFFFFFF is the value PTP's GetObjectHandles takes
    // as the parent to ask for the objects at the top level of a storage.
    EXPECT_EQ(root->handle().toUInt(), 0xFFFFFFFFu);
    EXPECT_FALSE(loadChildren(root));
    ASSERT_EQ(root->children()->size(), 1);
    auto folder = std::dynamic_pointer_cast<TWLNikonFileSystemFolderItem>(root->children()->first());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type(), 0x3001);

    // The override must come after the root has been loaded. It answers every GetObjectInfo with
    // Device_Busy, so set earlier it would also fail the root's listing and there would be no DCIM
    // folder to test.
    sim.overrideOperation(0x1008, [](const auto&) { return Reply::withCode(0x2019); });
    EXPECT_FALSE(folder->childrenLoaded());
    // children() tells two states apart: no value before a listing has ended, and an empty list
    // afterwards. The failed first listing below moves the folder from the first state to the
    // second and clears the loading flag, so code waiting for the load to end is released.
    EXPECT_FALSE(folder->children().has_value());
    const auto failed = loadChildren(folder);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, rawValue(TWLErrorCode::DeviceBusy));
    EXPECT_TRUE(folder->childrenLoaded());
    EXPECT_FALSE(folder->childrenLoading());
    ASSERT_TRUE(folder->children().has_value());
    EXPECT_TRUE(folder->children()->isEmpty());

    struct Streamed {
        bool preflight = false, chunk = false, done = false;
        std::optional<platform::Error> error;
        QVariant context;
    };
    auto streamed = std::make_shared<Streamed>();
    const auto main = platform::DispatchQueue::main();
    // Each of the three callbacks is paired with the queue it runs on. The refusal still goes
    // through the normal sequence, so a caller needs no special path for folders: preflight runs,
    // then completion with the error, and no chunk comes between them.
    const auto progress = folder->streamItemWithPreflightBlock(
        [streamed](auto&) {
            streamed->preflight = true;
            return QVariant(7);
        },
        main,
        [streamed](auto&, const QByteArray&, const QVariant&) {
            streamed->chunk = true;
            return TWLFileStreamInstruction::Continue;
        },
        main,
        [streamed](auto&, const auto& error, const QVariant& context) {
            streamed->error = error;
            streamed->context = context;
            streamed->done = true;
        },
        main);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->totalUnitCount(), 0);
    EXPECT_FALSE(progress->isCancellable());
    EXPECT_FALSE(progress->isPausable());
    EXPECT_EQ(progress->userInfo().value("kind").toString(), "file");
    ASSERT_TRUE(testsupport::spinUntil([&] { return streamed->done; }));
    EXPECT_TRUE(streamed->preflight);
    EXPECT_FALSE(streamed->chunk);
    ASSERT_TRUE(streamed->error);
    EXPECT_EQ(streamed->error->code, rawValue(TWLErrorCode::NotAvailable));
    // The 7 returned by the preflight reaches the completion as its context even though nothing
    // was streamed. Callers can rely on it to release whatever they set up in the preflight.
    EXPECT_EQ(streamed->context.toInt(), 7);
    disconnect(camera);
}

TEST(NikonCardEvents, ObjectsAndStoragesFollowTheCamerasEvents) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    auto first = addDCIMHolding(sim, 11, "DSC_0011.JPG");
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    const auto storage = camera->storageDevices().value(0);
    ASSERT_TRUE(storage);
    const auto root = storage->rootDirectory();
    // Root and DCIM are both listed before any event is sent, so the added object has a loaded
    // folder to join and the observer can be checked against that same folder object.
    ASSERT_FALSE(loadChildren(root));
    const auto dcim = std::dynamic_pointer_cast<TWLFileSystemFolderItem>(root->children()->value(0));
    ASSERT_TRUE(dcim);
    ASSERT_FALSE(loadChildren(dcim));
    ASSERT_EQ(dcim->children()->size(), 1);
    QList<std::pair<TWLFileSystemModificationOperation, QStringList>> seen;
    storage->addFileSystemObserver([&](TWLFileStorage&, const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                       TWLFileSystemModificationOperation op, const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
        EXPECT_EQ(folder, dcim);
        seen.append({op, names(items)});
    });
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered.append(request); });

    // A shot saved to the card: the folder lists it, observers hear of it,
    // and the handlers are offered its transfer, which brings the card's bytes.
    auto shot = object(20, "DSC_0020.JPG", fixtures::jpeg(320, 240));
    shot.parent = 1;
    sim.addObject(shot);
    // 0x4002 is PTP's ObjectAdded. The object goes into the simulator before the event is queued,
    // because the event carries only the handle and the name and size have to be asked for.
    sim.queueEvent(0x4002, {20});
    ASSERT_TRUE(advanceUntil([&] { return offered.size() == 1 && seen.size() == 1; }));
    EXPECT_EQ(dcim->children()->size(), 2);
    EXPECT_EQ(seen[0].first, TWLFileSystemModificationOperation::Added);
    EXPECT_EQ(seen[0].second, QStringList{"DSC_0020.JPG"});
    // The image is already stored on the card, so the camera does not wait for it to be fetched.
    // The SDRAM test expects the opposite value.
    EXPECT_FALSE(offered[0]->executionRequiredToClearBuffer());
    std::shared_ptr<TWLCameraInitiatedTransferResult> result;
    std::optional<platform::Error> transferError;
    bool transferred = false;
    // The transfer has two steps: executing the request yields a result object, and the result
    // then produces the bytes for a representation through a callback of its own. A test has to
    // wait for both before it compares data.
    offered[0]->executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation::Original,
                                                  [&](const auto& r, const auto& error) {
                                                      result = r;
                                                      transferError = error;
                                                      transferred = true;
                                                  });
    ASSERT_TRUE(advanceUntil([&] { return transferred; }));
    ASSERT_FALSE(transferError);
    ASSERT_TRUE(result);
    std::optional<QByteArray> original;
    result->generateDataForRepresentation(TWLCameraInitiatedTransferRepresentation::Original,
                                          [&](const QByteArray& data, const auto& error) {
                                              EXPECT_FALSE(error);
                                              original = data;
                                          });
    ASSERT_TRUE(testsupport::spinUntil([&] { return original.has_value(); }, 10000));
    EXPECT_EQ(*original, shot.data);
    EXPECT_EQ(result->fileNameHint(), "DSC_0020.JPG");

    // A changed ObjectInfo (protected on the camera) is taken by the item.
    const auto held = dcim->children()->value(0)->name() == "DSC_0011.JPG" ? dcim->children()->value(0) : dcim->children()->value(1);
    // held is the item the folder already lists, found by name because the order of the children
    // is not assumed. The wait below watches this same object, so the change has to be applied to
    // it and not to a new item in its place.
    EXPECT_FALSE(held->isProtected());
    first.isProtected = true;
    sim.addObject(first);
    // 0x4007 is PTP's ObjectInfoChanged. Adding handle 11 again gives the simulator the new
    // description first. The change is not expected to reach the file system observers: a report
    // of it would take the place in seen where the removal is checked.
    sim.queueEvent(0x4007, {11});
    ASSERT_TRUE(advanceUntil([&] { return held->isProtected(); }));

    // Removed on the camera: gone from the folder, observers told.
    sim.removeObject(11);
    // 0x4003 is PTP's ObjectRemoved. By now the simulator no longer has the object, so the name
    // the observer receives has to come from the item the folder was holding.
    sim.queueEvent(0x4003, {11});
    ASSERT_TRUE(advanceUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].first, TWLFileSystemModificationOperation::Removed);
    EXPECT_EQ(seen[1].second, QStringList{"DSC_0011.JPG"});
    ASSERT_EQ(dcim->children()->size(), 1);
    EXPECT_EQ(dcim->children()->first()->name(), "DSC_0020.JPG");

    // A second card inserted, then taken out.
    NikonCameraSimulator::Storage second;
    second.id = 0x00020001;
    second.label = "Slot 2";
    // setStorages replaces the whole list, so the default storage is passed again to keep the
    // first card in. 0x4004 and 0x4005 are PTP's StoreAdded and StoreRemoved, and the first card's
    // storage object must stay the same through both.
    sim.setStorages({NikonCameraSimulator::Storage{}, second});
    sim.queueEvent(0x4004, {second.id});
    ASSERT_TRUE(advanceUntil([&] { return camera->storageDevices().size() == 2; }));
    EXPECT_TRUE(camera->storageForStorageId(second.id));
    EXPECT_EQ(camera->storageForStorageId(0x00010001), storage);
    sim.setStorages({NikonCameraSimulator::Storage{}});
    sim.queueEvent(0x4005, {second.id});
    ASSERT_TRUE(advanceUntil([&] { return camera->storageDevices().size() == 1; }));
    EXPECT_EQ(camera->storageDevices().first(), storage);
    disconnect(camera);
}

TEST(NikonFiles, VideoMetadataComesFromTheObjectsProperties) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // The properties are keyed by MTP code: 0xDC87 is the width, 0xDC88 the height and 0xDC89 the
    // duration in milliseconds. A case with an error ends after the code is compared, so its size,
    // duration and codec are just placeholders.
    struct Case {
        const char* name;
        uint16_t format;
        QHash<uint16_t, uint32_t> properties;
        std::optional<TWLErrorCode> error;
        QSize frameSize;
        double duration;
        uint32_t codec;
    };
    // Durations come out in seconds, so 12500 becomes 12.5 and 59999 becomes 59.999. The codec
    // 0x31637661 is swapped byte by byte to 0x61766331, which spells "avc1"; without the property
    // it stays 0. A video with none of the properties gives NoMetadata, while the JPEG is refused
    // for its format.
    const Case cases[] = {
        // The camera sends "avc1" with its bytes reversed.
        {"DSC_0030.MOV", 0x300D, {{0xDC87, 1920}, {0xDC88, 1080}, {0xDC89, 12500}, {0xDE9B, 0x31637661}}, std::nullopt,
         QSize(1920, 1080), 12.5, 0x61766331},
        // A property the camera does not keep is left out; the rest still come.
        {"DSC_0031.MP4", 0xB982, {{0xDC87, 3840}, {0xDC88, 2160}, {0xDC89, 2000}}, std::nullopt, QSize(3840, 2160), 2.0, 0},
        // One side alone makes no frame size.
        {"DSC_0033.MOV", 0x300D, {{0xDC87, 1920}, {0xDC89, 59999}}, std::nullopt, QSize(0, 0), 59.999, 0},
        {"DSC_0034.MOV", 0x300D, {}, TWLErrorCode::NoMetadata, {}, 0, 0},
        {"DSC_0032.JPG", 0x3801, {}, TWLErrorCode::UnsupportedFileFormat, {}, 0, 0},
    };
    uint32_t handle = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = object(handle++, c.name, QByteArray(4096, 'v'), c.format);
        o.properties = c.properties;
        sim.addObject(o);
        // The outer optional again marks that the callback ran. Both variables are new for each
        // case, so an earlier case's answer cannot satisfy the wait.
        std::optional<std::optional<platform::Error>> error;
        std::shared_ptr<TWLVideoMetadata> metadata;
        itemFor(camera, o)->fetchVideoMetadataWithPreflightBlock(nullptr, [&](TWLFileSystemItem&, const auto& e, const auto& m) {
            error = e;
            metadata = m;
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return error.has_value(); }, 10000));
        if (c.error) {
            ASSERT_TRUE(*error);
            EXPECT_EQ(error->value().code, rawValue(*c.error));
            continue;
        }
        ASSERT_FALSE(*error);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->frameSize(), c.frameSize);
        EXPECT_DOUBLE_EQ(metadata->duration(), c.duration);
        EXPECT_EQ(metadata->codec(), c.codec);
    }
    disconnect(camera);
}

TEST(NikonFiles, EXIFComesFromTheFirst153600Bytes) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    QByteArray jpeg = TWLImageMetadataWritingHelpers::writeExifOrientation(6, fixtures::jpeg(640, 480));
    // The padding makes the object far larger than 153,600 bytes, so a fetch of the whole file
    // would show up in the recorded reads. The orientation sits near the start and is found in the
    // part that is read.
    jpeg.append(QByteArray(400000, '\0'));
    const auto o = object(21, "DSC_0021.JPG", jpeg);
    sim.addObject(o);
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto item = itemFor(camera, o);
    auto result = std::make_shared<std::optional<QVariantMap>>();
    item->fetchEXIFMetadataWithPreflightBlock(nullptr, [result](auto&, const auto& error, const QVariantMap& metadata) {
        EXPECT_FALSE(error);
        *result = metadata;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return result->has_value(); }, 10000));
    EXPECT_EQ((*result)->value(ImagePropertyKeys::Orientation).toInt(), 6);
    EXPECT_EQ(sim.partialReads(), (QList<std::pair<uint32_t, uint32_t>>{{0, 153600}}));
    disconnect(camera);
}

TEST(NikonFiles, StreamsIn1572864ByteReadsAndAShortReadIsAnError) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    QByteArray data(3000000, '\0');
    // Because 7 is odd, the pattern runs through all 256 byte values before it repeats, so a lost
    // or shifted byte changes the comparison with the received data.
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    const auto o = object(31, "DSC_0031.JPG", data);
    sim.addObject(o);
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto item = itemFor(camera, o);
    struct Stream {
        QByteArray bytes;
        bool done = false;
        std::optional<platform::Error> error;
        QVariant context;
    };
    auto stream = [&](const std::shared_ptr<Stream>& s) {
        return item->streamItemWithPreflightBlock(
            [](auto&) { return QVariant(42); },
            [s](auto&, const QByteArray& chunk, const QVariant&) {
                s->bytes.append(chunk);
                return TWLFileStreamInstruction::Continue;
            },
            [s](auto&, const auto& error, const QVariant& context) {
                s->error = error;
                s->context = context;
                s->done = true;
            });
    };
    auto whole = std::make_shared<Stream>();
    const auto progress = stream(whole);
    ASSERT_TRUE(advanceUntil([&] { return whole->done; }));
    EXPECT_FALSE(whole->error);
    EXPECT_EQ(whole->context.toInt(), 42);
    EXPECT_EQ(whole->bytes, data);
    // The second read asks for just the remainder, 3000000 - 1572864 = 1427136, and not for a full
    // block past the end of the object.
    EXPECT_EQ(sim.partialReads(), (QList<std::pair<uint32_t, uint32_t>>{{0, 1572864}, {1572864, 1427136}}));
    // The progress is read only after the main queue has been drained, so that unit counts still
    // waiting there are included.
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(progress->completedUnitCount(), 3000000);

    // The camera sends 1,000 bytes fewer than asked: 1011, not a file with a hole.
    sim.overrideOperation(0x101B, [data](const auto& request) {
        return Reply::withData(data.mid(request.params.value(1), request.params.value(2) - 1000));
    });
    auto shortRead = std::make_shared<Stream>();
    stream(shortRead);
    ASSERT_TRUE(advanceUntil([&] { return shortRead->done; }));
    ASSERT_TRUE(shortRead->error);
    EXPECT_EQ(shortRead->error->code, rawValue(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(shortRead->bytes.size(), 0);
    disconnect(camera);
}

TEST(NikonFiles, TheNEFPreviewIsItsEmbeddedJPEG) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    const QByteArray embedded = fixtures::jpeg(2000, 1333, Qt::blue);
    // 0x3000 is PTP's code for an undefined format, so the format alone cannot show that this is
    // an image; the item must still report a known image type.
    const auto o = object(41, "DSC_0041.NEF", nefFixture(embedded), 0x3000);
    sim.addObject(o);
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto item = itemFor(camera, o);
    EXPECT_TRUE(item->isKnownImageType());
    auto preview = std::make_shared<std::optional<QByteArray>>();
    item->fetchPreviewWithPreflightBlock(nullptr, [preview](auto&, const auto& error, const QByteArray& data) {
        EXPECT_FALSE(error);
        *preview = data;
    });
    ASSERT_TRUE(advanceUntil([&] { return preview->has_value(); }));
    const QImage image = QImage::fromData(**preview, "JPEG");
    // The size tells the SubIFD's preview from the 160x120 thumbnail in IFD0. The colour is
    // checked against a threshold because JPEG is lossy and pure blue need not decode to exactly
    // 255.
    EXPECT_EQ(image.size(), QSize(2000, 1333));
    EXPECT_EQ(QColor(image.pixel(1000, 600)).blue() > 200, true);
    // One read of 1.5 MiB held the preview: the stream stopped there.
    EXPECT_EQ(sim.partialReads().size(), 1);
    disconnect(camera);
}

TEST(NikonFiles, ARefusedDeleteReportsTheCamerasError) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    const auto o = object(51, "DSC_0051.JPG", fixtures::jpeg(64, 48));
    sim.addObject(o);
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto item = itemFor(camera, o);
    // 0x100B is PTP's DeleteObject and 0x200F its Access_Denied response. The expected code is
    // built with the same Nikon mapping the library offers, so the test checks that the camera's
    // own reason is passed on instead of a general failure.
    sim.overrideOperation(0x100B, [](const auto&) {
        Reply r;
        r.code = 0x200F;
        return r;
    });
    auto result = std::make_shared<std::optional<std::optional<platform::Error>>>();
    item->removeFromDevice([result](const auto& error) { *result = error; });
    ASSERT_TRUE(advanceUntil([&] { return result->has_value(); }));
    ASSERT_TRUE(result->value());
    EXPECT_EQ(result->value()->code, TWLError::errorWithCameraResponseCode(0x200F, TWLErrorCameraDomain::Nikon).code);
    disconnect(camera);
}

TEST(NikonTransfers, TwoSDRAMImagesReachOneHandlerOneAtATime) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.147", NikonCameraSimulator::Profile::z6());
    // Both images have the same name and storage id 0, which is no card's id, so the handle is all
    // that tells them apart.
    for (uint32_t h : {0xFFFF0001u, 0xFFFF0002u}) {
        auto o = object(h, "DSC_0000.JPG", fixtures::jpeg(320, 240));
        o.storageId = 0;  // in the camera's SDRAM
        sim.addObject(o);
    }
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered.append(request); });
    sim.queueEvent(0xC101, {0xFFFF0001});
    sim.queueEvent(0xC101, {0xFFFF0002});
    // The next poll brings both events.
    ASSERT_TRUE(advanceUntil([&] { return camera->queuedSDRAMTransferCount() == 1 && offered.size() == 1; }));
    ASSERT_TRUE(transporttest::drainMainQueue());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_TRUE(offered[0]->executionRequiredToClearBuffer());
    EXPECT_TRUE(offered[0]->isValid());

    auto done = std::make_shared<bool>(false);
    offered[0]->executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation::Original,
                                                  [done](const auto&, const auto& error) {
                                                      EXPECT_FALSE(error);
                                                      *done = true;
                                                  });
    // Finishing the first transfer is what lets the second request out of the queue. The finished
    // request becomes invalid, so a handler that kept it can tell it is spent.
    ASSERT_TRUE(advanceUntil([&] { return *done && offered.size() == 2; }));
    EXPECT_EQ(camera->queuedSDRAMTransferCount(), 0);
    EXPECT_FALSE(offered[0]->isValid());
    EXPECT_TRUE(offered[1]->isValid());
    disconnect(camera);
    // Disconnecting ends a request that was offered but not executed: the image lay in the
    // camera's memory and can no longer be fetched over this connection.
    EXPECT_FALSE(offered[1]->isValid());
}
