// The Panasonic service: made from an SSDP answer (explicit port required),
// its metadata read from the UPnP description the simulator serves, and in a
// network namespace from a real SSDP search.

#include "NetnsSupport.h"
#include "PanasonicTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLSSDPRequestDelegate.h"
#include "TarnwellCore/Discovery/PanasonicSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLSSDPRequest.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using panasonicsim::PanasonicHTTPCameraSimulator;

namespace {

// Outcome of one resolveMetadata call, filled in by the callback that resolve() installs. A
// success leaves `error` empty, just as before the answer, so `done` is what tells a finished
// resolution from a waiting one.
struct Resolution {
    bool done = false;
    std::shared_ptr<TWLCameraDiscoveryService> service;
    std::optional<platform::Error> error;
};

// Starts the resolution and returns without waiting; the caller spins the main loop until `done`,
// because the answer is asked for on the main queue. The lambda holds its own shared_ptr, so an
// answer that comes after a failed assertion has ended the test still writes to live memory.
std::shared_ptr<Resolution> resolve(PanasonicService& service) {
    auto result = std::make_shared<Resolution>();
    service.resolveMetadata(
        [result](const auto& s, const auto& e) {
            result->service = s;
            result->error = e;
            // Set last, so whoever sees `done` finds the service and the error already stored.
            result->done = true;
        },
        platform::DispatchQueue::main());
    return result;
}

QString base(const PanasonicHTTPCameraSimulator& camera) { return QStringLiteral("http://") + camera.hostWithPort(); }

}  // namespace

TEST(PanasonicService, ADescriptionURLWithoutPortOrHostMakesNoService) {
    // The first URL has a host but no port, and HTTP's default of 80 is not filled in. The second
    // has neither.
    EXPECT_FALSE(PanasonicService::create(panasonictest::ssdpAnswer("http://192.168.54.1/dd.xml"), "tests"));
    EXPECT_FALSE(PanasonicService::create(panasonictest::ssdpAnswer("nonsense"), "tests"));
    const auto service = PanasonicService::create(panasonictest::ssdpAnswer("http://192.168.54.1:60606/Server0/ddd"), "tests");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->hostName(), "192.168.54.1");
    EXPECT_EQ(service->ipv4Address(), "192.168.54.1");
    EXPECT_EQ(service->port(), 60606);
    EXPECT_EQ(service->clientName(), "tests");
    // The SSDP answer alone makes the service resolved, since host and port come from its URL. The
    // metadata is a separate state that needs the description to be fetched.
    EXPECT_TRUE(service->serviceHasBeenResolved());
    EXPECT_FALSE(service->metadataHasBeenResolved());
    EXPECT_TRUE(service->description().endsWith(": [unresolved] at 192.168.54.1:60606"));
    // Equality goes by the SSDP answer's USN alone.
    const auto elsewhere = PanasonicService::create(panasonictest::ssdpAnswer("http://192.168.54.9:1/x"), "tests");
    // The opposite of `elsewhere`: that one shares the USN but has another host, port and path,
    // while this one has the same URL and another USN.
    const auto other = PanasonicService::create(panasonictest::ssdpAnswer("http://192.168.54.1:60606/Server0/ddd", "uuid:other"), "t");
    EXPECT_TRUE(service->isEqual(*elsewhere));
    EXPECT_FALSE(service->isEqual(*other));
    // Registered for the Panasonic filter at library start.
    PanasonicSSDPFilter filter;
    const auto answer = panasonictest::ssdpAnswer("http://192.168.54.1:60606/Server0/ddd");
    EXPECT_TRUE(filter.serviceMatchesFilter(*answer));
    // The cast matters: it shows that the filter built this class, not merely some service.
    EXPECT_TRUE(std::dynamic_pointer_cast<PanasonicService>(filter.createServiceFromSSDPService(answer, "tests")));
}

TEST(PanasonicService, TheDescriptionGivesIdentityAndSixURLsAndASecondResolveSendsNothing) {
    testsupport::TestEnvironment env;
    PanasonicHTTPCameraSimulator camera("127.0.0.184");
    ASSERT_TRUE(camera.start());
    // The URLs in the description must name the simulator's own host, because a control URL on a
    // foreign host makes the resolution fail, as the next test shows.
    camera.setDescription(panasonicsim::deviceDescription(base(camera)));
    const auto service = PanasonicService::create(panasonictest::ssdpAnswer(base(camera) + "/dd.xml"), "tests");
    ASSERT_TRUE(service);
    const auto first = resolve(*service);
    ASSERT_TRUE(testsupport::spinUntil([&] { return first->done; }, 15000));
    EXPECT_FALSE(first->error);
    // Comparing the shared pointers checks identity: the callback hands back the very object that
    // was asked, not a copy with the metadata filled in.
    EXPECT_EQ(first->service, service);
    EXPECT_TRUE(service->metadataHasBeenResolved());
    EXPECT_EQ(service->model(), "DC-TZ91 DC2702");
    EXPECT_EQ(service->manufacturer(), "Panasonic");
    EXPECT_EQ(service->cameraId(), "4D454930-0100-1000-8001-A0F459D3C2B4");
    EXPECT_EQ(service->serialNumber(), service->cameraId());
    EXPECT_EQ(service->version(), "D2.91");
    // Six URLs are stored, three for the content directory and three for the connection manager:
    // control, service description and event subscription. Comparing the whole URL also checks
    // that the simulator's port is kept.
    EXPECT_EQ(service->contentControlUrl(), QUrl(base(camera) + "/Server0/CDS_control"));
    EXPECT_EQ(service->contentServiceDescriptionUrl(), QUrl(base(camera) + "/Server0/CDS_SCPD"));
    EXPECT_EQ(service->contentEventSubUrl(), QUrl(base(camera) + "/Server0/CDS_event"));
    EXPECT_EQ(service->connectionControlUrl(), QUrl(base(camera) + "/Server0/CMS_control"));
    EXPECT_EQ(service->connectionServiceDescriptionUrl(), QUrl(base(camera) + "/Server0/CMS_SCPD"));
    EXPECT_EQ(service->connectionEventSubUrl(), QUrl(base(camera) + "/Server0/CMS_event"));
    EXPECT_TRUE(service->description().endsWith(": Panasonic DC-TZ91 DC2702 at 127.0.0.184:" + QString::number(camera.port())));
    camera.stop();  // a second resolution must not need the camera
    const auto second = resolve(*service);
    ASSERT_TRUE(testsupport::spinUntil([&] { return second->done; }, 5000));
    // A request to the stopped simulator would have ended in an error, so an empty one shows that
    // the answer came from what the first resolution stored.
    EXPECT_FALSE(second->error);
}

TEST(PanasonicService, IncompleteOrForeignDescriptionsFailAndLeaveMetadataUnresolved) {
    testsupport::TestEnvironment env;
    PanasonicHTTPCameraSimulator camera("127.0.0.185");
    ASSERT_TRUE(camera.start());
    const QString here = base(camera);
    // One broken description with the words that name it. The words are streamed into the
    // assertions, so a failure inside the loop tells which case it was.
    struct Case {
        const char* what;
        QByteArray description;
    };
    QByteArray foreign = panasonicsim::deviceDescription(here);
    // The replacement changes one URL and leaves the rest complete. If the simulator's text no
    // longer matched, nothing would be replaced, the resolution would succeed and the case would
    // fail at its check for an error.
    foreign.replace((here + "/Server0/CDS_control").toUtf8(), "http://10.9.9.9:60606/Server0/CDS_control");
    QByteArray unparsable = panasonicsim::deviceDescription(here);
    // The searched text is the bare URL, so the tags around it stay and the element is present but
    // empty. The version case below removes its element with the tags.
    unparsable.replace((here + "/Server0/CDS_control").toUtf8(), "");
    QByteArray noVersion = panasonicsim::deviceDescription(here);
    noVersion.replace("<X_FirmVersion>D2.91</X_FirmVersion>", "");
    const Case cases[] = {
        {"no ConnectionManager", panasonicsim::deviceDescription(here, false)},
        {"a control URL on another host", foreign},
        {"an empty control URL", unparsable},
        {"no firmware version", noVersion},
        {"no device", "<root><x/></root>"},
    };
    for (const Case& c : cases) {
        camera.setDescription(c.description);
        // A new service for every case, so that state kept from one description cannot decide the
        // outcome of the next.
        const auto service = PanasonicService::create(panasonictest::ssdpAnswer(here + "/dd.xml"), "tests");
        const auto result = resolve(*service);
        ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }, 15000)) << c.what;
        // An ASSERT and not an EXPECT, because the following check dereferences the optional.
        ASSERT_TRUE(result->error) << c.what;
        EXPECT_EQ(result->error->code, rawValue(TWLErrorCode::GenericProtocolFailure)) << c.what;
        EXPECT_FALSE(service->metadataHasBeenResolved()) << c.what;
        // Nothing partial may be kept. The case with the foreign control URL, for example, still
        // carries a good model and good connection URLs, yet the service shows neither.
        EXPECT_EQ(service->model(), "") << c.what;
        EXPECT_FALSE(service->connectionEventSubUrl()) << c.what;
    }
}

namespace {

// Collects the services a search reports. The finish call is ignored because search() waits for
// the first answer and then ends the request itself by moving the clock.
struct Found : TWLSSDPRequestDelegate {
    std::vector<std::shared_ptr<TWLSSDPService>> services;
    void ssdpRequestDidFindService(TWLSSDPRequest&, const std::shared_ptr<TWLSSDPService>& s) override { services.push_back(s); }
    void ssdpRequestDidFinish(TWLSSDPRequest&) override {}
};

// Searches with the filter's own terms and returns the first answer, or null if none came within
// ten seconds. The result is noted before the clock moves, so the search is brought to its
// time-out in both cases.
std::shared_ptr<TWLSSDPService> search(const PanasonicSSDPFilter& filter) {
    auto request = std::make_shared<TWLSSDPRequest>("en0");
    auto found = std::make_shared<Found>();
    request->setDelegate(found);
    request->beginSearchWithTerms(filter.searchTerms());
    const bool answered = testsupport::spinUntil([&] { return !found->services.empty(); }, 10000);
    // The search ends at its time-out; nothing of it outlives the test.
    platform::Clock::shared().advance(platform::seconds(SSDP::searchTimeout + 1));
    return answered ? found->services.front() : nullptr;
}

}  // namespace

TEST(PanasonicService, InANamespaceTheSSDPAnswerBecomesAServiceOnlyWithAPortInItsLocation) {
    NETNS_PAIR_OR_SKIP(pair);
    testsupport::TestEnvironment env;
    const QString usn = "uuid:4D454930-0100-1000-8001-A0F459D3C2B4::urn:schemas-upnp-org:device:MediaServer:1";
    PanasonicSSDPFilter filter;
    for (const bool withPort : {true, false}) {
        // Declared outside the inner block so that the simulator lives on after the guard for the
        // camera's side has gone. It is destroyed at the end of the round, which lets the next
        // round open port 80 on the same address.
        std::unique_ptr<PanasonicHTTPCameraSimulator> camera;
        {
            // The camera's sockets and threads belong to its side of the pair; it
            // answers commands on port 80 as a real camera does.
            netns::Enter cameraSide(pair.b);
            ASSERT_TRUE(cameraSide.entered());
            camera = std::make_unique<PanasonicHTTPCameraSimulator>("10.88.0.2", 80);
            ASSERT_TRUE(camera->start());
            camera->setDescription(panasonicsim::deviceDescription("http://10.88.0.2"));
            // Both locations lead to the same server, since 80 is the HTTP default. The rounds
            // differ just in whether the port is written out.
            ASSERT_TRUE(camera->startSSDPResponder(withPort ? "http://10.88.0.2:80/dd.xml" : "http://10.88.0.2/dd.xml", usn));
        }
        netns::Enter host(pair.a);
        ASSERT_TRUE(host.entered());
        const auto answer = search(filter);
        ASSERT_TRUE(answer);
        // The filter accepts the answer in both rounds, so the refusal without a port comes from
        // making the service and not from the matching.
        ASSERT_TRUE(filter.serviceMatchesFilter(*answer));
        const auto made = filter.createServiceFromSSDPService(answer, "tests");
        if (!withPort) {
            EXPECT_FALSE(made);
            continue;
        }
        const auto service = std::dynamic_pointer_cast<PanasonicService>(made);
        ASSERT_TRUE(service);
        EXPECT_EQ(service->hostName(), "10.88.0.2");
        EXPECT_EQ(service->port(), 80);
        const auto result = resolve(*service);
        ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }, 15000));
        EXPECT_FALSE(result->error);
        EXPECT_EQ(service->model(), "DC-TZ91 DC2702");
        // This URL has no port and is still accepted: the need for a written port holds for the
        // SSDP location, not for the URLs inside the description.
        EXPECT_EQ(service->connectionEventSubUrl(), QUrl("http://10.88.0.2/Server0/CMS_event"));
    }
}
