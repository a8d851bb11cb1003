// Focus, shutter and shot delivery of the Sony HTTP camera against the
// simulator: the 40403 wait, postview transfers, bulb and continuous runs,
// deferred releases and the diagnostics report.

#include "SonyTestSupport.h"

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferResult.h"

using namespace sonytest;

namespace {

// Compares what the camera reports to its caller with what the simulator was asked to do. Tests
// record completions in an Outcome, spin the main loop until they arrive, then check error codes,
// flags and request counts. The functions offered before connecting decide whether a shutter press
// becomes a bulb run, a continuous run or one picture. A transfer is read in two nested steps,
// first a result and then its data; a missing result ends the wait with empty bytes.
QByteArray execute(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& transfer) {
    QByteArray data;
    bool done = false;
    transfer->executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation::Preview, [&](const auto& result, const auto& error) {
        EXPECT_FALSE(error);
        if (!result) {
            done = true;
            return;
        }
        result->generateDataForRepresentation(TWLCameraInitiatedTransferRepresentation::Preview, [&](const QByteArray& d, const auto&) {
            data = d;
            done = true;
        });
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
    return data;
}

// Removal comes before adding, so a name in both lists ends up present. The caller's list is
// untouched, since apis is a copy.
QStringList withAPIs(QStringList apis, const QStringList& add, const QStringList& remove) {
    for (const QString& r : remove) apis.removeAll(r);
    return apis + add;
}

}  // namespace

TEST_F(SonyCameraTest, ALongCaptureIsAwaitedThenEveryHandlerGetsTheTransfer) {
    connectOrFail();
    // 40403 to actTakePicture and to the first awaitTakePicture.
    simulator->setStillCaptureBusyAnswers(2);
    QStringList order;
    std::vector<std::shared_ptr<TWLCameraInitiatedTransferRequest>> got;
    for (int i = 0; i < 2; ++i)
        camera->addCameraInitiatedTransferHandler([&, i](const auto& transfer) {
            order << QStringLiteral("handler%1").arg(i);
            got.push_back(transfer);
        });
    const QString emptyToken = camera->addCameraInitiatedTransferHandler(nullptr);
    EXPECT_FALSE(emptyToken.isEmpty());
    camera->removeCameraInitiatedTransferHandlerWithToken("not a token");
    Outcome shot;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, [&](const auto& e) {
        order << "completion";
        shot.error = e;
        shot.done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return got.size() == 2; }));
    // An Outcome starts without an error, so this alone would pass for a shot that never
    // completed; the order check below proves the completion ran.
    EXPECT_FALSE(shot.error);
    // The completion first; the handlers in no defined order.
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order.first(), "completion");
    EXPECT_TRUE(order.contains("handler0") && order.contains("handler1"));
    // The two busy answers are used up by actTakePicture and the first awaitTakePicture, so the
    // second await delivers the picture: one take, two awaits.
    EXPECT_EQ(simulator->count("actTakePicture"), 1);
    EXPECT_EQ(simulator->count("awaitTakePicture"), 2);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], camera->lastInitiatedTransfer());
    EXPECT_TRUE(got[0]->isValid());
    EXPECT_EQ(got[0]->fileNameHint(), "pict1.JPG");
    EXPECT_EQ(execute(got[0]), simulator->postviewJPEG());
    EXPECT_EQ(simulator->postviewDownloads(), 1);
    // A newer shot makes the older transfer invalid.
    Outcome second;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, record(second));
    // Two handlers times two shots make four entries: 0 and 1 belong to the first shot, 2 and 3 to
    // the second.
    ASSERT_TRUE(testsupport::spinUntil([&] { return got.size() == 4; }));
    EXPECT_FALSE(got[0]->isValid());
    EXPECT_TRUE(got[2]->isValid());
}

TEST_F(SonyCameraTest, AnyOtherShotErrorEndsTheWait) {
    connectOrFail();
    // 40400 instead of 40403 on the take itself: the caller gets 1011, with no awaitTakePicture
    // and no transfer.
    simulator->answerWithError("actTakePicture", 40400, 1);
    int transfers = 0;
    camera->addCameraInitiatedTransferHandler([&](const auto&) { ++transfers; });
    Outcome shot;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, record(shot));
    ASSERT_TRUE(wait(shot));
    EXPECT_EQ(codeOf(shot), 1011);
    EXPECT_EQ(simulator->count("awaitTakePicture"), 0);
    EXPECT_EQ(transfers, 0);
}

TEST_F(SonyCameraTest, BulbStartsAndStopsWithAPostview) {
    simulator->setAvailableAPIs(withAPIs(simulator->availableAPIs(), {"startBulbShooting", "stopBulbShooting"}, {}), false);
    connectOrFail();
    std::shared_ptr<TWLCameraInitiatedTransferRequest> transfer;
    camera->addCameraInitiatedTransferHandler([&](const auto& t) { transfer = t; });
    Outcome start;
    camera->engageShutter(record(start));
    // The flag is already set when engageShutter returns, before the main loop has run and the
    // completion is awaited.
    EXPECT_TRUE(camera->shutterEngaged());
    ASSERT_TRUE(wait(start));
    EXPECT_FALSE(start.error);
    EXPECT_EQ(simulator->count("startBulbShooting"), 1);
    Outcome stop;
    camera->disengageShutter(record(stop));
    ASSERT_TRUE(wait(stop));
    EXPECT_FALSE(stop.error);
    EXPECT_FALSE(camera->shutterEngaged());
    ASSERT_TRUE(testsupport::spinUntil([&] { return transfer != nullptr; }));
    EXPECT_EQ(transfer->fileNameHint(), "bulb1.JPG");
    EXPECT_EQ(simulator->count("actTakePicture"), 0);
}

TEST_F(SonyCameraTest, WithoutARunTheShutterTakesOnePicture) {
    connectOrFail();
    Outcome press;
    camera->engageShutter(record(press));
    ASSERT_TRUE(wait(press));
    EXPECT_FALSE(press.error);
    // Nothing stays pressed after a single picture, so the release below has no run to stop. It
    // still completes, but later from the main loop and not inside disengageShutter.
    EXPECT_FALSE(camera->shutterEngaged());
    EXPECT_EQ(simulator->count("actTakePicture"), 1);
    Outcome release;
    camera->disengageShutter(record(release));
    EXPECT_FALSE(release.done);
    ASSERT_TRUE(wait(release));
    EXPECT_FALSE(release.error);
}

TEST_F(SonyCameraTest, AReleaseWaitsForTheStopAndAReplacedOneIsCancelled) {
    // Only the start is offered, not stopContShooting, so the releases below have to wait until
    // the camera lists the stop.
    simulator->setAvailableAPIs(withAPIs(simulator->availableAPIs(), {"startContShooting"}, {}), false);
    connectOrFail();
    std::shared_ptr<TWLCameraInitiatedTransferRequest> transfer;
    camera->addCameraInitiatedTransferHandler([&](const auto& t) { transfer = t; });
    Outcome start;
    camera->engageShutter(record(start));
    ASSERT_TRUE(wait(start));
    ASSERT_TRUE(camera->shutterEngaged());
    Outcome first, second;
    camera->disengageShutter(record(first));
    // One release is pending at a time: this one takes the place of the first, which completes
    // with 1004, and itself stays open.
    camera->disengageShutter(record(second));
    ASSERT_TRUE(wait(first));
    EXPECT_EQ(codeOf(first), 1004);
    EXPECT_FALSE(second.done);
    // Offering the stop is what lets the pending release go out. It is sent once, although
    // disengageShutter was called twice.
    simulator->setAvailableAPIs(withAPIs(simulator->availableAPIs(), {"stopContShooting"}, {"startContShooting"}));
    ASSERT_TRUE(wait(second));
    EXPECT_FALSE(second.error);
    EXPECT_FALSE(camera->shutterEngaged());
    EXPECT_EQ(simulator->count("stopContShooting"), 1);
    // The run's postview comes as an event.
    ASSERT_TRUE(testsupport::spinUntil([&] { return transfer != nullptr; }));
    EXPECT_EQ(transfer->fileNameHint(), "cont1.JPG");
}

TEST_F(SonyCameraTest, HalfPressIsSentOnce) {
    connectOrFail();
    Outcome engage, again, release, releaseAgain;
    camera->engageAutoFocus(record(engage));
    EXPECT_TRUE(camera->autoFocusEngaged());
    ASSERT_TRUE(wait(engage));
    // The half press is already held, so this call completes without a second request. The
    // repeated release below works the same way.
    camera->engageAutoFocus(record(again));
    ASSERT_TRUE(wait(again));
    EXPECT_EQ(simulator->count("actHalfPressShutter"), 1);
    camera->disengageAutoFocus(record(release));
    ASSERT_TRUE(wait(release));
    EXPECT_FALSE(camera->autoFocusEngaged());
    camera->disengageAutoFocus(record(releaseAgain));
    ASSERT_TRUE(wait(releaseAgain));
    EXPECT_EQ(simulator->count("cancelHalfPressShutter"), 1);
    // The press was released above, so the next one is really sent and can meet this error; a held
    // one would complete without a request. After the failure the flag is down again.
    simulator->answerWithError("actHalfPressShutter", 1, 1);
    Outcome failed;
    camera->engageAutoFocus(record(failed));
    ASSERT_TRUE(wait(failed));
    EXPECT_EQ(codeOf(failed), 1000);
    EXPECT_FALSE(camera->autoFocusEngaged());
}

TEST_F(SonyCameraTest, OperationsTheCameraLacksAreNotAvailable) {
    connectOrFail();
    // Sized up front, because record keeps a reference to each element and a growing vector would
    // leave those dangling.
    std::vector<Outcome> outcomes(6);
    camera->setActiveAutoFocusPoint(nullptr, record(outcomes[0]));
    camera->driveFocusByAmount(TWLFocusDriveAmount(1), TWLFocusDriveDirection(0), record(outcomes[1]));
    camera->startVideoRecording(record(outcomes[2]));
    camera->endVideoRecording(record(outcomes[3]));
    camera->setLiveViewZoomCenterPoint({}, record(outcomes[4]));
    // Manual focus: no touch focus.
    camera->updateProperty(TWLPropertyIdentifier::FocusMode, QVariant::fromValue<qint64>(0), std::nullopt);
    camera->touchAFAtPoint({10, 10}, record(outcomes[5]));
    // None answers on the caller's stack.
    for (auto& o : outcomes) EXPECT_FALSE(o.done);
    // A separate loop, since waiting for the first outcome spins the main loop and may finish the
    // others before their done flag is checked.
    for (auto& o : outcomes) {
        ASSERT_TRUE(wait(o));
        EXPECT_EQ(codeOf(o), 1008);
    }
    // Without a live-view frame there is no place to focus on.
    camera->updateProperty(TWLPropertyIdentifier::FocusMode, QVariant::fromValue<qint64>(2), std::nullopt);
    // With focus mode 2 the touch gets past the check that gave 1008 and fails with 1022 instead,
    // still without a setTouchAFPosition request.
    Outcome touch;
    camera->touchAFAtPoint({320, 240}, record(touch));
    ASSERT_TRUE(wait(touch));
    EXPECT_EQ(codeOf(touch), 1022);
    EXPECT_EQ(simulator->count("setTouchAFPosition"), 0);
    EXPECT_FALSE(camera->isRecordingVideo());
    EXPECT_FALSE(camera->supportsTouchAF());
}

TEST_F(SonyCameraTest, TheDiagnosticsReportListsAPIsAndProperties) {
    simulator->setAvailableAPIs({}, false);
    device = makeDevice();
    camera = std::dynamic_pointer_cast<TWLSonyCamera>(device->createCamera());
    const QStringList lines = QString::fromUtf8(camera->generateDiagnosticsReport()).split('\n');
    const qsizetype api = lines.indexOf("Available API");
    ASSERT_GE(api, 0);
    // With no function to list, only blank lines stand between the heading and the closing dashes.
    EXPECT_EQ(lines.mid(api, 5), (QStringList{"Available API", "", "", "--", ""}));
    EXPECT_EQ(lines.last(), "");
    EXPECT_TRUE(lines.first().startsWith("Camera: "));
    camera->updateProperty(TWLPropertyIdentifier::FocusMode, QVariant::fromValue<qint64>(2), QVariantList{QVariant::fromValue<qint64>(2)});
    device->httpHandler().setAvailableAPIs({"setFocusMode"});
    const QString report = QString::fromUtf8(camera->generateDiagnosticsReport());
    EXPECT_TRUE(report.contains("\nsetFocusMode\n"));
    // Once a property exists, its line is the last text, with no newline after it. The earlier
    // report ended in a newline, which split turned into the final empty string.
    EXPECT_TRUE(report.endsWith("FocusMode: Current: AF-S, Valid: AF-S"));
}
