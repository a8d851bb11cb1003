// Manual discovery of Olympus, Nikon and Fuji cameras through the library's
// vendor probes: the Olympus simulator over HTTP (the service told its port),
// and PTP/IP camera simulators on the Nikon and Fuji ports, on 127.0.0.N for
// the providers and at an interface's gateway (two network namespaces) for
// the gateway searches.

#include "NetnsSupport.h"
#include "TestCamera.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/CameraManualDiscoveryImplementation.h"
#include "TarnwellCore/Discovery/TWLCameraDescriptor.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLFujiDirectSearching.h"
#include "TarnwellCore/Discovery/TWLNikonSearching.h"
#include "TarnwellCore/Discovery/TWLOlympusSearching.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiDiscoveryRequest.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonDiscoveryRegistration.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/fuji/FujiCameraSimulator.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QNetworkReply>
#include <map>
#include <mutex>
#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// The probes dial these fixed ports, so simulators running at the same time are kept apart by
// address and not by port.
constexpr quint16 kNikonPort = 15740;
constexpr quint16 kFujiPort = 55740;

// A vendor service as the test probes make it: a model, and a camera for it.
class ProbedService : public TWLCameraDiscoveryServiceCameraCreation, public std::enable_shared_from_this<ProbedService> {
public:
    using Resolver = std::function<std::optional<platform::Error>(ProbedService&)>;
    ProbedService(QString host, QString model, Resolver resolver = {})
        : host_(std::move(host)), model_(std::move(model)), resolver_(std::move(resolver)) {}
    void resolveService(Completion c, const platform::DispatchQueuePtr& q) override { finish(std::move(c), q, std::nullopt); }
    void resolveMetadata(Completion c, const platform::DispatchQueuePtr& q) override {
        finish(std::move(c), q, resolver_ ? resolver_(*this) : std::nullopt);
    }
    void forceRemoval() override {}
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return nullptr; }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>&) override {}
    QString clientName() const override { return {}; }
    QString model() const override { return model_; }
    void setModel(QString model) { model_ = std::move(model); }
    QString manufacturer() const override { return {}; }
    QString cameraId() const override { return host_ + "/" + model_; }
    QString serialNumber() const override { return {}; }
    std::optional<QString> ipv4Address() const override { return host_; }
    QString hostName() const override { return host_; }
    int64_t port() const override { return 0; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override { return other.cameraId() == cameraId(); }
    size_t hash() const override { return qHash(cameraId()); }
    std::shared_ptr<TWLCamera> createCamera() override {
        auto camera = std::make_shared<testcam::StateCamera>();
        camera->setService(shared_from_this());
        return camera;
    }
    bool managesOwnVisibility() const override { return false; }

private:
    void finish(Completion c, const platform::DispatchQueuePtr& q, std::optional<platform::Error> error) {
        q->async([c, self = shared_from_this(), error] { c(self, error); });
    }
    QString host_, model_;
    Resolver resolver_;
};

// The Olympus simulators' ports by address: each takes a free one (80 on a
// camera), so that two runs of these tests side by side never share one.
std::mutex olympusPortsMutex;
// Keyed by the address text, which must be spelled as in the descriptor, because the factory looks
// it up by the host it is given.
std::map<QString, int> olympusPorts;

// The library's Olympus service, told the simulator's port at its address.
void registerOlympusService() {
    // Takes over the library's registration under the same name, so the library code under test
    // gets services that know the simulator's port without any change on its side.
    TWLDiscoveryServiceFactories::registerHostFactory("TWLOlympusService", [](const QString& host, const QString& clientName) {
        auto service = TWLOlympusService::create(host, clientName);
        std::lock_guard lock(olympusPortsMutex);
        if (const auto it = olympusPorts.find(host); it != olympusPorts.end()) service->setPort(it->second);
        return service;
    });
}

// An Olympus camera whose information names the model.
std::unique_ptr<olympussim::OlympusCameraSimulator> olympusCamera(const std::string& address, const QString& model) {
    olympussim::Profile profile;
    profile.model = model;
    auto camera = std::make_unique<olympussim::OlympusCameraSimulator>(address, profile);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(camera->start()) << address;
    std::lock_guard lock(olympusPortsMutex);
    // The port is known once the simulator has started, and it must be entered before a discovery
    // asks for this address.
    olympusPorts[QString::fromStdString(address)] = camera->port();
    return camera;
}

// A PTP/IP camera whose DeviceInfo names the manufacturer and model.
QByteArray deviceInfo(const QString& manufacturer, const QString& model) {
    DataWriter w;
    // The dataset has no field names, so the order of the writes is what gives each value its
    // meaning; swapping two would make the probe read the wrong one.
    w.writeU16(100).writeU32(0).writeU16(100).writePTPString(QString()).writeU16(0);
    // Five empty lists, each of them just a count of zero. Leaving one out would shift
    // manufacturer and model away from where the probe reads them.
    for (int list = 0; list < 5; ++list) w.writeU32(0);
    w.writePTPString(manufacturer).writePTPString(model).writePTPString("1.0").writePTPString("S-1");
    return w.take();
}

std::unique_ptr<testsupport::PTPIPCameraSimulator> ptpipCamera(const QString& address, quint16 port,
                                                               const QString& manufacturer, const QString& model) {
    testsupport::PTPIPCameraSimulator::Options options;
    options.address = QHostAddress(address);
    options.port = port;
    auto camera = std::make_unique<testsupport::PTPIPCameraSimulator>(options);
    const QByteArray info = deviceInfo(manufacturer, model);
    // The dataset is built once and copied into the handler, which goes on answering after this
    // function has returned.
    camera->setHandler(0x1001, [info](const auto&) { return testsupport::PTPIPCameraSimulator::Reply::withData(info); });
    // Ends up unequal if the simulator did not get the port asked for; the probe would then look
    // in vain, and the failure shows here with the address instead of later as a missing camera.
    EXPECT_EQ(camera->port(), port) << address.toStdString();
    return camera;
}

// A Fujifilm camera announcing its model in its Init Command Ack.
std::unique_ptr<testsupport::FujiCameraSimulator> fujiCamera(const QString& address, const QString& model) {
    testsupport::FujiCameraSimulator::Profile profile;
    profile.address = address;
    // The model travels as the camera's name; an empty one plays a camera that does not tell its
    // model.
    profile.name = model;
    auto camera = std::make_unique<testsupport::FujiCameraSimulator>(profile);
    // The profile sets no port here, so this confirms that the simulator listens where the Fuji
    // probe will call.
    EXPECT_EQ(camera->port(), kFujiPort) << address.toStdString();
    return camera;
}

// Requests of a code the camera has seen: a finished probe's last one.
int requestsOf(const testsupport::PTPIPCameraSimulator& camera, uint16_t code) {
    // One copy of the list is taken, so that begin and end belong to the same sequence while the
    // simulator may be adding requests.
    const auto requests = camera.requests();
    return int(std::count_if(requests.begin(), requests.end(), [code](const auto& r) { return r.code == code; }));
}

// The test vendor services, registered for one test.
struct VendorProbes {
    VendorProbes() {
        // These registrations hold for the whole process, so they must be in place before a
        // provider is asked, and the destructor has to undo those that replace the library's own.
        registerOlympusService();
        TWLNikonDiscoveryRegistration::registerServices();  // the real Nikon probe
        FujiDiscoveryRequest::registerProbe();                // the real Fuji probe
        // A discovered Fuji camera becomes a StateCamera that just carries its service, which is
        // all the tests look at.
        FujiService::setCameraMaker([](const std::shared_ptr<FujiService>& service) {
            auto camera = std::make_shared<testcam::StateCamera>();
            camera->setService(service);
            return camera;
        });
    }
    ~VendorProbes() {
        TWLOlympusService::registerService();  // the library's own again
        std::lock_guard lock(olympusPortsMutex);
        // The simulators of the next test take new ports, so entries left over would send a
        // service to a port that is no longer served.
        olympusPorts.clear();
        // The Nikon and Fuji makers are the library's own: they stay.
        FujiCamera::registerCameraMaker();  // the library's own again
    }
    // As a member it is built before the constructor's body runs and destroyed after the
    // destructor's, so registering and restoring both happen while the environment exists.
    testsupport::TestEnvironment environment;
};

struct Answer {
    std::shared_ptr<TWLCamera> camera;
    std::optional<platform::Error> error;
    // Kept apart from camera and error, so that an answer with neither can be told from no answer
    // at all.
    bool done = false;
};

// Turns the asynchronous attempt into a plain call: it starts the attempt, then runs the main loop
// until the callback has filled in the result. If 20 seconds pass first, done stays false and the
// caller's assertion reports it.
Answer discover(TWLCoreCameraManualDiscoveryProvider& provider, const std::shared_ptr<TWLCameraDescriptor>& d) {
    Answer a;
    bool returned = false;
    provider.attemptToDiscoverCameraWithDescriptor(d, "kiosk", platform::DispatchQueue::main(),
                                                   [&](const auto& camera, const auto& error) {
                                                       // returned is still false while the attempt call is
                                                       // running, so a callback made from inside it fails
                                                       // here. Providers must answer through the queue they
                                                       // are given.
                                                       EXPECT_TRUE(returned) << "answered on the caller's stack";
                                                       a = {camera, error, true};
                                                   });
    returned = true;
    EXPECT_TRUE(testsupport::spinUntil([&] { return a.done; }, 20000));
    return a;
}

}  // namespace

TEST(ManualDiscovery, OlympusNikonAndFujiAtAnAddress) {
    // Declared first and so destroyed last: the services are registered before a provider runs,
    // and the library's own come back after providers and simulators are gone.
    VendorProbes probes;
    const auto olympus = olympusCamera("127.0.0.71", "E-M10");
    // A real camera that answers without a model, to show that a reply alone does not make a
    // discovery succeed.
    const auto olympusWithoutModel = olympusCamera("127.0.0.72", "");
    const auto nikon = ptpipCamera("127.0.0.73", kNikonPort, "Nikon Corporation", "Z 6");
    const auto nikonWithoutModel = ptpipCamera("127.0.0.74", kNikonPort, "NIKON", "");
    // Speaks the protocol on the right port but names another maker, so the Nikon probe has to
    // read the manufacturer and not just connect.
    const auto notNikon = ptpipCamera("127.0.0.75", kNikonPort, "Tarnwell", "T 1");
    const auto fuji = fujiCamera("127.0.0.76", "X-T5");
    const auto fujiWithoutModel = fujiCamera("127.0.0.77", "");

    TWLOlympusSearching olympusProvider;
    auto nikonProvider = std::make_shared<TWLNikonSearching>();
    auto fujiProvider = std::make_shared<TWLFujiDirectSearching>();
    const auto notAvailable = rawValue(TWLErrorCode::NotAvailable);
    struct Case {
        const char* what;
        // A reference, so one provider handles several cases in a row and must not carry anything
        // over from the one before.
        TWLCoreCameraManualDiscoveryProvider& provider;
        TWLCameraFamily family;
        QString address;
        QString model;  // empty: no camera
        int64_t code;   // the error's code when there is no camera
    };
    // No simulator listens at 127.0.0.79. Olympus passes the network's refusal on as it is, while
    // Nikon turns it into NotAvailable. The cases with the wrong family use addresses where a
    // camera does answer, 71 and 76, so the refusal there comes from the family and not from a
    // missing camera.
    const Case cases[] = {
        {"Olympus camera", olympusProvider, TWLCameraFamily::Olympus, "127.0.0.71", "E-M10", 0},
        {"Olympus camera without a model", olympusProvider, TWLCameraFamily::Olympus, "127.0.0.72", "", notAvailable},
        {"Olympus address without a camera: the connection's own error", olympusProvider, TWLCameraFamily::Olympus,
         "127.0.0.79", "", QNetworkReply::ConnectionRefusedError},
        {"Olympus provider asked for a Nikon", olympusProvider, TWLCameraFamily::Nikon, "127.0.0.71", "", notAvailable},
        {"Nikon camera", *nikonProvider, TWLCameraFamily::Nikon, "127.0.0.73", "Z 6", 0},
        {"Nikon camera without a model", *nikonProvider, TWLCameraFamily::Nikon, "127.0.0.74", "", notAvailable},
        {"another maker on the Nikon port", *nikonProvider, TWLCameraFamily::Nikon, "127.0.0.75", "", notAvailable},
        {"Nikon address without a camera", *nikonProvider, TWLCameraFamily::Nikon, "127.0.0.79", "", notAvailable},
        {"Fuji camera", *fujiProvider, TWLCameraFamily::Fuji, "127.0.0.76", "X-T5", 0},
        {"Fuji camera without a model", *fujiProvider, TWLCameraFamily::Fuji, "127.0.0.77", "", notAvailable},
        {"Fuji provider asked for a Canon", *fujiProvider, TWLCameraFamily::Canon, "127.0.0.76", "", notAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = discover(c.provider, TWLCameraDescriptor::descriptorForCameraFamilyAtIPAddress(c.family, c.address));
        ASSERT_TRUE(a.done);
        // The empty model is the switch: a case expects either a camera and no error or an error
        // and no camera, never both.
        if (!c.model.isEmpty()) {
            ASSERT_TRUE(a.camera);
            EXPECT_FALSE(a.error);
            EXPECT_EQ(a.camera->service()->model(), c.model);
            // Shows that the service kept the address of the descriptor, which is what later
            // connections would use.
            EXPECT_EQ(a.camera->service()->ipv4Address(), c.address);
        } else {
            EXPECT_FALSE(a.camera);
            ASSERT_TRUE(a.error);
            EXPECT_EQ(a.error->code, c.code);
        }
    }
}

TEST(ManualDiscovery, TheDiscoveryServesEveryBuiltInFamily) {
    // No VendorProbes here: the library's own registrations are under test, so the Olympus service
    // uses its own port.
    testsupport::TestEnvironment environment;
    auto discovery = TWLCameraDiscovery::create();
    auto families = discovery->manualDiscovery()->supportedCameraFamilies();
    // Sorted on both sides, so the test does not depend on the order in which the discovery lists
    // its providers. Panasonic is missing from the expected list on purpose, as the last case
    // below shows.
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, (QList<TWLCameraFamily>{TWLCameraFamily::Canon, TWLCameraFamily::Olympus, TWLCameraFamily::Nikon,
                                                TWLCameraFamily::Sony, TWLCameraFamily::Fuji}));

    // At an address without a camera: the Olympus service's refused connection
    // (port 80), 1008 from the other providers (Panasonic has none at all).
    const std::pair<TWLCameraFamily, int64_t> cases[] = {{TWLCameraFamily::Olympus, QNetworkReply::ConnectionRefusedError},
                                                         {TWLCameraFamily::Nikon, rawValue(TWLErrorCode::NotAvailable)},
                                                         {TWLCameraFamily::Fuji, rawValue(TWLErrorCode::NotAvailable)},
                                                         {TWLCameraFamily::Panasonic, rawValue(TWLErrorCode::NotAvailable)}};
    for (const auto& [family, code] : cases) {
        SCOPED_TRACE(rawValue(family));
        std::optional<platform::Error> error;
        bool done = false;
        // This call takes neither a client name nor a queue, unlike the provider's own method used
        // in discover().
        discovery->manualDiscovery()->attemptToDiscoverCamera(
            TWLCameraDescriptor::descriptorForCameraFamilyAtIPAddress(family, "127.0.0.79"),
            [&](const auto& camera, const auto& e) {
                // A failed attempt still answers, with an error and no camera, so a caller can
                // rely on the callback to end its wait.
                EXPECT_FALSE(camera);
                error = e;
                done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 5000));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, code);
    }
}

TEST(ManualSearches, NikonAndFujiNeedAnInterface) {
    // An empty interface name leaves no gateway to look for. Each pointer is converted to the
    // common base by hand, because a braced list in a for loop needs elements of one type.
    for (std::shared_ptr<TWLCameraDiscoveryManualSearching> search :
         {std::shared_ptr<TWLCameraDiscoveryManualSearching>(std::make_shared<TWLNikonSearching>("")),
          std::shared_ptr<TWLCameraDiscoveryManualSearching>(std::make_shared<TWLFujiDirectSearching>(""))}) {
        EXPECT_TRUE(search->isDisruptive());
        bool answered = false;
        search->performSearchWithClientName("kiosk", [&](const auto& service) {
            // No interface is not an error of its own here: the answer is simply that no service
            // was found.
            EXPECT_FALSE(service);
            answered = true;
        });
        // The main loop has not run since the call, so the callback must have been made inside it.
        EXPECT_TRUE(answered);  // at once
    }
    // Olympus takes no interface name, and its search may run without disturbing the others.
    EXPECT_FALSE(TWLOlympusSearching().isDisruptive());
}

// "en0" of the first namespace has its default route through the second,
// where the cameras listen at the gateway address.
TEST(ManualSearches, FindCamerasAtTheGatewayAndDropResultsAfterCancel) {
    NETNS_PAIR_OR_SKIP(pair);
    // The Nikon and Fuji searches ask for the gateway of their interface, so without this route
    // they would have no address to probe.
    ASSERT_TRUE(netns::ip(pair.a.name(), {"route add default via 10.88.0.2"}));
    VendorProbes probes;
    // Declared outside the block below, because the cameras must outlive it; the stay in the
    // second namespace must not.
    std::unique_ptr<olympussim::OlympusCameraSimulator> olympus;
    std::unique_ptr<testsupport::PTPIPCameraSimulator> nikon;
    std::unique_ptr<testsupport::FujiCameraSimulator> fuji;
    {
        // The simulators' listening sockets open while this thread is in the second namespace and
        // remain there after the block ends.
        netns::Enter enter(pair.b);
        ASSERT_TRUE(enter.entered());
        olympus = olympusCamera("10.88.0.2", "E-M5");
        nikon = ptpipCamera("10.88.0.2", kNikonPort, "NIKON", "Z 8");
        fuji = fujiCamera("10.88.0.2", "X-H2");
    }
    // Back on the first side, so that the searches have to cross the veth pair to reach the
    // cameras.
    netns::Enter enter(pair.a);
    ASSERT_TRUE(enter.entered());

    struct Case {
        const char* what;
        std::shared_ptr<TWLCameraDiscoveryManualSearching> search;
        QString model;
        // Null for Olympus, which makes the loop leave out the part on cancelling a running probe.
        const testsupport::PTPIPCameraSimulator* camera;
        // Probes the camera has seen end: GetDeviceInfo, the Nikon probe's last
        // request; Init Command Requests of the Fuji probe (the handshake only).
        std::function<int()> probesSeen;
    };
    // The Nikon and Fuji counters differ because the probes do: one goes on to ask for device
    // information, the other stops after the handshake.
    const Case cases[] = {
        {"Olympus", std::make_shared<TWLOlympusSearching>(), "E-M5", nullptr, nullptr},
        {"Nikon", std::make_shared<TWLNikonSearching>("en0"), "Z 8", nikon.get(), [&] { return requestsOf(*nikon, 0x1001); }},
        {"Fuji", std::make_shared<TWLFujiDirectSearching>("en0"), "X-H2", fuji.get(),
         [&] { return fuji->initialisedChannels(testsupport::PTPIPCameraSimulator::Channel::Command); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWLCameraDiscoveryServicePtr found;
        bool answered = false;
        c.search->performSearchWithClientName("kiosk", [&](const auto& service) {
            found = service;
            answered = true;
        });
        // With an interface to search, the answer comes later through the main loop, in contrast
        // to the immediate one without an interface.
        EXPECT_FALSE(answered);
        ASSERT_TRUE(testsupport::spinUntil([&] { return answered; }, 20000));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->model(), c.model);
        // The gateway's address, which the test did not pass to the search: it had to come from
        // the route, or for Olympus from the library's own choice.
        EXPECT_EQ(found->ipv4Address(), "10.88.0.2");

        // Cancelled: the probe still runs to the camera, its result is dropped.
        if (!c.camera) continue;
        // The completed search above has already left its probe in the count, so the next one is
        // recognised by an increase and not by a number above zero.
        const int before = c.probesSeen();
        answered = false;
        c.search->performSearchWithClientName("kiosk", [&](const auto&) { answered = true; });
        c.search->cancel();
        // Waits until the camera has seen the cancelled probe. Checking straight after cancel()
        // would prove little, since no result could have come back yet.
        ASSERT_TRUE(testsupport::spinUntil([&] { return c.probesSeen() > before; }, 20000));
        ASSERT_TRUE(transporttest::drainMainQueue());  // where a result would be answered
        EXPECT_FALSE(answered);
    }

    // An Olympus search cancelled before its service resolves never answers.
    bool answered = false;
    auto search = std::make_shared<TWLOlympusSearching>();
    search->performSearchWithClientName("kiosk", [&](const auto&) { answered = true; });
    // Comes before the main loop has run again, so nothing that the search queued for it has been
    // delivered yet.
    search->cancel();
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_FALSE(answered);
}
