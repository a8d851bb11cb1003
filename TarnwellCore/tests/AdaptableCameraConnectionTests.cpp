// The adaptable PTP camera against the adaptable simulator: connection and
// its steps, command categories, disconnection, property objects with
// pending and waiting sets, stepping, virtual properties, known identifiers
// and the auto-exposure result.

#include "AdaptableCameraTestSupport.h"
#include "TarnwellCore/Core/TWLExposureProperty.h"

#include <thread>

using namespace adaptabletest;
using CC = TWLCameraAvailableCommandCategory;
using Change = TWLPropertyChangeType;

namespace {

// A null entry becomes -2, a number no expected list here contains, so a missing value shows up as
// a mismatch instead of a crash.
QList<int64_t> commonValues(const QList<TWLPropertyValuePtr>& values) {
    QList<int64_t> out;
    for (const auto& v : values) out << (v ? v->commonValue() : -2);
    return out;
}

}  // namespace

TEST_F(AdaptableCameraTest, ConnectRunsItsStepsAndTheConnectionMessageReplacesTheAdapter) {
    auto second = std::make_shared<Adapter>();
    second->name = "second";
    adapter->hasConnectionMessage = true;
    adapter->replacement = second;
    QList<qulonglong> states;
    auto token = camera->observe(TWLCamera::ConnectionStateKey, [&](const auto& c) { states << c.newValue.toULongLong(); });

    connectOrFail();
    // The observer sees exactly two changes, so no state is repeated or skipped on the way to
    // connected.
    EXPECT_EQ(states, (QList<qulonglong>{1, 2}));
    EXPECT_TRUE(camera->connected());
    // The device's DeviceInfo, the connection message, then the descriptions.
    EXPECT_EQ(operations(), (QList<uint16_t>{0x1001, 0x1001, Sim::opGetAllPropertyDescriptions}));
    // The adapter made from the connection message's answer has taken the place of the one the
    // camera was created with.
    EXPECT_EQ(camera->ptpAdapter(), second);
    EXPECT_EQ(camera->currentCommandCategories(), CC::StillsShooting | CC::FilesystemAccess);
    EXPECT_TRUE(camera->supportsFunctionality(TWLCameraSupportedFunctionality::AutoFocusControl));
    EXPECT_EQ(camera->friendlyDisplayName(), "Adaptable Sim");
    EXPECT_EQ(camera->friendlyIdentifier(), "SIM-0001");
    EXPECT_EQ(camera->deviceInfo()->model(), "Adaptable Sim");
    using I = TWLPropertyIdentifier;
    auto known = camera->knownPropertyIdentifiers();
    // The order in which the camera lists its identifiers is not part of the expectation. Sorting
    // means the expected list has to stand in ascending enum order.
    std::sort(known.begin(), known.end());
    EXPECT_EQ(known, (QList<I>{I::ISOSpeed, I::Aperture, I::ExposureCompensation, I::BatteryLevel, I::AutoExposureMode,
                               I::ReadyForCapture, I::VideoISOSpeed}));
    // A second connect while connected is refused before the call returns.
    std::optional<QString> again;
    camera->connectWithAuthenticationRequestCallback(nullptr, nullptr, [&](const auto& e, const auto&) { again = code(e); });
    // Checked before any waiting, so a completion that came later would show as "not yet".
    EXPECT_EQ(again.value_or("not yet"), "1008");
    ASSERT_TRUE(waitFor([&] { return again.has_value(); }));
    EXPECT_TRUE(camera->connected());
}

// Each row arranges a fresh adapter and the simulator, connects once and compares both the outcome
// and the full list of operations sent. The two failing rows end with 0x1003, CloseSession: a
// connection that fails after the session is open has to close it again.
TEST_F(AdaptableCameraTest, ConnectionOutcomes) {
    struct Case {
        const char* name;
        std::function<void(Adapter&, Sim&)> arrange;
        QString error;
        // Every operation in sending order, so an extra or a missing one fails the row.
        QList<uint16_t> sent;
    };
    const QList<Case> cases{
        {"only the synchronous steps", [](Adapter& a, Sim&) { a.hasDescriptionsMessage = false; }, "ok", {0x1001}},
        {"descriptions answered busy",
         [](Adapter&, Sim& s) { s.failNext(Sim::opGetAllPropertyDescriptions, 0x2019); },
         "1003",
         {0x1001, Sim::opGetAllPropertyDescriptions, 0x1003}},
        {"connection payload unreadable",
         [](Adapter& a, Sim&) { a.hasConnectionMessage = true; /* no replacement */ },
         "1011",
         {0x1001, 0x1001, 0x1003}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new adapter for each row, since arrange changes its flags and they would otherwise
        // carry over.
        adapter = std::make_shared<Adapter>();
        c.arrange(*adapter, sim);
        // Cleared after arranging and before the camera exists, so operations() holds only what
        // this row's connection sends.
        sim.clearRecords();
        makeCamera();
        EXPECT_EQ(code(connect()), c.error);
        EXPECT_EQ(operations(), c.sent);
        const auto expected = c.error == "ok" ? TWLCameraConnectionState::Connected : TWLCameraConnectionState::NotConnected;
        EXPECT_EQ(camera->connectionState(), expected);
        // Only the successful row leaves a connection open, and it has to end before the next row
        // replaces the camera. The completion writes to a local by reference, so the wait must
        // finish inside this block.
        if (c.error == "ok") {
            bool done = false;
            camera->disconnect([&](const auto&) { done = true; }, nullptr);
            ASSERT_TRUE(waitFor([&] { return done; }));
        }
    }
}

TEST_F(AdaptableCameraTest, CommandCategoriesChangeAndDisconnect) {
    connectOrFail();
    struct Supported {
        CC asked;
        bool supported;
    };
    // Filesystem access can be combined with video recording, but stills shooting and video
    // recording exclude each other.
    for (const auto& s : QList<Supported>{{CC::StillsShooting, true},
                                          {CC::VideoRecording | CC::FilesystemAccess, true},
                                          {CC::StillsShooting | CC::VideoRecording, false}}) {
        EXPECT_EQ(camera->supportsCommandCategories(s.asked), s.supported) << rawValue(s.asked);
    }
    // Every asked bit must be current.
    EXPECT_TRUE(camera->currentCommandCategoriesContainsCategory(CC::StillsShooting));
    EXPECT_FALSE(camera->currentCommandCategoriesContainsCategory(CC::StillsShooting | CC::VideoRecording));

    std::optional<QString> outcome;
    camera->setCurrentCommandCategories(CC::VideoRecording, [&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, "ok");
    // Video recording alone was asked for; filesystem access stays current beside it, while stills
    // shooting is gone.
    EXPECT_EQ(camera->currentCommandCategories(), CC::VideoRecording | CC::FilesystemAccess);
    ASSERT_EQ(requestsOf(Sim::opSetCommandCategories).size(), 1);
    EXPECT_EQ(requestsOf(Sim::opSetCommandCategories).first().params, (QList<uint32_t>{6}));
    outcome.reset();
    camera->setCurrentCommandCategories(CC::StillsShooting | CC::VideoRecording, [&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // The combination reported as unsupported above is also refused when it is set.
    EXPECT_EQ(*outcome, "1008");

    QList<bool> expected;
    auto token = camera->observe(TWLCamera::DisconnectionWasExpectedKey, [&](const auto& c) { expected << c.newValue.toBool(); });
    std::optional<QString> disconnected;
    camera->disconnect([&](const auto& e) { disconnected = code(e); }, nullptr);
    ASSERT_TRUE(waitFor([&] { return disconnected.has_value(); }));
    EXPECT_EQ(*disconnected, "ok");
    // The flag is raised for the requested disconnection and lowered again afterwards, so it does
    // not mark a later loss of connection as expected.
    EXPECT_EQ(expected, (QList<bool>{true, false}));
    EXPECT_EQ(camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_TRUE(operations().contains(0x1003));
    // Property objects survive the disconnection.
    EXPECT_TRUE(camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed)->currentValue());
    disconnected.reset();
    camera->disconnect([&](const auto& e) { disconnected = code(e); }, nullptr);
    ASSERT_TRUE(waitFor([&] { return disconnected.has_value(); }));
    // With no connection left, a second disconnect still calls its completion, with an error
    // instead of "ok".
    EXPECT_EQ(*disconnected, "1002");
}

TEST_F(AdaptableCameraTest, LostConnectionResetsWithoutBeingExpected) {
    connectOrFail();
    // The simulator drops the link without any disconnect() call, so the camera has to notice the
    // loss by itself.
    sim.dropConnections();
    ASSERT_TRUE(waitFor([&] { return camera->connectionState() == TWLCameraConnectionState::NotConnected; }));
    EXPECT_FALSE(camera->disconnectionWasExpected());
    // The result belongs to the connection and is cleared with it.
    EXPECT_FALSE(camera->autoexposureResult());
}

// Checks each property object straight after connecting: its current value, its valid values in
// order, and how it may be set. The two ISO identifiers get the same values, as both follow one
// PTP property.
TEST_F(AdaptableCameraTest, PropertyObjectsForEveryDescribedCode) {
    connectOrFail();
    using I = TWLPropertyIdentifier;
    using S = TWLPropertyValueSetType;
    struct Case {
        I identifier;
        int64_t current;
        QList<int64_t> valid;
        S setType;
    };
    // ISO by ascending stops; aperture by descending stops, which for
    // apertures (stops of light) puts the widest first.
    const QList<Case> cases{{I::ISOSpeed, 100, {100, 200, 400, 800}, S::Enumeration},
                            {I::VideoISOSpeed, 100, {100, 200, 400, 800}, S::Enumeration},
                            {I::Aperture, 560, {280, 400, 560, 800}, S::Enumeration},
                            {I::ExposureCompensation, 0, {}, S::Stepping},
                            {I::BatteryLevel, 80, {}, S::None},
                            {I::AutoExposureMode, 1, {1, 2}, S::Enumeration}};
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.identifier));
        const auto p = camera->propertyWithIdentifier(c.identifier);
        // An assertion, because the next line dereferences the value.
        ASSERT_TRUE(p->currentValue());
        EXPECT_EQ(p->currentValue()->commonValue(), c.current);
        EXPECT_EQ(commonValues(p->validSettableValues()), c.valid);
        EXPECT_EQ(p->valueSetType(), c.setType);
        EXPECT_EQ(camera->propertyWithIdentifier(c.identifier), p);  // one object per identifier
    }
}

namespace {

// Records each change kind an observer is told.
struct Changes {
    // The raw change bits as these tests meet them: 1 for the current value, 2 for the pending
    // value and 4 for the valid values. Changes told together are added, so 3 is a new current
    // value with a changed pending one.
    QList<uint64_t> kinds;
    std::shared_ptr<TWLCameraPropertyObservation> token;
    void watch(const TWLCameraPropertyPtr& p) {
        // The observer captures this, so a Changes object must stay where it is and outlive the
        // observation. A copy would leave the callback writing to the original.
        token = p->addObserver([this](TWLCameraProperty&, TWLPropertyChangeType c) { kinds << rawValue(c); });
    }
};

}  // namespace

// Follows one successful set from end to end: the pending value appears inside the call, the
// command goes out once, and the camera's report of the new value clears the pending one.
TEST_F(AdaptableCameraTest, SetValueGoesPendingUntilTheCameraReportsIt) {
    connectOrFail();
    const auto iso = camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed);
    Changes changes;
    changes.watch(iso);
    std::optional<QString> outcome;
    iso->setValue(fixtureadapter::iso(400), [&](const auto& e) { outcome = code(e); });
    // Read without waiting, so the pending value must already be set when setValue returns.
    EXPECT_EQ(iso->pendingValue()->commonValue(), 400);
    // The wait is for the reported value, not for the completion. Dereferencing outcome below
    // therefore relies on the completion having run first.
    ASSERT_TRUE(waitFor([&] { return iso->currentValue()->commonValue() == 400; }));
    EXPECT_EQ(*outcome, "ok");
    EXPECT_FALSE(iso->pendingValue());
    // Pending first, then the value and the cleared pending value in one notice.
    EXPECT_EQ(changes.kinds.first(), 2u);
    EXPECT_TRUE(changes.kinds.contains(3u));
    const auto sets = requestsOf(0x1016);
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets.first().params, (QList<uint32_t>{Sim::propISO}));
    // ISO 400 is 0x0190, sent as a little-endian 16-bit value: 90 01.
    EXPECT_EQ(sets.first().dataOut, QByteArray::fromHex("9001"));
    // The video ISO follows the same PTP property.
    EXPECT_EQ(camera->propertyWithIdentifier(TWLPropertyIdentifier::VideoISOSpeed)->currentValue()->commonValue(), 400);
}

// Only one set is on its way at a time and only the newest request waits behind it. Here 200 is
// sent, 400 waits, and 800 takes the place of 400, which is never sent.
TEST_F(AdaptableCameraTest, RequestsWhilePendingWaitAndTheOvertakenOneHearsCancelled) {
    connectOrFail();
    sim.setIgnoresSets(true);  // nothing is confirmed: only the time-out settles a set
    const auto iso = camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed);
    QStringList outcomes;
    iso->setValue(fixtureadapter::iso(200), [&](const auto& e) { outcomes << "200 " + code(e); });
    iso->setValue(fixtureadapter::iso(400), [&](const auto& e) { outcomes << "400 " + code(e); });
    // The pending value shows the latest request, although 200 is the one that was sent.
    EXPECT_EQ(iso->pendingValue()->commonValue(), 400);
    iso->setValue(fixtureadapter::iso(800), [&](const auto& e) { outcomes << "800 " + code(e); });
    EXPECT_EQ(iso->pendingValue()->commonValue(), 800);
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 2; }));
    // The command for 200 and the cancellation of 400 may finish in either order, so the two
    // outcomes are sorted before comparing. "200 ok" only says that the camera accepted the
    // command, not that the value changed.
    QStringList settled = outcomes;
    settled.sort();
    EXPECT_EQ(settled, (QStringList{"200 ok", "400 1004"}));
    EXPECT_EQ(requestsOf(0x1016).size(), 1);

    // The time-out is 1.0 s. At 0.9 s the first set still holds the waiting one back; the next
    // step takes the clock to 1.1 s and releases it.
    advance(0.9);
    EXPECT_EQ(requestsOf(0x1016).size(), 1) << "the waiting request goes only when the first settles";
    advance(0.2);
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes.last(), "800 ok");
    const auto sets = requestsOf(0x1016);
    ASSERT_EQ(sets.size(), 2);
    // ISO 800 is 0x0320, so the bytes are 20 03. Nothing was ever sent for 400.
    EXPECT_EQ(sets.last().dataOut, QByteArray::fromHex("2003"));
    EXPECT_TRUE(waitFor([&] { return logged("Pending value cleared after timeout waiting for new value."); }));
    // The first set's time-out must not take away the pending value of the request it has just let
    // through.
    EXPECT_EQ(iso->pendingValue()->commonValue(), 800);
    // The second set is ignored as well, so its own time-out is what finally clears the pending
    // value.
    advance(1.1);
    EXPECT_FALSE(iso->pendingValue());
}

// Two sets with overlapping time-outs. The first is sent at 0 s and would run out at 1.0 s, the
// second is sent at 0.5 s and runs out at 1.5 s. The pending value of the second has to survive
// the first deadline.
TEST_F(AdaptableCameraTest, AReplacedTimeOutNeverClearsANewerPendingValue) {
    connectOrFail();
    sim.setIgnoresSets(true);
    const auto iso = camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed);
    int answered = 0;
    // The current value: sent, no pending value, a time-out at 1.0 s.
    iso->setValue(fixtureadapter::iso(100), [&](const auto&) { ++answered; });
    ASSERT_TRUE(waitFor([&] { return answered == 1; }));
    // Settling before the clock moves lets the work behind the first set finish at 0 s, so the
    // times below add up.
    settle();
    advance(0.5);
    iso->setValue(fixtureadapter::iso(200), [&](const auto&) { ++answered; });
    ASSERT_TRUE(waitFor([&] { return answered == 2; }));
    settle();
    // The clock is now at 0.5 + 0.6 = 1.1 s. If the first time-out were still active, it would
    // have cleared the 200.
    advance(0.6);  // past the first time-out, before the second
    // The fallback of -1 turns a missing pending value into a readable mismatch instead of a null
    // dereference.
    EXPECT_EQ(iso->pendingValue() ? iso->pendingValue()->commonValue() : -1, 200);
    // At 1.6 s the second time-out has passed too.
    advance(0.5);
    EXPECT_FALSE(iso->pendingValue());
}

// Every refusal here is asynchronous, unlike the refusals in the next test, so a caller may rely
// on its completion not running inside the call.
TEST_F(AdaptableCameraTest, SetAndStepRefusals) {
    connectOrFail();
    using I = TWLPropertyIdentifier;
    struct Case {
        const char* name;
        I identifier;
        // Taking the completion as an argument lets sets and steps share one table.
        std::function<void(TWLCameraProperty&, TWLErrorCompletion)> act;
        QString error;
    };
    // 1008 answers an operation that the property's set type does not allow, such as stepping a
    // list or setting a stepped value. 1005 answers a value that is not among the valid ones;
    // setting the virtual property also ends there.
    const QList<Case> cases{
        {"set a value not offered", I::ISOSpeed,
         [](auto& p, auto done) { p.setValue(fixtureadapter::iso(3200), done); }, "1005"},
        {"increment an enumerated property", I::ISOSpeed, [](auto& p, auto done) { p.incrementValue(done); }, "1008"},
        {"set a stepped property", I::ExposureCompensation,
         [](auto& p, auto done) { p.setValue(std::make_shared<fixtureadapter::Value>(0), done); }, "1008"},
        {"set a read-only property", I::BatteryLevel,
         [](auto& p, auto done) { p.setValue(std::make_shared<fixtureadapter::Value>(80), done); }, "1008"},
        {"set a virtual property", I::ReadyForCapture,
         [](auto& p, auto done) { p.setValue(std::make_shared<fixtureadapter::Value>(1), done); }, "1005"},
        {"step a virtual property", I::ReadyForCapture, [](auto& p, auto done) { p.decrementValue(done); }, "1008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> outcome;
        c.act(*camera->propertyWithIdentifier(c.identifier), [&](const auto& e) { outcome = code(e); });
        EXPECT_FALSE(outcome) << "told later, never inside the call";
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, c.error);
    }
    // None of the rows reaches the camera as a set command.
    EXPECT_TRUE(requestsOf(0x1016).isEmpty());
}

// A set or step message that is not a command is refused before the call
// returns; a set's pending value is then cleared on the main queue.
TEST_F(AdaptableCameraTest, SetAndStepMessagesThatAreNotCommandsAreRefusedAtOnce) {
    // The adapter is switched before connecting, so the properties are valid and settable and only
    // the messages built for them are unusable.
    adapter->setMessagesAreNotCommands = true;
    connectOrFail();
    using I = TWLPropertyIdentifier;
    auto iso = camera->propertyWithIdentifier(I::ISOSpeed);
    auto ev = camera->propertyWithIdentifier(I::ExposureCompensation);
    const QList<std::pair<const char*, std::function<void(TWLErrorCompletion)>>> cases{
        {"set", [&](auto done) { iso->setValue(fixtureadapter::iso(400), done); }},
        {"increment", [&](auto done) { ev->incrementValue(done); }},
        {"decrement", [&](auto done) { ev->decrementValue(done); }},
    };
    for (const auto& [name, act] : cases) {
        SCOPED_TRACE(name);
        std::optional<QString> outcome;
        act([&](const auto& e) { outcome = code(e); });
        // Checked before waitFor, so the completion must have run inside the call, the reverse of
        // the refusals in the test above.
        EXPECT_EQ(outcome.value_or("not yet"), "1012");
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    }
    // This has to wait: the set's completion comes at once, but its pending value is cleared
    // later.
    EXPECT_TRUE(waitFor([&] { return !iso->pendingValue(); }));
    EXPECT_TRUE(requestsOf(0x1016).isEmpty());
    EXPECT_TRUE(requestsOf(Sim::opStepUp).isEmpty());
    EXPECT_TRUE(requestsOf(Sim::opStepDown).isEmpty());
}

TEST_F(AdaptableCameraTest, SteppingSendsOneStepAndTheValueFollowsTheCamera) {
    connectOrFail();
    const auto bias = camera->propertyWithIdentifier(TWLPropertyIdentifier::ExposureCompensation);
    std::optional<QString> outcome;
    bias->incrementValue([&](const auto& e) { outcome = code(e); });
    // One step is a third of a stop, so the value goes from 0 to 333.
    ASSERT_TRUE(waitFor([&] { return bias->currentValue()->commonValue() == 333; }));
    EXPECT_EQ(*outcome, "ok");
    // A step names no target value, so there is nothing to show as pending.
    EXPECT_FALSE(bias->pendingValue());
    outcome.reset();
    bias->decrementValue([&](const auto& e) { outcome = code(e); });
    // Two steps in a row are both sent, whereas a second set would wait: 333 - 2 x 333 = -333.
    // Both completions write the same variable, so the test goes by the value and the number of
    // commands.
    bias->decrementValue([&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(waitFor([&] { return bias->currentValue()->commonValue() == -333; }));
    EXPECT_EQ(requestsOf(Sim::opStepUp).size(), 1);
    EXPECT_EQ(requestsOf(Sim::opStepDown).size(), 2);
    EXPECT_EQ(requestsOf(Sim::opStepDown).first().params, (QList<uint32_t>{Sim::propExposureBias}));
}

TEST_F(AdaptableCameraTest, ValidValuesFollowTheExposureModeWithTheAutomaticValueFirst) {
    connectOrFail();
    // The automatic and zero values are read through TWLExposureProperty, so the general property
    // pointer has to be cast first.
    const auto iso = std::dynamic_pointer_cast<TWLExposureProperty>(camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed));
    ASSERT_TRUE(iso);
    // In the initial exposure mode the camera offers no automatic ISO.
    EXPECT_FALSE(iso->validAutomaticValue());
    Changes changes;
    changes.watch(iso);
    const auto mode = camera->propertyWithIdentifier(TWLPropertyIdentifier::AutoExposureMode);
    mode->setValue(std::make_shared<fixtureadapter::Value>(2), nullptr);
    // The four fixed ISO values plus the automatic one make five. The new list arrives after the
    // mode has been set, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return iso->validSettableValues().size() == 5; }));
    EXPECT_EQ(commonValues(iso->validSettableValues()), (QList<int64_t>{0xFFFF, 100, 200, 400, 800}));
    ASSERT_TRUE(iso->validAutomaticValue());
    EXPECT_EQ(iso->validAutomaticValue()->commonValue(), 0xFFFF);
    // For ISO the zero value is the automatic value as well.
    EXPECT_EQ(iso->validZeroValue()->commonValue(), 0xFFFF);
    EXPECT_EQ(changes.kinds, (QList<uint64_t>{4}));  // valid values only: the value stayed
}

// The virtual value is computed from other properties, here the battery level. At 50 the result
// stays 1 and observers hear nothing; at 5 it drops to 0 and they hear of it once.
TEST_F(AdaptableCameraTest, VirtualPropertiesRecomputeAndTellOnlyRealChanges) {
    connectOrFail();
    const auto ready = camera->propertyWithIdentifier(TWLPropertyIdentifier::ReadyForCapture);
    EXPECT_FALSE(std::dynamic_pointer_cast<AdaptablePTPCameraProperty>(ready)) << "a virtual object";
    ASSERT_TRUE(ready->currentValue());
    EXPECT_EQ(ready->currentValue()->commonValue(), 1);
    Changes changes;
    changes.watch(ready);
    sim.changeProperty(Sim::propBattery, QVariant::fromValue<quint8>(50));  // still ready: no notice
    // No notice is expected from the virtual property, so there is nothing to wait for there. The
    // battery's own value shows that the change has been handled before the empty list is checked.
    ASSERT_TRUE(waitFor([&] {
        return camera->propertyWithIdentifier(TWLPropertyIdentifier::BatteryLevel)->currentValue()->commonValue() == 50;
    }));
    EXPECT_TRUE(changes.kinds.isEmpty());
    sim.changeProperty(Sim::propBattery, QVariant::fromValue<quint8>(5));
    ASSERT_TRUE(waitFor([&] { return ready->currentValue()->commonValue() == 0; }));
    EXPECT_EQ(changes.kinds, (QList<uint64_t>{1}));
    // Virtual properties with a value are listed beside those the camera describes.
    const auto populated = camera->populatedPropertiesInCategory(TWLPropertyCategory::Information);
    EXPECT_TRUE(populated.contains(ready));
}

// The combined result is rebuilt when one of the properties it is made from changes, and observers
// get one notice for that change.
TEST_F(AdaptableCameraTest, AutoExposureResultFollowsItsProperties) {
    connectOrFail();
    ASSERT_TRUE(camera->autoexposureResult());
    EXPECT_EQ(camera->autoexposureResult()->ISOValue->numericISOValue(), 100u);
    int notices = 0;
    auto token = camera->observe(TWLCamera::AutoexposureResultKey, [&](const auto&) { ++notices; });
    camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed)->setValue(fixtureadapter::iso(800), nullptr);
    ASSERT_TRUE(waitFor([&] { return camera->autoexposureResult()->ISOValue->numericISOValue() == 800u; }));
    // The video ISO changes along with the ISO, yet only one notice is sent.
    EXPECT_EQ(notices, 1);
    // A change outside the result's properties leaves it alone.
    sim.changeProperty(Sim::propBattery, QVariant::fromValue<quint8>(70));
    // Waiting for the battery value makes sure that the unrelated change has arrived; without it
    // the unchanged count would prove nothing.
    ASSERT_TRUE(waitFor([&] {
        return camera->propertyWithIdentifier(TWLPropertyIdentifier::BatteryLevel)->currentValue()->commonValue() == 70;
    }));
    EXPECT_EQ(notices, 1);
}

TEST_F(AdaptableCameraTest, UnsupportedIdentifierGetsAnEmptyPropertyAndOneWarning) {
    connectOrFail();
    const auto p = camera->propertyWithIdentifier(TWLPropertyIdentifier::WhiteBalance);
    // The caller gets an object and not null, but one without a value.
    EXPECT_FALSE(p->currentValue());
    // 0x5000 is PTP's undefined property code, used because no real code belongs to this
    // identifier.
    EXPECT_EQ(std::dynamic_pointer_cast<AdaptablePTPCameraProperty>(p)->ptpPropertyCode(), PTP::PropertyCode(0x5000));
    // Asked a second time on purpose, so that the count below shows the warning is not repeated.
    camera->propertyWithIdentifier(TWLPropertyIdentifier::WhiteBalance);
    EXPECT_TRUE(waitFor([&] { return logged("Asked for property we don't appear to support: 19"); }));
    EXPECT_EQ(loggedCount("Asked for property we don't appear to support: 19"), 1);
}

// The clock cannot be set: the caller hears 1008 before the call returns, on
// its own thread, connected or not.
TEST_F(AdaptableCameraTest, SettingTheClockIsRefusedAtOnceOnTheCallingThread) {
    // The unconnected case comes first because the test never disconnects again.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        if (connected) connectOrFail();
        std::optional<QString> outcome;
        std::thread::id answeredOn;
        // A thread of its own makes the caller differ from the test's main thread, so an answer
        // delivered on the main queue would show a different id.
        std::thread caller([&] {
            camera->updateClockTo(QDateTime::currentDateTimeUtc(), [&](const auto& e) {
                outcome = code(e);
                answeredOn = std::this_thread::get_id();
            });
            EXPECT_TRUE(outcome.has_value()) << "answered before the call returned";
            EXPECT_EQ(answeredOn, std::this_thread::get_id());
            // The refusal must also work when there is no completion to call.
            camera->updateClockTo(QDateTime::currentDateTimeUtc(), nullptr);
        });
        // Joining first makes it safe to read outcome here and keeps the captured locals alive
        // while the thread uses them.
        caller.join();
        EXPECT_EQ(outcome.value_or("none"), "1008");
    }
}

// The exposure order is a strict weak order: equal stops keep their order,
// automatic values come first, then ascending (or descending) stops.
TEST(AdaptablePropertyOrder, SortsByStopsKeepingEqualValuesInOrder) {
    using Pair = AdaptablePTPCameraProperty::ValuePair;
    // The tag travels as the PTP value, so entries with equal exposure values can still be told
    // apart after sorting.
    auto pair = [](const std::shared_ptr<fixtureadapter::ExposureValue>& v, int tag) {
        return Pair{std::make_shared<BasicPTPPropertyValue>(QVariant::fromValue<quint16>(quint16(tag)), PTP::DataType::uInt16), v};
    };
    struct Case {
        const char* name;
        TWLPropertyIdentifier identifier;
        QList<Pair> input;
        QList<int> tags;  // expected order
    };
    using fixtureadapter::aperture;
    using fixtureadapter::iso;
    // In the ISO row the automatic value (tag 4) leads, then the two entries of 100 (tags 2 and
    // 5), then the two of 400 (1 and 3), equal ones in input order. The aperture row runs from 280
    // to 800 with both 560 entries in order (3, 4). Video aperture runs the other way, so 800
    // comes before 280.
    const QList<Case> cases{
        {"ISO with duplicates and auto", TWLPropertyIdentifier::ISOSpeed,
         {pair(iso(400), 1), pair(iso(100), 2), pair(iso(400), 3), pair(iso(0xFFFF), 4), pair(iso(100), 5)},
         {4, 2, 5, 1, 3}},
        {"aperture by descending stops", TWLPropertyIdentifier::Aperture,
         {pair(aperture(800), 1), pair(aperture(280), 2), pair(aperture(560), 3), pair(aperture(560), 4)},
         {2, 3, 4, 1}},
        {"video aperture by ascending stops", TWLPropertyIdentifier::VideoAperture,
         {pair(aperture(280), 1), pair(aperture(800), 2)},
         {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> tags;
        for (const auto& p : AdaptablePTPCameraProperty::sortedValuePairs(c.input, c.identifier))
            tags << p.ptpValue->value().toInt();
        EXPECT_EQ(tags, c.tags);
    }
    // Anything but exposure values keeps the camera's order.
    QList<Pair> mixed{pair(iso(800), 1),
                      {std::make_shared<BasicPTPPropertyValue>(QVariant::fromValue<quint16>(2), PTP::DataType::uInt16),
                       std::make_shared<fixtureadapter::Value>(7)},
                      pair(iso(100), 3)};
    // A single entry that is not an exposure value, tag 2, turns sorting off for the whole list.
    // Otherwise ISO 100 (tag 3) would come before ISO 800 (tag 1).
    QList<int> tags;
    for (const auto& p : AdaptablePTPCameraProperty::sortedValuePairs(mixed, TWLPropertyIdentifier::ISOSpeed))
        tags << p.ptpValue->value().toInt();
    EXPECT_EQ(tags, (QList<int>{1, 2, 3}));
}
