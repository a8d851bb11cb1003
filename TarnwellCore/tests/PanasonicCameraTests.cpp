// The Panasonic camera against the HTTP camera simulator: pairing and the
// connection steps in order, the event subscription, disconnection, the
// one-shot release, value sets and live view. The camera's event listener
// binds port 8000, so this binary holds that port's CTest lock.

#include "NetnsSupport.h"
#include "PanasonicTestSupport.h"

#include "Exvara/TWLApertureValue.h"
#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "TarnwellCore/Panasonic/PanasonicExposureMode.h"
#include "TarnwellCore/Panasonic/PanasonicStopsValue.h"
#include "testsupport/panasonic/PanasonicEventPusher.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <limits>

using namespace TarnwellCore;
using panasonicsim::PanasonicHTTPCameraSimulator;

namespace {

using Script = PanasonicHTTPCameraSimulator::Script;
using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

// Serves both as the key the pairing answer is scripted under and as the text the tests expect to
// be sent, so script and check cannot drift apart. The device name "tests" must equal the one
// passed to PanasonicService::create, or the scripted answer would not match the camera's request.
std::string pairingQuery() {
    return "mode=accctrl&type=req_acc&value=" + PanasonicCamera::clientIdentifier().toStdString() + "&value2=tests";
}

// The outcome of one connection attempt, filled in by its callbacks. Prompts and resolutions are
// counted rather than flagged, so that a prompt repeated on each poll shows up as a wrong number.
struct Connection {
    bool done = false;
    std::optional<platform::Error> error;
    int prompts = 0, resolved = 0;
    std::shared_ptr<TWLCameraAuthenticationContext> context;
};

// A simulator with the TZ91's documents, its GENA server, a resolved service
// whose host carries the simulator's port, and the camera of that service.
struct Rig {
    // Members are destroyed in reverse order, so the rig gives up its camera and its service
    // before the simulator they talk to goes away. Keep the simulator first.
    PanasonicHTTPCameraSimulator simulator;
    std::shared_ptr<PanasonicService> service;
    std::shared_ptr<PanasonicCamera> camera;

    // Any step that fails returns early and leaves camera null, which is why every test asserts
    // rig.camera before going on. The pairing answer is a parameter because it decides which way a
    // connection goes: accepted at once, still under research or not supported.
    explicit Rig(const std::string& address, const QByteArray& pairing = "ok,ABC,0") : simulator(address) {
        // Both servers have to be up before the lines below, which put the host with its port and
        // the event base into the device description.
        if (!simulator.start() || !simulator.startEventServer()) return;
        const QString base = QStringLiteral("http://") + simulator.hostWithPort();
        simulator.setDescription(panasonicsim::deviceDescription(base, true, simulator.eventBase()));
        // Answers are looked up by query text. A test may script the same query again later, and
        // the new answer then replaces the one given here for the requests that follow.
        simulator.script(pairingQuery(), {200, pairing});
        simulator.script("mode=getinfo&type=capability", {200, panasonicsim::fixture("tz91-capability.xml")});
        simulator.script("mode=getinfo&type=allmenu", {200, panasonicsim::fixture("tz91-allmenu.xml")});
        simulator.script("mode=getinfo&type=curmenu", {200, panasonicsim::fixture("tz91-curmenu.xml")});
        simulator.script("mode=getinfo&type=lens", {200, panasonicsim::fixture("tz91-lens.txt")});
        simulator.script("mode=getstate", {200, panasonicsim::fixture("tz91-getstate.xml")});
        service = PanasonicService::create(panasonictest::ssdpAnswer(base + "/dd.xml"), "tests");
        bool done = false;
        service->resolveMetadata([&](const auto&, const auto&) { done = true; }, nullptr);
        if (!testsupport::spinUntil([&] { return done; }, 10000)) return;
        // "cam.cgi" is on port 80 of a real camera; the simulator's is its own.
        service->setHostName(simulator.hostWithPort());
        // The cast gives null if the service creates any other kind of camera, so the null check
        // in the tests covers that case too.
        camera = std::dynamic_pointer_cast<PanasonicCamera>(service->createCamera());
    }

    // Starts a connection and returns at once; the caller spins the main loop until done is set.
    // The callbacks share ownership of the result, so it stays valid however late they run.
    std::shared_ptr<Connection> connect() {
        auto result = std::make_shared<Connection>();
        camera->connectWithAuthenticationRequestCallback(
            [result](const auto& context) {
                ++result->prompts;
                result->context = context;
            },
            [result] { ++result->resolved; },
            [result](const auto& error, const auto&) {
                result->error = error;
                // Set after the error, so whoever sees done can already read the outcome.
                result->done = true;
            });
        return result;
    }

    // The queries so far, for a failure message.
    std::string sent() const {
        std::string text;
        for (const auto& query : queries()) text += query + "\n";
        return text;
    }

    // Connects and waits for the answer. It returns an assertion result instead of a bool so that
    // a failing ASSERT_TRUE prints the error code and the queries sent up to then, which show the
    // step the connection stopped at.
    testing::AssertionResult connected() {
        const auto result = connect();
        if (!testsupport::spinUntil([&] { return result->done; }, 30000))
            return testing::AssertionFailure() << "no answer after:\n" << sent();
        if (result->error) return testing::AssertionFailure() << "error " << result->error->code << " after:\n" << sent();
        return testing::AssertionSuccess();
    }

    // Only requests to cam.cgi are kept. Fetching the device description is left out, so index 0
    // is the first command of the connection and the tests can check steps by position.
    std::vector<std::string> queries() const {
        std::vector<std::string> result;
        for (const auto& request : simulator.requests())
            if (request.target.rfind("/cam.cgi", 0) == 0) result.push_back(request.query);
        return result;
    }
    // Compares whole queries, so counting a capture command does not count capture_cancel as well,
    // although that begins with the same text.
    size_t count(const std::string& query) const {
        const auto all = queries();
        return size_t(std::count(all.begin(), all.end(), query));
    }
};

// Turns a call with a completion into one that waits: it hands over a completion, spins until that
// has run and returns its error, where no value means success. A completion that never comes would
// return the same empty value, so the EXPECT is what makes the test fail then.
std::optional<platform::Error> waitFor(const std::function<void(TWLErrorCompletion)>& call) {
    bool done = false;
    std::optional<platform::Error> error;
    call([&](const auto& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    return error;
}

// Maps success to 0, so one EXPECT_EQ can cover both success and a given error.
int64_t code(const std::optional<platform::Error>& error) { return error ? error->code : 0; }

// The pointer is converted to the base type before it goes into the variant, because a QVariant
// keeps the exact type and holdsAperture asks for ExposureValue.
QVariant aperture(double fNumber) {
    return QVariant::fromValue(ExposureValue(Exvara::TWLApertureValue::initWithApproximateDecimalValue(fNumber)));
}

// True when `value` holds the aperture `wanted`.
bool holdsAperture(const QVariant& value, const std::shared_ptr<Exvara::TWLApertureValue>& wanted) {
    // An empty variant, or one holding another type, gives a null pointer here. That counts as not
    // holding the aperture, and so does a null wanted value.
    const auto exposure = value.value<ExposureValue>();
    return exposure && wanted && exposure->isEqual(*wanted);
}
bool holdsAperture(const QVariant& value, double fNumber) {
    return holdsAperture(value, Exvara::TWLApertureValue::initWithApproximateDecimalValue(fNumber));
}

// Uses the library's own raw conversion, so tests can script and count a set without spelling out
// the camera's number. It follows that they check which value is sent and how often, not the
// conversion itself.
std::string apertureQuery(double fNumber) {
    const auto value = Exvara::TWLApertureValue::initWithApproximateDecimalValue(fNumber);
    return "mode=setsetting&type=focal&value=" + PanasonicInterop::rawPanasonicValue(*value).value_or(QString()).toStdString();
}

}  // namespace

TEST(PanasonicCamera, ACameraWithoutPairingConnectsThroughItsStepsInOrderWithoutTheDeviceName) {
    // Created before the rig and therefore destroyed after it. Keep this order in every test.
    testsupport::TestEnvironment env;
    // The err_non_support answer to the pairing request makes the camera go on without pairing: no
    // prompt, and no device name sent. With pairing, a device_name setting would stand between the
    // pairing query and the capability query.
    Rig rig("127.0.0.190", panasonicsim::fixture("tz91-result-err_non_support.xml"));
    ASSERT_TRUE(rig.camera);
    const auto result = rig.connect();
    ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }, 30000)) << rig.sent();
    ASSERT_FALSE(result->error) << result->error->code;
    EXPECT_EQ(result->prompts, 0);
    EXPECT_EQ(rig.camera->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_FALSE(rig.camera->requiresPairing());
    EXPECT_EQ(rig.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::StillsShooting);
    const auto sent = rig.queries();
    // Guards the indexing below: one pairing query and six steps make seven. More may follow once
    // the connection stands, so this is a lower bound.
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(sent[0], pairingQuery());
    const std::vector<std::string> rest{"mode=getinfo&type=capability", "mode=getinfo&type=allmenu", "mode=getinfo&type=curmenu",
                                        "mode=getinfo&type=lens", "mode=getstate", "mode=camcmd&value=recmode"};
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.begin() + 7), rest);
    ASSERT_EQ(rig.simulator.subscriptions().size(), 1u);
    EXPECT_EQ(rig.simulator.subscriptions()[0].method, "SUBSCRIBE");
    // A second connection while connected is refused at once.
    const auto second = rig.connect();
    // Read without spinning the main loop, so the refusal has to arrive before the connect call
    // returns.
    EXPECT_TRUE(second->done);
    EXPECT_EQ(code(second->error), rawValue(TWLErrorCode::DeviceBusy));
    bool disconnected = false;
    // The flag is set only when there is no error, so a failed disconnect shows up below as a wait
    // that runs out. The state and the command categories are read straight after the call, before
    // the completion is waited for, so they have to change right away.
    rig.camera->disconnect([&](const auto& error) { disconnected = !error; }, nullptr);
    EXPECT_EQ(rig.camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_EQ(rig.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::None);
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 5000));
    // Disconnecting a camera that is not connected answers 1008.
    EXPECT_EQ(code(waitFor([&](auto done) { rig.camera->disconnect(done, nullptr); })), rawValue(TWLErrorCode::NotAvailable));
}

TEST(PanasonicCamera, PairingUnderResearchPromptsOncePollsEverySecondAndThenNamesTheDevice) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.191");
    ASSERT_TRUE(rig.camera);
    const Script research{200, "ok_under_research"};
    // Replaces the single answer scripted by the rig. Three answers keep the pairing open and the
    // fourth accepts it, so exactly four requests are expected, with three waits between them.
    rig.simulator.scriptSequence(pairingQuery(), {research, research, research, {200, "ok,ABC,0"}});
    const auto result = rig.connect();
    // Rounds 1 to 3 each see exactly that many requests before the clock is moved, and the last
    // advance lets the fourth request out. The prompt count has to be 1 in every round: the first
    // open answer prompts and the later ones must not prompt again.
    for (size_t asked = 1; asked < 4; ++asked) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return rig.count(pairingQuery()) == asked && result->prompts == 1; }, 10000)) << asked;
        // The next request waits for the second on the clock.
        ASSERT_TRUE(testsupport::spinUntil([&] { return platform::Clock::shared().pendingCount() > 0; }, 10000));
        // Checks that the clock stands still unless it is advanced. If real time leaked into it, a
        // poll could go out early and the request counts above would no longer hold.
        const auto start = platform::Clock::shared().now();
        platform::Clock::shared().advance(platform::seconds(1.0));
        EXPECT_EQ(platform::Clock::shared().now() - start, platform::seconds(1.0));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }, 15000));
    ASSERT_FALSE(result->error) << result->error->code;
    EXPECT_EQ(rig.count(pairingQuery()), 4u);
    EXPECT_EQ(result->prompts, 1);
    EXPECT_EQ(result->resolved, 1);
    EXPECT_TRUE(rig.camera->requiresPairing());
    const auto sent = rig.queries();
    ASSERT_GE(sent.size(), 6u);
    // Positions 0 to 3 are the four pairing requests, so the device name comes right after the
    // accepted one and before the capability query that starts the remaining steps.
    EXPECT_EQ(sent[4], "mode=setsetting&type=device_name&value=tests");
    EXPECT_EQ(sent[5], "mode=getinfo&type=capability");
}

TEST(PanasonicCamera, PairingEndsWithATimeOutAfter120SecondsOnTheClockOrWithTheUsersCancel) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        testsupport::TestEnvironment env;
        // Each run gets its own address, so the two rigs of this test do not meet on one.
        Rig rig(cancel ? "127.0.0.193" : "127.0.0.192", "ok_under_research");
        ASSERT_TRUE(rig.camera);
        const auto result = rig.connect();
        size_t asked = 0;
        // Each round waits for one more request and then moves the clock by a second. The limit of
        // 200 is well above the 120 expected, so pairing that never times out ends the loop and
        // fails at the wait below instead of running for ever.
        while (!result->done && asked < 200) {
            // The end of the pairing is accepted as well as a new request, because in the last
            // round no further request comes.
            ASSERT_TRUE(testsupport::spinUntil([&] { return rig.count(pairingQuery()) > asked || result->done; }, 10000));
            asked = rig.count(pairingQuery());
            // The context arrives with the prompt, which may come after the first request was
            // counted. In that case the cancel happens in a later round. The second pair of
            // parentheses calls the handler that the first one returns.
            if (cancel && result->context) result->context->cancellationHandler()();
            // Let the reply's retry get onto the clock before advancing it.
            ASSERT_TRUE(testsupport::spinUntil([&] { return platform::Clock::shared().pendingCount() > 0 || result->done; }, 10000));
            platform::Clock::shared().advance(platform::seconds(1.0));
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }, 10000));
        EXPECT_EQ(code(result->error), rawValue(cancel ? TWLErrorCode::CancelledByUser : TWLErrorCode::Timeout));
        EXPECT_EQ(result->prompts, 1);
        if (!cancel) {
            // Requests go out at 0, 1, 2 seconds and so on, which makes about 121 by the time 120
            // seconds have passed. The range leaves one either way for the request that falls on
            // the limit.
            EXPECT_GE(asked, 120u);
            EXPECT_LE(asked, 122u);
        }
        EXPECT_EQ(rig.camera->connectionState(), TWLCameraConnectionState::NotConnected);
    }
}

TEST(PanasonicCamera, SubscriptionRenewsWithItsIdAndAFailedOneClearsTheIdSoTheNextSubscribesAnew) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.194");
    ASSERT_TRUE(rig.camera);
    using Answer = PanasonicHTTPCameraSimulator::SubscriptionAnswer;
    // Used up in order: the simulator's default answer for the first subscription, 412 for its
    // renewal, and a fresh id for the subscription after that. This must be in place before
    // connecting, since connecting already subscribes.
    rig.simulator.scriptSubscriptions({Answer{}, Answer{412, "", ""}, Answer{200, "uuid:second", "Second-300"}});
    ASSERT_TRUE(rig.connected());
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->eventSubscriptionId().has_value(); }, 5000));
    EXPECT_EQ(rig.camera->eventSubscriptionId(), QStringLiteral("uuid:4D454930-0100-1000-8001-A0F459D3C2B4-1"));

    // Here n counts subscription requests since the simulator started, renewals included. So 2
    // stands for the first renewal and 3 for the new subscription after the refused one.
    auto advanceUntilSubscriptions = [&](size_t n, double seconds) {
        // The renewal is due `seconds` after the reply, not before.
        platform::Clock::shared().advance(platform::seconds(seconds - 1));
        platform::Clock::shared().advance(platform::seconds(1));
        return testsupport::spinUntil([&] { return rig.simulator.subscriptions().size() >= n; }, 5000);
    };
    // 150 seconds is half of the 300 that the TIMEOUT header asks for, so the renewal goes out
    // well before the subscription would lapse.
    ASSERT_TRUE(advanceUntilSubscriptions(2, 150));
    // The refused renewal clears the id; the next is a new subscription, 60 s later.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !rig.camera->eventSubscriptionId().has_value(); }, 5000));
    // The wait for the cleared id has to come first. Until the refusal has been handled, the 60
    // second wait may not be on the clock yet, and advancing would then move past nothing.
    ASSERT_TRUE(advanceUntilSubscriptions(3, 60));
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->eventSubscriptionId() == QStringLiteral("uuid:second"); }, 5000));

    const auto sent = rig.simulator.subscriptions();
    ASSERT_EQ(sent.size(), 3u);
    // The expected callback address is worked out with the network helper instead of being written
    // down, because it depends on which interface of the machine reaches the camera.
    const QString interface = TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(QStringLiteral("127.0.0.194"));
    const auto local = TWLNetworkConfigurationHelper::ipAddressOfInterface(interface);
    ASSERT_TRUE(local);
    const std::string callback = "<http://" + local->toStdString() + ":8000/ios>";
    // Requests 0 and 2 are new subscriptions and carry NT and CALLBACK but no SID. Were the old id
    // still sent in request 2, the camera would take it for another renewal.
    for (size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].method, "SUBSCRIBE");
        EXPECT_EQ(sent[i].target, "/Server0/CMS_event");
        EXPECT_EQ(sent[i].header("NT"), "upnp:event");
        EXPECT_EQ(sent[i].header("CALLBACK"), callback);
        EXPECT_FALSE(sent[i].header("SID"));
        EXPECT_EQ(sent[i].header("TIMEOUT"), "Second-300");
    }
    // A renewal is told from a new subscription by its headers: it names the id it renews and
    // leaves out NT and CALLBACK.
    EXPECT_EQ(sent[1].header("SID"), "uuid:4D454930-0100-1000-8001-A0F459D3C2B4-1");
    EXPECT_FALSE(sent[1].header("CALLBACK"));
    EXPECT_FALSE(sent[1].header("NT"));
    EXPECT_EQ(sent[1].header("TIMEOUT"), "Second-300");
}

TEST(PanasonicCamera, OneShotSendsCaptureThenCaptureCancelAndAFailedCaptureReleasesNothingMore) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.195");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    // Both runs use the same connected camera, so the failing one also shows that the successful
    // one left the shutter released.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        rig.simulator.script("mode=camcmd&value=capture",
                             {200, panasonicsim::resultAnswer(failing ? QStringLiteral("err_busy") : QStringLiteral("ok"))});
        // Only queries from this position on belong to the current run; those of the connection
        // and of the run before are skipped.
        const size_t before = rig.queries().size();
        const auto error = waitFor([&](auto done) { rig.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, done); });
        EXPECT_EQ(code(error), failing ? rawValue(TWLErrorCode::GenericProtocolFailure) : 0);
        const auto sent = rig.queries();
        // The prefix matches both capture and capture_cancel. Other queries that happen to fall in
        // between are ignored, so the comparison is about the order of shutter commands alone.
        std::vector<std::string> shutter;
        for (size_t i = before; i < sent.size(); ++i)
            if (sent[i].rfind("mode=camcmd&value=capture", 0) == 0) shutter.push_back(sent[i]);
        // After a failed capture the shutter is not engaged, so its release sends nothing.
        const std::vector<std::string> expected = failing ? std::vector<std::string>{"mode=camcmd&value=capture"}
                                                          : std::vector<std::string>{"mode=camcmd&value=capture",
                                                                                     "mode=camcmd&value=capture_cancel"};
        EXPECT_EQ(shutter, expected);
        // Holds after both outcomes: released by capture_cancel in the first run, never engaged in
        // the second.
        EXPECT_FALSE(rig.camera->shutterEngaged());
        EXPECT_FALSE(rig.camera->autoFocusEngaged());
    }
    EXPECT_EQ(code(waitFor([&](auto done) { rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory(3), done); })),
              rawValue(TWLErrorCode::NotAvailable));
}

TEST(PanasonicCamera, ARejectedSetGives1011AndStoresNothingAndASetValueIsShieldedFromFramesForTwoSeconds) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.196");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    const QVariant before = rig.camera->currentValue(TWLPropertyIdentifier::Aperture);

    // Only the query for f/5.6 is scripted to fail. The f/4 set further down gets the simulator's
    // default answer and succeeds.
    rig.simulator.script(apertureQuery(5.6), {200, panasonicsim::resultAnswer(QStringLiteral("err_reject"))});
    EXPECT_EQ(code(waitFor([&](auto done) { rig.camera->setValue(aperture(5.6), TWLPropertyIdentifier::Aperture, done); })),
              rawValue(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(rig.count(apertureQuery(5.6)), 1u);
    // A rejected set must leave no trace: the old value stays, and no protection starts.
    // Protection for a value the camera did not take would make the camera ignore correct frames
    // for two seconds.
    EXPECT_EQ(rig.camera->currentValue(TWLPropertyIdentifier::Aperture), before);
    EXPECT_FALSE(rig.camera->hasPendingLiveViewProtection(TWLPropertyIdentifier::Aperture));

    // Reads the camera's value anew on each call, so the same check serves before and after each
    // step.
    const auto isAperture = [&](double fNumber) { return holdsAperture(rig.camera->currentValue(TWLPropertyIdentifier::Aperture), fNumber); };
    EXPECT_FALSE(waitFor([&](auto done) { rig.camera->setValue(aperture(4.0), TWLPropertyIdentifier::Aperture, done); }));
    EXPECT_TRUE(isAperture(4.0));
    // An older frame within the two seconds does not undo the set value.
    platform::Clock::shared().advance(platform::seconds(1.9));
    rig.camera->setValueFromLiveView(aperture(2.8), TWLPropertyIdentifier::Aperture, true);
    EXPECT_TRUE(isAperture(4.0));
    EXPECT_TRUE(rig.camera->hasPendingLiveViewProtection(TWLPropertyIdentifier::Aperture));
    // After them the frames' value counts again.
    platform::Clock::shared().advance(platform::seconds(0.1));
    // 1.9 and 0.1 seconds add up to exactly 2.0, so this pins the boundary: at two seconds the
    // protection is already over.
    EXPECT_FALSE(rig.camera->hasPendingLiveViewProtection(TWLPropertyIdentifier::Aperture));
    rig.camera->setValueFromLiveView(aperture(2.8), TWLPropertyIdentifier::Aperture, true);
    EXPECT_TRUE(isAperture(2.8));
}

TEST(PanasonicCamera, LiveViewStartsWithTheUdpPortEndsWithStopstreamAndRefusesTouchPointsThatAreNotFinite) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.197");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    // How one live view stream ended. It is held by a shared pointer that the termination callback
    // copies, so the two streams of this test each keep their own record.
    struct Ending {
        bool done = false;
        TWLCameraLiveViewTerminationReason reason{};
        std::optional<platform::Error> error;
    };
    auto begin = [&](const std::shared_ptr<Ending>& ending) {
        // Frames are not looked at here; ready is called at once so that delivery is never held
        // up.
        rig.camera->beginLiveViewStreamWithDelivery([](const auto&, std::function<void()> ready) { ready(); }, nullptr,
                                                    [ending](auto reason, const auto& error) {
                                                        ending->reason = reason;
                                                        ending->error = error;
                                                        ending->done = true;
                                                    });
    };

    // The start names the UDP port; an end sends stopstream and ends with reason 0.
    const auto startQuery = [&] {
        for (const auto& q : rig.queries())
            if (q.rfind("mode=startstream&value=", 0) == 0) return q;
        return std::string();
    };
    {
        auto first = std::make_shared<Ending>();
        begin(first);
        ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->liveViewStreamActive(); }, 10000));
        // Cuts off the fixed prefix and reads the rest as a number, so a query ending in
        // value=49152 would give 49152. It is compared with the port the streamer reports, which
        // shows that the camera is told the port that is really in use.
        const int port = std::stoi(startQuery().substr(std::string("mode=startstream&value=").size()));
        ASSERT_TRUE(rig.camera->liveViewStreamer() && rig.camera->liveViewStreamer()->port());
        EXPECT_EQ(port, int(*rig.camera->liveViewStreamer()->port()));
        rig.camera->endLiveViewStream();
        ASSERT_TRUE(testsupport::spinUntil([&] { return first->done; }, 10000));
        EXPECT_EQ(first->reason, TWLCameraLiveViewTerminationReason::EndedNormally);
        EXPECT_FALSE(first->error);
        EXPECT_EQ(rig.count("mode=stopstream"), 1u);
    }

    // This stream is left running on purpose: the touch points need it, and the switch to playback
    // further down has to find it active.
    auto ending = std::make_shared<Ending>();
    begin(ending);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->liveViewStreamActive(); }, 10000));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each point breaks one coordinate. 1e19 is finite but larger than a 64-bit integer can hold,
    // about 9.2e18, so a check for NaN and infinity alone would let it through.
    for (const QPointF& point : {QPointF(nan, 10), QPointF(10, inf), QPointF(-inf, 10), QPointF(1e19, 10)}) {
        SCOPED_TRACE(point.x());
        EXPECT_EQ(code(waitFor([&](auto done) { rig.camera->touchAFAtPoint(point, done); })), rawValue(TWLErrorCode::InvalidInput));
    }
    // The coordinates are cut off, not rounded: 500.7 and 500.2 are sent as 500/500, where
    // rounding would give 501/500.
    EXPECT_FALSE(waitFor([&](auto done) { rig.camera->touchAFAtPoint(QPointF(500.7, 500.2), done); }));
    EXPECT_EQ(rig.count("mode=camctrl&type=touch&value=500/500&value2=on"), 1u);
    // Counts touch commands of any value. The one valid point is the only one sent, so the refused
    // points never reached the camera.
    size_t touches = 0;
    for (const auto& q : rig.queries()) touches += q.rfind("mode=camctrl&type=touch", 0) == 0;
    EXPECT_EQ(touches, 1u);

    // A switch to playback ends live view first.
    EXPECT_FALSE(waitFor([&](auto done) {
        rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done);
    }));
    // Read without a further wait, so the stream's termination callback must have run before the
    // completion of the switch.
    EXPECT_TRUE(ending->done);
    EXPECT_EQ(ending->reason, TWLCameraLiveViewTerminationReason::EndedNormally);
    const auto sent = rig.queries();
    ASSERT_GE(sent.size(), 2u);
    // Looks at the last two queries only, so nothing else may be sent after the switch. The clock
    // is not advanced in this test, which keeps the periodic state poll from adding a query.
    EXPECT_EQ(sent[sent.size() - 2], "mode=stopstream");
    EXPECT_EQ(sent.back(), "mode=camcmd&value=playmode");
    EXPECT_EQ(rig.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::FilesystemAccess);
    // Without live view the switch back and forth sends no stopstream.
    EXPECT_FALSE(waitFor([&](auto done) {
        rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::StillsShooting, done);
    }));
    EXPECT_FALSE(waitFor([&](auto done) {
        rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done);
    }));
    // One stopstream came from ending the first stream by hand and one from the first switch to
    // playback. The switches since then add none.
    EXPECT_EQ(rig.count("mode=stopstream"), 2u);
}

TEST(PanasonicCamera, ARefusedLiveViewStartEndsWithReasonTwoAnd1011) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.198");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    // Applies to queries without a script of their own, which includes the start of the stream. It
    // has to come after connecting, because the recmode command of the connection is not scripted
    // either and would be refused too.
    rig.simulator.setDefaultAnswer(panasonicsim::resultAnswer(QStringLiteral("err_non_support")));
    bool done = false;
    TWLCameraLiveViewTerminationReason reason{};
    std::optional<platform::Error> error;
    rig.camera->beginLiveViewStreamWithDelivery([](const auto&, std::function<void()> ready) { ready(); }, nullptr,
                                                [&](auto r, const auto& e) {
                                                    reason = r;
                                                    error = e;
                                                    done = true;
                                                });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 10000));
    EXPECT_EQ(reason, TWLCameraLiveViewTerminationReason::Failed);
    EXPECT_EQ(code(error), rawValue(TWLErrorCode::GenericProtocolFailure));
    EXPECT_FALSE(rig.camera->liveViewStreamActive());
}

TEST(PanasonicCamera, TheProxyOfAPropertyFollowsTheCameraAndKeepsARejectedValuePending) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.199");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    const auto proxy = rig.camera->proxyForProperty(TWLPropertyIdentifier::Aperture);
    ASSERT_TRUE(proxy);
    // Asking again while the first proxy is held gives the same object, so everyone who watches a
    // property shares one pending value.
    EXPECT_EQ(rig.camera->proxyForProperty(TWLPropertyIdentifier::Aperture), proxy);
    EXPECT_EQ(proxy->propertyIdentifier(), TWLPropertyIdentifier::Aperture);
    EXPECT_EQ(proxy->camera(), std::static_pointer_cast<TWLCamera>(rig.camera));
    EXPECT_EQ(proxy->localizedPropertyName(), QStringLiteral("Aperture"));
    EXPECT_EQ(proxy->propertyName(), QStringLiteral("Aperture"));

    // A set the camera rejects: 1011, the value stays pending and the old value stays.
    const QVariant before = proxy->value();
    rig.simulator.script(apertureQuery(5.6), {200, panasonicsim::resultAnswer(QStringLiteral("err_reject"))});
    EXPECT_EQ(code(waitFor([&](auto done) { proxy->setValue(aperture(5.6), done); })), rawValue(TWLErrorCode::GenericProtocolFailure));
    EXPECT_TRUE(holdsAperture(proxy->pendingValue(), 5.6));
    EXPECT_EQ(proxy->value(), before);

    // A set that succeeds clears it and the camera's report reaches the proxy.
    EXPECT_FALSE(waitFor([&](auto done) { proxy->setValue(aperture(4.0), done, platform::DispatchQueue::main()); }));
    // An invalid variant means that nothing is pending. Only a successful set brings this about;
    // the rejected one above left its value in place.
    EXPECT_FALSE(proxy->pendingValue().isValid());
    EXPECT_TRUE(holdsAperture(proxy->value(), 4.0));
    EXPECT_EQ(proxy->localizedDisplayValue(), proxy->localizedDisplayValueForValue(proxy->value()));
    EXPECT_FALSE(proxy->localizedDisplayValue().isEmpty());
}

TEST(PanasonicCamera, AProxySetWhoseCameraIsGoneGets1011) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.198");
    ASSERT_TRUE(rig.camera);
    // The camera is deliberately not connected. No menu has been read, so the proxy shows what it
    // gives when the camera has nothing to offer: an empty localized name and the literal name
    // fallback.
    const auto proxy = rig.camera->proxyForProperty(TWLPropertyIdentifier::ISOSpeed);
    ASSERT_TRUE(proxy);
    // Without a menu the camera has no name for the ISO.
    EXPECT_TRUE(proxy->localizedPropertyName().isEmpty());
    EXPECT_EQ(proxy->propertyName(), QStringLiteral("fallback"));
    EXPECT_FALSE(proxy->automaticValue().isValid());
    std::weak_ptr<PanasonicCamera> weak = rig.camera;
    rig.camera.reset();
    // Requires that neither the proxy nor the service keeps the camera alive. A strong reference
    // in the proxy would fail here.
    ASSERT_TRUE(weak.expired());
    EXPECT_FALSE(proxy->camera());
    EXPECT_EQ(code(waitFor([&](auto done) { proxy->setValue(QVariant(qulonglong(1)), done); })),
              rawValue(TWLErrorCode::GenericProtocolFailure));
    // The wanted value is kept as pending even though there was no camera to send it to, just as
    // after a rejection by the camera.
    EXPECT_EQ(proxy->pendingValue(), QVariant(qulonglong(1)));
    EXPECT_TRUE(proxy->localizedDisplayValueForValue(QVariant(qulonglong(1))).isEmpty());
}

TEST(PanasonicCamera, FramesRefreshTheExposurePropertiesAndTheAEResultButNotASetValueForTwoSeconds) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.191");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    rig.camera->beginLiveViewStreamWithDelivery([](const auto&, std::function<void()> ready) { ready(); }, nullptr,
                                                [](auto, const auto&) {});
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->liveViewStreamActive(); }, 10000));
    // Can only be read once the stream is active, as the streamer and its port belong to the
    // running stream.
    const auto port = rig.camera->liveViewStreamer()->port();
    ASSERT_TRUE(port);
    panasonicsim::LiveViewSender sender(QStringLiteral("127.0.0.191"));
    ASSERT_TRUE(sender.isOpen());

    // Looks for the first raw mode whose base exposure mode is 1, the value expected for
    // AutoExposureMode below. The loop stops at the first hit and 0 means none was found. The
    // limit of 116 also keeps the number within the single byte of the packet.
    int program = 0;
    for (int raw = 1; raw <= 116 && !program; ++raw)
        if (const auto mode = PanasonicExposureMode::fromRawValue(raw); mode && mode->baseExposureMode() == 1) program = raw;
    ASSERT_GT(program, 0);
    panasonicsim::LiveViewPacket packet;
    packet.jpeg = panasonicsim::makeJPEG(16, 16);
    packet.exposureMode = uint8_t(program);
    // The expected aperture is worked out from the numbers the packet carries by default, so the
    // checks hold whatever f-number those stand for.
    const auto frameAperture = PanasonicInterop::apertureFromPanasonicStops({packet.currentAperture[0], packet.currentAperture[1]});
    ASSERT_TRUE(frameAperture);
    const auto isAperture = [&](const std::shared_ptr<Exvara::TWLApertureValue>& wanted) {
        return holdsAperture(rig.camera->currentValue(TWLPropertyIdentifier::Aperture), wanted);
    };
    // Frames are sent until one arrives; each later one carries another shutter speed to wait on.
    int16_t shutter = -1792;
    // Sends a frame on every check, because a UDP packet may be lost, and waits until its shutter
    // speed shows up in the camera. As each call uses a new speed, success proves that a frame
    // sent after the call has been processed, and only then does a look at the aperture mean
    // anything.
    const auto sendUntilShutter = [&]() {
        shutter += 256;
        packet.currentShutter[0] = shutter;
        const auto wanted = PanasonicInterop::shutterSpeedFromPanasonicStops({shutter, 256});
        return testsupport::spinUntil(
            [&] {
                sender.send(panasonicsim::makeLiveViewPacket(packet), *port);
                const auto value = rig.camera->currentValue(TWLPropertyIdentifier::ShutterSpeed).value<ExposureValue>();
                return value && wanted && value->isEqual(*wanted);
            },
            10000);
    };
    ASSERT_TRUE(sendUntilShutter());
    EXPECT_TRUE(isAperture(frameAperture));
    EXPECT_EQ(rig.camera->currentValue(TWLPropertyIdentifier::AutoExposureMode), QVariant(qulonglong(1)));
    EXPECT_EQ(rig.camera->currentValue(TWLPropertyIdentifier::FocusMode), QVariant(qulonglong(2)));
    EXPECT_EQ(rig.camera->liveViewImageFrameInAspect(), QRectF(0, 0, 1000, 1000));
    // Comes from the same frames, so its aperture has to match the one stored as the property.
    const auto result = rig.camera->autoexposureResult();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->apertureValue && result->shutterSpeed);
    EXPECT_TRUE(result->apertureValue->isEqual(*frameAperture));
    EXPECT_FALSE(result->autoExposureClipped);
    EXPECT_EQ(rig.camera->currentValue(TWLPropertyIdentifier::LightMeterStatus), QVariant(qulonglong(0)));

    // A set f/4 is not undone by the frames that still show the old aperture.
    const auto f4 = Exvara::TWLApertureValue::initWithApproximateDecimalValue(4.0);
    EXPECT_FALSE(waitFor([&](auto done) { rig.camera->setValue(aperture(4.0), TWLPropertyIdentifier::Aperture, done); }));
    // The new shutter speed gets through while the aperture is held, so the protection covers only
    // the property that was set. Waiting for it also makes sure the following check is not made
    // before a frame with the old aperture has arrived.
    ASSERT_TRUE(sendUntilShutter());
    EXPECT_TRUE(isAperture(f4));
    platform::Clock::shared().advance(platform::seconds(2.0));
    // The packet never stopped carrying the old aperture, so with the two seconds over the very
    // next frame brings it back.
    ASSERT_TRUE(sendUntilShutter());
    EXPECT_TRUE(isAperture(frameAperture));
    rig.camera->endLiveViewStream();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !rig.camera->liveViewStreamActive(); }, 10000));
}

TEST(PanasonicCamera, TheDiagnosticsReportNamesTheCameraAndListsLensCapabilitiesAndMenu) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.192");
    ASSERT_TRUE(rig.camera);
    // Before connecting, the report ends after the State heading. Its 11 pieces are seven header
    // lines, an empty one, the heading, and two empty ones, the last of which comes from splitting
    // behind the final line break.
    const QStringList fresh = QString::fromUtf8(rig.camera->generateDiagnosticsReport()).split(QLatin1Char('\n'));
    ASSERT_EQ(fresh.size(), 11);
    EXPECT_EQ(fresh[0].toStdString(), "Camera: Panasonic " + rig.service->model().toStdString());
    EXPECT_TRUE(fresh[1].startsWith("Camera Version: "));
    EXPECT_EQ(fresh[2], "Camera UID: " + rig.service->serialNumber());
    EXPECT_EQ(fresh[3], "Core Build Number: 1");
    EXPECT_TRUE(fresh[6].startsWith("Date Generated: ") && fresh[6].endsWith(" +0000"));
    EXPECT_EQ(fresh.mid(7), (QStringList{"", "-- State --", "", ""}));

    ASSERT_TRUE(rig.connected());
    const QByteArray bytes = rig.camera->generateDiagnosticsReport();
    // Once connected, the report ends with a single line break, unlike the short report above,
    // which ends with two.
    EXPECT_TRUE(bytes.endsWith("\n") && !bytes.endsWith("\n\n"));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), 20);
    // Guards the optional that is read in the next check. That check compares one connected
    // stretch of text, so it fixes the order of the State and Capabilities sections and the empty
    // lines between them.
    ASSERT_TRUE(rig.camera->lastLensStateString());
    EXPECT_TRUE(bytes.contains("\n\n-- State --\n\nLens: " + rig.camera->lastLensStateString()->toUtf8() +
                               "\n\n-- Capabilities --\n\nProtocol Version: " +
                               rig.camera->capabilities()->cameraProtocolVersion.toUtf8() + "\n\nSupported Commands:\n\n"));
    const int menu = int(lines.indexOf("-- Menu --"));
    // The search gives -1 when the heading is missing, so this must pass before the lines after it
    // are indexed. The languages stand two lines below, after an empty one.
    ASSERT_GT(menu, 0);
    EXPECT_TRUE(lines[menu + 2].startsWith("Available Lanugages: "));
    EXPECT_TRUE(lines[menu + 2].contains("en")) << lines[menu + 2].toStdString();
    // The patterns follow the report's own wording, in which a setting is Enabled or Disable and a
    // choice Enabled or Disabled. A change of the text there has to be made here as well. One line
    // is expected for each setting in the menu.
    const int settings = int(lines.filter(QRegularExpression("^(Enabled|Disable) Setting ")).size());
    EXPECT_EQ(settings, int(rig.camera->menuSet()->settings().size()));
    EXPECT_GT(lines.filter(QRegularExpression("^    \\|- (Enabled|Disabled) Choice: ")).size(), 0);
}

TEST(PanasonicCamera, TheStatePollReadsTheBatteryEveryTwoSecondsAndASilentCameraEndsTheConnectionOnAWifiChange) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.193");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    const QByteArray state = panasonicsim::fixture("tz91-getstate.xml");
    // The battery is changed below by replacing this exact text. Without it the replacement would
    // do nothing and every case would fail for a reason hard to see.
    ASSERT_TRUE(state.contains("<batt>3/3</batt>"));
    struct Case {
        const char* battery;
        qulonglong level;
    };
    // No two neighbouring cases share a level, so each wait has to see a real change. The fixture
    // starts at 3/3 and the list returns to it only at the end. The levels are not a count of
    // bars: 2/3 gives 1, 1/3 gives 3 and a full battery 0.
    for (const Case& c : {Case{"2/3", 1}, Case{"1/3", 3}, Case{"1/4", 4}, Case{"3/3", 0}}) {
        SCOPED_TRACE(c.battery);
        // The replacement is made on a copy, since replace changes the array it is called on and
        // the next case needs the original text.
        rig.simulator.script("mode=getstate", {200, QByteArray(state).replace("<batt>3/3</batt>", "<batt>" + QByteArray(c.battery) + "</batt>")});
        // Taken before the clock moves, so the wait below needs a poll caused by this advance and
        // not an earlier one.
        const size_t polls = rig.count("mode=getstate");
        platform::Clock::shared().advance(platform::seconds(PanasonicCamera::statePollInterval));
        ASSERT_TRUE(testsupport::spinUntil([&] { return rig.count("mode=getstate") > polls; }, 5000));
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return rig.camera->currentValue(TWLPropertyIdentifier::BatteryLevel) == QVariant(c.level); }, 5000));
    }

    // A Wi-Fi change asks the camera for its lens; no answer within 2 s ends the connection.
    rig.simulator.script("mode=getinfo&type=lens", {200, {}, 0, true});
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(WiFiReachabilityDidChange));
    // The clock is not advanced here, so the connection has to end without its help.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->connectionState() == TWLCameraConnectionState::NotConnected; }, 5000));
    EXPECT_EQ(rig.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::None);
}

TEST(PanasonicCamera, LiveViewRunsEndToEndOnTheSimulatorsUdpSenderUntilStopstream) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.196");
    ASSERT_TRUE(rig.camera);
    panasonicsim::LiveViewPacket packet;
    packet.jpeg = panasonicsim::makeJPEG(64, 48);
    // Set before connecting, so the sender is ready when the camera asks for the stream. It
    // repeats this one packet, which is why a single expected size is enough.
    rig.simulator.enableLiveViewSender(panasonicsim::makeLiveViewPacket(packet));
    ASSERT_TRUE(rig.connected());

    // The counters are shared with the callbacks, which may still be called while the stream is
    // being ended.
    auto frames = std::make_shared<int>(0);
    auto size = std::make_shared<QSize>();
    auto ended = std::make_shared<bool>(false);
    rig.camera->beginLiveViewStreamWithDelivery(
        [frames, size](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
            ++*frames;
            // A delivery may come without a frame. It is counted but leaves the last known size
            // alone, and ready is called either way so that the next one can follow.
            if (frame) *size = frame->image().size();
            ready();
        },
        nullptr, [ended](auto, const auto&) { *ended = true; });
    // Three frames, not one, because the second and third show that delivery goes on after ready
    // was called.
    ASSERT_TRUE(testsupport::spinUntil([&] { return *frames >= 3; }, 15000))
        << *frames << " frames of " << rig.simulator.liveViewDatagramsSent() << " sent";
    EXPECT_EQ(*size, QSize(64, 48));
    rig.camera->endLiveViewStream();
    ASSERT_TRUE(testsupport::spinUntil([&] { return *ended; }, 10000));
    EXPECT_EQ(rig.count("mode=stopstream"), 1u);
}

TEST(PanasonicCamera, PushedUpdateAndLensEventsOnPort8000AskForTheCurrentMenuAndTheLens) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.195");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    // Listening may begin later than the connection completes, so a push sent at once could find
    // nobody on the port.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->eventListener()->isListening(); }, 10000));
    // The listener is on the address of the interface that reaches the camera.
    const auto listening = TWLNetworkConfigurationHelper::ipAddressOfInterface(rig.camera->eventListener()->lastInterface().value_or(QString()));
    ASSERT_TRUE(listening);
    const struct {
        const char* word;
        std::string query;
    } cases[] = {{"update", "mode=getinfo&type=curmenu"}, {"lens_Atta", "mode=getinfo&type=lens"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Connecting has already sent both queries, so only the increase over this count shows the
        // effect of the push.
        const size_t before = rig.count(c.query);
        const QByteArray body = panasonicsim::eventBody(QString::fromLatin1(c.word));
        // Every case opens a connection of its own, from the simulator's address to the address
        // the listener was found on.
        panasonicsim::EventPusher pusher(QString::fromStdString(rig.simulator.address()), *listening);
        ASSERT_TRUE(pusher.isConnected());
        // The header has to give the length of the body in bytes, as the listener needs it to know
        // where the message ends.
        ASSERT_TRUE(pusher.write(panasonicsim::eventPush(body, "Content-Length: " + QByteArray::number(body.size()) + "\r\n")));
        EXPECT_TRUE(testsupport::spinUntil([&] { return rig.count(c.query) == before + 1; }, 15000)) << rig.sent();
    }
}

TEST(PanasonicCamera, MenuBackedTextsComeFromTheMenuButDriveModeZeroIsTheLibrarysSingleShot) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.193");
    ASSERT_TRUE(rig.camera);
    // The camera's own title for single shots differs from the library's.
    QByteArray menu = panasonicsim::fixture("tz91-allmenu.xml");
    // Both titles for single shots are changed to a text the library does not use. If the menu
    // were asked for drive mode 0, the answer would be "One at a time" and the first case would
    // fail.
    menu.replace(R"(<title id="title_1shoot">Single</title>)", R"(<title id="title_1shoot">One at a time</title>)");
    menu.replace(R"(<title id="title_drvmod_off">Drive Mode Off</title>)", R"(<title id="title_drvmod_off">One at a time</title>)");
    // Has to happen before connecting, since the menu is read during the connection.
    rig.simulator.script("mode=getinfo&type=allmenu", {200, menu});
    ASSERT_TRUE(rig.connected());
    using I = TWLPropertyIdentifier;
    EXPECT_EQ(rig.camera->localizedDisplayNameForProperty(I::DriveMode), QStringLiteral("Drive Mode"));
    // Three sources of a text: mode 0 is named by the library, 106 takes its title from the menu,
    // and 1 matches nothing and gives an empty text.
    const struct {
        I identifier;
        QVariant value;
        QString text;
    } cases[] = {{I::DriveMode, qulonglong(0), "Single"},
                 {I::DriveMode, qulonglong(106), "Burst Shooting: H"},
                 {I::DriveMode, qulonglong(1), ""}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.camera->localizedDisplayValueForValue(c.value, c.identifier), c.text) << c.value.toULongLong();
    // The menu's current drive mode is "normal".
    EXPECT_EQ(rig.camera->localizedDisplayValueForProperty(I::DriveMode), QStringLiteral("Single"));
}

TEST(PanasonicCamera, AChoiceWithAParentIsSentAfterItsParentWhateverTheParentAnswers) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.194");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    // Taken from the values the camera offers instead of being built by hand, so the test also
    // requires that 106 can be set. If it is not offered, the variant stays invalid and the next
    // assertion stops the test.
    QVariant burstHigh;
    for (const QVariant& value : rig.camera->validSettableValuesForProperty(TWLPropertyIdentifier::DriveMode))
        if (value.toLongLong() == 106) burstHigh = value;
    ASSERT_TRUE(burstHigh.isValid());
    const std::string parent = "mode=setsetting&type=drivemode&value=burst";
    // The child's query is the parent's with value2 added. Both are compared as whole texts, so
    // the shared beginning cannot mix them up.
    const std::string child = "mode=setsetting&type=drivemode&value=burst&value2=h";
    // The second run lets the parent fail with status 500. The child is still sent and its answer
    // alone decides the result, so the set succeeds in both runs.
    for (const int parentStatus : {200, 500}) {
        SCOPED_TRACE(parentStatus);
        rig.simulator.script(parent, {parentStatus, panasonicsim::resultAnswer(QStringLiteral("ok"))});
        const size_t before = rig.queries().size();
        EXPECT_FALSE(waitFor([&](auto done) { rig.camera->setValue(burstHigh, TWLPropertyIdentifier::DriveMode, done); }));
        const auto sent = rig.queries();
        // Exactly two new queries, which also guards the indexing below. The clock stands still,
        // so no state poll comes in between.
        ASSERT_EQ(sent.size(), before + 2) << rig.sent();
        EXPECT_EQ(sent[before], parent);
        EXPECT_EQ(sent[before + 1], child);
    }
}

TEST(PanasonicCamera, InANamespaceTheCameraFoundOverPort80ConnectsAndHearsItsEventsOnPort8000) {
    NETNS_PAIR_OR_SKIP(pair);
    testsupport::TestEnvironment env;
    // Declared outside the block so that it lives on after the thread has left the camera's side.
    // A socket stays in the network namespace it was created in, so the servers remain on that
    // side.
    std::unique_ptr<PanasonicHTTPCameraSimulator> simulator;
    {
        // The camera's sockets and threads belong to its side; "cam.cgi" on port 80 as on a real camera.
        netns::Enter cameraSide(pair.b);
        ASSERT_TRUE(cameraSide.entered());
        simulator = std::make_unique<PanasonicHTTPCameraSimulator>("10.88.0.2", 80);
        ASSERT_TRUE(simulator->start());
        ASSERT_TRUE(simulator->startEventServer());
    }
    // The same answers as in the rig, which cannot be used here because it would make the
    // simulator and the camera on one side. These calls go to the object in this process, so it
    // does not matter which side they are made from.
    simulator->setDescription(panasonicsim::deviceDescription("http://10.88.0.2", true, simulator->eventBase()));
    simulator->script(pairingQuery(), {200, "ok,ABC,0"});
    simulator->script("mode=getinfo&type=capability", {200, panasonicsim::fixture("tz91-capability.xml")});
    simulator->script("mode=getinfo&type=allmenu", {200, panasonicsim::fixture("tz91-allmenu.xml")});
    simulator->script("mode=getinfo&type=curmenu", {200, panasonicsim::fixture("tz91-curmenu.xml")});
    simulator->script("mode=getinfo&type=lens", {200, panasonicsim::fixture("tz91-lens.txt")});
    simulator->script("mode=getstate", {200, panasonicsim::fixture("tz91-getstate.xml")});

    // The host's side: the camera object, its sessions and its listener are made here.
    netns::Enter host(pair.a);
    ASSERT_TRUE(host.entered());
    const auto service = PanasonicService::create(panasonictest::ssdpAnswer("http://10.88.0.2:80/dd.xml"), "tests");
    bool resolved = false;
    service->resolveMetadata([&](const auto&, const auto&) { resolved = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return resolved; }, 15000));
    // The port in the address is not part of the host name. Unlike in the rig, no port is added by
    // hand, so the commands go to port 80 by default.
    EXPECT_EQ(service->hostName(), "10.88.0.2");
    const auto camera = std::dynamic_pointer_cast<PanasonicCamera>(service->createCamera());
    ASSERT_TRUE(camera);
    bool done = false;
    std::optional<platform::Error> error;
    camera->connectWithAuthenticationRequestCallback([](const auto&) {}, [] {}, [&](const auto& e, const auto&) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30000));
    ASSERT_FALSE(error) << error->code;
    ASSERT_FALSE(simulator->subscriptions().empty());
    // The address can be written out here, because the pair of namespaces fixes it and it does not
    // depend on the machine.
    EXPECT_EQ(simulator->subscriptions().front().header("CALLBACK"), "<http://10.88.0.1:8000/ios>");

    // A push from the camera reaches the listener on 10.88.0.1:8000.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->eventListener()->isListening(); }, 10000));
    size_t menus = 0;
    const auto countMenus = [&] {
        size_t n = 0;
        for (const auto& request : simulator->requests()) n += request.query == "mode=getinfo&type=curmenu";
        return n;
    };
    // The connection has already asked for the current menu, so the push is measured against this
    // count.
    menus = countMenus();
    std::unique_ptr<panasonicsim::EventPusher> pusher;
    {
        // The connection must be opened from the camera's side so that it crosses the link between
        // the two. Once open, it can be used from the host's side, as the write below does.
        netns::Enter cameraSide(pair.b);
        pusher = std::make_unique<panasonicsim::EventPusher>(QStringLiteral("10.88.0.2"), QStringLiteral("10.88.0.1"));
    }
    ASSERT_TRUE(pusher->isConnected());
    const QByteArray body = panasonicsim::eventBody(QStringLiteral("update"));
    ASSERT_TRUE(pusher->write(panasonicsim::eventPush(body, "Content-Length: " + QByteArray::number(body.size()) + "\r\n")));
    EXPECT_TRUE(testsupport::spinUntil([&] { return countMenus() == menus + 1; }, 15000));
    bool disconnected = false;
    camera->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 15000));
}

TEST(PanasonicCamera, ASwitchToPlaybackWhoseCameraGoesWhileLiveViewEndsStillAnswers1011) {
    testsupport::TestEnvironment env;
    Rig rig("127.0.0.197");
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.connected());
    // The camera takes its time to end live view: the camera object goes meanwhile.
    rig.simulator.script("mode=stopstream", {200, "ok", 5000});
    bool ended = false;
    rig.camera->beginLiveViewStreamWithDelivery([](const auto&, std::function<void()> ready) { ready(); }, nullptr,
                                                [&ended](auto, const auto&) { ended = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->liveViewStreamActive(); }, 10000));
    bool done = false;
    std::optional<platform::Error> error;
    rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, [&](const auto& e) {
        error = e;
        done = true;
    });
    // The request has arrived but its answer is still held back, so the switch is now between its
    // two steps: live view ending, playmode not yet sent.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.count("mode=stopstream") == 1; }, 10000));
    std::weak_ptr<PanasonicCamera> weak = rig.camera;
    rig.camera.reset();
    // Waited for instead of checked at once, because work in progress may hold the camera for a
    // moment. It does have to let go: a pending request must not keep the camera alive for good.
    ASSERT_TRUE(testsupport::spinUntil([&] { return weak.expired(); }, 10000));
    // The completion has to run even though the camera is gone; otherwise the caller of the switch
    // would wait for ever.
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    EXPECT_EQ(code(error), rawValue(TWLErrorCode::GenericProtocolFailure));
    // The second step must not be sent on behalf of a camera object that no longer exists.
    EXPECT_EQ(rig.count("mode=camcmd&value=playmode"), 0u);
}
