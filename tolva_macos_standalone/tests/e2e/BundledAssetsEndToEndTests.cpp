// The built-in assets in the running program on a display (Xvfb), with the
// program's start-up, the seed and the backend service on loopback: the
// seeded event names no attract screen, so an idle kiosk shows the built-in
// one with its text layer and its playing video; the seeded template offers
// the transparent scene, which the scene step draws behind the cut-out guest.
// One program run per process: each case runs on its own (see guestroot.cmake).
#include "operator/EventRehydrationViewController.h"
#include "assets/bundled/BundledAssets.h"
#include "guest/AttractScreenView.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "imaging/PersonMatteProvider.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/cloud/SetOptions.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/e2e/PictureDifference.h"
#include "widgets/AVPlayerLayerView.h"
#include "widgets/CollectionView.h"
#include "widgets/ImageCells.h"
#include "widgets/ImageView.h"

#include <QMediaPlayer>

using namespace tolva;
using namespace tolva::e2e;

namespace {

QString builtIn(const char* name) { return QDir(DownloadManager::programAssetFolder()).filePath(QLatin1String(name)); }

// The smallest rectangle holding every pixel that `keep` accepts.
QRect boundsOf(const QImage& image, const std::function<bool(QRgb)>& keep) {
    QRect bounds;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (keep(row[x])) bounds |= QRect(x, y, 1, 1);
    }
    return bounds;
}

}  // namespace

TEST(BundledAssetsEndToEnd, TheDefaultAttractScreenShowsItsTextLayerAndPlaysItsVideo) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    // The operator gives the seeded event an attract-screen delay.
    platform::cloud::Database::database()
        ->document("events-v1/seed-event")
        .setData({{"settings", QVariantMap{{"attractScreenDelay", 120.0}}}}, platform::cloud::SetOptions::merge());
    ASSERT_TRUE(runUntil([] {
        const auto event = Event::cache().constFind("seed-event");
        return event != Event::cache().constEnd() && event->settings._attractScreenDelay == 120.0;
    }));
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    GuestExperienceHomeViewController* home = run.home;
    // The operator confirms the event's check screen with "OK".
    RoundedButton* ok = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* check = qobject_cast<EventRehydrationViewController*>(home->presentedViewController());
        ok = check ? check->button("OK") : nullptr;
        return ok && ok->isVisible() && ok->isEnabled();
    }));
    ok->click();
    // The card opens by itself. The guest walks away (the synthetic camera
    // shows no face), and the idle time-out, forced, closes the card onto
    // the attract screen, which stays.
    const auto camera = Current::camera();
    ASSERT_TRUE(camera);
    const auto synthetic = std::dynamic_pointer_cast<platform::capture::SyntheticCamera>(camera->device());
    ASSERT_TRUE(synthetic);
    synthetic->setShowsFace(false);
    ASSERT_TRUE(runUntil([&] {
        return home->state() == GuestHomeState::mediaSelectionCardShowing && !home->presentedViewController();
    })) << (home->presentedViewController() ? home->presentedViewController()->typeName().toStdString() : "");
    home->closeCard(false, true);
    AttractScreenView* attract = nullptr;
    ASSERT_TRUE(runUntil([&] {
        attract = home->attractScreenView;
        return attract && platform::ui::displayedAlpha(attract) == 1.0 && attract->isVisible() && attract->imageview &&
               attract->imageview->image() && !attract->imageview->image()->isNull();
    }));
    ASSERT_TRUE(attract->attractScreen);
    EXPECT_EQ(attract->attractScreen->name, "Default");

    // The still layers: the black ground and the text layer in its slot.
    const QImage composite = attract->imageview->image()->convertToFormat(QImage::Format_ARGB32);
    const QImage text(builtIn(bundledassets::textLayer));
    ASSERT_FALSE(text.isNull());
    const QSizeF size = composite.size();
    const QRectF slot(size.width() * 0.0959, size.height() * 0.2822, size.width() * 0.8081, size.height() * 0.4355);
    const auto lit = [](QRgb p) { return qRed(p) > 24 || qGreen(p) > 24 || qBlue(p) > 24; };
    const QRect drawn = boundsOf(composite, lit);
    ASSERT_FALSE(drawn.isEmpty()) << "the text layer is not drawn";
    EXPECT_TRUE(slot.adjusted(-2, -2, 2, 2).contains(QRectF(drawn))) << "drawn outside its slot";
    // Where it is drawn it is the text layer's picture, fitted.
    QImage expected(text.size(), QImage::Format_ARGB32);
    expected.fill(Qt::black);
    QPainter(&expected).drawImage(0, 0, text);
    const QRect letters = boundsOf(expected, lit);
    const double scale = std::min(slot.width() / text.width(), slot.height() / text.height());
    EXPECT_NEAR(drawn.width(), letters.width() * scale, 4);
    EXPECT_NEAR(drawn.height(), letters.height() * scale, 4);
    EXPECT_LT(meanDifference(composite.copy(drawn),
                             expected.copy(letters).scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              12.0);

    // And the display shows it, once the window's paint has reached it.
    QWidget* window = attract->window();
    const QPoint origin = attract->mapTo(window, QPoint(0, 0));
    const QImage shownComposite = composite.scaled(attract->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double difference = 255;
    runUntil([&] {
        const QImage screenshot =
            window->screen()->grabWindow(window->winId(), origin.x(), origin.y(), attract->width(), attract->height()).toImage();
        difference = screenshot.size() == shownComposite.size() ? meanDifference(screenshot, shownComposite) : 255;
        return difference < 4.0;
    }, 10000);
    EXPECT_LT(difference, 4.0) << "the display does not show the attract screen's still layers";

    // The video layer: the built-in file, looping, its frames reaching the view.
    QMediaPlayer* player = attract->player();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->source(), QUrl::fromLocalFile(builtIn(bundledassets::video)));
    EXPECT_EQ(player->loops(), int(QMediaPlayer::Infinite));
    ASSERT_TRUE(attract->playerView);
    EXPECT_EQ(player->videoSink(), attract->playerView->playerLayer());
    ASSERT_TRUE(runUntil([&] { return player->playbackState() == QMediaPlayer::PlayingState; }, 20000));
    QImage first;
    ASSERT_TRUE(runUntil([&] {
        first = attract->playerView->currentImage();
        return !first.isNull();
    }, 20000)) << "no frame of the video reached its view; player error: " << player->errorString().toStdString();
    EXPECT_EQ(first.size(), QSize(1280, 720));
    // It plays: a later frame shows the lights moved.
    QImage later;
    ASSERT_TRUE(runUntil([&] {
        later = attract->playerView->currentImage();
        return !later.isNull() && later.size() == first.size() && meanDifference(later, first) > 0.5;
    }, 20000));
}

TEST(BundledAssetsEndToEnd, TheSeededTemplatesTransparentSceneIsDrawnInTheSceneStep) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    // The segmentation model finds no person in the synthetic camera's
    // drawn figure: the person stands in its middle, as an ellipse.
    struct Matte {
        Matte() {
            setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) -> std::optional<QImage> {
                QImage matte(image.size(), QImage::Format_Grayscale8);
                matte.fill(0);
                QPainter p(&matte);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::white);
                p.drawEllipse(QRectF(image.rect()).adjusted(image.width() * 0.3, image.height() * 0.2, -image.width() * 0.3, 0));
                return matte;
            });
        }
        ~Matte() { setPersonMatteProvider({}); }
    };
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    const Matte person;
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    GuestExperiencePreviewViewController* preview = run.preview;
    // The guest's photo was cut out (the template offers a scene), so the
    // scene step comes first.
    using Interaction = GuestExperiencePreviewViewController::Interaction;
    ASSERT_FALSE(preview->interactions.empty());
    ASSERT_EQ(preview->interactions.front(), Interaction::dudidEzorurion) << "no scene step";
    GuestExperienceDudidEzorurionCard* card = nullptr;
    ASSERT_TRUE(runUntil([&] {
        card = qobject_cast<GuestExperienceDudidEzorurionCard*>(preview->bottomCardContainer()->currentCard);
        return card && card->collectionView && card->isVisible();
    }));
    // Offered: no scene, then the transparent one.
    const auto& grid = card->scenesCollectionViewDelegate();
    ASSERT_EQ(grid->scenes.size(), 1u);
    EXPECT_EQ(grid->scenes.front().storagePath, "BUNDLED:transparentScene.png");
    ASSERT_EQ(grid->numberOfItems(card->collectionView, 0), 2);
    // Its picture: the guest cut out, on nothing.
    ImageCellWithButton* cell = nullptr;
    ASSERT_TRUE(runUntil([&] {
        cell = qobject_cast<ImageCellWithButton*>(card->collectionView->cellForItem(IndexPath{0, 1}));
        return cell && cell->imageview->image() && !cell->imageview->image()->isNull();
    })) << "the transparent scene's picture is not drawn";
    const QImage picture = cell->imageview->image()->convertToFormat(QImage::Format_ARGB32);
    int clear = 0, opaque = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int a = qAlpha(picture.pixel(x, y));
            clear += a == 0;
            opaque += a == 255;
        }
    EXPECT_GT(clear, 0) << "no scene shows through";
    EXPECT_GT(opaque, 0) << "no guest drawn";
}
