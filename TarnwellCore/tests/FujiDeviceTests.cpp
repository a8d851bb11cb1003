// The Fujifilm device against the Fujifilm simulator: the session opening
// with its allow-on-camera prompt, the capabilities and the change-list poll.

#include "FujiTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPPayloads.h"
#include "testsupport/TestEnvironment.h"

using namespace TarnwellCore;
using namespace fujitest;

namespace {

// A simulated camera, a service that names its address and the device made from that service, each
// with a recording delegate where the tests need one. A test fills in the profile first, builds
// the rig, then starts the connection itself, so nothing has been sent when the constructor
// returns.
struct Rig {
    explicit Rig(FujiCameraSimulator::Profile profile)
        : camera(profile),
          service(FujiService::create(QStringLiteral("X-T4"), profile.address, QStringLiteral("uid"), QStringLiteral("kiosk"))),
          delegate(std::make_shared<RecordingDelegate>()),
          removals(std::make_shared<RemovalCounter>()) {
        // The removal counter is in place before the device exists, so a removal asked for at any
        // stage of the connection is counted.
        service->setDelegate(removals);
        device = FujiPTPIPDevice::create(service);
        device->setDelegate(delegate);
    }
    // Disconnects a device that is still connected and waits for the completion. Members are
    // destroyed after this body, so the wait keeps the simulator running while the device says
    // goodbye. The outcome is held by the callback as well, so it outlives a wait that gives up
    // early.
    ~Rig() {
        if (device->connected()) {
            auto out = std::make_shared<Outcome>();
            device->disconnectFromDevice([out](const auto& e) { out->set(e); }, platform::DispatchQueue::main());
            waitFor(out);
        }
    }
    // Waits until the camera has the request and has scheduled its answer.
    bool cameraHas(quint16 code, quint32 param) {
        const bool seen = testsupport::spinUntil(
            [&] {
                // A request matches on its code and first parameter. The isEmpty check guards
                // first(), so a request without parameters is passed over.
                for (const auto& r : camera.requests())
                    if (r.code == code && !r.params.isEmpty() && r.params.first() == param) return true;
                return false;
            },
            10000);
        // Settling belongs before the return because callers move the clock next. An advance made
        // before the answer was scheduled would not count towards its delay.
        camera.settle();
        return seen;
    }
    QList<quint16> codes() {
        QList<quint16> c;
        for (const auto& r : camera.requests()) c << r.code;
        return c;
    }
    int pollsOf() { return camera.polls(); }

    // Declared first, hence built before the service and device and destroyed after them.
    FujiCameraSimulator camera;
    std::shared_ptr<FujiService> service;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<RemovalCounter> removals;
    std::shared_ptr<FujiPTPIPDevice> device;
};

}  // namespace

TEST(FujiDevice, ANewSessionRunsTheStepsInOrder) {
    testsupport::TestEnvironment env;
    auto profile = at(161);
    profile.capabilities = QByteArray::fromHex("0300aabb");
    Rig rig(profile);
    auto prompts = std::make_shared<Prompts>();
    auto outcome = connect(rig.device, prompts);
    EXPECT_FALSE(waitFor(outcome));
    const auto requests = rig.camera.requests();
    // At least five, not exactly five: a change-list poll follows the connection and may already
    // be in the list. The assertion also protects the indexing in the loop.
    ASSERT_GE(requests.size(), 5);
    struct Expected {
        quint16 code;
        QList<uint32_t> params;
        QByteArray data;
    };
    // The session is opened with 0x1002, then property 0xDF01 is set (0x1016). Property 0xDF24 is
    // read (0x1015) before it is set, and 0x902B closes the sequence with neither parameters nor
    // data.
    const Expected expected[] = {{0x1002, {1}, {}},
                                 {0x1016, {0xDF01}, QByteArray::fromHex("0500")},
                                 {0x1015, {0xDF24}, {}},
                                 {0x1016, {0xDF24}, QByteArray::fromHex("0a000200")},
                                 {0x902B, {}, {}}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].code, expected[i].code);
        EXPECT_EQ(requests[i].params, expected[i].params);
        // Compared as hex text so that a mismatch prints readable bytes.
        EXPECT_EQ(requests[i].dataOut.toHex(), expected[i].data.toHex());
    }
    // The delegate gets the profile's capability bytes unchanged, and gets them once.
    EXPECT_EQ(rig.delegate->capabilityPayloads(), std::vector<QByteArray>{QByteArray::fromHex("0300aabb")});
    EXPECT_TRUE(prompts->contexts.empty());
    EXPECT_EQ(rig.device->deviceHostName(), "X-T4");
    // The session id is not the parameter of OpenSession, which is 1 in the table above.
    EXPECT_EQ(rig.device->sessionId(), 7u);
}

// The operation mode answered in 0.5 s, in 1.5 s, never (the user cancels),
// refused on the camera; OpenSession answered "already open".
TEST(FujiDevice, OperationModeAndItsPrompt) {
    testsupport::TestEnvironment env;
    struct Row {
        const char* what;
        int address;
        double answerAfter;  // < 0: never
        quint16 answer;
        quint16 openSession;
        bool cancel;
        int prompts;
        int resolved;
        int code;  // 0: connected
        int removals;
    };
    // In the 1.5 s row the clock moves 1.0 s, the prompt appears, and another 0.5 s lets the
    // answer through: one prompt, one resolution, no error. Cancelling and refusal both end in
    // 1004, but the cancelled rows also ask for the service's removal and the refused row does
    // not.
    const Row rows[] = {
        {"answered in 0.5 s", 162, 0.5, 0x2001, 0x2001, false, 0, 0, 0, 0},
        {"answered in 1.5 s", 163, 1.5, 0x2001, 0x2001, false, 1, 1, 0, 0},
        {"cancelled first", 164, -1, 0x2001, 0x2001, true, 1, 1, 1004, 1},
        {"cancelled, then answered", 160, 1.5, 0x2001, 0x2001, true, 1, 1, 1004, 1},
        {"refused on the camera", 165, 0, 0x200F, 0x2001, false, 0, 0, 1004, 0},
        {"session already open", 166, 0, 0x2001, 0x201E, false, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto profile = at(r.address);
        profile.operationModeCode = r.answer;
        profile.openSessionCode = r.openSession;
        // A negative time means silence. The delay below is clamped to zero, so the -1 of such a
        // row is never used as a duration.
        profile.operationModeSilent = r.answerAfter < 0;
        profile.operationModeDelay = platform::seconds(std::max(0.0, r.answerAfter));
        Rig rig(profile);
        auto prompts = std::make_shared<Prompts>();
        auto outcome = connect(rig.device, prompts);
        // The clock may move only once the camera has this request, otherwise the second before
        // the prompt and the answer's delay would not start from the same point.
        ASSERT_TRUE(rig.cameraHas(0x1016, 0xDF01));
        // Rows whose answer takes a second or longer, or which cancel, reach the prompt. The 0.5 s
        // row takes the other branch and never gets as far as one second.
        if (r.answerAfter >= 1.0 || r.cancel) {
            advance(1.0);
            ASSERT_TRUE(testsupport::spinUntil([&] { return !prompts->contexts.empty(); }, 10000));
            EXPECT_EQ(prompts->contexts.front()->type(), TWLCameraAuthenticationType::InteractWithCamera);
            // Showing the prompt leaves the connection pending.
            EXPECT_FALSE(outcome->finished());
            if (r.cancel) {
                // Cancelling must finish the connection by itself: the clock stands at 1.0 s, so
                // neither cancelled row has had an answer yet.
                prompts->contexts.front()->cancellationHandler()();
                ASSERT_TRUE(testsupport::spinUntil([&] { return outcome->finished(); }, 10000));
            }
            // The remainder after the first second, 0.5 s for an answer at 1.5 s. In the cancelled
            // row this delivers an answer to a connection that has already failed.
            if (r.answerAfter >= 1.0) advance(r.answerAfter - 1.0);
        } else if (r.answerAfter > 0) {
            advance(r.answerAfter);
        }
        const auto error = waitFor(outcome);
        // A late answer has reached the device before the count below.
        rig.camera.settle();
        // The empty block waits behind work already queued on the device, so a late answer has
        // been handled before anything is counted.
        rig.device->cameraDispatchQueue()->sync([] {});
        if (r.code) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, r.code);
        } else {
            EXPECT_FALSE(error) << error->localizedDescription().toStdString();
        }
        // The resolution arrives on its own time, so it is awaited first. Draining the main queue
        // afterwards gives a surplus callback the chance to spoil the exact counts below.
        ASSERT_TRUE(testsupport::spinUntil([&] { return prompts->resolved == r.resolved; }, 10000));
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(int(prompts->contexts.size()), r.prompts);
        EXPECT_EQ(prompts->resolved, r.resolved);
        EXPECT_EQ(rig.removals->removals.load(), r.removals);
        // One completion per connection, even where a cancellation is followed by an answer.
        EXPECT_EQ(outcome->calls, 1);
    }
}

TEST(FujiDevice, PollsStartAQuarterSecondAfterThePreviousEnded) {
    testsupport::TestEnvironment env;
    Rig rig(at(167));
    // Queued before connecting, because the first poll goes out as soon as the connection stands.
    rig.camera.queueChanges({{0xD209, 1}, {0x5001, 2}});
    EXPECT_FALSE(waitFor(connect(rig.device)));
    // The first poll follows the connection at once, and hands its changes on.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.delegate->changeBatches().size() == 1; }, 10000));
    EXPECT_EQ(rig.delegate->changeBatches().front(), (std::map<quint16, quint32>{{0xD209, 1}, {0x5001, 2}}));
    // The flag is read on the device's own queue, where it cannot change during the read.
    auto queuedPoll = [&] { return rig.device->cameraDispatchQueue()->syncResult([&] { return rig.device->hasQueuedEventUpdate(); }); };
    for (int poll = 1; poll <= 3; ++poll) {
        SCOPED_TRACE(poll);
        // The next poll must be queued before the clock moves, or part of the quarter second would
        // pass unnoticed. With poll = 1, one poll has gone out; 0.24 s leaves the count at 1, and
        // another 0.01 s raises it to 2.
        ASSERT_TRUE(testsupport::spinUntil(queuedPoll, 10000));
        EXPECT_EQ(rig.pollsOf(), poll);
        advance(0.24);
        EXPECT_TRUE(queuedPoll());  // still waiting: nothing went out
        EXPECT_EQ(rig.pollsOf(), poll);
        advance(0.01);
        ASSERT_TRUE(testsupport::spinUntil([&] { return rig.pollsOf() == poll + 1; }, 10000));
    }
    // Polls reporting nothing reach no delegate.
    EXPECT_EQ(rig.delegate->changeBatches().size(), 1u);
}

TEST(FujiDevice, TheChangeList) {
    testsupport::TestEnvironment env;
    Rig rig(at(168));
    EXPECT_FALSE(waitFor(connect(rig.device)));
    // The poll that follows the connection has ended; the next waits for the clock.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return rig.device->cameraDispatchQueue()->syncResult([&] { return rig.device->hasQueuedEventUpdate(); }); },
        10000));
    struct Row {
        const char* what;
        QByteArray data;
        // An empty map is a successful answer without changes, which is different from no map at
        // all.
        std::optional<std::map<quint16, quint32>> changes;  // none: error 1011
    };
    // Two leading bytes are followed by records of a two-byte code and a four-byte value, low byte
    // first: 0150 02000000 gives 0x5001 = 2. In the first row one byte is left over after the
    // record and is ignored. A single byte cannot hold even the leading count, hence the error.
    const Row rows[] = {
        {"one record", QByteArray::fromHex("020001500200000000"), std::map<quint16, quint32>{{0x5001, 2}}},
        {"two records", QByteArray::fromHex("020001500200000009d201000000"), std::map<quint16, quint32>{{0x5001, 2}, {0xD209, 1}}},
        {"a code twice keeps the later value", QByteArray::fromHex("02000150020000000150030000 00"),
         std::map<quint16, quint32>{{0x5001, 3}}},
        {"nothing", QByteArray::fromHex("0000"), std::map<quint16, quint32>{}},
        {"one byte", QByteArray::fromHex("02"), std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The timed poll is waiting for a clock that this test never moves, so the queued bytes go
        // to the fetch below.
        rig.camera.queueChangeListBytes(r.data);
        auto outcome = std::make_shared<Outcome>();
        std::optional<std::map<quint16, quint32>> got;
        rig.device->fetchEvents([&, outcome](const auto& error, const auto& changes) {
            // Stored before the outcome is set, since setting it releases the waiting test, which
            // then reads the value.
            got = changes;
            outcome->set(error);
        });
        const auto error = waitFor(outcome);
        if (!r.changes) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, 1011);
            EXPECT_FALSE(got);
        } else {
            EXPECT_FALSE(error);
            EXPECT_EQ(got, r.changes);
        }
    }
    // Parsing alone: records that do not fit end the walk.
    EXPECT_EQ(FujiPTPPayloads::parseEventList(QByteArray::fromHex("0300015002000000015003")),
              (std::map<quint16, quint32>{{0x5001, 2}}));
    // A count of 65535 with no records behind it yields an empty map.
    EXPECT_EQ(FujiPTPPayloads::parseEventList(QByteArray::fromHex("ffff")), (std::map<quint16, quint32>{}));
}

// No simulator runs here: the failures come from the state of the service and the chosen mode.
TEST(FujiDevice, ServicesDecideTheMode) {
    testsupport::TestEnvironment env;
    auto unconnectable = FujiService::create("Fujifilm", address(169), "Fujifilm-Unconnectable", "kiosk");
    unconnectable->setRepresentsUnconnectableCamera(true);
    auto removals = std::make_shared<RemovalCounter>();
    unconnectable->setDelegate(removals);
    auto device = FujiPTPIPDevice::create(unconnectable);
    const auto error = waitFor(connect(device));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1018);
    EXPECT_EQ(error->userInfo.value(TWLErrorCodeDescriptionKey).toString(), "Session setup failed.");
    EXPECT_GE(removals->removals.load(), 1);

    // A plain service without a session cannot be resumed.
    const auto steps = device->connectionSteps(FujiConnectionMode::resumeInheritedSession,
                                               FujiService::create("X-T4", address(169), "id", "kiosk"), "kiosk", nullptr, nullptr);
    // Just the first step is run, as the missing session must be noticed there, before any later
    // step.
    const auto resumed = waitFor(runSteps(steps.mid(0, 1)));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->code, 1002);
    EXPECT_EQ(resumed->userInfo.value(TWLErrorCodeDescriptionKey).toString(), "Invalid state when resuming session.");
    // These lists are built but not run. Their length follows the mode passed in, even for an
    // unconnectable service: two steps for the transport alone, seven for a new session.
    EXPECT_EQ(device->connectionSteps(FujiConnectionMode::transportOnly, unconnectable, "kiosk", nullptr, nullptr).size(), 2);
    EXPECT_EQ(device->connectionSteps(FujiConnectionMode::newSession, unconnectable, "kiosk", nullptr, nullptr).size(), 7);
}
