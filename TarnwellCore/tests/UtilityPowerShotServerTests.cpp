// The host playing the phone for a legacy PowerShot camera: a test client plays
// the camera against the servers on 127.0.0.N; the announcements go to a UDP
// listener beside them; time moves by the manual Clock.

#include "LoopbackHttpServer.h"
#include "MainQueueDrain.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotHTTPServer.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <optional>
#include <httplib.h>

#include <future>

using namespace TarnwellCore;

namespace {

// start() gives this port both to the server as its SSDP port and to the listener on the same
// loopback address, so announcements reach the listener instead of the standard SSDP group.
constexpr quint16 kListenerPort = 19009;

// The camera's requests run off the main thread: the handlers hop to it.
template <class F>
auto offMain(F f) {
    // Runs f on a second thread while this one keeps turning the main loop. Calling f here, or
    // blocking on the future, would stall the handlers that hop to the main thread, and the
    // request would wait for its own caller. The zero wait only polls whether f has finished.
    auto future = std::async(std::launch::async, std::move(f));
    testsupport::spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
}

// A status of 0 with an empty body means that no HTTP response came at all, which lets the tests
// tell a stopped server (0) from a path it does not serve (404).
struct Reply {
    int status = 0;
    std::string body;
};

// Each test calls start() first, with a loopback address of its own, so servers and listeners of
// different tests do not meet on the fixed ports. The test then drives the server through
// advance(), datagrams(), get() and post().
class PowerShotServerTest : public ::testing::Test {
protected:
    void start(const QString& address) {
        address_ = address;
        // The environment is built before the server and, in TearDown(), goes after it, so the
        // server never outlives the setup it was created in.
        env_.emplace();
        server_ = LegacyPowerShotHTTPServer::create();
        server_->setAddressProvider([address] { return std::optional<QString>(address); });
        server_->setSSDPBroadcastAddress(address);
        server_->setSSDPPort(kListenerPort);
        ASSERT_TRUE(listener_.bind(QHostAddress(address), kListenerPort));
    }
    void TearDown() override {
        server_.reset();
        env_.reset();
    }

    // Moves the manual clock and then drains the main queue, so that work which fell due has run
    // before the next expectation looks at its effects.
    void advance(double seconds) {
        platform::Clock::shared().advance(platform::seconds(seconds));
        EXPECT_TRUE(transporttest::drainMainQueue());
    }
    // Reads until `expected` datagrams came (bounded), then what else is there.
    QList<QByteArray> datagrams(int expected = 0) {
        // With the default of 0 the condition already holds after the first pass, so the call does
        // not wait for anything to arrive. With a larger count it waits up to the 3000 limit and
        // returns what came; the caller has to check the size itself.
        QList<QByteArray> list;
        const auto drain = [&] {
            while (listener_.hasPendingDatagrams()) {
                // The buffer takes the size of the pending datagram because UDP drops whatever
                // does not fit into the read.
                QByteArray data(int(listener_.pendingDatagramSize()), '\0');
                listener_.readDatagram(data.data(), data.size());
                list.append(data);
            }
            return list.size() >= expected;
        };
        testsupport::spinUntil(drain, 3000);
        EXPECT_TRUE(transporttest::drainMainQueue());  // what the server was still sending
        // This last pass picks up surplus datagrams as well, so a check for exactly 8 also fails
        // when 9 were sent.
        drain();
        return list;
    }
    // The port is a parameter because the device description is served on 49152, apart from the
    // service on 8615 that post() talks to. A failed request gives the default Reply with status
    // 0.
    Reply get(int port, const std::string& path) {
        return offMain([=, this] {
            httplib::Client client(address_.toStdString(), port);
            client.set_connection_timeout(2);
            const auto res = client.Get(path.c_str());
            return res ? Reply{res->status, res->body} : Reply{};
        });
    }
    Reply post(const std::string& path, const std::string& body) {
        return offMain([=, this] {
            httplib::Client client(address_.toStdString(), 8615);
            client.set_connection_timeout(2);
            const auto res = client.Post(path.c_str(), body, "text/xml");
            return res ? Reply{res->status, res->body} : Reply{};
        });
    }

    std::optional<testsupport::TestEnvironment> env_;
    QString address_;
    std::shared_ptr<LegacyPowerShotHTTPServer> server_;
    QUdpSocket listener_;
};

// Counts the datagrams that contain the text, not its occurrences: a datagram that holds it twice
// still adds one.
int count(const QList<QByteArray>& list, const char* text) {
    return int(std::count_if(list.begin(), list.end(), [&](const QByteArray& d) { return d.contains(text); }));
}

}  // namespace

// Follows one connection from start to end: announcements, description documents, the two
// informations from the camera, the status request that completes the handshake, the withdrawal
// and finally the disconnect.
TEST_F(PowerShotServerTest, HandshakeAnnouncesThenCompletesOnTheUsecaseStatus) {
    start("127.0.0.109");
    int completions = 0;
    std::optional<platform::Error> error;
    // The 10 is the time-out in seconds, measured on the manual clock. The completion counts its
    // calls because it must run exactly once, through the later clock moves and the disconnect
    // too.
    server_->handleWantsToConnectToCameraWithClientName("Booth", 10, [&](const auto& e) {
        ++completions;
        error = e;
    });
    EXPECT_TRUE(datagrams().isEmpty());  // the first cycle comes two seconds later
    advance(2.0);
    auto cycle = datagrams(8);
    // Eight fits four announcements sent twice in a row: entries 0 and 1 are equal, 2 and 6 are
    // read as starts of later pairs, and the withdrawal further down counts four.
    ASSERT_EQ(cycle.size(), 8);
    EXPECT_EQ(count(cycle, "NTS: ssdp:alive"), 8);
    EXPECT_EQ(cycle[0], cycle[1]);
    EXPECT_TRUE(cycle[0].startsWith("NOTIFY * HTTP/1.1\r\n"));
    // The empty line ends the header block, and nothing follows it because these messages carry no
    // body.
    EXPECT_TRUE(cycle[0].endsWith("\r\n\r\n"));
    EXPECT_TRUE(cycle[0].contains("Location: http://127.0.0.109:49152/MobileDevDesc.xml\r\n"));
    EXPECT_TRUE(cycle[2].contains(QByteArray("USN: uuid:") + LegacyPowerShotHTTPServer::deviceUUID + "\r\n"));
    EXPECT_TRUE(cycle[6].contains("NT: urn:schemas-canon-com:service:CameraConnectedMobileService:1\r\n"));
    // Another two seconds bring another full cycle: the announcements repeat as long as the
    // handshake is open.
    advance(2.0);
    EXPECT_EQ(datagrams(8).size(), 8);

    const Reply device = get(49152, "/MobileDevDesc.xml");
    EXPECT_EQ(device.status, 200);
    EXPECT_NE(device.body.find("<URLBase>http://127.0.0.109:49152/</URLBase>"), std::string::npos);
    EXPECT_NE(device.body.find("<friendlyName>Booth</friendlyName>"), std::string::npos);
    EXPECT_NE(device.body.find("<modelName>iPhone/iOS 12.1</modelName>"), std::string::npos);
    EXPECT_EQ(get(49152, "/desc_iml/CameraConnectedMobile.xml").status, 200);
    EXPECT_EQ(get(49152, "/desc/CameraConnectedMobile.xml").status, 404);

    // The same empty request is sent three times in this test. It answers Run with nothing known,
    // Run again after the capabilities, and Stop once the camera information is in as well.
    EXPECT_NE(post("/CameraConnectedMobile/UsecaseStatus", "").body.find("<Status>Run</Status>"), std::string::npos);
    // A body that does not parse answers 500 but does not end the handshake: the valid document
    // sent next is accepted with 200.
    EXPECT_EQ(post("/CameraConnectedMobile/CapabilityInfo", "not xml").status, 500);
    EXPECT_EQ(post("/CameraConnectedMobile/CapabilityInfo",
                   "<c><RemoteCapture_Operating>TRUE</RemoteCapture_Operating><Pull_Operating>TRUE</Pull_Operating>"
                   "<GPS_Operating>true</GPS_Operating></c>")
                  .status,
              200);
    const Reply nfc = post("/CameraConnectedMobile/NFCData", "");
    EXPECT_EQ(nfc.status, 404);
    EXPECT_EQ(nfc.body, "<html><body>Not Found.</body></html>");
    // Capability alone: still "Run".
    EXPECT_NE(post("/CameraConnectedMobile/UsecaseStatus", "").body.find("<Status>Run</Status>"), std::string::npos);
    EXPECT_EQ(post("/CameraConnectedMobile/CameraInfo", "<i><CardProtect>TRUE</CardProtect></i>").status, 200);
    // Both informations are in, yet nothing has completed. It takes the next status request, the
    // one answered with Stop, to finish the handshake.
    EXPECT_EQ(completions, 0);
    EXPECT_NE(post("/CameraConnectedMobile/UsecaseStatus", "").body.find("<Status>Stop</Status>"), std::string::npos);
    // The HTTP answer can reach the test before the completion has run, so the count is awaited
    // instead of checked directly.
    ASSERT_TRUE(testsupport::spinUntil([&] { return completions == 1; }));
    EXPECT_FALSE(error);
    EXPECT_TRUE(server_->supportsRemoteCapture());
    EXPECT_TRUE(server_->supportsRemoteFileAccess());
    EXPECT_FALSE(server_->supportsGeotagging());  // "true" is not "TRUE"
    EXPECT_TRUE(server_->storageIsReadOnly());

    // Withdrawn once each; no announcements, no time-out afterwards.
    const auto byebye = datagrams(4);
    EXPECT_EQ(byebye.size(), 4);
    EXPECT_EQ(count(byebye, "NTS: ssdp:byebye"), 4);
    // Four seconds have passed already, so 12 more go well beyond the 10 second time-out and span
    // several two-second cycles. Had either timer survived the handshake, a datagram or a second
    // completion would show here.
    advance(12.0);
    EXPECT_TRUE(datagrams().isEmpty());
    EXPECT_EQ(completions, 1);
    // The servers keep running for the camera's later requests.
    EXPECT_EQ(get(49152, "/MobileDevDesc.xml").status, 200);

    // Disconnecting stops the servers, so the request gets no response (0), and clears the card's
    // read-only state learned from CardProtect. It must not call the connect completion again.
    server_->handleCameraDisconnected();
    EXPECT_EQ(get(49152, "/MobileDevDesc.xml").status, 0);
    EXPECT_FALSE(server_->storageIsReadOnly());
    EXPECT_EQ(completions, 1);
}

TEST_F(PowerShotServerTest, NoCameraWithinTheTimeOutGives1014) {
    start("127.0.0.110");
    // The outer optional tells whether the completion ran, the inner one whether it brought an
    // error. A single optional could not tell success from no answer yet.
    std::optional<std::optional<platform::Error>> result;
    server_->handleWantsToConnectToCameraWithClientName("Booth", 10, [&](const auto& e) { result = e; });
    EXPECT_EQ(post("/CameraConnectedMobile/CapabilityInfo", "<c/>").status, 200);  // one of two informations
    advance(9.9);
    EXPECT_FALSE(result);
    // Empties the listener of the alive announcements. Left there, they would satisfy the wait for
    // four datagrams below before the byebye messages had come.
    datagrams();
    // 9.9 + 0.1 reaches the 10 second limit; the check just before shows that the time-out does
    // not come early.
    advance(0.1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->code, 1014);
    EXPECT_EQ((*result)->userInfo.value(TWLErrorCodeDescriptionKey).toString(), "Timeout waiting for Legacy PowerShot connection");
    EXPECT_EQ(count(datagrams(4), "NTS: ssdp:byebye"), 4);
    EXPECT_EQ(get(49152, "/MobileDevDesc.xml").status, 0);  // torn down
}

TEST_F(PowerShotServerTest, StartFailuresAnswerAtOnce) {
    start("127.0.0.112");
    // Replaces the provider set by start() with one that knows no address, so the services cannot
    // be started.
    server_->setAddressProvider([] { return std::optional<QString>(); });
    std::optional<std::optional<platform::Error>> result;
    server_->handleWantsToConnectToCameraWithClientName("Booth", 10, [&](const auto& e) { result = e; });
    // There is no spinning here on purpose: the completion must have run before the connect call
    // returned.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->code, 1011);
    EXPECT_EQ((*result)->userInfo.value(TWLErrorCodeDescriptionKey).toString(), "Unable to start Legacy PowerShot services");
}

// The roles turn round here: server_ is the client and a loopback server plays the camera. The
// handshake is not started, which leaves port 8615 on this address to that camera.
TEST_F(PowerShotServerTest, ServiceSwitchesPostTheStatusDocuments) {
    start("127.0.0.111");
    testhttp::LoopbackHttpServer camera("127.0.0.111", 8615);
    std::vector<std::string> seen;
    // The request handlers run on the HTTP server's threads while the test reads the list on the
    // main thread, so both sides take this lock.
    std::mutex mutex;
    camera.server().Post("/MobileConnectedCamera/UsecaseStatus", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.get_param_value("Name") + "|" + req.get_header_value("Content-Type") + "|" + req.body);
        res.status = 200;
    });
    // Refuses each disconnect post with 503, which is what makes the power-off case below end in
    // 1011.
    camera.server().Post("/MobileConnectedCamera/DisconnectStatus", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
    });
    ASSERT_TRUE(camera.start());

    const auto queue = platform::DispatchQueue::serial("powershot-test");
    // Holds one call with the error code it should give (0 for none) and the state of the two
    // services after it.
    struct Case {
        std::function<void(TWLErrorCompletion)> call;
        int code;
        bool capture, files;
    };
    const auto s = server_;
    // The cases share one server and depend on their order. As capture/files the state goes
    // on/off, on/on, then off/off after the disconnect, then off/on; the failed power-off leaves
    // it at off/on.
    const Case cases[] = {
        {[&](auto done) { s->setRemoteCaptureServiceEnabled(true, "127.0.0.111", done, queue); }, 0, true, false},
        {[&](auto done) { s->setFileSystemServiceEnabled(true, "127.0.0.111", done, queue); }, 0, true, true},
        {[&](auto done) { s->setDisconnectServiceEnabled(true, "127.0.0.111", done, queue); }, 0, false, false},
        {[&](auto done) { s->setFileSystemServiceEnabled(true, "127.0.0.111", done, queue); }, 0, false, true},
        {[&](auto done) { s->powerOffCameraAtHost("127.0.0.111", done, queue); }, 1011, false, true},
    };
    for (const Case& c : cases) {
        std::atomic<int> code{-1};
        std::atomic<bool> onQueue{false};
        c.call([&](const auto& e) {
            // The queue check is stored before the code because the waiting loop ends as soon as
            // code is no longer -1.
            onQueue = platform::DispatchQueue::current() == queue.get();
            code = e ? e->code : 0;
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return code >= 0; }));
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(onQueue);
        EXPECT_EQ(server_->remoteCaptureServiceRunning(), c.capture);
        EXPECT_EQ(server_->fileAccessServiceRunning(), c.files);
    }
    std::lock_guard lock(mutex);
    // Five calls leave four entries: the power-off goes to the DisconnectStatus route, which
    // records nothing.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "RemoteCapture|text/xml ; charset=utf-8|" + LegacyPowerShotHTTPServer::statusDocument(true).toStdString());
    // The compared prefix is 11 characters long, the ten letters of the name and the separator.
    EXPECT_EQ(seen[2].substr(0, 11), "Disconnect|");
    EXPECT_NE(seen[2].find("<Status>Run</Status>"), std::string::npos);
}
