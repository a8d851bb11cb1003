// The camera settings screen in the whole program on a display (Xvfb): the
// seeded event, given a black-and-white look, runs; the operator confirms
// its check screen, holds the guest screen to open the event menu, opens the
// camera settings, changes the exposure and takes a test photo with the
// synthetic camera. The photo is shown with the event's look and no guest
// session's folder gains a file.
#include "tests/e2e/EventMenuSupport.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include "capture/VideoPreviewView.h"
#include "model/EventSettings.h"
#include "operator/CameraSettingsViewController.h"
#include "operator/EventMenuViewController.h"
#include "operator/EventRehydrationViewController.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/Folders.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"

#include <QDirIterator>
#include <algorithm>
#include <QTest>

using namespace tolva;
using namespace tolva::e2e;

namespace {

// Every file under the guest sessions' folders.
QStringList sessionFiles() {
    QStringList out;
    QDirIterator it(QDir(platform::Folders::temporary()).filePath(QStringLiteral("guestSession")), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    out.sort();
    return out;
}

// How far a picture is from grey: the largest channel spread of its pixels,
// sampled on a grid.
int colourSpread(const QImage& image) {
    int spread = 0;
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 40))
        for (int x = 0; x < image.width(); x += std::max(1, image.width() / 40)) {
            const QColor c = image.pixelColor(x, y);
            spread = std::max(spread, std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}));
        }
    return spread;
}

// The spread of a picture's grey levels, sampled on the same grid: a flat
// (black) picture has none.
int lightRange(const QImage& image) {
    int low = 255, high = 0;
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 40))
        for (int x = 0; x < image.width(); x += std::max(1, image.width() / 40)) {
            const int grey = qGray(image.pixel(x, y));
            low = std::min(low, grey);
            high = std::max(high, grey);
        }
    return std::max(0, high - low);
}

}  // namespace

TEST(CameraSettingsEndToEnd, ATestPhotoFromTheEventMenuShowsTheEventsLookAndIsNeverStored) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    QTemporaryDir seedDir;
    const QString seedFile = writeSeed(seedDir, seedWithEvent([](QJsonObject& data) {
        // The seed's event has no settings of its own: a whole set, so that they are read.
        QJsonObject settings = QJsonObject::fromVariantMap(EventSettings().encode());
        settings.insert("imageFilterType", "blackAndWhitePunchy");
        data.insert("settings", settings);
    }));
    ASSERT_FALSE(seedFile.isEmpty());
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_TRUE(Current::event());
    ASSERT_EQ(Current::event()->settings.imageFilterType, QStringLiteral("blackAndWhitePunchy"));

    EventMenuViewController* menu = nullptr;
    ASSERT_NO_FATAL_FAILURE(confirmCheckAndOpenEventMenu(run, menu));
    const QStringList before = sessionFiles();

    // "Camera Settings" opens the real screen, once.
    RoundedButton* row = nullptr;
    ASSERT_TRUE(runUntil([&] {
        row = nullptr;
        if (menu->isViewLoaded())
            for (auto* b : menu->view()->findChildren<RoundedButton*>())
                if (b->accessibleName() == QStringLiteral("Camera Settings") && b->isVisible()) row = b;
        return row != nullptr;
    }));
    click(row);
    CameraSettingsViewController* screen = nullptr;
    ASSERT_TRUE(runUntil([&] {
        screen = presentedOver<CameraSettingsViewController>(run.root);
        return screen && screen->isViewLoaded() && screen->testPhotoButton && screen->testPhotoButton->isVisible() &&
               screen->testPhotoButton->isEnabled();
    }));
    EXPECT_FALSE(screen->isTarnwell);
    int screens = 0;
    for (auto* p = run.root->presentedViewController(); p; p = p->presentedViewController())
        if (qobject_cast<CameraSettingsViewController*>(p)) ++screens;
    EXPECT_EQ(screens, 1);
    // The search's status comes once the USB camera browser has answered.
    EXPECT_TRUE(runUntil([&] { return screen->helpButtonExternal->text() == QStringLiteral("USB camera: searching..."); },
                         10000))
        << screen->helpButtonExternal->text().toStdString();

    // The exposure, half a stop up, then back to the card.
    click(screen->exposureButton);
    ASSERT_TRUE(runUntil([&] { return screen->exposureSlider && screen->exposureSlider->isVisible(); }));
    screen->exposureSlider->setSliderPosition(0.5f);
    EXPECT_EQ(screen->exposureValueLabel->text(), "0.50");
    auto* done = screen->view()->findChild<RoundedButton*>("done");
    ASSERT_TRUE(done);
    click(done);
    ASSERT_TRUE(runUntil([&] { return screen->testPhotoButton && screen->testPhotoButton->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return std::abs(Current::camera()->device()->exposureTargetBias() - 0.5f) < 1e-3; }, 10000));

    // The test photo: the synthetic camera's colourful picture through the
    // event's black-and-white look, shown frozen under the red label.
    const auto synthetic = std::dynamic_pointer_cast<platform::capture::SyntheticCamera>(Current::camera()->device());
    ASSERT_TRUE(synthetic);
    EXPECT_GT(colourSpread(synthetic->renderFrame(0, QSize(320, 240))), 40);
    QWidget* window = screen->view()->window();
    const QRect area = screen->topContainer->geometry().adjusted(40, 120, -40, -40);
    const QPoint origin = screen->view()->mapTo(window, area.topLeft());
    const auto grab = [&] {
        return window->screen()->grabWindow(window->winId(), origin.x(), origin.y(), area.width(), area.height()).toImage();
    };
    click(screen->testPhotoButton);
    ASSERT_TRUE(runUntil([&] { return screen->shownTestPhoto.has_value(); }, 60000));
    ASSERT_TRUE(runUntil([&] { return platform::ui::displayedAlpha(screen->previewView) == 1.0; }, 10000));
    EXPECT_LE(colourSpread(*screen->shownTestPhoto), 8);
    EXPECT_GT(lightRange(*screen->shownTestPhoto), 40);
    // The display shows it: the live view stands still on a grey picture.
    VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView();
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->isLocked());
    QImage grabbed;
    EXPECT_TRUE(runUntil([&] {
        grabbed = grab();
        return !grabbed.isNull() && colourSpread(grabbed) <= 12 && lightRange(grabbed) > 40;
    }, 10000)) << "spread " << colourSpread(grabbed) << ", light range " << lightRange(grabbed);
    EXPECT_TRUE(screen->testPhotoButton->isEnabled());
    // Nothing of it stored.
    EXPECT_EQ(sessionFiles(), before);

    // Close returns to the controls, a second close leaves the screen.
    click(screen->closeButton->button());
    ASSERT_TRUE(runUntil([&] { return platform::ui::displayedAlpha(screen->previewView) == 0.0; }, 10000));
    QPointer<CameraSettingsViewController> gone(screen);
    click(screen->closeButton->button());
    ASSERT_TRUE(runUntil([&] { return !presentedOver<CameraSettingsViewController>(run.root); }, 10000));
    EXPECT_EQ(sessionFiles(), before);
    EXPECT_NEAR(AppleCameraSettings::decode(Current::deviceSettings()->appleCameraSettingsPhoto).exposureBias, 0.5, 1e-3);
}
