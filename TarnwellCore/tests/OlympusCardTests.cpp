// An Olympus camera's card through its storages: folder listings and their
// refresh, thumbnails, previews, EXIF heads, whole-file streams and erasing.

#include "TarnwellCore/Core/TWLFileStreamInstruction.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemFolderItem.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemRootFolderItem.h"
#include "TarnwellCore/tests/OlympusCameraFixture.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "platform/foundation/Clock.h"
#include "testsupport/camerafiles/CameraFiles.h"


using namespace olympustest;
using Item = std::shared_ptr<TWLOlympusFileSystemItem>;
using Folder = std::shared_ptr<TWLOlympusFileSystemFolderItem>;

namespace {

const QString folderPath = "/DCIM/100OLYMP";

// The folder entry comes first, with attribute 0x10 and no content. Each name then becomes a file
// under folderPath with attribute 0x20, in the given order, which the listing tests rely on. Every
// file gets the same bytes, so an ORF on this card holds JPEG data too.
QList<Profile::File> card(const QStringList& names, const QByteArray& bytes) {
    QList<Profile::File> files{{"/DCIM/100OLYMP", {}, 0x10}};
    for (const auto& name : names) files.append({folderPath + "/" + name, bytes, 0x20});
    return files;
}

// The default names give one JPEG with a RAW twin of the same base name and one JPEG without, the
// smallest card on which pairing can be told from its absence. The second constructor takes a
// finished profile, for tests whose files need different contents.
struct Card : Fixture {
    explicit Card(const char* address, QStringList names = {"P1010001.JPG", "P1010001.ORF", "P1010002.JPG"})
        : Fixture(address, profile(names)) {}
    Card(Profile profile, const char* address) : Fixture(address, std::move(profile)) {}
    // Static because the constructor calls it while building the Fixture base, before any member
    // of Card exists.
    static Profile profile(const QStringList& names) {
        Profile p;
        p.card = card(names, jpeg(64, 48));
        return p;
    }
    // Connected, in playback, with the first storage's picture folder loaded.
    Folder open() {
        // These checks are EXPECT because ASSERT returns without a value and so cannot stand in a
        // function that returns one. Callers have to test the returned folder themselves before
        // using it.
        EXPECT_EQ(connect().error, std::nullopt);
        EXPECT_EQ(wait([&](auto done) { camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }),
                  std::nullopt);
        // Kept as a member so that tests can add observers to the same storage object that owns
        // the loaded folder.
        storage = camera->olympusStorageDevices().value(0);
        // The root's children are read without a load, but /DCIM and the picture folder below it
        // each need their own loadChildren before their children can be read. The order of the
        // steps here follows from that.
        const auto dcim = std::static_pointer_cast<TWLOlympusFileSystemFolderItem>(storage->olympusRootDirectory()->olympusChildren()->value(0));
        EXPECT_EQ(dcim->filePath(), "/DCIM");
        EXPECT_EQ(wait([&](auto done) { dcim->loadChildren(done); }), std::nullopt);
        // The dynamic cast yields null if the first entry under /DCIM is not a folder, and that
        // null is what the caller receives.
        const auto folder = std::dynamic_pointer_cast<TWLOlympusFileSystemFolderItem>(dcim->olympusChildren()->value(0));
        EXPECT_TRUE(folder);
        if (folder) {
            EXPECT_EQ(wait([&](auto done) { folder->loadChildren(done); }), std::nullopt);
        }
        return folder;
    }
    // A folder whose children were never loaded gives an empty list, just like a loaded but empty
    // one, so an empty result alone does not prove that a listing took place.
    static QStringList names(const Folder& folder) {
        QStringList result;
        for (const auto& child : folder->olympusChildren().value_or(QList<Item>{})) result << child->name();
        return result;
    }
    std::shared_ptr<TWLOlympusFileStorage> storage;
};

// Compares names exactly, including case, and returns the first match. The result is null when the
// name is absent or the children are not loaded, so a test that dereferences it directly depends
// on open() having listed that name.
Item child(const Folder& folder, const QString& name) {
    for (const auto& item : folder->olympusChildren().value_or(QList<Item>{}))
        if (item->name() == name) return item;
    return nullptr;
}

// The request was answered and its retry waits on the Clock, the slot queue free.
bool retryWaits(const Fixture& f, const char* endpoint, size_t requests) {
    // The request count is compared for equality, so a retry sent too early makes this time out
    // and return false. Tests call it before advancing the Clock, so that the retry's timer is
    // already registered when time moves.
    return testsupport::spinUntil([&] {
        return f.count(endpoint) == requests && !f.camera->slotOperationRunning() && platform::Clock::shared().pendingCount() == 1;
    }, 15000);
}

// Holds what a completion callback reported. The callbacks fill it through a reference and replace
// all fields at once, so an instance must stay alive until its callback has run.
struct Delivered {
    bool done = false;
    // Empty both before the callback and after a success, so done has to be checked first.
    std::optional<int> error;
    QByteArray bytes;
    QVariantMap metadata;
};

}  // namespace

TEST(OlympusCard, FoldersListTheCardAndARefreshReportsAddedThenRemovedKeepingItems) {
    Card f("127.0.0.236");
    const auto folder = f.open();
    ASSERT_TRUE(folder);
    EXPECT_EQ(Card::names(folder), (QStringList{"P1010001.JPG", "P1010001.ORF", "P1010002.JPG"}));
    // Held across the refresh below so that the later comparison can show the folder still has
    // this very object.
    const auto kept = child(folder, "P1010001.JPG");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->dateCreated(), QDateTime(QDate(2026, 1, 15), QTime(13, 28, 20), Qt::UTC));
    EXPECT_EQ(kept->filePath(), "/DCIM/100OLYMP/P1010001.JPG");
    EXPECT_TRUE(kept->isKnownImageType());
    EXPECT_TRUE(child(folder, "P1010001.ORF")->isKnownImageType());
    // The RAW name is matched to a JPEG with the same base name. The next check differs only in
    // its lower-case p and finds nothing, so the match is case-sensitive.
    EXPECT_TRUE(folder->containsJPEGImageCorrespondingToFileNamed("P1010001.ORF"));
    EXPECT_FALSE(folder->containsJPEGImageCorrespondingToFileNamed("p1010001.ORF"));
    EXPECT_EQ(f.storage->olympusRootDirectory()->name(), "Slot 1");

    std::vector<std::pair<int, QStringList>> told;
    f.storage->addFileSystemObserver([&](TWLFileStorage&, const auto& changed, TWLFileSystemModificationOperation operation,
                                         const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
        // The observer gets the folder as its base type. Casting the test's pointer to that base
        // first makes the two addresses comparable.
        EXPECT_EQ(changed.get(), static_cast<TWLFileSystemFolderItem*>(folder.get()));
        QStringList names;
        for (const auto& item : items) names << item->name();
        told.push_back({int(rawValue(operation)), names});
    });
    // An unchanged listing tells no one.
    EXPECT_EQ(f.wait([&](auto done) { folder->loadChildrenAndNotify(true, done); }), std::nullopt);
    EXPECT_TRUE(told.empty());
    // One file added, one gone: "added", then "removed", through the refresh of a switch to playback.
    f.simulator.setCard(card({"P1010001.JPG", "P1010001.ORF", "P1010003.JPG"}, jpeg(64, 48)));
    // open() left the camera in playback, so the test goes to shooting first. Only then is the
    // next call a real switch that triggers the refresh.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::StillsShooting, done); }),
              std::nullopt);
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }),
              std::nullopt);
    // Waits for both notifications by polling, so the test does not depend on the refresh being
    // finished when the switch reports completion.
    ASSERT_TRUE(testsupport::spinUntil([&] { return told.size() == 2; }, 15000));
    // Operation 1 is an addition and 2 a removal. Between the old and the new card P1010003.JPG
    // appears and P1010002.JPG disappears, while the P1010001 pair is in both and is not
    // mentioned.
    EXPECT_EQ(told, (std::vector<std::pair<int, QStringList>>{{1, {"P1010003.JPG"}}, {2, {"P1010002.JPG"}}}));
    // Compares pointers, not contents: a refresh has to reuse the items that are still on the
    // card, or references held elsewhere would go stale.
    EXPECT_EQ(child(folder, "P1010001.JPG"), kept);
    // A listing that fails keeps the children; a 404 is an empty folder.
    f.simulator.scriptNext("get_imglist.cgi", answer(503));
    // The error arrives without the Clock being advanced, unlike the thumbnail and stream requests
    // below, whose 503 answers lead to a timed retry.
    EXPECT_EQ(f.wait([&](auto done) { folder->loadChildren(done); }), code(TWLErrorCode::Generic));
    EXPECT_EQ(Card::names(folder).size(), 3);
    f.simulator.scriptNext("get_imglist.cgi", answer(404));
    EXPECT_EQ(f.wait([&](auto done) { folder->loadChildren(done); }), std::nullopt);
    EXPECT_TRUE(Card::names(folder).isEmpty());
}

TEST(OlympusCard, ThumbnailsAreRetriedAfterATenthAndTwoTenthsOfASecond) {
    Card f("127.0.0.237");
    const auto folder = f.open();
    ASSERT_TRUE(folder);
    const auto item = child(folder, "P1010002.JPG");
    // Two answers of 503 are scripted, so the third request is the first to get a real thumbnail.
    f.simulator.scriptNext("get_thumbnail.cgi", answer(503), 2);
    Delivered d;
    item->fetchThumbnailWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QByteArray& bytes) {
        d = {true, error ? std::optional(error->code) : std::nullopt, bytes, {}};
    });
    ASSERT_TRUE(retryWaits(f, "get_thumbnail.cgi", 1));
    // Stops one millisecond short of the first delay. The timer must still be pending there, and
    // the remaining millisecond then has to release the second request.
    platform::Clock::shared().advance(platform::seconds(0.1) - platform::seconds(0.001));
    EXPECT_EQ(platform::Clock::shared().pendingCount(), 1u);  // not before a tenth of a second
    platform::Clock::shared().advance(platform::seconds(0.001));
    ASSERT_TRUE(retryWaits(f, "get_thumbnail.cgi", 2));
    // Failures that will still be retried are not passed to the callback.
    EXPECT_FALSE(d.done);
    // The second wait is twice as long as the first, 0.2 after 0.1 seconds. Advancing by only 0.1
    // again would leave the third request unsent.
    platform::Clock::shared().advance(platform::seconds(0.2));
    ASSERT_TRUE(testsupport::spinUntil([&] { return d.done; }, 15000));
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(QImage::fromData(d.bytes).size(), QSize(64, 48));
    EXPECT_EQ(f.count("get_thumbnail.cgi"), 3u);
    // A declined preflight: 1004 and no request.
    Delivered declined;
    item->fetchThumbnailWithPreflightBlock([](auto&) { return false; }, [&](auto&, const auto& error, const QByteArray&) {
        declined = {true, error ? std::optional(error->code) : std::nullopt, {}, {}};
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return declined.done; }, 5000));
    EXPECT_EQ(declined.error, code(TWLErrorCode::CancelledByUser));
    // Still the three requests of the first fetch, so the refusal took effect before anything was
    // sent.
    EXPECT_EQ(f.count("get_thumbnail.cgi"), 3u);
}

TEST(OlympusCard, PreviewsStartAtTheImageAndNeedAJPEGOrARawFile) {
    Card f("127.0.0.238", {"P1010001.JPG", "P1010001.ORF", "P1010005.MOV"});
    const auto folder = f.open();
    ASSERT_TRUE(folder);
    for (const char* name : {"P1010001.JPG", "P1010001.ORF"}) {
        Delivered d;
        child(folder, name)->fetchPreviewWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QByteArray& bytes) {
            d = {true, error ? std::optional(error->code) : std::nullopt, bytes, {}};
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return d.done; }, 15000)) << name;
        EXPECT_EQ(d.error, std::nullopt);
        // FF D8 is the marker that opens every JPEG, so whatever the camera put before the image
        // has been removed.
        EXPECT_TRUE(d.bytes.startsWith("\xFF\xD8")) << name;
        // The ORF is asked for under its own name, not that of its JPEG twin. With a twin on the
        // card the camera's resized image is used; a later test covers an ORF without one.
        EXPECT_EQ(f.requests().back(), std::string("get_resizeimg.cgi?DIR=/DCIM/100OLYMP/") + name + "&size=2048");
    }
    // Data in which no image start is found comes back unchanged, whereas empty data gives no
    // value at all.
    EXPECT_EQ(TWLOlympusFileSystemItem::imageDataStrippingOutOlympusPreviewHeaderFromData("abc"), QByteArray("abc"));
    EXPECT_EQ(TWLOlympusFileSystemItem::imageDataStrippingOutOlympusPreviewHeaderFromData({}), std::nullopt);
    Delivered movie;
    child(folder, "P1010005.MOV")->fetchPreviewWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QByteArray&) {
        movie = {true, error ? std::optional(error->code) : std::nullopt, {}, {}};
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return movie.done; }, 5000));
    EXPECT_EQ(movie.error, code(TWLErrorCode::NotAvailable));
    EXPECT_TRUE(child(folder, "P1010005.MOV")->isKnownVideoType());
}

TEST(OlympusCard, AStreamSurvivesTwo503sAndTheEXIFHeadIsReadOnly) {
    // The padding follows a complete JPEG, making the file more than 400000 bytes long while it
    // still begins as a valid picture.
    const QByteArray big = jpeg(1600, 1200) + QByteArray(400000, 'x');
    Profile profile;
    profile.card = card({"P1010001.JPG", "P1010009.MOV"}, big);
    Fixture f("127.0.0.239", profile);
    ASSERT_EQ(f.connect().error, std::nullopt);
    ASSERT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }),
              std::nullopt);
    const auto storage = f.camera->olympusStorageDevices().value(0);
    const auto dcim = std::static_pointer_cast<TWLOlympusFileSystemFolderItem>(storage->olympusRootDirectory()->olympusChildren()->value(0));
    ASSERT_EQ(f.wait([&](auto done) { dcim->loadChildren(done); }), std::nullopt);
    const auto folder = std::dynamic_pointer_cast<TWLOlympusFileSystemFolderItem>(dcim->olympusChildren()->value(0));
    ASSERT_EQ(f.wait([&](auto done) { folder->loadChildren(done); }), std::nullopt);
    const auto item = child(folder, "P1010001.JPG");
    ASSERT_TRUE(item);

    // Whole files are requested by their path on the card, without the leading slash, so the
    // script and the counts use that path as the endpoint.
    f.simulator.scriptNext("DCIM/100OLYMP/P1010001.JPG", answer(503), 2);
    QByteArray streamed;
    int preflights = 0;
    Delivered d;
    const auto progress = item->streamItemWithPreflightBlock(
        [&](auto&) {
            // The preflight runs again for each attempt. Clearing the buffer there keeps bytes of
            // an abandoned attempt from ending up in front of the next one's data.
            ++preflights;
            streamed.clear();
            // This value is handed back as the context of each chunk, where the test checks that
            // it is still 7.
            return QVariant(7);
        },
        [&](auto&, const QByteArray& chunk, const QVariant& context) {
            EXPECT_EQ(context.toInt(), 7);
            streamed += chunk;
            return TWLFileStreamInstruction::Continue;
        },
        [&](auto&, const auto& error, const QVariant&) { d = {true, error ? std::optional(error->code) : std::nullopt, {}, {}}; });
    // The total is already known when the call returns, before any retry has been released.
    EXPECT_EQ(progress->totalUnitCount(), big.size());
    ASSERT_TRUE(retryWaits(f, "DCIM/100OLYMP/P1010001.JPG", 1));
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(retryWaits(f, "DCIM/100OLYMP/P1010001.JPG", 2));
    platform::Clock::shared().advance(platform::seconds(0.2));
    ASSERT_TRUE(testsupport::spinUntil([&] { return d.done; }, 15000));
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(streamed, big);
    // One preflight for each of the two 503 answers and one for the attempt that succeeded.
    EXPECT_EQ(preflights, 3);

    Delivered exif;
    item->fetchEXIFMetadataWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QVariantMap& metadata) {
        exif = {true, error ? std::optional(error->code) : std::nullopt, {}, metadata};
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return exif.done; }, 15000));
    EXPECT_EQ(exif.error, std::nullopt);
    Delivered movie;
    child(folder, "P1010009.MOV")->fetchEXIFMetadataWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QVariantMap&) {
        movie = {true, error ? std::optional(error->code) : std::nullopt, {}, {}};
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return movie.done; }, 15000));
    // Asking a movie for EXIF gives a different error from asking it for a preview, which is
    // NotAvailable.
    EXPECT_EQ(movie.error, code(TWLErrorCode::UnsupportedFileFormat));
}

TEST(OlympusCard, ErasingAJPEGRemovesItsRawTwin) {
    Card f("127.0.0.240");
    const auto folder = f.open();
    ASSERT_TRUE(folder);
    std::vector<QStringList> removed;
    f.storage->addFileSystemObserver([&](TWLFileStorage&, const auto&, TWLFileSystemModificationOperation operation,
                                         const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
        EXPECT_EQ(rawValue(operation), 2u);
        QStringList names;
        for (const auto& item : items) names << item->name();
        removed.push_back(names);
    });
    EXPECT_EQ(f.wait([&](auto done) { child(folder, "P1010001.JPG")->removeFromDevice(done); }), std::nullopt);
    EXPECT_EQ(f.requests().back(), "exec_erase.cgi?DIR=/DCIM/100OLYMP/P1010001.JPG");
    // Both names arrive in one notification, the JPEG first, although the last request sent named
    // only the JPEG.
    EXPECT_EQ(removed, (std::vector<QStringList>{{"P1010001.JPG", "P1010001.ORF"}}));
    EXPECT_EQ(Card::names(folder), QStringList{"P1010002.JPG"});
    // Folders and protected files are not erased.
    EXPECT_EQ(f.wait([&](auto done) { folder->removeFromDevice(done); }), code(TWLErrorCode::NotAvailable));
    // The files made by card() carry 0x20, so a protected item is built by hand with 0x01. The
    // file itself is still on the card, so the refusal comes from the attribute and not from a
    // missing file.
    TWLOlympusFileListingLine line;
    line.parentPath = folderPath;
    line.name = "P1010002.JPG";
    line.attributes = 0x01;
    EXPECT_EQ(f.wait([&](auto done) { TWLOlympusFileSystemItem::create(line, folder)->removeFromDevice(done); }),
              code(TWLErrorCode::WriteProtected));
}

TEST(OlympusCard, AnORFsPreviewAndEXIFComeFromItsHeadAndAJPEGsEXIFFromItsOwnBlock) {
    namespace K = TarnwellCore::ImagePropertyKeys;
    testsupport::ExifFields raw;
    raw.make = "OM Digital Solutions";
    raw.model = "OM-1";
    raw.orientation = 6;
    raw.iso = 800;
    raw.exposureDenominator = 125;
    // Starts as a copy, then changes make, model, orientation and ISO, so that values read from
    // the wrong file would show up. The exposure time stays the same in both.
    testsupport::ExifFields picture = raw;
    picture.make = "OLYMPUS CORPORATION";
    picture.model = "E-M1MarkII";
    picture.orientation = 1;
    picture.iso = 64;
    // 320 by 240 differs from the sensor size given for the ORF and from the 160 by 120 JPEG, so
    // the decoded size tells which image was delivered.
    const QByteArray preview = jpeg(320, 240);
    // The preview past the first 150 KiB that are searched, sensor data after it.
    const QByteArray orf = testsupport::orfWithPreview(preview, raw, QSize(5184, 3888), 200 * 1024) + QByteArray(300 * 1024, '\x55');
    // A RAW file whose head names no preview: 3 MiB, past the 2 MiB searched.
    QByteArray bare("IIRO\x08\0\0\0", 8);
    bare.append(QByteArray(3 * 1024 * 1024, '\0'));
    Profile profile;
    // The three base names all differ, so neither ORF has a JPEG twin and both must be served from
    // their own data.
    profile.card = {{folderPath, {}, 0x10},
                    {folderPath + "/P1010001.ORF", orf, 0x20},
                    {folderPath + "/P1010002.JPG", testsupport::jpegWithExif(QImage::fromData(jpeg(160, 120)), picture) +
                                                       QByteArray(200 * 1024, '\0'),
                     0x20},
                    {folderPath + "/P1010003.ORF", bare, 0x20}};
    Card f(profile, "127.0.0.242");
    const auto folder = f.open();
    ASSERT_TRUE(folder);

    const auto previewOf = [&](const char* name) {
        Delivered d;
        child(folder, name)->fetchPreviewWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QByteArray& bytes) {
            d = {true, error ? std::optional(error->code) : std::nullopt, bytes, {}};
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return d.done; }, 15000)) << name;
        return d;
    };
    const auto exifOf = [&](const char* name) {
        Delivered d;
        child(folder, name)->fetchEXIFMetadataWithPreflightBlock(nullptr, [&](auto&, const auto& error, const QVariantMap& metadata) {
            d = {true, error ? std::optional(error->code) : std::nullopt, {}, metadata};
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return d.done; }, 15000)) << name;
        return d;
    };
    // Looks the values up where the metadata keeps them: make and model in the TIFF dictionary,
    // orientation at the top level, ISO as the first entry of a list. A missing key turns into an
    // empty or zero value and fails the comparison instead of crashing.
    const auto expectFields = [](const QVariantMap& m, const testsupport::ExifFields& fields, const char* what,
                                 bool withExposure = true) {
        EXPECT_EQ(m.value(K::TIFFDictionary).toMap().value(K::TIFFMake).toByteArray(), fields.make) << what;
        EXPECT_EQ(m.value(K::TIFFDictionary).toMap().value(K::TIFFModel).toByteArray(), fields.model) << what;
        EXPECT_EQ(m.value(K::Orientation).toInt(), fields.orientation) << what;
        EXPECT_EQ(m.value(K::ExifDictionary).toMap().value(K::ExifISOSpeedRatings).toList().value(0).toInt(), fields.iso) << what;
        if (withExposure) {
            EXPECT_NEAR(m.value(K::ExifDictionary).toMap().value(K::ExifExposureTime).toDouble(),
                        double(fields.exposureNumerator) / fields.exposureDenominator, 1e-9)
                << what;
        }
    };

    // The RAW file without a JPEG twin: its embedded preview, read from the
    // file itself, with the file's EXIF values written into it (all but the
    // exposure time, which the writer leaves out).
    const Delivered embedded = previewOf("P1010001.ORF");
    EXPECT_EQ(embedded.error, std::nullopt);
    EXPECT_EQ(QImage::fromData(embedded.bytes, "JPEG").size(), QSize(320, 240));
    expectFields(TWLRAWImageDescription::metadataInJPEGHeader(embedded.bytes).value_or(QVariantMap()), raw, "the embedded preview",
                 false);
    // A single request for the file was enough, even though the preview lies beyond the part
    // searched first, and the camera was not asked for a resized image.
    EXPECT_EQ(f.count("DCIM/100OLYMP/P1010001.ORF"), 1u);
    EXPECT_EQ(f.count("get_resizeimg.cgi"), 0u);

    const Delivered orfExif = exifOf("P1010001.ORF");
    EXPECT_EQ(orfExif.error, std::nullopt);
    expectFields(orfExif.metadata, raw, "the ORF's EXIF");
    const Delivered jpegExif = exifOf("P1010002.JPG");
    EXPECT_EQ(jpegExif.error, std::nullopt);
    expectFields(jpegExif.metadata, picture, "the JPEG's EXIF");

    // No preview in the head: 1008 for the preview, 1017 for the EXIF.
    EXPECT_EQ(previewOf("P1010003.ORF").error, code(TWLErrorCode::NotAvailable));
    EXPECT_EQ(exifOf("P1010003.ORF").error, code(TWLErrorCode::NoMetadata));
}
