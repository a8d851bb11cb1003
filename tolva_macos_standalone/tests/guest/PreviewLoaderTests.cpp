// The preview loader offscreen: one aspect-fitted container per preview view,
// the previous movie paused, looping players, images given or read; and the
// guest session's choice of preview (take-more grid, last photo, collage
// rendered at the view's pixel size off the main thread).
#include "tests/guestsession/GuestSessionFinishSupport.h"
#include "guest/PreviewLoader.h"
#include "guest/PreviewCollectionView.h"
#include "widgets/ViewFactory.h"
#include "testsupport/media/MediaClips.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

using namespace finishtest;

namespace {

// Collects what one completion delivered. The QPointer turns null by itself when the container
// widget is deleted, so a test can tell a replaced container from a kept one, while the player and
// looper stay reachable through the handles stored here.
struct Loaded {
    int calls = 0;
    QPointer<QWidget> container;
    PreviewLoader::Player player;
    PreviewLoader::Looper looper;
};

class PreviewLoaderTest : public SessionTest {
protected:
    // The preview view is created before window.show() because Qt shows existing children along
    // with their parent, whereas a child added later stays hidden until shown itself. The expected
    // rectangles in the movie and image tests derive from its 600 x 300 size.
    void SetUp() override {
        SessionTest::SetUp();
        window.resize(800, 600);
        preview = new QWidget(&window);
        preview->setGeometry(0, 0, 600, 300);
        window.show();
    }
    // The completion keeps a reference to the Loaded, which therefore has to live until the
    // completion has run. Calls are added up rather than flagged, so a completion that ran twice
    // would fail the checks for exactly one.
    PreviewLoader::Completion record(Loaded& into) {
        return [&into](QWidget* container, PreviewLoader::Player player, PreviewLoader::Looper looper) {
            ++into.calls;
            into.container = container;
            into.player = std::move(player);
            into.looper = std::move(looper);
        };
    }
    QString movie(const QString& name, int rotation = 0) {
        testsupport::ClipSpec spec;
        spec.frames = 10;
        spec.size = QSize(160, 120);
        // The rotation goes into the clip's transform only: the frames are still 160 x 120, and
        // with 90 degrees the picture to be shown is 120 x 160.
        spec.transform = platform::AffineTransform::rotation(rotation);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::makeClip(path, spec));
        return path;
    }
    QString picture(const QString& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Counts direct children only, so tagged widgets nested inside a container or a grid cell do
    // not add to the number.
    int containers() const {
        int count = 0;
        for (QWidget* child : preview->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (viewTag(child) == PreviewLoader::containerTag) ++count;
        return count;
    }
    // Reports the pixmap's own size, which does not depend on how large the container was laid
    // out. A null container or one without a label gives an invalid QSize, which equals none of
    // the expected sizes.
    static QSize shownPicture(QWidget* container) {
        auto* label = container ? container->findChild<QLabel*>() : nullptr;
        return label ? label->pixmap().size() : QSize();
    }
    // Puts a file straight into the session's list without going through a capture, taking the
    // session's semaphore around the change. The path is not checked, so a test can also add a
    // file that was never written.
    void addFile(const std::shared_ptr<GuestSession>& s, const QString& path, MimeType type, bool collage) {
        s->semaphore.wait();
        s->filesToUpload.push_back(GuestSessionFile::make(QUrl::fromLocalFile(path), QFileInfo(path).baseName(), collage,
                                                          std::nullopt, type));
        s->semaphore.signal();
    }

    // Members are destroyed in reverse order, so the window and the preview views inside it go
    // before the directory that holds their files.
    QTemporaryDir dir;
    QWidget window;
    QWidget* preview = nullptr;
};

TEST_F(PreviewLoaderTest, ASecondMovieReplacesTheFirstAndPausesIt) {
    Loaded first, second;
    // For a movie the completion runs before loadPreview returns, which is why the call count is
    // checked without any waiting.
    PreviewLoader::loadPreview(preview, MimeType::mp4, std::nullopt, QUrl::fromLocalFile(movie("a.mp4")), false, record(first));
    ASSERT_EQ(first.calls, 1);
    ASSERT_TRUE(first.container && first.player);
    EXPECT_FALSE(first.looper);
    EXPECT_EQ(viewTag(first.container), PreviewLoader::containerTag);
    EXPECT_EQ(platform::ui::alpha(first.container), 0);
    // 160 x 120 fitted into 600 x 300, centred.
    EXPECT_EQ(first.container->geometry(), QRect(100, 0, 400, 300));
    QWidget* playerView = viewWithTag(first.container, PreviewLoader::playerViewTag);
    ASSERT_TRUE(playerView);
    EXPECT_EQ(PreviewLoader::playerOfView(playerView), first.player.get());
    EXPECT_EQ(first.player->loops(), 1);
    // Establishes that the first player was not paused to begin with, so the paused state found
    // after the second load must come from that load.
    EXPECT_NE(first.player->playbackState(), QMediaPlayer::PausedState);

    // Turned by 90 degrees the movie is 120 x 160. Fitted to the height of 300 it becomes 300 *
    // 120 / 160 = 225 wide, and the left edge (600 - 225) / 2 = 187.5 is expected as 187.
    PreviewLoader::loadPreview(preview, MimeType::mp4, std::nullopt, QUrl::fromLocalFile(movie("b.mp4", 90)), true, record(second));
    ASSERT_EQ(second.calls, 1);
    ASSERT_TRUE(second.looper);
    EXPECT_EQ(second.looper->player(), second.player.get());
    EXPECT_EQ(second.looper->templateItem, second.player->source());
    EXPECT_EQ(second.player->loops(), QMediaPlayer::Infinite);
    EXPECT_EQ(first.player->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(containers(), 1);
    // The portrait recording gets a tall container.
    EXPECT_EQ(second.container->geometry(), QRect(187, 0, 225, 300));
    // It follows the preview view's size.
    preview->resize(300, 600);
    // Now the width limits the fit: 300 wide gives 300 * 160 / 120 = 400 high, leaving (600 - 400)
    // / 2 = 100 above and below.
    EXPECT_EQ(second.container->geometry(), QRect(0, 100, 300, 400));
}

TEST_F(PreviewLoaderTest, ImagesGivenOrReadAndNothingShownWhenThereIsNothing) {
    Loaded given;
    QImage image(50, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The image and the address disagree on purpose: the file is 10 x 10, so a shown size of 50 x
    // 100 proves that a given image wins over the file.
    PreviewLoader::loadPreview(preview, MimeType::jpg, image, QUrl::fromLocalFile(picture("other.png", {10, 10})), true, record(given));
    ASSERT_TRUE(given.container);
    EXPECT_FALSE(given.player);
    EXPECT_FALSE(given.looper);
    EXPECT_EQ(shownPicture(given.container), QSize(50, 100));
    // 50 x 100 is scaled by 3 to 150 x 300, and (600 - 150) / 2 = 225 is left on either side.
    EXPECT_EQ(given.container->geometry(), QRect(225, 0, 150, 300));

    Loaded read;
    PreviewLoader::loadPreview(preview, MimeType::png, std::nullopt, QUrl::fromLocalFile(picture("p.png", {80, 40})), false, record(read));
    ASSERT_TRUE(read.container);
    EXPECT_EQ(shownPicture(read.container), QSize(80, 40));
    EXPECT_EQ(containers(), 1);

    // The file exists and can be opened, so this case fails at decoding its content rather than at
    // finding it.
    QFile broken(dir.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    struct Case {
        const char* name;
        QWidget* view;
        MimeType type;
        std::optional<QUrl> url;
    };
    const Case cases[] = {
        {"no preview view", nullptr, MimeType::jpg, QUrl::fromLocalFile(picture("q.png", {8, 8}))},
        {"movie without address", preview, MimeType::mp4, std::nullopt},
        {"picture without address", preview, MimeType::jpg, std::nullopt},
        {"unreadable picture", preview, MimeType::jpg, QUrl::fromLocalFile(broken.fileName())},
    };
    // Each failure still answers exactly once, with all three results empty. The container from
    // the successful read must survive all four cases, so a failed load may not remove the old
    // preview first.
    for (const Case& c : cases) {
        // Made anew for each case: three of the cases expect the same log line once, and a shared
        // tail would add them up.
        LogTail log;
        Loaded nothing;
        PreviewLoader::loadPreview(c.view, c.type, std::nullopt, c.url, true, record(nothing));
        EXPECT_EQ(nothing.calls, 1) << c.name;
        EXPECT_FALSE(nothing.container || nothing.player || nothing.looper) << c.name;
        // What was shown stays.
        EXPECT_TRUE(read.container) << c.name;
        EXPECT_EQ(log.count(c.view ? "previewView exists=true" : "previewView exists=false"), 1) << c.name;
    }
}

TEST_F(PreviewLoaderTest, TakeMoreShowsAGridOfMoviesAndCollages) {
    auto s = makeSession(CaptureType::video, std::nullopt);
    const QString collage = picture("collage.png", {60, 40});
    const QString current = movie("current.mp4");
    addFile(s, current, MimeType::mp4, false);
    // Earlier rounds with one collage (and a plain photo, not kept).
    s->takeMoreData.emplace(1, 0, std::vector<GuestActionCompleted>{},
                            std::vector<GuestSessionFile::Ptr>{
                                GuestSessionFile::make(QUrl::fromLocalFile(picture("photo.png", {6, 6})), "photo", false, std::nullopt, MimeType::png),
                                GuestSessionFile::make(QUrl::fromLocalFile(collage), "collage", true, std::nullopt, MimeType::png)},
                            0);
    Loaded grid;
    PreviewLoader::loadPreview(s, preview, true, false, false, record(grid));
    ASSERT_EQ(grid.calls, 1);
    auto* view = qobject_cast<PreviewCollectionView*>(grid.container);
    ASSERT_TRUE(view);
    EXPECT_EQ(viewTag(view), PreviewLoader::containerTag);
    EXPECT_FALSE(grid.player || grid.looper);
    // The photo is filtered out, and the collage of the earlier rounds comes before the movie of
    // the current one.
    ASSERT_EQ(view->files.size(), 2u);
    EXPECT_EQ(view->files[0]->url, QUrl::fromLocalFile(collage));
    EXPECT_EQ(view->files[1]->url, QUrl::fromLocalFile(current));
    EXPECT_EQ(view->geometry(), preview->rect());
    // The cells loop their movies.
    QWidget* cellPlayer = viewWithTag(view->cell(1), PreviewLoader::playerViewTag);
    ASSERT_TRUE(cellPlayer);
    // The cell's movie loops although the grid was loaded with looping off and returned no looper
    // of its own.
    EXPECT_EQ(PreviewLoader::playerOfView(cellPlayer)->loops(), QMediaPlayer::Infinite);

    // With only one such file, the current round's last file is shown.
    s->takeMoreData->filesToUpload.pop_back();
    // The collage was the last entry of the earlier files, so removing it leaves the plain photo,
    // which does not count, and the current movie.
    Loaded single;
    PreviewLoader::loadPreview(s, preview, true, true, false, record(single));
    ASSERT_EQ(single.calls, 1);
    EXPECT_FALSE(qobject_cast<PreviewCollectionView*>(single.container.data()));
    EXPECT_TRUE(single.player && single.looper);
    EXPECT_EQ(containers(), 1);
}

TEST_F(PreviewLoaderTest, PhotoCapturesShowTheLastCollageOrRenderOneOffTheMainThread) {
    // With a scale of 2 the 45 x 30 view covers 90 x 60 pixels, the size expected of the rendered
    // collage below.
    platform::ui::ScreenMetrics::overrideScale(2);
    preview->resize(45, 30);
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t2"), 2));
    ASSERT_TRUE(produce(s, jpeg(QColor(220, 30, 30))));
    ASSERT_TRUE(produce(s, jpeg(QColor(30, 40, 210))));

    // The last file is a photo: the collage is rendered at the view's pixel size.
    Loaded rendered;
    PreviewLoader::loadPreview(s, preview, false, true, true, record(rendered));
    // Checked before any event is processed. A completion that had already run here would mean the
    // collage was rendered inside the call.
    EXPECT_EQ(rendered.calls, 0) << "rendered later, off the main thread";
    ASSERT_TRUE(waitForCondition([&] {
        QCoreApplication::processEvents();
        return rendered.calls == 1;
    }));
    ASSERT_TRUE(rendered.container);
    EXPECT_EQ(shownPicture(rendered.container), QSize(90, 60));

    // Without fullsizeCollage the last photo itself is shown.
    Loaded photo;
    PreviewLoader::loadPreview(s, preview, false, true, false, record(photo));
    ASSERT_TRUE(waitForCondition([&] {
        QCoreApplication::processEvents();
        return photo.calls == 1;
    }));
    EXPECT_EQ(shownPicture(photo.container), QSize(90, 120));

    // A collage as the last file is shown as it is, even with fullsizeCollage.
    addFile(s, picture("collage.png", {180, 120}), MimeType::png, true);
    Loaded collage;
    // The picture keeps its 180 x 120, which differs from the 90 x 60 a fresh rendering would
    // have, so the size shows that the stored collage was used.
    PreviewLoader::loadPreview(s, preview, false, true, true, record(collage));
    ASSERT_TRUE(waitForCondition([&] {
        QCoreApplication::processEvents();
        return collage.calls == 1;
    }));
    EXPECT_EQ(shownPicture(collage.container), QSize(180, 120));
    EXPECT_EQ(containers(), 1);
}

TEST_F(PreviewLoaderTest, GuestSessionPathsWithNothingToShow) {
    // A zero-size view warns and still renders what it can.
    auto s = makeSession(CaptureType::photo, std::nullopt);
    preview->resize(0, 0);
    Loaded none;
    // The session has no files yet, so there is neither a collage to render nor a last file to
    // fall back on. The completion still has to come.
    PreviewLoader::loadPreview(s, preview, false, true, true, record(none));
    ASSERT_TRUE(waitForCondition([&] {
        QCoreApplication::processEvents();
        return none.calls == 1;
    }));
    EXPECT_FALSE(none.container);

    // Opened after the first load, which ran with the same zero-size view, so the warning counted
    // below belongs to the second load alone.
    LogTail log;
    ASSERT_TRUE(produce(s, jpeg(QColor(220, 30, 30))));
    // The missing file becomes the last one and is no collage, so a full-size rendering is tried
    // first. When that fails, the last file cannot be read either.
    addFile(s, dir.filePath("missing.jpg"), MimeType::jpg, false);
    Loaded failed;
    PreviewLoader::loadPreview(s, preview, false, true, true, record(failed));
    ASSERT_TRUE(waitForCondition([&] {
        QCoreApplication::processEvents();
        return failed.calls == 1;
    }));
    EXPECT_FALSE(failed.container);
    EXPECT_EQ(log.count("GuestSession loadPreview: WARNING, previewView.bounds is ZERO, preview loading will fail"), 1);
    EXPECT_EQ(log.count("GuestSession loadPreview: ERROR - generateFullsizeCollage failed"), 1);

    Loaded noView;
    PreviewLoader::loadPreview(s, nullptr, false, true, true, record(noView));
    EXPECT_EQ(noView.calls, 1);
    EXPECT_FALSE(noView.container);
}

}  // namespace
