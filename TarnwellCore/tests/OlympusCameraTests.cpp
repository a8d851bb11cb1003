// The Olympus camera object against the simulator: connection order,
// functionality, storages, clock, heartbeat, disconnection, modes,
// categories, properties, the slot queue and the diagnostics text.

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLegacyPropertyProxy.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewFrame.h"
#include "TarnwellCore/Olympus/Properties/TWLOlympusPropertyDescription.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"
#include "testsupport/olympus/OlympusRTPSender.h"
#include "TarnwellCore/tests/OlympusCameraFixture.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTimeZone>
#include <mutex>

using namespace TarnwellCore;
using olympussim::OlympusCameraSimulator;
using olympussim::Profile;
using Id = TWLPropertyIdentifier;

using namespace olympustest;

// A full connection with the clock flag takes nine requests. The rec switch comes before the
// property list, the play switch before the slot query and the clock, and a second rec switch
// leaves the camera ready to shoot. The live-view size 1280x0720 comes to 921,600 pixels.
TEST(OlympusCamera, ConnectsInTheCamerasOrderAndEndsInRec) {
    Fixture f("127.0.0.210");
    const auto outcome = f.connect({{TWLConnectionFlagSyncCameraClockToSystemClock, true}});
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.warnings.isEmpty());
    const auto requests = f.requests();
    // Asserted rather than expected, because the lines below index up to requests[8].
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[0], "get_connectmode.cgi");
    EXPECT_EQ(requests[1], "get_commandlist.cgi");
    EXPECT_EQ(requests[2], "get_caminfo.cgi");
    // The largest live-view size under a million pixels.
    EXPECT_EQ(requests[3], "switch_cammode.cgi?mode=rec&lvqty=1280x0720");
    EXPECT_EQ(requests[4], "get_camprop.cgi?com=desc&propname=desclist");
    EXPECT_EQ(requests[5], "switch_cammode.cgi?mode=play");
    EXPECT_EQ(requests[6], "get_playtargetslot.cgi");
    // The time itself varies, so only the first 29 characters are compared: 19 for the endpoint,
    // one for the question mark, eight for "utctime=" and the first digit of the year.
    EXPECT_EQ(requests[7].substr(0, 29), "set_utctimediff.cgi?utctime=2");
    EXPECT_EQ(requests[8], "switch_cammode.cgi?mode=rec&lvqty=1280x0720");
    EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_EQ(f.camera->currentMode(), "rec");
    EXPECT_EQ(f.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::StillsShooting);
    // The sum of 0xC300, which the next test finds without either optional command, 0x2000 for
    // power-off and 0x40 for erase.
    EXPECT_EQ(rawValue(f.camera->supportedFunctionality()), 0xE340u);
    EXPECT_EQ(f.slotIdentifiers(), (QList<int64_t>{1, 2}));
    // The slot read in request 6. The camera remembers it so that a disconnection can put it back.
    EXPECT_EQ(f.camera->playbackSlotAtConnect(), "1");
    EXPECT_EQ(f.camera->friendlyDisplayName(), "E-M1 II");
}

// Each case changes one or more parts of the profile and checks the bits and storages that follow.
// Power-off adds 0x2000 and erase adds 0x40 to 0xC300, so the third case, with power-off alone,
// gives 0xE300. The play-target-slot command leaves the bits alone but decides the storages:
// without it, two valid slots still give the single storage 0. A slot name that is not a numbered
// slot, such as "CF", also falls back to storage 0.
TEST(OlympusCamera, FunctionalityAndStoragesFollowTheCommandListAndTheMediaSlots) {
    struct Case {
        const char* address;
        bool powerOff, erase, playTargetSlot;
        QStringList validSlots;
        uint64_t functionality;
        QList<int64_t> storages;
    };
    const Case cases[] = {
        {"127.0.0.211", false, false, true, {"Slot1", "Slot2"}, 0xC300, {1, 2}},
        {"127.0.0.212", true, true, true, {"Slot2"}, 0xE340, {2}},
        {"127.0.0.213", true, false, false, {"Slot1", "Slot2"}, 0xE300, {0}},
        {"127.0.0.214", false, true, true, {"CF"}, 0xC340, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // A fresh profile for each case, so that no change carries over to the next one.
        Profile profile;
        profile.powerOff = c.powerOff;
        profile.erase = c.erase;
        profile.playTargetSlot = c.playTargetSlot;
        for (auto& p : profile.properties)
            if (p.name == "ValidMediaSlot") p.values = c.validSlots;
        Fixture f(c.address, profile);
        EXPECT_EQ(f.connect().error, std::nullopt);
        EXPECT_EQ(rawValue(f.camera->supportedFunctionality()), c.functionality);
        EXPECT_EQ(f.slotIdentifiers(), c.storages);
        // The erase command is a property of the camera, so each of its storages has to report the
        // same answer.
        for (const auto& storage : f.camera->olympusStorageDevices()) EXPECT_EQ(storage->allowsErase(), c.erase);
    }
}

// The offset is in seconds and the text is sign, hours and minutes. 19800 is 5 hours (18000) and
// 30 minutes (1800), which gives "+0530". In the case of -60 the hours are zero, so the sign has
// to come from the whole offset and not from the hour part. Zero counts as positive.
TEST(OlympusCamera, TimeZoneDifferences) {
    const std::pair<int, const char*> cases[] = {{19800, "+0530"}, {-12600, "-0330"}, {0, "+0000"}, {-60, "-0001"}, {50400, "+1400"}};
    for (const auto& [offset, text] : cases) EXPECT_EQ(TWLOlympusCamera::timeZoneDifference(offset), text) << offset;
}

// A connection ends in rec, so the plain call is refused before anything is sent. The forced call
// goes out from the same mode, and its request is the last one recorded.
TEST(OlympusCamera, TheClockIsSentInUTCWithTheComputersDifference) {
    Fixture f("127.0.0.215");
    ASSERT_EQ(f.connect().error, std::nullopt);
    const QDateTime date(QDate(2026, 1, 15), QTime(13, 28, 20), Qt::UTC);
    // Only in file-system access unless forced.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->updateClockTo(date, done); }), code(TWLErrorCode::IncorrectCommandCategory));
    EXPECT_EQ(f.count("set_utctimediff.cgi"), 0u);
    EXPECT_EQ(f.wait([&](auto done) { f.camera->updateClockTo(date, true, done); }), std::nullopt);
    // The difference is taken for the date being sent, not for today, because a zone with summer
    // time may have another offset in January.
    const QString diff = TWLOlympusCamera::timeZoneDifference(QTimeZone::systemTimeZone().offsetFromUtc(date));
    // A plus sign in a query can be read as a space, so it has to arrive as %2B, while a minus
    // sign stays as it is. "+0530" is sent as "%2B0530" and "-0330" unchanged.
    EXPECT_EQ(f.requests().back(), "set_utctimediff.cgi?utctime=20260115T132820&diff=" + diff.toStdString().replace(0, 1, diff.startsWith('+') ? "%2B" : "-"));
}

// The camera answers the clock request with status 520. The connection still succeeds, and the
// refusal shows up as a single warning, both in the completion and afterwards on the camera.
TEST(OlympusCamera, ARefusedClockIsAWarningNotAFailure) {
    Fixture f("127.0.0.216");
    f.simulator.script("set_utctimediff.cgi", answer(520));
    const auto outcome = f.connect({{TWLConnectionFlagSyncCameraClockToSystemClock, true}});
    EXPECT_EQ(outcome.error, std::nullopt);
    ASSERT_EQ(outcome.warnings.size(), 1);
    EXPECT_EQ(outcome.warnings[0].category, TWLCameraConnectionWarningCategory::Misc);
    EXPECT_EQ(outcome.warnings[0].type, TWLCameraConnectionWarningType::ClockSyncFailed);
    EXPECT_EQ(f.camera->connectionWarnings(), outcome.warnings);
}

// A refused switch to play and a missing slot answer are both survivable. What is lost is the
// remembered playback slot, and that in turn changes what the disconnection does.
TEST(OlympusCamera, FailuresThatDoNotEndTheConnection) {
    Fixture f("127.0.0.217");
    // The scripted answers are used in order. This one stands in for the first switch, so that the
    // 503 below meets the second.
    f.simulator.scriptNext("switch_cammode.cgi", answer(200));  // rec, before the properties
    f.simulator.scriptNext("switch_cammode.cgi", answer(503));  // play
    f.simulator.script("get_playtargetslot.cgi", answer(404));
    EXPECT_EQ(f.connect().error, std::nullopt);
    EXPECT_EQ(f.camera->playbackSlotAtConnect(), std::nullopt);
    // No slot to restore: the disconnection sends nothing.
    const size_t before = f.simulator.requests().size();
    bool answered = false;
    // The test does not spin the main loop before checking the answer, so the completion has to
    // run inside this call.
    f.camera->disconnect([&](const auto& error) { answered = !error; }, nullptr);
    EXPECT_TRUE(answered);  // nothing to send: at once
    EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_EQ(f.simulator.requests().size(), before);
}

// Covers a missing endpoint, a good status with a body that is not XML, and XML that is cut off.
// Each ends with the same code, 1011. The property list is requested after the switch to rec, so
// that case also shows that the command category goes back to None once a mode had been entered.
TEST(OlympusCamera, AFailedStepEndsTheConnectionAndRemovesTheService) {
    struct Case {
        const char* address;
        const char* endpoint;
        int status;
        const char* body;
        int expected;
    };
    const Case cases[] = {
        {"127.0.0.218", "get_connectmode.cgi", 404, "", 1011},
        {"127.0.0.218", "get_connectmode.cgi", 200, "not xml", 1011},
        {"127.0.0.219", "get_camprop.cgi", 200, "<desclist", 1011},
        {"127.0.0.220", "get_commandlist.cgi", 404, "", 1011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // The fixture lives for one pass of the loop, which lets the first two cases use the same
        // address one after the other.
        Fixture f(c.address);
        f.simulator.script(c.endpoint, answer(c.status, c.body));
        const auto outcome = f.connect();
        EXPECT_EQ(outcome.error, c.expected);
        EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::NotConnected);
        EXPECT_EQ(f.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::None);
    }
}

// The refusal must not disturb the connection in progress: the first completion still runs once,
// without an error, and the camera ends up connected.
TEST(OlympusCamera, ASecondConnectIsBusyAndLeavesTheFirstAlone) {
    Fixture f("127.0.0.221");
    f.simulator.scriptNext("get_connectmode.cgi", answer(200, "<connectmode>OPC</connectmode>"));
    Fixture::Outcome first, second;
    f.camera->connectWithFlags({}, {}, {}, f.recorder(first));
    f.camera->connectWithFlags({}, {}, {}, f.recorder(second));
    // Nothing has spun the main loop yet, so the second call was answered before it returned.
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.error, code(TWLErrorCode::DeviceBusy));
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.done; }, 15000));
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::Connected);
}

// Two completions are owed here, one to the caller that was connecting and one to the caller that
// disconnects. Both have to arrive although the camera never answers the request in between.
TEST(OlympusCamera, ADisconnectWhileConnectingEndsTheConnectionOnceWithCancel) {
    Fixture f("127.0.0.222");
    f.simulator.script("get_camprop.cgi", answer(200, {}, true));  // never answers
    Fixture::Outcome outcome;
    f.camera->connectWithFlags({}, {}, {}, f.recorder(outcome));
    // Waits until the simulator has the request, so that the disconnection meets a connection that
    // is really stuck there and not one that has yet to begin.
    ASSERT_TRUE(testsupport::spinUntil([&] { return f.count("get_camprop.cgi") == 1; }, 15000));
    bool disconnected = false;
    f.camera->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.done && disconnected; }, 15000));
    EXPECT_EQ(outcome.error, code(TWLErrorCode::CancelledByUser));
    // The hung request's time-out comes later and changes nothing.
    platform::Clock::shared().advance(platform::seconds(TWLOlympusRequestHandler::defaultTimeout + 1));
    testsupport::drainMainQueue();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::NotConnected);
    // The one switch is the rec switch that precedes the property list. A second would mean that
    // the connection had carried on to play after it was cancelled.
    EXPECT_EQ(f.count("switch_cammode.cgi"), 1u);  // nothing after the properties
}

// A change in reachability makes the camera ask for get_caminfo.cgi as a heartbeat. While that
// succeeds, the connection and the queue stay as they are. When it fails, the camera resets to its
// unconnected state and the queued blocks are called with NotConnected in the order in which they
// were added.
TEST(OlympusCamera, AFailedHeartbeatResetsAndFailsTheWaitingSlotOperationsOldestFirst) {
    Fixture f("127.0.0.223");
    ASSERT_EQ(f.connect().error, std::nullopt);
    // One operation holds the queue; three wait behind it.
    TWLOlympusSlotOperationQueue::Completion held;
    // This block runs at once, as the assertion on held below requires. Keeping its completion
    // without calling it keeps the queue busy.
    f.camera->enqueueOperationForStorageSlot([&](const auto&, auto completion) { held = completion; }, 0);
    std::vector<std::pair<int, std::optional<int>>> failed;
    for (int i = 0; i < 3; ++i)
        f.camera->enqueueOperationForStorageSlot([&, i](const std::optional<platform::Error>& error, auto completion) {
            // The index is captured by value, so each entry tells which block was called, and the
            // final comparison checks order as well as error.
            failed.push_back({i, error ? std::optional(error->code) : std::nullopt});
            // A block owes its completion even when it is called with an error.
            completion();
        }, 2);
    ASSERT_TRUE(held);
    // A good heartbeat changes nothing.
    const size_t before = f.count("get_caminfo.cgi");
    platform::NotificationCenter::defaultCenter().post(WiFiReachability::reachabilityChangedNotificationName());
    ASSERT_TRUE(testsupport::spinUntil([&] { return f.count("get_caminfo.cgi") == before + 1; }, 15000));
    // Lets the camera handle the answer before the checks below. Seeing the request in the
    // simulator does not mean that the reply has been processed.
    testsupport::drainMainQueue();
    EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_TRUE(failed.empty());
    // From here the heartbeat is answered with 404, so the next notification makes it fail.
    f.simulator.script("get_caminfo.cgi", answer(404));
    platform::NotificationCenter::defaultCenter().post(WiFiReachability::reachabilityChangedNotificationName());
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed.size() == 3; }, 15000));
    EXPECT_EQ(failed, (std::vector<std::pair<int, std::optional<int>>>{
                          {0, code(TWLErrorCode::NotConnected)}, {1, code(TWLErrorCode::NotConnected)}, {2, code(TWLErrorCode::NotConnected)}}));
    EXPECT_EQ(f.camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_EQ(f.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::None);
    EXPECT_EQ(f.camera->playbackSlotAtConnect(), std::nullopt);
    // The first operation finishes only now, after the reset. The queue has to accept a completion
    // that comes this late.
    held();
}

// Power-off needs both the command in the camera's list and the caller's flag; with either one
// missing, the sequence ends after the slot has been restored. The slot can only be set in play,
// so the switch comes first.
TEST(OlympusCamera, DisconnectionRestoresThePlaybackSlotAndPowersOffOnlyWhenAsked) {
    struct Case {
        const char* address;
        bool powerOffEndpoint, flag;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"127.0.0.224", true, true, {"switch_cammode.cgi?mode=play", "set_playtargetslot.cgi?targetslot=2", "exec_pwoff.cgi"}},
        {"127.0.0.225", true, false, {"switch_cammode.cgi?mode=play", "set_playtargetslot.cgi?targetslot=2"}},
        {"127.0.0.226", false, true, {"switch_cammode.cgi?mode=play", "set_playtargetslot.cgi?targetslot=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Profile profile;
        profile.powerOff = c.powerOffEndpoint;
        // Slot 2 differs from the usual slot 1, so the restore request must carry the slot read at
        // connection and not a fixed value.
        profile.initialPlayTargetSlot = "2";
        Fixture f(c.address, profile);
        ASSERT_EQ(f.connect().error, std::nullopt);
        const size_t before = f.simulator.requests().size();
        const auto worker = platform::DispatchQueue::serial("olympus-disconnect-test");
        // Atomic because the completion writes them on the worker queue while the main thread
        // polls.
        std::atomic<bool> onWorker{false}, done{false};
        f.camera->disconnectWithFlags({{TWLDisconnectionFlagPowerOffCamera, c.flag}}, [&](const auto& error) {
            // Written before done, so that once the main thread sees done, this result is there to
            // read.
            onWorker = worker->isCurrent() && !error;
            done = true;
        }, worker);
        ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }, 15000));
        EXPECT_TRUE(onWorker);
        const auto requests = f.requests();
        // Skips the requests made while connecting and compares the rest, so an extra request or a
        // different order fails too.
        EXPECT_EQ(std::vector<std::string>(requests.begin() + long(before), requests.end()), c.sent);
        // The completion runs on another queue, so the state on the main thread may change a
        // little later and gets a wait of its own.
        ASSERT_TRUE(testsupport::spinUntil([&] { return f.camera->connectionState() == TWLCameraConnectionState::NotConnected; }, 5000));
        EXPECT_EQ(f.simulator.playTargetSlot(), "2");
    }
}

// A block that waits for a mode is released by a successful switch or by its time-out. The
// file-system category corresponds to the camera's play mode, so switching the category also ends
// a wait for "play".
TEST(OlympusCamera, ModesCategoriesAndWaitingForAMode) {
    Fixture f("127.0.0.227");
    ASSERT_EQ(f.connect().error, std::nullopt);
    std::vector<std::optional<int>> waited;
    f.camera->waitForMode("play", [&](const auto& error) { waited.push_back(error ? std::optional(error->code) : std::nullopt); });
    // A failed switch leaves the block waiting.
    f.simulator.scriptNext("switch_cammode.cgi", answer(503));
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }),
              code(TWLErrorCode::GenericProtocolFailure));
    EXPECT_TRUE(waited.empty());
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }),
              std::nullopt);
    // One entry without an error: the failed switch did not call the block, and the successful one
    // called it once.
    EXPECT_EQ(waited, (std::vector<std::optional<int>>{std::nullopt}));
    EXPECT_EQ(f.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::FilesystemAccess);
    EXPECT_EQ(f.simulator.mode(), "play");
    // The current category without force: at once, no request.
    const size_t before = f.simulator.requests().size();
    bool atOnce = false;
    f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, [&](const auto& e) { atOnce = !e; });
    // Checked without spinning the main loop, so the completion has to run inside the call.
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory(3), done); }),
              code(TWLErrorCode::NotAvailable));
    // Covers both calls above: neither the category already in use nor the refused one reaches the
    // camera.
    EXPECT_EQ(f.simulator.requests().size(), before);
    // A mode the camera does not list.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setMode("playmaintenance", done); }), code(TWLErrorCode::NotAvailable));
    // A wait that no switch ends times out on the Clock.
    f.camera->waitForMode("shutter", [&](const auto& error) { waited.push_back(error ? std::optional(error->code) : std::nullopt); });
    // Moves the test's clock to the limit, so that the time-out comes without a real wait.
    platform::Clock::shared().advance(platform::seconds(TWLOlympusCamera::modeWaitTimeout));
    ASSERT_TRUE(testsupport::spinUntil([&] { return waited.size() == 2; }, 5000));
    EXPECT_EQ(waited[1], code(TWLErrorCode::Timeout));
}

// Follows property 9, the exposure mode, through reading, observing and setting. The value 2 goes
// to the camera as "S" and comes back as 2. Changing it also changes which other properties can be
// set, and the observers of those must hear of it.
TEST(OlympusCamera, PropertiesReadObserveAndSet) {
    Fixture f("127.0.0.228");
    // Before the first read only the derived values are known.
    EXPECT_EQ(f.camera->knownProperties(), (QList<Id>{Id(5), Id(4), Id(22)}));
    // A property that has not been read yet gives an invalid QVariant, which is different from a
    // value of zero.
    EXPECT_FALSE(f.camera->valueForProperty(Id(0)).isValid());
    ASSERT_EQ(f.connect().error, std::nullopt);
    const auto known = f.camera->knownProperties();
    for (const auto id : {Id(0), Id(1), Id(2), Id(3), Id(9), Id(4), Id(5), Id(22)}) EXPECT_TRUE(known.contains(id)) << rawValue(id);
    // Property 4 is known but has nothing to choose from, which is why setting it is refused
    // further down.
    EXPECT_TRUE(f.camera->validSettableValuesForProperty(Id(4)).isEmpty());
    EXPECT_EQ(f.camera->localizedDisplayValueForProperty(Id(0)), f.camera->localizedDisplayValueForValue(f.camera->valueForProperty(Id(0)), Id(0)));
    // Asking twice gives the same proxy object, so callers share its state.
    EXPECT_EQ(f.camera->proxyForProperty(Id(0)), f.camera->proxyForProperty(Id(0)));
    // Program mode: aperture and shutter are the camera's own.
    EXPECT_TRUE(f.camera->validSettableValuesForProperty(Id(2)).isEmpty());
    EXPECT_FALSE(f.camera->validSettableValuesForProperty(Id(3)).isEmpty());

    std::vector<uint64_t> told;
    QString removed;
    // Registered as 1, 2, 3 but expected to be told as 3, 2, 1, so the order of the calls does not
    // follow the order of registration.
    for (const auto id : {Id(1), Id(2), Id(3)})
        f.camera->observeValidSettableValuesForProperty(id, [&](Id identifier, const QVariantList&) { told.push_back(rawValue(identifier)); });
    std::vector<QString> texts;
    // Two observers watch the same property and the first is removed by its token. If the removal
    // failed, or took the wrong one, the texts below would show it.
    removed = f.camera->observeChangesToProperty(Id(9), [&](Id, const QVariant&, const QString&) { texts.push_back("removed"); });
    f.camera->observeChangesToProperty(Id(9), [&](Id, const QVariant&, const QString& text) { texts.push_back(text); });
    f.camera->removePropertyObserverForProperty(Id(9), removed);
    // An unknown token is ignored and leaves the remaining observer in place.
    f.camera->removePropertyObserverForProperty(Id(9), "not-a-token");

    // Shutter priority hides the aperture and tells 3, 2, 1 in that order.
    const auto shutterPriority = QVariant::fromValue(qulonglong(2));
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setValue(shutterPriority, Id(9), done); }), std::nullopt);
    EXPECT_EQ(told, (std::vector<uint64_t>{3, 2, 1}));
    // One text from one change: the remaining observer was called once and the removed one not at
    // all.
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(f.simulator.propertyValue("takemode"), "S");
    const auto last = f.simulator.requests().back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.query, "com=set&propname=takemode");
    EXPECT_NE(last.body.find("<set><value>S</value></set>"), std::string::npos);
    EXPECT_EQ(f.camera->valueForProperty(Id(9)).toULongLong(), 2u);
    // Properties 1 and 2 now differ: in shutter priority the user chooses the shutter speed while
    // the camera works out the aperture.
    EXPECT_TRUE(f.camera->validSettableValuesForProperty(Id(2)).isEmpty());
    EXPECT_FALSE(f.camera->validSettableValuesForProperty(Id(1)).isEmpty());

    // A value the camera does not offer, and the unknown marker: 1005, nothing sent.
    const size_t before = f.simulator.requests().size();
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setValue(QVariant::fromValue(qulonglong(15)), Id(9), done); }),
              code(TWLErrorCode::InvalidPropertyValue));
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setValue(QVariant::fromValue(qulonglong(INT64_MAX)), Id(9), done); }),
              code(TWLErrorCode::InvalidPropertyValue));
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setValue(QVariant::fromValue(qulonglong(0)), Id(4), done); }),
              code(TWLErrorCode::InvalidPropertyValue));
    // Outside "rec": 1009.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }),
              std::nullopt);
    const size_t afterSwitch = f.simulator.requests().size();
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setValue(shutterPriority, Id(9), done); }), code(TWLErrorCode::IncorrectCommandCategory));
    EXPECT_EQ(f.simulator.requests().size(), afterSwitch);
    // The category switch is the single request since before was taken, so the three refused
    // values sent nothing.
    EXPECT_EQ(afterSwitch, before + 1);
    // A refused set keeps the value.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::StillsShooting, done); }),
              std::nullopt);
    // Goes back to rec first, so that the set gets as far as the camera and is refused there and
    // not by the mode check.
    f.simulator.scriptNext("set_camprop.cgi", answer(520, "busy"));
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setValue(QVariant::fromValue(qulonglong(4)), Id(9), done); }),
              code(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(f.camera->valueForProperty(Id(9)).toULongLong(), 2u);
}

// Two proxies watch the same property of the same camera and differ in what a failed set leaves
// behind. The camera's own proxy drops the pending value before it calls back, while the shared
// one holds on to it. Each proxy is tried with a refusal by the camera and with a value that is
// never sent.
TEST(OlympusCamera, AFailedSetClearsThePendingValueWhereTheSharedProxyKeepsIt) {
    Fixture f("127.0.0.241");
    ASSERT_EQ(f.connect().error, std::nullopt);
    const std::shared_ptr<TWLPropertyProxy> olympus = f.camera->proxyForProperty(Id(9));
    const std::shared_ptr<TWLPropertyProxy> keeping =
        TWLLegacyPropertyProxy::create(Id(9), f.camera, TWLLegacyPropertyProxy::FirstText::ofValue);
    const struct {
        const char* what;
        qulonglong value;
        bool refused;
        std::optional<int> error;
    } failures[] = {{"refused by the camera", 4, true, code(TWLErrorCode::GenericProtocolFailure)},
                    {"not offered", 15, false, code(TWLErrorCode::InvalidPropertyValue)}};
    for (const auto& failure : failures) {
        for (const auto& [proxy, keeps] : {std::pair(olympus, false), std::pair(keeping, true)}) {
            // Scripted only when a request will go out. Otherwise the answer would stay queued and
            // meet a later set.
            if (failure.refused) f.simulator.scriptNext("set_camprop.cgi", answer(520, "busy"));
            const auto value = QVariant::fromValue(failure.value);
            // Starts as the opposite of what is expected, so a callback that never runs fails the
            // check below.
            bool pendingInCallback = !keeps;
            EXPECT_EQ(f.wait([&](TWLErrorCompletion done) {
                // The completion is copied into the callback, because the parameter is gone by the
                // time the callback runs.
                proxy->setValue(value, [&, done](const std::optional<platform::Error>& error) {
                    pendingInCallback = proxy->pendingValue().isValid();
                    done(error);
                });
                // The pending value is visible as soon as setValue returns. For the proxy that
                // clears it on failure, this also shows that the callback runs later and not
                // inside the call, even for a value that is refused without a request.
                EXPECT_EQ(proxy->pendingValue(), value);
            }), failure.error) << failure.what;
            EXPECT_EQ(pendingInCallback, keeps) << failure.what;
            EXPECT_EQ(proxy->pendingValue().isValid(), keeps) << failure.what;
            // The value from the connection, 1 for "P", stays in place through the failures.
            EXPECT_EQ(proxy->value().toULongLong(), 1u) << failure.what;
        }
    }
    // A set that succeeds clears it, and the camera's report of the value
    // clears the one the other proxy kept.
    EXPECT_EQ(keeping->pendingValue(), QVariant::fromValue(qulonglong(15)));
    f.simulator.scriptNext("set_camprop.cgi", answer(520, "busy"));
    EXPECT_EQ(f.wait([&](TWLErrorCompletion done) { keeping->setValue(QVariant::fromValue(qulonglong(4)), done); }),
              code(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(keeping->pendingValue(), QVariant::fromValue(qulonglong(4)));
    // Set through the other proxy. The one that kept its pending 4 is cleared by the change in the
    // camera's value, not by a set of its own.
    EXPECT_EQ(f.wait([&](TWLErrorCompletion done) { olympus->setValue(QVariant::fromValue(qulonglong(4)), done); }), std::nullopt);
    EXPECT_FALSE(olympus->pendingValue().isValid());
    EXPECT_FALSE(keeping->pendingValue().isValid());
    EXPECT_EQ(keeping->value().toULongLong(), 4u);
    EXPECT_EQ(f.simulator.propertyValue("takemode"), "M");
}

// Each line names its source once, the class that writes it, as the
// logger's own prefix.
TEST(OlympusCamera, LogLinesNameTheirSourceOnce) {
    // The level and the observer belong to the whole process, so the old level is kept and put
    // back at the end.
    const TWLLogLevel previous = TWLLog::level();
    TWLLog::setLevel(TWLLogLevel::Verbose);
    std::mutex lock;
    QStringList lines;
    const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        // Log lines may come from another thread than the one that reads them, so both sides take
        // the lock.
        std::lock_guard guard(lock);
        lines << line;
    });
    // Runs on an early return from a failed assertion as well. It is declared before the fixture
    // and so runs after the fixture is gone, while the lock and the list, declared earlier still,
    // are there for the last lines.
    const auto restore = qScopeGuard([&] {
        TWLLog::removeObserver(token);
        TWLLog::setLevel(previous);
    });
    const auto taken = [&] {
        std::lock_guard guard(lock);
        // Hands over the collected lines and leaves an empty list, so each call returns what was
        // logged since the previous one.
        return std::exchange(lines, {});
    };

    Fixture f("127.0.0.243");
    ASSERT_EQ(f.connect().error, std::nullopt);
    quint32 expectedLength = 0;
    const auto extension = [&](const QByteArray& header) { TWLOlympusLiveViewFrame::readHeaderExtension(header, expectedLength); };
    // Each entry causes one log line and gives the text expected for it. The wrong-length record
    // holds two 32-bit numbers, 4 + 4 bytes, which is the 8 in its message. The refused set has an
    // error text in the middle that is not compared, so its line is checked by start and end.
    const struct {
        const char* what;
        std::function<void()> cause;
        QString first;  // the whole line, or its start when `last` is set
        QString last;
    } cases[] = {
        {"an unknown focus mode", [] { TWLOlympusLiveViewFrame::universalFocusModeFromOlympusFocusMode(3); },
         "TWLOlympusLiveViewFrame: Got unknown Olympus focus mode: 3", {}},
        {"a record of the wrong length",
         [&] { extension(olympussim::headerExtension({olympussim::rtpRecord(1, olympussim::be32(1) + olympussim::be32(1))})); },
         "TWLOlympusLiveViewFrame: Got JPEG size subheader, but payload is wrong length (8)", {}},
        {"a short header extension", [&] { extension(QByteArray(3, 0)); },
         "TWLOlympusLiveViewFrame: Not enough data to be a valid RTP packet", {}},
        {"an element that is no description",
         [] { TWLOlympusPropertyDescription::fromXMLElement(TWLXMLDocument::parse("<set><value>M</value></set>")->root()); },
         "TWLOlympusPropertyDescription: Asked to parse invalid property descriptor: set", {}},
        {"a set the camera refuses",
         [&] {
             f.simulator.scriptNext("set_camprop.cgi", answer(520, "busy"));
             EXPECT_EQ(f.wait([&](TWLErrorCompletion done) { f.camera->setValue(QVariant::fromValue(qulonglong(4)), Id(9), done, {}); }),
                       code(TWLErrorCode::GenericProtocolFailure));
         },
         "TWLOlympusCamera: Set got error: ", ", payload: busy"},
    };
    // Throws away what the connection logged, so that the first case starts with an empty list.
    taken();
    for (const auto& c : cases) {
        c.cause();
        const QStringList got = taken();
        // A single line for each cause: a source that reported the same event twice would fail
        // here.
        ASSERT_EQ(got.size(), 1) << c.what << ": " << got.join(" | ").toStdString();
        if (c.last.isEmpty()) {
            EXPECT_EQ(got[0], c.first) << c.what;
        } else {
            EXPECT_TRUE(got[0].startsWith(c.first) && got[0].endsWith(c.last)) << c.what << ": " << got[0].toStdString();
        }
    }
}

// Operations on two storages go through one queue and run one at a time. The slots used are 1, 2
// and 1, so each operation needs a slot request before its block runs. The first sends one too,
// although slot 1 is already the camera's playback slot at connection.
TEST(OlympusCamera, SlotOperationsThroughTheStoragesSwitchOnlyWhenTheSlotChanges) {
    Fixture f("127.0.0.229");
    ASSERT_EQ(f.connect().error, std::nullopt);
    const auto storages = f.camera->olympusStorageDevices();
    ASSERT_EQ(storages.size(), 2);
    std::vector<int64_t> ran;
    std::function<void()> firstCompletion;
    // With hold set, the block keeps its completion in firstCompletion instead of calling it,
    // which leaves the operation open until the test ends it.
    const auto use = [&](const std::shared_ptr<TWLOlympusFileStorage>& storage, bool hold) {
        storage->ensureCameraIsUsingCorrectSlotThen([&, storage, hold](const auto& error, TWLOlympusRequestHandler&, auto completion) {
            EXPECT_FALSE(error);
            ran.push_back(storage->slotIdentifier());
            if (hold) firstCompletion = completion;
            else completion();
        });
    };
    use(storages[0], true);
    use(storages[1], false);
    use(storages[0], false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ran.size() == 1; }, 15000));
    // Gives the second operation a chance to start too early, which the count below would show.
    testsupport::drainMainQueue();
    EXPECT_EQ(ran.size(), 1u);  // the second waits for the first's completion
    firstCompletion();
    ASSERT_TRUE(testsupport::spinUntil([&] { return ran.size() == 3; }, 15000));
    EXPECT_EQ(ran, (std::vector<int64_t>{1, 2, 1}));
    std::vector<std::string> switches;
    // A search fixed at position 0 is a prefix test, so it keeps the set requests and passes over
    // get_playtargetslot.cgi.
    for (const auto& r : f.requests())
        if (r.rfind("set_playtargetslot.cgi", 0) == 0) switches.push_back(r);
    EXPECT_EQ(switches, (std::vector<std::string>{"set_playtargetslot.cgi?targetslot=1", "set_playtargetslot.cgi?targetslot=2",
                                                  "set_playtargetslot.cgi?targetslot=1"}));
}

// The storages are made directly and the camera is never connected. Slots 1 and 2 are named by
// number; the others tried, 0 and 3, are both called "SD". Capacity and free space read as zero.
TEST(OlympusCamera, StoragesDescribeTheirSlotAndOutliveTheirCameraSafely) {
    Fixture f("127.0.0.230");
    const std::pair<int64_t, const char*> cases[] = {{0, "SD"}, {1, "Slot 1"}, {2, "Slot 2"}, {3, "SD"}};
    for (const auto& [slot, text] : cases) {
        const auto storage = TWLOlympusFileStorage::create(f.camera, slot, false);
        EXPECT_EQ(storage->storageDescription(), text);
        EXPECT_EQ(storage->displayName(), text);
        EXPECT_EQ(storage->capacity(), 0u);
        EXPECT_EQ(storage->availableSpace(), 0u);
        EXPECT_FALSE(storage->allowsWrite());
    }
    const auto storage = TWLOlympusFileStorage::create(f.camera, 2, true);
    storage->setLabel("Left");
    EXPECT_EQ(storage->displayName(), "Left");
    // An empty label counts as none, so the name falls back to the slot's description.
    storage->setLabel({});
    EXPECT_EQ(storage->displayName(), "Slot 2");
    const QString first = storage->addFileSystemObserver([](auto&, const auto&, auto, const auto&) {});
    const QString second = storage->addFileSystemObserver([](auto&, const auto&, auto, const auto&) {});
    EXPECT_NE(first, second);
    storage->removeFileSystemObserverWithToken(first);
    // A token that was never handed out is ignored, and the second observer stays registered.
    storage->removeFileSystemObserverWithToken("unknown");
    EXPECT_EQ(storage->fileSystemObservers().keys(), QStringList{second});
    // Without its camera the block still hears, with 1002.
    f.camera.reset();
    std::optional<int> error;
    // The block still receives a request handler and a completion along with the error, and it
    // calls the completion as usual.
    storage->ensureCameraIsUsingCorrectSlotThen([&](const auto& e, auto&, auto completion) {
        error = e ? std::optional(e->code) : std::nullopt;
        completion();
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return error.has_value(); }, 5000));
    EXPECT_EQ(error, code(TWLErrorCode::NotConnected));
}

// The report is compared before and after connecting. Without a connection it keeps its full
// layout, with "(null)" for missing values and empty sections under the headings.
TEST(OlympusCamera, DiagnosticsReport) {
    testsupport::TestEnvironment env;  // manual time: the report's date is the clock's
    Fixture f("127.0.0.231");
    const QString unconnected = QString::fromUtf8(f.camera->generateDiagnosticsReport());
    const QStringList lines = unconnected.split('\n');
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[0], "Camera: (null) (null)");
    EXPECT_EQ(lines[1], "Camera Version: (null)");
    EXPECT_EQ(lines[2], "Camera UID: (null)");
    // The date as the platform describes one: UTC, then the zone's offset.
    const QString utc = platform::Clock::shared().currentDate().toUTC().toString(Qt::ISODate);
    // The ISO text ends in Z, which is cut off, and the T becomes a space: "2026-01-15T13:28:20Z"
    // turns into "2026-01-15 13:28:20 +0000".
    EXPECT_EQ(lines[6], "Date Generated: " + utc.chopped(1).replace('T', ' ') + " +0000");
    EXPECT_EQ(lines.mid(7), (QStringList{"", "--", "", "Available API", "", "", "--", "", "Properties", ""}));
    ASSERT_EQ(f.connect().error, std::nullopt);
    const QString report = QString::fromUtf8(f.camera->generateDiagnosticsReport());
    EXPECT_TRUE(report.startsWith("Camera: Olympus E-M1 II\nCamera Version: 4.10\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nswitch_cammode.cgi")) << report.toStdString();
    EXPECT_TRUE(report.contains("\ntakemode: Current: P, Valid: iAuto, P, A, S, M, ART\n"));
    // A property without a list of choices prints "(null)" in its place.
    EXPECT_TRUE(report.contains("\ntouchactiveframe: Current: 0100-0050_0800x0600, Valid: (null)\n"));
    // The unconnected report ends in an empty line; once there are properties to list, the last
    // one closes the text without a line break.
    EXPECT_FALSE(report.endsWith('\n'));
}
