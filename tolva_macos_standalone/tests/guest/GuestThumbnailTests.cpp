// Sticker and scene thumbnails: the sticker cell's picture at its height,
// none for a missing context, file or picture; the scene's own picture, or
// the guest's cut-out over it; a cached thumbnail without the disk; and a
// scene cacher that keeps nothing of its card alive.
#include "GuestPreviewTestSupport.h"
#include "tests/guestsession/ThreadStateSupport.h"
#include "guest/ThumbnailLoading.h"
#include "imaging/CIFilterVendor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"

using namespace previewtest;

namespace {

// Checks how sticker and scene thumbnails are made and cached, with a temporary folder in place of
// downloaded assets. A test writes a picture for a storage path, the lookup installed in SetUp
// finds it by that same path, and a load through a cacher gives an answer object that wait()
// watches until the callback has run. The asset lookup, the person matte provider and the screen
// scale are global overrides, so TearDown takes them back before the base fixture ends. Scene
// tests also share the guest session's latest preview, which is read and written under the
// session's semaphore.
class ThumbnailTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        CIFilterVendor::registerFilters();
        // Heights are given in points and pictures measured in pixels, so at scale 2 a height of
        // 40 points means 80 pixels.
        ScreenMetrics::overrideScale(2);
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            // Storage paths hold folders but the test folder is flat: "scenes/beach.png" becomes
            // "scenes_beach.png". asset() builds its file names the same way, and the two must
            // stay in step or no picture is found.
            const QString file = dir.filePath(QString(path).replace('/', '_'));
            // A path with no file counts as not downloaded, which is how a test asks for a missing
            // picture.
            if (!QFile::exists(file)) return std::nullopt;
            return QUrl::fromLocalFile(file);
        });
    }
    void TearDown() override {
        setPersonMatteProvider({});
        // The lookup refers to this fixture and its folder, so it must not outlive them.
        LocalAssetSeam::setLocalUrlLookup({});
        ScreenMetrics::overrideScale(std::nullopt);
        PreviewTest::TearDown();
    }
    // A downloaded asset of the storage path.
    QUrl asset(const QString& path, QSize size, QColor color) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString file = dir.filePath(QString(path).replace('/', '_'));
        EXPECT_TRUE(image.save(file, "PNG"));
        return QUrl::fromLocalFile(file);
    }
    struct Answer {
        bool done = false;
        std::optional<QImage> image;
    };
    template <class Cacher, class Key>
    std::shared_ptr<Answer> load(const std::shared_ptr<Cacher>& cacher, std::optional<Key> key, QVariant context = {}) {
        // Shared with the callback, so an answer that comes after the test stopped waiting still
        // has a place to be written.
        auto answer = std::make_shared<Answer>();
        cacher->load(key, context, [answer](std::optional<QImage> image) {
            // Kept apart from the image because an answer without a picture is a valid result:
            // done with no image means the load failed, not that it is still running.
            answer->done = true;
            answer->image = image;
        });
        return answer;
    }
    static bool wait(const std::shared_ptr<Answer>& a) { return testsupport::spinUntil([&] { return a->done; }, 20000); }
};

TEST_F(ThumbnailTest, StickersAreDrawnAtTheCellHeightOnceAndNeedAContextAndAPicture) {
    const Sticker sticker{"stickers/star.png", asset("stickers/star.png", {200, 100}, Qt::yellow)};
    // This file exists and has a picture's name but can't be decoded, a different failure from the
    // file that isn't there.
    QFile notPicture(dir.filePath("stickers_text.png"));
    ASSERT_TRUE(notPicture.open(QIODevice::WriteOnly));
    notPicture.write("not a picture");
    notPicture.close();
    const Sticker text{"stickers/text.png", QUrl::fromLocalFile(notPicture.fileName())};
    const Sticker missing{"stickers/gone.png", QUrl::fromLocalFile(dir.filePath("gone.png"))};
    std::atomic<int> calls{0};
    const auto block = makeStickerLoadBlock();
    // Wraps the real load block to count its runs, which a cache hit must not raise. The counter
    // is atomic, so it holds whichever thread runs the block.
    auto cacher = StickerThumbnailCacher::make({sticker, text, missing}, [&](const Sticker& s, const QVariant& c) {
        ++calls;
        return block(s, c);
    });

    const auto first = load(cacher, std::optional(sticker), QVariant(40.0));
    ASSERT_TRUE(wait(first));
    ASSERT_TRUE(first->image);
    // The width follows the source's shape: 200 x 100 at 40 points high is 80 x 40 points, so 160
    // x 80 pixels.
    EXPECT_EQ(first->image->size(), QSize(160, 80));  // 40 points high at scale 2
    EXPECT_EQ(first->image->devicePixelRatio(), 2.0);
    // 200 x 100 asked for at 50 points high comes back 100 x 50 points.
    const auto atFifty = stickerThumbnail(sticker, QVariant(50.0));
    ASSERT_TRUE(atFifty);
    EXPECT_EQ(atFifty->deviceIndependentSize().toSize(), QSize(100, 50));

    // An equal sticker is the same key: from the cache, without the file.
    QFile::remove(sticker.localUrl.toLocalFile());
    // Built anew from the same path and URL, so a hit proves that keys compare by value. With the
    // file removed above, a second run of the block could not produce a picture.
    const auto again = load(cacher, std::optional(Sticker{sticker.storagePath, sticker.localUrl}), QVariant(40.0));
    EXPECT_FALSE(again->done);  // never on the caller's stack
    ASSERT_TRUE(wait(again));
    EXPECT_TRUE(again->image);
    // Still the first load alone; the picture at 50 points was made by a direct call that passes
    // by the cacher and its counter.
    EXPECT_EQ(calls, 1);

    struct Case {
        const char* name;
        Sticker sticker;
        QVariant context;
    };
    // The context has to hold a double: the text "40" and the integer 40 are both turned down, not
    // converted. None of these rows uses the star sticker, whose cached picture would answer
    // before the context or file was looked at.
    const Case none[] = {
        {"no context", Sticker{"stickers/a.png", asset("stickers/a.png", {10, 10}, Qt::red)}, QVariant()},
        {"a context that is no number", Sticker{"stickers/b.png", asset("stickers/b.png", {10, 10}, Qt::red)}, QVariant("40")},
        {"a whole number", Sticker{"stickers/c.png", asset("stickers/c.png", {10, 10}, Qt::red)}, QVariant(40)},
        {"a missing file", missing, QVariant(40.0)},
        {"no picture", text, QVariant(40.0)},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        const auto a = load(cacher, std::optional(c.sticker), c.context);
        ASSERT_TRUE(wait(a));
        EXPECT_FALSE(a->image);
    }
    // Just the star is kept. Loads that gave no picture leave no entry behind.
    EXPECT_EQ(cacher->cachedCount(), 1u);
}

TEST_F(ThumbnailTest, AScenesThumbnailIsTheGuestCutOutOverTheSceneOrTheSceneAlone) {
    const DudidEzorurScene scene{"scenes/beach.png", "scenes/beach-thumb.png", QStringLiteral("scene")};
    // Only this scene's main picture is written; its thumbnail path and the other scene have no
    // file.
    asset(scene.storagePath, {300, 200}, Qt::blue);
    const DudidEzorurScene notDownloaded{"scenes/city.png", "scenes/city-thumb.png", std::nullopt};
    auto cacher = SceneThumbnailCacher::make({scene, notDownloaded}, makeSceneLoadBlock(QSizeF(60, 40)));

    // No running session: the scene's own picture at the height.
    auto alone = load(cacher, std::optional(scene));
    ASSERT_TRUE(wait(alone));
    ASSERT_TRUE(alone->image);
    // 300 x 200 fitted to 40 points high is 60 x 40 points, so 120 x 80 pixels, and the pixel read
    // below is the centre.
    EXPECT_EQ(alone->image->size(), QSize(120, 80));
    EXPECT_EQ(QColor(alone->image->pixel(60, 40)), QColor(Qt::blue));
    auto gone = load(cacher, std::optional(notDownloaded));
    ASSERT_TRUE(wait(gone));
    EXPECT_FALSE(gone->image);

    // With the guest's photo: its person (the left half here) over the scene.
    const auto s = photoSession(1);
    // The latest preview is shared with the code that draws the scene, so it is replaced while
    // holding the semaphore and released before the load starts.
    s->semaphore.wait();
    QImage photo(90, 60, QImage::Format_RGB32);
    photo.fill(Qt::red);
    s->previews.last().first = photo;
    s->semaphore.signal();
    setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) -> std::optional<QImage> {
        QImage matte(image.size(), QImage::Format_Grayscale8);
        matte.fill(0);
        // White marks the person and black the background. For the 90 pixel wide photo, columns 0
        // to 44 are person.
        for (int y = 0; y < matte.height(); ++y) std::fill_n(matte.scanLine(y), matte.width() / 2, uchar(255));
        return matte;
    });
    // The scene drawn alone is cached under this same key; without emptying the cache the load
    // below would return it, and the guest would never be drawn.
    cacher->memoryWarning();
    auto composed = load(cacher, std::optional(scene));
    ASSERT_TRUE(wait(composed));
    ASSERT_TRUE(composed->image);
    EXPECT_EQ(composed->image->size(), QSize(120, 80));
    // Columns 10 and 110 of 120 lie far from the cut-out's edge at the middle, and the loose
    // limits leave room for blending and colour conversion.
    const QColor left(composed->image->pixel(10, 40));
    const QColor right(composed->image->pixel(110, 40));
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);
}

TEST_F(ThumbnailTest, TheSceneCacherKeepsNothingOfItsCardAlive) {
    // Stands in for a card that owns its cacher. Were the load block to hold the card in turn,
    // card, cacher and block would form a ring that no release could free.
    struct SceneDelegate {
        QSizeF size{60, 40};
        std::shared_ptr<SceneThumbnailCacher> datasource;
    };
    auto delegate = std::make_shared<SceneDelegate>();
    delegate->datasource = SceneThumbnailCacher::make({}, makeSceneLoadBlock(delegate->size));
    std::weak_ptr<SceneDelegate> weakDelegate = delegate;
    std::weak_ptr<SceneThumbnailCacher> weakCacher = delegate->datasource;
    // This drops the sole strong reference the test holds, so both weak pointers expire only if
    // nothing else kept the card or its cacher.
    delegate.reset();
    EXPECT_TRUE(weakDelegate.expired());
    EXPECT_TRUE(weakCacher.expired());
}

TEST_F(ThumbnailTest, AScenePictureTakesTheGuestPhotoTheMainThreadLeftUnderTheLock) {
    const DudidEzorurScene scene{"scenes/beach.png", "scenes/beach-thumb.png", QStringLiteral("scene")};
    asset(scene.storagePath, {300, 200}, Qt::blue);
    const auto s = photoSession(1);
    QImage red(90, 60, QImage::Format_RGB32), green(90, 60, QImage::Format_RGB32);
    red.fill(Qt::red);
    green.fill(Qt::green);
    // Red goes in first, so a picture drawn from the photo as it was before the swap can be told
    // from one drawn after it.
    s->semaphore.wait();
    s->previews.last().first = red;
    s->semaphore.signal();
    // The person is the left half of any photo.
    setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) -> std::optional<QImage> {
        QImage matte(image.size(), QImage::Format_Grayscale8);
        matte.fill(0);
        for (int y = 0; y < matte.height(); ++y) std::fill_n(matte.scanLine(y), matte.width() / 2, uchar(255));
        return matte;
    });

    // The main thread holds the lock to replace the latest photo while a
    // worker starts on the scene's picture.
    std::optional<QImage> picture;
    // Taken before the worker starts, so the worker can't read the photo until the swap is done.
    s->semaphore.wait();
    // Calls the drawing function directly, without a cacher. The result is written to a local of
    // this test, so it may be read only after the join.
    threadstate::Worker worker([&] { picture = sceneThumbnailImage(scene, QSizeF(60, 40)); });
    // The outcome is kept and asserted after the join. Failing at once would leave the test with
    // the semaphore held and the worker still blocked on it.
    const bool waited = testsupport::spinUntil([&] { return worker.waiting(); });
    // Swapped while the worker waits: had it picked up the photo before taking the lock, the
    // person would come out red.
    s->previews.last().first = green;
    s->semaphore.signal();
    worker.join();
    ASSERT_TRUE(waited);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(120, 80));
    // Column 10 of 120 is inside the person's half, so its colour tells which photo was used.
    const QColor person(picture->pixel(10, 40));
    EXPECT_GT(person.green(), 200) << "the photo as the main thread left it";
    EXPECT_LT(person.red(), 60);
}

}  // namespace
