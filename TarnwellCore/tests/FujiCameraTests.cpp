// The Fujifilm camera object against the simulator: connection warm-up,
// command categories, live view attach and detach, storages and card slots,
// the storage queue, focus and shutter.

#include "FujiCameraTestSupport.h"

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageOperationQueue.h"
#include "testsupport/TestEnvironment.h"

#include <cmath>

using namespace TarnwellCore;
using namespace fujitest;

namespace {

// Each entry is an operation code in hex, followed by the property code where there is one: 1015
// reads a property and 1016 writes it. The order matters, because the tests compare whole
// exchanges with these lists.
const QStringList deviceSteps{"1002", "1016:df01", "1015:df24", "1016:df24", "902b"};
// Switching to file browsing ends with a read of d244, the slot property that the slot switch test
// below writes and reads back.
const QStringList fileBrowsingSteps{"1016:df00", "1015:df25", "1016:df01", "1016:df25", "1015:d244"};
// The state in df24 is read first and then written. A read that gives too little stops the switch
// before the last two steps, as the test with the short state shows.
const QStringList remoteShootingSteps{"1016:df00", "1016:df01", "1015:df24", "1016:df24", "902b"};

// Records how a live view ended. The handler keeps a pointer to this object, so the object has to
// stay in place until the live view is over. The count lets a test tell a second call from a
// first.
struct Ended {
    int calls = 0;
    TWLCameraLiveViewTerminationReason reason{};
    TWLCameraLiveView::TerminationHandler handler() {
        return [this](TWLCameraLiveViewTerminationReason r, const std::optional<platform::Error>&) {
            ++calls;
            reason = r;
        };
    }
};

// Drops every frame and never calls the function that comes with it. These tests look only at how
// a live view starts and ends.
const TWLCameraLiveView::Delivery noFrames = [](const std::shared_ptr<TWLCameraLiveViewFrame>&, std::function<void()>) {};

}  // namespace

TEST(FujiCamera, ConnectRunsTheWarmUpInOrderAndEndsInRemoteShooting) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(201));
    QList<int> categories;
    // Observing starts before the connection so that the changes made during the warm-up are seen
    // as well.
    auto token = rig.camera->observe(QLatin1String(TWLCamera::CurrentCommandCategoriesKey), [&](const auto&) {
        categories << int(rawValue(rig.camera->currentCommandCategories()));
    });
    ASSERT_TRUE(rig.connect());
    EXPECT_EQ(rig.camera->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_EQ(rig.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::StillsShooting);
    // 1 is stills shooting and 2 is file access. The warm-up visits file browsing once and
    // returns, so observers see three changes even though the camera ends where it began.
    EXPECT_EQ(categories, (QList<int>{1, 2, 1}));
    EXPECT_FALSE(rig.warnings);
    // Remote shooting starts, live view opens (101c) and closes again (1018), file browsing gets
    // its turn, then remote shooting returns and live view opens for good. The sweep comes after
    // that, so its 64 nudges are sent with live view open.
    const QStringList expected = deviceSteps + QStringList{"101c", "902b", "1018", "902b"} + fileBrowsingSteps +
                                 remoteShootingSteps + QStringList{"101c"} +
                                 // The aperture sweep: 30 closing, 30 opening, 4 back to f/5.6.
                                 QStringList(64, QStringLiteral("902d")) + QStringList{"902b"};
    EXPECT_EQ(rig.exchangeFrom(0), expected);
    // Each start opened the stream (its accept may come after the connection ended).
    EXPECT_TRUE(testsupport::spinUntil([&] { return rig.sim.liveView()->connections() == 2; }, 10000))
        << rig.sim.liveView()->connections();
    // TerminateOpenCapture names 8.
    for (const auto& r : rig.sim.requests()) {
        if (r.code == 0x1018) {
            EXPECT_EQ(r.params, (QList<uint32_t>{8}));
        }
    }
}

TEST(FujiCamera, ASecondConnectIsRefusedAndTheClockFlagWarns) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(202));
    Answer second;
    std::optional<QList<TWLCameraConnectionWarning>> warnings;
    bool first = false;
    // A flag the camera cannot honour does not fail the connection: it succeeds and hands back a
    // warning.
    rig.camera->connectWithFlags({{TWLConnectionFlagSyncCameraClockToSystemClock, true}}, nullptr, nullptr,
                                 [&](const auto& e, const auto& w) {
                                     first = !e;
                                     warnings = w;
                                 });
    // The first connection is still under way here. The second is turned away at once with 1008
    // and does not disturb the first, which goes on to succeed.
    rig.camera->connectWithAuthenticationRequestCallback(nullptr, nullptr,
                                                         [&](const auto& e, const auto&) { second.callback()(e); });
    EXPECT_EQ(second.calls, 1) << "refused before the call returned";
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.code(), 1008);
    ASSERT_TRUE(testsupport::spinUntil([&] { return first; }, 20000));
    ASSERT_TRUE(warnings);
    EXPECT_EQ(*warnings, (QList<TWLCameraConnectionWarning>{TWLCameraConnectionWarning(
                             TWLCameraConnectionWarningCategory::Misc, TWLCameraConnectionWarningType::ClockSyncNotSupported)}));
}

TEST(FujiCamera, AShortRemoteShootingStateFailsWithoutAWriteAndWarnsAtConnection) {
    testsupport::TestEnvironment env;
    auto profile = at(203);
    // Three bytes are too short for a remote shooting state, so the switch has nothing it could
    // write back.
    profile.properties[0xDF24] = QByteArray::fromHex("0a0002");
    CameraRig rig(profile);
    ASSERT_TRUE(rig.connect());
    // The warm-up's switch to remote shooting failed: a warning says so.
    ASSERT_TRUE(rig.warnings);
    EXPECT_TRUE(rig.warnings->contains(TWLCameraConnectionWarning(
        TWLCameraConnectionWarningCategory::RemoteControl, TWLCameraConnectionWarningType::LowerThanExpectedFunctionality)));
    Answer toFiles;
    // Leaves remote shooting first, so that the request below is a real change and runs the steps
    // again. File browsing does not read df24 and still works.
    rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, toFiles.callback());
    ASSERT_TRUE(toFiles.wait());
    EXPECT_FALSE(toFiles.error);
    // Marks the end of the exchange so far; only what follows belongs to the failing switch.
    const auto before = rig.sim.exchange().size();
    Answer toShooting;
    rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::StillsShooting, toShooting.callback());
    ASSERT_TRUE(toShooting.wait());
    EXPECT_EQ(toShooting.code(), 1011);
    // The first three of the five remote shooting steps. Neither the write of df24 nor the 902b
    // follows the short read.
    EXPECT_EQ(rig.exchangeFrom(before), (QStringList{"1016:df00", "1016:df01", "1015:df24"}));
    // Recorded all the same.
    EXPECT_EQ(rig.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::StillsShooting);
}

TEST(FujiCamera, CategoryRequestsThatNeedNoExchange) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(204));
    struct Case {
        TWLCameraAvailableCommandCategory categories;
        int code;
    };
    // None asks for nothing and succeeds. 3 is stills shooting and file access together, and the
    // camera can be in only one of them at a time, so it is refused.
    for (const Case& c : {Case{TWLCameraAvailableCommandCategory::None, 0},
                          Case{TWLCameraAvailableCommandCategory(3), 1008}}) {
        Answer a;
        rig.camera->setCurrentCommandCategories(c.categories, a.callback());
        EXPECT_EQ(a.calls, 1) << "answered before the call returned";
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.code(), c.code);
    }
    EXPECT_FALSE(rig.camera->supportsCommandCategories(TWLCameraAvailableCommandCategory(3)));
    EXPECT_TRUE(rig.camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::None));
    // The camera was never connected, and neither answer above needed it to be.
    EXPECT_TRUE(rig.sim.requests().isEmpty());
    Answer video;
    rig.camera->startVideoRecording(video.callback());
    ASSERT_TRUE(video.wait());
    EXPECT_EQ(video.code(), 1008);
}

TEST(FujiCamera, LiveViewInRemoteShootingOnlyAttachesAndDetaches) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(205));
    ASSERT_TRUE(rig.connect());
    const auto before = rig.sim.exchange().size();
    Ended first, second;
    // The stream has been open since the connection. Beginning a live view only attaches a
    // receiver to it, and so counts as active before the call returns.
    rig.camera->beginLiveViewStreamWithDelivery(noFrames, nullptr, first.handler());
    EXPECT_TRUE(rig.camera->liveViewStreamActive());
    rig.camera->beginLiveViewStreamWithDelivery(noFrames, nullptr, second.handler());
    // The newcomer is the one that ends. The live view that was there first goes on undisturbed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return second.calls == 1; }, 10000));
    EXPECT_EQ(second.reason, TWLCameraLiveViewTerminationReason::AlreadyStreaming);
    EXPECT_EQ(first.calls, 0);
    rig.camera->endLiveViewStream();
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.calls == 1; }, 10000));
    EXPECT_EQ(first.reason, TWLCameraLiveViewTerminationReason::EndedNormally);
    EXPECT_FALSE(rig.camera->liveViewStreamActive());
    Ended third;
    rig.camera->beginLiveViewStreamWithDelivery(noFrames, nullptr, third.handler());
    EXPECT_TRUE(rig.camera->liveViewStreamActive());
    // A read after all this is the first thing the camera hears.
    bool read = false;
    // A marker for the comparison below: had attaching or detaching sent anything, it would stand
    // in the exchange ahead of this read.
    rig.camera->getPropertyData(0xD401, [&](const auto&) { read = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return read; }, 10000));
    EXPECT_EQ(rig.exchangeFrom(before), QStringList{"1015:d401"});
    // File browsing ends live view first: TerminateOpenCapture (8), then reason 0.
    Answer toFiles;
    rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, toFiles.callback());
    // No further wait is needed for the live view: it has to end before the change of category
    // reports its result.
    ASSERT_TRUE(toFiles.wait());
    EXPECT_EQ(third.calls, 1);
    EXPECT_EQ(third.reason, TWLCameraLiveViewTerminationReason::EndedNormally);
    // Skips the marker read as well, hence before + 1.
    EXPECT_EQ(rig.exchangeFrom(before + 1), QStringList({"1018", "902b"}) + fileBrowsingSteps);
    EXPECT_FALSE(rig.camera->liveViewStreamActive());
    // The stream itself is closed too, not merely left running with nobody attached.
    EXPECT_FALSE(rig.camera->liveViewRunningWithoutAdapter());
}

TEST(FujiCamera, ConnectionLossEndsLiveViewWithReasonTwo) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(206));
    ASSERT_TRUE(rig.connect());
    Ended ended;
    rig.camera->beginLiveViewStreamWithDelivery(noFrames, nullptr, ended.handler());
    rig.sim.dropConnections();
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended.calls == 1; }, 10000));
    EXPECT_EQ(ended.reason, TWLCameraLiveViewTerminationReason::Failed);
    // The live view may hear of the loss before the camera has changed its state, so the state
    // needs a wait of its own.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return rig.camera->connectionState() == TWLCameraConnectionState::NotConnected; }, 10000));
    EXPECT_FALSE(rig.camera->disconnectionWasExpected());
}

TEST(FujiCamera, DisconnectEndsExpectedAndRefusesWhenNotConnected) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(207));
    Answer early;
    // Without a connection there is nothing to take down, so the answer is 1008 within the call
    // itself.
    rig.camera->disconnect(early.callback(), nullptr);
    EXPECT_EQ(early.calls, 1) << "refused before the call returned";
    ASSERT_TRUE(early.wait());
    EXPECT_EQ(early.code(), 1008);
    ASSERT_TRUE(rig.connect());
    Ended ended;
    rig.camera->beginLiveViewStreamWithDelivery(noFrames, nullptr, ended.handler());
    Answer done;
    rig.camera->disconnect(done.callback(), nullptr);
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.error);
    // Checked right after the disconnect answered: the live view is told first, and its end counts
    // as normal, unlike the failure after a lost connection.
    EXPECT_EQ(ended.calls, 1);
    EXPECT_EQ(ended.reason, TWLCameraLiveViewTerminationReason::EndedNormally);
    EXPECT_EQ(rig.camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_FALSE(rig.camera->disconnectionWasExpected());
}

TEST(FujiCamera, SlotBytesGiveTheirStorages) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(208));
    struct Case {
        std::optional<QByteArray> slot;
        QList<quint8> ids;
        QStringList names;
    };
    // The cases run on one camera, so each set of storages replaces the one before it. 0 and 255
    // stand for a single unnumbered slot with the byte as its id, a missing byte is treated like
    // 255, and 1 gives both numbered slots.
    const Case cases[] = {{QByteArray(1, '\0'), {0}, {"SD"}},
                          {QByteArray(1, '\xff'), {255}, {"SD"}},
                          {std::nullopt, {255}, {"SD"}},
                          {QByteArray(1, '\x01'), {1, 2}, {"SD Slot 1", "SD Slot 2"}}};
    for (const Case& c : cases) {
        bool done = false;
        // The new storages are in place only once the callback runs.
        rig.camera->updateStorages(c.slot, [&] { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 10000));
        QList<quint8> ids;
        QStringList names;
        for (const auto& s : rig.camera->storageDevices()) {
            ids << std::static_pointer_cast<FujiStorageDevice>(s)->storageId();
            names << s->label();
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(rig.camera->storageWithId(2)->slot(), TWLStorageSlot::Slot2);
    // The same byte again keeps the storages and announces nothing.
    const auto kept = rig.camera->storageWithId(2);
    int announced = 0;
    auto token = rig.camera->observe(QLatin1String(TWLCamera::StorageDevicesKey), [&](const auto&) { ++announced; });
    bool done = false;
    // Byte 2 leads to the same two storages, 1 and 2, as byte 1 did. The list therefore stays as
    // it is, and its observers hear nothing.
    rig.camera->updateStorages(QByteArray(1, '\x02'), [&] { done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 10000));
    EXPECT_EQ(rig.camera->storageWithId(2), kept);
    EXPECT_EQ(announced, 0);
    // The storage holds its camera weakly.
    std::weak_ptr<FujiCamera> weak = rig.camera;
    EXPECT_EQ(kept->fujiCamera(), rig.camera);
}

TEST(FujiCamera, SlotSwitchReadsBackAndGivesUpAfterThreeTries) {
    testsupport::TestEnvironment env;
    struct Case {
        bool refuses;
        int writes;
        int code;
    };
    int last = 209;
    // A camera that obeys needs one write. One that refuses is asked three times before the switch
    // gives up with 1011.
    for (const Case& c : {Case{false, 1, 0}, Case{true, 3, 1011}}) {
        auto profile = at(last++);
        profile.slotRefusesSwitch = c.refuses;
        CameraRig rig(profile);
        ASSERT_TRUE(rig.connect());
        const auto storage = rig.camera->storageWithId(2);
        ASSERT_TRUE(storage);
        const auto before = rig.sim.exchange().size();
        Answer a;
        // The switch runs as a block of the storage queue, and finished is what lets the next
        // block start. It is captured by copy because the outer call is over by the time the
        // completion runs, and it is called after failures too.
        rig.camera->storageQueue()->perform([&](std::function<void()> finished) {
            storage->switchCameraToStorageIdInsideOperationWithRetry(rig.camera, 0, [&, finished](const auto& e) {
                a.callback()(e);
                finished();
            });
        });
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.code(), c.code);
        const auto exchange = rig.exchangeFrom(before);
        // A try is one write of the slot, one read to see whether it took, and one read of d401,
        // so all three counts grow together.
        EXPECT_EQ(exchange.count("1016:d244"), c.writes);
        EXPECT_EQ(exchange.count("1015:d244"), c.writes);
        EXPECT_EQ(exchange.count("1015:d401"), c.writes);
        // After the failed switch no slot counts as current, not even the one the camera stayed
        // on.
        EXPECT_EQ(rig.camera->currentStorageId(), c.refuses ? std::nullopt : std::optional<quint8>(2));
    }
}

TEST(FujiCamera, TheStorageQueueRunsBlocksOneAfterAnother) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(211));
    QStringList log;
    std::mutex m;
    // The blocks do not have to run on the test's thread, so both writing and reading the log take
    // the lock.
    auto note = [&](const QString& s) {
        std::lock_guard lock(m);
        log << s;
    };
    for (int i = 0; i < 3; ++i)
        rig.camera->storageQueue()->perform([&, i](std::function<void()> finished) {
            // The delay is on the clock before the start is seen.
            platform::DispatchQueue::main()->asyncAfter(0.5, [&, i, finished] {
                note(QStringLiteral("end %1").arg(i));
                finished();
            });
            note(QStringLiteral("start %1").arg(i));
        });
    for (int i = 0; i < 3; ++i) {
        // Each round waits for one more start. Before round 1, for example, the log holds start 0,
        // end 0 and start 1, which is 2 * 1 + 1 = 3 entries. The clock then moves to let that
        // block finish.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard lock(m);
            return log.size() == 2 * i + 1;
        }, 10000));
        advance(0.5);
    }
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(m);
        return log.size() == 6;
    }, 10000));
    EXPECT_EQ(log, (QStringList{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
}

TEST(FujiCamera, TheStorageQueueOfAGoneCameraRunsNoBlockButSaysSo) {
    testsupport::TestEnvironment env;
    std::shared_ptr<FujiStorageOperationQueue> queue;
    {
        CameraRig rig(at(212));
        // Holding the queue does not keep the camera alive: it goes with the rig at the end of
        // this scope.
        queue = rig.camera->storageQueue();
    }
    bool ran = false, gone = false;
    // The second function is called in place of the block, so a caller who waits for an outcome
    // still gets one.
    queue->perform([&](std::function<void()> finished) {
        ran = true;
        finished();
    }, [&] { gone = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return gone; }, 10000));
    EXPECT_FALSE(ran);
}

TEST(FujiCamera, TouchAFMapsTheGridAndReleasesAfterTwoSeconds) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(213));
    ASSERT_TRUE(rig.connect());
    rig.camera->setAFGeometry(FujiAFAspect{3, 2}, FujiAFMaxAreas{13, 7});
    Answer a;
    // The point lies outside the 13 by 7 grid on both axes and is moved to the nearest area: 0.4
    // becomes column 1 and 99.9 becomes row 7.
    rig.camera->touchAFAtPoint(QPointF(0.4, 99.9), a.callback());
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.sim.exchange().contains(QStringLiteral("9026")); }, 10000));
    for (const auto& r : rig.sim.requests()) {
        if (r.code != 0x9026) continue;
        EXPECT_EQ(r.params, QList<uint32_t>{FujiCamera::afPointValue(FujiAFArea{1, 7, FujiAFAspect{3, 2}})});
        // One byte each for aspect 3, aspect 2, column 1 and row 7. The literal checks the packing
        // on its own, as the line above uses the camera's own function for it.
        EXPECT_EQ(r.params.first(), 0x03020107u);
    }
    // The 0x9026 answer is in before the clock moves: nothing is released yet.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->performingTouchAf(); }, 10000));
    bool read = false;
    rig.camera->getPropertyData(0xD401, [&](const auto&) { read = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return read; }, 10000));
    // Focusing alone does not complete the touch. The caller is answered after the release, which
    // waits for the two seconds.
    EXPECT_EQ(a.calls, 0);
    advance(2.0);
    ASSERT_TRUE(a.wait());
    EXPECT_FALSE(a.error);
    EXPECT_EQ(rig.exchangeFrom(0).last(), QStringLiteral("9027"));
    EXPECT_FALSE(rig.camera->performingTouchAf());
}

TEST(FujiCamera, TouchAFRefusals) {
    testsupport::TestEnvironment env;
    auto profile = at(214);
    // withCamera puts in the X-T4 capabilities only where a profile still has the default ones.
    profile.capabilities = FujiCameraSimulator::capabilities({});  // no AF grid yet
    CameraRig rig(profile);
    struct Case {
        QPointF point;
        bool geometry;
        int code;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Not in remote shooting before the connection.
    Answer offline;
    rig.camera->touchAFAtPoint(QPointF(1, 1), offline.callback());
    // There is no wait here, and code() is 0 while no answer has come, so 1009 also shows that the
    // refusal arrived within the call.
    EXPECT_EQ(offline.code(), 1009);
    ASSERT_TRUE(rig.connect());
    // The case without a grid has to come first, because the others set one that stays. NaN and
    // infinite coordinates are refused with 1012, whereas a finite point off the grid is moved
    // onto it, as the test above shows.
    for (const Case& c : {Case{QPointF(1, 1), false, 1008}, Case{QPointF(nan, 1), true, 1012},
                          Case{QPointF(1, inf), true, 1012}, Case{QPointF(-inf, 2), true, 1012}}) {
        if (c.geometry) rig.camera->setAFGeometry(FujiAFAspect{3, 2}, FujiAFMaxAreas{13, 7});
        Answer a;
        rig.camera->touchAFAtPoint(c.point, a.callback());
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.code(), c.code);
    }
    EXPECT_FALSE(rig.camera->performingTouchAf());
}

TEST(FujiCamera, OneShotFocusesShootsAndReleasesInOneGroup) {
    testsupport::TestEnvironment env;
    struct Case {
        uint16_t captureCode;
        int code;
    };
    int last = 215;
    // 0x2001 is the PTP code for OK. The second case lets the shot itself fail, to show that the
    // focus is released all the same and the error still reaches the caller.
    for (const Case& c : {Case{0x2001, 0}, Case{0x2019, 0x2019}}) {
        auto profile = at(last++);
        profile.captureCode = c.captureCode;
        CameraRig rig(profile);
        ASSERT_TRUE(rig.connect());
        rig.camera->setAFGeometry(FujiAFAspect{3, 2}, FujiAFMaxAreas{13, 7});
        const auto before = rig.sim.exchange().size();
        Answer a;
        rig.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, a.callback());
        // The clock is never moved, so the release follows the shot directly and does not wait the
        // two seconds of a touch.
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.error ? int(a.error->userInfo.value(QLatin1String(TWLPTPResponseCodeKey)).toInt()) : 0, c.code);
        // Focus on the grid's centre (7, 4), shoot, release: even after a failed shot.
        EXPECT_EQ(rig.exchangeFrom(before), (QStringList{"9026", "100e", "9027"}));
        for (const auto& r : rig.sim.requests()) {
            if (r.code == 0x9026) {
                // The mask drops the two aspect bytes. The centre of 13 by 7 is column 7 and row
                // 4, so 0x0704 remains.
                EXPECT_EQ(r.params.first() & 0xFFFF, 0x0704u);
            }
        }
        EXPECT_FALSE(rig.camera->autoFocusEngaged());
        EXPECT_FALSE(rig.camera->shutterEngaged());
        EXPECT_FALSE(rig.camera->performingTouchAf());
        // The group is closed again: polling may resume.
        quint64 suspended = 1;
        // The count is read on the camera's own queue, in turn with the work there. It starts at 1
        // so that the check passes only if the read took place.
        rig.camera->device()->cameraDispatchQueue()->sync([&] { suspended = rig.camera->device()->pollSuspendCount(); });
        EXPECT_EQ(suspended, 0u);
    }
}
