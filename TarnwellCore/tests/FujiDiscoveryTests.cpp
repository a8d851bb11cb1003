// The Fujifilm discovery probe and service against the Fujifilm simulator:
// a found camera's connection is handed on to the camera's device, refusing
// cameras become the unconnectable service, and one probe runs at a time.

#include "FujiTestSupport.h"

#include "TarnwellCore/Fuji/FujiCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Fuji/Transport/FujiDiscoveryRequest.h"
#include "testsupport/TestEnvironment.h"

using namespace TarnwellCore;
using namespace fujitest;
using testsupport::PTPIPCameraSimulator;

namespace {

// What a probe reported. The call count tells "answered with no service" from "not answered yet",
// which a null service alone cannot, and it exposes a second answer.
struct Found {
    std::shared_ptr<FujiService> service;
    int calls = 0;
};

// Starts a probe and returns at once. The callback shares ownership of the result, so an answer
// that arrives after the caller has left still has somewhere to go.
std::shared_ptr<Found> probe(const std::optional<QString>& address, const std::optional<QString>& interface = std::nullopt) {
    auto found = std::make_shared<Found>();
    FujiDiscoveryRequest::attemptToDiscoverFujiService(address, interface, "kiosk", [found](const auto& service) {
        found->service = service;
        ++found->calls;
    });
    return found;
}

// True as soon as the probe has answered, including an answer without a service, so callers check
// the service separately.
bool answered(const std::shared_ptr<Found>& found) {
    return testsupport::spinUntil([&] { return found->calls > 0; }, 10000);
}

// Starts the disconnection and returns its pending outcome, which the caller passes to waitFor
// before reusing the service or ending the test.
std::shared_ptr<Outcome> disconnect(const std::shared_ptr<FujiPTPIPDevice>& device) {
    auto out = std::make_shared<Outcome>();
    device->disconnectFromDevice([out](const auto& e) { out->set(e); }, platform::DispatchQueue::main());
    return out;
}

}  // namespace

// Follows one connection from the probe through the service to the device. The simulator's
// connection counts show who opened what: one for probe and first device together, a second for
// the reconnection.
TEST(FujiDiscovery, AFoundCameraHandsItsConnectionToTheCamerasDevice) {
    testsupport::TestEnvironment env;
    FujiCameraSimulator camera(at(171));
    const auto found = probe(address(171));
    ASSERT_TRUE(answered(found));
    const auto service = found->service;
    ASSERT_TRUE(service);
    EXPECT_EQ(service->model(), "X-T4");
    EXPECT_EQ(service->cameraId(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(service->serialNumber(), service->cameraId());
    EXPECT_EQ(service->manufacturer(), "FUJIFILM");
    EXPECT_EQ(service->ipv4Address(), address(171));
    EXPECT_TRUE(service->managesOwnVisibility());
    // Asserted because the next line dereferences it.
    ASSERT_TRUE(service->inheritedSession());
    EXPECT_EQ(service->inheritedSession()->sessionId, 7u);
    // The starting point for the counts below: the probe has opened one connection and sent no
    // request on it.
    EXPECT_EQ(camera.acceptedConnections(), 1);
    EXPECT_TRUE(camera.requests().isEmpty());  // the handshake only

    // The camera's device continues the session: OpenSession first, on the same connection.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto device = FujiPTPIPDevice::create(service);
    device->setDelegate(delegate);
    EXPECT_FALSE(waitFor(connect(device)));
    EXPECT_EQ(camera.acceptedConnections(), 1);
    // Still one initialised command channel, so the device took over the finished handshake and
    // did not repeat it.
    EXPECT_EQ(camera.initialisedChannels(PTPIPCameraSimulator::Channel::Command), 1);
    ASSERT_FALSE(camera.requests().isEmpty());
    EXPECT_EQ(camera.requests().first().code, 0x1002);
    // The same id that the service's inherited session carried.
    EXPECT_EQ(device->sessionId(), 7u);
    EXPECT_EQ(device->deviceHostName(), "X-T4");
    // Handed on, the service holds it no more.
    EXPECT_FALSE(service->inheritedSession());
    // Visibility management ends together with the held session.
    EXPECT_FALSE(service->managesOwnVisibility());
    EXPECT_FALSE(waitFor(disconnect(device)));

    // A reconnection opens a new connection of its own.
    auto again = FujiPTPIPDevice::create(service);
    again->setDelegate(delegate);
    EXPECT_FALSE(waitFor(connect(again)));
    // With no inherited session left, the same service leads to a fresh connection and a fresh
    // handshake, so both counts go from 1 to 2.
    EXPECT_EQ(camera.acceptedConnections(), 2);
    EXPECT_EQ(camera.initialisedChannels(PTPIPCameraSimulator::Channel::Command), 2);
    EXPECT_FALSE(waitFor(disconnect(again)));
}

TEST(FujiDiscovery, RefusingCamerasAreUnconnectableAndClosedPortsNone) {
    testsupport::TestEnvironment env;
    struct Row {
        const char* what;
        int address;
        // Decides whether a simulator is started for the row at all.
        std::optional<PTPIPCameraSimulator::InitAnswer> answer;  // none: nothing listens
        bool unconnectable;
    };
    const Row rows[] = {
        {"Init Fail", 172, PTPIPCameraSimulator::InitAnswer::Fail, true},
        {"reset", 173, PTPIPCameraSimulator::InitAnswer::Reset, true},
        {"closed port", 174, std::nullopt, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Owned by the loop body, so each simulator is gone before the next row begins.
        std::unique_ptr<FujiCameraSimulator> camera;
        if (r.answer) {
            auto profile = at(r.address);
            profile.initAnswer = *r.answer;
            camera = std::make_unique<FujiCameraSimulator>(profile);
        }
        const auto found = probe(address(r.address));
        ASSERT_TRUE(answered(found));
        // Lets a second callback arrive, if there is one, before the count is checked.
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(found->calls, 1);
        if (!r.unconnectable) {
            EXPECT_FALSE(found->service);
            continue;
        }
        ASSERT_TRUE(found->service);
        EXPECT_EQ(found->service->model(), "Fujifilm");
        // The id is fixed and does not depend on the address: both refusing rows expect the same
        // one.
        EXPECT_EQ(found->service->cameraId(), "Fujifilm-Unconnectable");
        EXPECT_EQ(found->service->serialNumber(), "Fujifilm-Unconnectable");
        EXPECT_EQ(found->service->manufacturer(), "FUJIFILM");
        EXPECT_TRUE(found->service->representsUnconnectableCamera());
        EXPECT_TRUE(found->service->managesOwnVisibility());
        // A refused handshake leaves no session to hand on.
        EXPECT_FALSE(found->service->inheritedSession());
    }
}

TEST(FujiDiscovery, NoAddressAnswersNoneAtOnce) {
    testsupport::TestEnvironment env;
    // An empty address, an empty interface and an interface that does not exist. An empty string
    // counts as given, unlike nullopt, and must still end without a service.
    for (const auto& [address, interface] :
         {std::pair<std::optional<QString>, std::optional<QString>>{QString(), std::nullopt},
          {std::nullopt, QString()},
          {std::nullopt, QStringLiteral("no-such-interface0")}}) {
        const auto found = probe(address, interface);
        // Checked without waiting: the callback has to run before the probe call returns.
        EXPECT_EQ(found->calls, 1);
        EXPECT_FALSE(found->service);
    }
}

TEST(FujiDiscovery, AReplacedProbeStillAnswersOnce) {
    testsupport::TestEnvironment env;
    auto silent = at(175);
    // The camera accepts the connection but leaves the handshake unanswered, which keeps the first
    // probe pending until the second one starts.
    silent.answerInit = false;
    FujiCameraSimulator quiet(silent);
    FujiCameraSimulator camera(at(176));
    const auto first = probe(address(175));
    // Makes sure the first probe is really under way. Without this wait the second could replace
    // it before it reached the camera.
    ASSERT_TRUE(testsupport::spinUntil([&] { return quiet.initialisedChannels(PTPIPCameraSimulator::Channel::Command) == 1; }, 10000));
    const auto second = probe(address(176));
    // The silent camera never replies, so this answer comes from being replaced, and it carries no
    // service.
    ASSERT_TRUE(answered(first));
    ASSERT_TRUE(answered(second));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(first->calls, 1);
    EXPECT_FALSE(first->service);
    EXPECT_EQ(second->calls, 1);
    ASSERT_TRUE(second->service);
    EXPECT_EQ(second->service->model(), "X-T4");
}

TEST(FujiDiscovery, TheRegisteredProbeAnswersOnMainOnce) {
    testsupport::TestEnvironment env;
    // The factory finds the probe by name, so registration has to come before the lookup.
    FujiDiscoveryRequest::registerProbe();
    FujiCameraSimulator camera(at(177));
    int calls = 0;
    TWLCameraDiscoveryServicePtr found;
    // Set after the probe call returns. The callback expects it to be true, which proves that the
    // answer was deferred and not given inside the call.
    bool returned = false;
    TWLDiscoveryServiceFactories::probe("FujiDiscoveryRequest", address(177), std::nullopt, "kiosk",
                                        [&](const TWLCameraDiscoveryServicePtr& service) {
                                            EXPECT_TRUE(returned);
                                            EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
                                            found = service;
                                            ++calls;
                                        });
    returned = true;
    // The callback captures locals by reference, so the test must not leave before it has run.
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls > 0; }, 10000));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->model(), "X-T4");

    // Both are reset, or the wait below would pass on the first probe's answer.
    calls = 0;
    returned = false;
    // The request itself answers an empty address at once; through the factory the same answer
    // must still arrive after the call returns.
    TWLDiscoveryServiceFactories::probe("FujiDiscoveryRequest", QString(), std::nullopt, "kiosk",
                                        [&](const TWLCameraDiscoveryServicePtr& service) {
                                            EXPECT_TRUE(returned);
                                            EXPECT_FALSE(service);
                                            ++calls;
                                        });
    returned = true;
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls > 0; }, 10000));
}

// No device is created, so the service alone holds the probe's connection and has to notice its
// loss.
TEST(FujiDiscovery, AHeldConnectionThatFailsAsksForRemoval) {
    testsupport::TestEnvironment env;
    FujiCameraSimulator camera(at(178));
    const auto found = probe(address(178));
    ASSERT_TRUE(answered(found));
    ASSERT_TRUE(found->service);
    auto removals = std::make_shared<RemovalCounter>();
    // Set before the connections are dropped, so the request for removal has a receiver.
    found->service->setDelegate(removals);
    camera.dropConnections();
    ASSERT_TRUE(testsupport::spinUntil([&] { return removals->removals.load() == 1; }, 10000));
}

TEST(FujiService, FieldsEqualityAndDescription) {
    testsupport::TestEnvironment env;
    const auto a = FujiService::create("X-T4", "192.168.0.1", "UID", "kiosk");
    // Differs from the first service in the last argument alone and still counts as equal, with
    // the same hash. The third service differs in its address and is not equal.
    const auto b = FujiService::create("X-T4", "192.168.0.1", "UID", "another kiosk");
    const auto c = FujiService::create("X-T4", "192.168.0.2", "UID", "kiosk");
    EXPECT_EQ(a->port(), 55740);
    EXPECT_EQ(FujiService::liveViewStreamPort, 55742);
    EXPECT_EQ(a->version(), "1.0");
    EXPECT_EQ(a->transport(), TWLCameraTransport::Network);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));
    EXPECT_FALSE(a->managesOwnVisibility());
    // Only the ending is compared; whatever precedes it is left open.
    EXPECT_TRUE(a->description().endsWith(" FUJIFILM X-T4 at 192.168.0.1")) << a->description().toStdString();
    // An empty model is shown as [unknown].
    EXPECT_TRUE(FujiService::create("", "10.0.0.1", "UID", "kiosk")->description().endsWith(" FUJIFILM [unknown] at 10.0.0.1"));
    // The Fujifilm camera registers its maker when the library loads.
    EXPECT_TRUE(std::dynamic_pointer_cast<FujiCamera>(a->createCamera()));

    bool resolved = false;
    // An unconnected service resolves to itself without error, yet the completion is deferred: the
    // flag is still false when the call returns and turns true once the main queue runs.
    a->resolveService([&](const auto& service, const auto& error) {
        EXPECT_EQ(service.get(), a.get());
        EXPECT_FALSE(error);
        resolved = true;
    }, platform::DispatchQueue::main());
    EXPECT_FALSE(resolved);
    ASSERT_TRUE(testsupport::spinUntil([&] { return resolved; }, 5000));
}
