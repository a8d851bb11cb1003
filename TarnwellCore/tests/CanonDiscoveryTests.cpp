// Canon discovery services: the device description's fields and camera-id
// rules, the description fetch from the simulator's HTTP server (once, with
// a 3 s time-out on the Clock), TXT records, equality, and the services the
// Canon filters create through the registered names.

#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Canon/RVEOSCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Canon/RVEOSCameraSSDPDiscoveryService.h"
#include "TarnwellCore/Discovery/ProjectVendorValues.h"
#include "TarnwellCore/Discovery/TWLCanonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLCanonSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonDescriptionServer.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using CanonSSDP = RVEOSCameraSSDPDiscoveryService;
using testsupport::CanonDescriptionServer;

namespace {

// Follows a camera from its announcement to a usable object. For SSDP, a notify packet becomes a
// raw service, the filter turns that into a discovery service, and resolving it fetches and parses
// an XML description that supplies the model, the camera id and the friendly name; for mDNS the
// fields come from the TXT record instead. Parsing is tested on its own first, then through a
// local HTTP server, and the last test joins search, resolution and the camera connection.
// Completions come through the main queue, so each test has to spin the main loop before it looks
// at a result.
TEST(CanonSSDPDescription, FieldsAndCameraIdRules) {
    struct Case {
        const char* name;
        CanonDescriptionServer::Description description;
        const char* model;
        const char* cameraId;
        bool legacy;
    };
    CanonDescriptionServer::Description base;
    // Copies the base description and changes the copy, so each row differs from the base just in
    // what its lambda sets.
    auto with = [&](auto change) {
        auto d = base;
        change(d);
        return d;
    };
    // A target id is split when it has exactly one colon: "a:b" gives "b", whereas "ab" and
    // "a:b:c" are kept whole. With no target id the id comes from the UDN without its "uuid:"
    // prefix, and that fallback is also what marks the camera as a legacy PowerShot.
    const Case cases[] = {
        {"Camera 1.0/ removed", base, "Canon EOS R6", "01234567-89AB-CDEF-0123-456789ABCDEF", false},
        {"plain model", with([](auto& d) { d.modelName = "Canon EOS 2000D"; }), "Canon EOS 2000D",
         "01234567-89AB-CDEF-0123-456789ABCDEF", false},
        {"a:b", with([](auto& d) { d.targetId = "a:b"; }), "Canon EOS R6", "b", false},
        {"ab", with([](auto& d) { d.targetId = "ab"; }), "Canon EOS R6", "ab", false},
        {"a:b:c", with([](auto& d) { d.targetId = "a:b:c"; }), "Canon EOS R6", "a:b:c", false},
        {"UDN", with([](auto& d) { d.targetId.reset(); d.udn = "uuid:1234"; }), "Canon EOS R6", "1234", true},
    };
    for (const Case& c : cases) {
        const auto parsed = CanonSSDP::parseDeviceDescription(CanonDescriptionServer::descriptionXML(c.description));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->model, QString::fromLatin1(c.model)) << c.name;
        EXPECT_EQ(parsed->cameraId, QString::fromLatin1(c.cameraId)) << c.name;
        EXPECT_EQ(parsed->isLegacyPowerShot, c.legacy) << c.name;
        EXPECT_EQ(parsed->friendlyName, QStringLiteral("EOSR6_0123"));
    }
    // Well-formed XML without the expected elements still parses and leaves the fields unset; text
    // that is not XML gives no result at all. Callers have to handle both.
    const auto empty = CanonSSDP::parseDeviceDescription("<root/>");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->model);
    EXPECT_FALSE(empty->cameraId);
    EXPECT_FALSE(CanonSSDP::parseDeviceDescription("not xml <"));
    EXPECT_FALSE(CanonSSDP::parseDeviceDescription(QByteArray(CanonSSDP::maximumDescriptionLength + 1, ' ')));
}

TEST(CanonSSDPDescription, ExternalEntitiesAreNotLoaded) {
    // Declares one entity that points to a local file and one with inline text, and uses both in
    // the model name.
    const QByteArray xxe = "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY secret SYSTEM \"file:///etc/hostname\">"
                           "<!ENTITY inner \"expanded\">]><root><device><modelName>&secret;&inner;</modelName>"
                           "<UDN>uuid:1</UDN></device></root>";
    const auto parsed = CanonSSDP::parseDeviceDescription(xxe);
    // The reference to the file must not make the whole description fail; it just must not bring
    // in the file's content.
    ASSERT_TRUE(parsed);
    // The file is read directly to learn what text must not appear. On a machine where it cannot
    // be opened there is nothing to compare.
    QFile hostname(QStringLiteral("/etc/hostname"));
    if (hostname.open(QIODevice::ReadOnly)) {
        const QString secret = QString::fromUtf8(hostname.readAll()).trimmed();
        // Every string contains the empty string, so an empty file would make the check below fail
        // for no reason.
        if (!secret.isEmpty()) {
            EXPECT_FALSE(parsed->model.value_or(QString()).contains(secret));
        }
    }
}

// The server is the camera's HTTP side: it supplies both the announcement and the description the
// service then fetches.
class CanonSSDPServiceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    std::shared_ptr<CanonSSDP> makeService() {
        auto raw = std::make_shared<TWLSSDPService>(server.notifyPacket());
        // The filter returns the general service type. The cast gives null if the filter made
        // nothing or made another class, which the expectation below reports.
        auto service = std::dynamic_pointer_cast<CanonSSDP>(TWLCanonSSDPFilter().createServiceFromSSDPService(raw, "Kiosk"));
        EXPECT_TRUE(service) << "the Canon SSDP filter creates the registered service";
        return service;
    }
    std::optional<platform::Error> resolve(const std::shared_ptr<CanonSSDP>& service) {
        // The outer optional says whether the callback has run and the inner one whether it
        // brought an error. A single optional could not tell "no answer yet" from "answered
        // without error".
        auto done = std::make_shared<std::optional<std::optional<platform::Error>>>();
        service->resolveMetadata([done](const auto&, const std::optional<platform::Error>& e) { *done = e; },
                                 platform::DispatchQueue::main());
        EXPECT_TRUE(testsupport::spinUntil([&] { return done->has_value(); }));
        return done->value_or(std::nullopt);
    }

    // Declared before the server, so it outlives it when the fixture is destroyed.
    testsupport::TestEnvironment env;
    CanonDescriptionServer server{QStringLiteral("127.0.0.123")};
};

TEST_F(CanonSSDPServiceTest, ResolvesOnceFromTheDescription) {
    auto service = makeService();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->description(), QStringLiteral("RVEOSCameraSSDPDiscoveryService (Not yet resolved)"));
    // Host and port are known before any description is fetched, while the description text still
    // says that the service is unresolved.
    EXPECT_EQ(service->hostName(), QStringLiteral("127.0.0.123"));
    EXPECT_EQ(service->port(), 15740);
    EXPECT_FALSE(resolve(service));
    EXPECT_TRUE(service->metadataHasBeenResolved());
    EXPECT_EQ(service->model(), QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(service->cameraId(), QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"));
    EXPECT_EQ(service->clientName(), QStringLiteral("Kiosk"));
    EXPECT_EQ(service->description(), QStringLiteral("Canon EOS R6 at 127.0.0.123"));
    // A second resolve must complete as well, but from what is already held: the server's count
    // stays at 1.
    EXPECT_FALSE(resolve(service));
    EXPECT_EQ(server.requestCount(), 1);

    // Built from the same server's announcement, yet not equal until it has been resolved too,
    // because equality needs the camera id from the description.
    auto other = makeService();
    EXPECT_FALSE(service->isEqual(*other)) << "no camera id yet";
    EXPECT_FALSE(resolve(other));
    EXPECT_TRUE(service->isEqual(*other));
    auto camera = std::dynamic_pointer_cast<RVEOSCamera>(service->createCamera());
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->friendlyDisplayName(), QStringLiteral("EOSR6_0123"));
}

TEST_F(CanonSSDPServiceTest, ADescriptionThatNeverComesTimesOutAfterThreeSeconds) {
    server.setHoldAnswers(true);
    auto service = makeService();
    auto done = std::make_shared<std::optional<std::optional<platform::Error>>>();
    service->resolveMetadata([done](const auto&, const std::optional<platform::Error>& e) { *done = e; },
                             platform::DispatchQueue::main());
    // The request has to be on its way before the Clock moves, or the 2.9 s could pass before the
    // time-out has started to count.
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.requestCount() == 1; }));
    platform::Clock::shared().advance(platform::seconds(2.9));
    // The main queue runs its blocks in order, so once this one has run, a completion queued by
    // the advance to 2.9 s would have run too. That makes the check for no answer meaningful.
    auto flushed = std::make_shared<bool>(false);
    platform::DispatchQueue::main()->async([flushed] { *flushed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return *flushed; }));
    EXPECT_FALSE(done->has_value());
    // 2.9 s and 0.1 s make the full 3 s at which the time-out must fire.
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return done->has_value(); }));
    ASSERT_TRUE(**done);
    EXPECT_EQ((**done)->code, 1014);
    // A failed fetch counts as resolved too, with an empty camera id. metadataHasBeenResolved()
    // therefore means that the attempt is over, not that the fields are filled.
    EXPECT_TRUE(service->metadataHasBeenResolved());
    EXPECT_TRUE(service->cameraId().isEmpty());
    server.setHoldAnswers(false);
}

TEST(CanonMDNSService, TXTRecordFields) {
    // Builds the DNS TXT layout, in which one length byte precedes each entry: a 12-byte entry is
    // written as the byte 12 and then its text. A single byte limits an entry to 255 bytes.
    auto txt = [](QList<QByteArray> entries) {
        QByteArray data;
        for (const QByteArray& e : entries) data += char(e.size()) + e;
        return data;
    };
    auto raw = std::make_shared<TWLMDNSService>();
    raw->name = "EOS R6";
    raw->type = "_ptp._tcp.";
    raw->hostName = "eos-r6.local";
    raw->ipv4Address = "127.0.0.124";
    raw->port = 15740;
    // The keys come from the constants in ProjectVendorValues, so the test keeps matching if their
    // text changes.
    raw->txtRecordData = txt({QByteArray(ProjectVendorValues::canonMDNSManufacturerKey) + "=Canon Inc.",
                              QByteArray(ProjectVendorValues::canonMDNSModelKey) + "=Canon EOS R6",
                              QByteArray(ProjectVendorValues::canonMDNSCameraIdKey) + "=0123",
                              QByteArray(ProjectVendorValues::canonMDNSSerialNumberKey) + "=9876"});
    ASSERT_TRUE(TWLCanonMDNSFilter().serviceMatchesFilter(*raw));
    auto service = std::dynamic_pointer_cast<RVEOSCameraMDNSDiscoveryService>(
        TWLCanonMDNSFilter().createServiceFromMDNSService(raw, "Kiosk"));
    ASSERT_TRUE(service);
    EXPECT_EQ(service->model(), QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(service->manufacturer(), QStringLiteral("Canon Inc."));
    EXPECT_EQ(service->cameraId(), QStringLiteral("0123"));
    EXPECT_EQ(service->serialNumber(), QStringLiteral("9876"));
    // The friendly name is taken from the host name and not from the service name "EOS R6".
    EXPECT_EQ(service->friendlyName(), QStringLiteral("eos-r6.local"));
    EXPECT_FALSE(service->isLegacyPowerShot());
    bool resolved = false;
    service->resolveMetadata([&](const auto&, const auto& e) { resolved = !e; }, platform::DispatchQueue::main());
    // Checked before the main loop spins again. Callers may rely on the completion not running
    // inside resolveMetadata.
    EXPECT_FALSE(resolved) << "answered after the call returns";
    ASSERT_TRUE(testsupport::spinUntil([&] { return resolved; }));
    EXPECT_TRUE(service->metadataHasBeenResolved());

    // The service reads the same raw object, so replacing its TXT data changes what the next
    // resolve sees. With just the model left, it ends in error 1011 and the camera id becomes
    // empty, although an earlier resolve had succeeded.
    raw->txtRecordData = txt({QByteArray(ProjectVendorValues::canonMDNSModelKey) + "=Canon EOS R6"});
    // Stays empty until the callback runs; 0 would then mean success.
    std::optional<int> code;
    service->resolveMetadata([&](const auto&, const auto& e) { code = e ? e->code : 0; }, platform::DispatchQueue::main());
    ASSERT_TRUE(testsupport::spinUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 1011);
    EXPECT_TRUE(service->cameraId().isEmpty());
}

}  // namespace

// ---- Found by TWLCanonSearching and connected, on the camera's own ports

#include "TarnwellCore/Discovery/TWLCanonSearching.h"
#include "testsupport/canon/CanonCameraSimulator.h"

namespace {

TEST(CanonSearching, FindsTheSimulatorAndConnectsToIt) {
    testsupport::TestEnvironment env;
    const QString address = QStringLiteral("127.0.0.126");
    // The fixed ports (49152, 15740) on this address are one camera: holding
    // the description port keeps other runs of this test off both.
    CanonDescriptionServer description(address, CanonDescriptionServer::cameraPort);
    // start() is tried again until it succeeds, with a long limit, because another run may hold
    // the port for a while.
    ASSERT_TRUE(testsupport::spinUntil([&] { return description.start(); }, 60000)) << "port 49152 stayed taken";
    testsupport::CanonCameraSimulator::CanonOptions options;
    options.address = QHostAddress(address);
    options.port = RVEOSCameraSSDPDiscoveryService::ptpipPort;
    testsupport::CanonCameraSimulator camera(options);
    // Confirms that the simulator listens on the fixed port, since the service made by the search
    // will connect to that one.
    ASSERT_EQ(camera.port(), RVEOSCameraSSDPDiscoveryService::ptpipPort);

    auto searching = std::make_shared<TWLCanonSearching>(
        QString(), [](const std::shared_ptr<TWLSSDPService>& raw) {
            return TWLCanonSSDPFilter().createServiceFromSSDPService(raw, QStringLiteral("Kiosk"));
        });
    TWLCameraDiscoveryServicePtr found;
    bool answered = false;
    // Asks one address directly, so the test does not depend on a multicast announcement arriving.
    searching->attemptToResolveSSDPServiceAtIPAddress(address, platform::DispatchQueue::main(),
                                                      [&](const TWLCameraDiscoveryServicePtr& s) {
                                                          found = s;
                                                          answered = true;
                                                      });
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered; }));
    auto service = std::dynamic_pointer_cast<RVEOSCameraSSDPDiscoveryService>(found);
    ASSERT_TRUE(service);
    auto eos = std::dynamic_pointer_cast<RVEOSCamera>(service->createCamera());
    ASSERT_TRUE(eos);
    // The search may hand over the service before its description has been read, so the model is
    // checked after this wait.
    ASSERT_TRUE(testsupport::spinUntil([&] { return service->metadataHasBeenResolved(); }));
    EXPECT_EQ(service->model(), QStringLiteral("Canon EOS R6"));

    std::optional<std::optional<platform::Error>> connected;
    eos->connectWithAuthenticationRequestCallback(nullptr, nullptr, [&](const auto& e, const auto&) { connected = e; });
    // The device exists only once connecting has begun, hence the null check. The Clock is moved
    // when settling has started, so that the second counts towards it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return eos->ptpDevice() && eos->ptpDevice()->isSettling(); }));
    platform::Clock::shared().advance(platform::seconds(1.0));
    ASSERT_TRUE(testsupport::spinUntil([&] { return connected.has_value(); }));
    // The message is evaluated on failure alone, and then an error is present, so reading through
    // the optional is valid here.
    EXPECT_FALSE(*connected) << (*connected)->localizedDescription().toStdString() << " " << (*connected)->code;
    EXPECT_TRUE(eos->connected());
    // The 16 bytes after the 8-byte packet header are the GUID, built from the camera id
    // 01234567-89AB-CDEF-0123-456789ABCDEF. The first three groups are byte-swapped, so 01234567
    // becomes 67452301, 89AB becomes ab89 and CDEF becomes efcd; the last two groups keep their
    // order.
    EXPECT_EQ(camera.initCommandRequest().mid(8, 16).toHex(), QByteArray("67452301ab89efcd0123456789abcdef"));
    std::optional<std::optional<platform::Error>> closed;
    eos->disconnect([&](const auto& e) { closed = e; }, platform::DispatchQueue::main());
    // The callback writes to a local variable, so the test has to wait for it before returning,
    // and the simulator must still be there to answer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed.has_value(); }));
}

}  // namespace
