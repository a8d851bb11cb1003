// EOS movie mode, recording and its timer, and the diagnostics report,
// against the Canon simulator under the test Clock.

#include "CanonTestSupport.h"
#include "TarnwellCore/Core/TWLError.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using canontest::CanonCameraFixture;
using Sim = testsupport::CanonCameraSimulator;
using Category = TWLCameraAvailableCommandCategory;

namespace {

// Turns a completion's outcome into text, so that success and each error number can be compared in
// one expectation and a mismatch prints the actual code.
QString code(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }

// Shared setup for the movie tests: it connects a simulated camera with a chosen switch position
// and can start a mode change without waiting for its end.
class CanonVideoTest : public CanonCameraFixture {
protected:
    // A camera that can record; `movieMode` is the switch's position at connection.
    void connectCamera(bool movieMode, Sim::Profile profile = Sim::Profile::eosR6()) {
        start(profile);
        // Queued before connecting, so that the switch and an idle recording status are already
        // there when the session reads its first events.
        sim->queueEventRecords(Sim::propertyChangedRecord(RVEOSCamera::movieSwitchCode, movieMode ? 1 : 0) +
                               Sim::propertyChangedRecord(RVEOSCamera::movieRecordingStatusCode, 0));
        // A failed ASSERT leaves only this helper, not the test that called it, so later failures
        // in a test may stem from here.
        ASSERT_EQ(code(connect()->error), "ok");
        ASSERT_TRUE(testsupport::spinUntil([&] { return camera->cameraSupportsVideoRecording(); }));
    }
    // Shared between the caller and the completion, so a late callback still has somewhere to
    // write after the caller has dropped its pointer.
    struct Pending {
        bool done = false;
        std::optional<platform::Error> error;
    };
    std::shared_ptr<Pending> switchTo(Category categories) {
        auto p = std::make_shared<Pending>();
        camera->setCurrentCommandCategories(categories, [p](const auto& e) {
            // The error is stored before done is set, so whoever sees done can read the error.
            p->error = e;
            p->done = true;
        });
        return p;
    }
    static constexpr auto video = static_cast<Category>(6);
};

// Success takes three steps in order: request 0x9133 is sent, the camera reports the new position,
// and the debounce time passes. Completing on the report alone would let a switch that is still
// settling count as final, hence the check that the callback has not run before the clock moves.
TEST_F(CanonVideoTest, EnteringMovieModeWaitsForTheSwitch) {
    connectCamera(false);
    auto p = switchTo(video);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x9133) == 1; }));
    roundTrip();
    pollEvents(1);  // the switch reports movie mode
    EXPECT_FALSE(p->done);
    advance(RVEOSCamera::movieSwitchDebounce);
    ASSERT_TRUE(testsupport::spinUntil([&] { return p->done; }));
    EXPECT_EQ(code(p->error), "ok");
    EXPECT_TRUE(camera->cameraIsInMovieMode());
    // Records that the software made the change, as opposed to finding the camera in movie mode
    // already.
    EXPECT_TRUE(camera->didForceMovieMode());
    // Already in movie mode: at once, nothing sent.
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->setCurrentCommandCategories(video, c); })), "ok");
    EXPECT_EQ(sim->requestCount(0x9133), 1);
}

// Two ways to end with 1020: the request is sent but no movement is reported before the timeout,
// or the camera does not offer 0x9133. The second must fail without sending anything.
TEST_F(CanonVideoTest, ASwitchThatDoesNotMoveNeedsTheOperator) {
    connectCamera(false);
    sim->setMovieSwitchStuck(true);
    auto p = switchTo(video);
    afterRequests(0x9133, 1, RVEOSCamera::movieSwitchTimeout);
    ASSERT_TRUE(testsupport::spinUntil([&] { return p->done; }));
    EXPECT_EQ(code(p->error), "1020");
    EXPECT_FALSE(camera->didForceMovieMode());
    // Without the software switch the camera must be turned by hand.
    connectCamera(false, Sim::Profile::eosR6().removing(0x9133));
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->setCurrentCommandCategories(video, c); })), "1020");
    EXPECT_EQ(sim->requestCount(0x9133), 0);
}

// Here the movie position was found at connection, not set by software. A busy answer to 0x9134
// then ends the return to stills with 1020, the same code as for a switch that does not move.
TEST_F(CanonVideoTest, ABusyCameraThatWeDidNotSwitchStaysInMovieMode) {
    connectCamera(true);
    sim->setBusy(0x9134, 1);
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->setCurrentCommandCategories(Category::StillsShooting, c); })), "1020");
}

// The recording state follows the status property and not the reply to a request, so it changes
// only after a poll. Ending when nothing is being recorded succeeds without a request, and
// starting twice gives 1019, also without one.
TEST_F(CanonVideoTest, RecordingStartsAndEndsThroughTheStatusProperty) {
    connectCamera(true);
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->endVideoRecording(c); })), "ok");
    EXPECT_EQ(sim->requestCount(0x9110), 0);
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->startVideoRecording(c); })), "ok");
    // Compared as hex byte for byte, so a change in field order, width or byte order shows up at
    // once.
    EXPECT_EQ(sim->requestsOf(0x9110).first().dataOut.toHex(), QByteArray("0c000000b8d1000004000000"));
    EXPECT_FALSE(camera->isRecordingVideo());  // until the camera reports it
    pollEvents(1);
    EXPECT_TRUE(camera->isRecordingVideo());
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->startVideoRecording(c); })), "1019");
    EXPECT_EQ(sim->requestCount(0x9110), 1);
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->endVideoRecording(c); })), "ok");
    pollEvents(1);
    EXPECT_FALSE(camera->isRecordingVideo());

    // Busy over the network: not allowed over this connection.
    sim->setBusy(0x9110, 1);
    // Error 1021 is specific to a busy answer to the start request; being outside movie mode gives
    // 1009 below.
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->startVideoRecording(c); })), "1021");
    // Outside the video category.
    connectCamera(false);
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->startVideoRecording(c); })), "1009");
}

// The timer exists only while the camera reports recording: status 4 creates it at 0 and status 0
// removes it, which observers see as "none".
TEST_F(CanonVideoTest, TheTimerFollowsTheReportedRecording) {
    connectCamera(true);
    QStringList seen;
    auto token = camera->observe(QLatin1String(TWLCamera::CurrentVideoTimerValueKey), [&](const auto&) {
        const auto v = camera->currentVideoTimerValue();
        seen << (v ? QString::number(v->value()) : QStringLiteral("none"));
    });
    feed({Sim::propertyChangedRecord(RVEOSCamera::movieRecordingStatusCode, 4)});
    ASSERT_TRUE(camera->currentVideoTimerValue());
    EXPECT_EQ(camera->currentVideoTimerValue()->value(), 0);
    EXPECT_EQ(camera->currentVideoTimerValue()->type(), TWLVideoTimerType::CountingUp);
    // Whole seconds are counted and never rounded up: 2.6 s shows 2, 2.6 + 0.3 = 2.9 s still shows
    // 2, and another 0.1 s reaches 3. The queue is drained after each move so that the ticks have
    // been delivered before the value is read.
    advance(2.6);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(camera->currentVideoTimerValue()->value(), 2);
    advance(0.3);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(camera->currentVideoTimerValue()->value(), 2);
    advance(0.1);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(camera->currentVideoTimerValue()->value(), 3);
    feed({Sim::propertyChangedRecord(RVEOSCamera::movieRecordingStatusCode, 0)});
    EXPECT_FALSE(camera->currentVideoTimerValue());
    // Observers hear of changes only; each clock move lands its ticks at its end.
    EXPECT_EQ(seen, (QStringList{"0", "2", "3", "none"}));
}

// Checks the report by line position, so adding or moving a header line means changing the indexes
// here.
TEST_F(CanonVideoTest, TheReportHasItsSections) {
    start();
    QStringList lines = QString::fromUtf8(camera->generateDiagnosticsReport()).split('\n');
    // Without a session: no operations, an empty property store.
    const qsizetype operations = lines.indexOf("Supported Operation Codes");
    ASSERT_GE(operations, 0);
    // The title is followed by a blank line and then the list, hence + 2. value() returns an empty
    // string when the index is out of range, where [] would not be allowed.
    EXPECT_EQ(lines.value(operations + 2), QString());
    EXPECT_EQ(lines.last(), QString());
    EXPECT_EQ(lines[lines.size() - 2], "Properties");

    connectCamera(true);
    lines = QString::fromUtf8(camera->generateDiagnosticsReport()).split('\n');
    EXPECT_EQ(lines[0], "Camera: " + camera->deviceInfo()->manufacturer() + " Canon EOS R6");
    EXPECT_EQ(lines[2], "Camera UID: " + camera->deviceInfo()->serialNumber());
    EXPECT_TRUE(lines[3].startsWith("Core Build Number: "));
    EXPECT_TRUE(lines[6].startsWith("Date Generated: "));
    // Seven header lines come first, then the separator block at 7 to 11, the operation list at 12
    // and the next separator at 13 to 17.
    EXPECT_EQ(lines.mid(7, 5), (QStringList{"", "--", "", "Supported Operation Codes", ""}));
    // The operations appear in an order that is not numeric, so sorting them would break this
    // check.
    EXPECT_TRUE(lines[12].startsWith("0x1002, 0x1003, 0x1001"));
    EXPECT_EQ(lines.mid(13, 5), (QStringList{"", "--", "", "Properties", ""}));
    // The 1 is the switch position queued at connection, which shows that the store was filled
    // from the camera's events. On failure the whole report is printed.
    EXPECT_TRUE(lines.contains("0xd1c2: Current: 1, Valid: ")) << lines.join('\n').toStdString();
}

}  // namespace
