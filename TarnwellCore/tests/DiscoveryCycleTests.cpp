// The discovery cycle with wired test devices and plug-in providers (no
// network phases in Wired mode), and manual discovery of Canon and Sony
// cameras whose description servers listen on 127.0.0.N.

#include "TestCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/CameraManualDiscoveryImplementation.h"
#include "TarnwellCore/Discovery/TWLCameraDescriptor.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "TarnwellCore/Discovery/TWLCanonSearching.h"
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"
#include "TarnwellCore/Discovery/TWLSonySearching.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>
#include <map>
#include "LoopbackHttpServer.h"
#include "MainQueueDrain.h"

#include <thread>

using namespace TarnwellCore;
using testcam::StateCamera;

namespace {

// A camera service identified by its id; resolves at once (on the queue).
class IdService : public TWLCameraDiscoveryServiceCameraCreation, public std::enable_shared_from_this<IdService> {
public:
    // The id doubles as model and camera id, and equality and hash rest on it too. Two objects
    // made with the same id therefore stand for the same camera.
    explicit IdService(QString id, bool ownVisibility = false) : id_(std::move(id)), own_(ownVisibility) {}
    void resolveService(Completion c, const platform::DispatchQueuePtr& q) override { finish(std::move(c), q); }
    void resolveMetadata(Completion c, const platform::DispatchQueuePtr& q) override {
        // Set before the completion is queued, so the metadata already counts as resolved when the
        // callback runs.
        metadata_ = true;
        finish(std::move(c), q);
    }
    void forceRemoval() override {}
    // True from the start, before resolveService has been called.
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return metadata_; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    // The delegate is held weakly, so this returns null once its owner has let it go.
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& d) override { delegate_ = d; }
    QString clientName() const override { return {}; }
    QString model() const override { return id_; }
    QString manufacturer() const override { return {}; }
    QString cameraId() const override { return id_; }
    QString serialNumber() const override { return {}; }
    std::optional<QString> ipv4Address() const override { return std::nullopt; }
    QString hostName() const override { return {}; }
    int64_t port() const override { return 0; }
    bool isEqual(const TWLCameraDiscoveryService& other) const override { return other.cameraId() == id_; }
    // Taken from the same id as isEqual, so equal services also have equal hashes, as hashed
    // containers require.
    size_t hash() const override { return qHash(id_); }
    // Each call makes a new camera that holds this service. shared_from_this needs the service to
    // be owned by a shared_ptr, so this must not be called on one that lives on the stack.
    std::shared_ptr<TWLCamera> createCamera() override {
        auto camera = std::make_shared<StateCamera>();
        camera->setService(shared_from_this());
        return camera;
    }
    bool managesOwnVisibility() const override { return own_; }

private:
    // The completion runs later on the given queue and not inside the resolve call. The block
    // holds a reference to the service, which keeps it alive until then, and the empty optional
    // reports that there was no error.
    void finish(Completion c, const platform::DispatchQueuePtr& q) {
        auto self = shared_from_this();
        q->async([c, self] { c(self, std::nullopt); });
    }
    QString id_;
    bool own_;
    bool metadata_ = false;
    std::weak_ptr<TWLCameraDiscoveryServiceDelegate> delegate_;
};

// Discoveries and losses go into one list, marked + and -, so a test can check their order as well
// as their number.
struct DiscoveryLog : TWLCameraDiscoveryDelegate {
    QStringList events;
    static QString id(const std::shared_ptr<TWLCamera>& c) { return c->service() ? c->service()->cameraId() : "?"; }
    void didDiscoverCamera(TWLCameraDiscovery&, const std::shared_ptr<TWLCamera>& c) override { events << "+" + id(c); }
    void didLoseSightOfCamera(TWLCameraDiscovery&, const std::shared_ptr<TWLCamera>& c) override { events << "-" + id(c); }
};

// A plug-in provider that offers whatever cameras the test puts in its list. It does not notify
// its delegate, so the discovery has to ask visibleCameras() to learn of them. The counters show
// how often it was started and stopped.
class TestProvider : public TWLCoreCameraDiscoveryProvider {
public:
    QList<std::shared_ptr<TWLCamera>> cameras;
    int starts = 0, stops = 0;
    QString providerIdentifier() const override { return "test.provider"; }
    std::shared_ptr<TWLCoreCameraDiscoveryProviderDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TWLCoreCameraDiscoveryProviderDelegate>& d) override { delegate_ = d; }
    void startDiscoveryInMode(TWLCameraDiscoveryMode, const QString&) override { ++starts; }
    void stopDiscovery() override { ++stops; }
    QList<std::shared_ptr<TWLCamera>> visibleCameras() const override { return cameras; }
    std::weak_ptr<TWLCoreCameraDiscoveryProviderDelegate> delegate_;
};

// A wired discovery in a fresh instance, with the devices the test names.
struct WiredDiscovery {
    // Declared first, so it is set up before the discovery is created and is destroyed after it.
    testsupport::TestEnvironment clock;
    std::shared_ptr<TWLCameraDiscovery> discovery = TWLCameraDiscovery::create();
    std::shared_ptr<DiscoveryLog> log = std::make_shared<DiscoveryLog>();
    // Read afresh in each wired phase, so a test plugs in or removes a device by changing this
    // list and running the next cycle.
    QStringList devices;
    QHash<QString, std::shared_ptr<IdService>> services;
    int observerCalls = 0;
    int cycles = 0;  // wired phases run

    WiredDiscovery() {
        discovery->setDelegate(log);
        discovery->setDiscoveryMode(TWLCameraDiscoveryMode::Wired);
        discovery->setMDNSBrowsingEnabled(false);
        // Counts calls, not cameras: one call may cover several discoveries and losses.
        discovery->addDevicesChangedObserver([this](const auto&) { ++observerCalls; });
        discovery->setWiredDeviceSource([this] {
            // nextCycle() watches this counter to know that a new wired phase has really begun.
            ++cycles;
            QList<TWLWiredDevice> out;
            for (const QString& name : devices)
                out.append({name, true, true, [this, name](const QString&) -> TWLCameraDiscoveryServicePtr {
                                auto& s = services[name];
                                if (!s) s = std::make_shared<IdService>(name);
                                return std::make_shared<IdService>(name);  // new each search, equal by id
                            }});
            return out;
        });
    }
    // Runs cycles until the discovery is idle again.
    void settle() {
        // Runs the main loop for at most 5000 ms until the phase is None. The drain after it
        // delivers callbacks still queued there, so the log and the counters are up to date when
        // the test reads them.
        ASSERT_TRUE(testsupport::spinUntil([&] { return discovery->currentPhase() == TWLCameraDiscoveryPhase::None; }, 5000));
        ASSERT_TRUE(transporttest::drainMainQueue());
    }
    void nextCycle() {
        // The count is taken before the clock moves. Without the wait for a higher count, settle()
        // could find the phase still None from the last cycle and return before the new one had
        // started.
        const int before = cycles;
        // Moves the shared clock on by 3000 ms, which brings the next cycle without a real wait of
        // that length.
        platform::Clock::shared().advance(std::chrono::milliseconds(3000));
        ASSERT_TRUE(testsupport::spinUntil([&] { return cycles > before; }, 5000));
        settle();
    }
    // Returns null when no available camera has the id, so tests check the result before they use
    // it. The camera is the discovery's own object, and a state set on it is seen by the next
    // cycle.
    std::shared_ptr<StateCamera> camera(const QString& id) {
        for (const auto& c : discovery->availableCameras())
            if (c->service()->cameraId() == id) return std::dynamic_pointer_cast<StateCamera>(c);
        return nullptr;
    }
};

}  // namespace

TEST(CameraDiscovery, LossesThenDiscoveriesOncePerChange) {
    WiredDiscovery w;
    // Both spellings, "iPad Pro" and "IPAD mini", have to be left out, so four devices give two
    // cameras. The filter on names therefore ignores case.
    w.devices = {"EOS R5", "iPad Pro", "IPAD mini", "EOS R6"};
    w.discovery->beginSearching();
    w.settle();
    EXPECT_EQ(w.log->events, (QStringList{"+EOS R5", "+EOS R6"}));
    // Two cameras were found in this cycle, but the observers are called once for the whole
    // change.
    EXPECT_EQ(w.observerCalls, 1);

    // Nothing changed: nobody is told.
    w.nextCycle();
    // The search made new service objects for both cameras. They equal the known ones by id, so
    // they cause no events.
    EXPECT_EQ(w.log->events.size(), 2);
    EXPECT_EQ(w.observerCalls, 1);

    // One replaced by another: the loss first, then the discovery; observers once.
    w.devices = {"EOS R6", "EOS R7"};
    w.log->events.clear();
    w.nextCycle();
    // EOS R6 is in the old and the new list, so it appears in neither event.
    EXPECT_EQ(w.log->events, (QStringList{"-EOS R5", "+EOS R7"}));
    EXPECT_EQ(w.observerCalls, 2);
}

TEST(CameraDiscovery, AConnectedCameraIsNeverLost) {
    WiredDiscovery w;
    w.devices = {"EOS R5"};
    w.discovery->beginSearching();
    w.settle();
    ASSERT_TRUE(w.camera("EOS R5"));
    // Set on the camera that the discovery holds, so the next cycle compares a connected camera
    // with an empty device list and has to keep it.
    w.camera("EOS R5")->setConnectionState(TWLCameraConnectionState::Connected);
    w.devices.clear();
    w.log->events.clear();
    w.nextCycle();
    EXPECT_TRUE(w.log->events.isEmpty());
    EXPECT_EQ(w.discovery->availableCameras().size(), 1);
}

TEST(CameraDiscovery, ForcedRemovalByIdentity) {
    WiredDiscovery w;
    w.devices = {"EOS R5"};
    w.discovery->beginSearching();
    w.settle();
    // Holding the camera here keeps it and its service alive, as the service is still passed to
    // the discovery from a thread below.
    const auto camera = w.camera("EOS R5");
    ASSERT_TRUE(camera);
    w.log->events.clear();

    // An equal service that is another object removes nothing.
    IdService twin("EOS R5");
    w.discovery->serviceShouldBeForciblyRemoved(twin);
    ASSERT_TRUE(transporttest::drainMainQueue());  // removals run there
    // The check comes after the drain, since before it an empty log could just mean that the
    // removal was still queued.
    EXPECT_TRUE(w.log->events.isEmpty());

    // The camera's own service, asked from another thread: removed on the main queue.
    std::thread([&] { w.discovery->serviceShouldBeForciblyRemoved(*camera->service()); }).join();
    // Joining the thread waits for the request, not for the removal. The count goes from 1, for
    // the discovery, to 2 once the removal has been carried out.
    ASSERT_TRUE(testsupport::spinUntil([&] { return w.observerCalls == 2; }, 2000));
    EXPECT_EQ(w.log->events, QStringList{"-EOS R5"});
    EXPECT_TRUE(w.discovery->availableCameras().isEmpty());
}

TEST(CameraDiscovery, PluginProvidersAndTheirIdentifiers) {
    WiredDiscovery w;
    auto provider = std::make_shared<TestProvider>();
    auto pluginCamera = std::make_shared<StateCamera>();
    pluginCamera->setService(std::make_shared<IdService>("plugin cam"));
    provider->cameras = {pluginCamera};
    w.discovery->registerCameraDiscoveryProvider(provider);
    w.discovery->registerCameraDiscoveryProvider(provider);
    // Registering the same provider twice is not filtered out: the identifier is listed twice.
    EXPECT_EQ(w.discovery->loadedPluginIdentifiers(), (QStringList{"test.provider", "test.provider"}));
    w.discovery->setEnabledForPluginWithIdentifier(true, "never.registered");
    // Enabling an identifier that no provider has adds nothing, so the two entries stay as they
    // are.
    EXPECT_EQ(w.discovery->enabledPluginIdentifiers().size(), 2);

    w.discovery->beginSearching();
    w.settle();
    // The provider is registered twice and offers its camera through both entries, yet the camera
    // is reported once.
    EXPECT_EQ(w.log->events, QStringList{"+plugin cam"});
    EXPECT_GE(provider->starts, 1);

    // Disabled: its camera goes at the next commit.
    w.discovery->setEnabledForPluginWithIdentifier(false, "test.provider");
    // One call by identifier switches off both entries.
    EXPECT_TRUE(w.discovery->enabledPluginIdentifiers().isEmpty());
    w.nextCycle();
    // The log was not cleared, so it shows the whole life of the camera: found once, lost once.
    EXPECT_EQ(w.log->events, (QStringList{"+plugin cam", "-plugin cam"}));

    // A second beginSearching resets: every provider is stopped.
    w.discovery->beginSearching();
    EXPECT_GE(provider->stops, 1);
    // The device source and the observer point into w, so the restarted search is run until idle
    // before w is destroyed.
    w.settle();
}

TEST(CameraDiscovery, BackgroundBailsOutAndCommitsNothing) {
    WiredDiscovery w;
    w.devices = {"EOS R5"};
    w.discovery->beginSearching();
    // The wired phase waits for its resolutions on the main queue: go to the background first.
    w.discovery->applicationDidEnterBackground();
    // Going to the background must still lead to the phase None; otherwise this would time out.
    w.settle();
    EXPECT_TRUE(w.log->events.isEmpty());
    EXPECT_TRUE(w.discovery->availableCameras().isEmpty());
    platform::NotificationCenter::defaultCenter().post(TWLCameraDiscovery::willEnterForegroundNotification);
    // The search resumes on the notification alone: the test neither calls beginSearching again
    // nor moves the clock. The device that was dropped before is now reported.
    ASSERT_TRUE(testsupport::spinUntil([&] { return w.log->events.size() == 1; }, 5000));
    EXPECT_EQ(w.log->events, QStringList{"+EOS R5"});
}

TEST(CameraDiscovery, HelpersOfferedToTheHost) {
    // A number outside the known phases gives a fixed text instead of failing.
    EXPECT_EQ(TWLCameraDiscovery::stringForSearchPhase(8), "unknown");
    EXPECT_EQ(TWLCameraDiscovery::stringForSearchPhase(5), "TWLCameraDiscoveryPhaseCheckingGatewayIP");
    QStringList ran;
    // Starts empty, so a completion that was not called would differ from one that reported false.
    std::optional<bool> result;
    // Each step calls next with its result, and the first false ends the chain. Here b passes
    // false, so c does not run and the completion gets false.
    TWLCameraDiscovery::executeSetupSteps({[&](auto next) { ran << "a"; next(true); },
                                           [&](auto next) { ran << "b"; next(false); },
                                           [&](auto next) { ran << "c"; next(true); }},
                                          [&](bool ok) { result = ok; });
    EXPECT_EQ(ran, (QStringList{"a", "b"}));
    EXPECT_EQ(result, false);
    // With no steps the completion is still called, with true. The result was false before, so the
    // change is visible.
    TWLCameraDiscovery::executeSetupSteps({}, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, true);
}

// Manual discovery on 127.0.0.N

namespace {

// An HTTP server on addr:port answering the path with 200 and a body.
class DescriptionServer : public testhttp::LoopbackHttpServer {
public:
    // The handler is added before the server starts, so no request can arrive while the path is
    // still unknown.
    DescriptionServer(const std::string& addr, int port, const std::string& path) : LoopbackHttpServer(addr, port) {
        server().Get(path, [](const httplib::Request&, httplib::Response& res) { res.set_content("<root/>", "text/xml"); });
        // A constructor cannot return a result, so whether the server started is kept for ok().
        // Tests check it before relying on the address.
        ok_ = start();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Holds what the callback reported. The done flag is separate, so a callback that brought neither
// camera nor error can be told from one that has not come.
struct Answer {
    std::shared_ptr<TWLCamera> camera;
    std::optional<platform::Error> error;
    bool done = false;
};

// Turns the asynchronous call into a blocking one: it runs the main loop until the callback has
// filled the answer, for at most 8000 ms.
Answer discover(CameraManualDiscoveryImplementation& manual, const std::shared_ptr<TWLCameraDescriptor>& d) {
    Answer a;
    manual.attemptToDiscoverCamera(d, [&](const auto& camera, const auto& error) {
        a = {camera, error, true};
    });
    // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function that
    // returns void. After a timeout the answer comes back with done still false.
    EXPECT_TRUE(testsupport::spinUntil([&] { return a.done; }, 8000));
    return a;
}

// While it lives, the named SSDP services are made as IdService objects whose id is the service
// name. Registering returns the maker that was there before; it is kept and put back by the
// destructor, because the registry is shared by the process.
struct VendorTestServices {
    explicit VendorTestServices(QStringList names) : names_(std::move(names)) {
        for (const QString& name : names_)
            library_[name] = TWLDiscoveryServiceFactories::registerSSDPFactory(name, [name](const std::shared_ptr<TWLSSDPService>&, const QString&) {
                return std::make_shared<IdService>(name);
            });
    }
    // The library's own makers again.
    ~VendorTestServices() {
        for (const QString& name : names_) TWLDiscoveryServiceFactories::registerSSDPFactory(name, library_[name]);
    }
    QStringList names_;
    std::map<QString, TWLDiscoveryServiceFactories::SSDPFactory> library_;
};

}  // namespace

TEST(ManualDiscovery, CanonAndSonyAtAnAddressOrNotAvailable) {
    // A found camera reports the service name as its id, which shows which maker was used.
    VendorTestServices services({"RVEOSCameraSSDPDiscoveryService", "SonyPTPService"});
    CameraManualDiscoveryImplementation manual;
    manual.registerProvider(std::make_shared<TWLCanonSearching>());
    manual.registerProvider(std::make_shared<TWLSonySearching>());
    manual.noteUpdatedClientName("kiosk");
    QList<TWLCameraFamily> families = manual.supportedCameraFamilies();
    // Sorted, so the check does not depend on the order in which the providers are listed.
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, (QList<TWLCameraFamily>{TWLCameraFamily::Canon, TWLCameraFamily::Sony}));

    // Each server has a loopback address of its own, so an answer can come only from the vendor
    // meant. The port and path are the ones that the Canon search puts in its own announcement.
    DescriptionServer canon("127.0.0.61", 49152, "/upnp/CameraDevDesc.xml");
    DescriptionServer sony("127.0.0.62", 64321, "/dd.xml");
    ASSERT_TRUE(canon.ok() && sony.ok());

    const auto foundCanon = discover(manual, TWLCameraDescriptor::descriptorForCameraFamilyAtIPAddress(TWLCameraFamily::Canon, "127.0.0.61"));
    ASSERT_TRUE(foundCanon.camera);
    EXPECT_EQ(foundCanon.camera->service()->cameraId(), "RVEOSCameraSSDPDiscoveryService");
    EXPECT_FALSE(foundCanon.error);

    // Sony speaking only PTP: the HTTP attempt makes no service, the PTP attempt finds it.
    const auto foundSony = discover(manual, TWLCameraDescriptor::descriptorForCameraFamilyAtIPAddress(TWLCameraFamily::Sony, "127.0.0.62"));
    ASSERT_TRUE(foundSony.camera);
    EXPECT_EQ(foundSony.camera->service()->cameraId(), "SonyPTPService");

    for (auto [family, address] : {std::pair{TWLCameraFamily::Canon, "127.0.0.63"}, std::pair{TWLCameraFamily::Sony, "127.0.0.63"},
                                   std::pair{TWLCameraFamily::Panasonic, "127.0.0.61"}}) {
        const auto none = discover(manual, TWLCameraDescriptor::descriptorForCameraFamilyAtIPAddress(family, address));
        EXPECT_FALSE(none.camera);
        // Fatal, because the next line dereferences the error.
        ASSERT_TRUE(none.error);
        EXPECT_EQ(none.error->code, rawValue(TWLErrorCode::NotAvailable));
    }
}

TEST(ManualDiscovery, SynthesisedAnnouncements) {
    const QString canon = QString::fromUtf8(TWLCanonSearching::notifyForAddress("192.168.1.2"));
    // The line breaks on both sides make sure that Location is a complete header line with nothing
    // added to the address.
    EXPECT_TRUE(canon.contains("\r\nLocation: http://192.168.1.2:49152/upnp/CameraDevDesc.xml\r\n"));
    // An empty line has to end the headers, as in any HTTP-style message.
    EXPECT_TRUE(canon.endsWith("\r\n\r\n"));
    const QString sony = QString::fromUtf8(TWLSonySearching::ptpNotifyForAddress("10.0.0.1"));
    EXPECT_TRUE(sony.contains("NT: urn:schemas-sony-com:service:DigitalImaging:1\r\n"));
    EXPECT_TRUE(sony.contains("X-AV-Server-Info: av=5.0; hn=\"\"; cn=\"Sony Corporation\"; mn=\"SonyImagingDevice\"; mv=\"1.0\";"));
    // Both texts are compared from character 200 on, so the HTTP and PTP announcements must differ
    // in their later part.
    EXPECT_NE(TWLSonySearching::httpNotifyForAddress("a").mid(200), TWLSonySearching::ptpNotifyForAddress("a").mid(200));
    const auto gateway = TWLCameraDescriptor::descriptorForCameraFamilyAtSuggestedGateway(TWLCameraFamily::Nikon);
    // The family is printed as its number, 2 for Nikon. No interface was named, so the text ends
    // right after "interface ".
    EXPECT_TRUE(gateway->description().endsWith("Camera of family 2 at gateway of interface "));
}

// Plug-ins

#include "TarnwellCore/Plug-Ins/PluginLoader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class TestPluginEntry : public TWLCorePluginEntryPoint {
public:
    // Static because the loader makes the entry objects itself through the registered maker, and
    // the test has no instance to ask.
    static inline int registrations = 0;
    // Each loaded plug-in adds a provider, so a successful load shows up in the discovery as one
    // more "test.provider".
    void registerPlugin(TWLCorePluginRegistration& registration) override {
        ++registrations;
        registration.registerDiscoveryProvider(std::make_shared<TestProvider>());
    }
};

// Makes a plug-in folder that holds just an Info.json. No binary is needed, because the entry
// class is looked up by name among the registered makers. The file is closed when the function
// returns, so the loader finds it complete.
void writeFramework(const QDir& dir, const QString& name, const QByteArray& info) {
    // The folder must exist first, since opening a file for writing does not create its parents.
    dir.mkpath(name);
    QFile file(dir.filePath(name + "/Info.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(info);
}

}  // namespace

TEST(PluginLoader, LoadsOnceFromThePluginFolder) {
    QTemporaryDir temp;
    const QDir dir(temp.path());
    const QByteArray good = R"({"CFBundleIdentifier":"com.example.one","TWLCorePluginInfo":
        {"TWLCorePluginDisplayName":"One","TWLCorePluginEntryPointClassName":"TestPluginEntry"}})";
    writeFramework(dir, "One.framework", good);
    // The replacement works on a copy, so the text stays as it is for the later folder. The
    // capitals show that the case of the extension does not matter.
    writeFramework(dir, "Two.FRAMEWORK", QByteArray(good).replace("com.example.one", "com.example.two"));
    // Has an identifier but no plug-in section, so it must be passed over.
    writeFramework(dir, "NoInfo.framework", R"({"CFBundleIdentifier":"com.example.none"})");
    // The display name is a number where a string is needed, which rules the plug-in out although
    // its class is known.
    writeFramework(dir, "Numbered.framework", R"({"CFBundleIdentifier":"com.example.n","TWLCorePluginInfo":
        {"TWLCorePluginDisplayName":7,"TWLCorePluginEntryPointClassName":"TestPluginEntry"}})");
    // Well formed, but it names a class for which no maker is registered.
    writeFramework(dir, "Unknown.framework", QByteArray(good).replace("TestPluginEntry", "NoSuchClass"));
    // A plain file with the right extension: the name alone does not make a plug-in.
    QFile plain(dir.filePath("Plain.framework"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // Has to come before loadPlugins, which looks the class name up while it loads.
    PluginLoader::registerEntryPointClass("TestPluginEntry", [] { return std::make_unique<TestPluginEntry>(); });
    testsupport::TestEnvironment clock;
    auto discovery = TWLCameraDiscovery::create();
    PluginLoader loader(temp.path());
    loader.loadPlugins(discovery, discovery->manualDiscovery());
    QStringList ids;
    for (const auto& info : loader.registeredPluginInfos()) ids << info.bundleId;
    // Sorted, so the check does not rely on the order in which the folder is read.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"com.example.one", "com.example.two"}));
    // Six entries are in the folder and two pass. The counter was zero before, as nothing else
    // makes this class.
    EXPECT_EQ(TestPluginEntry::registrations, 2);
    // Both plug-ins register a provider with the same identifier, and both entries are kept.
    EXPECT_EQ(discovery->loadedPluginIdentifiers(), (QStringList{"test.provider", "test.provider"}));

    loader.loadPlugins(discovery, discovery->manualDiscovery());
    // The second call on the same loader makes no new entry objects.
    EXPECT_EQ(TestPluginEntry::registrations, 2);
    EXPECT_TRUE(loader.hasLoadedPlugins());

    // A folder that does not exist is treated like an empty one: loading counts as done, with no
    // plug-ins and no failure.
    PluginLoader empty(temp.filePath("missing"));
    empty.loadPlugins(discovery, discovery->manualDiscovery());
    EXPECT_TRUE(empty.hasLoadedPlugins());
    EXPECT_TRUE(empty.registeredPluginInfos().isEmpty());
    // Replaces the maker with an empty one, because the registry is static and outlasts this test.
    PluginLoader::registerEntryPointClass("TestPluginEntry", {});
}
