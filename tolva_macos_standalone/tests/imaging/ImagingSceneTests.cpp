/*
 * Checks how a scene picture is found, turned upright, scaled to a target extent and placed behind
 * a subject. The fixture writes small pictures to a temporary folder and answers the asset seam's
 * lookup from a table, so processScene reads real files. Scenes split into red and blue show, by
 * where the colours meet, how a picture was scaled, cut or turned. The last test calls
 * compositeOverScene directly on images built in memory and needs no files.
 */
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/imaging/ImageCodec.h"
#include "ImagingTestSupport.h"

#include "testsupport/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace tolva;
using testing_support::LogCapture;

namespace {

// Scene files in a folder, found by storage path through the asset seam.
class SceneFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QHash<QString, QString> files;

    void SetUp() override {
        // The lookup captures this fixture and reads the table at each call, so files added later
        // in a test are found too. A path not in the table counts as not downloaded.
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            if (!files.contains(path)) return std::nullopt;
            return QUrl::fromLocalFile(files.value(path));
        });
    }
    // The seam outlives the fixture, so the lookup has to go before the captured pointer dangles.
    void TearDown() override { LocalAssetSeam::setLocalUrlLookup({}); }

    // Adding a path a second time truncates its file and replaces its entry, which the rewrite
    // test relies on. The file is closed when f goes out of scope, before the scene can be used.
    DudidEzorurScene add(const QString& path, const QByteArray& bytes, std::optional<QString> crop) {
        const QString file = dir.filePath(path);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        files.insert(path, file);
        return DudidEzorurScene{path, path, crop};
    }
    // Left part (x < split) red, the rest blue.
    DudidEzorurScene twoColourScene(QSize size, int split, std::optional<QString> crop, int exif = 1) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::blue);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < split; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
        platform::JpegOptions options;
        options.exifOrientation = exif;
        // The name holds the size, orientation and crop but not the split, so two scenes in one
        // test that differ only in split would share a file. The orientation goes in as a tag; the
        // stored pixels stay unturned.
        return add(QStringLiteral("scene-%1x%2-%3-%4.jpg").arg(size.width()).arg(size.height()).arg(exif).arg(crop.value_or("none")),
                   *platform::encodeJpeg(img, options), crop);
    }
};

// The limits are loose because the JPEG round trip shifts the colours a little.
bool reddish(QRgb p) { return qRed(p) > 200 && qBlue(p) < 60; }
bool bluish(QRgb p) { return qBlue(p) > 200 && qRed(p) < 60; }

}  // namespace

TEST_F(SceneFiles, PhotoCropCoversOrFitsWithTheBadCaseLogged) {
    // With the photo crop nothing is cut off. If scene and target are both landscape, the larger
    // scale wins: for 1200 x 800 that is 800 / 1080, giving 1422 x 800, wider than the target. A
    // landscape scene in a portrait target is fitted by width instead: 1080 / 1920 gives a height
    // of 607.5, rounded to 608, and the case is logged.
    const auto scene = twoColourScene(QSize(1920, 1080), 960, "photo");
    const struct {
        QSizeF target;
        QRectF extent;
        bool badCase;
    } cases[] = {
        {{1200, 800}, {0, 0, 1422, 800}, false},
        {{1080, 1920}, {0, 0, 1080, 608}, true},
        {{500, 500}, {0, 0, 889, 500}, false},  // a square counts as landscape
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto out = ImageProcessor::processScene(scene, std::nullopt, QRectF(QPointF(0, 0), c.target));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent(), c.extent) << c.target.width();
        const QStringList bad = log.linesContaining("BAD case detected");
        EXPECT_EQ(bad.size(), c.badCase ? 1 : 0);
        if (c.badCase) {
            EXPECT_TRUE(bad[0].endsWith(
                "ImageProcessor processDudidEzorurUrl: BAD case detected: sceneIsLandscape=true "
                "targetExtentIsLandscape=false, targetSize=(1080.0, 608.0)"))
                << bad[0].toStdString();
        }
        EXPECT_EQ(log.linesContaining("ImageProcessor processScene - targetExtent.size=" +
                                      QString::number(c.target.width()) + ".0x" + QString::number(c.target.height()) + ".0")
                      .size(),
                  1);
    }
}

TEST_F(SceneFiles, SceneCropScalesCutsAtTheCentreAndMovesToTheOrigin) {
    // 1920 x 1080 into 1080 x 1920: scaled by 1.7778, cut from x = 1166.
    // Red up to source x 700, i.e. 1244.4 scaled, 78.4 after the cut.
    for (std::optional<QString> crop : {std::optional<QString>("scene"), std::optional<QString>(), std::optional<QString>("odd")}) {
        const auto scene = twoColourScene(QSize(1920, 1080), 700, crop);
        auto out = ImageProcessor::processScene(scene, std::nullopt, QRectF(0, 0, 1080, 1920));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent(), QRectF(0, 0, 1080, 1920));
        const QImage px = *out->render();
        // Columns 74 and 83 lie either side of the colour change at 78.4. A cut from the left
        // edge, or one a few pixels off, would give the wrong colour at one of them.
        EXPECT_TRUE(reddish(px.pixel(74, 960)));
        EXPECT_TRUE(bluish(px.pixel(83, 960)));
    }
}

TEST_F(SceneFiles, SidewaysScenesAreTurnedUprightFirst) {
    // The same 40 x 30 pixels are used with and without the turn, so only the tag decides whether
    // the scene counts as portrait.
    for (int exif : {6, 1}) {
        LogCapture log;
        const auto scene = twoColourScene(QSize(40, 30), 20, "photo", exif);
        auto out = ImageProcessor::processScene(scene, std::nullopt, QRectF(0, 0, 300, 400));
        ASSERT_TRUE(out);
        if (exif == 6) {
            // Stored 40 x 30 turned right: a 30 x 40 portrait covering 300 x 400.
            EXPECT_EQ(out->extent(), QRectF(0, 0, 300, 400));
            EXPECT_TRUE(log.linesContaining("BAD case").isEmpty());
            const QImage px = *out->render();
            EXPECT_TRUE(reddish(px.pixel(150, 20)));  // the left (red) side is now on top
            EXPECT_TRUE(bluish(px.pixel(150, 380)));
        } else {
            // Unturned, the scene is landscape in a portrait target, so it is fitted by width: 300
            // / 40 = 7.5, and 30 x 7.5 = 225.
            EXPECT_EQ(out->extent(), QRectF(0, 0, 300, 225));
            EXPECT_EQ(log.linesContaining("BAD case").size(), 1);
        }
    }
}

TEST_F(SceneFiles, TransparentSceneIsClearAtTheExtentWithoutOpeningAFile) {
    // The entry points into a folder that is never created, so any attempt to load the picture
    // from there would find nothing.
    files.insert("BUNDLED:transparentScene.png", dir.filePath("missing/transparentScene.png"));
    for (std::optional<ImageFilter::FilterType> look : {std::optional<ImageFilter::FilterType>(), std::optional(ImageFilter::FilterType::filter1)}) {
        auto out = ImageProcessor::processScene(DudidEzorurScene::transparent(), look, QRectF(0, 0, 108, 192));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent(), QRectF(0, 0, 108, 192));
        const QImage px = *out->render();
        EXPECT_EQ(qAlpha(px.pixel(50, 50)), 0);
        // The last pixel of the extent, which shows that the clear picture reaches the far corner
        // with and without a filter.
        EXPECT_EQ(qAlpha(px.pixel(107, 191)), 0);
    }
}

TEST_F(SceneFiles, MissingSceneFileOrPictureAndBadTargetsGiveNothing) {
    LogCapture log;
    EXPECT_FALSE(ImageProcessor::processScene(std::nullopt, std::nullopt, QRectF(0, 0, 10, 10)));
    EXPECT_FALSE(ImageProcessor::processScene(DudidEzorurScene{"not/downloaded", "", {}}, std::nullopt, QRectF(0, 0, 10, 10)));
    // Both calls above give up before the target size is logged, so that line appears only once a
    // scene file has been found.
    EXPECT_TRUE(log.linesContaining("targetExtent.size").isEmpty());
    const auto broken = add("broken.jpg", "not an image", "scene");
    EXPECT_FALSE(ImageProcessor::processScene(broken, std::nullopt, QRectF(0, 0, 10, 10)));
    const auto scene = twoColourScene(QSize(40, 30), 20, "scene");
    // The scene itself is good, so only the target can cause the refusal: zero, negative and NaN
    // widths, and an extent of 10^12 pixels.
    for (const QRectF& target : {QRectF(0, 0, 0, 100), QRectF(0, 0, -5, 100), QRectF(0, 0, qQNaN(), 100), QRectF(0, 0, 1e6, 1e6)})
        EXPECT_FALSE(ImageProcessor::processScene(scene, std::nullopt, target)) << target.width();
}

// Scene pictures are kept between uses: each scene still gives its own
// picture with more scenes than are kept, from several threads at once, and a
// scene file written again gives its new picture.
TEST_F(SceneFiles, EachSceneGivesItsOwnPictureAndARewrittenFileItsNewOne) {
    testsupport::TestEnvironment environment;
    // PNG keeps the colour exactly, so the comparisons below can be for equality, without a
    // tolerance.
    auto solid = [](QSize size, QColor colour) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        return *platform::encodePng(img);
    };
    std::vector<DudidEzorurScene> scenes;
    std::vector<QColor> colours;
    for (int i = 0; i < 7; ++i) {
        colours.push_back(QColor::fromHsv(i * 50, 255, 255));
        scenes.push_back(add(QStringLiteral("solid-%1.png").arg(i), solid(QSize(64, 36), colours.back()), "scene"));
    }
    // Returns 0 when any step gives nothing. The expected colours are opaque and so never 0, which
    // means a failure cannot pass as a match. The target has the scene's own proportions, so
    // nothing is cut.
    auto colourOf = [](const DudidEzorurScene& scene) -> QRgb {
        const auto out = ImageProcessor::processScene(scene, std::nullopt, QRectF(0, 0, 32, 18));
        const auto bitmap = out ? out->render() : std::nullopt;
        return bitmap ? bitmap->pixel(16, 9) : 0;
    };
    // The second round asks again for every scene after all seven have been used, so it covers
    // pictures still kept as well as pictures that must be read again.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < scenes.size(); ++i) EXPECT_EQ(colourOf(scenes[i]), colours[i].rgb()) << round << " " << i;

    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread starts one scene further on, so the threads ask for different scenes at
            // the same step while all of them go round the same seven.
            for (int k = 0; k < 20; ++k) {
                const size_t i = size_t(t + k) % scenes.size();
                if (colourOf(scenes[i]) != colours[i].rgb()) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);

    // The same name, size and time stamp cannot tell it apart; a rewrite
    // changes the time stamp.
    const QString file = files.value(scenes[0].storagePath);
    // Taken before the rewrite, so that the new stamp is certain to differ from the one the kept
    // picture was read under.
    const QDateTime before = QFileInfo(file).lastModified();
    add(scenes[0].storagePath, solid(QSize(64, 36), Qt::white), "scene");
    QFile stamped(file);
    ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
    // The rewrite may fall within the same clock tick as the first write, so the stamp is moved
    // five seconds on by hand. ReadWrite opens the file without truncating the new picture.
    ASSERT_TRUE(stamped.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
    stamped.close();
    EXPECT_EQ(colourOf(scenes[0]), QColor(Qt::white).rgb());
    EXPECT_EQ(colourOf(scenes[1]), colours[1].rgb());
    QFile::remove(file);
    // A kept picture must not outlive its file: once the file is gone, the scene gives nothing.
    EXPECT_EQ(colourOf(scenes[0]), 0u);
}

TEST(SceneCompositing, PhotoCropCoversTheSceneAndSceneCropLeavesTheSubject) {
    // Subject 1080 x 1920: upper half red, lower half blue (y up).
    QImage subjectBitmap(1080, 1920, QImage::Format_ARGB32);
    subjectBitmap.fill(Qt::blue);
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1080; ++x) subjectBitmap.setPixel(x, y, qRgb(255, 0, 0));
    // This clear row lets the scene show through at the very bottom, which the scene crop case
    // probes.
    for (int x = 0; x < 1080; ++x) subjectBitmap.setPixel(x, 1919, qRgba(0, 0, 0, 0));
    const platform::Image subject(subjectBitmap);
    QImage sceneBitmap(1422, 800, QImage::Format_ARGB32);
    sceneBitmap.fill(Qt::green);
    const platform::Image scene(sceneBitmap);

    // No crop acts as photo here, whereas processScene treats a missing crop as scene.
    for (std::optional<SceneCrop> crop : {std::optional(SceneCrop::photo), std::optional<SceneCrop>()}) {
        auto out = ImageProcessor::compositeOverScene(subject, scene, crop);
        ASSERT_TRUE(out);
        // The subject is scaled by 1422 / 1080 to cover the scene, and the result is cut to the
        // scene. Of the 1728 surplus rows, half go below the bottom edge, which is the move by
        // 864.
        EXPECT_EQ(out->extent(), QRectF(0, 0, 1422, 800));
        // Scaled by 1.3167 to 1422 x 2528 and moved down by 864: the halves meet at row 400.
        const QImage px = *out->render();
        EXPECT_TRUE(reddish(px.pixel(700, 390)));
        EXPECT_TRUE(bluish(px.pixel(700, 410)));
    }
    auto kept = ImageProcessor::compositeOverScene(subject, scene, SceneCrop::scene);
    ASSERT_TRUE(kept);
    // The subject keeps its size and position, so the result is the union of both: the scene's
    // width and the subject's height.
    EXPECT_EQ(kept->extent(), QRectF(0, 0, 1422, 1920));
    const QImage px = *kept->render();
    // The scene fills only the bottom 800 rows, 1120 to 1919, and the subject ends at column 1079,
    // so this probe can only hit the scene.
    EXPECT_EQ(px.pixel(1200, 1500), qRgb(0, 255, 0));  // scene beside the subject
    EXPECT_EQ(px.pixel(10, 1919), qRgb(0, 255, 0));   // through the subject's clear bottom row
    EXPECT_TRUE(reddish(px.pixel(10, 0)));
}
