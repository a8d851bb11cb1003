// The Olympus request handler and service against the Olympus simulator.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using olympussim::OlympusCameraSimulator;
using Parameters = TWLOlympusRequestHandler::Parameters;

namespace {

// Runs the Olympus request handler and service against a simulated camera on loopback addresses.
// Each test scripts the simulator's answers before starting it, points a service at its port, and
// then waits on the main loop, because the callbacks arrive on the main queue. Answer and
// Resolution hold what a callback delivered, shared with the callback so that a late call still
// has somewhere to write. The request tests cover URLs, methods, order and timeouts; the service
// tests cover resolution, which asks for the command list first and the camera information second.
struct Answer {
    bool done = false;
    std::optional<platform::Error> error;
    std::optional<TWLOlympusRequestHandler::HeaderFields> headers;
    std::optional<QByteArray> body;
};

// The callback holds its own reference to the answer, so the object outlives a test that gave up
// waiting. done is set last, after the other fields are filled.
TWLOlympusRequestHandler::Callback recordInto(std::shared_ptr<Answer> answer) {
    return [answer](const auto& error, const auto& headers, const auto& body) {
        EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
        answer->error = error;
        answer->headers = headers;
        answer->body = body;
        answer->done = true;
    };
}

std::shared_ptr<TWLOlympusService> serviceFor(const OlympusCameraSimulator& camera) {
    auto service = TWLOlympusService::create(camera.host(), "kiosk");
    // The simulator does not listen on the default port 80, so the port has to be set before the
    // first request.
    service->setPort(camera.port());
    return service;
}

struct Resolution {
    bool done = false;
    std::shared_ptr<TWLCameraDiscoveryService> service;
    std::optional<platform::Error> error;
};

// Makes the asynchronous resolution look like a plain call. The shared result stays alive inside
// the callback, so a second answer is still noticed after the function has returned.
Resolution resolve(const std::shared_ptr<TWLOlympusService>& service) {
    auto result = std::make_shared<Resolution>();
    service->resolveServiceAndMetadata(
        [result](const auto& s, const auto& error) {
            EXPECT_FALSE(result->done) << "answered twice";
            *result = {true, s, error};
        },
        platform::DispatchQueue::main());
    // Waiting this way keeps the main queue running; a blocking wait on the main thread would keep
    // the callback from being delivered.
    EXPECT_TRUE(testsupport::spinUntil([&] { return result->done; }, 15000));
    return *result;
}

}  // namespace

TEST(OlympusRequest, URLsEncodePlusAndBlanksButKeepAmpersandAndEquals) {
    auto service = TWLOlympusService::create("192.168.0.10", "kiosk");
    // A plus sign becomes %2B, since many servers read a bare one as a blank, and a blank becomes
    // %20. Slash, question mark, ampersand and equals stay as they are, and other characters are
    // written as UTF-8 bytes, é as %C3%A9.
    const struct {
        Parameters parameters;
        const char* expected;
    } cases[] = {
        {{}, "http://192.168.0.10/get_caminfo.cgi"},
        {{{"mode", "rec"}}, "http://192.168.0.10/get_caminfo.cgi?mode=rec"},
        {{{"diff", "+0530"}, {"utctime", "20260115T132820"}},
         "http://192.168.0.10/get_caminfo.cgi?diff=%2B0530&utctime=20260115T132820"},
        {{{"DIR", "/DCIM/100OLYMP"}, {"v", "a&b=c d?e"}},
         "http://192.168.0.10/get_caminfo.cgi?DIR=/DCIM/100OLYMP&v=a&b=c%20d?e"},
        {{{"v", "caf\u00e9<"}}, "http://192.168.0.10/get_caminfo.cgi?v=caf%C3%A9%3C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWLOlympusRequestHandler::urlForEndpoint("get_caminfo.cgi", *service, c.parameters).toEncoded().toStdString(),
                  c.expected);
    // Port 80 is left out of the URLs above; another port has to appear in them.
    service->setPort(8080);
    EXPECT_EQ(service->urlForEndpoint("exec_pwoff.cgi").toString(), "http://192.168.0.10:8080/exec_pwoff.cgi");
}

TEST(OlympusRequest, StatusesBodiesAndMethods) {
    // Declared first and so destroyed last, after the simulator, the service and the handler.
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.201");
    camera.script("get_imglist.cgi", {404, "missing", {{"X-Test", "yes"}}});
    camera.script("get_thumbnail.cgi", {.status = 200});
    ASSERT_TRUE(camera.start());
    auto service = serviceFor(camera);
    TWLOlympusRequestHandler handler;

    auto notFound = std::make_shared<Answer>();
    handler.performRequest("get_imglist.cgi", *service, {{"DIR", "/DCIM"}}, recordInto(notFound));
    auto empty = std::make_shared<Answer>();
    // An empty body still makes a GET; a body with content, as in the next request, makes a POST.
    handler.performRequest("get_thumbnail.cgi", *service, {}, recordInto(empty), QByteArray());
    auto posted = std::make_shared<Answer>();
    handler.performRequest("set_camprop.cgi", *service, {{"com", "set"}, {"propname", "isospeedvalue"}},
                           recordInto(posted), "<set><value>400</value></set>");
    ASSERT_TRUE(testsupport::spinUntil([&] { return notFound->done && empty->done && posted->done; }, 15000));

    ASSERT_TRUE(notFound->error);
    EXPECT_EQ(notFound->error->code, rawValue(TWLErrorCode::GenericProtocolFailure));
    // The HTTP status travels in the error under the key used for PTP response codes, so callers
    // read both kinds of failure in one way.
    EXPECT_EQ(notFound->error->userInfo.value(TWLPTPResponseCodeKey).toUInt(), 404u);
    // An error status does not discard the reply: body and headers are delivered beside the error.
    EXPECT_EQ(notFound->body, "missing");
    ASSERT_TRUE(notFound->headers);
    EXPECT_EQ(notFound->headers->value("X-Test"), "yes");
    EXPECT_FALSE(empty->error);
    // value_or tells a body that is present but empty from one that is absent; an absent one would
    // compare as "x".
    EXPECT_EQ(empty->body.value_or("x"), QByteArray());
    EXPECT_FALSE(posted->error);

    // The requests can be checked by position because one handler sends them in the order they
    // were made.
    const auto requests = camera.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "DIR=/DCIM");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].method, "POST");
    // The parameters stay in the URL for a POST too; the body carries nothing but the XML.
    EXPECT_EQ(requests[2].query, "com=set&propname=isospeedvalue");
    EXPECT_EQ(requests[2].body, "<set><value>400</value></set>");
}

TEST(OlympusRequest, OneHandlersRequestsReachTheCameraOneAtATimeInOrder) {
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.202");
    camera.script("get_caminfo.cgi", {200, "<caminfo/>", {}, 30});
    ASSERT_TRUE(camera.start());
    auto service = serviceFor(camera);
    TWLOlympusRequestHandler handler;
    int done = 0;
    std::vector<int> order;
    // All six are handed over without waiting, so it is the handler that has to queue them.
    for (int i = 0; i < 6; ++i)
        handler.performRequest("get_caminfo.cgi", *service, {{"n", QString::number(i)}},
                               [&, i](const auto& error, const auto&, const auto&) {
                                   EXPECT_FALSE(error);
                                   order.push_back(i);
                                   ++done;
                               });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done == 6; }, 20000));
    // Counted at the camera: no two requests were open there at the same time, which the order of
    // the callbacks alone would not show.
    EXPECT_EQ(camera.mostConcurrent(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(OlympusRequest, ACameraThatNeverAnswersTimesOut) {
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.203");
    camera.script("get_caminfo.cgi", {200, {}, {}, 0, true});
    ASSERT_TRUE(camera.start());
    auto service = serviceFor(camera);
    TWLOlympusRequestHandler handler;
    auto answer = std::make_shared<Answer>();
    // The longer overload takes the timeout, here 0.2, then the body and the queue for the
    // callback.
    handler.performRequest("get_caminfo.cgi", *service, {}, 0.2, {}, platform::DispatchQueue::main(), recordInto(answer));
    ASSERT_TRUE(testsupport::spinUntil([&] { return answer->done; }, 15000));
    EXPECT_TRUE(answer->error);
    // Headers and body are absent, not empty, when no reply came. That separates a timeout from an
    // error status, which delivers both.
    EXPECT_FALSE(answer->headers);
    EXPECT_FALSE(answer->body);
}

TEST(OlympusService, ResolvesTheCommandListThenTheCameraInformation) {
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.204");
    ASSERT_TRUE(camera.start());
    auto service = serviceFor(camera);
    // The address is known from the start, so the service itself counts as resolved; just its
    // metadata needs requests.
    EXPECT_TRUE(service->serviceHasBeenResolved());
    EXPECT_FALSE(service->metadataHasBeenResolved());
    // section(':', 2) takes everything after the second colon, which leaves out the leading parts
    // of the description.
    EXPECT_EQ(service->description().section(':', 2).trimmed().toStdString(), "[unresolved] at 127.0.0.204");

    const auto resolution = resolve(service);
    EXPECT_FALSE(resolution.error);
    EXPECT_EQ(resolution.service, service);
    EXPECT_TRUE(service->metadataHasBeenResolved());
    EXPECT_EQ(camera.endpoints(), (std::vector<std::string>{"get_commandlist.cgi", "get_caminfo.cgi"}));
    ASSERT_TRUE(service->deviceInfo());
    EXPECT_EQ(service->model(), "E-M1 II");
    EXPECT_EQ(service->manufacturer(), "Olympus");
    // No Wi-Fi network in tests: the synthetic serial number.
    EXPECT_EQ(service->serialNumber(), "OlympusE-M1 IIv4.10");
    EXPECT_EQ(service->cameraId(), service->serialNumber());
    EXPECT_EQ(service->deviceInfo()->suggestedLiveViewSize(), "1280x0720");
    EXPECT_EQ(service->deviceInfo()->host(), "127.0.0.204");
    EXPECT_EQ(service->ipv4Address(), "127.0.0.204");
    EXPECT_EQ(service->transport(), TWLCameraTransport::Network);
    EXPECT_TRUE(service->description().endsWith(": E-M1 II at 127.0.0.204"));

    // Resolved once: a second resolution sends nothing.
    EXPECT_FALSE(resolve(service).error);
    // Still the two requests of the first resolution; the second one was answered from what is
    // already stored.
    EXPECT_EQ(camera.requests().size(), 2u);
}

TEST(OlympusService, AFailedCommandListEndsResolutionWithoutAskingForCameraInformation) {
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.205");
    camera.script("get_commandlist.cgi", {.status = 404, .body = "no"});
    ASSERT_TRUE(camera.start());
    auto service = serviceFor(camera);
    const auto resolution = resolve(service);
    ASSERT_TRUE(resolution.error);
    EXPECT_EQ(resolution.error->code, rawValue(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(resolution.error->userInfo.value(TWLPTPResponseCodeKey).toUInt(), 404u);
    EXPECT_EQ(resolution.error->userInfo.value("PTPResponseDescription").toString(), "Error");
    // A failed attempt also sets this flag, so it means that resolution has ended. Check the error
    // or deviceInfo() to learn whether it succeeded.
    EXPECT_TRUE(service->metadataHasBeenResolved());
    EXPECT_FALSE(service->deviceInfo());
    EXPECT_EQ(camera.endpoints(), (std::vector<std::string>{"get_commandlist.cgi"}));
}

TEST(OlympusService, TheCommandListWaitsThreeSecondsAtMost) {
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.206");
    camera.script("get_commandlist.cgi", {200, {}, {}, 0, true});
    ASSERT_TRUE(camera.start());
    auto service = serviceFor(camera);
    const auto resolution = resolve(service);
    EXPECT_TRUE(resolution.error);
    // The timeout ends resolution just as the 404 does: the camera information is not requested.
    EXPECT_EQ(camera.endpoints(), (std::vector<std::string>{"get_commandlist.cgi"}));
}

TEST(OlympusService, EqualityNeedsTheSameHostAndModel) {
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera("127.0.0.207");
    ASSERT_TRUE(camera.start());
    auto first = serviceFor(camera), second = serviceFor(camera);
    // The hosts match, but no model is known yet, and two unknown models do not count as equal.
    // One resolved side is not enough either.
    EXPECT_FALSE(first->isEqual(*second));
    ASSERT_FALSE(resolve(first).error);
    EXPECT_FALSE(first->isEqual(*second));
    ASSERT_FALSE(resolve(second).error);
    EXPECT_TRUE(first->isEqual(*second));
    // Equal services must have equal hashes, or hashed containers would treat them as different
    // cameras.
    EXPECT_EQ(first->hash(), second->hash());
    EXPECT_FALSE(first->isEqual(*TWLOlympusService::create("127.0.0.208", "kiosk")));
}

TEST(OlympusService, DiscoveryMakesTheServiceForADottedAddress) {
    // The service class is chosen by its name as a string, so renaming the class means changing
    // that string as well.
    const auto service = TWLDiscoveryServiceFactories::createForHost("TWLOlympusService", "192.168.0.10", "kiosk");
    ASSERT_TRUE(std::dynamic_pointer_cast<TWLOlympusService>(service));
    EXPECT_EQ(service->hostName(), "192.168.0.10");
    // No port was given, so this is the HTTP default that the other tests replace with setPort().
    EXPECT_EQ(service->port(), 80);
    EXPECT_EQ(service->clientName(), "kiosk");
}
