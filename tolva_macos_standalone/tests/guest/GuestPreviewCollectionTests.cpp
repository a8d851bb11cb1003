// The preview collection view: the rows it decides for the listed areas and
// files (log lines included), a one-row layout for areas without a size, and
// cells that load their medium muted, under their file's id.
#include "widgets/ViewFactory.h"
#include "platform/ui/Animation.h"
#include "testsupport/media/MediaClips.h"
#include "guest/PreviewCollectionView.h"
#include "video/AudioOutputs.h"
#include "platform/ui/ScreenMetrics.h"
#include "tests/model/RecordTestSupport.h"
#include "testsupport/TestEnvironment.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::ScreenMetrics;

namespace {

class PreviewCollectionTest : public ::testing::Test {
protected:
    // Qt Multimedia picks its backend when it is first used and keeps it for the process, so the
    // variable is set before the first test of the suite runs.
    static void SetUpTestSuite() { qputenv("QT_MEDIA_BACKEND", "ffmpeg"); }
    void TearDown() override { ScreenMetrics::overrideMainScreenBounds(std::nullopt); }
    // Orientation is not a setting of its own here; it follows from whether the screen bounds are
    // wider than high.
    static void screen(bool landscape) {
        ScreenMetrics::overrideMainScreenBounds(landscape ? QRect(0, 0, 1024, 768) : QRect(0, 0, 768, 1024));
    }
    // No file is written: the layout tests need only the stated size. made_ keeps counting across
    // calls, so two calls in one test, as with five files and then two, still give different names
    // and ids.
    std::vector<GuestSessionFile::Ptr> files(int count, QSize size, MimeType type = MimeType::jpg) {
        std::vector<GuestSessionFile::Ptr> out;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1-%2.%3").arg(made_++).arg(i).arg(type == MimeType::mp4 ? "mp4" : "jpg");
            out.push_back(GuestSessionFile::make(QUrl::fromLocalFile(dir.filePath(name)), name, false, QSizeF(size), type));
        }
        return out;
    }
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    int made_ = 0;
};

// The last four numbers are expectations about one layout: rows that hold items, the height they
// take with gaps, and how often each of the two log lines is written while the row count is being
// decided.
struct LayoutCase {
    const char* name;
    bool landscape;
    int count;
    QSize fileSize;
    QSizeF area;
    int rows;
    int used;
    double heightUsed;
    int notUsingLines;
    int tooMuchLines;
};

TEST_F(PreviewCollectionTest, RowsFillTheAreaAsListed) {
    // Heights follow from gaps of 12. For four photos, three rows are (800 - 24) / 3 = 258.67
    // high, so a photo is 388 wide, two fit in 1000, and two rows are used: 517.33 + 24 = 541.33.
    // The 24 covers the gaps of all three rows, not just the used ones. Likewise five rows are
    // (800 - 48) / 5 = 150.4 high, and four of them give 601.6 + 48 = 649.6.
    const LayoutCase cases[] = {
        {"four photos, portrait", false, 4, {1500, 1000}, {1000, 800}, 3, 2, (800.0 - 24) / 3 * 2 + 24, 1, 0},
        {"two squares stay on two rows", false, 2, {1000, 1000}, {1000, 800}, 2, 1, 406, 1, 0},
        {"two squares in a wide area", false, 2, {1000, 1000}, {3000, 800}, 1, 1, 800, 1, 0},
        {"one panorama", false, 1, {5000, 1000}, {1000, 800}, 2, 2, 800, 6, 0},
        {"seventeen photos, landscape", true, 17, {1500, 1000}, {1000, 800}, 5, 4, 649.6, 0, 1},
        {"no files", false, 0, {1, 1}, {1000, 800}, 1, 1, 800, 3, 0},
        {"three files, landscape", true, 3, {1500, 1000}, {1000, 800}, 3, 2, (800.0 - 24) / 3 * 2 + 24, 0, 2},
        {"three files, portrait", false, 3, {1500, 1000}, {1000, 800}, 3, 2, (800.0 - 24) / 3 * 2 + 24, 1, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        screen(c.landscape);
        // The mark is taken after the screen is set and before the view is built, because the
        // constructor decides the rows and writes the log lines counted below.
        const qint64 mark = recordtest::startLogCapture();
        PreviewCollectionView view(files(c.count, c.fileSize), c.area);
        const QString log = recordtest::logSince(mark);
        EXPECT_EQ(view.rows, c.rows);
        EXPECT_EQ(view.rowsUsed(), c.used);
        EXPECT_NEAR(view.heightUsed(), c.heightUsed, 0.01);
        // The last two cases differ only in orientation and reach the same rows and height, so
        // these counts are what shows that the landscape and portrait searches went different
        // ways.
        EXPECT_EQ(log.count("not using all the rows"), c.notUsingLines);
        EXPECT_EQ(log.count("using too much height"), c.tooMuchLines);
        // The logged item count is the number of files handed in, while numberOfItems is capped.
        // With seventeen files the line says 17 and the view holds 16.
        EXPECT_TRUE(log.contains(QStringLiteral("PreviewCollectionView: items=%1 rows=%2").arg(c.count).arg(c.rows))) << log.toStdString();
        EXPECT_TRUE(view.initFinished);
        EXPECT_EQ(view.numberOfItems(), std::min(c.count, 16));
    }
}

TEST_F(PreviewCollectionTest, KeepsTheLastSixteenFilesAndSizesItemsToTheRowHeight) {
    screen(true);
    const auto given = files(18, {1500, 1000});
    PreviewCollectionView view(given, {1000, 800});
    ASSERT_EQ(view.files.size(), 16u);
    // Of 18 files the first two are dropped and the order of the rest is kept, so the front is
    // index 2 of the given list.
    EXPECT_EQ(view.files.front(), given[2]);
    EXPECT_EQ(view.files.back(), given[17]);
    // 5 rows of 150.4: widths floored, heights floored.
    EXPECT_EQ(view.sizeForItem(0), QSizeF(225, 150));
    // Index 16 is the first one past the kept files. It and a negative index get a zero size
    // instead of reading outside the list.
    EXPECT_EQ(view.sizeForItem(16), QSizeF(0, 0));
    EXPECT_EQ(view.sizeForItem(-1), QSizeF(0, 0));
    // The rows block is centred in the area and every item lies inside it.
    view.resize(1000, 800);
    view.show();
    ASSERT_TRUE(view.collectionView);
    // Four of the five rows are used, 649.6 high, which becomes 650 whole pixels. The remaining
    // 150.4 is split above and below, which puts the top at 75.
    EXPECT_EQ(view.collectionView->geometry(), QRect(0, 75, 1000, 650));
    for (int i = 0; i < view.numberOfItems(); ++i) {
        QWidget* cell = view.cell(i);
        ASSERT_TRUE(cell);
        EXPECT_TRUE(view.collectionView->rect().contains(cell->geometry())) << i;
        EXPECT_EQ(cell->accessibleName(), view.files[std::size_t(i)]->id);
    }
    // Row one holds four items, centred: equal margins left and right.
    const QRect first = view.cell(0)->geometry();
    const QRect fourth = view.cell(3)->geometry();
    EXPECT_EQ(first.top(), fourth.top());
    // Four items of 225 take 900 of the 1000, and a fifth would not fit. The right edge is left
    // plus width because QRect::right() is one pixel less. The tolerance of 2 absorbs rounding to
    // whole pixels.
    EXPECT_NEAR(first.left(), 1000 - (fourth.left() + fourth.width()), 2);
}

TEST_F(PreviewCollectionTest, AnAreaWithoutSizeGivesOneRowAndNoHang) {
    screen(false);
    // Each dimension is zero once on its own, then both are, then both are negative. A search for
    // a row count that compares heights might otherwise find no end on such an area.
    const QSizeF areas[] = {{0, 0}, {1000, 0}, {0, 800}, {-10, -10}};
    for (const QSizeF& area : areas) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()).toStdString());
        PreviewCollectionView view(files(5, {1500, 1000}), area);
        EXPECT_EQ(view.rows, 1);
        EXPECT_EQ(view.rowsUsed(), 1);
        EXPECT_GE(view.heightUsed(), 0);
        for (int i = 0; i < view.numberOfItems(); ++i) {
            const QSizeF s = view.sizeForItem(i);
            // isfinite catches a width that came from dividing by a zero height or row size, which
            // a plain >= 0 check would let pass as infinity.
            EXPECT_TRUE(std::isfinite(s.width()) && s.width() >= 0 && s.height() >= 0);
        }
    }
    // Files without a height take no width instead of an endless one.
    PreviewCollectionView flat(files(2, {1500, 0}), {1000, 800});
    EXPECT_EQ(flat.sizeForItem(0).width(), 0);
    EXPECT_GE(flat.rows, 1);
}

TEST_F(PreviewCollectionTest, CellsLoadTheirMediumMutedAndKeepThePlayersById) {
    screen(false);
    testsupport::ClipSpec spec;
    spec.frames = 30;
    const QString movie = dir.filePath("movie.mp4");
    // A real clip is encoded here, unlike in the layout tests, because the cell has to open its
    // medium. Without the file the later checks would mean nothing, so the test stops.
    ASSERT_TRUE(testsupport::makeClip(movie, spec));
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QString still = dir.filePath("still.png");
    ASSERT_TRUE(picture.save(still));
    const std::vector<GuestSessionFile::Ptr> media{
        GuestSessionFile::make(QUrl::fromLocalFile(movie), "movie", false, QSizeF(160, 120), MimeType::mp4),
        GuestSessionFile::make(QUrl::fromLocalFile(still), "still", true, QSizeF(60, 40), MimeType::png)};
    PreviewCollectionView view(media, {1000, 800});
    // Each cell holds its medium's container, shown.
    for (int i = 0; i < 2; ++i) {
        QWidget* shown = viewWithTag(PreviewCollectionView::contentView(view.cell(i)), PreviewLoader::containerTag);
        ASSERT_TRUE(shown) << i;
        EXPECT_EQ(platform::ui::alpha(shown), 1.0);
    }
    // The movie loops, muted, its player kept under its file's id.
    ASSERT_EQ(view.players.size(), 1u);
    const auto& player = view.players[media[0]->id];
    ASSERT_TRUE(player);
    EXPECT_EQ(player->loops(), QMediaPlayer::Infinite);
    // Muted; without an audio device the player has no output at all.
    if (player->audioOutput()) EXPECT_EQ(player->audioOutput()->volume(), 0.0f);
    else EXPECT_FALSE(hasAudioOutputDevice());
    EXPECT_TRUE(view.videoLoopers[media[0]->id]);
    // Looked up with count so that the check itself does not create an entry for the picture.
    EXPECT_EQ(view.players.count(media[1]->id), 0u);

    // A cell past the files stays empty and loads nothing.
    QWidget* extra = view.cellForItem(2);
    // willDisplay is the step that loads a medium. It is called by hand with index 2, one past the
    // two files, to show that it checks the index before touching the list.
    view.willDisplay(extra, 2);
    EXPECT_TRUE(PreviewCollectionView::contentView(extra)->findChildren<QWidget*>().isEmpty());
}

}  // namespace
