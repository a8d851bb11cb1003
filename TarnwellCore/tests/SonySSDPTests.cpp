// The Sony HTTP camera found through real SSDP: the simulator answers
// M-SEARCH in one network namespace, the library searches from another.

#include "NetnsSupport.h"
#include "SonyTestSupport.h"

#include "TarnwellCore/Core/TWLSSDPRequestDelegate.h"
#include "TarnwellCore/Discovery/TWLSSDPRequest.h"

using namespace sonytest;

namespace {

// Runs discovery, device creation and connection as one chain over real sockets. The search
// reports services to a recording delegate; the test takes the first one, passes it through the
// Sony filter to get a device, and has that device create the camera. The simulator must be
// answering before the search begins, and its side of the namespace pair is left before the host
// side is entered.
struct Found : TWLSSDPRequestDelegate {
    std::vector<std::shared_ptr<TWLSSDPService>> services;
    void ssdpRequestDidFindService(TWLSSDPRequest&, const std::shared_ptr<TWLSSDPService>& s) override { services.push_back(s); }
    void ssdpRequestDidFinish(TWLSSDPRequest&) override {}
};

}  // namespace

TEST(SonySSDP, ASearchFindsTheCameraWhichThenConnects) {
    NETNS_PAIR_OR_SKIP(pair);
    testsupport::TestEnvironment env;
    std::unique_ptr<Simulator> simulator;
    {
        // The simulator's sockets and threads belong to the camera's side.
        netns::Enter camera(pair.b);
        ASSERT_TRUE(camera.entered());
        simulator = std::make_unique<Simulator>("10.88.0.2");
        ASSERT_TRUE(simulator->start());
        ASSERT_TRUE(simulator->startSSDPResponder());
    }
    netns::Enter host(pair.a);
    ASSERT_TRUE(host.entered());
    TWLHTTPSonySSDPFilter filter;
    auto request = std::make_shared<TWLSSDPRequest>("en0");
    auto found = std::make_shared<Found>();
    // The delegate is in place before the search starts, so no early answer goes unrecorded.
    request->setDelegate(found);
    request->beginSearchWithTerms(filter.searchTerms());
    // The assertion also guards front() below, which is undefined on an empty vector.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !found->services.empty(); }, 10000));
    const auto service = found->services.front();
    ASSERT_TRUE(filter.serviceMatchesFilter(*service));
    auto device = std::dynamic_pointer_cast<TWLSonyDiscoveredDeviceInfo>(filter.createServiceFromSSDPService(service, "tests"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->hostName(), "10.88.0.2");
    EXPECT_EQ(device->cameraId(), simulator->uuid());
    auto camera = std::dynamic_pointer_cast<TWLSonyCamera>(device->createCamera());
    bool done = false;
    std::optional<platform::Error> error;
    camera->connectWithFlags({}, nullptr, nullptr, [&](const auto& e, const auto&) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    EXPECT_FALSE(error);
    EXPECT_TRUE(camera->connected());
    EXPECT_EQ(camera->friendlyDisplayName(), QString::fromUtf8("α7 III"));
    // Clients go before the simulator they talk to. Left to scope exit, the simulator would
    // outlive host, since it is declared earlier.
    request.reset();
    camera.reset();
    device.reset();
    simulator.reset();
}
