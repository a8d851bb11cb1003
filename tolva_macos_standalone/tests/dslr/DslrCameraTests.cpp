// The camera bridge against the adaptable camera on the loopback simulator:
// setting properties through the busy retry, stored settings applied and
// read, soft exposure simulation, capture sessions; and the choice of video
// formats.

#include "DslrTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellCameraObserver.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"
#include "dslr/TarnwellSession.h"
#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"
#include "session/Current.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include "platform/foundation/NotificationCenter.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>

using namespace tolva;
using TarnwellCore::TWLPropertyIdentifier;
using Key = TarnwellCameraSettings::CodingKey;
using Mode = Current::TarnwellSoftExposureSimulationMode;
using Sim = testsupport::AdaptableCameraSimulator;

namespace {

// Runs the bridge against a simulated camera and checks each result from outside: the simulator's
// property values, the requests it received, and the log since a mark. The fixture fills the
// simulator's lists, connects, and installs the camera in the shared TarnwellManager, through
// which the tests then act. Time stands on a manual Clock, so a test has to advance it before a
// retry, a hold or a time-out can happen. The manager and Current are shared by the whole process,
// so teardown has to undo what a test installed. The video format tests at the end need no camera
// at all.
constexpr uint16_t setPropValue = 0x1016;

// One connected camera per test. A subclass changes the simulator in arrange(), which runs after
// the default lists are set, so that it can replace them, and before the connection is made.
class DslrCameraTest : public ::testing::Test {
protected:
    // What a test changes in the camera before it connects.
    virtual void arrange() {}
    // The order matters: the environment comes first, then the simulator's properties, then the
    // connection, and only then the manager and the device settings that the tests use.
    void SetUp() override {
        env.emplace();
        sim.addShutterSpeed();
        QList<QVariant> isos;
        // Tests depend on this list: 100 is absent and must be skipped, 1600 is the simulation
        // value, 400 is a stored value, and 3200 is the last one offered.
        for (quint16 v : {200, 400, 800, 1600, 3200}) isos << QVariant::fromValue<quint16>(v);
        sim.setAllowedValues(Sim::propISO, isos);
        arrange();
        adaptable.make(sim, adapter);
        TarnwellCamera wrapper;
        // A fatal assertion inside a helper returns only from that helper. The macro makes SetUp
        // stop as well, so that no half-connected camera is handed to the manager.
        ASSERT_NO_FATAL_FAILURE(dslrtest::connectCamera(camera, wrapper));
        TarnwellManager::shared().setTarnwellCamera(wrapper);
        Current::setDeviceSettings(DeviceSettings());
        // Taken last, so that log() does not contain what was logged while connecting.
        mark = recordtest::startLogCapture();
    }
    // Undoes SetUp from the outside in: the manager gives up the camera before the connection is
    // dropped, and the main queue is drained while the environment still exists.
    void TearDown() override {
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        adaptable.drop();
        EXPECT_TRUE(testsupport::drainMainQueue());
        env.reset();
    }

    // Valid only while the manager has a camera, that is from the end of SetUp until TearDown,
    // because the optional is dereferenced without a check.
    TarnwellCamera wrapper() const { return *TarnwellManager::shared().tarnwellCamera(); }
    // Asks the simulator and not the bridge, so it shows what really reached the camera.
    QVariant value(uint16_t code) const { return sim.propertyValue(code); }
    // The sets the simulator has received for a property.
    int setsOf(uint16_t code) const {
        int n = 0;
        // Refused sets count as well as accepted ones, which is how a test can see a retry: one
        // refusal and one success make 2.
        for (const auto& r : sim.requests())
            if (r.code == setPropValue && r.params.value(0) == code) ++n;
        return n;
    }
    // Runs until the step calls back (advancing the Clock past retry pauses).
    void waitFor(const std::function<bool()>& done) {
        // Each round first lets real work finish and moves the Clock by 0.1 s only if that was not
        // enough. A retry pause of 0.7 s therefore takes seven steps, and 40 rounds move the Clock
        // at most 4 s, far less than the 30 s time-out of a photo.
        for (int round = 0; round < 40 && !done(); ++round) {
            testsupport::spinUntil(done, 200);
            if (!done()) platform::Clock::shared().advance(platform::seconds(0.1));
        }
        // ASSERT_TRUE returns from the enclosing function, so this helper has to return void.
        ASSERT_TRUE(done());
    }
    // Applies the values and blocks until the completion has come. Without a list in only, no key
    // is held back.
    void runApply(TarnwellCameraSettings::Values values, std::optional<QList<Key>> only = std::nullopt) {
        bool done = false;
        TarnwellCameraSettings::applyStoredValues(wrapper(), values, only, [&] { done = true; });
        waitFor([&] { return done; });
    }
    // A test that repeats its steps takes a new mark for each round, otherwise lines from an
    // earlier round would satisfy its checks.
    QString log() const { return recordtest::logSince(mark); }

    // Optional so that SetUp and TearDown decide when it begins and ends, and not the construction
    // of the fixture.
    std::optional<testsupport::TestEnvironment> env;
    Sim sim;
    std::shared_ptr<fixtureadapter::Adapter> adapter = std::make_shared<fixtureadapter::Adapter>();
    dslrtest::AdaptableCamera adaptable;
    // An alias for the pointer held by adaptable and not a second owner, so it has to be declared
    // after it.
    std::shared_ptr<TarnwellCore::AdaptablePTPCamera>& camera = adaptable.camera;
    qint64 mark = 0;
};

// Builds a value that is matched by its exposure value and has no common value. Settings such as
// the exposure mode are written the other way round in the tests, as a common value with a null
// exposure value.
PropertyValueWrapper exposure(std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> v, const char* text) {
    return {std::nullopt, std::move(v), QString::fromUtf8(text)};
}

// The first set is refused as busy, so the value arrives with the second. Only then may the
// completion report success and the operator's choice be stored.
TEST_F(DslrCameraTest, SetPropertyRetriesABusyCameraAndRecordsTheOperatorsValue) {
    // The model needs an entry beforehand, because an accepted value is recorded only into
    // existing settings; the next test covers the case without one.
    TarnwellCameraSettings().storeForModel(wrapper().model);
    sim.failNext(setPropValue, 0x2019);
    const auto property = camera->propertyWithIdentifier(TWLPropertyIdentifier::Aperture);
    ASSERT_TRUE(property);
    TarnwellCore::TWLPropertyValuePtr f8;
    // Common values of the aperture are hundredths of the f-number: 800 / 100 = f/8, the same 8.0
    // that the stored value is compared with below.
    for (const auto& v : property->validSettableValues())
        if (v->commonValue() == 800) f8 = v;
    ASSERT_TRUE(f8);
    std::optional<bool> accepted;
    wrapper().setProperty(TWLPropertyIdentifier::Aperture, f8, false, [&](bool ok) { accepted = ok; });
    waitFor([&] { return accepted.has_value(); });
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(value(Sim::propFNumber).toUInt(), 800u);
    // One set that was refused and one that was accepted.
    EXPECT_EQ(setsOf(Sim::propFNumber), 2);
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager: doing RETRY 1 of 5 in 0.7 sec")));
    // The record may be written after the completion has been called, so it is waited for and not
    // read at once.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto s = TarnwellCameraSettings::forModel(wrapper().model);
        return s && s->settings.count(Key::aperture);
    }));
    const auto stored = TarnwellCameraSettings::forModel(wrapper().model)->settings.at(Key::aperture);
    ASSERT_TRUE(stored.exposureValue);
    EXPECT_TRUE(stored.exposureValue->isEqual(*Exvara::TWLApertureValue::initWithApproximateDecimalValue(8.0)));
}

// The last settable value is 3200, the end of the ISO list from SetUp, and differs from the 200
// the camera starts with.
TEST_F(DslrCameraTest, SetPropertyWithoutStoredSettingsRecordsNothing) {
    const auto property = camera->propertyWithIdentifier(TWLPropertyIdentifier::ISOSpeed);
    std::optional<bool> accepted;
    wrapper().setProperty(TWLPropertyIdentifier::ISOSpeed, property->validSettableValues().back(), false,
                          [&](bool ok) { accepted = ok; });
    waitFor([&] { return accepted.has_value(); });
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(value(Sim::propISO).toUInt(), 3200u);
    // Lets any record still queued run first; without this the check for a missing entry could
    // pass merely because it came too early.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(TarnwellCameraSettings::forModel(wrapper().model));
}

// A stored value without a match among the camera's valid values is skipped with a log line, and
// the remaining values are still applied.
TEST_F(DslrCameraTest, StoredValuesTheCameraDoesNotOfferAreSkipped) {
    TarnwellCameraSettings::Values stored{
        {Key::isoSpeed, exposure(Exvara::TWLISOValue::initWithNumericISOValue(100), "100")},
        {Key::aperture, exposure(Exvara::TWLApertureValue::initWithApproximateDecimalValue(4.0), "f/4")},
        {Key::shutterSpeed, exposure(Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 125), "1/125")},
        {Key::autoExposureMode, {2, nullptr, QStringLiteral("Auto")}},
        {Key::whiteBalance, {5, nullptr, QStringLiteral("No such")}},
    };
    runApply(stored);
    // 200 is what the camera had from the start. An ISO of 100 rounded up to the nearest value
    // would give the same reading, so the count of zero ISO sets further down is what proves the
    // skip.
    EXPECT_EQ(value(Sim::propISO).toUInt(), 200u);
    EXPECT_EQ(value(Sim::propFNumber).toUInt(), 400u);
    // The simulator keeps shutter times in units of 0.1 ms: 1/125 s = 8 ms = 80.
    EXPECT_EQ(value(Sim::propShutterSpeed).toUInt(), 80u);
    EXPECT_EQ(value(Sim::propExposureMode).toUInt(), 2u);
    const QString text = log();
    EXPECT_TRUE(text.contains(
        QStringLiteral("TarnwellCameraSettings: WARNING, skipping exposureValue isoSpeed because no validValue was found for it")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("TarnwellCameraSettings: skipping commonValue whiteBalance because no validValue was found for it")));
    EXPECT_EQ(setsOf(Sim::propISO), 0);

    // Only ISO, shutter and aperture when restricted to them.
    const int modeSets = setsOf(Sim::propExposureMode);
    // The camera stands at mode 2, so a stored 1 would need a set if the key were not held back.
    // The aperture changes too, from 400 to 280, to show that a listed key still gets through.
    stored[Key::autoExposureMode] = {1, nullptr, QStringLiteral("Manual")};
    stored[Key::aperture] = exposure(Exvara::TWLApertureValue::initWithApproximateDecimalValue(2.8), "f/2.8");
    runApply(stored, QList<Key>{Key::isoSpeed, Key::shutterSpeed, Key::aperture});
    EXPECT_EQ(value(Sim::propFNumber).toUInt(), 280u);
    EXPECT_EQ(setsOf(Sim::propExposureMode), modeSets);
}

// The two calls differ in when they complete: applyStoredValues calls back before it returns,
// while applySettings calls back later from the main loop, even with nothing to do.
TEST_F(DslrCameraTest, NothingToApplyCompletesAtOnce) {
    bool done = false;
    TarnwellCameraSettings::applyStoredValues(wrapper(), {}, std::nullopt, [&] { done = true; });
    EXPECT_TRUE(done);
    std::optional<int> previous;
    wrapper().applySettings({}, true, [&](const auto& list) { previous = int(list.size()); });
    // Must be checked before the loop is run, since it shows that the completion did not come from
    // inside the call.
    EXPECT_FALSE(previous);
    ASSERT_TRUE(testsupport::spinUntil([&] { return previous.has_value(); }));
    EXPECT_EQ(*previous, 0);
}

// The entry is looked up directly after the call without waiting, so reading from the camera has
// to finish before prepareAndReadFromCamera returns.
TEST_F(DslrCameraTest, FirstConnectionOfAModelMakesItsEntry) {
    TarnwellCameraSettings::prepareAndReadFromCamera(wrapper());
    const auto s = TarnwellCameraSettings::forModel(QStringLiteral("Adaptable Sim"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->settings.count(Key::isoSpeed), 1u);
    EXPECT_EQ(s->settings.count(Key::aperture), 1u);
    EXPECT_EQ(s->settings.count(Key::shutterSpeed), 1u);
    ASSERT_EQ(s->settings.count(Key::autoExposureMode), 1u);
    EXPECT_EQ(s->settings.at(Key::autoExposureMode).commonValue, 1);
    EXPECT_TRUE(s->settings.at(Key::aperture).exposureValue->isEqual(*Exvara::TWLApertureValue::initWithApproximateDecimalValue(5.6)));
    EXPECT_EQ(s->settings.count(Key::whiteBalance), 0u);  // the camera has none
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellCameraSettings: read setting isoSpeed = 200")));
}

// Follows the mode through a whole cycle: on, on again, a capture session while on, off, and a
// session while off. The camera's values are checked at each change.
TEST_F(DslrCameraTest, SoftExposureHoldsSimulationValuesAndRestoresOnlyExposure) {
    auto values = TarnwellCameraSettings::softExposureSimulationValues(wrapper());
    ASSERT_TRUE(values);
    // U+215F is the character for "one over", so the text reads as 1/30. The tuple holds shutter
    // speed, ISO and aperture in this order.
    EXPECT_EQ(std::get<0>(*values)->stringValue(), QString(QChar(0x215F)) + "30");
    EXPECT_EQ(std::get<1>(*values)->stringValue(), "1600");
    EXPECT_EQ(std::get<2>(*values)->commonValue(), 280);

    TarnwellCameraSettings stored;
    // Both exposure values differ from the simulation's 1600 and 1/30 s, so switching off has
    // something visible to restore. No aperture is stored, on purpose.
    stored.settings[Key::isoSpeed] = exposure(Exvara::TWLISOValue::initWithNumericISOValue(400), "400");
    stored.settings[Key::shutterSpeed] = exposure(Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 125), "1/125");
    stored.settings[Key::autoExposureMode] = {2, nullptr, QStringLiteral("Auto")};
    stored.storeForModel(wrapper().model);

    bool done = false;
    stored.setSoftExposureSimulationMode(wrapper(), Mode::on, [&] { done = true; });
    waitFor([&] { return done; });
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::on);
    // 1/30 s is 33.3 ms, which is 333 in units of 0.1 ms.
    EXPECT_EQ(value(Sim::propShutterSpeed).toUInt(), 333u);
    EXPECT_EQ(value(Sim::propISO).toUInt(), 1600u);
    EXPECT_EQ(value(Sim::propFNumber).toUInt(), 280u);
    // The mode is also kept in the model's stored settings, not only in Current.
    EXPECT_EQ(TarnwellCameraSettings::forModel(wrapper().model)->softExposureSimulationModeDesiredAtConnect, Mode::on);

    // Switching on again only completes.
    const int sets = int(sim.requests().size());
    done = false;
    // Checked without waitFor: when the mode is already on, the completion runs before the call
    // returns.
    stored.setSoftExposureSimulationMode(wrapper(), Mode::on, [&] { done = true; });
    EXPECT_TRUE(done);

    // A capture session's completion puts the simulation values back first.
    runApply(stored.settings, QList<Key>{Key::isoSpeed, Key::shutterSpeed, Key::aperture});
    EXPECT_EQ(value(Sim::propISO).toUInt(), 400u);
    std::atomic<bool> completed{false};
    TarnwellSession session([&](std::optional<TarnwellSessionOutput> out) {
        EXPECT_FALSE(out);
        completed = true;
    });
    // With the simulation on, the session holds its completion back until the camera has taken the
    // simulation values again, so completed is still false on the next line.
    session.complete(std::nullopt);
    EXPECT_FALSE(completed);
    waitFor([&] { return completed.load(); });
    EXPECT_EQ(value(Sim::propISO).toUInt(), 1600u);
    EXPECT_EQ(value(Sim::propShutterSpeed).toUInt(), 333u);
    // The count was taken before the stored values were applied, so this covers the requests made
    // since then, the restoring ones included.
    EXPECT_GT(int(sim.requests().size()), sets);

    // Off: the stored ISO and shutter speed come back; the aperture (not
    // stored) and the exposure mode stay.
    const int modeSets = setsOf(Sim::propExposureMode);
    done = false;
    // Only ISO, shutter speed and aperture may be touched here. The stored mode 2 differs from the
    // camera's 1, so the unchanged count of mode sets shows that it was left out.
    stored.setSoftExposureSimulationMode(wrapper(), Mode::off, [&] { done = true; });
    waitFor([&] { return done; });
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::off);
    EXPECT_EQ(value(Sim::propISO).toUInt(), 400u);
    EXPECT_EQ(value(Sim::propShutterSpeed).toUInt(), 80u);
    EXPECT_EQ(value(Sim::propFNumber).toUInt(), 280u);
    EXPECT_EQ(setsOf(Sim::propExposureMode), modeSets);

    // Off, a session completes at once on this thread.
    bool direct = false;
    TarnwellSession([&](auto) { direct = true; }).complete(std::nullopt);
    EXPECT_TRUE(direct);
}

// ---- Still shots and autofocus

int requestsOf(const Sim& sim, uint16_t code, uint32_t param) {
    // The parameter has to be compared as well as the code, because one shot sends the shutter
    // operation twice, once with 1 and once with 2.
    int n = 0;
    for (const auto& r : sim.requests())
        if (r.code == code && r.params.value(0) == param) ++n;
    return n;
}

// Collects what a photo's callbacks report. They may come from another thread, hence the atomics
// and the mutex around the size.
struct Shot {
    std::atomic<int> afterShutter{0};
    std::atomic<int> completions{0};
    std::atomic<bool> gotOutput{false};
    std::mutex m;
    std::optional<QSize> size;
    TarnwellManager::OutputCompletion completion() {
        return [this](std::optional<TarnwellSessionOutput> out) {
            {
                // The size and gotOutput are written before completions is raised, so a test that
                // has seen the count can read both.
                std::lock_guard lock(m);
                if (out && out->image) size = out->image->size();
            }
            gotOutput = out.has_value();
            ++completions;
        };
    }
    std::optional<QSize> imageSize() {
        std::lock_guard lock(m);
        return size;
    }
    // A completion that keeps the shot alive for a late answer.
    static TarnwellManager::OutputCompletion completion(const std::shared_ptr<Shot>& shot) {
        // The copied pointer lives in the callback, so the shot exists for as long as the manager
        // keeps the completion, even if the test has already returned.
        return [shot](std::optional<TarnwellSessionOutput> out) { shot->completion()(std::move(out)); };
    }
    // Both callbacks point to this object, so it has to outlive the session. Tests that call
    // take() therefore advance past the time-out before the shot goes out of scope.
    void take() {
        TarnwellManager::shared().takePhoto([this] { ++afterShutter; }, completion());
    }
};

// Whole milliseconds, so that sums of steps meet the delays exactly.
void advance(double seconds) {
    // Rounds instead of cutting off, because 1.7 - 0.05 has no exact binary form: it has to become
    // 1650 ms, so that another 50 ms meets 1700 exactly.
    platform::Clock::shared().advance(std::chrono::milliseconds(std::llround(seconds * 1000)));
    // What a timer hands to the main queue has run by the time this returns, so tests can check
    // results on the next line.
    ASSERT_TRUE(testsupport::drainMainQueue());
}

TEST_F(DslrCameraTest, AShotFiresTheShutterWithoutAutofocusAndTimesOutAfterThirtySeconds) {
    Shot shot;
    shot.take();
    // The camera holds the shutter for a while on the Clock.
    waitFor([&] { return shot.afterShutter.load() == 1; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return requestsOf(sim, Sim::opShutter, 2) == 1; }));
    EXPECT_EQ(requestsOf(sim, Sim::opShutter, 1), 1);
    EXPECT_EQ(requestsOf(sim, Sim::opAutoFocus, 1), 0);
    EXPECT_TRUE(wrapper().everBeganTakingPhotos);
    ASSERT_TRUE(TarnwellManager::shared().session());
    // 29.9 s and 0.1 s bracket the 30 s time-out. The Clock time that waitFor spent while the
    // shutter was held does not count towards it.
    advance(29.9);
    EXPECT_EQ(shot.completions.load(), 0);
    advance(0.1);
    EXPECT_EQ(shot.completions.load(), 1);
    EXPECT_FALSE(shot.gotOutput);
    EXPECT_FALSE(TarnwellManager::shared().session());
    EXPECT_EQ(log().count(QStringLiteral("TarnwellManager takePhoto: ERROR, TIMED OUT")), 1);
}

// The second take() ends the first session from inside the call, so the first completion is
// checked without waiting.
TEST_F(DslrCameraTest, ASecondQuickShotCompletesTheFirstWithNothing) {
    Shot first, second;
    first.take();
    second.take();
    EXPECT_EQ(first.completions.load(), 1);
    EXPECT_FALSE(first.gotOutput);
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager takePhoto: WARNING, existing session, calling it with nil")));
    waitFor([&] { return first.afterShutter.load() == 1 && second.afterShutter.load() == 1; });
    // Both time-outs come due in this step, but only the one whose session is still current may
    // end it and log the error.
    advance(30.0);
    // The first's time-out finds another session; the second's ends it.
    EXPECT_EQ(first.completions.load(), 1);
    EXPECT_EQ(second.completions.load(), 1);
    EXPECT_EQ(log().count(QStringLiteral("TarnwellManager takePhoto: ERROR, TIMED OUT")), 1);
}

// A failed shutter ends the shot's own session with nothing, at most once,
// whether it is still pending or a later shot replaced it.
TEST_F(DslrCameraTest, AFailedShutterEndsTheShotOnceWithoutItsAfterShutterBlock) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        // A new mark for each round, since the error line of the first round would end the second
        // round's wait at once.
        mark = recordtest::startLogCapture();
        // Only the next shutter operation fails, which is the first shot's; the later shot goes
        // through.
        sim.failNext(Sim::opShutter, 0x2002);
        Shot shot, later;
        shot.take();
        if (replaced) later.take();
        waitFor([&] { return log().contains(QStringLiteral("TarnwellManager takePhoto: ERROR - ")); });
        ASSERT_TRUE(testsupport::drainMainQueue());
        // When replaced, the completion came from the later shot taking over; otherwise it came
        // from the shutter error. The error must not add a second one in the first case.
        EXPECT_EQ(shot.completions.load(), 1);
        EXPECT_EQ(shot.afterShutter.load(), 0);
        EXPECT_EQ(log().contains(QStringLiteral("session was missing/different")), replaced);
        if (replaced) waitFor([&] { return later.afterShutter.load() == 1; });
        advance(30.0);
        EXPECT_EQ(shot.completions.load(), 1);
        // The later shot receives no image and ends by its time-out. In the round without a
        // replacement it was never taken, so its count stays at 0.
        EXPECT_EQ(later.completions.load(), replaced ? 1 : 0);
        EXPECT_FALSE(TarnwellManager::shared().session());
    }
}

// The camera pushes its shots: the transfer handler registered for it hands
// each JPEG on; a pending kiosk shot gets it upright, otherwise the shot is
// camera-driven and an observer of the tethered capture may take it.
class DslrPushTest : public DslrCameraTest {
protected:
    // TMPDIR is changed before the base SetUp, so that whatever is created from there on goes into
    // this test's folder. The observer follows afterwards because it needs the connected camera.
    void SetUp() override {
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        DslrCameraTest::SetUp();
        observer = std::make_shared<TarnwellCameraObserver>(camera);
        observer->observeTransfers();
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const QString& name : {TarnwellManager::captureStartingNotification, TarnwellManager::mediaProducedCompleteNotification})
            tokens.push_back(center.addObserver(name, nullptr, nullptr, [this, name](const auto&) {
                std::lock_guard lock(m);
                posted << name;
            }));
    }
    // Observers go first because they point into this fixture. Background work is then waited for
    // while the camera still exists, and TMPDIR is put back after the base has finished.
    void TearDown() override {
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        observer->removeObservers();
        // Polls with a wait of zero, so that the main loop keeps turning between checks and work
        // that needs it can finish.
        EXPECT_TRUE(testsupport::spinUntil([] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }, 120000));
        DslrCameraTest::TearDown();
        qputenv("TMPDIR", oldTmp);
    }
    int postedCount(const QString& name) {
        std::lock_guard lock(m);
        return int(posted.count(name));
    }
    // Also empty when the folder was never made, so an empty list means that no file is left, not
    // that one was ever written.
    QStringList leftInFolder() const { return QDir(tmp.path() + QStringLiteral("/TarnwellManager")).entryList(QDir::Files); }

    QTemporaryDir tmp;
    QByteArray oldTmp;
    std::shared_ptr<TarnwellCameraObserver> observer;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::mutex m;
    QStringList posted;
};

// The longest side is limited to 4032: 4032 / 6000 = 0.672, and 4000 x 0.672 = 2688.
TEST_F(DslrPushTest, AShotIsPushedAsItsJPEGAndComesBackUprightWithinTheLongestSide) {
    const QByteArray jpeg = Sim::jpegImage(6000, 4000);
    sim.setShotObjects({{0, QStringLiteral("IMG_0001.JPG"), 0x3801, jpeg},
                        {0, QStringLiteral("IMG_0001.CR2"), 0xB103, Sim::rawLikeImage(Sim::jpegImage(160, 120))}});
    const auto shot = std::make_shared<Shot>();
    // Uses the shared form of the completion, because the answer comes from a transfer and may
    // arrive after a failed assertion has ended the test.
    TarnwellManager::shared().takePhoto([shot] { ++shot->afterShutter; }, Shot::completion(shot));
    waitFor([&] { return shot->afterShutter.load() == 1; });
    // Transfer and decoding take no Clock time.
    ASSERT_TRUE(testsupport::spinUntil([&] { return shot->completions.load() == 1; }, 120000));
    ASSERT_TRUE(shot->gotOutput);
    EXPECT_EQ(shot->imageSize(), QSize(4032, 2688));
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager handleDownloadedData: image ready - 4032x2688")));
    // A kiosk shot: no camera-driven capture.
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 0);
    // The original was fetched.
    EXPECT_FALSE(log().contains(QStringLiteral("preview quality")));
    // Passes the shot's time-out although the shot is finished. The checks below require that it
    // neither completes again nor logs a time-out.
    advance(30.0);
    // The RAW of the same shot, offered next, is not taken.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return log().contains(QStringLiteral("TarnwellManager CIT yielded non-JPG extension of ")); }, 20000));
    EXPECT_EQ(shot->completions.load(), 1);
    EXPECT_FALSE(log().contains(QStringLiteral("TIMED OUT")));
    EXPECT_TRUE(leftInFolder().isEmpty());
}

TEST_F(DslrPushTest, AnObserverTakesAShotFiredOnTheCameraEvenWithoutAnEvent) {
    const auto taken = std::make_shared<Shot>();
    // Kept with the fixture's tokens, so that TearDown removes this observer too.
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        TarnwellManager::tetheredCaptureAvailableNotification, nullptr, nullptr, [taken](const platform::Notification& n) {
            const auto payload =
                n.userInfo.value(QStringLiteral("handler")).value<std::shared_ptr<TarnwellTetheredCaptureNotificationPayload>>();
            // The observer claims the shot by supplying a session getter during the notification.
            // The photo then completes that session, and Shot sees it as if it had been asked for.
            if (payload) payload->setSessionGetter([taken] { return std::make_shared<TarnwellSession>(Shot::completion(taken)); });
        }));
    // Nobody called takePhoto, so no session is pending and the object counts as fired on the
    // camera.
    sim.addObject({0, QStringLiteral("IMG_0002.JPG"), 0x3801, Sim::jpegImage(640, 480)});
    ASSERT_TRUE(testsupport::spinUntil([&] { return taken->completions.load() == 1; }, 120000));
    ASSERT_TRUE(taken->gotOutput);
    EXPECT_EQ(taken->imageSize(), QSize(640, 480));
    ASSERT_TRUE(testsupport::spinUntil([&] { return postedCount(TarnwellManager::mediaProducedCompleteNotification) == 1; }, 10000));
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 1);
    EXPECT_FALSE(log().contains(QStringLiteral("no event is launched")));
}

// A shot fired on the camera while an event runs: a guest whose session is
// done gets a new session made by the camera, holding the photo, and both
// notices are posted; a guest amid a session keeps it and the shot goes.
TEST_F(DslrPushTest, AShotFiredOnTheCameraDuringAnEventMakesAGuestSessionUnlessOneIsUnderWay) {
    Event event;
    event.id = QStringLiteral("event-1");
    event.tenantId = QStringLiteral("tenant");
    event.galleryId = QStringLiteral("gallery");
    event.name = QStringLiteral("Gala");
    // The event must be in the cache as well as named in Current, which holds only its id. Both
    // are set before the first object is added.
    Event::cache()[*event.id] = event;
    Current::setEventId(event.id);
    TarnwellManager::shared().setGuestSessions(CaptureController::dedicatedCameraHooks());
    struct Case {
        const char* name;
        GuestSession::State before;
        bool made;
    };
    // Only a finished session gives way to a new one. The other two states still belong to a guest
    // who is under way, even when the media are already final.
    const std::vector<Case> cases{{"guest done", GuestSession::State::done, true},
                                  {"guest ready for media", GuestSession::State::readyForMedia, false},
                                  {"guest's media finalised", GuestSession::State::allMediaFinalized, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark = recordtest::startLogCapture();
        auto before = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", *event.id,
                                         EventSettings::CaptureType::photo, std::nullopt, false, std::nullopt);
        ASSERT_TRUE(before);
        {
            // The state is changed while the session is held. The inner block ends the hold before
            // the camera adds its object.
            auto held = before->hold();
            before->state = c.before;
        }
        Current::setGuestSession(before);
        sim.addObject({0, QStringLiteral("IMG_%1.JPG").arg(10 + n), 0x3801, Sim::jpegImage(640, 480)});
        ++n;
        // The list of posted names is not cleared between cases, so the expected count grows with
        // n. Both notices are posted even when the shot is ignored.
        ASSERT_TRUE(testsupport::spinUntil([&] { return postedCount(TarnwellManager::mediaProducedCompleteNotification) == n; }, 120000));
        EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), n);
        const auto now = Current::guestSession();
        ASSERT_TRUE(now);
        EXPECT_EQ(now != before, c.made);
        if (c.made) {
            EXPECT_TRUE(now->createdByCamera);
            EXPECT_EQ(now->eventId, *event.id);
            // Media are added after the notice has been posted, so the test waits until the one
            // file is listed and nothing is in flight, reading both under the same hold.
            EXPECT_TRUE(testsupport::spinUntil([&] {
                auto held = now->hold();
                return now->filesToUpload.size() == 1 && now->numberOfMediaInFlight == 0;
            }, 120000));
        } else {
            EXPECT_TRUE(log().contains(QStringLiteral("existing guest session requiresWaiting, *ignoring*")));
        }
        EXPECT_TRUE(leftInFolder().isEmpty());
        EXPECT_TRUE(testsupport::spinUntil([] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }, 120000));
        now->removal.abort();
        // When a session was made there are two to abort; otherwise both pointers name the same
        // one and it has been done above.
        if (now != before) before->removal.abort();
        Current::setGuestSession(nullptr);
    }
    // The hooks and the event cache outlive the test, so they are emptied here.
    TarnwellManager::shared().setGuestSessions({});
    Event::cache().clear();
}

// Checks each delay from both sides. For slow autofocus the release is absent at 1.65 s and
// present at 1.70 s; the completion is absent 0.15 s later and present at 0.20 s.
TEST_F(DslrCameraTest, AutofocusHoldsThenCompletesTwoTenthsLater) {
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow);
        TarnwellCameraSettings stored;
        stored.slowAutofocus = slow;
        stored.storeForModel(wrapper().model);
        mark = recordtest::startLogCapture();
        const double hold = slow ? 1.7 : 0.7;
        // Requests pile up over the rounds, so the new one is recognised by its difference from
        // this count.
        const int engaged = requestsOf(sim, Sim::opAutoFocus, 1);
        std::atomic<int> done{0};
        TarnwellManager::shared().autoFocus([&] { ++done; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return requestsOf(sim, Sim::opAutoFocus, 1) == engaged + 1; }));
        // The Clock may move only once the camera is engaged, or the hold would be measured from
        // the wrong moment.
        ASSERT_TRUE(testsupport::spinUntil([&] { return camera->autoFocusEngaged(); }));
        advance(hold - 0.05);
        EXPECT_FALSE(log().contains(QStringLiteral("TarnwellManager autoFocus(): disengage")));
        advance(0.05);
        EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager autoFocus(): disengage")));
        advance(0.15);
        EXPECT_EQ(done.load(), 0);
        advance(0.05);
        EXPECT_EQ(done.load(), 1);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !camera->autoFocusEngaged(); }));
    }
    // Never engaged: said so, and the completion still comes.
    mark = recordtest::startLogCapture();
    sim.failNext(Sim::opAutoFocus, 0x2002);
    std::atomic<int> done{0};
    TarnwellManager::shared().autoFocus([&] { ++done; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return log().contains(QStringLiteral("TarnwellManager autoFocus ERROR: ")); }));
    // The slow setting stored by the last round still applies, so the hold is 1.7 s. The pause of
    // 0.2 s starts only when the hold has ended, hence two separate steps.
    advance(1.7);
    advance(0.2);
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager autoFocus(): autofocus was not engaged.")));
    EXPECT_EQ(done.load(), 1);
}

// Values are kept as 32 bits, which fits the shutter speed; arrange() narrows them for the other
// properties.
struct RefusalCase {
    const char* name;
    uint16_t code;
    std::vector<quint32> allowed;
};

class DslrSoftExposureRefusal : public DslrCameraTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // Replaces one list before the connection, so the camera never offers the values that the
    // simulation needs. The variant's type has to match the property: 32 bits for the shutter
    // speed, 16 for the rest.
    void arrange() override {
        QList<QVariant> allowed;
        for (auto v : GetParam().allowed)
            allowed << (GetParam().code == Sim::propShutterSpeed ? QVariant::fromValue<quint32>(v)
                                                                 : QVariant::fromValue<quint16>(quint16(v)));
        sim.setAllowedValues(GetParam().code, allowed);
    }
};

// A refusal completes inside the call, sends no request and leaves the mode off. The wish is still
// remembered in the settings for the next connection.
TEST_P(DslrSoftExposureRefusal, ChangesNeitherModeNorCamera) {
    EXPECT_FALSE(TarnwellCameraSettings::softExposureSimulationValues(wrapper()));
    const int requests = int(sim.requests().size());
    TarnwellCameraSettings stored;
    bool done = false;
    stored.setSoftExposureSimulationMode(wrapper(), Mode::on, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::off);
    EXPECT_EQ(stored.softExposureSimulationModeDesiredAtConnect, Mode::on);
    EXPECT_EQ(int(sim.requests().size()), requests);
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellCameraSettings: camera cannot use exposure simulation now, aborting")));
}

// Shutter values are 1 s, 1/100 s and 1/250 s in units of 0.1 ms, none of them close enough to
// 1/30 s (333). ISO 1250 and 2000 lie on either side of 1600, and neither is taken in its place.
// The case name becomes part of the test name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Camera, DslrSoftExposureRefusal,
                         ::testing::Values(RefusalCase{"noShutterInRange", Sim::propShutterSpeed, {10000, 100, 40}},
                                           RefusalCase{"noISO1600", Sim::propISO, {1250, 2000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A video-format value: rate, size and compression level.
class Format final : public TarnwellCore::TWLVideoFormatPropertyValue {
public:
    Format(int fps, int w, int h, int level) : fps_(fps), size_(w, h), level_(level) {}
    int64_t frameRate() const override { return fps_; }
    QSize frameSize() const override { return size_; }
    int64_t compressionLevel() const override { return level_; }
    // Without a common value, a choice among these values has to rest on rate, size and
    // compression level.
    int64_t commonValue() const override { return NoCommonValue; }
    QString localizedDisplayValue() const override { return stringValue(); }
    // Uses the same formatter as the test support, so that a chosen value can be compared with the
    // table as text.
    QString stringValue() const override { return dslrtest::formatText(fps_, size_, level_); }
    QVariant opaqueValue() const override { return stringValue(); }

private:
    int fps_;
    QSize size_;
    int level_;
};

using dslrtest::FormatCase;

class DslrVideoFormatChoice : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DslrVideoFormatChoice, ChoosesAsTheTableSays) {
    const FormatCase& c = GetParam();
    // This fixture has no SetUp of its own, so the environment is made here, before Current is
    // touched.
    testsupport::TestEnvironment env;
    DeviceSettings settings;
    settings.appleCameraPreset = c.preset;
    settings.highFPSCameraChoice = c.highFPSChoice;
    // chooseVideoFormatValues receives only the offered values, so the preset and the high-rate
    // choice have to reach it through Current.
    Current::setDeviceSettings(settings);
    TarnwellCamera::VideoFormatValues offered;
    for (const auto& [fps, w, h, level] : c.offered) offered << std::make_shared<Format>(fps, w, h, level);
    const auto [video, slowmo] = TarnwellCamera::chooseVideoFormatValues(offered);
    // A null choice is compared as an empty string, which lets the table state that nothing should
    // be chosen.
    EXPECT_EQ(video ? video->stringValue() : QString(), c.video);
    EXPECT_EQ(slowmo ? slowmo->stringValue() : QString(), c.slowmo);
}

INSTANTIATE_TEST_SUITE_P(Formats, DslrVideoFormatChoice, ::testing::ValuesIn(dslrtest::videoFormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Of levels 5, 4, 4 and 3 both values of level 4 stay, in their original order and despite their
// different rates and sizes. In the second list level 1 is kept over level 3.
TEST(DslrVideoFormats, CompressionPreferenceKeepsEveryValueOfTheLevel) {
    TarnwellCamera::VideoFormatValues c{std::make_shared<Format>(30, 1920, 1080, 5), std::make_shared<Format>(30, 1920, 1080, 4),
                                        std::make_shared<Format>(24, 1280, 720, 4), std::make_shared<Format>(24, 1280, 720, 3)};
    const auto result = TarnwellCamera::videoFormatCompressionPreference(c);
    ASSERT_EQ(result.size(), 2);
    // Compares pointers, so the result has to hold the offered objects themselves and not equal
    // copies.
    EXPECT_EQ(result[0], c[1]);
    EXPECT_EQ(result[1], c[2]);
    EXPECT_TRUE(TarnwellCamera::videoFormatCompressionPreference({}).isEmpty());
    TarnwellCamera::VideoFormatValues raw{std::make_shared<Format>(30, 1920, 1080, 1), std::make_shared<Format>(30, 1280, 720, 3)};
    EXPECT_EQ(TarnwellCamera::videoFormatCompressionPreference(raw), TarnwellCamera::VideoFormatValues{raw[0]});
}

}  // namespace
