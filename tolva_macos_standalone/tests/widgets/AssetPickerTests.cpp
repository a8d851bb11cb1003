// The photo library folder (albums, identifiers that stay inside it, unique
// names on adding) and the asset picker over it: JPEG bytes for pictures, a
// private copy under a fresh name for movies, (none, none) on cancel or a
// failed copy.
#include "platform/devices/PhotoLibrary.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "support/WLog.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/AssetPicker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using platform::PhotoLibrary;

namespace {

// Builds a throwaway photo library on disk for each test and checks what the shared PhotoLibrary
// and the AssetPicker give back from it. SetUp points the process-wide library at a temporary
// folder holding one album, and TearDown lifts that override, because the shared object outlives
// the test. The picker fixture derives from the library fixture, so it works over the same files.
// Its pick() runs one whole round, from presenting and listing to choosing or cancelling, and
// returns the answers that arrived.
class PhotoLibraryTest : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        PhotoLibrary::shared().overrideRoot(dir_.path());
        // The album folder has to exist first, since neither QImage::save nor QFile creates
        // missing folders.
        QDir(dir_.path()).mkpath("Event");
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        red.save(dir_.filePath("Event/photo.png"));
        red.save(dir_.filePath("Event/shot.jpg"), "JPEG");
        write(dir_.filePath("Event/clip.mp4"), "movie bytes");
        write(dir_.filePath("Event/notes.txt"), "not an asset");
        // A real picture in a second temporary folder, so only a path that leaves the library
        // could reach it.
        write(outside_.filePath("secret.jpg"), "outside");
    }
    void TearDown() override {
        PhotoLibrary::shared().overrideRoot(std::nullopt);
        ManualClockTest::TearDown();
    }
    // Returns void because ASSERT_TRUE needs it; a failed open leaves this helper only, and the
    // calling test goes on. An existing file is truncated, and the bytes are flushed when f is
    // destroyed on return.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_, outside_;
};

TEST_F(PhotoLibraryTest, AssetsAreFilesOfAlbumsNamedByTheirPathInside) {
    EXPECT_EQ(PhotoLibrary::shared().albums(), QStringList{"Event"});
    QStringList ids;
    for (const auto& a : PhotoLibrary::shared().assets("Event")) ids << a.localIdentifier;
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"Event/clip.mp4", "Event/photo.png", "Event/shot.jpg"}));
    ASSERT_TRUE(PhotoLibrary::shared().asset("Event/clip.mp4"));
    EXPECT_EQ(PhotoLibrary::shared().asset("Event/clip.mp4")->mediaType, platform::AssetMediaType::video);

    // The link's name lies inside the album while its target lies outside, so a check of the
    // identifier's text alone would let it through.
    QFile::link(outside_.filePath("secret.jpg"), dir_.filePath("Event/link.jpg"));
    const QString escapes[] = {"../secret.jpg", outside_.filePath("secret.jpg"), "Event/../../secret.jpg",
                               "Event/link.jpg", "Event/notes.txt", "Event", ""};
    for (const auto& id : escapes) EXPECT_FALSE(PhotoLibrary::shared().asset(id)) << id.toStdString();
    // Both temporary folders share a parent, so this path leads to a real folder that holds a
    // JPEG.
    EXPECT_FALSE(PhotoLibrary::shared().assets("../" + QFileInfo(outside_.path()).fileName()).size());

    const auto first = PhotoLibrary::shared().addAsset(dir_.filePath("Event/photo.png"), "Copies");
    const auto second = PhotoLibrary::shared().addAsset(dir_.filePath("Event/photo.png"), "Copies");
    EXPECT_EQ(first, "Copies/photo.png");
    // The number goes before the extension, so the second copy keeps its file type.
    EXPECT_EQ(second, "Copies/photo-1.png");
    QString error;
    EXPECT_FALSE(PhotoLibrary::shared().addAsset(dir_.filePath("Event/photo.png"), "../Out", &error));
    EXPECT_FALSE(error.isEmpty());
}

class AssetPickerTest : public PhotoLibraryTest {
protected:
    struct Result {
        // Compared with null only: pick() has deleted the screen by the time a test reads this.
        QWidget* spinner;
        std::optional<AssetPicker::PickedAsset> picked;
    };
    // Presents a picker, picks `id` (cancels for none), waits for the answer.
    QList<Result> pick(std::optional<QString> id, AssetPickerFilter filter = AssetPickerFilter::any) {
        // A list rather than one value, so that a second answer would show up as a size of 2.
        QList<Result> results;
        auto picker = std::make_shared<AssetPicker>();
        PhotoPickerViewController* screen = nullptr;
        picker->present([&](platform::ui::ViewController* s) { screen = static_cast<PhotoPickerViewController*>(s); },
                        filter, [&](QWidget* spinner, std::optional<AssetPicker::PickedAsset> p) {
                            results << Result{spinner, p};
                        });
        EXPECT_TRUE(screen);
        // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
        // returned, so the null case leaves here by hand.
        if (!screen) return results;
        screen->view();
        // Refilled on each round, so after several picks it holds the grid of the last one. Its
        // order is the grid's order, which lets indexOf below serve as the item's index; an
        // identifier that is not listed gives -1.
        listed.clear();
        for (int i = 0; i < screen->grid()->count(); ++i) listed << screen->grid()->item(i)->data(Qt::UserRole).toString();
        if (id) screen->pick(int(listed.indexOf(*id)));
        else screen->cancel();
        screen->cancel();  // a second answer is not given
        waitForCondition([&] { return !results.isEmpty(); });
        // One more turn of the event loop, so a late second answer would still land in results
        // before they are returned.
        QCoreApplication::processEvents();
        delete screen;
        return results;
    }
    QStringList listed;
};

TEST_F(AssetPickerTest, PicturesComeBackAsJpegBytesAndCancelGivesNothing) {
    const auto cancelled = pick(std::nullopt);
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_FALSE(cancelled[0].picked);
    EXPECT_FALSE(cancelled[0].spinner);

    for (const QString id : {"Event/photo.png", "Event/shot.jpg"}) {
        const auto r = pick(id, AssetPickerFilter::images);
        EXPECT_FALSE(listed.contains("Event/clip.mp4"));
        ASSERT_EQ(r.size(), 1);
        ASSERT_TRUE(r[0].picked);
        EXPECT_TRUE(r[0].spinner);  // left for the caller
        EXPECT_EQ(r[0].picked->assetId, id);
        EXPECT_EQ(r[0].picked->mimeType, MimeType::jpg);
        EXPECT_FALSE(r[0].picked->url);
        ASSERT_TRUE(r[0].picked->data);
        // JPEG data starts with these bytes and PNG data does not, so the PNG picture must have
        // been converted.
        EXPECT_TRUE(r[0].picked->data->startsWith("\xFF\xD8\xFF"));
        EXPECT_EQ(QImage::fromData(*r[0].picked->data).size(), QSize(40, 30));
        // A file that is already JPEG must come back byte for byte; encoding it again could change
        // the bytes while the size still matched.
        if (id.endsWith(".jpg")) {
            EXPECT_EQ(*r[0].picked->data, read(dir_.filePath(id)));
        }
    }
}

TEST_F(AssetPickerTest, MoviesAreCopiedUnderAFreshNameAndAFailedCopyGivesNothing) {
    // A file of the movie's own name already in the temporary folder is never handed out.
    const QString temp = platform::Folders::temporary();
    QDir().mkpath(temp);
    write(QDir(temp).filePath("clip.mp4"), "older file");
    const auto first = pick("Event/clip.mp4", AssetPickerFilter::videos);
    const auto second = pick("Event/clip.mp4", AssetPickerFilter::videos);
    EXPECT_EQ(listed, QStringList{"Event/clip.mp4"});
    // The && chain checks each size before it reads element 0, so an empty list fails here instead
    // of being indexed.
    ASSERT_TRUE(first.size() == 1 && first[0].picked && second.size() == 1 && second[0].picked);
    for (const auto& r : {first[0], second[0]}) {
        EXPECT_EQ(r.picked->mimeType, MimeType::mp4);
        EXPECT_FALSE(r.picked->data);
        ASSERT_TRUE(r.picked->url);
        EXPECT_EQ(QFileInfo(r.picked->url->toLocalFile()).absolutePath(), QFileInfo(temp).absoluteFilePath());
        EXPECT_EQ(read(r.picked->url->toLocalFile()), "movie bytes");
    }
    EXPECT_NE(first[0].picked->url, second[0].picked->url);

    // The temporary folder cannot take files: logged, spinner gone, nothing.
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    QDir(temp).removeRecursively();
    write(temp, "a file where the folder was");
    const auto failed = pick("Event/clip.mp4");
    // The folder and the logging setting are put back before the first ASSERT, which would leave
    // the test at once and hand the broken state to later tests.
    QFile::remove(temp);
    QDir().mkpath(temp);
    platform::Defaults::standard().setValue(loggingEnabledKey, false);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed[0].picked);
    EXPECT_FALSE(failed[0].spinner);
    QFile log(QDir(platform::Folders::documents()).filePath(logFileName));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Error picking video: - The file could not be copied."));
}

}  // namespace
