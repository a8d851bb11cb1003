// The built-in assets that the build lays beside the program: a fully
// transparent scene, the default attract screen's text layer and its
// looping video; and the program itself, which stops with a clear error
// when they are not beside it.
#include "assets/DownloadManager.h"
#include "assets/bundled/BundledAssets.h"
#include "platform/media/MovieInfo.h"
#include "platform/media/MovieReader.h"
#include "testsupport/TestEnvironment.h"
#include "tests/e2e/PictureDifference.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tolva;

namespace {

QString builtIn(const char* name) { return QDir(DownloadManager::programAssetFolder()).filePath(QLatin1String(name)); }

}  // namespace

TEST(BundledAssets, TheTransparentSceneIsClearEverywhere) {
    const QImage scene(builtIn(bundledassets::transparentScene));
    ASSERT_FALSE(scene.isNull());
    EXPECT_EQ(scene.size(), QSize(1080, 1920));
    ASSERT_TRUE(scene.hasAlphaChannel());
    const QImage pixels = scene.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) opaque += qAlpha(row[x]) != 0;
    }
    EXPECT_EQ(opaque, 0);
}

TEST(BundledAssets, TheTextLayerIsWhiteTextOnNothing) {
    const QImage text = QImage(builtIn(bundledassets::textLayer)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(text.isNull());
    EXPECT_EQ(text.size(), QSize(2000, 810));
    ASSERT_TRUE(text.hasAlphaChannel());
    // Clear around the text, white letters in the middle band.
    for (const QPoint corner : {QPoint(0, 0), QPoint(1999, 0), QPoint(0, 809), QPoint(1999, 809)})
        EXPECT_EQ(qAlpha(text.pixel(corner)), 0);
    int white = 0, clear = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x) {
            const QRgb p = text.pixel(x, y);
            white += qAlpha(p) == 255 && qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255;
            clear += qAlpha(p) == 0;
        }
    const int all = text.width() * text.height();
    EXPECT_GT(white, all / 20);
    EXPECT_GT(clear, all / 2);
}

TEST(BundledAssets, TheVideoIsASixSecondLoopThatDecodes) {
    const QString path = builtIn(bundledassets::video);
    QString error;
    const auto info = platform::MovieInfo::probe(path, &error);
    ASSERT_TRUE(info) << error.toStdString();
    EXPECT_EQ(info->videoCodec, "h264");
    EXPECT_EQ(info->size, QSize(1280, 720));
    EXPECT_EQ(info->displaySize(), QSize(1280, 720));
    EXPECT_NEAR(info->frameRate, 30, 0.01);
    EXPECT_NEAR(info->videoDuration, 6.0, 0.05);
    EXPECT_FALSE(info->hasAudio);

    const auto reader = platform::MovieReader::open(path, platform::MovieReader::Track::video, &error);
    ASSERT_TRUE(reader) << error.toStdString();
    std::vector<QImage> frames;
    double last = -1;
    while (const AVFrame* frame = reader->nextFrame()) {
        EXPECT_GT(reader->frameTime(), last);
        last = reader->frameTime();
        frames.push_back(platform::MovieReader::toImage(frame, QSize(160, 90)));
    }
    ASSERT_FALSE(reader->failed()) << reader->error().toStdString();
    ASSERT_EQ(frames.size(), 180u);
    // It moves, and its end leads into its start as one frame leads into the next.
    double step = 0;
    for (size_t i = 1; i < frames.size(); ++i) step = std::max(step, meanDifference(frames[i - 1], frames[i]));
    EXPECT_GT(meanDifference(frames[0], frames[90]), 1.0);
    EXPECT_LE(meanDifference(frames.back(), frames.front()), step);
}

// The real program, alone in a folder of its own: it says what is missing
// and exits, before it shows anything.
TEST(BundledAssets, TheProgramWithoutItsBuiltInAssetsStopsWithAClearError) {
    testsupport::TestEnvironment env;
    // Beside this test program (one file system, so a hard link serves).
    QTemporaryDir folder(QDir(QCoreApplication::applicationDirPath()).filePath("no-assets-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("tolva");
    ASSERT_TRUE(::link(QFile::encodeName(TOLVA_PROGRAM_FILE).constData(), QFile::encodeName(program).constData()) == 0 ||
                QFile::copy(TOLVA_PROGRAM_FILE, program));
    QTemporaryDir home;
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(environment);
    run.start(program, {});
    ASSERT_TRUE(run.waitForStarted(30000)) << run.errorString().toStdString();
    ASSERT_TRUE(run.waitForFinished(60000)) << "still running";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 1);
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    EXPECT_TRUE(errors.contains("tolva: built-in assets missing from " + folder.path() +
                                ": attractscreen-video.mp4, attractscreen-textlayer.png, transparentScene.png\n"))
        << errors.toStdString();
}
