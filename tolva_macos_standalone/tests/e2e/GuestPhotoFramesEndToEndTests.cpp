// The synthetic camera's pictures through a guest's whole way on a display
// (Xvfb), with the program's start-up, the seed and the backend service on
// loopback: two guests' photos taken seconds apart differ, each stored photo
// is the camera's frame at the shot (after the shutter was pressed, before
// the live view froze on the frame it showed), and the frames of a GIF
// guest's movie differ.
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestExperienceCaptureViewController.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/media/MovieReader.h"

#include <QImageReader>

using namespace tolva;
using namespace tolva::e2e;

namespace {

qint64 cameraFrame() {
    const auto camera = Current::camera();
    return camera ? camera->session()->currentFrameIndex() : -1;
}

// The live view's picture each time it freezes: the first paint of the
// view once it is locked, with the camera's frame count at that paint and
// at the shutter's press before it (the capture screen's flash appears).
class FrozenFrames : public QObject {
public:
    struct Frozen {
        QImage shown;
        qint64 cameraFrame = 0;
        qint64 pressedFrame = -1;
        std::chrono::steady_clock::time_point at;
    };
    FrozenFrames() { QCoreApplication::instance()->installEventFilter(this); }
    ~FrozenFrames() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<Frozen> frozen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            const auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->property("tolva.tag").toInt() == GuestExperienceCaptureViewController::flashViewTag)
                pressedFrame_ = cameraFrame();
            return false;
        }
        if (event->type() != QEvent::Paint) return false;
        auto* view = qobject_cast<VideoPreviewView*>(watched);
        if (!view) return false;
        if (view->isLocked() && !wasLocked_)
            frozen.push_back({view->image(), cameraFrame(), pressedFrame_, std::chrono::steady_clock::now()});
        wasLocked_ = view->isLocked();
        return false;
    }

private:
    bool wasLocked_ = false;
    qint64 pressedFrame_ = -1;
};

// How far back (in frames, 30 a second) the frozen live view and the photo
// are looked for: the screen shows the camera's frames a little late, the
// more so on a loaded machine.
constexpr qint64 framesLookedBack = 150;

// The camera's frame, among frames `from` to `to`, that `picture` is closest
// to (its mirror image counts too), and how far apart they are.
struct FrameMatch {
    qint64 frame = -1;
    double difference = 255;
};
FrameMatch closestFrame(const QImage& picture, qint64 from, qint64 to) {
    FrameMatch best;
    const auto camera = Current::camera();
    if (!camera || picture.isNull()) return best;
    const QImage small = picture.scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (qint64 k = std::max<qint64>(0, from); k <= to; ++k) {
        const QImage frame = camera->device()->renderFrame(k, picture.size()).scaled(small.size(), Qt::IgnoreAspectRatio,
                                                                                   Qt::SmoothTransformation);
        for (const QImage& candidate : {frame, frame.mirrored(true, false)}) {
            const double d = meanDifference(small, candidate);
            if (d < best.difference) best = {k, d};
        }
    }
    return best;
}

// The program's search for a dedicated camera, of the run's own and ending
// with it (the library's shared search lives as long as the process, its IP
// check every two seconds with it). At the end the Wi-Fi search is off, so
// that no teardown searches again.
struct RunsOwnCameraSearch {
    RunsOwnCameraSearch() { TarnwellManager::shared().setDiscovery(TarnwellCore::TWLCameraDiscovery::create()); }
    ~RunsOwnCameraSearch() {
        if (auto device = Current::deviceSettings()) {
            device->searchWifiForCameras = false;
            Current::setDeviceSettings(device);
        }
        TarnwellManager::shared().discovery()->stopSearching();
        TarnwellManager::shared().setDiscovery(nullptr);
    }
};

// The guest goes on to the share card and is done: the home screen comes back.
void finishGuest(ProgramRun& run) {
    run.session.reset();
    GuestExperienceActionsCardViewController* share = nullptr;
    ASSERT_NO_FATAL_FAILURE(goToShareCard(run, [](const std::function<bool()>& done) { return runUntil(done); }, share));
    ASSERT_NO_FATAL_FAILURE(tap([&] { return share->view(); }, QStringLiteral("Done")));
    ASSERT_TRUE(runUntil([&] { return shown<GuestExperienceHomeViewController>(run.guest->current) != nullptr; }, 30000));
}

}  // namespace

TEST(GuestPhotoFramesEndToEnd, PhotosSecondsApartDifferEachIsTheFrameShownAtTheShutterAndAGifsFramesDiffer) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString seed = photoAndGifSeed(dir, 1);
    ASSERT_FALSE(seed.isEmpty());
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seed));
    const RunsOwnCameraSearch search;
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    FrozenFrames frozen;

    // Two guests, one photo each.
    std::vector<QImage> photos;
    std::vector<FrozenFrames::Frozen> atShutter;
    for (int guest = 1; guest <= 2; ++guest) {
        SCOPED_TRACE("guest " + std::to_string(guest));
        frozen.frozen.clear();
        ASSERT_NO_FATAL_FAILURE(run.takePhoto(QStringLiteral("Photo")));
        ASSERT_NO_FATAL_FAILURE(run.waitForReview());
        ASSERT_FALSE(frozen.frozen.empty()) << "the live view never froze at the shutter";
        atShutter.push_back(frozen.frozen.front());
        photos.push_back(run.photo);
        // The frame the live view froze on and the stored photo, found among
        // the camera's frames.
        const FrozenFrames::Frozen& shot = frozen.frozen.front();
        const qint64 seen = shot.cameraFrame;
        ASSERT_GE(shot.pressedFrame, 0) << "no flash at the shutter";
        const FrameMatch shown = closestFrame(shot.shown, seen - framesLookedBack, seen);
        const FrameMatch stored = closestFrame(run.photo, seen - framesLookedBack, seen);
        std::printf("[frames] guest %d: camera at frame %lld at the press, %lld at the freeze; shown frame %lld (%.2f), "
                    "stored frame %lld (%.2f)\n",
                    guest, qlonglong(shot.pressedFrame), qlonglong(seen), qlonglong(shown.frame), shown.difference,
                    qlonglong(stored.frame), stored.difference);
        EXPECT_LT(shown.difference, 3.0) << "the frozen live view is none of the camera's frames";
        EXPECT_LT(stored.difference, 3.0) << "the stored photo is none of the camera's frames";
        // It is the camera's frame at the shot: the camera takes it once the
        // shutter is pressed, and the screen freezes once it has it. (How far
        // behind the camera the screen is, is the display's latency, which
        // load stretches: the frozen view may be older than the photo.)
        EXPECT_GE(stored.frame, shot.pressedFrame) << "the stored photo is older than the press of the shutter";
        EXPECT_LE(stored.frame, seen) << "the stored photo is newer than the camera's frame at the freeze";
        EXPECT_GT(stored.frame, 0);
        ASSERT_NO_FATAL_FAILURE(finishGuest(run));
    }
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_GE(platform::ui::PaintMoments::seconds(atShutter[0].at, atShutter[1].at), 1.0);
    EXPECT_GT(meanDifference(photos[0], photos[1]), 5.0) << "two photos taken seconds apart are alike";

    // A GIF: its photos and the frames of its movie differ from each other.
    frozen.frozen.clear();
    ASSERT_NO_FATAL_FAILURE(run.takePhoto(QStringLiteral("GIF")));
    ASSERT_TRUE(runUntil([&] {
        const auto session = Current::guestSession();
        if (!session) return false;
        session->semaphore.wait();
        bool movie = false;
        for (const auto& f : session->filesToUpload) movie = movie || (f && f->mimeType == MimeType::mp4);
        session->semaphore.signal();
        return movie;
    })) << "no GIF movie";
    const auto session = Current::guestSession();
    QStringList stills;
    QString movie;
    session->semaphore.wait();
    for (const auto& f : session->filesToUpload)
        if (f && f->mimeType == MimeType::mp4) movie = f->url.toLocalFile();
        else if (f && !f->isCollage) stills << f->url.toLocalFile();
    session->semaphore.signal();
    ASSERT_EQ(stills.size(), 5) << stills.join(", ").toStdString();
    for (int i = 1; i < stills.size(); ++i)
        EXPECT_GT(meanDifference(QImage(stills[i - 1]), QImage(stills[i])), 2.0) << "photos " << i << " and " << i + 1 << " are alike";
    QString error;
    const auto reader = platform::MovieReader::open(movie, platform::MovieReader::Track::video, &error);
    ASSERT_TRUE(reader) << error.toStdString();
    std::vector<QImage> frames;
    while (const AVFrame* f = reader->nextFrame()) {
        const QImage frame = platform::MovieReader::toImage(f, QSize(240, 360));
        if (frames.empty() || meanDifference(frames.back(), frame) > 2.0) frames.push_back(frame);
    }
    ASSERT_FALSE(reader->failed()) << reader->error().toStdString();
    // Each photo is a run of frames of its own (a boomerang plays them back
    // again): at least five different pictures follow each other.
    EXPECT_GE(frames.size(), 5u) << "the movie's frames are alike";
}
