// The capture device model: the synthetic camera's pictures and faces, the
// configuration lock, a session's frames to its outputs on the Clock, and
// the movie output.

#include "platform/capture/CaptureSession.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/capture/WebcamDevice.h"
#include "platform/media/MovieInfo.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform::capture;

namespace {

// Runs the capture classes on a synthetic camera, whose pictures follow from a seed and a frame
// index, and on a real webcam where the machine has one. A test builds a session from a device
// input and outputs, then makes frames by advancing the Clock while the session runs or by calling
// deliverFrame directly. Video delegates take them on a serial queue and count or keep them for
// the test thread. An output drops frames while its delegate is busy, so the tests that count or
// compare frames drain that queue between them. Movies and photos come back through receivers,
// awaited on the main loop.
TEST(SyntheticCamera, PicturesAreTheSameForTheSameSeedAndFrameAndShowTheFaceItReports) {
    auto a = SyntheticCamera::make(5);
    auto b = SyntheticCamera::make(5);
    auto c = SyntheticCamera::make(6);
    const QSize size(320, 240);
    EXPECT_EQ(a->renderFrame(10, size), b->renderFrame(10, size));
    EXPECT_NE(a->renderFrame(10, size), c->renderFrame(10, size));
    EXPECT_NE(a->renderFrame(10, size), a->renderFrame(11, size));
    for (qint64 index : {0, 25, 130}) {
        const auto faces = a->facesInFrame(index);
        ASSERT_EQ(faces.size(), 1u);
        const QRectF f = faces[0].bounds;
        // Face bounds are fractions of the picture, not pixels, so they have to lie in the unit
        // square. The sample point below scales them: a face with x 0.4 and width 0.2 in a picture
        // 320 wide gives (0.4 + 0.1) * 320 = 160.
        EXPECT_TRUE(QRectF(0, 0, 1, 1).contains(f)) << index;
        const QImage picture = a->renderFrame(index, size);
        // Between the eyes and the mouth lies skin.
        const QColor skin = picture.pixelColor(int((f.x() + f.width() * 0.5) * size.width()), int((f.y() + f.height() * 0.55) * size.height()));
        EXPECT_EQ(skin, QColor(224, 172, 140)) << index;
    }
    // Without a face the list is empty, not a list with an empty face.
    a->setShowsFace(false);
    EXPECT_TRUE(a->facesInFrame(0).empty());
}

TEST(CaptureDevice, ChangesNeedTheLockAndStayWithinTheFormat) {
    auto d = SyntheticCamera::make(1, {[] {
        CaptureFormat f;
        f.width = 1280;
        f.height = 720;
        // The range holds frame durations from 1/60 to 1/15 of a second, so the shortest duration
        // is the highest rate.
        f.frameRateRanges = {{MediaTime::make(1, 60), MediaTime::make(1, 15)}};
        return f;
    }()});
    // Both values would be accepted under the lock, as the same calls below show; here the missing
    // lock alone refuses them.
    EXPECT_FALSE(d->setVideoZoomFactor(2.0));
    EXPECT_FALSE(d->setActiveVideoMinFrameDuration(MediaTime::make(1, 30)));
    ASSERT_TRUE(d->lockForConfiguration());
    EXPECT_TRUE(d->setVideoZoomFactor(2.0));
    EXPECT_FALSE(d->setVideoZoomFactor(9.0));
    EXPECT_TRUE(d->setActiveVideoMinFrameDuration(MediaTime::make(1, 30)));
    // 1/120 is shorter than the range's 1/60 and 1/10 is longer than its 1/15. A refused value
    // leaves the one set before, 1/30, in place.
    EXPECT_FALSE(d->setActiveVideoMinFrameDuration(MediaTime::make(1, 120)));
    EXPECT_FALSE(d->setActiveVideoMinFrameDuration(MediaTime::make(1, 10)));
    EXPECT_EQ(d->activeVideoMinFrameDuration(), MediaTime::make(1, 30));
    // A default MediaTime clears the choice and brings back the format's own minimum, 1/60.
    EXPECT_TRUE(d->setActiveVideoMinFrameDuration(MediaTime{}));
    EXPECT_EQ(d->activeVideoMinFrameDuration(), MediaTime::make(1, 60));
    d->unlockForConfiguration();
    d->setRefusesLock(true);
    EXPECT_FALSE(d->lockForConfiguration());
    // Each pair goes to gains and back. The gains are scaled so that the smallest is 1, and the
    // tolerances leave room for float rounding on the way back.
    for (const TemperatureAndTint v : {TemperatureAndTint{3200, 0}, TemperatureAndTint{5000, 10}, TemperatureAndTint{7500, -20}}) {
        const WhiteBalanceGains g = CaptureDevice::deviceWhiteBalanceGains(v);
        EXPECT_FLOAT_EQ(std::min({g.redGain, g.greenGain, g.blueGain}), 1.0f);
        const TemperatureAndTint back = CaptureDevice::temperatureAndTintValues(g);
        EXPECT_NEAR(back.temperature, v.temperature, 0.5);
        EXPECT_NEAR(back.tint, v.tint, 0.01);
    }
}

// One object serves as the delegate of both outputs. Its counters are atomic because the callbacks
// run on the collector queue while the test thread reads them. With blocks set, a video callback
// waits at the gate, which keeps its output busy for as long as the test likes.
struct Collector : VideoDataOutput::Delegate, MetadataOutput::Delegate {
    std::atomic<int> frames{0};
    std::atomic<int> batches{0};
    std::atomic<int> emptyBatches{0};
    QSemaphore gate{0};
    std::atomic<bool> blocks{false};
    void captureOutputDidOutputSampleBuffer(VideoDataOutput*, const SampleBuffer& b) override {
        // The wait comes before the count, so a held frame shows up in frames only after the gate
        // is released.
        if (blocks) gate.acquire();
        if (!b.imageBuffer.isNull()) ++frames;
    }
    void captureOutputDidOutputMetadataObjects(MetadataOutput*, const std::vector<MetadataObject>& objects) override {
        ++batches;
        if (objects.empty()) ++emptyBatches;
    }
};

TEST(CaptureSession, RunningSessionsDeliverFramesOnTheClockAndDropFramesTheDelegateCannotTake) {
    testsupport::TestEnvironment manual;
    auto device = SyntheticCamera::make(2);
    auto session = CaptureSession::make();
    auto video = std::make_shared<VideoDataOutput>();
    auto metadata = std::make_shared<MetadataOutput>();
    auto collector = std::make_shared<Collector>();
    const auto queue = DispatchQueue::serial(QStringLiteral("collector"));
    video->setSampleBufferDelegate(collector, queue);
    metadata->setMetadataObjectTypes({MetadataObject::faceType});
    metadata->setMetadataObjectsDelegate(collector, queue);
    session->addInput(CaptureDeviceInput::make(device));
    session->addOutput(video);
    session->addOutput(metadata);
    EXPECT_FALSE(session->canAddInput(CaptureDeviceInput::make(SyntheticCamera::make(3))));  // one video input
    ASSERT_TRUE(video->connection(MediaType::video));
    // The output stays busy until the delegate's block has returned: a frame
    // delivered before that is dropped, so each step lets the block end.
    const auto delegateDone = [&] { queue->sync([] {}); };
    session->startRunning();
    for (int i = 1; i <= 3; ++i) {
        Clock::shared().advance(seconds(1.0 / 30));  // 640x480 at 30 fps
        // Waiting for each frame before the next advance keeps the expected count exact: after
        // step i there are i frames.
        ASSERT_TRUE(testsupport::spinUntil([&] { return collector->frames == i; }, 5000));
        delegateDone();
    }
    // Face batches travel apart from the frames.
    EXPECT_TRUE(testsupport::spinUntil([&] { return collector->batches == 3; }, 5000));
    device->setShowsFace(false);
    // One at a time: a frame that comes while the delegate is busy is dropped.
    session->deliverFrame();
    // The fourth frame finds no face, and the change from one to none still sends a batch, an
    // empty one. The fifth frame has no face either, but nothing changed, so the count of empty
    // batches stays at 1.
    ASSERT_TRUE(testsupport::spinUntil([&] { return collector->frames == 4 && collector->batches == 4; }, 5000));
    delegateDone();
    session->deliverFrame();
    ASSERT_TRUE(testsupport::spinUntil([&] { return collector->frames == 5; }, 5000));
    delegateDone();
    EXPECT_EQ(collector->emptyBatches, 1);  // one empty batch when the faces go
    collector->blocks = true;
    session->deliverFrame();  // taken (the output is busy from here), then held by the delegate
    session->deliverFrame();  // late: dropped
    // The delegate may reach the gate before or after these two lines. If it already waits, the
    // release lets it go on; if it has not started, it finds a permit or blocks cleared. Either
    // way the held frame is counted once: 5 + 1 = 6.
    collector->gate.release();
    collector->blocks = false;
    ASSERT_TRUE(testsupport::spinUntil([&] { return collector->frames == 6; }, 5000));
    // Once every queue has drained, no other frame is on its way.
    ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(std::chrono::seconds(5)));
    EXPECT_EQ(collector->frames, 6);
    session->stopRunning();
    // At 30 frames a second a running session would make about 30 frames in this second; a stopped
    // one must add none to the 6.
    Clock::shared().advance(seconds(1));
    ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(std::chrono::seconds(5)));
    EXPECT_EQ(collector->frames, 6);
}

struct MovieReceiver : MovieFileOutput::Receiver {
    std::atomic<int> calls{0};
    std::optional<Error> error;
    // The error is stored before the atomic count goes up, so a test that has seen calls at 1 can
    // read the error without a lock.
    void didFinishRecording(const QString&, const std::optional<Error>& e) override {
        error = e;
        ++calls;
    }
};

TEST(CaptureSession, TheMovieOutputWritesTheFramesTurnedByTheConnection) {
    QTemporaryDir dir;
    auto device = SyntheticCamera::make(4);
    auto session = CaptureSession::make();
    session->addInput(CaptureDeviceInput::make(device));
    auto movie = std::make_shared<MovieFileOutput>();
    session->addOutput(movie);
    // The connection exists once the session has both the input and the output, and the
    // orientation is set before the recording starts.
    movie->connection(MediaType::video)->setVideoOrientation(VideoOrientation::portrait);
    auto receiver = std::make_shared<MovieReceiver>();
    const QString path = dir.filePath(QStringLiteral("take.mov"));
    movie->startRecording(path, receiver);
    // The session is not running here, so these ten calls are the recording's frames and no Clock
    // is needed.
    for (int i = 0; i < 10; ++i) session->deliverFrame();
    movie->stopRecording();
    ASSERT_TRUE(testsupport::spinUntil([&] { return receiver->calls == 1; }, 10000));
    EXPECT_FALSE(receiver->error);
    const auto info = MovieInfo::probe(path);
    ASSERT_TRUE(info);
    // The stored frames keep the camera's 640x480; the turn to portrait shows in the display size,
    // 480x640, as the file says how to show them.
    EXPECT_EQ(info->size, QSize(640, 480));
    EXPECT_EQ(info->displaySize(), QSize(480, 640));
}

// Keeps the newest picture for the test thread. The mutex guards the image, which the delegate's
// queue replaces while the test may be reading it.
struct LastFrame : VideoDataOutput::Delegate {
    std::mutex m;
    QImage image;
    std::atomic<int> frames{0};
    void captureOutputDidOutputSampleBuffer(VideoDataOutput*, const SampleBuffer& b) override {
        std::lock_guard lock(m);
        image = b.imageBuffer;
        ++frames;
    }
};

// Collects stills in the order they arrive. The mutex is not recursive, so a caller that already
// holds it must not call count().
struct PhotoReceiver : PhotoCaptureReceiver {
    std::mutex m;
    std::vector<QImage> photos;
    void didFinishProcessingPhoto(const CapturePhoto& photo, const std::optional<Error>&) override {
        std::lock_guard lock(m);
        photos.push_back(photo.image);
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return photos.size();
    }
};

TEST(CaptureSession, AStillIsTheFrameShownAtTheShutter) {
    auto device = SyntheticCamera::make(7);
    auto session = CaptureSession::make();
    session->addInput(CaptureDeviceInput::make(device));
    auto video = std::make_shared<VideoDataOutput>();
    auto photo = std::make_shared<PhotoOutput>();
    auto shown = std::make_shared<LastFrame>();
    const auto queue = DispatchQueue::serial(QStringLiteral("preview"));
    video->setSampleBufferDelegate(shown, queue);
    session->addOutput(video);
    session->addOutput(photo);
    auto receiver = std::make_shared<PhotoReceiver>();
    // Frames delivered before each shot: the still shows the last of them.
    std::vector<QImage> atShutter;
    for (const int frames : {1, 4, 20}) {
        for (int i = 0; i < frames; ++i) {
            session->deliverFrame();
            queue->sync([] {});  // the preview has taken it before the next comes
        }
        {
            // Notes what the preview shows right before the shot. The preview queue was drained
            // after the last frame, so none is still on its way.
            std::lock_guard lock(shown->m);
            atShutter.push_back(shown->image);
        }
        // The session goes on to the next round without waiting for the photo, so a still taken
        // from a later frame would not match its noted picture.
        photo->capturePhoto(PhotoSettings{}, receiver);
    }
    // The wait calls count(), which takes the mutex, so the lock for reading the photos comes
    // after it. Photos and noted pictures are matched by index, which also requires them to arrive
    // in the order of the shots.
    ASSERT_TRUE(testsupport::spinUntil([&] { return receiver->count() == atShutter.size(); }, 5000));
    std::lock_guard lock(receiver->m);
    for (std::size_t i = 0; i < atShutter.size(); ++i) {
        EXPECT_FALSE(receiver->photos[i].isNull()) << i;
        EXPECT_EQ(receiver->photos[i], atShutter[i]) << i;
        // Neighbouring shots are 4 and 20 frames apart and so show different pictures; this rules
        // out one still being handed out twice.
        if (i > 0) {
            EXPECT_NE(receiver->photos[i], receiver->photos[i - 1]) << i;
        }
    }
}

TEST(CaptureSession, ThePhotoOutputOffersFlashModesOnlyForADeviceWithAFlash) {
    struct Case {
        DevicePosition position;
        std::optional<bool> flash;  // none: the device's own answer
        std::vector<FlashMode> modes;
    };
    const std::vector<FlashMode> all{FlashMode::off, FlashMode::on, FlashMode::automatic};
    // The first two rows take the device's own answer by its position; the other two turn it round
    // with setHasFlash, so the modes must follow the flash and not the position.
    const std::vector<Case> cases{
        {DevicePosition::back, std::nullopt, all},
        {DevicePosition::front, std::nullopt, {FlashMode::off}},
        {DevicePosition::front, true, all},
        {DevicePosition::back, false, {FlashMode::off}},
    };
    for (const Case& c : cases) {
        auto device = SyntheticCamera::make(3, SyntheticCamera::standardFormats(), DeviceType::builtInWideAngleCamera,
                                            c.position);
        if (c.flash) device->setHasFlash(*c.flash);
        // A new output for each row, so that the check without a session does not see the session
        // of the row before.
        auto photo = std::make_shared<PhotoOutput>();
        // Without a session there is no device to ask.
        EXPECT_EQ(photo->supportedFlashModes(), std::vector<FlashMode>{FlashMode::off});
        auto session = CaptureSession::make();
        session->addInput(CaptureDeviceInput::make(device));
        session->addOutput(photo);
        EXPECT_EQ(photo->supportedFlashModes(), c.modes) << int(c.position);
    }
}

TEST(CaptureDevice, FormatsGiveTheirUpscaleThresholdAndHighResolutionStillSize) {
    auto device = SyntheticCamera::make(1);
    ASSERT_TRUE(device->activeFormat());
    // The synthetic camera's stills are its frames: the still size is the video size.
    EXPECT_EQ(device->activeFormat()->highResolutionStillSize(),
              QSize(device->activeFormat()->width, device->activeFormat()->height));
    EXPECT_DOUBLE_EQ(device->activeFormat()->videoZoomFactorUpscaleThreshold, 2.0);
    // A format without a still size of its own gives its video size.
    CaptureFormat plain;
    // The still size was never set, so it falls back to 1280x720; the threshold 1.0 is what a
    // format starts with.
    plain.width = 1280;
    plain.height = 720;
    EXPECT_EQ(plain.highResolutionStillSize(), QSize(1280, 720));
    EXPECT_DOUBLE_EQ(plain.videoZoomFactorUpscaleThreshold, 1.0);
}

TEST(Webcam, OnlyAVideoNodeThatCapturesOrCannotBeAskedMayBeAWebcam) {
    struct Case {
        const char* name;
        QStringList files;
        bool may;
    };
    // The folder holds plain files in place of device nodes. "media0" and "vide" are not video
    // nodes; "video0" is named like one but answers no capability query, and such doubt counts as
    // perhaps a webcam.
    const std::vector<Case> cases{
        {"no nodes", {}, false},
        {"other nodes only", {"media0", "vide"}, false},
        {"a video node that answers no capability question", {"media0", "video0"}, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir devices;
        for (const QString& file : c.files) {
            QFile node(devices.filePath(file));
            ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(WebcamDevice::mayBeAvailable(devices.path()), c.may) << c.name;
    }
    // The machine's own nodes never hide a webcam the media back end finds.
    if (!WebcamDevice::mayBeAvailable()) {
        // The check runs one way: a "no" must mean that the list is empty, while a "yes" promises
        // nothing.
        EXPECT_TRUE(WebcamDevice::available().isEmpty());
    }
}

TEST(Webcam, AWebcamOfTheMachineDeliversFrames) {
    const auto webcams = WebcamDevice::available();
    if (webcams.isEmpty()) GTEST_SKIP() << "no webcam on this machine";
    auto device = WebcamDevice::make(webcams.front(), DeviceType::external, DevicePosition::unspecified);
    ASSERT_TRUE(device);
    ASSERT_FALSE(device->formats().empty());
    auto session = CaptureSession::make();
    session->addInput(CaptureDeviceInput::make(device));
    session->startRunning();
    // A real camera sends frames in its own time, so the test waits for the device's count instead
    // of advancing the Clock.
    ASSERT_TRUE(testsupport::spinUntil([&] { return device->framesReceived() > 0; }, 10000));
    const CaptureFormatPtr format = device->activeFormat();
    // The picture must have the size asked for, here that of the active format.
    EXPECT_EQ(device->renderFrame(0, QSize(format->width, format->height)).size(), QSize(format->width, format->height));
    session->stopRunning();
}

}  // namespace
