// What a guest sees, as screenshots taken off a virtual display (Xvfb,
// 1366x1024) and compared with the pictures kept in screenshots/: the guest
// home, the photo countdown 1 s and 2 s in, the share card and the GIF
// countdown. The program runs with its start-up, the seed and the backend
// service on loopback; once the guest home is up the test clock takes over,
// and the camera shows one still picture, so that each shot is the same
// from run to run.
//
// A shot matches its reference when at most `differingShareAllowed` of its
// pixels differ by more than `pixelDifferenceAllowed` in a colour channel.
// A failure leaves <name>-actual.png and <name>-diff.png (differing pixels
// in red over the reference, greyed) in the build's test-results folder.
// TOLVA_RECORD_SCREENSHOTS=1 writes the shots as the new references.
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include "guest/GuestExperienceCaptureViewController.h"
#include "operator/EventRehydrationViewController.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PendingWork.h"
#include "testsupport/MainLoop.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/RingProgressView.h"

#include <QLabel>
#include <QWindow>
#include <cmath>

using namespace tolva;
using namespace tolva::e2e;
using platform::capture::CaptureDevice;
using platform::capture::CaptureDevicePtr;
using platform::capture::CaptureDeviceDiscovery;
using platform::capture::SyntheticCamera;

namespace {

const QString referenceFolder = QStringLiteral(TOLVA_SOURCE_DIR "/tolva_macos_standalone/tests/e2e/screenshots/");
const QString resultsFolder = QStringLiteral(TOLVA_RESULTS_DIR "/");

// Anti-aliased edges and the half-size scaling move a few pixels by a few
// steps; a changed digit, a missing ring or a moved card changes thousands.
constexpr int pixelDifferenceAllowed = 40;
constexpr double differingShareAllowed = 0.002;

// The synthetic camera holding one frame: every frame it hands out is the same.
class StillCamera : public CaptureDevice {
public:
    StillCamera(const QString& deviceType, platform::capture::DevicePosition position)
        : CaptureDevice(QStringLiteral("still-%1").arg(qint64(position)), deviceType, position,
                        platform::capture::MediaType::video, SyntheticCamera::standardFormats()),
          picture_(SyntheticCamera::make(1, SyntheticCamera::standardFormats(), deviceType, position)) {
        setLocalizedName(QStringLiteral("Synthetic Camera"));
    }
    QImage renderFrame(qint64, QSize size) override { return picture_->renderFrame(heldFrame, size); }
    std::vector<platform::capture::MetadataObject> facesInFrame(qint64) override {
        return picture_->facesInFrame(heldFrame);
    }
    static constexpr qint64 heldFrame = 20;

private:
    std::shared_ptr<SyntheticCamera> picture_;
};

// The still camera answers for the machine's camera while it lives.
struct StillCameraInUse {
    StillCameraInUse() {
        CaptureDeviceDiscovery::setVideoProvider([devices = std::make_shared<std::map<std::pair<QString, int>, CaptureDevicePtr>>()](
                                                     const QString& type, platform::capture::DevicePosition position) -> CaptureDevicePtr {
            if (type != platform::capture::DeviceType::builtInWideAngleCamera && type != platform::capture::DeviceType::external)
                return nullptr;
            CaptureDevicePtr& device = (*devices)[{type, int(position)}];
            if (!device) device = std::make_shared<StillCamera>(type, position);
            return device;
        });
    }
    ~StillCameraInUse() { CaptureDeviceDiscovery::setVideoProvider({}); }
};

struct Comparison {
    double differingShare = 1;
    QImage diff;
};

Comparison compare(const QImage& actualIn, const QImage& referenceIn) {
    Comparison c;
    if (actualIn.size() != referenceIn.size()) return c;
    const QImage actual = actualIn.convertToFormat(QImage::Format_RGB32);
    const QImage reference = referenceIn.convertToFormat(QImage::Format_RGB32);
    c.diff = QImage(actual.size(), QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(c.diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int most = std::max({std::abs(qRed(a[x]) - qRed(r[x])), std::abs(qGreen(a[x]) - qGreen(r[x])),
                                       std::abs(qBlue(a[x]) - qBlue(r[x]))});
            const int grey = qGray(r[x]) / 3 + 150;
            if (most > pixelDifferenceAllowed) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    c.differingShare = double(differing) / (qint64(actual.width()) * actual.height());
    return c;
}

// The shot as kept: half the display's size.
QImage kept(const QImage& shot) {
    return shot.scaled(shot.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// The shot against its reference (or recorded as it, when asked).
void expectMatchesReference(const QImage& shot, const QString& name) {
    ASSERT_FALSE(shot.isNull()) << name.toStdString() << ": nothing grabbed";
    const QImage actual = kept(shot);
    const QString referencePath = referenceFolder + name + QStringLiteral(".png");
    if (qEnvironmentVariableIntValue("TOLVA_RECORD_SCREENSHOTS") == 1) {
        ASSERT_TRUE(QDir().mkpath(referenceFolder));
        ASSERT_TRUE(actual.save(referencePath)) << referencePath.toStdString();
        std::printf("[screenshot] recorded %s\n", qUtf8Printable(referencePath));
        return;
    }
    const QImage reference(referencePath);
    ASSERT_FALSE(reference.isNull()) << "no reference " << referencePath.toStdString()
                                     << " (TOLVA_RECORD_SCREENSHOTS=1 records it)";
    const Comparison c = compare(actual, reference);
    std::printf("[screenshot] %s: %.4f%% of pixels differ\n", qUtf8Printable(name), c.differingShare * 100);
    if (c.differingShare <= differingShareAllowed) return;
    QDir().mkpath(resultsFolder);
    actual.save(resultsFolder + name + QStringLiteral("-actual.png"));
    if (!c.diff.isNull()) c.diff.save(resultsFolder + name + QStringLiteral("-diff.png"));
    ADD_FAILURE() << name.toStdString() << ": " << c.differingShare * 100 << "% of pixels differ from "
                  << referencePath.toStdString() << " (allowed " << differingShareAllowed * 100 << "%, size "
                  << actual.width() << "x" << actual.height() << " against " << reference.width() << "x"
                  << reference.height() << "); see " << resultsFolder.toStdString() << name.toStdString()
                  << "-actual.png and -diff.png";
}

// The program's window as the display shows it, once it is painted: two
// grabs in a row agree (time stands still under the test clock).
QImage grabShown(QWidget* window) {
    QImage last;
    QImage shot;
    waitForCondition([&] {
        window->repaint();
        QCoreApplication::processEvents();
        shot = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const bool same = !last.isNull() && shot == last;
        last = shot;
        return same;
    }, 5000);
    return shot;
}

// The test clock moves in small steps; the main queue, the animations and
// the work the program started on its queues run out before each step.
void advance(double seconds) {
    const int steps = std::max(1, int(std::ceil(seconds / 0.05 - 1e-9)));
    for (int i = 0; i < steps; ++i) {
        testsupport::spinUntil([] { return platform::pending::backgroundBlockCount() == 0 && platform::pending::mainBlockCount() == 0; },
                               500);
        platform::Clock::shared().advance(platform::seconds(seconds / steps));
        platform::ui::advanceAnimations();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

// Moves the clock 0.1 s at a time until `done`, for at most `maxSeconds` of
// test clock (real work in between is waited for, within bounds).
bool advanceUntil(const std::function<bool()>& done, double maxSeconds) {
    for (double t = 0; t < maxSeconds; t += 0.1) {
        if (done()) return true;
        advance(0.1);
    }
    return done();
}

// The test clock for the guard's life; real time again before the program
// is switched off.
struct ManualClock {
    ManualClock() { platform::Clock::shared().setManual(true); }
    ~ManualClock() { platform::Clock::shared().setManual(false); }
};

// A button one can tap inside `in`, named by its accessible name or title.
QAbstractButton* tappable(QWidget* in, const QString& name) { return button(in, name); }

// The share of a circle's length (radius r about c) where the picture differs
// from what lies `inward` pixels nearer the centre: the ring drawn.
double ringDrawn(const QImage& shot, QPointF c, double r, double inward) {
    int drawn = 0;
    const int samples = 360;
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * M_PI * i / samples;
        const QPoint on = QPointF(c.x() + r * std::sin(a), c.y() - r * std::cos(a)).toPoint();
        const QPoint in = QPointF(c.x() + (r - inward) * std::sin(a), c.y() - (r - inward) * std::cos(a)).toPoint();
        if (!shot.rect().contains(on) || !shot.rect().contains(in)) continue;
        const QRgb p = shot.pixel(on), q = shot.pixel(in);
        if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60) ++drawn;
    }
    return double(drawn) / samples;
}

// The share of the rectangle's pixels near `colour`.
double shareNear(const QImage& shot, QRect r, QColor colour) {
    r &= shot.rect();
    if (r.isEmpty()) return 0;
    int near = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = shot.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40 &&
                std::abs(p.blue() - colour.blue()) < 40)
                ++near;
        }
    return double(near) / (r.width() * r.height());
}

QRect onWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// What the countdown shows in a shot: the digit's share of its label in the
// digit's colour, the ring's drawn share, and the digit's label as seen.
struct CountdownSeen {
    double digitInk = 0;
    double ring = 0;
    QImage digit;
};

CountdownSeen countdownIn(const QImage& shot, GuestExperienceCaptureViewController* screen) {
    CountdownSeen seen;
    QLabel* digits = screen->digitsLabel();
    auto* ring = screen->progressView() ? screen->progressView()->findChild<RingProgressView*>() : nullptr;
    if (!digits || !ring) return seen;
    const QRect digitRect = onWindow(digits);
    seen.digitInk = shareNear(shot, digitRect, digits->palette().color(QPalette::WindowText));
    seen.digit = shot.copy(digitRect);
    const auto g = RingProgressView::geometry(QSizeF(ring->size()), ring->ringWidth);
    seen.ring = ringDrawn(shot, QRectF(onWindow(ring)).center(), g.r, g.w);
    return seen;
}

// From the home screen with its card open or closed: the guest taps the
// capture type's tile, then the shutter; the capture screen once its
// countdown has started.
void startCountdown(ProgramRun& run, const QString& captureType, GuestExperienceCaptureViewController*& capture) {
    using HomeState = GuestExperienceHomeViewController::State;
    GuestExperienceHomeViewController* home = nullptr;
    ASSERT_TRUE(advanceUntil([&] {
        home = shown<GuestExperienceHomeViewController>(run.guest->current);
        return home && home->appeared && !run.guest->isLoadingNext && !home->presentedViewController() &&
               home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing;
    }, 30)) << "no home screen";
    run.home = home;
    if (home->state() == HomeState::cardClosed) {
        ASSERT_TRUE(home->tapShouldBegin());
        home->tapped();
    }
    const auto card = [&]() -> QWidget* {
        platform::ui::ViewController* c = home->bottomCardContainer()->currentCard;
        return c && c->isViewLoaded() ? c->view() : nullptr;
    };
    ASSERT_TRUE(advanceUntil([&] { return tappable(card(), captureType) != nullptr; }, 10))
        << "no " << captureType.toStdString() << " tile among " << buttonNames(card());
    tappable(card(), captureType)->click();
    ASSERT_TRUE(advanceUntil([&] {
        return home->state() == HomeState::showingButton && home->shutterButton && home->shutterButton->isVisible() &&
               home->shutterButton->isEnabled();
    }, 10));
    home->shutterButton->click();
    ASSERT_TRUE(advanceUntil([&] {
        capture = run.guest->state == GuestExperienceRootViewController::GuestState::capture()
                      ? qobject_cast<GuestExperienceCaptureViewController*>(run.guest->current)
                      : nullptr;
        return capture && capture->countdownsStarted() == 1;
    }, 10)) << "no countdown";
}

// The launch card over the guest home, once it offers OK.
QAbstractButton* launchCardOK(ProgramRun& run) {
    for (platform::ui::ViewController* by : {static_cast<platform::ui::ViewController*>(run.home),
                                             static_cast<platform::ui::ViewController*>(run.guest),
                                             static_cast<platform::ui::ViewController*>(run.root)})
        if (auto* card = qobject_cast<EventRehydrationViewController*>(by->presentedViewController()); card && card->isViewLoaded())
            return tappable(card->view(), "OK");
    return nullptr;
}

}  // namespace

TEST(GuestScreenshots, HomeCountdownsAndShareCardLookAsTheirReferences) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    StillCameraInUse still;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString seed = photoAndGifSeed(dir, 3);
    ASSERT_FALSE(seed.isEmpty());
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seed));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    QWidget* window = run.guest->view()->window();
    ASSERT_TRUE(window);
    ASSERT_EQ(window->size(), QSize(1366, 1024)) << "the display is not 1366x1024";

    // From here on the test clock. The operator lets guests in from the
    // launch card; the home's card settles.
    ManualClock manual;
    ASSERT_TRUE(advanceUntil([&] { return launchCardOK(run) != nullptr; }, 20)) << "no launch card with OK";
    launchCardOK(run)->click();
    ASSERT_TRUE(advanceUntil([&] {
        return !run.home->presentedViewController() && run.home->bottomCardContainer()->currentCard &&
               run.home->state() != GuestExperienceHomeViewController::State::cardChangingOrTemplateSelectionCardShowing &&
               platform::ui::runningAnimationCount() == 0;
    }, 10));
    advance(1.0);
    ASSERT_NO_FATAL_FAILURE(expectMatchesReference(grabShown(window), QStringLiteral("guest-home")));

    // The photo countdown, 1 s and 2 s in.
    GuestExperienceCaptureViewController* capture = nullptr;
    ASSERT_NO_FATAL_FAILURE(startCountdown(run, QStringLiteral("Photo"), capture));
    advance(1.0);
    const QImage oneSecond = grabShown(window);
    const CountdownSeen at1 = countdownIn(oneSecond, capture);
    ASSERT_TRUE(capture->digitsLabel());
    EXPECT_EQ(capture->digitsLabel()->text(), "2");
    advance(1.0);
    const QImage twoSeconds = grabShown(window);
    const CountdownSeen at2 = countdownIn(twoSeconds, capture);
    EXPECT_EQ(capture->digitsLabel()->text(), "1");
    // On the display: the digit in its colour, the ring drawn and shrinking.
    EXPECT_GT(at1.digitInk, 0.03);
    EXPECT_GT(at2.digitInk, 0.03);
    EXPECT_NE(at1.digit, at2.digit) << "the digit does not change on the display";
    EXPECT_GT(at1.ring, 0.5);
    EXPECT_GT(at2.ring, 0.1);
    EXPECT_LT(at2.ring, at1.ring);
    std::printf("[screenshot] countdown: digit ink %.3f / %.3f, ring drawn %.3f / %.3f\n", at1.digitInk, at2.digitInk,
                at1.ring, at2.ring);
    // The tolerance tells a second of countdown apart.
    const double secondApart = compare(kept(oneSecond), kept(twoSeconds)).differingShare;
    std::printf("[screenshot] 1 s against 2 s: %.4f%% of pixels differ\n", secondApart * 100);
    EXPECT_GT(secondApart, 5 * differingShareAllowed);
    ASSERT_NO_FATAL_FAILURE(expectMatchesReference(oneSecond, QStringLiteral("photo-countdown-1s")));
    ASSERT_NO_FATAL_FAILURE(expectMatchesReference(twoSeconds, QStringLiteral("photo-countdown-2s")));

    // The photo is taken; the guest goes on to the share card.
    GuestExperienceActionsCardViewController* share = nullptr;
    ASSERT_NO_FATAL_FAILURE(goToShareCard(run, [](const std::function<bool()>& done) { return advanceUntil(done, 60); }, share));
    advance(1.0);
    // Above the card the guest's creation, in its own proportions: the
    // photo in the seeded template, as the display shows it.
    const GuestSessionFile::Ptr photoFile = sessionPhoto(Current::guestSession());
    ASSERT_TRUE(photoFile);
    const QImage photo(photoFile->url.toLocalFile());
    ASSERT_FALSE(photo.isNull());
    const auto creation = [&]() -> QWidget* {
        QWidget* shownMedium = run.guest->current ? viewWithTag(run.guest->current->view(), 100) : nullptr;
        return shownMedium && shownMedium->isVisible() ? shownMedium : nullptr;
    };
    const ShownDifference shownCreation = shownDifference(creation, seededTemplateComposition(photo));
    EXPECT_LT(shownCreation.difference, 12.0) << "the creation above the share card is not the photo in its template";
    if (QWidget* shownMedium = creation()) {
        EXPECT_NEAR(double(shownMedium->width()) / shownMedium->height(), 1200.0 / 1800.0, 0.02)
            << "shown at " << shownMedium->width() << "x" << shownMedium->height();
    }
    // Behind the creation the guest's background fills the screen above the
    // card: shown unscaled, its image is no smaller than that area.
    if (auto* background = run.guest->view()->findChild<QLabel*>(QStringLiteral("guestRootBackground"))) {
        const QSize image = background->pixmap().deviceIndependentSize().toSize();
        EXPECT_TRUE(image.width() >= background->width() && image.height() >= background->height())
            << "a " << image.width() << "x" << image.height() << " background in " << background->width() << "x"
            << background->height();
    } else {
        ADD_FAILURE() << "no guest background";
    }
    ASSERT_NO_FATAL_FAILURE(expectMatchesReference(grabShown(window), QStringLiteral("share-card")));

    // The guest is done; the next takes a GIF: its countdown 1 s in.
    ASSERT_TRUE(advanceUntil([&] { return tappable(share->view(), "Done") != nullptr; }, 10))
        << "no Done among " << buttonNames(share->view());
    tappable(share->view(), "Done")->click();
    ASSERT_NO_FATAL_FAILURE(startCountdown(run, QStringLiteral("GIF"), capture));
    advance(1.0);
    const QImage gif = grabShown(window);
    const CountdownSeen gifSeen = countdownIn(gif, capture);
    EXPECT_GT(gifSeen.digitInk, 0.03);
    EXPECT_GT(gifSeen.ring, 0.5);
    ASSERT_NO_FATAL_FAILURE(expectMatchesReference(gif, QStringLiteral("gif-countdown")));

    // The guest cancels.
    if (auto* wrapper = qobject_cast<ButtonShadowWrapper*>(capture->cancelButton()); wrapper && wrapper->button)
        wrapper->button->click();
    advance(2.0);
}
