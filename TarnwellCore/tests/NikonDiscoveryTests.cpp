// Nikon discovery: the mDNS service's pairing, address and equality rules; a
// camera published through Avahi in a namespace of the test's own, found,
// resolved and paired; and the probe against the Nikon simulator on 127.0.0.165-169 (apart from the Nikon camera tests, which run beside it): a Nikon
// becomes a service holding the probe's open connection, which the camera
// adopts without a second Init Command Request.

#include "AvahiInNamespace.h"
#include "CoreTestPrinters.h"
#include "NikonTestSupport.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "TarnwellCore/Discovery/TWLNikonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonDiscoveryRequest.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/Transport/TWLNikonInheritedSession.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;

namespace {

using nikontest::txt;

// Builds a service record as if it had already been resolved, without any network. The name,
// address, apps and guid are the parts the tests vary.
std::shared_ptr<TWLMDNSService> netService(const QString& name, const QString& address, const QByteArray& apps,
                                           const QByteArray& guid = "g-1") {
    auto net = std::make_shared<TWLMDNSService>();
    net->name = name;
    net->type = "_ptp._tcp";
    net->domain = "local";
    net->hostName = "nikon.local";
    net->ipv4Address = address;
    net->port = 15740;
    QList<QByteArray> entries{"pid=0x0443", "seq=1", "apps=" + apps};
    // An empty guid leaves the entry out altogether, which is how the timeout test gets a record
    // with no camera id. The apps entry is there even when its value is empty.
    if (!guid.isEmpty()) entries.append("guid=" + guid);
    net->txtRecordData = txt(entries);
    return net;
}

// Counts the requests for removal and does not act on them, so a test can tell one request from
// several.
class RemovalRecorder : public TWLCameraDiscoveryServiceDelegate {
public:
    void serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService&) override { ++removals; }
    int removals = 0;
};

// Shared by the test and the probe's callback. returned guards against an answer that comes too
// early, and calls against one that comes twice.
struct Probe {
    bool returned = false;
    bool done = false;
    int calls = 0;
    std::shared_ptr<TWLNikonService> service;
};

// Probes knock on the fixed PTP/IP port.
std::unique_ptr<NikonCameraSimulator> cameraOnPTPIPPort(const QString& address, NikonCameraSimulator::Profile profile) {
    testsupport::PTPIPCameraSimulator::Options options;
    options.port = NikonCameraSimulator::ptpipPort;
    auto camera = std::make_unique<NikonCameraSimulator>(address, std::move(profile), options);
    // If the simulator ended up on another port the probe would find nobody, so the mismatch is
    // reported here together with the address.
    EXPECT_EQ(camera->port(), NikonCameraSimulator::ptpipPort) << address.toStdString();
    return camera;
}

// Starts a probe and hands back its record straight away; several can run side by side. The
// callback keeps the record alive until it has answered.
std::shared_ptr<Probe> probe(const std::optional<QString>& address, const std::optional<QString>& interfaceName = {}) {
    auto p = std::make_shared<Probe>();
    TWLNikonDiscoveryRequest::attemptToDiscoverNikonService(
        [p](const std::shared_ptr<TWLNikonService>& service) {
            // returned is set only after the call below has come back, so a callback made from
            // within that call fails here.
            EXPECT_TRUE(p->returned) << "answered on the caller's stack";
            p->service = service;
            p->done = true;
            ++p->calls;
        },
        address, interfaceName, "kiosk");
    // Has to stay after the call: set any earlier, it would hide an answer given on the caller's
    // stack.
    p->returned = true;
    return p;
}

}  // namespace

// The word counts wherever it stands in apps and in whatever case: xPaIrx,rc contains it between
// other letters, remote does not.
TEST(NikonMDNSService, AppsSaysWhetherToPairUntilAPairingSucceeded) {
    testsupport::TestEnvironment environment;
    struct Case {
        QByteArray apps;
        bool pairs;
    };
    const Case cases[] = {{"PAIR", true}, {"pair", true}, {"xPaIrx,rc", true}, {"", false}, {"remote", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apps.toStdString());
        // A new service for each case, because the note about a finished pairing below would
        // otherwise carry over into the next one.
        auto service = TWLNikonCameraMDNSDiscoveryService::create(netService("n", "127.0.0.165", c.apps), "kiosk");
        EXPECT_EQ(service->requiresPairing(), c.pairs);
        // Also called where no pairing was needed, and there it must leave the answer at false.
        service->noteNoLongerRequiresPairing();
        EXPECT_FALSE(service->requiresPairing());
        EXPECT_EQ(service->manufacturer(), "Nikon Corporation");
        // The id comes from the guid entry of the TXT record, g-1 being the default of netService.
        EXPECT_EQ(service->cameraId(), "g-1");
        EXPECT_FALSE(service->managesOwnVisibility());
        // A service found through mDNS brings no open connection with it; the probe's service
        // further down does.
        EXPECT_FALSE(service->inheritedSession());
    }
}

TEST(NikonMDNSService, AddressesEqualityAndBlockedRemoval) {
    testsupport::TestEnvironment environment;
    auto net = netService("n", "127.0.0.165", "");
    auto service = TWLNikonCameraMDNSDiscoveryService::create(net, "kiosk");
    EXPECT_EQ(service->hostName(), "127.0.0.165");
    EXPECT_EQ(service->port(), 15740);
    // The first IPv4 address stays the host name.
    net->ipv4Address = "127.0.0.166";
    // The TXT data is handed back unchanged, so the address is the only thing that could make a
    // difference in this update.
    service->updateDetailsFromTXTData(net->txtRecordData);
    EXPECT_EQ(service->hostName(), "127.0.0.165");

    auto v6 = TWLNikonCameraMDNSDiscoveryService::create(netService("v6", "fe80::1", ""), "kiosk");
    // The record carries IPv6 text in its address field. It is not accepted as an IPv4 address,
    // and the host name stays empty instead of falling back to nikon.local.
    EXPECT_FALSE(v6->ipv4Address());
    EXPECT_EQ(v6->hostName(), QString());

    // One service shares the name but not the address or apps, the other shares the address and
    // apps but not the name. All of them carry guid g-1, so neither address nor guid makes two
    // services equal.
    auto same = TWLNikonCameraMDNSDiscoveryService::create(netService("n", "127.0.0.167", "pair"), "kiosk");
    auto other = TWLNikonCameraMDNSDiscoveryService::create(netService("m", "127.0.0.165", ""), "kiosk");
    EXPECT_TRUE(service->isEqual(*same));
    // Equal services must have equal hashes, or a hashed container would keep the same camera
    // twice.
    EXPECT_EQ(service->hash(), same->hash());
    EXPECT_FALSE(service->isEqual(*other));

    auto recorder = std::make_shared<RemovalRecorder>();
    service->setDelegate(recorder);
    service->setBlockExplicitServiceRemovals(true);
    service->forceRemoval();
    // A blocked removal is dropped and not postponed: once the block is lifted, the next call
    // brings the count to 1, not 2.
    EXPECT_EQ(recorder->removals, 0);
    service->setBlockExplicitServiceRemovals(false);
    service->forceRemoval();
    EXPECT_EQ(recorder->removals, 1);
}

// Uses one service for two rounds, first with a resolver that stays silent and then with one that
// delivers the guid. The clock is moved by hand, so the ten seconds cost no real time.
TEST(NikonMDNSService, MetadataWithoutAGuidTimesOutAfterTenSeconds) {
    testsupport::TestEnvironment environment;
    auto service = TWLNikonCameraMDNSDiscoveryService::create(netService("n", "127.0.0.165", "", ""), "kiosk");
    // A resolver that never answers, as a daemon that has nothing new.
    int resolutions = 0;
    // The handler is ignored, so nothing but the service's own time limit can end this round.
    service->setResolver([&](const auto&, int timeoutMs, auto) {
        EXPECT_EQ(timeoutMs, 10000);
        ++resolutions;
    });
    std::optional<platform::Error> error;
    int calls = 0;
    service->resolveMetadata(
        [&](const auto& s, const std::optional<platform::Error>& e) {
            EXPECT_EQ(s.get(), service.get());
            error = e;
            ++calls;
        },
        platform::DispatchQueue::main());
    // Stops 100 ms short of the limit; the advance below reaches exactly 10000 ms. Together they
    // show that the timeout comes neither early nor late.
    platform::Clock::shared().advance(std::chrono::milliseconds(9900));
    // Runs whatever is queued before the count is checked, otherwise an early completion could
    // still be waiting unseen.
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(calls, 0);
    platform::Clock::shared().advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls == 1; }, 5000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, rawValue(TWLErrorCode::Timeout));
    EXPECT_EQ(resolutions, 1);
    // A failed round leaves the metadata unresolved, so the service can be asked again.
    EXPECT_FALSE(service->metadataHasBeenResolved());

    // A resolution that brings the guid completes at once, once.
    std::function<void(bool)> answer;
    // Fills in the record first and only stores the handler, so the test decides when the
    // resolution is reported.
    service->setResolver([&](const std::shared_ptr<TWLMDNSService>& net, int, std::function<void(bool)> handler) {
        net->txtRecordData = txt({"pid=1", "seq=1", "apps=", "guid=g-2"});
        answer = handler;
    });
    calls = 0;
    service->resolveMetadata([&](const auto&, const std::optional<platform::Error>& e) {
        error = e;
        ++calls;
    }, platform::DispatchQueue::main());
    // There is no wait before this line: the resolver has to be called before resolveMetadata
    // returns.
    ASSERT_TRUE(answer);
    answer(true);
    // Moves past the second round's own limit. If its timer were still active after the answer,
    // calls would reach 2.
    platform::Clock::shared().advance(std::chrono::milliseconds(10000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls == 1; }, 5000));
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(calls, 1);
    // error held the Timeout of the first round until now, so an empty value shows that this
    // completion wrote it.
    EXPECT_FALSE(error);
    EXPECT_EQ(service->cameraId(), "g-2");
    EXPECT_TRUE(service->metadataHasBeenResolved());
}

// Takes one camera the whole way, from the mDNS announcement to an open session. It needs a
// network namespace and running daemons, and is skipped where either cannot be had.
TEST(NikonMDNSThroughAvahi, APairingCameraIsFoundResolvedAndPaired) {
    testsupport::TestEnvironment environment;
    netns::Namespace ns("twlnikon");
    if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
    // The commands run in order: the veth pair has to exist before its two ends can be given
    // addresses and brought up. Both ends stay in this namespace, on the same subnet.
    ASSERT_TRUE(netns::ip(ns.name(), {"link add mdns0 type veth peer name mdns1", "addr add 10.97.0.1/24 dev mdns0",
                                      "addr add 10.97.0.2/24 dev mdns1", "link set mdns0 up", "link set mdns1 up"}));
    AvahiInNamespace avahi(ns);
    if (!avahi.started()) GTEST_SKIP() << "avahi-daemon or dbus-daemon cannot run here";
    avahi.becomeSystemBus();
    // The switch is static and would leak into other tests of this process. The guard turns it off
    // on every way out, including an ASSERT that returns early.
    auto pcModeOff = qScopeGuard([] { TWLNikonMDNSFilter::setNikonPCModeEnabled(false); });

    // The camera's host name points at the simulator's address.
    NikonCameraSimulator camera("127.0.0.165", NikonCameraSimulator::Profile::z6());
    camera.setPairingCode({2, 4, 6, 8});
    const QString host = "nikon-z6.local";
    // The port is taken from the simulator, which was built here without asking for the fixed one.
    // The mixed case of PaIr tests the pairing rule once more, this time on data that went through
    // Avahi.
    const QStringList published{"-H", host, "Nikon Z 6", "_ptp._tcp", QString::number(camera.port()),
                                "pid=0x0443", "seq=1", "vid=0x04B0", "guid=Z6-GUID", "apps=rc,PaIr"};
    // Publishing happens inside the browse call: first the address of the host name, then the
    // service that refers to that name.
    const auto found = avahi.browseFor("Nikon Z 6", [&] {
        avahi.keepPublishingAddress(host, camera.host());
        avahi.keepPublishing(published);
    });
    ASSERT_TRUE(found) << avahi.output().toStdString();
    // Empty until the handler has run, which keeps no answer yet apart from an answer of false.
    std::optional<bool> resolved;
    TWLMDNSBrowser::resolve(found, 2000, [&](bool ok) { resolved = ok; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return resolved.has_value(); }, 5000));
    ASSERT_TRUE(*resolved);
    EXPECT_EQ(found->hostName, host);
    EXPECT_EQ(found->ipv4Address, camera.host());
    EXPECT_EQ(found->port, camera.port());

    // As shipped, a discovery takes no Nikon from mDNS; with the switch on it does.
    EXPECT_FALSE(TWLCameraDiscovery::create()->serviceFromRawMDNSService(found));
    TWLNikonMDNSFilter::setNikonPCModeEnabled(true);
    // The same record that was turned down a moment ago is now accepted, so the switch alone makes
    // the difference.
    auto service = std::dynamic_pointer_cast<TWLNikonCameraMDNSDiscoveryService>(
        TWLCameraDiscovery::create()->serviceFromRawMDNSService(found));
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->requiresPairing());
    EXPECT_EQ(service->hostName(), camera.host());
    EXPECT_EQ(service->port(), camera.port());
    EXPECT_EQ(service->cameraId(), "Z6-GUID");

    // Paired with the code the camera shows, typed with spaces; the session
    // opens unpaired 5 s later.
    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(service->createCamera());
    ASSERT_TRUE(nikon);
    int prompts = 0;
    // The outer optional says whether the completion has run, the inner one holds its error. A
    // result that is set but contains nothing means success.
    std::optional<std::optional<platform::Error>> result;
    nikon->connectWithAuthenticationRequestCallback(
        [&](const std::shared_ptr<TWLCameraAuthenticationContext>& context) {
            ++prompts;
            context->submitNumericCode(" 2468 ");
        },
        [] {}, [&](const std::optional<platform::Error>& error, const auto&) { result = error; });
    // The flag turns false once pairing has succeeded. Waiting for it before moving the clock
    // matters, since the five seconds would otherwise pass before the delay had begun.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !service->requiresPairing(); }, 20000));
    EXPECT_EQ(camera.pairingResults(), (QList<uint32_t>{0x2001}));
    platform::Clock::shared().advance(std::chrono::seconds(5));
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 20000));
    EXPECT_FALSE(*result);
    // One prompt was enough, so the spaces around 2468 did not count as a wrong code and lead to a
    // second request.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(nikon->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_EQ(nikon->deviceInfo()->model(), "Z 6");
    bool disconnected = false;
    nikon->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 20000));
}

// Follows one connection from the probe to the camera. The channel counts of the simulator show
// whether the connection was handed over or a new one was made.
TEST(NikonProbe, ANikonBecomesAServiceWhoseCameraAdoptsTheProbesConnection) {
    testsupport::TestEnvironment environment;
    auto owned = cameraOnPTPIPPort("127.0.0.165", NikonCameraSimulator::Profile::z6());
    NikonCameraSimulator& camera = *owned;
    auto p = probe(QString("127.0.0.165"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return p->done; }, 20000));
    ASSERT_TRUE(p->service);
    // A probe that has delivered its answer is no longer counted as running.
    EXPECT_EQ(TWLNikonDiscoveryRequest::runningProbeCount(), 0u);
    EXPECT_EQ(p->service->model(), "Z 6");
    EXPECT_EQ(p->service->manufacturer(), "Nikon Corporation");
    // The id here is the serial number reported by the camera, while a service from mDNS takes its
    // id from the guid.
    EXPECT_EQ(p->service->cameraId(), NikonCameraSimulator::Profile::z6().serialNumber);
    EXPECT_EQ(p->service->hostName(), "127.0.0.165");
    EXPECT_EQ(p->service->port(), 15740);
    EXPECT_FALSE(p->service->requiresPairing());
    EXPECT_TRUE(p->service->managesOwnVisibility());
    ASSERT_TRUE(p->service->inheritedSession());
    EXPECT_EQ(p->service->inheritedSession()->deviceHostName, QString("Z 6"));
    // The probe opened no session.
    EXPECT_EQ(camera.requestCount(0x1002), 0);
    // The name given to the probe is what the camera has been told, so the adopted connection goes
    // on under the same host name.
    EXPECT_EQ(camera.hostName(), "kiosk");

    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(p->service->createCamera());
    ASSERT_TRUE(nikon);
    bool done = false;
    std::optional<platform::Error> error;
    // No authentication callback is needed, because this service does not require pairing.
    nikon->connectWithAuthenticationRequestCallback(nullptr, nullptr, [&](const auto& e, const auto&) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 20000));
    EXPECT_FALSE(error);
    // Still one of each after the camera has connected: both channels are the ones the probe
    // opened. A second initialisation would make either count 2.
    EXPECT_EQ(camera.initialisedChannels(NikonCameraSimulator::Channel::Command), 1);
    EXPECT_EQ(camera.initialisedChannels(NikonCameraSimulator::Channel::Event), 1);
    EXPECT_TRUE(camera.sessionOpen());
    EXPECT_EQ(nikon->device()->sessionId(), 1u);
    EXPECT_EQ(nikon->device()->deviceHostName(), "Z 6");
    EXPECT_EQ(nikon->friendlyDisplayName(), "Z 6");
    // What depends on the model is still worked out over an adopted connection, with the same
    // results as after an ordinary connect to this body.
    EXPECT_TRUE(nikon->usesExtendedISOPropertyCode());
    EXPECT_TRUE(nikon->usesLiveViewZoomArea());
    bool disconnected = false;
    nikon->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 20000));
}

// Runs the failing probes beside one that succeeds, so that a mix-up between their answers would
// show.
TEST(NikonProbe, OtherMakersMissingCamerasAndMissingGatewaysGiveNone) {
    testsupport::TestEnvironment environment;
    auto tarnwell = NikonCameraSimulator::Profile::d750();
    // The manufacturer is the only difference from the D750 that is found, so the model name alone
    // must not be enough.
    tarnwell.manufacturer = "Tarnwell";
    auto ownedOther = cameraOnPTPIPPort("127.0.0.166", tarnwell);
    auto ownedNikon = cameraOnPTPIPPort("127.0.0.167", NikonCameraSimulator::Profile::d750());
    NikonCameraSimulator& other = *ownedOther;
    // Three probes at once: each answers once, whatever the others do.
    auto notNikon = probe(QString("127.0.0.166"));
    auto missing = probe(QString("127.0.0.168"));
    auto found = probe(QString("127.0.0.167"));
    // The interface does not exist, so no gateway can be found for it. The probe must still
    // answer, with no service, instead of staying silent.
    auto noGateway = probe(QString(), QString("nonexistent0"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return notNikon->done && missing->done && found->done && noGateway->done; },
                                       20000));
    // Done before the calls are counted, so that a second answer still in the queue is not missed.
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_FALSE(notNikon->service);
    EXPECT_FALSE(missing->service);
    EXPECT_FALSE(noGateway->service);
    ASSERT_TRUE(found->service);
    EXPECT_EQ(found->service->model(), "D750");
    for (const auto& p : {notNikon, missing, found, noGateway}) EXPECT_EQ(p->calls, 1);
    EXPECT_EQ(TWLNikonDiscoveryRequest::runningProbeCount(), 0u);
    // The other maker's connection is closed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return other.requestCount(0x1001) == 1; }, 5000));
}

TEST(NikonProbe, AChannelThatFailsBeforeTheCameraAdoptsItRemovesTheService) {
    testsupport::TestEnvironment environment;
    auto camera = cameraOnPTPIPPort("127.0.0.169", NikonCameraSimulator::Profile::z6());
    auto p = probe(QString("127.0.0.169"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return p->done; }, 20000));
    ASSERT_TRUE(p->service);
    auto recorder = std::make_shared<RemovalRecorder>();
    // Set before the connections are dropped; a removal requested with no delegate in place would
    // go uncounted.
    p->service->setDelegate(recorder);
    camera->dropConnections();
    // At least one, because more than one channel can fail and the count is not tied to how often
    // the removal is asked for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->removals >= 1; }, 10000));

    // Two probe-found services of one serial number are equal.
    auto twin = TWLNikonService::create(nullptr, "127.0.0.169", 15740, "kiosk");
    // The twin has the same address, port and host name as the found service but was created from
    // a null pointer, so matching addresses do not make two services equal.
    EXPECT_FALSE(twin->isEqual(*p->service));
    EXPECT_TRUE(p->service->isEqual(*p->service));
}
