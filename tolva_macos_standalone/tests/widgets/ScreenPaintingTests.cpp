// What a real display shows of stacked views (the widgets are painted into one
// backing store, as on a screen), and players on a system without any audio
// device, offscreen.
#include "guest/PreviewLoader.h"
#include "platform/media/MovieWriter.h"
#include "platform/ui/Animation.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/media/MediaClips.h"
#include "video/AudioOutputs.h"
#include "widgets/AVPlayerLayerView.h"
#include "widgets/RectangularCutoutView.h"

#include <QGraphicsEffect>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

class ScreenPaintingTest : public OffscreenUiTest {};

QWidget* filled(QWidget* parent, QColor colour, QRect frame) {
    auto* view = new QWidget(parent);
    view->setAutoFillBackground(true);
    QPalette p = view->palette();
    p.setColor(QPalette::Window, colour);
    view->setPalette(p);
    view->setGeometry(frame);
    return view;
}

// The movie at `path` playing in `preview` (320 x 240, shown) as a guest's preview plays.
PreviewLoader::Player playIn(QWidget& preview, const QString& path) {
    preview.resize(320, 240);
    preview.show();
    PreviewLoader::Player player;
    PreviewLoader::loadPreview(&preview, MimeType::mp4, std::nullopt, QUrl::fromLocalFile(path), false,
                               [&](QWidget*, PreviewLoader::Player p, PreviewLoader::Looper) { player = std::move(p); });
    return player;
}

}  // namespace

TEST_F(ScreenPaintingTest, ACutoutShowsTheViewsBelowItsWindowAndCentresItsPictureInTheWholeView) {
    QWidget screen;
    screen.resize(200, 100);
    filled(&screen, Qt::red, screen.rect());
    QImage picture(40, 40, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    auto* cutout = new RectangularCutoutView(screen.rect(), QRectF(10, 10, 60, 50), picture, QColor(Qt::black), &screen);
    cutout->showBorder = false;
    screen.show();
    const QImage shown = screen.grab().toImage();
    EXPECT_EQ(shown.pixelColor(40, 35), QColor(Qt::red));   // the window shows what is below
    EXPECT_EQ(shown.pixelColor(150, 90), QColor(Qt::black)); // the backdrop around it
    EXPECT_EQ(shown.pixelColor(100, 50), QColor(Qt::blue));  // the picture, centred in the view

    // A repaint of the right half only keeps the picture where it was.
    const QImage right = screen.grab(QRect(100, 0, 100, 100)).toImage();
    EXPECT_EQ(right.pixelColor(10, 50), QColor(Qt::blue));   // x 110
    EXPECT_EQ(right.pixelColor(50, 50), QColor(Qt::black));  // x 150
}

TEST_F(ScreenPaintingTest, AFadedInViewInsideAFadedInViewIsShownWithoutAnEffect) {
    QWidget screen;
    screen.resize(100, 100);
    QWidget* outer = filled(&screen, Qt::white, screen.rect());
    QWidget* inner = filled(outer, Qt::green, QRect(20, 20, 40, 40));
    screen.show();
    struct Case {
        const char* name;
        double duration;  // 0: set at once
    };
    for (const Case& c : {Case{"at once", 0}, Case{"animated", 0.2}}) {
        SCOPED_TRACE(c.name);
        platform::ui::setAlpha(outer, 0);
        platform::ui::setAlpha(inner, 0);
        ASSERT_TRUE(inner->graphicsEffect());
        auto fadeIn = [&] {
            platform::ui::setAlpha(outer, 1);
            platform::ui::setAlpha(inner, 1);
        };
        if (c.duration > 0) {
            platform::ui::animate(c.duration, fadeIn);
            advance(c.duration / 2);
            EXPECT_TRUE(inner->graphicsEffect());  // half way: still translucent
            advance(c.duration);
        } else {
            fadeIn();
        }
        EXPECT_FALSE(outer->graphicsEffect());
        EXPECT_FALSE(inner->graphicsEffect());
        EXPECT_EQ(screen.grab().toImage().pixelColor(40, 40), QColor(Qt::green));
    }
}

TEST_F(ScreenPaintingTest, AMovieWithSoundPlaysWhereNoAudioDeviceExists) {
    QTemporaryDir dir;
    const QString path = dir.filePath("with-sound.mp4");
    testsupport::ClipSpec spec;
    spec.frames = 60;
    spec.audio = true;
    ASSERT_TRUE(testsupport::makeClip(path, spec));
    QWidget preview;
    PreviewLoader::Player player = playIn(preview, path);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->audioOutput() != nullptr, hasAudioOutputDevice());
    // The movie runs on (a sink that could not open would end the process).
    EXPECT_TRUE(waitForCondition([&] {
        return player->position() >= 1000 || player->mediaStatus() == QMediaPlayer::EndOfMedia;
    }, 30000)) << "position " << player->position();
}

// A movie of the template's orange, as the program writes it, shows orange on
// screen: the colours a player draws match those of the file, in SD and HD
// sizes, offscreen and on a display (the ctest run under Xvfb, where Qt's own
// frame conversion goes through OpenGL).
TEST_F(ScreenPaintingTest, AMoviesColoursShowOnScreenAsTheFileHoldsThem) {
    const QColor orange(0xF2, 0x7A, 0x1A);
    QTemporaryDir dir;
    const auto expectOrange = [&](const QColor& seen, const char* where) {
        for (const auto& [name, want, got] : {std::tuple{"red", orange.red(), seen.red()},
                                              std::tuple{"green", orange.green(), seen.green()},
                                              std::tuple{"blue", orange.blue(), seen.blue()}})
            EXPECT_NEAR(got, want, 10) << where << " " << name << ": shown " << seen.name().toStdString() << " for "
                                       << orange.name().toStdString();
    };
    for (const QSize size : {QSize(320, 240), QSize(1280, 720), QSize(1920, 1080)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QString path = dir.filePath(QStringLiteral("orange-%1.mp4").arg(size.width()));
        {
            platform::MovieWriterSettings settings;
            settings.size = size;
            QString error;
            auto writer = platform::MovieWriter::create(path, settings, &error);
            ASSERT_TRUE(writer) << error.toStdString();
            QImage frame(size, QImage::Format_ARGB32);
            frame.fill(orange);
            for (int i = 0; i < 45; ++i) ASSERT_TRUE(writer->appendImage(frame, i / 30.0));
            ASSERT_TRUE(writer->finish(&error)) << error.toStdString();
        }
        QWidget preview;
        PreviewLoader::Player player = playIn(preview, path);
        ASSERT_TRUE(player);
        AVPlayerLayerView* shown = preview.findChild<AVPlayerLayerView*>();
        ASSERT_TRUE(shown);
        ASSERT_TRUE(waitForCondition([&] { return !shown->currentImage().isNull(); }, 30000));
        const QImage image = shown->currentImage();
        expectOrange(image.pixelColor(image.width() / 2, image.height() / 2), "frame");
        // What the window paints of it, faded in as the review does.
        platform::ui::setAlpha(shown->parentWidget(), 1);
        const QImage painted = preview.grab().toImage();
        expectOrange(painted.pixelColor(painted.width() / 2, painted.height() / 2), "painted");
    }
}
