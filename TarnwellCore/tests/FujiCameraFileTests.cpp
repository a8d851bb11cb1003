// The files of a Fujifilm camera against the simulator's card: the DCIM
// listing and its refresh after new shots, object information, and the
// partial-object stream.

#include "FujiCameraTestSupport.h"

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemFolderItem.h"
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemItem.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "testsupport/TestEnvironment.h"

#include <QTimeZone>
#include <limits>

using namespace TarnwellCore;
using namespace fujitest;
using Card = FujiCameraSimulator::CardObject;

namespace {

// A single-slot camera (slot byte 0) with `files` on its card, connected and
// switched to file browsing.
struct FileRig : CameraRig {
    // The lambda finishes the simulator's parameters before the CameraRig base is built, so the
    // card, the slot byte and any replacement object information are already there when the base
    // constructor runs. The tests each pass a different `last` to at(). An `objectInfo` left at
    // nullopt means the test supplies no dataset of its own.
    FileRig(int last, QList<Card> files, std::optional<QByteArray> objectInfo = std::nullopt)
        : CameraRig([&] {
              auto p = at(last);
              p.properties[0xD244] = QByteArray(1, '\0');
              p.card = std::move(files);
              p.objectInfo = std::move(objectInfo);
              return p;
          }()) {}
    // True only when the answer arrived and carried no error, so a timeout and a refusal look the
    // same to the caller. Tests assert on it because the file calls that follow depend on the
    // category the camera is in.
    bool toCategory(TWLCameraAvailableCommandCategory c) {
        Answer a;
        camera->setCurrentCommandCategories(c, a.callback());
        return a.wait() && !a.error;
    }
    // DCIM is taken as the first child of the storage's root directory. The result is null when
    // there is no storage for slot 0 or when that child is of another type.
    std::shared_ptr<FujiFileSystemFolderItem> dcim() {
        const auto storage = camera->storageWithId(0);
        if (!storage) return nullptr;
        return std::dynamic_pointer_cast<FujiFileSystemFolderItem>(storage->rootDirectory()->children()->first());
    }
    // Loads the folder again on each call and picks by position, not by handle: on a fresh card
    // index 0 is the item with handle 1. A load that times out or fails gives null; an index
    // beyond the listing is the caller's mistake, as at() needs a valid one.
    std::shared_ptr<FujiFileSystemItem> loadedItem(int index) {
        const auto folder = dcim();
        Answer a;
        folder->loadChildren(a.callback());
        if (!a.wait() || a.error) return nullptr;
        return std::dynamic_pointer_cast<FujiFileSystemItem>(folder->children()->at(index));
    }
};

// Names count up from DSCF100.JPG, so files(5) ends with DSCF104.JPG, and each object has the same
// `size` in bytes.
QList<Card> files(int n, qsizetype size = 1000) {
    QList<Card> list;
    for (int i = 0; i < n; ++i) list << Card::sized(QStringLiteral("DSCF%1.JPG").arg(100 + i), size);
    return list;
}

// Collects the handles in listing order, which lets a test check order and numbering with one
// comparison. A folder without a loaded listing counts as empty. The cast is unchecked, so pass
// only a folder whose children are FujiFileSystemItem objects, such as DCIM.
QList<quint32> handles(const std::shared_ptr<FujiFileSystemFolderItem>& folder) {
    QList<quint32> list;
    for (const auto& c : folder->children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>{}))
        list << std::static_pointer_cast<FujiFileSystemItem>(c)->itemHandle();
    return list;
}

}  // namespace

TEST(FujiCameraFiles, DCIMListsHandlesAndARefreshPutsNewShotsFirst) {
    testsupport::TestEnvironment env;
    FileRig rig(221, files(5));
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    const auto storage = rig.camera->storageWithId(0);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->rootDirectory()->name(), QStringLiteral("SD"));
    const auto dcim = rig.dcim();
    ASSERT_TRUE(dcim);
    EXPECT_EQ(dcim->name(), QStringLiteral("DCIM"));
    int observed = 0;
    QList<std::shared_ptr<TWLFileSystemItem>> added;
    // Registered ahead of the first load so that the zero count further down proves something: a
    // notification sent by that load would be counted.
    const QString token = storage->addFileSystemObserver([&](TWLFileStorage&, const auto&, TWLFileSystemModificationOperation op,
                                                             const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
        ++observed;
        EXPECT_EQ(op, TWLFileSystemModificationOperation::Added);
        added = items;
    });
    Answer load;
    dcim->loadChildren(load.callback());
    ASSERT_TRUE(load.wait());
    EXPECT_FALSE(load.error);
    EXPECT_EQ(handles(dcim), (QList<quint32>{1, 2, 3, 4, 5}));
    EXPECT_EQ(observed, 0);  // a plain load tells nobody
    // A copy of the list, which keeps the shared pointers themselves. The refresh can then be
    // checked for object identity and not just for equal handles.
    const auto old = *dcim->children();

    // New pictures need the shooting category, so the test leaves file browsing, takes three shots
    // one at a time and comes back.
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::StillsShooting));
    for (int i = 0; i < 3; ++i) {
        Answer shot;
        rig.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, shot.callback());
        ASSERT_TRUE(shot.wait());
        ASSERT_FALSE(shot.error);
    }
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    // No load is asked for here: returning to file browsing sets off the refresh, and the observer
    // reports it. The wait is needed because the category's answer may come before the refreshed
    // listing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return observed == 1; }, 10000));
    // Handles follow the position in the listing, so they shift when shots are added: the object
    // that had handle 1 now stands at index 3 and has handle 4. A handle remembered from before
    // the refresh would name a different picture.
    EXPECT_EQ(handles(dcim), (QList<quint32>{1, 2, 3, 4, 5, 6, 7, 8}));
    // An assertion and not an expectation, since the loop below indexes `added` up to 2.
    ASSERT_EQ(added.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(added[i], dcim->children()->at(i));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dcim->children()->at(3 + i), old[i]);  // the same objects, renumbered
    // The observer captures local variables by reference and the rig outlives them, so it has to
    // be removed before the test returns.
    storage->removeFileSystemObserverWithToken(token);
}

TEST(FujiCameraFiles, ObjectInfoGivesNameDateAndOrientation) {
    testsupport::TestEnvironment env;
    FileRig rig(222, files(1, 4321));
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    const auto item = rig.loadedItem(0);
    ASSERT_TRUE(item);
    // Until the metadata is loaded the item knows little more than its handle, and its description
    // says so.
    EXPECT_EQ(item->description(), QStringLiteral("Item metadata not loaded (handle 1)"));
    Answer a;
    item->loadMetadata(a.callback());
    ASSERT_TRUE(a.wait());
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(item->metadataLoaded());
    EXPECT_EQ(item->name(), QStringLiteral("DSCF100.JPG"));
    EXPECT_EQ(item->size(), 4321u);
    EXPECT_EQ(item->orientation(), 6);
    // The last second of a month, given in UTC. QDateTime compares instants, so a date read as
    // local time would fail on a machine in another zone.
    EXPECT_EQ(item->dateCreated(), QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59), QTimeZone::utc()));
    EXPECT_TRUE(item->isKnownImageType());
    EXPECT_FALSE(item->isKnownVideoType());
    EXPECT_EQ(item->imageDimensions(), QSizeF(6240, 4160));
}

// The object-info mode counts as the camera's only once the camera took it:
// after a refused write the next load writes it again; after a taken one the
// next item's load does not.
TEST(FujiCameraFiles, TheObjectInfoModeCountsOnlyOnceTheCameraTookIt) {
    testsupport::TestEnvironment env;
    FileRig rig(227, files(2));
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    const auto first = rig.loadedItem(0);
    const auto second = rig.loadedItem(1);
    ASSERT_TRUE(first && second);
    // A stream of the first puts the camera in the stream mode.
    int streamed = 0;
    // With neither a preflight nor a delivery block the stream still runs to its completion, which
    // is all this test needs from it.
    first->streamItemWithPreflightBlock(nullptr, nullptr, [&](TWLFileSystemItem&, const auto&, const QVariant&) { ++streamed; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return streamed == 1; }, 10000));
    // Pairs the load's error code, 0 for success, with the operations the simulator saw from the
    // moment the load began. Remembering the length of the exchange first keeps earlier traffic
    // out of the comparison.
    auto load = [&](const std::shared_ptr<FujiFileSystemItem>& item) {
        const auto before = rig.sim.exchange().size();
        Answer a;
        item->loadMetadata(a.callback());
        EXPECT_TRUE(a.wait());
        return std::pair{a.code(), rig.exchangeFrom(before)};
    };
    rig.sim.refuseWrites(0xD227, true);
    // The refused mode write ends the load with 1011, and the object information request (1008) is
    // never sent.
    EXPECT_EQ(load(second), (std::pair{1011, QStringList{"1016:d227"}}));
    rig.sim.refuseWrites(0xD227, false);
    EXPECT_EQ(load(second), (std::pair{0, QStringList{"1016:d227", "1008"}}));
    // The mode is already in place, so only the request goes out. It goes out even though
    // streaming this item has already fetched its object information: loadMetadata asks the camera
    // again.
    EXPECT_EQ(load(first), (std::pair{0, QStringList{"1008"}}));
}

// Feeds datasets straight to the parser, without a camera. `complete` is the expected return value
// of applyObjectInfo; orientation 1 and size 0 are what an item shows when the dataset gave it
// nothing usable.
TEST(FujiCameraFiles, ObjectInfoParsingTable) {
    testsupport::TestEnvironment env;
    struct Case {
        const char* what;
        QByteArray dataset;
        bool complete;
        int64_t orientation;
        uint64_t size;
    };
    // Takes the simulator's normal dataset for a file called A.JPG and swaps only the keywords, so
    // each row differs from a good one in a single respect.
    auto with = [](QString keywords, qsizetype size = 500) {
        auto o = Card::sized(QStringLiteral("A.JPG"), size);
        o.keywords = std::move(keywords);
        return FujiCameraSimulator::objectInfoFor(o);
    };
    // A false result does not mean an untouched item: cut to 51 bytes nothing is taken, but with
    // the keywords missing the size of 500 is still applied. An orientation that is no number
    // falls back to 1 and the dataset still counts as complete. A reported size of 102400 is not
    // believed, and the item shows 0.
    const Case cases[] = {
        {"51 bytes", with(QStringLiteral("Orientation:6")).left(51), false, 1, 0},
        {"two keywords", with(QStringLiteral("Orientation:6 Foo:1")), true, 6, 500},
        {"not a number", with(QStringLiteral("Orientation:x")), true, 1, 500},
        {"no keywords", with(QString()), false, 1, 500},
        {"ignored size", with(QStringLiteral("Orientation:8"), 102400), true, 8, 0},
    };
    for (const Case& c : cases) {
        // A fresh item for each row, so no orientation or size carries over from the row before.
        const auto item = FujiFileSystemItem::create(1, nullptr);
        EXPECT_EQ(item->applyObjectInfo(c.dataset), c.complete) << c.what;
        EXPECT_EQ(item->orientation(), c.orientation) << c.what;
        EXPECT_EQ(item->size(), c.size) << c.what;
    }
    // A date in another layout gives an invalid QDateTime, not a guess.
    EXPECT_FALSE(FujiFileSystemItem::parseObjectInfoDate(QStringLiteral("2024-01-31")).isValid());
}

TEST(FujiCameraFiles, AShortObjectInfoFailsTheLoad) {
    testsupport::TestEnvironment env;
    // The same 51-byte cut as in the parsing table, this time sent by the simulated camera, to
    // show that the parser's refusal reaches the caller as error 1011 and leaves the name empty.
    FileRig rig(223, files(1), FujiCameraSimulator::objectInfoFor(Card::sized("A.JPG", 10)).left(51));
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    const auto item = rig.loadedItem(0);
    ASSERT_TRUE(item);
    Answer a;
    item->loadMetadata(a.callback());
    ASSERT_TRUE(a.wait());
    EXPECT_EQ(a.code(), 1011);
    EXPECT_FALSE(item->metadataLoaded());
    EXPECT_TRUE(item->name().isEmpty());
}

TEST(FujiCameraFiles, AFileStreamsInChunksAndAStopEndsIt) {
    testsupport::TestEnvironment env;
    FileRig rig(224, files(1, 600000));
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    const auto item = rig.loadedItem(0);
    ASSERT_TRUE(item);
    QList<qsizetype> chunks;
    QByteArray received;
    int completions = 0;
    std::optional<platform::Error> error;
    const auto before = rig.sim.exchange().size();
    // What the preflight block returns, here 7, is handed to each delivery as its context. A
    // delivery answers 0 to go on. The 600000 bytes arrive as 256000 + 256000 + 88000.
    auto progress = item->streamItemWithPreflightBlock(
        [](TWLFileSystemItem&) { return QVariant(7); },
        [&](TWLFileSystemItem&, const QByteArray& chunk, const QVariant& context) {
            EXPECT_EQ(context.toInt(), 7);
            chunks << chunk.size();
            received += chunk;
            return TWLFileStreamInstruction(0);
        },
        [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QVariant&) {
            ++completions;
            error = e;
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return completions == 1; }, 20000));
    EXPECT_FALSE(error);
    EXPECT_EQ(chunks, (QList<qsizetype>{256000, 256000, 88000}));
    // The name given to Card::sized plays no part in the bytes, so a second object of equal size
    // serves as the expected content.
    EXPECT_EQ(received, Card::sized("x", 600000).data);
    // Waited for separately, so the test does not rely on the progress reaching its total before
    // the completion is called.
    ASSERT_TRUE(testsupport::spinUntil([&] { return progress->completedUnitCount() == 600000; }, 10000));
    // The size was unknown: the stream mode went in first, then ObjectInfo.
    const auto exchange = rig.exchangeFrom(before);
    ASSERT_GE(exchange.size(), 2);
    // Only the first two operations are compared, because the partial reads of the stream follow
    // them in the same record.
    EXPECT_EQ(exchange.mid(0, 2), (QStringList{"1016:d227", "1008"}));
    // The known size ends the stream: no request past the end.
    EXPECT_EQ(rig.sim.partialObjectRequests(),
              (QList<QList<uint32_t>>{{1, 0, 256000}, {1, 256000, 256000}, {1, 512000, 88000}}));

    // A delivery that says stop ends the next stream after one chunk.
    int stopped = 0;
    item->streamItemWithPreflightBlock(
        nullptr, [&](TWLFileSystemItem&, const QByteArray&, const QVariant&) { return TWLFileStreamInstruction(1); },
        [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QVariant&) {
            ++stopped;
            error = e;
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stopped == 1; }, 10000));
    ASSERT_TRUE(error);
    // A stop asked for by the delivery is reported as an error, with the same code 1004 that a
    // declined preflight gives.
    EXPECT_EQ(error->code, 1004);
    // Three requests from the first stream plus one: after the stop no second chunk is asked for.
    EXPECT_EQ(rig.sim.partialObjectRequests().size(), 4);
}

// Offsets travel as 32-bit parameters: the last read stops at the last
// addressable byte, and a stream that would go on fails instead of asking
// for a wrapped offset.
TEST(FujiCameraFiles, StreamReadsStopAtTheLast32BitOffset) {
    constexpr qint64 unbounded = std::numeric_limits<qint64>::max();
    constexpr qint64 last = 0xFFFFFFFFll;
    // `bound` is the offset just past the end of the stream. The length has three outcomes: a
    // positive count to read, 0 when the end is reached, and nullopt when the stream should go on
    // but cannot. From `last` - 99 there are 100 bytes left, as the byte at `last` counts too. At
    // `last` + 1 the bound decides: a stream ending exactly there gives 0, an unbounded one
    // nullopt.
    const struct {
        qint64 offset, bound;
        std::optional<qint64> length;
    } cases[] = {
        {0, 600000, 256000},
        {512000, 600000, 88000},
        {600000, 600000, 0},
        {700000, 600000, 0},
        {0, unbounded, 256000},
        {last - 99, unbounded, 100},
        {last, unbounded, 1},
        {last + 1, unbounded, std::nullopt},
        {last + 1, last + 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FujiFileSystemItem::streamChunkLength(c.offset, c.bound), c.length) << c.offset << " of " << c.bound;
}

TEST(FujiCameraFiles, StreamingOutsideFileBrowsingIsRefusedAtOnce) {
    testsupport::TestEnvironment env;
    FileRig rig(225, files(1));
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    // Fetched while still browsing, because loading the folder is refused once the camera is back
    // in shooting.
    const auto item = rig.loadedItem(0);
    ASSERT_TRUE(item);
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::StillsShooting));
    int completions = 0, code = 0;
    item->streamItemWithPreflightBlock(nullptr, nullptr, [&](TWLFileSystemItem&, const auto& e, const QVariant&) {
        ++completions;
        code = e ? e->code : 0;
    });
    // Checked without spinning: the completion has to be called before
    // streamItemWithPreflightBlock returns.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(code, 1009);
    Answer folder;
    // The folder object can still be reached outside file browsing; it is loading its children
    // that fails, with the same code 1009.
    rig.dcim()->loadChildren(folder.callback());
    ASSERT_TRUE(folder.wait());
    EXPECT_EQ(folder.code(), 1009);
}

TEST(FujiCameraFiles, ThumbnailPreviewAndEXIF) {
    testsupport::TestEnvironment env;
    FileRig rig(226, {Card::photo(QStringLiteral("DSCF0001.JPG"), 640, 480, 6)});
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.toCategory(TWLCameraAvailableCommandCategory::FilesystemAccess));
    const auto item = rig.loadedItem(0);
    ASSERT_TRUE(item);
    Answer meta;
    item->loadMetadata(meta.callback());
    ASSERT_TRUE(meta.wait());
    // The orientation has to be known before the thumbnail is fetched, since the check below
    // expects a picture turned by it.
    ASSERT_EQ(item->orientation(), 6);
    // The camera's 160 × 120 thumbnail arrives upright: 120 × 160.
    int thumbs = 0;
    QByteArray thumbnail;
    item->fetchThumbnailWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                           [&](TWLFileSystemItem&, const auto& error, const QByteArray& bytes) {
                                               ++thumbs;
                                               EXPECT_FALSE(error);
                                               thumbnail = bytes;
                                           });
    ASSERT_TRUE(testsupport::spinUntil([&] { return thumbs == 1; }, 10000));
    // QImage::fromData does not apply an EXIF orientation by itself, so the swapped sides show
    // that the pixels were turned before the bytes were delivered.
    const QImage image = QImage::fromData(thumbnail, "JPEG");
    EXPECT_EQ(image.size(), QSize(120, 160));
    // The preview is the whole file.
    int previews = 0;
    QByteArray preview;
    item->fetchPreviewWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                         [&](TWLFileSystemItem&, const auto& error, const QByteArray& bytes) {
                                             ++previews;
                                             EXPECT_FALSE(error);
                                             preview = bytes;
                                         });
    ASSERT_TRUE(testsupport::spinUntil([&] { return previews == 1; }, 10000));
    // Compared byte for byte with a newly made photo of the same size and orientation, so a
    // preview that was re-encoded or turned would fail.
    EXPECT_EQ(preview, Card::photo("x", 640, 480, 6).data);
    // EXIF comes from one read of the first 153,600 bytes.
    const auto before = rig.sim.partialObjectRequests().size();
    int exifs = 0;
    QVariantMap metadata;
    item->fetchEXIFMetadataWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                              [&](TWLFileSystemItem&, const auto& error, const QVariantMap& m) {
                                                  ++exifs;
                                                  EXPECT_FALSE(error);
                                                  metadata = m;
                                              });
    ASSERT_TRUE(testsupport::spinUntil([&] { return exifs == 1; }, 10000));
    EXPECT_EQ(rig.sim.partialObjectRequests().mid(before), (QList<QList<uint32_t>>{{1, 0, 153600}}));
    // This 6 is read from the picture's own EXIF data, while the earlier one came from the object
    // information.
    EXPECT_EQ(metadata.value(QStringLiteral("Orientation")).toInt(), 6);
    // Video metadata is never there; a declined preflight is a cancel.
    int videos = 0;
    int codes[2] = {0, 0};
    // Both fetches start without waiting for each other. `go` is captured by value because the
    // blocks may run after the loop variable is gone, and it picks the slot in `codes`, so the
    // order of completion does not matter.
    for (bool go : {true, false})
        item->fetchVideoMetadataWithPreflightBlock([go](TWLFileSystemItem&) { return go; },
                                                   [&, go](TWLFileSystemItem&, const auto& error, const auto&) {
                                                       codes[go ? 0 : 1] = error ? error->code : 0;
                                                       ++videos;
                                                   });
    ASSERT_TRUE(testsupport::spinUntil([&] { return videos == 2; }, 10000));
    EXPECT_EQ(codes[0], 1017);
    EXPECT_EQ(codes[1], 1004);
}
