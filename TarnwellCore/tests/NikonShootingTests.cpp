// Nikon focus, shutter and video against the simulator's Z 6: the focus
// drive's steps and refusals, touch AF kept inside the visible frame, the
// one-shot sequence with autofocus, releases that succeed only when the camera is
// ready again (bulb stays open on 0xA200), a close replaced during a release,
// the movie prohibition flags, and an application mode that will not turn off.

#include "CoreTestPrinters.h"
#include "ImageFixtures.h"
#include "NikonTestSupport.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;
using Reply = testsupport::PTPIPCameraSimulator::Reply;

namespace {

using namespace nikontest;

using Outcome = std::shared_ptr<std::optional<std::optional<platform::Error>>>;
// The two optional layers mean different things. The outer one is empty until the completion has
// been called; the inner one then holds the error, or nothing on success. So has_value() asks
// whether it has finished, and value() whether it failed.
Outcome outcome() { return std::make_shared<std::optional<std::optional<platform::Error>>>(); }
// The completion holds the shared pointer by value, so a completion that comes after its test has
// given up still writes into live memory.
TWLErrorCompletion into(const Outcome& o) {
    return [o](const std::optional<platform::Error>& e) { *o = e; };
}

// Runs the call, letting camera time pass until its completion has come.
std::optional<platform::Error> completed(const std::function<void(TWLErrorCompletion)>& call) {
    auto o = outcome();
    call(into(o));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. If the completion never came, the next line returns a Timeout error, so a caller
    // cannot mistake the silence for success.
    EXPECT_TRUE(advanceUntil([&] { return o->has_value(); }));
    return o->value_or(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
}

// `from` is the number of requests the simulator had logged before the step under test, so the
// result holds just what that step caused.
QList<uint16_t> codesAfter(const NikonCameraSimulator& sim, int from) {
    QList<uint16_t> codes;
    for (const auto& r : sim.requests().mid(from)) codes.append(r.code);
    return codes;
}

// The focus requests (drive, AF area, autofocus, readiness) since `from`.
QList<testsupport::PTPIPCameraSimulator::Request> focusRequestsAfter(const NikonCameraSimulator& sim, int from) {
    // Other traffic, such as event polls and image requests, may fall between the focus requests.
    // Leaving it out lets the tests check exact counts and positions, and keeping whole requests
    // lets them check the parameters too.
    QList<testsupport::PTPIPCameraSimulator::Request> out;
    for (const auto& r : sim.requests().mid(from))
        if (QList<uint16_t>{0x9204, 0x9205, 0x90C1, 0x9206, 0x90C8}.contains(r.code)) out.append(r);
    return out;
}

// Connected with live view running: one frame of the whole 6000x4000 sensor
// with its 600x400 AF area, held.
std::shared_ptr<LiveViewStream> withLiveView(NikonCameraSimulator& sim, const std::shared_ptr<TWLNikonCamera>& camera) {
    const QByteArray payload = NikonCameraSimulator::liveViewPayload(fixtures::jpeg(64, 48), QSize(64, 48));
    // Call this on a connected camera. The override stays in force after the function returns, and
    // the frame is not released here, so no further image request follows while a test looks at
    // focus.
    sim.overrideOperation(0x9203, [payload](const auto&) { return Reply::withData(payload); });
    auto stream = startLiveView(camera);
    EXPECT_TRUE(testsupport::spinUntil([&] { return stream->frames.size() == 1; }, 10000));
    EXPECT_TRUE(transporttest::drainMainQueue());
    return stream;
}

}  // namespace

TEST(NikonFocus, DriveFocusStepsDirectionsAndRefusals) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::z6());
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // The amount and direction come as plain numbers and are cast to the enums, so that values
    // outside the accepted ones, such as amount 3 or direction 2, can be tried as well.
    auto drive = [&](qint64 amount, qint64 direction) {
        return completed([&](TWLErrorCompletion done) {
            camera->driveFocusByAmount(TWLFocusDriveAmount(amount), TWLFocusDriveDirection(direction), done);
        });
    };
    // Without live view the motor is not driven.
    auto early = drive(0, 0);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->code, rawValue(TWLErrorCode::RequiresLiveView));
    auto stream = withLiveView(sim, camera);

    struct Case {
        qint64 amount, direction;
        QList<uint16_t> ready;  // the readiness answers after the drive
        QList<uint32_t> sent;   // 0x9204's parameters; none: nothing sent
        std::optional<platform::Error> error;
    };
    // Direction 0 is sent as 1 and direction 1 as 2; the amounts 0, 1 and 2 become 50, 100 and
    // 250. So amount 2 with direction 1 sends {2, 250}.
    const Case cases[] = {
        {0, 0, {}, {1, 50}, std::nullopt},
        {1, 1, {}, {2, 100}, std::nullopt},
        {2, 0, {0x2019, 0x2019, 0x2001}, {1, 250}, std::nullopt},
        // The motor's run ends with another code: that code's error.
        {2, 1, {0x2019, 0xA00B}, {2, 250}, TWLError::errorWithCameraResponseCode(0xA00B, TWLErrorCameraDomain::Nikon)},
        {3, 0, {}, {}, TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput)},
        {0, 2, {}, {}, TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << ", direction " << c.direction);
        // The answers are queued before the drive because polling starts as soon as the drive is
        // accepted. With an empty list the simulator's own answer ends the polling after one
        // request.
        sim.setDeviceReadyAnswers(c.ready);
        const int from = sim.requests().size();
        const auto error = drive(c.amount, c.direction);
        EXPECT_EQ(error.has_value(), c.error.has_value());
        if (error && c.error) {
            EXPECT_EQ(error->code, c.error->code);
        }
        const auto sent = focusRequestsAfter(sim, from);
        // Invalid input has to be refused before anything reaches the camera. Skipping the rest of
        // the loop also keeps first() below from being called on an empty list.
        if (c.sent.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty());
            continue;
        }
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.first().code, 0x9204);
        EXPECT_EQ(sent.first().params, c.sent);
        // One poll per busy answer, and the one that ended it.
        EXPECT_EQ(sent.size(), 1 + std::max<qsizetype>(1, c.ready.size()));
    }

    // A drive the camera refuses is the camera's error, with no poll.
    sim.overrideOperation(0x9204, [](const auto&) {
        Reply r;
        r.code = 0xA00B;
        return r;
    });
    int from = sim.requests().size();
    auto refused = drive(1, 0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, TWLError::errorWithCameraResponseCode(0xA00B, TWLErrorCameraDomain::Nikon));
    // The one request is the refused drive. A poll after it would make two.
    EXPECT_EQ(focusRequestsAfter(sim, from).size(), 1);

    // In manual focus the motor is not the library's to drive.
    auto manual = *sim.property(0xD061);
    manual.current = 3;
    // The value 3 is added to the valid values as well as set as the current one, so that the
    // simulated property stays consistent with itself.
    manual.values.append(3);
    sim.setProperty(manual);
    sim.queueEvent(0x4006, {0xD061});
    // The event only tells the library that the property changed; the new value arrives with a
    // later read. Driving before the library has it would test the old focus mode.
    ASSERT_TRUE(advanceUntil([&] { return camera->valueForProperty(TWLPropertyIdentifier(7)).toULongLong() == 0; }));
    from = sim.requests().size();
    auto mf = drive(0, 0);
    ASSERT_TRUE(mf);
    // Live view is still running and the input is valid, so the only ground left for a refusal is
    // the focus mode.
    EXPECT_EQ(mf->code, rawValue(TWLErrorCode::NotAvailable));
    EXPECT_TRUE(focusRequestsAfter(sim, from).isEmpty());
    disconnect(camera);
}

TEST(NikonFocus, TouchAFKeepsTheAreaInsideTheVisibleFrameThenFocuses) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::z6());
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // Each touch returns once its completion has come, so the requests logged since `from` belong
    // to one touch.
    auto touch = [&](QPointF point) {
        return completed([&](TWLErrorCompletion done) { camera->touchAFAtPoint(point, done); });
    };
    auto early = touch({3000, 2000});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->code, rawValue(TWLErrorCode::RequiresLiveView));
    auto stream = withLiveView(sim, camera);

    // The AF area is 600x400 in a 6000x4000 frame: its centre stays 300 and
    // 200 inside; fractions are dropped.
    struct Case {
        QPointF point;
        QList<uint32_t> sent;
    };
    // The centre may lie from 300 to 5700 across and from 200 to 3800 down. {5999.9, 3999.0}
    // therefore becomes {5700, 3800}, and -50 is raised to 300 before it could turn into a huge
    // unsigned number. {300, 3800} lies on both limits and passes unchanged, so the limits
    // themselves are allowed.
    const Case cases[] = {
        {{1234.9, 2345.6}, {1234, 2345}},
        {{10.7, 10.2}, {300, 200}},
        {{5999.9, 3999.0}, {5700, 3800}},
        {{-50, 5000}, {300, 3800}},
        {{300, 3800}, {300, 3800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        const int from = sim.requests().size();
        EXPECT_FALSE(touch(c.point));
        const auto sent = focusRequestsAfter(sim, from);
        // Exactly three: the move, the autofocus and one readiness poll. The assertion is fatal
        // because the lines below index into the list.
        ASSERT_EQ(sent.size(), 3);
        EXPECT_EQ(sent[0].code, 0x9205);
        EXPECT_EQ(sent[0].params, c.sent);
        EXPECT_EQ(sent[1].code, 0x90C1);  // then autofocus, until the camera is ready
        EXPECT_EQ(sent[2].code, 0x90C8);
    }

    // A refused move is the camera's error, and nothing is focused.
    sim.overrideOperation(0x9205, [](const auto&) {
        Reply r;
        r.code = 0x2002;
        return r;
    });
    const int from = sim.requests().size();
    auto refused = touch({1000, 1000});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, TWLError::errorWithCameraResponseCode(0x2002, TWLErrorCameraDomain::Nikon));
    // Just the refused move is logged: neither autofocus nor a readiness poll may follow it.
    EXPECT_EQ(focusRequestsAfter(sim, from).size(), 1);
    disconnect(camera);
}

TEST(NikonShooting, OneShotWithAutofocusFocusesWaits200MillisecondsAndReleases) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::z6());
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // Both kinds of event poll are answered with a zero count, so no camera event can change the
    // library's state in the middle of the sequence.
    sim.overrideOperation(0x90C7, [](const auto&) { return Reply::withData(QByteArray(2, '\0')); });
    sim.overrideOperation(0x941C, [](const auto&) { return Reply::withData(QByteArray(4, '\0')); });
    const int from = sim.requests().size();
    auto shot = outcome();
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, into(shot));
    // Waiting for the poll alone is not enough. The pause before the release starts when the focus
    // run is over, which is when autoFocusEngaged() turns false.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requestCount(0x90C8) == 1 && !camera->autoFocusEngaged(); }, 10000));
    // Work still queued has to run before the clock moves, or the pause could begin late and the
    // 199 ms would not count towards it.
    ASSERT_TRUE(transporttest::drainMainQueue());
    platform::Clock::shared().advance(std::chrono::milliseconds(199));
    ASSERT_TRUE(transporttest::drainMainQueue());
    sim.settle();
    EXPECT_EQ(sim.requestCount(0x9207), 0);
    // 199 + 1 = 200 ms. No release had been sent at 199, so the pause is neither shorter nor
    // longer than 200.
    platform::Clock::shared().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return shot->has_value(); }, 10000));
    EXPECT_FALSE(shot->value());
    // Event polls depend on how the clock was moved and not on the shooting sequence, so they are
    // left out before the order is compared.
    QList<uint16_t> shooting;
    for (uint16_t c : codesAfter(sim, from))
        if (c != 0x941C && c != 0x90C7) shooting.append(c);
    // The readiness request appears twice: once to see the autofocus end, and once to see the
    // release end.
    EXPECT_EQ(shooting, (QList<uint16_t>{0x90C1, 0x90C8, 0x9207, 0x90C8}));
    for (const auto& r : sim.requests())
        if (r.code == 0x9207) {
            EXPECT_EQ(r.params, (QList<uint32_t>{0xFFFFFFFF, 0}));
        }
    EXPECT_FALSE(camera->shutterEngaged());
    disconnect(camera);
}

TEST(NikonShooting, AReleaseSucceedsOnlyWhenTheCameraIsReadyAndBulbStaysOpen) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::z6());
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // Bulb: the release ends with 0xA200; the shutter stays open until closed.
    sim.setDeviceReadyAnswers({0xA200});
    auto open = outcome();
    camera->engageShutter(into(open));
    ASSERT_TRUE(testsupport::spinUntil([&] { return open->has_value(); }, 10000));
    // 0xA200 counts as success here: the completion carries no error, yet the shutter is still
    // reported as engaged.
    EXPECT_FALSE(open->value());
    EXPECT_TRUE(camera->shutterEngaged());
    // The first poll after the close still finds the shutter open and the second finds the camera
    // ready. The second poll comes after a pause, which is why this wait moves the clock and the
    // one for the opening does not.
    sim.setDeviceReadyAnswers({0xA200, 0x2001});
    auto closed = outcome();
    camera->disengageShutter(into(closed));
    ASSERT_TRUE(advanceUntil([&] { return closed->has_value(); }));
    EXPECT_FALSE(closed->value());
    EXPECT_FALSE(camera->shutterEngaged());
    // The close was sent once. The poll answered with 0xA200 led to another poll and not to a
    // second close.
    EXPECT_EQ(sim.requestCount(0x920C), 1);

    // A release the camera ends with another code is not a photo.
    sim.setDeviceReadyAnswers({0x2002});
    auto failed = outcome();
    camera->engageShutter(into(failed));
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed->has_value(); }, 10000));
    ASSERT_TRUE(failed->value());
    // The whole error is compared, so the camera's own code has to come through unchanged, and the
    // shutter must not stay marked as engaged.
    EXPECT_EQ(*failed->value(), TWLError::errorWithCameraResponseCode(0x2002, TWLErrorCameraDomain::Nikon));
    EXPECT_FALSE(camera->shutterEngaged());

    // Two closes during one release: the first hears 1004, the second the release's end.
    sim.setDeviceReadyAnswers({0x2019, 0x2001});
    auto released = outcome(), first = outcome(), second = outcome();
    camera->engageShutter(into(released));
    // This holds straight after the call, before any answer could be processed. If it failed, the
    // closes below would not fall inside a release and the test would prove nothing.
    ASSERT_TRUE(camera->isEngagingShutter());
    camera->disengageShutter(into(first));
    // Only one close can wait for the release. This one takes the place of the first, whose
    // completion is then called with CancelledByUser and not dropped in silence.
    camera->disengageShutter(into(second));
    ASSERT_TRUE(advanceUntil([&] { return released->has_value() && first->has_value() && second->has_value(); }));
    ASSERT_TRUE(first->value());
    EXPECT_EQ(first->value()->code, rawValue(TWLErrorCode::CancelledByUser));
    // Neither the release nor the remaining close reports an error: being replaced is the fate of
    // the first close alone.
    EXPECT_FALSE(second->value());
    EXPECT_FALSE(released->value());
    disconnect(camera);
}

TEST(NikonDiagnostics, TheReportNamesTheCameraItsOperationsAndProperties) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::d750());
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // The lines are read with value(), which gives an empty string past the end, so a report that
    // is too short fails a comparison and does not crash the test.
    const QStringList lines = QString::fromUtf8(camera->generateDiagnosticsReport()).split('\n');
    EXPECT_EQ(lines.value(0), "Camera: Nikon Corporation D750");
    EXPECT_EQ(lines.value(2), "Camera UID: " + NikonCameraSimulator::Profile::d750().serialNumber);
    ASSERT_TRUE(lines.contains("Supported Operation Codes"));
    EXPECT_TRUE(lines.value(lines.indexOf("Supported Operation Codes") + 2).startsWith("0x1001, 0x1002"));
    EXPECT_TRUE(lines.contains("Property 0x5007, read-only, Current: 350, Valid: 350, 400, 450, 500, 560, 630, 710, 800, 900, "
                               "1000, 1100, 1300, 1400, 1600, 1800, 2000, 2200"));
    disconnect(camera);
}

TEST(NikonVideo, ProhibitionFlagsAndAnApplicationModeThatWillNotTurnOff) {
    testsupport::TestEnvironment environment;
    // 0x4001 combines the bits 0x4000 and 0x1. The next line shows that 0x4000 alone is no error,
    // so the StorageError comes from bit 0x1.
    EXPECT_EQ(TWLNikonCamera::movieProhibitionError(0x4001)->code, rawValue(TWLErrorCode::StorageError));
    EXPECT_FALSE(TWLNikonCamera::movieProhibitionError(0x4000));
    EXPECT_FALSE(TWLNikonCamera::movieProhibitionError(0));
    EXPECT_EQ(TWLNikonCamera::movieProhibitionError(0x8)->code, rawValue(TWLErrorCode::StorageFull));
    EXPECT_EQ(TWLNikonCamera::movieProhibitionError(0x100)->userInfo.value(TWLErrorCodeDescriptionKey).toString(),
              "Card writing buffer not empty");
    EXPECT_EQ(TWLNikonCamera::movieProhibitionError(0x20000)->code, rawValue(TWLErrorCode::NotAvailable));

    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::z6());
    auto mode = *sim.property(0xD1A6);
    mode.current = 1;  // movie live view: the video category
    // Both properties are changed before the camera object exists, so the connection already reads
    // these values and no change event is needed.
    sim.setProperty(mode);
    auto prohibition = *sim.property(0xD0A4);
    prohibition.current = 0x4001;
    sim.setProperty(prohibition);
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    // Confirms that video is the current category. Otherwise the refusal below could come from the
    // wrong mode and not from the prohibition flags.
    ASSERT_TRUE(rawValue(camera->currentCommandCategories()) & 4);
    auto refused = outcome();
    camera->startVideoRecording(into(refused));
    ASSERT_TRUE(testsupport::spinUntil([&] { return refused->has_value(); }, 10000));
    ASSERT_TRUE(refused->value());
    EXPECT_EQ(refused->value()->code, rawValue(TWLErrorCode::StorageError));
    // The flags are checked before anything is sent, so the camera never receives the start
    // request.
    EXPECT_EQ(sim.requestCount(0x920A), 0);

    prohibition.current = 0;
    sim.setProperty(prohibition);
    // The change is reported to the camera object directly. The new value arrives only after a
    // read, so the test waits until the stored description shows 0; starting earlier would still
    // meet the old flags.
    camera->handleDevicePropertyChanged(0xD0A4);
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->propertyDescription(0xD0A4)->currentNikonValue.toULongLong() == 0; }, 10000));
    auto started = outcome();
    camera->startVideoRecording(into(started));
    ASSERT_TRUE(testsupport::spinUntil([&] { return started->has_value(); }, 10000));
    EXPECT_FALSE(started->value());
    EXPECT_TRUE(camera->isRecordingVideo());
    // Starting a recording also turns the application mode on. That is what endVideoRecording has
    // to undo, and what the next part makes the camera refuse.
    EXPECT_EQ(sim.property(0xD1F0)->current, 1);

    // The camera refuses to leave the application mode: 1014 after about 3 s.
    sim.refuseSets(0xD1F0, 0x2019);
    // Property sets were already sent while the recording was started, so the later count is taken
    // relative to this one.
    const int before = sim.requestCount(0x1016);
    const auto start = platform::Clock::shared().now();
    auto ended = outcome();
    camera->endVideoRecording(into(ended));
    ASSERT_TRUE(advanceUntil([&] { return ended->has_value(); }, 50));
    ASSERT_TRUE(ended->value());
    EXPECT_EQ(ended->value()->code, rawValue(TWLErrorCode::Timeout));
    const auto elapsed = platform::Clock::shared().now() - start;
    // The two limits work together: the library must keep trying for about 3 s, but with pauses. A
    // first attempt and 30 more at 100 ms apart make 31; retrying without a pause would go far
    // beyond that.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LE(sim.requestCount(0x1016) - before, 31);
    // The error concerns the application mode only. The recording itself is over, and the flag
    // must say so.
    EXPECT_FALSE(camera->isRecordingVideo());
    disconnect(camera);
}
