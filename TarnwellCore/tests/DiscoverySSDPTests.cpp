// SSDP records, searches, the NOTIFY cache and the discovery filters. The
// multicast cases run between two network namespaces that the test makes:
// the searcher (this test's main thread) in one, the camera (a thread with
// plain sockets) in the other, across a veth pair.

#include "NetnsSupport.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Discovery/PanasonicSSDPFilter.h"
#include "TarnwellCore/Discovery/ProjectVendorValues.h"
#include "TarnwellCore/Discovery/SonyPTPSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLCanonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLCanonSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLHTTPSonySSDPFilter.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Discovery/TWLNikonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLSSDPBrowser.h"
#include "TarnwellCore/Discovery/TWLSSDPRequest.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace TarnwellCore;

namespace {

// Joins the lines and adds two line ends: one closes the last header, the other is the blank line
// that ends the header block. A test passes "\n" as eol to get the same packet with bare line
// feeds.
QByteArray packet(const QStringList& lines, const char* eol = "\r\n") {
    return (lines.join(QString::fromLatin1(eol)) + QString::fromLatin1(eol) + QString::fromLatin1(eol)).toUtf8();
}

// The defaults describe a Canon camera at the responder's address; the filter tests override
// location and server to play other vendors.
QByteArray response(const QString& usn, const QString& location = "http://10.88.0.2:8080/desc.xml",
                    const QString& server = "Linux/4 UPnP/1.0 Canon/1") {
    return packet({"HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "LOCATION: " + location, "SERVER: " + server,
                   "ST: x", "USN: " + usn});
}

QByteArray notify(const QString& usn, const QString& nts, const QString& location = "http://10.88.0.2:8080/d.xml") {
    QStringList lines{"NOTIFY * HTTP/1.1", "HOST: 239.255.255.250:1900", "NT: upnp:rootdevice", "NTS: " + nts,
                      "USN: " + usn};
    // An empty location leaves the header out altogether instead of sending it without a value.
    if (!location.isEmpty()) lines << "LOCATION: " + location;
    return packet(lines);
}

}  // namespace

TEST(SSDPService, ParsesHeadersExpiryAndServiceType) {
    testsupport::TestEnvironment clock;
    // The expiry check below asks for exactly 1800 seconds, so it relies on the shared clock
    // standing still between this reading and the parsing.
    const QDateTime now = platform::Clock::shared().currentDate();
    for (const char* eol : {"\r\n", "\n"}) {
        TWLSSDPService s(packet({"HTTP/1.1 200 OK", "Cache-Control: max-age=1800", "LOCATION:  http://10.0.0.5:49152/d.xml ",
                                 "usn: uuid:1234::urn:schemas-upnp-org:service:ContentDirectory:1", "Server: Canon",
                                 "EMPTY:"},
                                eol));
        // Header names are looked up in lower case however they were sent, and the blanks around
        // the value are trimmed: two before it and one after it here.
        EXPECT_EQ(s.values.value("location"), "http://10.0.0.5:49152/d.xml");
        // A header without a value is not stored at all, so contains() tells a missing value from
        // a present one.
        EXPECT_FALSE(s.values.contains("empty"));
        EXPECT_EQ(s.serviceHost(), "10.0.0.5");
        ASSERT_TRUE(s.expires);
        EXPECT_EQ(now.secsTo(*s.expires), 1800);
        // Type and version come from the end of the USN: after "service:" stand ContentDirectory
        // and 1.
        EXPECT_EQ(s.serviceType, "ContentDirectory");
        EXPECT_EQ(s.serviceVersion, 1u);
    }
    // A lifetime of zero, one that is no number and a directive with two equals signs each leave
    // expires unset, rather than set to the present moment.
    for (const char* cache : {"max-age=0", "max-age=soon", "a=b=3"})
        EXPECT_FALSE(TWLSSDPService(packet({"HTTP/1.1 200 OK", QString("CACHE-CONTROL: ") + cache})).expires) << cache;
    // A device USN has no service part, so the type stays unset and the version falls back to 0.
    const TWLSSDPService device(packet({"NOTIFY * HTTP/1.1", "USN: uuid:abcd::upnp:rootdevice"}));
    EXPECT_FALSE(device.serviceType);
    EXPECT_EQ(device.serviceVersion, 0u);
    // The bytes FF FE are not valid UTF-8. The length is given because the third byte is a zero,
    // which would otherwise end the string. Such a packet yields an empty record, not a failure.
    EXPECT_TRUE(TWLSSDPService(QByteArray("\xFF\xFE\x00", 3)).values.isEmpty());
}

TEST(SSDPService, HeaderLookupAndPacketKinds) {
    // Built to mislead a careless search: the first LOCATION is empty, X-USN merely ends in the
    // wanted name, and the last line has a blank before its colon.
    const QByteArray p = QByteArray("HTTP/1.1 200 OK\r\nLOCATION:\r\nlocation:   http://a/\r\nX-USN: no\r\nUSN : no\r\n");
    // The key carries its colon and matches in any case. The empty first LOCATION is passed over,
    // so the second one supplies the value.
    EXPECT_EQ(SSDP::valueForKey("Location:", p), "http://a/");
    EXPECT_FALSE(SSDP::valueForKey("USN:", p));
    EXPECT_FALSE(SSDP::valueForKey("USN:", QByteArray()));
    EXPECT_EQ(SSDP::kindOfPacket("HTTP/1.1 200 OK\r\n"), SSDP::PacketKind::SearchResponse);
    EXPECT_EQ(SSDP::kindOfPacket("notify * HTTP/1.1\r\n"), SSDP::PacketKind::Announcement);
    // The start of the packet decides its kind: the NOTIFY in the second line changes nothing.
    EXPECT_EQ(SSDP::kindOfPacket("M-SEARCH * HTTP/1.1\r\nNOTIFY"), SSDP::PacketKind::SearchRequest);
    EXPECT_EQ(SSDP::kindOfPacket("GET / HTTP/1.1"), SSDP::PacketKind::Other);
    EXPECT_EQ(SSDP::kindOfPacket(QByteArray()), SSDP::PacketKind::Other);
    // Compared byte for byte, with no blank after the header colons and with the empty line that
    // closes the request.
    EXPECT_EQ(TWLSSDPRequest::searchMessage("urn:x:1"),
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\nMX:3\r\nST:urn:x:1\r\n\r\n");
}

TEST(SSDPService, Equality) {
    const TWLSSDPService a(response("uuid:1::urn:x:service:A:1", "http://10.0.0.9/a.xml"));
    const TWLSSDPService b(response("uuid:2::urn:x:service:B:1", "http://10.0.0.9/b.xml"));
    const TWLSSDPService c(packet({"NOTIFY * HTTP/1.1", "USN: uuid:3"}));
    const TWLSSDPService d(packet({"NOTIFY * HTTP/1.1", "USN: uuid:3"}));
    const TWLSSDPService none1(packet({"NOTIFY * HTTP/1.1"})), none2(packet({"NOTIFY * HTTP/1.1"}));
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_TRUE(c.isEqual(d));
    EXPECT_FALSE(a.isEqual(c));
    // With neither LOCATION nor USN there is nothing to identify a service by, so even two
    // identical packets are unequal.
    EXPECT_FALSE(none1.isEqual(none2));
    // The hash is 0 for a service without LOCATION. Equal services still agree on it, as equality
    // requires.
    EXPECT_EQ(c.hash(), 0u);
}

namespace {

// Found, lost and stopped go into one list, so a test can check their order against each other and
// not just their number.
struct BrowserLog : TWLSSDPBrowserDelegate {
    QStringList events;
    void ssdpBrowserDidDiscoverService(TWLSSDPBrowser&, const std::shared_ptr<TWLSSDPService>& s) override {
        events << "found " + s->USN();
    }
    void ssdpBrowserDidLoseSightOfService(TWLSSDPBrowser&, const std::shared_ptr<TWLSSDPService>& s) override {
        events << "lost " + s->USN();
    }
    void ssdpBrowserDidStopWithError(TWLSSDPBrowser&, const platform::Error&) override { events << "stopped"; }
};

}  // namespace

TEST(SSDPBrowser, CacheRules) {
    TWLSSDPBrowser browser;
    auto log = std::make_shared<BrowserLog>();
    browser.setDelegate(log);
    // Counts the observer's calls apart from the delegate's events, so that a needless
    // notification shows up too.
    int changes = 0;
    browser.setDiscoveredServicesObserver([&] { ++changes; });
    // A search request is another client's question. It is ignored even though this one carries a
    // USN and a LOCATION, which would be enough for a cache entry.
    browser.handleDatagram(packet({"M-SEARCH * HTTP/1.1", "USN: uuid:search", "LOCATION: http://x/"}));
    browser.handleDatagram(notify("uuid:cam", "ssdp:alive"));
    // The USN is the cache key: a second alive for uuid:cam adds no entry and reports nothing,
    // although its LOCATION differs.
    browser.handleDatagram(notify("uuid:cam", "ssdp:alive", "http://10.88.0.3/other.xml"));
    // A goodbye for a USN that was not cached has nothing to remove, so no "lost" is reported.
    browser.handleDatagram(notify("uuid:gone", "ssdp:byebye", ""));
    // Without a LOCATION an announcement is not cached, as there would be no address to reach the
    // service at.
    browser.handleDatagram(notify("uuid:nolocation", "ssdp:alive", ""));
    // Answers to searches enter the same cache as announcements, which makes two entries with
    // uuid:cam.
    browser.handleDatagram(response("uuid:answer"));
    ASSERT_EQ(browser.discoveredServices().size(), 2);
    // The NTS value is matched in any case, and a goodbye needs no LOCATION: the USN alone finds
    // the entry.
    browser.handleDatagram(notify("uuid:cam", "SSDP:BYEBYE", ""));
    EXPECT_EQ(log->events, (QStringList{"found uuid:cam", "found uuid:answer", "lost uuid:cam"}));
    // Two additions and one removal. The four datagrams that changed nothing did not call the
    // observer.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(browser.discoveredServices().first()->USN(), "uuid:answer");
}

// The filters

namespace {

// An inert service that remembers which factory name made it and for which client. Its resolve
// methods drop the completion without calling it, so it cannot serve a test that waits for a
// resolution.
struct TestService : TWLCameraDiscoveryServiceCameraCreation {
    QString kind, client;
    TestService(QString k, QString c) : kind(std::move(k)), client(std::move(c)) {}
    void resolveService(Completion, const platform::DispatchQueuePtr&) override {}
    void resolveMetadata(Completion, const platform::DispatchQueuePtr&) override {}
    void forceRemoval() override {}
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return {}; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return nullptr; }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>&) override {}
    QString clientName() const override { return client; }
    QString model() const override { return {}; }
    QString manufacturer() const override { return {}; }
    QString cameraId() const override { return {}; }
    QString serialNumber() const override { return {}; }
    std::optional<QString> ipv4Address() const override { return std::nullopt; }
    QString hostName() const override { return {}; }
    int64_t port() const override { return 0; }
    bool isEqual(const TWLCameraDiscoveryService&) const override { return false; }
    size_t hash() const override { return 0; }
    std::shared_ptr<TWLCamera> createCamera() override { return nullptr; }
    bool managesOwnVisibility() const override { return false; }
};

// Test stand-ins for the vendor services, registered for the test's length.
struct RegisteredTestServices {
    // These must be the very names under which the filters ask for their makers; with a wrong name
    // the filter would not produce a TestService and kindMade would say "none".
    const QStringList ssdp{"RVEOSCameraSSDPDiscoveryService", "TWLSonyDiscoveredDeviceInfo", "SonyPTPService",
                           "PanasonicService"};
    const QStringList mdns{"RVEOSCameraMDNSDiscoveryService", "TWLNikonCameraMDNSDiscoveryService"};
    RegisteredTestServices() {
        // Registering hands back the maker that was there before, which is kept for the
        // destructor. The lambda copies the name, since the filters call it after this loop is
        // over.
        for (const QString& name : ssdp)
            librarySSDP[name] = TWLDiscoveryServiceFactories::registerSSDPFactory(name, [name](const auto&, const QString& client) {
                return std::make_shared<TestService>(name, client);
            });
        for (const QString& name : mdns)
            libraryMDNS[name] = TWLDiscoveryServiceFactories::registerMDNSFactory(name, [name](const auto&, const QString& client) {
                return std::make_shared<TestService>(name, client);
            });
    }
    // The library's own makers again.
    ~RegisteredTestServices() {
        // Walks the same lists as the constructor, so each name has a saved maker to put back. The
        // registry is shared by the whole process, and later tests would otherwise still get
        // TestService objects.
        for (const QString& name : ssdp) TWLDiscoveryServiceFactories::registerSSDPFactory(name, librarySSDP[name]);
        for (const QString& name : mdns) TWLDiscoveryServiceFactories::registerMDNSFactory(name, libraryMDNS[name]);
    }
    std::map<QString, TWLDiscoveryServiceFactories::SSDPFactory> librarySSDP;
    std::map<QString, TWLDiscoveryServiceFactories::MDNSFactory> libraryMDNS;
};

// A null service, as when no filter matched, also fails the cast and becomes "none", so the tables
// below can name that outcome like the others.
QString kindMade(const TWLCameraDiscoveryServicePtr& service) {
    auto test = std::dynamic_pointer_cast<TestService>(service);
    return test ? test->kind : QStringLiteral("none");
}

}  // namespace

TEST(DiscoveryFilters, SSDPMatchRulesPerVendor) {
    RegisteredTestServices registered;
    // The order counts twice: the first matching filter makes the service, and the checks at the
    // end address Canon as index 0 and Panasonic as index 3.
    std::vector<std::shared_ptr<TWLCameraDiscoverySSDPFilter>> filters{
        std::make_shared<TWLCanonSSDPFilter>(), std::make_shared<TWLHTTPSonySSDPFilter>(),
        std::make_shared<SonyPTPSSDPFilter>(), std::make_shared<PanasonicSSDPFilter>()};
    struct Case {
        const char* name;
        QByteArray packet;
        const char* made;  // the first matching filter's service
    };
    // Two rules about letter case differ: the Canon server name matches as cAnOn and the Sony
    // schema as SCHEMAS, but the Panasonic marker must be spelled exactly. A matching USN is not
    // enough by itself either: Sony PTP also needs a LOCATION, and a media server needs
    // Panasonic's marker in SERVER.
    const Case cases[] = {
        {"Canon service USN", response("uuid:c::urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1",
                                       "http://10.0.0.2/d.xml", "Camera cAnOn/1"),
         "RVEOSCameraSSDPDiscoveryService"},
        {"Canon device USN", response("uuid:c::upnp:rootdevice", "http://10.0.0.2/d.xml", "Canon"), "none"},
        {"Sony HTTP", response("uuid:s::urn:schemas-sony-com:service:ScalarWebAPI:1", "http://10.0.0.3/d", "Sony"),
         "TWLSonyDiscoveredDeviceInfo"},
        {"Sony PTP version 2", response("uuid:s::urn:SCHEMAS-sony-com:service:DigitalImaging:2", "http://10.0.0.4:64321/d", "Sony"),
         "SonyPTPService"},
        {"Sony PTP without location",
         packet({"HTTP/1.1 200 OK", "SERVER: Sony", "USN: uuid:s::urn:schemas-sony-com:service:DigitalImaging:1"}), "none"},
        {"Panasonic", response("uuid:p::urn:schemas-upnp-org:device:MediaServer:1", "http://10.0.0.5/d", "Panasonic-UPnP/1"),
         "PanasonicService"},
        {"Panasonic marker in lower case",
         response("uuid:p::urn:schemas-upnp-org:device:MediaServer:1", "http://10.0.0.5/d", "panasonic-upnp/1"), "none"},
        {"other media server", response("uuid:m::urn:schemas-upnp-org:device:MediaServer:1", "http://10.0.0.6/d", "MiniDLNA"),
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = std::make_shared<TWLSSDPService>(c.packet);
        TWLCameraDiscoveryServicePtr made;
        for (const auto& f : filters)
            if (f->serviceMatchesFilter(*service)) {
                // "kiosk" must travel through the filter into the factory, which the clientName
                // check below proves.
                made = f->createServiceFromSSDPService(service, "kiosk");
                break;
            }
        EXPECT_EQ(kindMade(made), c.made);
        if (made) {
            EXPECT_EQ(made->clientName(), "kiosk");
        }
    }
    EXPECT_EQ(filters[0]->searchTerms().size(), 2);
    EXPECT_EQ(filters[3]->searchTerms(), QStringList{"urn:schemas-upnp-org:device:MediaServer:1"});
}

TEST(DiscoveryFilters, SonyPTPServiceFieldsAndEquality) {
    auto a = std::make_shared<TWLSSDPService>(
        response("uuid:s::urn:schemas-sony-com:service:DigitalImaging:1", "http://10.0.0.4:64321/d.xml"));
    // Same USN as a, but another host and port.
    auto b = std::make_shared<TWLSSDPService>(
        response("uuid:s::urn:schemas-sony-com:service:DigitalImaging:1", "http://10.0.0.7:1/d.xml"));
    // Same host as a, but another USN.
    auto c = std::make_shared<TWLSSDPService>(response("uuid:t", "http://10.0.0.4/d.xml"));
    const auto fa = SonyPTPSSDPFilter::serviceFields(a, "kiosk");
    ASSERT_TRUE(fa);
    EXPECT_EQ(fa->ipv4Address, "10.0.0.4");
    EXPECT_EQ(fa->hostName, "10.0.0.4");
    // The port is fixed and not read from LOCATION, which says 64321 here.
    EXPECT_EQ(fa->port, 15740);
    // The host in LOCATION already gives the address, so the service counts as resolved from the
    // start, while its metadata still has to be fetched.
    EXPECT_TRUE(fa->serviceHasBeenResolved);
    EXPECT_FALSE(fa->metadataHasBeenResolved);
    // The USN decides whether two records are the same source: b matches from a different address,
    // and c does not match from the same one. The client name plays no part.
    EXPECT_TRUE(SonyPTPSSDPFilter::sameSource(*fa, *SonyPTPSSDPFilter::serviceFields(b, "")));
    EXPECT_FALSE(SonyPTPSSDPFilter::sameSource(*fa, *SonyPTPSSDPFilter::serviceFields(c, "")));
    // A file URL without a host gives no address, so there are no fields to return.
    EXPECT_FALSE(SonyPTPSSDPFilter::serviceFields(
        std::make_shared<TWLSSDPService>(response("uuid:s", "file:///no-host")), ""));
}

TEST(DiscoveryFilters, MDNSRulesOnTXTRecords) {
    RegisteredTestServices registered;
    // Builds TXT record data: each item follows one byte holding its length, so "pid=1" becomes
    // the byte 5 and then its five characters. An item must therefore stay below 256 bytes.
    auto txt = [](const QList<QByteArray>& items) {
        QByteArray out;
        for (const QByteArray& i : items) out += char(i.size()) + i;
        return out;
    };
    TWLMDNSService canon;
    // The extra tn entry shows that other keys do not disturb the match.
    canon.txtRecordData = txt({QByteArray(ProjectVendorValues::canonMDNSManufacturerKey) + "=Canon Inc.", "tn=1"});
    TWLMDNSService nikon;
    nikon.txtRecordData = txt({"pid=1", "apps=2", "seq=3"});
    // The Nikon record without "apps": one missing key is enough to fail the match.
    TWLMDNSService almostNikon;
    almostNikon.txtRecordData = txt({"pid=1", "seq=3"});
    TWLMDNSService bare;
    EXPECT_TRUE(TWLCanonMDNSFilter().serviceMatchesFilter(canon));
    EXPECT_FALSE(TWLCanonMDNSFilter().serviceMatchesFilter(nikon));
    EXPECT_FALSE(TWLCanonMDNSFilter().serviceMatchesFilter(bare));
    EXPECT_TRUE(TWLNikonMDNSFilter().serviceMatchesFilter(nikon));
    EXPECT_FALSE(TWLNikonMDNSFilter().serviceMatchesFilter(almostNikon));
    EXPECT_FALSE(TWLNikonMDNSFilter::nikonPCModeEnabled());
    EXPECT_EQ(kindMade(TWLCanonMDNSFilter().createServiceFromMDNSService(std::make_shared<TWLMDNSService>(canon), "k")),
              "RVEOSCameraMDNSDiscoveryService");
    // A string running past the data ends the decoding; a key without "=" has an empty value.
    const auto dict = TWLMDNSService::dictionaryFromTXTRecordData(QByteArray("\x04" "flag" "\x03" "a=1\x7F" "cut", 13));
    // The 13 bytes are 4 and "flag", 3 and "a=1", then 127 and "cut". The last length promises 127
    // bytes where three remain, so decoding stops with two entries. The keys come out sorted, not
    // in the order of the data. The literal is split into pieces because a letter such as "a" or
    // "c" right after \x03 or \x7F would be read as another hex digit.
    EXPECT_EQ(dict.keys(), (QStringList{"a", "flag"}));
    EXPECT_EQ(dict.value("flag"), QByteArray());
}

// Multicast between two namespaces.

namespace {

// A camera in the second namespace: answers every M-SEARCH for its target
// with the responses it was given (unicast to the searcher), and sends
// announcements on request.
class CameraResponder {
public:
    explicit CameraResponder(const netns::Namespace& ns) : ns_(ns) {}
    // The thread must be joined before its std::thread is destroyed, or the program terminates;
    // this also covers a test that leaves early on a failed assertion.
    ~CameraResponder() { stop(); }

    void setAnswers(QHash<QString, QList<QByteArray>> answers) {
        // The responder's thread reads the answers, so they can be replaced while it runs.
        std::lock_guard g(lock_);
        answers_ = std::move(answers);
    }
    bool start() {
        thread_ = std::thread([this] { loop(); });
        // Waits up to 500 times 10 ms, five seconds in all, for the thread to finish its set-up.
        // ready_ says that the set-up ended, and fd_ then says whether it worked.
        for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ready_ && fd_ >= 0;
    }
    void stop() {
        // The loop looks at the flag at least every 20 ms when idle, so the join is short. The
        // joinable test makes a second call, from the destructor, do nothing.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Sent to the group on the veth, from the responder's socket.
    void announce(const QByteArray& datagram) {
        // Called on the test's thread, which may be in the other namespace by then. A socket stays
        // in the namespace it was created in, so the datagram still leaves from the camera's side.
        // It needs a start() that returned true.
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(1900);
        ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
        ::sendto(fd_, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
    // Sent again to the last searcher.
    void answerLastSearcherWith(const QByteArray& datagram) {
        sockaddr_in to;
        {
            // Copies the address under the lock and sends after releasing it. Until a search has
            // arrived the address is all zeros, so a search must come first.
            std::lock_guard g(lock_);
            to = lastSearcher_;
        }
        ::sendto(fd_, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int searchesSeen() const { return searches_; }

private:
    void loop() {
        // Network namespaces belong to a thread, so this one enters before it opens its socket,
        // and the test's main thread stays where it is.
        netns::Enter enter(ns_);
        if (!enter.entered()) {
            // Set on failure as well: start() then returns false at once, with fd_ still -1,
            // instead of waiting out its five seconds.
            ready_ = true;
            return;
        }
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(1900);
        ip_mreq m{};
        ::inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        ::inet_pton(AF_INET, "10.88.0.2", &m.imr_interface);
        // The same interface address serves twice: for joining the group and, further down, for
        // choosing where outgoing multicast leaves.
        in_addr local = m.imr_interface;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0 ||
            ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) {
            ::close(fd_);
            // Marks the failed set-up for start(), and keeps the loop and the final close below
            // from using a closed descriptor.
            fd_ = -1;
        }
        // Comes after the last write to fd_, so a thread that sees ready_ set also sees the final
        // descriptor.
        ready_ = true;
        while (fd_ >= 0 && !stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short time-out brings the loop back to stop_ even when no datagram arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            const QByteArray datagram(buffer, n);
            // Multicast is looped back by default, so this socket hears its own announcements too;
            // the NOTIFY ones are dropped here.
            if (SSDP::kindOfPacket(datagram) != SSDP::PacketKind::SearchRequest) continue;
            // Counted before the replies go out, so a test that needs the replies must wait for
            // them as well as for this number.
            ++searches_;
            // A request without ST gets an empty target, for which the table holds no replies in
            // these tests.
            const QString target = SSDP::valueForKey("ST:", datagram).value_or(QString());
            QList<QByteArray> replies;
            {
                std::lock_guard g(lock_);
                lastSearcher_ = from;
                // Copied under the lock so that sending, below, does not hold up setAnswers.
                replies = answers_.value(target);
            }
            for (const QByteArray& r : replies)
                ::sendto(fd_, r.constData(), size_t(r.size()), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // A reference, so the namespace must outlive the responder and its thread.
    const netns::Namespace& ns_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false};
    std::atomic<int> searches_{0};
    // A plain int: the thread writes it during set-up, and the others read it after ready_ is set.
    int fd_ = -1;
    std::mutex lock_;
    QHash<QString, QList<QByteArray>> answers_;
    sockaddr_in lastSearcher_{};
};

struct RequestLog : TWLSSDPRequestDelegate {
    QStringList found;
    // A count and not a flag, so that finishing twice would be noticed.
    int finished = 0;
    void ssdpRequestDidFindService(TWLSSDPRequest&, const std::shared_ptr<TWLSSDPService>& s) override { found << s->USN(); }
    void ssdpRequestDidFinish(TWLSSDPRequest&) override { ++finished; }
};

}  // namespace

TEST(SSDPMulticast, SearchReportsEachUSNOnceWithinThreeSeconds) {
    NETNS_PAIR_OR_SKIP(pair);
    testsupport::TestEnvironment clock;
    CameraResponder camera(pair.b);
    const QString canonUSN = "uuid:cam1::urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1";
    // The marker comes after the repeated answer: once it is reported, the repeat was passed over.
    const QString marker = "uuid:marker::urn:x:service:M:1";
    // canonUSN answers both targets, which makes four responses with three different USNs.
    camera.setAnswers({{"urn:a:1", {response(canonUSN), response("uuid:cam2::urn:x:service:B:1")}},
                       {"urn:b:1", {response(canonUSN), response(marker)}}});
    ASSERT_TRUE(camera.start());

    // The camera's thread has entered its own namespace already; from here on the sockets of this
    // thread open on the searcher's side.
    netns::Enter enter(pair.a);
    ASSERT_TRUE(enter.entered());
    auto request = std::make_shared<TWLSSDPRequest>("en0");
    auto log = std::make_shared<RequestLog>();
    request->setDelegate(log);
    request->beginSearchWithTerms({"urn:a:1", "urn:b:1"});
    // Waiting for both searches as well as three services shows that one request went out for each
    // term.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera.searchesSeen() == 2 && log->found.size() == 3; }, 5000));
    EXPECT_EQ(log->found, (QStringList{canonUSN, "uuid:cam2::urn:x:service:B:1", marker}));
    // The search time-out follows the shared clock, which this test moves by hand, so real waiting
    // has not ended the search.
    EXPECT_EQ(log->finished, 0);

    // Restarting abandons the running search silently; its USN list starts again.
    request->beginSearchWithTerms({"urn:b:1"});
    // Three from before plus two now: canonUSN is reported a second time because the restarted
    // search has forgotten it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return log->found.size() == 5; }, 5000));
    // 2900 ms stays under the three seconds and must not finish the search; the 200 ms further
    // down bring the total to 3100 and must.
    platform::Clock::shared().advance(std::chrono::milliseconds(2900));
    // Lets anything already queued run first, so that a time-out fired too early would be seen by
    // the next check.
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(log->finished, 0);
    platform::Clock::shared().advance(std::chrono::milliseconds(200));
    // Exactly one finish for two searches: the abandoned one added none.
    ASSERT_TRUE(testsupport::spinUntil([&] { return log->finished == 1; }, 2000));
    EXPECT_FALSE(request->isSearching());

    // After the time-out nothing more is reported.
    camera.answerLastSearcherWith(response("uuid:late"));
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(log->found.size(), 5);
    EXPECT_EQ(log->finished, 1);
}

TEST(SSDPMulticast, BrowserHearsNotifyAliveAndByebye) {
    NETNS_PAIR_OR_SKIP(pair);
    CameraResponder camera(pair.b);
    ASSERT_TRUE(camera.start());
    netns::Enter enter(pair.a);
    ASSERT_TRUE(enter.entered());
    TWLSSDPBrowser browser;
    auto log = std::make_shared<BrowserLog>();
    browser.setDelegate(log);
    std::optional<platform::Error> error;
    ASSERT_TRUE(browser.beginSearchingForServices(&error)) << (error ? error->localizedDescription().toStdString() : "");
    // Starting again while already searching succeeds and leaves the running search in place.
    EXPECT_TRUE(browser.beginSearchingForServices());

    camera.announce(notify("uuid:cam9", "ssdp:alive"));
    // Carries a USN and a LOCATION but is a search, so it must leave no trace. It goes out before
    // the goodbye, and an entry made from it would spoil the exact list of events below.
    camera.announce(packet({"M-SEARCH * HTTP/1.1", "HOST:239.255.255.250:1900", "ST:ssdp:all", "USN: uuid:x",
                            "LOCATION: http://10.88.0.2/"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return log->events.size() == 1; }, 5000));
    // Sent after "found" has been logged, so that the goodbye has an entry to remove.
    camera.announce(notify("uuid:cam9", "ssdp:byebye", ""));
    ASSERT_TRUE(testsupport::spinUntil([&] { return log->events.size() == 2; }, 5000));
    EXPECT_EQ(log->events, (QStringList{"found uuid:cam9", "lost uuid:cam9"}));
    EXPECT_TRUE(browser.discoveredServices().isEmpty());
    browser.stopSearching();
    EXPECT_FALSE(browser.isSearching());
}
