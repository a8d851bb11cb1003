// The built-in camera on the synthetic camera: format choice, shutter list,
// creation, start and power saving, the coordination Current does (making,
// remaking, the exposure cap), the device observers and the data delegate.

#include "CaptureTestSupport.h"
#include "session/LocalizedStrings.h"
#include "services/MyApplication.h"
#include "capture/AppleCameraDataDelegate.h"
#include "capture/CameraObserver.h"

#include <QWidget>

using namespace capturetest;
using namespace tolva;

namespace {

// Format choice --------------------------------------------------------------------

TEST(FormatChoice, PicksTheFormatOfEachPreset) {
    using S = StabilizationMode;
    const std::vector<CaptureFormat> standard = SyntheticCamera::standardFormats();
    // The 120 fps format would win on rate, but both widths are below 1280, so index 0, the active
    // format, is expected for either preset.
    std::vector<CaptureFormat> narrow = {format(640, 480, 30), format(1024, 768, 120)};
    // The 120 fps entry is the fastest, yet the quality case expects index 0, the 60 fps one: the
    // fifth argument marks the kind of format that quality drops.
    std::vector<CaptureFormat> unstabilised = {format(1280, 720, 60), format(1920, 1080, 30), format(1920, 1080, 120, 70, true)};
    std::vector<CaptureFormat> noFieldOfView = {format(1280, 720, 30, 0), format(1920, 1080, 60, 0)};
    // Three formats share the top rate of 60. With a minimum short side of 1920, 1080 is too small
    // while 2160 and 3024 pass, and the narrower of those two, 3840x2160, is index 2.
    std::vector<CaptureFormat> large = {format(1280, 720, 30), format(1920, 1080, 60), format(3840, 2160, 60), format(4032, 3024, 60)};
    // Here the two large formats reach only 30 fps. Rate comes before size, so 1920x1080 at 60 is
    // expected although its short side is under the minimum.
    std::vector<CaptureFormat> largeSlow = {format(1280, 720, 30), format(1920, 1080, 60), format(3840, 2160, 30), format(4032, 3024, 30)};
    // Index 3 is the faster 1920 format but lists no stabilisation mode, so videoStabilized takes
    // index 2 at 30 fps. videoWidest ignores stabilisation and takes index 3, whose field of view
    // is 60 against 70.
    std::vector<CaptureFormat> video = {format(640, 480, 30), format(1280, 720, 60, 70, false, {S::standard}),
                                        format(1920, 1080, 30, 70, false, {S::standard}), format(1920, 1080, 60, 60)};
    // The last two formats tie at 60 fps; the field of view of 60 beats 70, so the smaller
    // 1280x720 at index 2 is expected.
    std::vector<CaptureFormat> fieldsOfView = {format(640, 480, 30), format(1920, 1080, 60, 70), format(1280, 720, 60, 60)};
    struct Case {
        const char* name;
        std::vector<CaptureFormat> formats;
        Preset preset;
        qint64 minShortSide;
        int expected;  // index into the formats; 0 is the active format
    };
    const std::vector<Case> cases = {
        {"none keeps the active format", standard, Preset::none, 1920, 0},
        {"all narrower than 1280, none", narrow, Preset::none, 1920, 0},
        {"all narrower than 1280, fps", narrow, Preset::highestFrameRateFPS, 1920, 0},
        {"fps keeps 240", standard, Preset::highestFrameRateFPS, 1920, 6},
        {"quality drops binned and above 75", standard, Preset::highestFrameRateQuality, 1920, 4},
        {"widest: the smallest field of view is a 240 fps format, dropped", standard, Preset::highestFrameRateWidest, 1920, 0},
        {"quality without stabilisation falls back to unbinned", unstabilised, Preset::highestFrameRateQuality, 1920, 0},
        {"widest with no field of view keeps the active format", noFieldOfView, Preset::highestFrameRateWidest, 1920, 0},
        {"short side over 1920: the narrowest at the top rate", large, Preset::highestFrameRateFPS, 1920, 2},
        {"only 1920x1080 at the top rate", largeSlow, Preset::highestFrameRateFPS, 1920, 1},
        {"stabilised video: the widest stabilisable", video, Preset::videoStabilized, 1920, 2},
        {"widest video: the smallest field of view at 1920", video, Preset::videoWidest, 1920, 3},
        {"widest slow motion takes the smallest field of view", fieldsOfView, Preset::highestFrameRateWidest, 1920, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = SyntheticCamera::make(1, c.formats);
        // Reads the device's own format list, so the result can be compared by pointer with an
        // entry of formats(). Two formats with equal numbers would still be told apart.
        const CaptureFormatPtr chosen = AppleCamera::highestFrameRateFormat(*device, c.preset, c.minShortSide);
        // Has to stop the test here, since the failure message below dereferences the format.
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen, device->formats()[std::size_t(c.expected)]) << chosen->description().toStdString();
    }
}

TEST(FormatChoice, WithThePortraitEffectEveryPresetTakesTheVideoFormat) {
    std::vector<CaptureFormat> formats = {format(640, 480, 30), format(1280, 720, 60), format(1920, 1080, 240, 60, true)};
    // Only the 1280x720 format supports the effect. It is neither the active format nor the
    // fastest, so choosing it can only come from the effect.
    formats[1].portraitEffectSupported = true;
    auto device = SyntheticCamera::make(1, formats);
    // The switch belongs to the whole device class, not to this device, so it is turned off again
    // before the test ends.
    CaptureDeviceClass::shared().setPortraitEffectEnabled(true);
    for (Preset p : {Preset::none, Preset::highestFrameRateFPS, Preset::videoStabilized})
        EXPECT_EQ(AppleCamera::highestFrameRateFormat(*device, p, 1920), device->formats()[1]) << rawValue(p).toStdString();
    CaptureDeviceClass::shared().setPortraitEffectEnabled(false);
    // With the effect off the same preset goes back to rate and takes the 240 fps format at index
    // 2.
    EXPECT_EQ(AppleCamera::highestFrameRateFormat(*device, Preset::highestFrameRateFPS, 1920), device->formats()[2]);
}

TEST(ShutterList, EndsAtTheDeviceMinimum) {
    struct Case {
        MediaTime minimum;
        // The last entries expected, in list order. A minimum of 1/2000 puts 1/640 and 1/2000
        // after 1/320, which makes 12 entries; 1/1000 adds only itself, 11. A minimum of 1/100
        // stands in the place of 1/320 at the end, so the length stays 10.
        std::vector<MediaTime> tail;
        std::size_t size;
    };
    const auto t = [](int scale) { return MediaTime::make(1, scale); };
    const std::vector<Case> cases = {
        {t(1000), {t(240), t(320), t(1000)}, 11},
        {t(2000), {t(320), t(640), t(2000)}, 12},
        {t(100), {t(120), t(240), t(100)}, 10},
        {t(320), {t(240), t(320)}, 10},
    };
    for (const Case& c : cases) {
        const auto list = AppleCamera::shutterDurations(c.minimum);
        // Also guards the comparison below, which walks back through the list for as many entries
        // as the tail has and must not run past its front.
        ASSERT_EQ(list.size(), c.size) << c.minimum.timescale;
        EXPECT_EQ(list.front(), t(15));
        // Compares from the back, so the tails may differ in length without working out an offset.
        EXPECT_TRUE(std::equal(c.tail.rbegin(), c.tail.rend(), list.rbegin())) << c.minimum.timescale;
    }
    EXPECT_EQ(AppleCamera::shutterDurations(MediaTime{}).size(), 10u);  // no usable minimum: no endless halving
}

TEST(PowerSave, TakesTheTargetOrTheNearestRangeEnd) {
    const auto t = [](int scale) { return MediaTime::make(1, scale); };
    // Frame durations, not rates: the shortest frame comes first, so range(t(30), t(1)) covers 30
    // down to 1 frame a second.
    const auto range = [](MediaTime fast, MediaTime slow) { return FrameRateRange{fast, slow}; };
    struct Case {
        const char* name;
        std::vector<FrameRateRange> ranges;
        MediaTime target;
        // Traced for a target of 1/16 s, or 0.0625 s: inside 1/30 to 1 s it is taken as it is.
        // Between the ranges ending at 1/30 and 1/120 s, 1/30 lies nearer. A range from 1/8 to 1/2
        // s gives 1/8. Without ranges there is nothing to choose, hence no value.
        std::optional<MediaTime> expected;
    };
    const std::vector<Case> cases = {
        {"inside", {range(t(30), t(1))}, t(16), t(16)},
        {"only a fast range", {range(t(240), t(120))}, t(16), t(120)},
        {"nearest of two", {range(t(60), t(30)), range(t(240), t(120))}, t(16), t(30)},
        {"slow range", {range(t(8), t(2))}, t(16), t(8)},
        {"no ranges", {}, t(16), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AppleCamera::powerSaveDuration(c.ranges, c.target), c.expected) << c.name;
}

// Creation and lifecycle --------------------------------------------------------------

class AppleCameraTest : public CameraTest {};

TEST_F(AppleCameraTest, CreationWiresThePresetsOutputsAndRefusesOnAMacOrWithoutDevice) {
    // The count covers the whole class, so the test compares against its value at the start and
    // not against zero.
    const int before = AppleCamera::classCount();
    {
        auto photo = AppleCamera::make(CurrentCamera::deviceListener(), settings(Preset::none), {});
        auto video = AppleCamera::make(CurrentCamera::deviceListener(), settings(Preset::videoStabilized), {});
        ASSERT_TRUE(photo && video);
        EXPECT_EQ(AppleCamera::classCount(), before + 2);
        const auto outputs = photo->session()->outputs();
        // A photo camera has its photo output attached to the session; the stabilised video camera
        // below also has the object, but without a video connection.
        EXPECT_NE(std::find(outputs.begin(), outputs.end(), photo->photoOutput()), outputs.end());
        EXPECT_EQ(photo->videoDataOutput()->pixelFormat(), PixelFormat::bgra32);
        EXPECT_FALSE(video->photoOutput()->connection(MediaType::video));
        EXPECT_EQ(video->videoDataOutput()->pixelFormat(), PixelFormat::yuv420BiPlanarVideoRange);
        EXPECT_EQ(video->device()->activeFormat()->width, 1920);
        EXPECT_FALSE(photo->session()->isRunning());  // made stopped
        // Creation must give the configuration lock back, or later configuration of the device
        // would find it taken.
        EXPECT_FALSE(device->isLockedForConfiguration());
        // The shutter list ends at the minimum of the fixture's device, here 1/8000 s.
        EXPECT_EQ(photo->targetShutterDurations().back(), MediaTime::make(1, 8000));
    }
    // Lets queued work finish once the two cameras have left their scope; only then is the count
    // expected back at its old value.
    settle();
    EXPECT_EQ(AppleCamera::classCount(), before);
    // A class-wide switch, set back right after the check so that the refusals below have causes
    // of their own.
    AppleCamera::setRunsOnMac(true);
    EXPECT_FALSE(AppleCamera::make(CurrentCamera::deviceListener(), settings(), {}));
    AppleCamera::setRunsOnMac(false);
    AppleCameraSettings external = settings();
    external.deviceType = DeviceType::external;
    EXPECT_FALSE(AppleCamera::make(CurrentCamera::deviceListener(), external, {}));
    // The device type is right this time, but a device that can't be locked can't be configured,
    // so no camera may come back.
    device->setRefusesLock(true);
    EXPECT_FALSE(AppleCamera::make(CurrentCamera::deviceListener(), settings(), {}));
    device->setRefusesLock(false);
    // The refused attempts must not leave an instance counted.
    EXPECT_EQ(AppleCamera::classCount(), before);
}

TEST_F(AppleCameraTest, StoredSettingsAreAppliedAtEveryStartThatStartsTheSession) {
    AppleCameraSettings s = settings();
    s.zoom = 2.0;
    // Values other than the neutral ones, so that finding them on the device proves that the start
    // applied them.
    s.exposureBias = 1.5f;
    auto camera = AppleCamera::make(CurrentCamera::deviceListener(), s, {});
    ASSERT_TRUE(camera);
    camera->start(QStringLiteral("first"));
    settle(camera);
    // The bias reaches the device some time after the start, so it is awaited before the zoom and
    // the mode are read.
    ASSERT_TRUE(testsupport::spinUntil([&] { return device->exposureTargetBias() == 1.5f; }, 5000));
    EXPECT_EQ(device->videoZoomFactor(), 2.0);
    EXPECT_EQ(device->exposureMode(), ExposureMode::continuousAutoExposure);
    // Moves the zoom behind the camera's back. If the second start applied the settings again, 3.0
    // would fall back to the stored 2.0.
    ASSERT_TRUE(device->lockForConfiguration());
    device->setVideoZoomFactor(3.0);
    device->unlockForConfiguration();
    camera->start(QStringLiteral("again"));  // already running: nothing applied
    settle(camera);
    EXPECT_EQ(device->videoZoomFactor(), 3.0);
    // Only queues the stop; the session may be read as stopped after the settle.
    camera->stopOnCameraControlQueue();
    settle(camera);
    EXPECT_FALSE(camera->session()->isRunning());
    camera->start(QStringLiteral("after stop"));
    settle(camera);
    EXPECT_TRUE(camera->session()->isRunning());
    // This start did start the session, so the stored 2.0 replaces the 3.0 set by hand.
    EXPECT_EQ(device->videoZoomFactor(), 2.0);
}

TEST_F(AppleCameraTest, PowerSavePushAndPopFollowTheSessionAndTheDslr) {
    const auto t = [](int scale) { return MediaTime::make(1, scale); };
    // The steps a case runs in order, each one settled before the next.
    enum Op { push, pop, dslrOn, startSession };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        // The minimum frame duration expected on the device at the end: 1/16 s while saving power,
        // 1/30 s once restored.
        MediaTime rate;
        // Whether the camera still keeps an earlier rate to go back to. Pushes don't nest: after
        // two pushes a single pop restores 1/30 s and clears the store. With the DSLR connected
        // the pop leaves both the 1/8 s and the store in place.
        bool stored;
    };
    const std::vector<Case> cases = {
        {"push", {startSession, push}, t(16), true},
        {"two pushes, one pop", {startSession, push, push, pop}, t(30), false},
        {"push while stopped, then pop", {push, pop}, t(30), false},
        {"dslr live view: 1/8 s, pops ignored", {startSession, dslrOn, push, pop}, t(8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = AppleCamera::make(CurrentCamera::deviceListener(), settings(), {});
        ASSERT_TRUE(camera);
        for (Op op : c.ops) {
            if (op == push) camera->powerSaveFPSPush();
            if (op == pop) camera->powerSaveFPSPop();
            if (op == startSession) camera->start(QStringLiteral("power"));
            if (op == dslrOn) Current::cameraSelection().tarnwellCameraConnected();
            settle(camera);
        }
        EXPECT_EQ(device->activeVideoMinFrameDuration(), c.rate);
        EXPECT_EQ(camera->powerSaveFPSStored().has_value(), c.stored);
        // The selection is shared by the cases, so the DSLR must be gone before the next camera is
        // made.
        Current::cameraSelection().tarnwellCameraDisconnected();
        camera->stopOnCameraControlQueue();
        settle(camera);
    }
}

// Slow motion's rate waits at 30 frames a second between recordings and
// comes back whole, also through a power-save push in force meanwhile.
TEST_F(AppleCameraTest, ARateAboveTheDisplaysIsCappedUntilTheNextRecording) {
    // Builds frame durations: t(240) is 1/240 s, the frame time at 240 fps.
    const auto t = [](int scale) { return MediaTime::make(1, scale); };
    enum Op { push, pop, cap, restore };
    struct Case {
        const char* name;
        Preset preset;
        std::vector<Op> ops;
        MediaTime rate;
        // The rate put aside for the next recording, empty when nothing is capped. A photo camera
        // at 30 fps has nothing to put aside.
        std::optional<MediaTime> full;
    };
    // The photo camera first: it keeps the device's format, 30 frames a second.
    const std::vector<Case> cases = {
        {"30 frames a second stay", Preset::none, {cap}, t(30), std::nullopt},
        {"capped", Preset::highestFrameRateFPS, {cap}, t(30), t(240)},
        {"capped twice, one restore", Preset::highestFrameRateFPS, {cap, cap, restore}, t(240), std::nullopt},
        {"pushed, capped, popped", Preset::highestFrameRateFPS, {push, cap, pop}, t(30), t(240)},
        {"capped, pushed, restored, popped", Preset::highestFrameRateFPS, {cap, push, restore, pop}, t(240), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = AppleCamera::make(CurrentCamera::deviceListener(), settings(c.preset), {});
        ASSERT_TRUE(camera);
        camera->start(QStringLiteral("rate"));
        settle(camera);
        // Cap and power saving have to work in either order. In push, cap, pop, the pop lands on
        // the capped 1/30 s and 1/240 stays stored. In cap, push, restore, pop, the restore clears
        // the stored rate during the push, and the pop then returns to 1/240 s.
        for (Op op : c.ops) {
            if (op == push) camera->powerSaveFPSPush();
            if (op == pop) camera->powerSaveFPSPop();
            if (op == cap) camera->capFrameRateForDisplay();
            if (op == restore) camera->restoreFullFrameRate();
            settle(camera);
        }
        EXPECT_EQ(device->activeVideoMinFrameDuration(), c.rate);
        EXPECT_EQ(camera->fullFrameRateStored(), c.full);
        // The cases share one device, so this camera is stopped and settled before the next one
        // configures it.
        camera->stopOnCameraControlQueue();
        settle(camera);
    }
}

TEST_F(AppleCameraTest, StopDuringAReconfigurationLeavesTheSessionRunning) {
    auto camera = startedCamera();
    ASSERT_TRUE(camera && camera->session()->isRunning());
    // While the flag is set, stop() leaves the session alone; once it is cleared the same call
    // stops the session before returning, which is why no settle follows.
    camera->setIsConfiguring(true);
    camera->stop();
    EXPECT_TRUE(camera->session()->isRunning());
    camera->setIsConfiguring(false);
    camera->stop();
    EXPECT_FALSE(camera->session()->isRunning());
}

TEST_F(AppleCameraTest, DestroyEmptiesTheSessionAndAnswersOnTheMainQueue) {
    auto camera = startedCamera();
    bool done = false;
    // The flag becomes true only if the callback runs on the application's thread. An answer from
    // another thread leaves it false, and the wait below fails.
    camera->destroy([&] { done = QThread::currentThread() == QCoreApplication::instance()->thread(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 5000));
    EXPECT_TRUE(camera->session()->inputs().empty());
    EXPECT_TRUE(camera->session()->outputs().empty());
}

TEST_F(AppleCameraTest, FrameRateForPresetAcceptsOnlyRatesOfTheActiveFormat) {
    auto fps = AppleCamera::make(CurrentCamera::deviceListener(), settings(Preset::highestFrameRateFPS), {});
    ASSERT_TRUE(fps);
    // Frame durations again: 1/500 s is shorter than the 1/240 s the active format allows, so it
    // is not taken and the device stays at 1/240.
    fps->setFrameRateForPreset(MediaTime::make(1, 500));  // faster than the format allows
    settle();
    EXPECT_EQ(device->activeVideoMinFrameDuration(), MediaTime::make(1, 240));
    // Within the format's range, so it is taken as given, although it is slower than the format's
    // top rate.
    fps->setFrameRateForPreset(MediaTime::make(1, 100));
    settle();
    EXPECT_EQ(device->activeVideoMinFrameDuration(), MediaTime::make(1, 100));
    fps->setFrameRateForPreset(MediaTime{});  // back to the format's default
    settle();
    EXPECT_EQ(device->activeVideoMinFrameDuration(), MediaTime::make(1, 240));
    // Works on the same device, now with a video preset, whose default is 1/30 s and not the
    // format's shortest frame.
    auto widest = AppleCamera::make(CurrentCamera::deviceListener(), settings(Preset::videoWidest), {});
    widest->setFrameRateForPreset(MediaTime{});
    settle();
    EXPECT_EQ(device->activeVideoMinFrameDuration(), MediaTime::make(1, 30));
}

// Coordination ---------------------------------------------------------------------

TEST_F(AppleCameraTest, CurrentMakesTheCameraOnceFromTheDeviceSettings) {
    // Without device settings no camera is made, and the failed request leaves none in the cache.
    Current::setDeviceSettings(std::nullopt);
    EXPECT_FALSE(Current::camera());
    EXPECT_FALSE(CurrentCamera::cachedCamera());
    Current::setDeviceSettings(DeviceSettings());
    const auto camera = Current::camera();
    ASSERT_TRUE(camera);
    // The second call must return the very same object; a second camera would compete for the one
    // device.
    EXPECT_EQ(Current::camera(), camera);
    EXPECT_EQ(camera->cameraPreset(), Preset::none);  // stored records carry no preset
}

TEST_F(AppleCameraTest, ExposureCapKeepsHighFrameRatesReachable) {
    // Replaces the fixture's device by one whose fastest format gives 120 fps, which makes 1/120 s
    // the longest exposure that still reaches the top rate.
    installCamera(SyntheticCamera::make(3, {format(1280, 720, 30), format(1920, 1080, 120)}));
    const auto t = [](int scale) { return MediaTime::make(1, scale); };
    struct Case {
        MediaTime fixed;
        Preset preset;
        // With the fps preset a fixed 1/30 s is cut to 1/120, while 1/250 is already shorter and
        // stays. The photo preset has no rate to protect and keeps 1/30. The stabilised video
        // preset drops the fixed exposure, and an unset one remains unset.
        MediaTime expected;
    };
    const std::vector<Case> cases = {
        {t(30), Preset::highestFrameRateFPS, t(120)},
        {t(250), Preset::highestFrameRateFPS, t(250)},
        {t(30), Preset::none, t(30)},
        {t(30), Preset::videoStabilized, MediaTime{}},
        {MediaTime{}, Preset::highestFrameRateQuality, MediaTime{}},
    };
    for (const Case& c : cases) {
        AppleCameraSettings s = settings();
        s.exposureDurationFixed = c.fixed;
        EXPECT_EQ(CurrentCamera::capExposureDuration(s, c.preset).exposureDurationFixed, c.expected)
            << c.fixed.timescale << " " << rawValue(c.preset).toStdString();
    }
}

TEST_F(AppleCameraTest, ChangingThePresetRemakesTheCameraAnnouncesItTwiceAndCapsTheExposure) {
    // Does nothing with the calls; it only serves to check that the receiver moves from the old
    // camera's delegate to the new one's.
    struct Receiver : NotifiedWhenFaceDetected {
        void faceDetected(bool) override {}
    };
    auto receiver = std::make_shared<Receiver>();
    QWidget screen;
    const auto old = Current::camera();
    ASSERT_TRUE(old);
    old->dataDelegate()->setFaceReceiver(receiver);
    // The old camera has to be running, because the new one is expected to run as well without a
    // start() from the test.
    old->start(QStringLiteral("home"));
    settle(old);
    NotificationCounter changes({CameraSelection::cameraChangedNotification});
    bool done = false;
    CurrentCamera::changeAppleCamera(old, Preset::highestFrameRateFPS, false, {}, [&] { done = true; });
    // Completion and the second notification may come in either order, so the wait asks for both.
    ASSERT_TRUE(testsupport::spinUntil([&] { return done && changes.count(CameraSelection::cameraChangedNotification) == 2; }, 5000));
    const auto next = Current::camera();
    ASSERT_TRUE(next);
    EXPECT_NE(next, old);
    EXPECT_EQ(next->cameraPreset(), Preset::highestFrameRateFPS);
    EXPECT_EQ(next->cameraPresetLongside(), 1440);
    EXPECT_EQ(next->dataDelegate()->faceReceiver(), receiver);
    // The old session must have let go of its outputs by the time the change is reported as done.
    EXPECT_TRUE(old->session()->outputs().empty());
    ASSERT_TRUE(CameraLiveViewHelper::shared().videoPreviewView());
    settle(next);
    EXPECT_TRUE(next->session()->isRunning());
    // The stored 1/60 s would cap the device at 60 fps: the frame time of 240 fps wins.
    ASSERT_TRUE(testsupport::spinUntil([&] { return next->exposureDurationFixed() == MediaTime::make(1, 240); }, 5000));

    // Asking for the preset already in force answers before the call returns, hence the check
    // without a wait. The camera stays the same and the count stays at 2.
    done = false;
    CurrentCamera::changeAppleCamera(next, Preset::highestFrameRateFPS, false, {}, [&] { done = true; });
    EXPECT_TRUE(done);
    settle(next);
    EXPECT_EQ(changes.count(CameraSelection::cameraChangedNotification), 2);
    EXPECT_EQ(Current::camera(), next);
}

TEST_F(AppleCameraTest, ChangeCameraStartsTheNewCameraWithItsIdentifier) {
    auto camera = startedCamera();
    // Returns the settings as they are, so what is tested is the handover alone: the old session
    // stops and the new one runs with the same preset.
    auto next = camera->changeCamera([](AppleCameraSettings s) { return s; });
    ASSERT_TRUE(next);
    settle(next);
    EXPECT_FALSE(camera->session()->isRunning());
    EXPECT_TRUE(next->session()->isRunning());
    EXPECT_EQ(next->cameraPreset(), Preset::none);
    AppleCameraSettings external;
    external.deviceType = DeviceType::external;
    // No camera can be made from external settings, so the caller gets an empty result.
    EXPECT_FALSE(next->changeCamera([&](AppleCameraSettings) { return external; }));
    // Unlike changeAppleCamera, this way of changing the camera creates no preview view.
    EXPECT_FALSE(CameraLiveViewHelper::shared().videoPreviewView());
}

TEST_F(AppleCameraTest, TogglingThePortraitEffectRemakesTheRunningCameraOnce) {
    const auto camera = Current::camera();
    camera->start(QStringLiteral("portrait"));
    settle(camera);
    // Waits until the observer is in place, so that the toggle meets a fully started camera.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->hasObserver(); }, 5000));
    NotificationCounter changes({CameraSelection::cameraChangedNotification});
    CaptureDeviceClass::shared().setPortraitEffectEnabled(true);
    // One remake announces itself twice, as with a change of preset, so 2 means a single remake
    // and a second one would raise the count to 4.
    ASSERT_TRUE(testsupport::spinUntil([&] { return changes.count(CameraSelection::cameraChangedNotification) == 2; }, 5000));
    settle(Current::camera());
    EXPECT_NE(Current::camera(), camera);
    EXPECT_EQ(Current::camera()->cameraPreset(), camera->cameraPreset());
    // A second remake would have queued behind the first: run the queues again.
    settle(Current::camera());
    EXPECT_EQ(changes.count(CameraSelection::cameraChangedNotification), 2);
}

TEST_F(AppleCameraTest, ShutterCheckAndDisplayName) {
    EXPECT_FALSE(CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt));  // no camera made yet
    const auto camera = Current::camera();
    // The comparison is strict: 1/60 s itself does not count as slower. The last pass leaves the
    // device at 1/250 s, which the checks further down build on.
    for (const auto& [scale, slower] : std::vector<std::pair<int, bool>>{{30, true}, {60, false}, {250, false}}) {
        ASSERT_TRUE(device->lockForConfiguration());
        device->setExposureModeCustom(MediaTime::make(1, scale), std::nullopt, nullptr);
        device->unlockForConfiguration();
        EXPECT_EQ(CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt), slower) << scale;
    }
    EXPECT_EQ(CurrentCamera::cameraDisplayName(), localizedString(QStringLiteral("Front camera")));
    TarnwellCameraFacts dslr;
    dslr.connected = true;
    dslr.connectionDate = QDateTime::currentDateTimeUtc();
    dslr.friendlyDisplayName = QStringLiteral("EOS R6");
    // Slower than 1/60 s while the built-in camera stands at 1/250, so the answer true can only
    // come from the DSLR.
    dslr.shutterSeconds = 1.0 / 30;
    // The closure holds its own copy of the facts; later changes to dslr would not reach the
    // selection.
    CameraSelection::setTarnwellCameraSource([dslr] { return dslr; });
    EXPECT_EQ(CurrentCamera::cameraDisplayName(), QStringLiteral("EOS R6"));
    EXPECT_TRUE(CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt));
    // A capture type that the built-in camera serves reads the built-in camera.
    DeviceSettings builtIn;
    builtIn.highFPSCameraChoice = QStringLiteral("device");
    Current::setDeviceSettings(builtIn);
    // The DSLR is still connected at 1/30 s, yet this capture type is set to the built-in camera,
    // whose 1/250 s gives false.
    EXPECT_FALSE(CurrentCamera::isShutterSlowerThanSixtieth(EventSettings::CaptureType::boomerang));
}

// Observers -------------------------------------------------------------------------

TEST_F(AppleCameraTest, StartingPostsEachDeviceNotificationOnceAndAStoppedObserverPostsNothing) {
    const QStringList names = {CameraObserver::exposureDurationChanged, CameraObserver::isoChanged, CameraObserver::wbChanged,
                               CameraObserver::zoomChanged, CameraObserver::exposureTargetOffsetChanged};
    auto camera = AppleCamera::make(CurrentCamera::deviceListener(), settings(), {});
    // Set before the start, because it is the start that turns depth delivery on when the output
    // supports it.
    camera->photoOutput()->setDepthDataDeliverySupported(true);
    // Created before the start so that the first notifications are counted too.
    NotificationCounter counter(names);
    camera->start(QStringLiteral("observers"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->hasObserver(); }, 5000));
    settle(camera);
    for (const QString& name : names) EXPECT_GE(counter.count(name), 1) << name.toStdString();
    // Exposure, ISO and zoom may be posted more than once while the camera starts; these two must
    // come exactly once.
    EXPECT_EQ(counter.count(CameraObserver::exposureTargetOffsetChanged), 1);
    EXPECT_EQ(counter.count(CameraObserver::wbChanged), 1);
    EXPECT_TRUE(camera->photoOutput()->isDepthDataDeliveryEnabled());
    EXPECT_EQ(counter.last(CameraObserver::zoomChanged).value(CameraObserver::newValueKey).toDouble(), 1.0);
    // Taken after the start has settled, so that any rise from here on would come from the zoom
    // change made after the stop.
    const int zooms = counter.count(CameraObserver::zoomChanged);
    camera->stop();
    ASSERT_TRUE(device->lockForConfiguration());
    device->setVideoZoomFactor(2.5);
    device->unlockForConfiguration();
    EXPECT_EQ(counter.count(CameraObserver::zoomChanged), zooms);
}

// Data delegate ------------------------------------------------------------------------

struct FaceCounter : NotifiedWhenFaceDetected {
    // Atomic, because the delegate may call from another thread while the test reads the counts.
    std::atomic<int> yes{0};
    std::atomic<int> no{0};
    // Picks the counter by the flag, so a frame without a face is counted as well and not lost.
    void faceDetected(bool detected) override { ++(detected ? yes : no); }
};

struct FrameCounter : AppleCameraLiveViewDelegate {
    std::atomic<int> frames{0};
    void captureOutput(AppleCamera*, VideoDataOutput*, const SampleBuffer&) override { ++frames; }
};

TEST_F(AppleCameraTest, FramesReachThePreviewAndRecorderOnlyWhileTheDslrGivesNoLiveView) {
    QWidget screen;
    screen.resize(400, 300);
    VideoPreviewView* view = CameraLiveViewHelper::shared().createVideoPreviewView();
    view->setParent(&screen);
    view->resize(400, 300);
    auto faces = std::make_shared<FaceCounter>();
    auto frames = std::make_shared<FrameCounter>();
    auto camera = startedCamera();
    camera->videoDataOutputDelegate = frames;
    camera->dataDelegate()->setFaceReceiver(faces);
    device->setShowsFace(false);
    camera->session()->deliverFrame();
    settle(camera);
    // The image reaches the view through the main loop, so the test spins until it is there before
    // it checks the counts.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !view->image().isNull(); }, 5000));
    EXPECT_EQ(view->image().size(), QSize(640, 480));
    EXPECT_EQ(frames->frames, 1);
    EXPECT_EQ(faces->no, 1);
    EXPECT_EQ(view->layoutPassCount(), 1);

    Current::cameraSelection().tarnwellCameraConnected();
    view->lock(QImage(), false);
    view->unlock();
    // Taken before the next frame as the reference for the comparison of the image below.
    const QImage shown = view->image();
    camera->session()->deliverFrame();
    settle(camera);
    EXPECT_EQ(frames->frames, 1);
    EXPECT_EQ(faces->no, 2);  // the face receiver still hears every frame
    // The cache key changes when a QImage gets new contents, so an equal key shows that the frame
    // was not drawn.
    EXPECT_EQ(view->image().cacheKey(), shown.cacheKey());
    Current::cameraSelection().tarnwellCameraDisconnected();
}

TEST(LiveViewRate, TheViewGetsAtMostTheFramesTheDisplayShows) {
    // Frame stamps (value, timescale) one after another, and whether each is drawn.
    struct Case {
        const char* name;
        // The view gets a frame once 1/60 s has passed since the last one drawn. At 240 fps stamp
        // 0 is drawn, 1 to 3 are dropped, and 4/240 = 1/60 is drawn; after a gap 8/240 is due
        // again. At 120 fps every second stamp is due. After 600/240 = 2.5 s a stamp of 0 lies in
        // the past: it is drawn and counting goes on from there.
        std::vector<std::pair<std::int64_t, std::int32_t>> stamps;
        std::vector<bool> drawn;
    };
    const std::vector<Case> cases{
        {"30 fps: each", {{0, 30}, {1, 30}, {2, 30}, {3, 30}}, {true, true, true, true}},
        {"60 fps: each", {{0, 60}, {1, 60}, {2, 60}}, {true, true, true}},
        {"240 fps: one in four", {{0, 240}, {1, 240}, {2, 240}, {3, 240}, {4, 240}, {5, 240}, {8, 240}},
         {true, false, false, false, true, false, true}},
        {"120 fps: one in two", {{0, 120}, {1, 120}, {2, 120}, {3, 120}}, {true, false, true, false}},
        {"a restart's earlier stamp: drawn", {{600, 240}, {601, 240}, {0, 30}, {1, 30}}, {true, false, true, true}},
        {"no stamp: drawn", {{0, 240}, {1, 0}}, {true, true}},
    };
    for (const Case& c : cases) {
        // A new delegate for each case, as it remembers the last drawn stamp, which would carry
        // over into the next case.
        AppleCameraDataDelegate delegate;
        std::vector<bool> drawn;
        // A timescale of 0 stands for a frame without a stamp and is passed as an empty MediaTime.
        for (const auto& [value, timescale] : c.stamps)
            drawn.push_back(delegate.liveViewFrameDue(timescale > 0 ? platform::MediaTime::make(value, timescale) : platform::MediaTime{}));
        EXPECT_EQ(drawn, c.drawn) << c.name;
    }
}

TEST_F(AppleCameraTest, FaceBatchesTellTheReceiverAndSetTheLastFaceByTheFaceIdRule) {
    auto camera = startedCamera();
    auto faces = std::make_shared<FaceCounter>();
    camera->dataDelegate()->setFaceReceiver(faces);
    // Cleared so that the date found below can only come from the frame delivered here.
    MyApplication::shared().lastFace = QDateTime();
    device->setShowsFace(true);
    camera->session()->deliverFrame();
    settle(camera);
    EXPECT_EQ(faces->yes, 1);
    EXPECT_EQ(MyApplication::shared().lastFace, platform::Clock::shared().currentDate());
    device->setShowsFace(false);
    // The test clock moves only when told to, so the dates can be compared exactly. The empty
    // batch must not touch lastFace, which then lies 5 s behind the current date.
    platform::Clock::shared().advance(platform::seconds(5));
    camera->session()->deliverFrame();  // the faces are gone: one empty batch
    settle(camera);
    EXPECT_EQ(faces->yes, 1);
    EXPECT_EQ(MyApplication::shared().lastFace, platform::Clock::shared().currentDate().addSecs(-5));

    MetadataObject face;
    face.bounds = QRectF(0.4, 0.4, 0.2, 0.2);
    // Two faces and one object of another type: the receiver is told once for the batch, not once
    // for each face.
    const std::vector<MetadataObject> batch = {face, face, [] { MetadataObject o; o.type = QStringLiteral("barcode"); return o; }()};
    struct Case {
        const char* name;
        // Faces are reported unless faceIdDisabled holds. The device's value decides when it is
        // set, even a false against a global true; when it is unset the global value decides, and
        // with neither set faces are reported.
        std::optional<bool> deviceValue;  // none: no device settings
        bool deviceSettings;
        std::optional<bool> globalValue;  // none: no global settings
        bool reported;
    };
    const std::vector<Case> cases = {
        {"nothing set", std::nullopt, false, std::nullopt, true},
        {"device false beats global true", false, true, true, true},
        {"device unset, global true", std::nullopt, true, true, false},
        {"device true", true, true, false, false},
        {"no device settings, global false", std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DeviceSettings> d;
        if (c.deviceSettings) {
            d = DeviceSettings();
            d->faceIdDisabled = c.deviceValue;
        }
        Current::setDeviceSettings(d);
        std::optional<DeviceSettingsGlobal> g;
        if (c.globalValue) {
            g = DeviceSettingsGlobal();
            g->faceIdDisabled = *c.globalValue;
        }
        Current::setDeviceSettingsGlobal(g);
        // The counter runs on through the cases, so each one looks only at its own increase.
        const int before = faces->yes;
        camera->dataDelegate()->handleMetadataObjects(batch);
        EXPECT_EQ(faces->yes - before, c.reported ? 1 : 0);
    }
    std::weak_ptr<AppleCamera> gone = camera;
    // Keeps the delegate alive beyond its camera, which is the situation the last check needs.
    auto delegate = camera->dataDelegate();
    camera.reset();
    // Queued work may still hold the camera; after this the weak pointer must be empty, or the
    // check below would prove nothing.
    settle();
    ASSERT_TRUE(gone.expired());
    // The last case left the global value at false, so with no device settings a face would be
    // reported. An unchanged count is then due to the missing camera and not to the settings.
    Current::setDeviceSettings(std::nullopt);
    const int before = faces->yes;
    delegate->handleMetadataObjects(batch);  // after the camera is released: ignored
    EXPECT_EQ(faces->yes, before);
}

}  // namespace
