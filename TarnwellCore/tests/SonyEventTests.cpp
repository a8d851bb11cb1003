// The getEvent loop, event handling, API waits and camera functions of the
// Sony HTTP camera against the simulator; time by the manual Clock.

#include "SonyTestSupport.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"
#include "platform/foundation/Clock.h"

#include <mutex>

using namespace sonytest;

namespace {

// Moves the shared manual clock by hand. Camera timers run on it, so nothing below expires through
// real waiting; a time-out or back-off ends when a test steps past it.
void advance(double seconds) { platform::Clock::shared().advance(platform::seconds(seconds)); }

// Reads a property value as a decimal number of stops. A variant that holds no exposure
// compensation gives 1000, which none of the compared rows expects, so an absent value fails the
// comparison instead of dereferencing null.
double stopsOf(const QVariant& v) {
    auto e = std::dynamic_pointer_cast<Exvara::TWLExposureCompensationValue>(TWLSonyValueInterop::exposureValue(v));
    return e ? e->stopsFromZeroEV().approximateDecimalValue() : 1000;
}

}  // namespace

TEST_F(SonyCameraTest, ATimedOutLongPollPollsAgainAtOnce) {
    connectOrFail();
    simulator->holdAnswers("getEvent", true);
    // Polls have already been served while connecting, so the target is counted from the present
    // total. The next poll to arrive is the one whose answer is held back.
    const int held = simulator->count("getEvent") + 1;
    ASSERT_TRUE(sawCount("getEvent", held));
    // Steps the clock by exactly the default request time-out, so the held poll expires without
    // the simulator having answered.
    advance(TWLSonyHTTPRequestDefaultTimeout);
    // No more time passes: the next poll follows the time-out at once.
    ASSERT_TRUE(sawCount("getEvent", held + 1));
    // The first parameter of getEvent is its long-polling flag. It must still be true here: the
    // poll after a time-out waits for news again rather than asking for an immediate snapshot.
    EXPECT_TRUE(simulator->requestsNamed("getEvent").back().params.at(0).toBool());
    simulator->holdAnswers("getEvent", false);
}

TEST_F(SonyCameraTest, AFailedPollPollsAgainAfterAQuarterSecond) {
    connectOrFail();
    simulator->answerWithHTTPStatus("getEvent", 503, "", 1);
    const int failing = simulator->count("getEvent") + 1;
    ASSERT_TRUE(sawCount("getEvent", failing));
    // The failed answer is handled; nothing is in flight until the back-off ends.
    ASSERT_TRUE(testsupport::spinUntil([&] { return device->httpHandler().activeTaskCount() == 0; }));
    // Work the failure has put on the main queue runs before the clock moves. A back-off armed
    // only after the advance would count from the later time and end too late for the checks
    // below.
    drainMain();
    // 0.24 s falls just short of the quarter second and must start nothing; the further 0.01 s
    // completes 0.25 s and lets the poll go out.
    advance(0.24);
    drainMain();
    // Two checks are needed: the task count shows a request that has started but not yet arrived,
    // the simulator's count shows one that has already been served.
    EXPECT_EQ(device->httpHandler().activeTaskCount(), 0);
    EXPECT_EQ(simulator->count("getEvent"), failing);
    advance(0.01);
    ASSERT_TRUE(sawCount("getEvent", failing + 1));
}

TEST_F(SonyCameraTest, ExposureCompensationEventsGiveTheValues) {
    connectOrFail();
    struct Row {
        int step, minimum, maximum, current;
        int count;
        double first, last, currentStops;
    };
    // Step 1 counts in thirds of a stop and step 2 in halves. Indexes -9 to 9 make 19 values
    // either way, but the ends are -9/3 = -3 for thirds and -9/2 = -4.5 for halves, and index 3
    // means 1 or 1.5 stops. The last row offers two million and one indexes to reach the cap.
    const Row rows[] = {
        {1, -9, 9, 3, 19, -3, 3, 1},
        {2, -9, 9, 3, 19, -4.5, 4.5, 1.5},
        {1, -1000000, 1000000, 0, 100, -3.0 * 1000000 / 3, 0, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        int updates = 0;
        // The observer only signals that the event has been taken in. Its lambda refers to this
        // iteration's counter, so it has to be removed before the iteration ends.
        const QString token = camera->observeValidSettableValuesForProperty(TWLPropertyIdentifier::ExposureCompensation,
                                                                            [&](auto, const auto&) { ++updates; });
        ASSERT_TRUE(pushAndWait(QJsonObject{{"type", "exposureCompensation"},
                                            {"stepIndexOfExposureCompensation", r.step},
                                            {"minExposureCompensation", r.minimum},
                                            {"maxExposureCompensation", r.maximum},
                                            {"currentExposureCompensation", r.current}},
                                [&] { return updates > 0; }));
        camera->removeSettableValuesObserverForProperty(TWLPropertyIdentifier::ExposureCompensation, token);
        EXPECT_EQ(camera->lastKnownEvStep(), unsigned(r.step));
        const QVariantList valid = camera->validSettableValuesForProperty(TWLPropertyIdentifier::ExposureCompensation);
        // A count of 100 marks the capped row and is not a number to match exactly; the row's
        // first, last and current columns are not read.
        if (r.count == 100) {
            // Bounded by the cap, not by the camera's range (values beyond ±20 EV do not exist).
            EXPECT_LE(valid.size(), 100);
            continue;
        }
        // Stops the test on a wrong size, so that first() and last() below are not called on an
        // empty list.
        ASSERT_EQ(valid.size(), r.count);
        EXPECT_DOUBLE_EQ(stopsOf(valid.first()), r.first);
        EXPECT_DOUBLE_EQ(stopsOf(valid.last()), r.last);
        EXPECT_DOUBLE_EQ(stopsOf(camera->valueForProperty(TWLPropertyIdentifier::ExposureCompensation)), r.currentStops);
    }
    bool cleared = false;
    const QString token = camera->observeChangesToProperty(TWLPropertyIdentifier::ExposureCompensation,
                                                           [&](auto, const QVariant& v, const auto&) { cleared = !v.isValid(); });
    // Step index 0 comes with no range and no current index. It has to clear the property, which
    // the observer sees as an invalid variant.
    ASSERT_TRUE(pushAndWait(QJsonObject{{"type", "exposureCompensation"}, {"stepIndexOfExposureCompensation", 0}}, [&] { return cleared; }));
    camera->removePropertyObserverForProperty(TWLPropertyIdentifier::ExposureCompensation, token);
    EXPECT_FALSE(camera->valueForProperty(TWLPropertyIdentifier::ExposureCompensation).isValid());
    // The remembered step returns to 0 together with the value, so a later reader cannot combine
    // an old step with a cleared value.
    EXPECT_EQ(camera->lastKnownEvStep(), 0u);
}

TEST_F(SonyCameraTest, BatteryEventsGiveLevelAndPowerSource) {
    connectOrFail();
    struct Row {
        int numerator, denominator;
        const char* status;
        const char* id;
        qint64 level, source;
    };
    // Level codes rise as the charge falls: 4/5 gives 0, 3/4 gives 1, 1/2 gives 2 and 1/4 gives 3.
    // The status batteryNearEnd gives 4 even at 4/4, and 0/0 gives notFound, so the fraction
    // cannot be divided blindly. The source is 1 while charging or with the id noBattery,
    // otherwise 0.
    const Row rows[] = {
        {1, 4, "active", "1", 3, 0},         {4, 5, "active", "1", 0, 0},        {1, 2, "active", "1", 2, 0},
        {0, 0, "active", "1", TWLSonyCamera::notFound, 0}, {4, 4, "batteryNearEnd", "1", 4, 0},
        {3, 4, "charging", "1", 1, 1},       {-1, 4, "active", "noBattery", TWLSonyCamera::notFound, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.numerator) + "/" + std::to_string(r.denominator) + " " + r.status);
        int seen = 0;
        const QString token = camera->observeChangesToProperty(TWLPropertyIdentifier::BatteryLevel, [&](auto, const auto&, const auto&) { ++seen; });
        // Neighbouring rows expect different levels, so each event is a real change for the level
        // observer to report. Keep that when adding or reordering rows, or the wait may have
        // nothing to see.
        ASSERT_TRUE(pushAndWait(QJsonObject{{"type", "batteryInfo"},
                                            {"batteryInfo", QJsonArray{QJsonObject{{"batteryID", r.id},
                                                                                   {"status", r.status},
                                                                                   {"levelNumer", r.numerator},
                                                                                   {"levelDenom", r.denominator}}}}},
                                [&] { return seen > 0; }));
        camera->removePropertyObserverForProperty(TWLPropertyIdentifier::BatteryLevel, token);
        EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::BatteryLevel).toLongLong(), r.level);
        // The wait above was for the level alone, so this also requires the power source to be set
        // from the same event by the time the level observer has been told.
        EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::PowerSource).toLongLong(), r.source);
    }
}

TEST_F(SonyCameraTest, ExposureEventsRebuildTheAutoExposureResultOnce) {
    connectOrFail();
    int rebuilt = 0;
    auto token = camera->observe(QString::fromLatin1(TWLCamera::AutoexposureResultKey), [&](const auto&) { ++rebuilt; });
    // Candidates the camera cannot read are logged under the camera's name.
    auto errors = std::make_shared<std::pair<std::mutex, QStringList>>();
    // The observer shares ownership of the list and locks it, so a line logged on another thread,
    // or after the test body has returned, still writes to live memory under the mutex.
    const int logToken = TWLLog::addObserver([errors](TWLLogFlag flag, const QString& line) {
        if (flag != TWLLogFlag::Error) return;
        std::lock_guard lock(errors->first);
        errors->second << line;
    });
    // One batch: the result is rebuilt once, after the batch.
    simulator->pushEvents({QJsonObject{{"type", "exposureMode"},
                                       {"currentExposureMode", "Aperture"},
                                       {"exposureModeCandidates", QJsonArray{"Program Auto", "Aperture", "Manual", "Odd"}}},
                           QJsonObject{{"type", "fNumber"}, {"currentFNumber", "5.6"}, {"fNumberCandidates", QJsonArray{"4.0", "5.6", "x"}}},
                           QJsonObject{{"type", "shutterSpeed"}, {"currentShutterSpeed", "1/250"}, {"shutterSpeedCandidates", QJsonArray{"1/250"}}}});
    // The shutter speed stands last in the batch, so a result that holds it has taken in the whole
    // batch. Waiting for just any result could stop at one built too early.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->autoexposureResult() && camera->autoexposureResult()->shutterSpeed; }));
    EXPECT_EQ(rebuilt, 1);
    // The text "Aperture" is translated to mode 3; the unreadable candidate "Odd" in the same
    // event does not keep the current mode from being set.
    EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::AutoExposureMode).toLongLong(), 3);
    // "4.0" and "5.6" are kept and "x" is dropped, so one bad candidate costs only itself and not
    // the list.
    EXPECT_EQ(camera->validSettableValuesForProperty(TWLPropertyIdentifier::Aperture).size(), 2);
    // Aperture priority: the camera chose the shutter speed, not the aperture.
    EXPECT_FALSE(camera->autoexposureResult()->apertureValue);
    // 1/250 s is 0.004 s; the tolerance leaves room for an exposure time that is held rounded.
    EXPECT_NEAR(camera->autoexposureResult()->shutterSpeed->approximateTimeInterval(), 0.004, 0.0002);
    TWLLog::removeObserver(logToken);
    std::lock_guard lock(errors->first);
    // A count of exactly 1 demands both the full wording and that the unreadable candidate is
    // reported once, not again when the result is rebuilt.
    EXPECT_EQ(errors->second.count(QStringLiteral("TWLSonyCamera: Got unknown exposure mode value from \"Odd\"!")), 1)
        << errors->second.join('\n').toStdString();
    EXPECT_EQ(errors->second.count(QStringLiteral("TWLSonyCamera: Got nil aperture value from \"x\"!")), 1);
}

TEST_F(SonyCameraTest, AvailableAPIEventsTellTheValidValueObserversAndReleaseWaiters) {
    connectOrFail();
    simulator->pushEvent(QJsonObject{{"type", "fNumber"}, {"currentFNumber", "5.6"}, {"fNumberCandidates", QJsonArray{"4.0", "5.6"}}});
    simulator->pushEvent(QJsonObject{{"type", "shutterSpeed"}, {"currentShutterSpeed", "1/250"}, {"shutterSpeedCandidates", QJsonArray{"1/250"}}});
    // The shutter speed event was pushed second, so waiting for its value covers the aperture
    // event as well. Both candidate lists must be in place before the observers below are added.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->valueForProperty(TWLPropertyIdentifier::ShutterSpeed).isValid(); }));
    // Empty means the observer was never called. That has to be told apart from a call with an
    // empty list, which is what the shutter observer should get.
    std::optional<int> apertures, shutters;
    camera->observeValidSettableValuesForProperty(TWLPropertyIdentifier::Aperture, [&](auto, const QVariantList& v) { apertures = v.size(); });
    camera->observeValidSettableValuesForProperty(TWLPropertyIdentifier::ShutterSpeed, [&](auto, const QVariantList& v) { shutters = v.size(); });
    Outcome first, second, never;
    // Two waits for the same API must both be released by one event, while the third asks for an
    // API that is not added and so has to run into its own time limit.
    camera->waitForCameraApiToBecomeAvailable("actZoom", 8.0, record(first));
    camera->waitForCameraApiToBecomeAvailable("actZoom", 8.0, record(second));
    camera->waitForCameraApiToBecomeAvailable("actFormatStorage", 5.0, record(never));
    QStringList apis = simulator->availableAPIs();
    // Taking setShutterSpeed away empties the settable shutter speeds although their candidates
    // are still known. The apertures keep both values, and their observer is told all the same.
    apis.removeAll("setShutterSpeed");
    apis.append("actZoom");
    simulator->setAvailableAPIs(apis);
    ASSERT_TRUE(wait(first));
    ASSERT_TRUE(wait(second));
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(apertures, 2);
    EXPECT_EQ(shutters, 0);
    // The other wait ends after its 5 s, with a time-out.
    drainMain();
    // 4.9 s leaves the 5 s wait open and the next 0.1 s ends it with 1014, so the limit is checked
    // from both sides.
    advance(4.9);
    drainMain();
    EXPECT_FALSE(never.done);
    advance(0.1);
    ASSERT_TRUE(wait(never));
    EXPECT_EQ(codeOf(never), 1014);
    // An API already available answers without waiting, but never on the caller's stack.
    Outcome now;
    camera->waitForCameraApiToBecomeAvailable("actZoom", 1.0, record(now));
    EXPECT_FALSE(now.done);
    ASSERT_TRUE(wait(now));
    EXPECT_FALSE(now.error);
}

TEST_F(SonyCameraTest, CommandCategoriesSwitchTheCameraFunction) {
    connectOrFail();
    Outcome bad;
    // The value 3 has two category bits set, and a switch can head for only one function. It is
    // refused with 1008 before a request goes out, which the count of 0 confirms.
    camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory(3), record(bad));
    ASSERT_TRUE(wait(bad));
    EXPECT_EQ(codeOf(bad), 1008);
    EXPECT_EQ(simulator->count("setCameraFunction"), 0);
    Outcome toCard;
    camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, record(toCard));
    ASSERT_TRUE(wait(toCard));
    EXPECT_FALSE(toCard.error);
    EXPECT_EQ(camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::FilesystemAccess);
    EXPECT_EQ(simulator->requestsNamed("setCameraFunction").back().params, QJsonArray{"Contents Transfer"});
    Outcome same;
    // Mode 1 is where the switch to filesystem access has already led. Asking for it again
    // completes, and the count stays at 1 because no second request is sent.
    camera->setMode(1, record(same));
    ASSERT_TRUE(wait(same));
    EXPECT_EQ(simulator->count("setCameraFunction"), 1);
    Outcome back;
    camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::StillsShooting, record(back));
    ASSERT_TRUE(wait(back));
    EXPECT_FALSE(back.error);
    EXPECT_EQ(camera->currentMode(), 0u);
}

TEST_F(SonyCameraTest, AFailedSwitchRestoresTheModeAndHidesTheCard) {
    connectOrFail();
    // One card is visible before the switch, so the empty list further down can only come from the
    // failure.
    ASSERT_EQ(camera->storageDevices().size(), 1);
    simulator->setCameraFunctionResult("Failure");
    Outcome outcome;
    camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, record(outcome));
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(codeOf(outcome), 1000);
    EXPECT_EQ(camera->currentMode(), 0u);
    EXPECT_FALSE(camera->supportsCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess));
    EXPECT_TRUE(camera->storageDevices().isEmpty());
    simulator->setCameraFunctionResult("Success");
    Outcome retry;
    // Support for the category has just been withdrawn, yet a new attempt must still be sent to
    // the camera. Its success brings back both the category and the card.
    camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, record(retry));
    ASSERT_TRUE(wait(retry));
    EXPECT_FALSE(retry.error);
    EXPECT_TRUE(camera->supportsCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess));
    EXPECT_EQ(camera->storageDevices().size(), 1);
}

TEST_F(SonyCameraTest, ASwitchWithoutItsResultTimesOutAndRestoresTheMode) {
    connectOrFail();
    simulator->setCameraFunctionResult("");
    Outcome outcome;
    camera->setMode(1, record(outcome));
    // The mode reads 1 as soon as the call returns, before the camera has confirmed anything. That
    // is why each failing path has to put the old mode back.
    EXPECT_EQ(camera->currentMode(), 1u);
    ASSERT_TRUE(sawCount("setCameraFunction", 1));
    // The timer must exist before the clock moves, or the first 9.9 s would not count towards its
    // limit. It is looked up by the method's qualified name, so renaming setMode breaks this wait.
    ASSERT_TRUE(timerArmedIn("TarnwellCore::TWLSonyCamera::setMode"));
    // 9.9 s keeps the switch pending and 0.1 s more reaches the 10 s limit, which gives 1014.
    advance(9.9);
    drainMain();
    EXPECT_FALSE(outcome.done);
    advance(0.1);
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(codeOf(outcome), 1014);
    EXPECT_EQ(camera->currentMode(), 0u);
}

TEST_F(SonyCameraTest, TwoQuickSwitchesCancelTheFirst) {
    connectOrFail();
    // Held answers keep the first switch pending, so the second call meets it halfway.
    simulator->holdAnswers("setCameraFunction", true);
    Outcome first, second, third;
    camera->setMode(1, record(first));
    camera->setMode(0, record(second));
    // The first switch ends with 1004 while its answer is still held: a newer request cancels it
    // at once and does not wait for the camera.
    ASSERT_TRUE(wait(first));
    EXPECT_EQ(codeOf(first), 1004);
    // A request for the mode a pending switch heads to completes at once.
    camera->setMode(0, record(third));
    ASSERT_TRUE(wait(third));
    EXPECT_FALSE(third.error);
    // The third call's completion must not be mistaken for the switch itself; the second stays
    // open until the camera answers.
    EXPECT_FALSE(second.done);
    simulator->holdAnswers("setCameraFunction", false);
    ASSERT_TRUE(wait(second));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(camera->currentMode(), 0u);
}
