// Photos of the built-in camera (one per shot, guarded by a token and a
// time-out) and its exposure, zoom and white-balance controls.

#include "CaptureTestSupport.h"
#include "capture/CameraObserver.h"
#include "capture/CaptureDiagnostics.h"
#include "capture/PhotoCaptureDelegate.h"

using namespace capturetest;
using namespace tolva;

namespace {

// Gathers what one shot reports, so that the tests can check that it is answered once, by a photo,
// an error or the time-out. The shot helper ties a delegate's blocks to a record; takePhoto tells
// its callback whether the shot started, and the processing block later fills the record and
// raises calls. A test waits for calls, reads the plain fields under m, and runs done to finish
// the shot. Time-outs and countdowns pass by moving the platform clock by hand. The exposure, zoom
// and white-balance tests need no record and compare the values of the synthetic device instead.
struct ShotRecord {
    std::atomic<int> calls{0};
    std::atomic<int> captured{0};
    std::mutex m;
    std::optional<QImage> picture;
    std::optional<QSizeF> size;
    std::optional<quint32> orientation;
    bool answered = false;
    PhotoCaptureDelegate::Done done;
};

class PhotoTest : public CameraTest {
protected:
    // Builds a delegate whose two blocks write into r. A test that expects an answer keeps both
    // the delegate and the record in locals until it has come; once the record is gone, the blocks
    // do nothing.
    std::shared_ptr<PhotoCaptureDelegate> shot(const std::shared_ptr<AppleCamera>& camera, const std::shared_ptr<ShotRecord>& r) {
        auto d = PhotoCaptureDelegate::make(camera);
        // The record keeps the delegate's done closure, so the delegate holds the record weakly.
        const std::weak_ptr<ShotRecord> weak = r;
        d->setDidFinishProcessingImageBlock([weak](std::optional<QImage> picture, std::optional<QImage>, std::optional<QSizeF> size,
                                                   std::optional<quint32> orientation, bool answered, PhotoCaptureDelegate::Done done) {
            const auto r = weak.lock();
            if (!r) return;
            // Declared after r, the lock is released before r can drop the last reference and
            // destroy the mutex. Raising calls at the end means that whoever sees the new count
            // and then takes the lock finds all the fields filled.
            std::lock_guard lock(r->m);
            r->picture = picture;
            r->size = size;
            r->orientation = orientation;
            r->answered = answered;
            r->done = std::move(done);
            ++r->calls;
        });
        d->setDidCapturePhotoBlock([weak](const ResolvedPhotoSettings&) {
            if (const auto r = weak.lock()) ++r->captured;
        });
        return d;
    }
    // Runs the camera-control queue after moving manual time.
    void advance(double seconds) {
        platform::Clock::shared().advance(platform::seconds(seconds));
        // Must follow the advance: work that the jump makes due still has to run on its queue
        // before a test looks at the result.
        settle();
    }
    // A shot taken after the photo output's earlier work: its answer comes
    // once the output and the camera-control queue have run what they held.
    void laterShot(const std::shared_ptr<AppleCamera>& camera) {
        // An output that still holds captures would keep the marker shot unanswered, and the wait
        // below would run out.
        camera->photoOutput()->setHoldsCaptures(false);
        auto marker = std::make_shared<ShotRecord>();
        const auto delegate = shot(camera, marker);
        std::optional<bool> started;
        camera->takePhoto(delegate, false, [&](bool ok) { started = ok; }, 0);
        // With a delay of 0 takePhoto answers before it returns, so the result is checked without
        // waiting.
        ASSERT_EQ(started, true);
        ASSERT_TRUE(testsupport::spinUntil([&] { return marker->calls == 1; }, 5000));
        marker->done();
        settle(camera);
    }
    // Sets the exposure duration through the camera and returns once it has been answered; an
    // empty MediaTime switches back to automatic. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void setFixedExposure(const std::shared_ptr<AppleCamera>& camera, MediaTime duration) {
        bool done = false;
        camera->adjustExposureDuration(duration, [&] { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 5000));
    }
};

TEST_F(PhotoTest, APhotoIsDeliveredOnceAndItsCleanupRunsOnceAndReappliesTheFixedExposure) {
    auto camera = startedCamera();
    setFixedExposure(camera, MediaTime::make(1, 60));
    auto record = std::make_shared<ShotRecord>();
    auto delegate = shot(camera, record);
    std::optional<bool> started;
    camera->takePhoto(delegate, true, [&](bool ok) { started = ok; }, 0);
    EXPECT_EQ(started, true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return record->calls == 1; }, 5000));
    {
        std::lock_guard lock(record->m);
        ASSERT_TRUE(record->picture);
        EXPECT_EQ(record->picture->size(), QSize(640, 480));
        EXPECT_EQ(record->size, QSizeF(640, 480));
        EXPECT_EQ(record->orientation, 1u);
        EXPECT_TRUE(record->answered);
    }
    EXPECT_EQ(record->captured, 1);
    EXPECT_FALSE(camera->takingPhotoDelegateUuid());  // the capture callback gave the token back
    // Changes the device directly, past the camera, whose own fixed duration stays at 1/60 s. A
    // return from 1/30 to 1/60 therefore shows that done reapplied it, and staying at 1/30 shows
    // that a second done did not.
    const auto exposeAt = [&](int scale) {
        ASSERT_TRUE(device->lockForConfiguration());
        device->setExposureModeCustom(MediaTime::make(1, scale), std::nullopt, nullptr);
        device->unlockForConfiguration();
    };
    exposeAt(30);
    record->done();
    ASSERT_TRUE(testsupport::spinUntil([&] { return device->exposureDuration() == MediaTime::make(1, 60); }, 5000));
    exposeAt(30);
    record->done();  // a second call runs nothing
    // Both the camera's queue and the device are drained before checking that nothing changed;
    // otherwise the check could pass just because a change was still pending.
    settle();
    ASSERT_TRUE(drainDevice(device));
    EXPECT_EQ(device->exposureDuration(), MediaTime::make(1, 30));
    // 8 s lies beyond the time-out, which falls between 6.9 and 7.1 s after the start of the
    // capture, so one still armed would raise calls to 2.
    advance(8);  // the time-out was cancelled by the delivery
    EXPECT_EQ(record->calls, 1);
}

TEST_F(PhotoTest, AnOverlappingShotIsRefusedAndTheNextOneAfterItRuns) {
    auto camera = startedCamera();
    // Holding the capture keeps the first shot open, which makes the second one overlap for
    // certain.
    camera->photoOutput()->setHoldsCaptures(true);
    auto first = std::make_shared<ShotRecord>();
    auto second = std::make_shared<ShotRecord>();
    std::vector<bool> answers;
    const auto d1 = shot(camera, first);
    const auto d2 = shot(camera, second);
    camera->takePhoto(d1, false, [&](bool ok) { answers.push_back(ok); }, 0);
    camera->takePhoto(d2, false, [&](bool ok) { answers.push_back(ok); }, 0);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // One held capture for two calls shows that the refused shot never reached the output.
    EXPECT_EQ(camera->photoOutput()->heldCaptureCount(), 1u);
    camera->photoOutput()->releaseHeldCaptures();
    ASSERT_TRUE(testsupport::spinUntil([&] { return first->calls == 1; }, 5000));
    EXPECT_EQ(second->calls, 0);
    camera->photoOutput()->setHoldsCaptures(false);
    // The new delegate writes to the record of the refused shot. Its count was still 0, so
    // reaching 1 can only come from this shot.
    const auto d3 = shot(camera, second);
    camera->takePhoto(d3, false, [&](bool ok) { answers.push_back(ok); }, 0);
    EXPECT_EQ(answers.back(), true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return second->calls == 1; }, 5000));
}

TEST_F(PhotoTest, TheTimeOutDeliversOneFailureCountedFromTheStartOfTheCapture) {
    struct Case {
        const char* name;
        double delay;
    };
    for (const Case& c : {Case{"at once", 0.0}, Case{"after a 5 s countdown", 5.0}}) {
        SCOPED_TRACE(c.name);
        auto camera = startedCamera();
        camera->photoOutput()->setHoldsCaptures(true);
        auto record = std::make_shared<ShotRecord>();
        auto delegate = shot(camera, record);
        std::optional<bool> started;
        camera->takePhoto(delegate, false, [&](bool ok) { started = ok; }, c.delay);
        if (c.delay > 0) {
            settle();
            // Tests that the optional is still empty: during the countdown the callback has not
            // been called at all, neither with true nor with false.
            EXPECT_FALSE(started);
            advance(c.delay);
        }
        EXPECT_EQ(started, true);
        // With the 5 s countdown the clock now stands at 5 + 6.9 = 11.9 s without an answer, and
        // the next 0.2 s bring the failure. A time-out counted from the takePhoto call would have
        // fired during this step.
        advance(6.9);
        EXPECT_EQ(record->calls, 0);
        advance(0.2);
        ASSERT_TRUE(testsupport::spinUntil([&] { return record->calls == 1; }, 5000));
        {
            std::lock_guard lock(record->m);
            EXPECT_FALSE(record->answered);
            EXPECT_FALSE(record->picture);
        }
        EXPECT_TRUE(camera->takingPhotoDelegateUuid());  // held until the consumer is done
        record->done();
        EXPECT_FALSE(camera->takingPhotoDelegateUuid());
        camera->photoOutput()->releaseHeldCaptures();  // the late photo finds no block
        laterShot(camera);
        EXPECT_EQ(record->calls, 1);
    }
}

TEST_F(PhotoTest, ARefusedOrImpossibleShotAnswersFalseAndKeepsNoToken) {
    auto camera = startedCamera();
    auto record = std::make_shared<ShotRecord>();
    camera->photoOutput()->setReadinessOverride(CaptureReadiness::notReadyMomentarily);
    std::vector<bool> answers;
    // No delegate is kept here, since a refused shot gives its record nothing to wait for.
    camera->takePhoto(shot(camera, record), false, [&](bool ok) { answers.push_back(ok); }, 0);
    EXPECT_FALSE(camera->takingPhotoDelegateUuid());
    camera->photoOutput()->setReadinessOverride(std::nullopt);
    const auto kept = shot(camera, record);
    camera->takePhoto(kept, false, [&](bool ok) { answers.push_back(ok); }, 0);
    // The second shot being accepted also proves that the refused one left no token behind, as an
    // open token would block it.
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return record->calls == 1; }, 5000));

    camera->stop();
    camera->takePhoto(shot(camera, record), false, [&](bool ok) { answers.push_back(ok); }, 0);
    EXPECT_EQ(answers.back(), false);

    // The whole event list is compared below, so events from the steps before have to be cleared
    // first.
    clearRecentAnalyticsEvents();
    auto video = startedCamera(Preset::videoStabilized);  // no photo output attached
    video->takePhoto(shot(video, record), false, [&](bool ok) { answers.push_back(ok); }, 0);
    EXPECT_EQ(answers.back(), false);
    EXPECT_EQ(recentAnalyticsEvents(), QStringList{QStringLiteral("camera_error_videoNotActive")});
    EXPECT_TRUE(video->session()->isRunning());
}

TEST_F(PhotoTest, PhotosWithoutOrientationOrWithAnErrorDeliverTheFailureAnswered) {
    auto camera = startedCamera();
    camera->photoOutput()->setHoldsCaptures(true);
    // The cases change one thing at a time: a photo without orientation but no error, then an
    // error with the orientation present. Either one alone has to fail the shot.
    struct Case {
        const char* name;
        std::optional<platform::Error> error;
        bool withOrientation;
    };
    const std::vector<Case> cases = {
        {"no orientation", std::nullopt, false},
        {"output error", platform::Error(QStringLiteral("capture"), 1, QStringLiteral("sensor")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<ShotRecord>();
        const auto delegate = shot(camera, record);  // the owner keeps its delegate
        // No start callback is given, so takePhoto also has to work with an empty one.
        camera->takePhoto(delegate, false, nullptr, 0);
        camera->photoOutput()->releaseHeldCaptures(c.error, c.withOrientation);
        ASSERT_TRUE(testsupport::spinUntil([&] { return record->calls == 1; }, 5000));
        std::lock_guard lock(record->m);
        EXPECT_FALSE(record->picture);
        // Separates this failure from the time-out: the output did reply, though without a usable
        // picture, whereas a time-out delivers answered as false.
        EXPECT_TRUE(record->answered);
        record->done();
    }
}

// Exposure --------------------------------------------------------------------------

TEST_F(PhotoTest, ExposureOffsetsCorrectTheIsoOfAFixedExposure) {
    struct Case {
        const char* name;
        std::vector<float> offsets;
        float iso;
        bool fixed;
    };
    // ISO starts at 100 and moves against the offset, here by 100 per unit: three times 0.2 gives
    // 80, 60, 40. In the third case the mean is still 0.1 but the newest offset is negative, so
    // ISO stays at 60. In the fourth, 0.3 gives 70, the next two offsets disagree with the mean,
    // and the last one pushes 0.3 out of the window of three; the mean becomes -0.1 and ISO rises
    // to 80. An offset of 0.9 would give 10 and stops at 25.
    const std::vector<Case> cases = {
        {"three above", {0.2f, 0.2f, 0.2f}, 40, true},
        {"inside the dead band", {0.04f}, 100, true},
        {"mean above, new offset below", {0.2f, 0.2f, -0.1f}, 60, true},
        {"a fourth drops the oldest", {0.3f, -0.1f, -0.1f, -0.1f}, 80, true},
        {"clamped at the format's minimum", {0.9f}, 25, true},
        {"automatic exposure", {0.2f, 0.2f}, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new camera per case, so that offsets posted for one case do not enter the mean of the
        // next.
        auto camera = AppleCamera::make(CurrentCamera::deviceListener(), settings(), {});
        ASSERT_TRUE(device->lockForConfiguration());
        // The device is shared by the cases, so ISO is put back to 100 first. Automatic mode
        // follows, which leaves it to setFixedExposure alone to make a case fixed.
        device->setExposureModeCustom(std::nullopt, 100.0f, nullptr);
        device->setExposureMode(ExposureMode::continuousAutoExposure);
        device->unlockForConfiguration();
        if (c.fixed) setFixedExposure(camera, MediaTime::make(1, 60));
        for (float offset : c.offsets) {
            platform::NotificationCenter::defaultCenter().post(CameraObserver::exposureTargetOffsetChanged, nullptr,
                                                               {{CameraObserver::newValueKey, QVariant::fromValue(offset)}});
            ASSERT_TRUE(drainDevice(device));  // an ISO change it made has answered
        }
        EXPECT_EQ(device->iso(), c.iso);
        if (c.fixed) {
            // The correction may move only the ISO; the duration that was asked for has to survive
            // it.
            EXPECT_EQ(device->exposureDuration(), MediaTime::make(1, 60));
        }
    }
}

TEST_F(PhotoTest, ValuesOutsideTheDeviceRangesChangeNothing) {
    auto camera = startedCamera();
    setFixedExposure(camera, MediaTime::make(1, 60));
    const float bias = device->exposureTargetBias();
    const WhiteBalanceGains gains = device->deviceWhiteBalanceGains();
    bool biasAnswered = false;
    camera->setExposureBias(9.0f, [&](float) { biasAnswered = true; });
    bool durationAnswered = false;
    camera->adjustExposureDuration(MediaTime::make(1, 10000), [&] { durationAnswered = true; });
    camera->setZoom(10);
    // The white-balance calls are made with the configuration lock held by the caller, unlike the
    // bias, duration and zoom calls above. Each of the two calls has one value out of range, so
    // both limits are tested separately.
    ASSERT_TRUE(device->lockForConfiguration());
    camera->setWhiteBalanceValue(100000, 0);
    camera->setWhiteBalanceValue(5000, 900);
    device->unlockForConfiguration();
    settle();
    ASSERT_TRUE(drainDevice(device));  // answers of device changes come before this one
    // The two refusals differ: an out-of-range bias never calls back, while an out-of-range
    // duration still answers, so a caller waiting for it does not hang.
    EXPECT_FALSE(biasAnswered);
    EXPECT_TRUE(durationAnswered);
    EXPECT_EQ(device->exposureTargetBias(), bias);
    EXPECT_EQ(device->exposureDuration(), MediaTime::make(1, 60));
    // The remembered duration must stay as well, or a later reapply, such as the one after a
    // photo, would bring the rejected value back.
    EXPECT_EQ(camera->exposureDurationFixed(), MediaTime::make(1, 60));
    EXPECT_EQ(device->videoZoomFactor(), 1.0);
    EXPECT_EQ(device->deviceWhiteBalanceGains(), gains);
    EXPECT_EQ(device->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
    device->setLockingWhiteBalanceWithCustomDeviceGainsSupported(false);
    ASSERT_TRUE(device->lockForConfiguration());
    // Neither value is out of range this time, so the missing support for custom gains is the only
    // reason for the gains to stay.
    camera->setWhiteBalanceValue(5000, 0);
    device->unlockForConfiguration();
    EXPECT_EQ(device->deviceWhiteBalanceGains(), gains);
}

TEST_F(PhotoTest, BackToAutomaticExposureRestoresTheBias) {
    auto camera = startedCamera();
    float answered = 0;
    camera->setExposureBias(1.0f, [&](float b) { answered = b; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered == 1.0f; }, 5000));
    setFixedExposure(camera, MediaTime::make(1, 120));
    EXPECT_EQ(device->exposureMode(), ExposureMode::custom);
    EXPECT_EQ(device->exposureDuration(), MediaTime::make(1, 120));
    EXPECT_EQ(device->exposureTargetBias(), 1.0f);
    // The empty MediaTime drops the fixed duration and returns the device to continuous exposure,
    // where the bias of 1 set at the start must still apply.
    setFixedExposure(camera, MediaTime{});
    EXPECT_EQ(device->exposureMode(), ExposureMode::continuousAutoExposure);
    EXPECT_EQ(device->exposureTargetBias(), 1.0f);
    EXPECT_FALSE(camera->exposureDurationFixed());
    // Changing modes needs the configuration lock, and the camera has to give it back afterwards.
    EXPECT_FALSE(device->isLockedForConfiguration());
}

TEST_F(PhotoTest, RuntimeErrorRestartsAStoppedSessionAfterATenthOfASecond) {
    auto camera = startedCamera();
    clearRecentAnalyticsEvents();
    camera->session()->reportRuntimeError(platform::Error(QStringLiteral("capture"), -11819, QStringLiteral("media services reset")));
    EXPECT_FALSE(camera->session()->isRunning());
    platform::Clock::shared().advance(platform::seconds(0.05));
    // Runs whatever 0.05 s made due, so that a restart coming too early would show in the next
    // check.
    settle(camera);
    EXPECT_FALSE(camera->session()->isRunning());
    // Brings the total to 0.11 s, just past the tenth of a second. The restart runs on a queue,
    // hence the wait instead of a direct check.
    platform::Clock::shared().advance(platform::seconds(0.06));
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->session()->isRunning(); }, 5000));
    EXPECT_EQ(recentAnalyticsEvents(), QStringList{QStringLiteral("camera_error_sessionRuntime")});
}

}  // namespace
