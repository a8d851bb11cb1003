// The camera bridge against each maker's camera simulator, one table row per
// maker: the camera found through discovery, connected with its pairing
// prompt answered through the program's prompt (or refused), disconnected;
// a kiosk shot coming back as the session's output; and a new file on the
// card reaching the kiosk. A row says why its maker cannot do a case.

#include "DslrTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellDelays.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"
#include "dslr/TarnwellSession.h"

#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "TarnwellCore/Discovery/TWLHTTPSonySSDPFilter.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/GenericWired/WiredCameraDevice.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/Sony/PTP/SonyPTPService.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "shell/ModalPresenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/OwnNetwork.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonSimulatorService.h"
#include "testsupport/fuji/FujiCameraSimulator.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "testsupport/panasonic/PanasonicContentDirectory.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"
#include "testsupport/sonyhttp/SonyHTTPCameraSimulator.h"
#include "testsupport/sonyptp/SonyPTPCameraSimulator.h"
#include "testsupport/sonyptp/SonySSHServer.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"
#include "platform/devices/CameraDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tolva;
using TarnwellCore::TWLCamera;

namespace {

QByteArray jpeg(int width, int height) { return testsupport::AdaptableCameraSimulator::jpegImage(width, height, 90); }

// How the camera asks to be paired.
enum class Prompt { none, interact, userPassword, numericCode };

// One maker's camera simulator and what the bridge needs of it.
class MakerRig {
public:
    virtual ~MakerRig() = default;
    // Why the simulator cannot run here; empty when it can.
    virtual QString skipReason() const { return {}; }
    // A camera as the maker's discovery reports it; `refusing` makes its
    // pairing (or session set-up) fail.
    virtual std::shared_ptr<TWLCamera> makeCamera(bool refusing) = 0;
    // The operator acts on the camera for an interaction prompt.
    virtual void actOnCamera(bool /*refusing*/) {}
    // Whether the camera has handed out its refusal; one that hands it only
    // to the connection's next request, sent on the clock, has not yet.
    virtual bool refusalHandedOut() const { return true; }
    // What the operator types into the n-th prompt.
    virtual QStringList typed(int /*n*/, bool /*refusing*/) const { return {}; }
    // The next shutter release brings a JPEG of this size.
    virtual void prepareShot(QSize) {}
    // A new JPEG of this size is put on the card by the camera.
    virtual void newFileOnCard(QSize) {}
    // From now on the camera leaves the switch to file access, or the
    // fetch of a file, unanswered.
    virtual void silenceSwitchToCard() {}
    virtual void silenceFetch() {}
};

// ---- Canon: pair mode, the operator confirms on the camera

class CanonRig : public MakerRig {
public:
    using Sim = testsupport::CanonCameraSimulator;
    CanonRig() {
        Sim::CanonOptions options;
        options.address = QHostAddress::LocalHost;
        options.holdInitCommandAck = true;
        sim.emplace(options);
        auto folder = [](uint32_t handle, uint32_t parent, const QString& name) {
            Sim::CardObject o;
            o.handle = handle;
            o.format = 0x3001;
            o.parent = parent;
            o.name = name;
            return o;
        };
        sim->addObject(folder(1, 0xFFFFFFFF, QStringLiteral("DCIM")));
        sim->addObject(folder(2, 1, QStringLiteral("100CANON")));
    }
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        auto service = std::make_shared<testsupport::SimulatorService>(sim->host(), sim->port());
        // The id a Canon camera announces while it waits to be paired.
        service->cameraIdValue = QString::fromLatin1(TarnwellCore::TWLCanonPTPIPTransport::pairModeUUIDString);
        return TarnwellCore::RVEOSCamera::create(service);
    }
    void actOnCamera(bool refusing) override {
        testsupport::spinUntil([&] { return sim->initialisedChannels(Sim::Channel::Command) >= 1; });
        if (refusing)
            sim->refuseInitCommand();
        else
            sim->releaseInitCommandAck();
    }
    void prepareShot(QSize size) override { sim->queueShotOnRelease(file(30, size)); }
    void newFileOnCard(QSize size) override {
        const auto f = file(31, size);
        sim->addObject(f);
        sim->queueEventRecords(Sim::objectEventRecord(f, 0xC1A7));
    }
    Sim::CardObject file(uint32_t handle, QSize size) {
        Sim::CardObject o;
        o.handle = handle;
        o.format = 0x3801;
        o.parent = 2;
        o.name = QStringLiteral("IMG_%1.JPG").arg(handle, 4, 10, QLatin1Char('0'));
        o.data = jpeg(size.width(), size.height());
        return o;
    }
    std::optional<Sim> sim;
};

// ---- Canon over USB: the same camera behind the USB simulator pipe; the
// wired device picks the Canon camera from its DeviceInfo. No pairing.

class CanonUsbRig : public CanonRig {
public:
    CanonUsbRig()
        // The pipe borrows the simulator, which outlives it.
        : pipe(testsupport::USBPTPSimulatorPipe::create(std::shared_ptr<testsupport::PTPResponder>(&*sim, [](auto*) {}))),
          device(platform::CameraDevice::create(QStringLiteral("Canon EOS R6"), pipe,
                                                platform::CameraDeviceCapability::CanAcceptPTPCommands)) {}
    ~CanonUsbRig() override { pipe->unplug(); }
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        auto wired = TarnwellCore::WiredCameraDevice::create(device, TarnwellManager::clientName);
        bool resolved = false;
        wired->resolveMetadata([&](const auto&, const auto&) { resolved = true; }, platform::DispatchQueue::main());
        EXPECT_TRUE(testsupport::spinUntil([&] { return resolved; }));
        return wired->createCamera();
    }
    std::shared_ptr<testsupport::USBPTPSimulatorPipe> pipe;
    std::shared_ptr<platform::CameraDevice> device;
};

// ---- Sony, the JSON-RPC camera: found by its SSDP announcement

class SonyHTTPRig : public MakerRig {
public:
    using Sim = testsupport::sonyhttp::SonyHTTPCameraSimulator;
    SonyHTTPRig() : sim(Sim::startOnFreeAddress()) {}
    QString skipReason() const override {
        return sim ? QString() : QStringLiteral("no free address among 127.0.0.131 to .139");
    }
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        TarnwellCore::TWLHTTPSonySSDPFilter filter;
        auto ssdp = std::make_shared<TarnwellCore::TWLSSDPService>(sim->notifyMessage());
        EXPECT_TRUE(filter.serviceMatchesFilter(*ssdp));
        device = std::dynamic_pointer_cast<TarnwellCore::TWLSonyDiscoveredDeviceInfo>(
            filter.createServiceFromSSDPService(ssdp, QStringLiteral("Tolva.Events")));
        return device ? device->createCamera() : nullptr;
    }
    void prepareShot(QSize size) override { sim->setPostviewJPEG(jpeg(size.width(), size.height())); }
    std::unique_ptr<Sim> sim;
    std::shared_ptr<TarnwellCore::TWLSonyDiscoveredDeviceInfo> device;
};

// ---- Sony over PTP/IP: an Ack that comes late asks the operator to act
// on the camera; with SSH the operator logs in.

class SonyPTPRig : public MakerRig {
public:
    using Sim = testsupport::sonyptp::SonyPTPCameraSimulator;
    using Sshd = testsupport::sonyptp::SonySSHServer;
    explicit SonyPTPRig(bool ssh) : ssh_(ssh) {
        if (ssh_) {
            sshdReason_ = Sshd::prepare();
            if (!sshdReason_.isEmpty()) return;
        }
        auto profile = Sim::a7sIII();
        profile.sshSupport = ssh_;
        sim = Sim::startOnFreeAddress(profile, ssh_ ? Sim::InitAnswer::immediate : Sim::InitAnswer::onRequest);
        if (sim && ssh_ && !sshd.start(sim->address(), Sshd::hostKey(QStringLiteral("a")))) sshdReason_ = QStringLiteral("sshd did not start");
    }
    ~SonyPTPRig() override {
        if (service && ssh_) TarnwellCore::TWLSSHTunnel::forgetHostKey(identifier());
        sshd.stop();
    }
    QString skipReason() const override {
        if (!sshdReason_.isEmpty()) return QStringLiteral("sshd cannot run here: ") + sshdReason_;
        return sim ? QString() : QStringLiteral("no free address among 127.0.0.141 to .149");
    }
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        if (service && ssh_) TarnwellCore::TWLSSHTunnel::forgetHostKey(identifier());
        service = TarnwellCore::SonyPTPService::create(sim->ssdpService(), TarnwellManager::clientName);
        if (!service) return nullptr;
        if (ssh_) {
            service->setSSHPort(sshd.port());
            service->setSSHForwardingHost(sim->address());
        }
        return service->createCamera();
    }
    void actOnCamera(bool refusing) override {
        if (refusing)
            sim->refuseInitCommand();
        else
            sim->answerInitCommand();
    }
    QStringList typed(int, bool refusing) const override {
        if (!ssh_) return {};
        return {Sshd::user, refusing ? QStringLiteral("wrong-password") : Sshd::password};
    }
    void prepareShot(QSize size) override { sim->setShotImage(jpeg(size.width(), size.height())); }
    QString identifier() const {
        return TarnwellCore::TWLCameraAuthenticationContext::authenticationIdentifierFromManufacturer(
            service->manufacturer(), service->rawModel(), service->serialNumber());
    }

    std::unique_ptr<Sim> sim;
    std::shared_ptr<TarnwellCore::SonyPTPService> service;
    Sshd sshd;

private:
    bool ssh_;
    QString sshdReason_;
};

// ---- Nikon: found over mDNS asking for pairing; the operator types the
// code the camera shows. Shots land in the camera's SDRAM.

class NikonRig : public MakerRig {
public:
    using Sim = testsupport::NikonCameraSimulator;
    NikonRig() : sim(QStringLiteral("127.0.0.1"), Sim::Profile::z6()) {
        Sim::Object dcim;
        dcim.handle = 1;
        dcim.format = 0x3001;
        dcim.name = QStringLiteral("DCIM");
        sim.addObject(dcim);
    }
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        auto txt = [](const QList<QByteArray>& entries) {
            QByteArray out;
            for (const QByteArray& e : entries) out.append(char(e.size())).append(e);
            return out;
        };
        auto net = std::make_shared<TarnwellCore::TWLMDNSService>();
        net->name = QStringLiteral("Nikon %1:%2").arg(sim.host()).arg(sim.port());
        net->type = QStringLiteral("_ptp._tcp");
        net->domain = QStringLiteral("local");
        net->hostName = QStringLiteral("nikon.local");
        net->ipv4Address = sim.host();
        net->port = sim.port();
        net->txtRecordData = txt({"pid=0x0443", "seq=1", "vid=0x04B0", "guid=" + net->name.toUtf8(), "apps=pair"});
        service = TarnwellCore::TWLNikonCameraMDNSDiscoveryService::create(net, TarnwellManager::clientName);
        return service->createCamera();
    }
    QStringList typed(int, bool refusing) const override {
        return {refusing ? QStringLiteral("0000") : QStringLiteral("1234")};
    }
    void prepareShot(QSize size) override {
        const QByteArray data = jpeg(size.width(), size.height());
        sim.overrideOperation(0x9207, [this, data](const Sim::Request&) {
            Sim::Object o;
            o.handle = 0xFFFF0001;
            o.storageId = 0;  // in the camera's SDRAM
            o.name = QStringLiteral("DSC_0000.JPG");
            o.data = data;
            sim.addObject(o);
            sim.queueEvent(0xC101, {o.handle});
            return Sim::Reply::ok();
        });
    }
    void newFileOnCard(QSize size) override {
        Sim::Object o;
        o.handle = 20;
        o.parent = 1;
        o.name = QStringLiteral("DSC_0020.JPG");
        o.data = jpeg(size.width(), size.height());
        sim.addObject(o);
        sim.queueEvent(0x4002, {o.handle});
    }
    Sim sim;
    std::shared_ptr<TarnwellCore::TWLNikonCameraMDNSDiscoveryService> service;
};

// ---- Fujifilm: no prompt; a camera paired with another device answers
// Init Fail. Port 55740 is fixed: an address of this process's own.

class FujiRig : public MakerRig {
public:
    using Sim = testsupport::FujiCameraSimulator;
    static QString address(bool refusing) {
        static const int pid = int(::getpid());
        return QStringLiteral("127.%1.%2.%3").arg(((pid >> 8) ^ (pid >> 16)) & 0xFF).arg(pid & 0xFF).arg(refusing ? 62 : 61);
    }
    std::shared_ptr<TWLCamera> makeCamera(bool refusing) override {
        Sim::Profile p;
        p.address = address(refusing);
        p.initAnswer = refusing ? Sim::InitAnswer::Fail : Sim::InitAnswer::Ack;
        p.liveViewSender = true;
        p.exposureModel = true;
        p.capabilities = Sim::xt4Capabilities();
        p.properties[0xD244] = QByteArray(1, '\0');
        sim.emplace(p);
        service = TarnwellCore::FujiService::create(QStringLiteral("X-T4"), p.address, QStringLiteral("SERIAL1"),
                                                    TarnwellManager::clientName);
        return TarnwellCore::FujiCamera::create(service);
    }
    void prepareShot(QSize size) override {
        auto shot = Sim::CardObject::photo(QString(), size.width(), size.height(), 1);
        shot.data = jpeg(size.width(), size.height());
        sim->setShot(shot);
    }
    // Every property write: the switch's first step.
    void silenceSwitchToCard() override { sim->silence(0x1016); }
    // GetPartialObject: the file's bytes.
    void silenceFetch() override { sim->silence(0x101B); }
    std::optional<Sim> sim;
    std::shared_ptr<TarnwellCore::FujiService> service;
};

// ---- Panasonic over HTTP: the camera waits for its user, who allows (or
// refuses) the kiosk on the camera.

class PanasonicRig : public MakerRig {
public:
    using Sim = panasonicsim::PanasonicHTTPCameraSimulator;
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        if (!sim.start() || !sim.startEventServer() || !card->start()) return nullptr;
        sim.setContentDirectory(card);
        const QString base = QStringLiteral("http://") + sim.hostWithPort();
        sim.setDescription(panasonicsim::deviceDescription(base, true, sim.eventBase()));
        sim.script(pairing(), {200, "ok_under_research,ABC,0"});
        sim.script("mode=getinfo&type=capability", {200, panasonicsim::fixture("tz91-capability.xml")});
        sim.script("mode=getinfo&type=allmenu", {200, panasonicsim::fixture("tz91-allmenu.xml")});
        sim.script("mode=getinfo&type=curmenu", {200, panasonicsim::fixture("tz91-curmenu.xml")});
        sim.script("mode=getinfo&type=lens", {200, panasonicsim::fixture("tz91-lens.txt")});
        sim.script("mode=getstate", {200, panasonicsim::fixture("tz91-getstate.xml")});
        service = TarnwellCore::PanasonicService::create(ssdpAnswer(base + QStringLiteral("/dd.xml")), TarnwellManager::clientName);
        bool done = false;
        service->resolveMetadata([&](const auto&, const auto&) { done = true; }, nullptr);
        if (!testsupport::spinUntil([&] { return done; }, 10000)) return nullptr;
        // "cam.cgi" is on port 80 of a real camera; the simulator's is its own.
        service->setHostName(sim.hostWithPort());
        return service->createCamera();
    }
    void actOnCamera(bool refusing) override {
        sim.script(pairing(), {200, refusing ? "err_user_refused" : "ok,ABC,0"});
        pairingRequestsWhenActed = pairingRequests();
    }
    // The refusal is the answer to the next pairing poll, a second later.
    bool refusalHandedOut() const override { return pairingRequests() > pairingRequestsWhenActed; }
    size_t pairingRequests() const {
        const auto sent = sim.requests();
        return size_t(std::count_if(sent.begin(), sent.end(), [this](const Sim::Request& r) { return r.query == pairing(); }));
    }
    static std::shared_ptr<TarnwellCore::TWLSSDPService> ssdpAnswer(const QString& location) {
        return std::make_shared<TarnwellCore::TWLSSDPService>(
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location.toUtf8() +
            "\r\nSERVER: Panasonic-UPnP-MW/1.0 UPnP/1.0\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n"
            "USN: uuid:4D454930-0100-1000-8001-A0F459D3C2B4::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n");
    }
    std::string pairing() const {
        return "mode=accctrl&type=req_acc&value=" + TarnwellCore::PanasonicCamera::clientIdentifier().toStdString() +
               "&value2=" + TarnwellManager::clientName.toStdString();
    }
    void prepareShot(QSize size) override { sim.writeShotsOnCapture(jpeg(size.width(), size.height())); }
    void silenceSwitchToCard() override { sim.script("mode=camcmd&value=playmode", {200, {}, 0, true}); }
    // The file's HEAD and GET.
    void silenceFetch() override { card->silenceFiles(); }
    Sim sim{"127.0.0.1"};
    std::shared_ptr<panasonicsim::PanasonicContentDirectory> card = std::make_shared<panasonicsim::PanasonicContentDirectory>("127.0.0.1");
    std::shared_ptr<TarnwellCore::PanasonicService> service;
    size_t pairingRequestsWhenActed = 0;
};

// ---- Olympus over HTTP: no pairing; its live view tells when a shot is on
// the card, and the recorded view comes as a transfer.

class OlympusRig : public MakerRig {
public:
    using Sim = olympussim::OlympusCameraSimulator;
    std::shared_ptr<TWLCamera> makeCamera(bool) override {
        if (!sim.start()) return nullptr;
        sim.setRunningLiveView(jpeg(640, 480), jpeg(64, 48));
        service = TarnwellCore::TWLOlympusService::create(sim.host(), TarnwellManager::clientName);
        // Port 80 on a real camera; the simulator's is its own.
        service->setPort(sim.port());
        bool done = false;
        service->resolveMetadata([&](const auto&, const auto&) { done = true; }, nullptr);
        if (!testsupport::spinUntil([&] { return done; }, 10000)) return nullptr;
        return service->createCamera();
    }
    void prepareShot(QSize size) override { sim.setRunningLiveView(jpeg(640, 480), jpeg(size.width(), size.height())); }
    Sim sim{"127.0.0.1"};
    std::shared_ptr<TarnwellCore::TWLOlympusService> service;
};

// One maker's row: its rig, its prompt, and why a case cannot run.
struct Maker {
    const char* name;
    std::function<std::unique_ptr<MakerRig>()> rig;
    Prompt prompt;
    // The refusal's error code and the operator's message (none: no message).
    int refusedCode;
    QString refusedMessage;
    // The connection and the kiosk's shot leave the card aside, and files
    // reach the kiosk by camera-initiated transfers. The new-file case
    // always watches the card.
    bool ignoreFilesystem;
    const char* noRefusal = nullptr;
    const char* noStill = nullptr;
    const char* noNewFile = nullptr;
    // Stills shooting and file access one at a time, and no transfers: the
    // bridge fetches each still from the card, so a new file is a kiosk
    // still's.
    bool stillsFromCard = false;
    // What the camera leaves unanswered after connecting (the fault rows).
    void (MakerRig::*fault)() = nullptr;
    // The log line of the capture's failure.
    const char* faultLog = nullptr;
};

const QString pairedElsewhere =
    QStringLiteral("Your camera is already paired with another app. Please clear the current pairing before connecting it to Tolva.Events.");
const char* noCard = "the camera offers no file-system access: shots reach the kiosk only as camera-initiated transfers";
const char* cardOnlyOutsideShooting =
    "the bridge watches a card only when the camera takes stills shooting and file access together (3); this camera takes them "
    "one at a time (3 is refused with 1008) and pushes its shots, so the bridge takes the camera-initiated path and never "
    "watches the card";

const Maker makers[] = {
    {"Canon", [] { return std::make_unique<CanonRig>(); }, Prompt::interact, 1018, pairedElsewhere, false},
    {"SonyHTTP", [] { return std::make_unique<SonyHTTPRig>(); }, Prompt::none, 0, {}, true,
     "the JSON-RPC camera asks for no pairing and refuses no session", nullptr, cardOnlyOutsideShooting},
    // Init Fail while the prompt is up ends the attempt as cancelled.
    {"SonyPTP", [] { return std::make_unique<SonyPTPRig>(false); }, Prompt::interact, 1004, {}, true, nullptr, nullptr, noCard},
    {"SonyPTPOverSSH", [] { return std::make_unique<SonyPTPRig>(true); }, Prompt::userPassword, 1028, {}, true, nullptr, nullptr,
     noCard},
    // Kiosk shots land in the camera's SDRAM and arrive as transfers.
    {"Nikon", [] { return std::make_unique<NikonRig>(); }, Prompt::numericCode, 1028, {}, true},
    {"Fujifilm", [] { return std::make_unique<FujiRig>(); }, Prompt::none, 1018, pairedElsewhere, false, nullptr, nullptr,
     nullptr, true},
    {"CanonUSB", [] { return std::make_unique<CanonUsbRig>(); }, Prompt::none, 0, {}, false,
     "a camera on USB asks for no pairing and refuses no session"},
    {"Panasonic", [] { return std::make_unique<PanasonicRig>(); }, Prompt::interact, 1004, {}, false, nullptr, nullptr,
     nullptr, true},
    // The shot comes as the camera's recorded view once its live view shows the card written.
    {"Olympus", [] { return std::make_unique<OlympusRig>(); }, Prompt::none, 0, {}, true,
     "an Olympus camera asks for no pairing and refuses no session", nullptr, cardOnlyOutsideShooting},
};

class DslrMakerTest : public ::testing::TestWithParam<Maker> {
protected:
    void SetUp() override {
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        env.emplace();
        // No gateway: the search's probes of cameras that are their own
        // access point stay off the machine's real network.
        TarnwellCore::TWLNetworkConfigurationHelper::setGatewayLookup([](const QString&) { return std::nullopt; });
        DeviceSettings s;
        s.tarnwellDelaysTiming = QStringLiteral("regular");
        s.tarnwellIgnoreFilesystem = GetParam().ignoreFilesystem;
        s.searchWifiForCameras = true;
        Current::setDeviceSettings(s);
        Current::cameraSelection();
        discovery = TarnwellCore::TWLCameraDiscovery::create();
        TarnwellManager::shared().setDiscovery(discovery);
        // In the run's own network namespace the Panasonic camera's event
        // subscription names the address of an interface off the loopback.
        const std::string noInterface = testsupport::giveOwnNetworkAnInterface();
        ASSERT_EQ(noInterface, "");
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(CameraSelection::tarnwellCameraConnectedNotification, nullptr, nullptr,
                                            [this](const auto&) { ++connected; }));
        tokens.push_back(center.addObserver(CameraSelection::tarnwellCameraDisconnectedNotification, nullptr, nullptr,
                                            [this](const auto&) { ++disconnected; }));
        tokens.push_back(center.addObserver(TarnwellManagerDiscoveryDelegate::failedToConnectNotification, nullptr, nullptr,
                                            [this](const platform::Notification& n) {
                                                std::lock_guard lock(m);
                                                failed = n.userInfo;
                                            }));
        for (const QString& name : {ModalPresenter::cameraPairingShowInteract, ModalPresenter::cameraPairingShowUserPassword,
                                    ModalPresenter::cameraPairingShowNumericPasscode, ModalPresenter::cameraPairingRemove})
            tokens.push_back(center.addObserver(name, nullptr, nullptr, [this, name](const auto&) {
                std::lock_guard lock(m);
                posted << name;
            }));
        presenter = std::make_unique<ModalPresenter>([this](platform::ui::ViewController* screen) {
            screens << screen;
            return true;
        });
        rig = GetParam().rig();
        mark = recordtest::startLogCapture();
    }
    void TearDown() override {
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        if (camera && camera->connected()) {
            bool done = false;
            camera->disconnect([&](const auto&) { done = true; }, nullptr);
            runClockUntil([&] { return done; }, 0.1, 100);
        }
        for (const auto& screen : screens)
            if (screen) screen->deleteLater();
        presenter.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        discovery->stopSearching();
        TarnwellManager::shared().setDiscovery(nullptr);
        discovery.reset();
        camera.reset();
        // Requests still out to the camera end with it.
        rig.reset();
        platform::Clock::shared().advance(platform::seconds(5));
        EXPECT_TRUE(testsupport::drainMainQueue());
        EXPECT_TRUE(testsupport::spinUntil([] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }, 120000));
        env.reset();
        TarnwellCore::TWLNetworkConfigurationHelper::setGatewayLookup({});
        qputenv("TMPDIR", oldTmp);
    }

    static void runClockUntil(const std::function<bool()>& condition, double step, int steps) {
        dslrtest::runClockUntil(condition, step, steps);
    }
    static bool complete() {
        const auto w = TarnwellManager::shared().tarnwellCamera();
        return w && w->connectionComplete;
    }
    bool hasFailed() {
        std::lock_guard lock(m);
        return failed.has_value();
    }
    QStringList postedNames() {
        std::lock_guard lock(m);
        return posted;
    }
    QString log() const { return recordtest::logSince(mark); }
    // After a still fetched from the card: stills shooting with live view.
    void expectBackInStillsShooting() {
        using CC = TarnwellCore::TWLCameraAvailableCommandCategory;
        runClockUntil([&] { return camera->currentCommandCategories() == CC::StillsShooting && camera->liveViewStreamActive(); }, 0.1,
                      100);
        EXPECT_TRUE(log().contains(QStringLiteral("setCurrentCommandCategories .stillsShooting after the still")));
        EXPECT_EQ(camera->currentCommandCategories(), CC::StillsShooting);
        EXPECT_TRUE(camera->liveViewStreamActive());
    }

    // Found by the search through a provider, then connected; each prompt
    // is answered through the program's prompt until the connection is
    // complete or has failed.
    void findAndConnect(bool refusing) {
        camera = rig->makeCamera(refusing);
        ASSERT_TRUE(camera);
        auto provider = std::make_shared<dslrtest::TestDiscoveryProvider>();
        provider->cameras = {camera};
        discovery->registerCameraDiscoveryProvider(provider);
        TarnwellManager::shared().startSearching();
        int answered = 0;
        bool acted = false;
        dslrtest::runClockWithin(
            [&] {
                while (answered < screens.size()) {
                    answer(screens[answered], answered, refusing);
                    ++answered;
                }
                if (GetParam().prompt == Prompt::interact && !acted && postedNames().contains(ModalPresenter::cameraPairingShowInteract)) {
                    acted = true;
                    rig->actOnCamera(refusing);
                }
                return complete() || hasFailed() || (refusing && acted);
            },
            0.1, 120000);
        // The clock runs until the camera has handed out its refusal, then
        // stands still until it arrives, so that no time-out of the connection
        // can come first.
        if (refusing && acted) {
            runClockUntil([&] { return rig->refusalHandedOut() || complete() || hasFailed(); }, 0.1, 50);
            EXPECT_TRUE(rig->refusalHandedOut());
            EXPECT_TRUE(testsupport::spinUntil([&] { return complete() || hasFailed(); }, 60000));
        }
        if (GetParam().prompt == Prompt::none) {
            EXPECT_TRUE(screens.isEmpty());
        }
    }
    // A prompt with fields gets what the operator types. One without (a
    // camera that is slow to acknowledge asks the operator to act on it,
    // also before an SSH login) needs nothing.
    void answer(const QPointer<platform::ui::ViewController>& screen, int n, bool refusing) {
        const QStringList typed = rig->typed(n, refusing);
        auto* prompt = qobject_cast<platform::ui::AlertController*>(screen.data());
        if (typed.isEmpty() || !prompt) return;
        prompt->view();
        if (prompt->textFields().isEmpty()) return;
        ASSERT_EQ(prompt->textFields().size(), typed.size());
        for (int i = 0; i < typed.size(); ++i) prompt->textFields()[i]->setText(typed[i]);
        prompt->trigger(0);
    }
    QString shownPrompt() const {
        switch (GetParam().prompt) {
        case Prompt::interact: return ModalPresenter::cameraPairingShowInteract;
        case Prompt::userPassword: return ModalPresenter::cameraPairingShowUserPassword;
        case Prompt::numericCode: return ModalPresenter::cameraPairingShowNumericPasscode;
        case Prompt::none: break;
        }
        return {};
    }

    QTemporaryDir tmp;
    QByteArray oldTmp;
    std::optional<testsupport::TestEnvironment> env;
    std::unique_ptr<MakerRig> rig;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery;
    std::shared_ptr<TWLCamera> camera;
    std::unique_ptr<ModalPresenter> presenter;
    QList<QPointer<platform::ui::ViewController>> screens;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::mutex m;
    QStringList posted;
    std::optional<QVariantMap> failed;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    qint64 mark = 0;
};

#define SKIP_UNLESS_RUNNABLE()                                                           \
    if (const QString why = rig->skipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString()

TEST_P(DslrMakerTest, FoundConnectedThroughThePromptAndDisconnected) {
    SKIP_UNLESS_RUNNABLE();
    ASSERT_NO_FATAL_FAILURE(findAndConnect(false));
    ASSERT_TRUE(complete()) << log().right(3000).toStdString();
    EXPECT_FALSE(hasFailed());
    EXPECT_EQ(connected.load(), 1);
    EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->camera, camera);
    EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->model, camera->deviceInfo()->model());
    // The maker's prompt was shown and, at the end, withdrawn.
    const QStringList names = postedNames();
    if (GetParam().prompt != Prompt::none) {
        EXPECT_TRUE(names.contains(shownPrompt()));
        EXPECT_EQ(names.value(names.size() - 1), ModalPresenter::cameraPairingRemove);
    } else {
        EXPECT_TRUE(names.isEmpty());
    }
    // On the network the search stopped once the camera was in.
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery didDiscover: calling stopSearching()")));

    bool done = false;
    camera->disconnect([&](const auto&) { done = true; }, nullptr);
    runClockUntil([&] { return done && disconnected.load() >= 1; }, 0.1, 100);
    ASSERT_TRUE(done);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(disconnected.load(), 1);
    EXPECT_FALSE(TarnwellManager::shared().tarnwellCamera());
    EXPECT_EQ(log().count(QStringLiteral("TarnwellCamera: DISCONNECTION")), 1);
}

TEST_P(DslrMakerTest, RefusedPairingEndsWithTheBridgesError) {
    if (GetParam().noRefusal) GTEST_SKIP() << GetParam().noRefusal;
    SKIP_UNLESS_RUNNABLE();
    ASSERT_NO_FATAL_FAILURE(findAndConnect(true));
    ASSERT_TRUE(hasFailed()) << log().right(3000).toStdString();
    std::lock_guard lock(m);
    EXPECT_EQ(failed->value(QStringLiteral("errorMessage")).toString(), GetParam().refusedMessage);
    EXPECT_EQ(failed->contains(QStringLiteral("errorMessage")), !GetParam().refusedMessage.isEmpty());
    EXPECT_TRUE(log().contains(QStringLiteral("ErrorDomain error %1.").arg(GetParam().refusedCode))) << log().right(3000).toStdString();
    EXPECT_FALSE(TarnwellManager::shared().tarnwellCamera());
    EXPECT_EQ(connected.load(), 0);
    if (GetParam().prompt != Prompt::none) {
        EXPECT_TRUE(posted.contains(shownPrompt()));
    }
}

TEST_P(DslrMakerTest, AKioskShotComesBackAsTheSessionsOutput) {
    if (GetParam().noStill) GTEST_SKIP() << GetParam().noStill;
    SKIP_UNLESS_RUNNABLE();
    ASSERT_NO_FATAL_FAILURE(findAndConnect(false));
    ASSERT_TRUE(complete()) << log().right(3000).toStdString();
    rig->prepareShot(QSize(1200, 800));
    struct Shot {
        std::atomic<int> completions{0};
        std::mutex m;
        std::optional<TarnwellSessionOutput> output;
    };
    auto shot = std::make_shared<Shot>();
    std::atomic<int> fired{0};
    TarnwellManager::shared().takePhoto([&fired] { ++fired; }, [shot](std::optional<TarnwellSessionOutput> o) {
        std::lock_guard lock(shot->m);
        shot->output = std::move(o);
        ++shot->completions;
    });
    // The file comes on the camera's polls, before or after the shutter's
    // settle; decoding takes no Clock time.
    runClockUntil(
        [&] {
            return fired.load() == 1 &&
                   (shot->completions.load() == 1 || log().contains(QStringLiteral("handleDownloadedData: image ready")));
        },
        0.1, 250);
    ASSERT_TRUE(testsupport::spinUntil([&] { return shot->completions.load() == 1; }, 120000)) << log().right(3000).toStdString();
    EXPECT_EQ(fired.load(), 1);
    {
        std::lock_guard lock(shot->m);
        ASSERT_TRUE(shot->output && shot->output->image) << log().right(3000).toStdString();
        EXPECT_EQ(shot->output->image->size(), QSize(1200, 800));
        EXPECT_EQ(shot->output->mimeType, rawValue(MimeType::jpg));
    }
    if (GetParam().stillsFromCard) expectBackInStillsShooting();
    // The shot's time-out finds it done.
    platform::Clock::shared().advance(platform::seconds(TarnwellDelays::shared().TIMEOUT_PHOTO_VIDEO));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(shot->completions.load(), 1);
    EXPECT_FALSE(log().contains(QStringLiteral("TIMED OUT")));
}

TEST_P(DslrMakerTest, ANewFileOnTheCardReachesTheKiosk) {
    if (GetParam().noNewFile) GTEST_SKIP() << GetParam().noNewFile;
    SKIP_UNLESS_RUNNABLE();
    auto settings = *Current::deviceSettings();
    settings.tarnwellIgnoreFilesystem = false;
    Current::setDeviceSettings(settings);
    ASSERT_NO_FATAL_FAILURE(findAndConnect(false));
    ASSERT_TRUE(complete());
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery didDiscover: using storage-based connection")));
    // Past the guard against the files of the first seconds.
    platform::Clock::shared().advance(platform::seconds(TarnwellManager::floodGuardSeconds + 1));
    if (GetParam().stillsFromCard) {
        // The card is read after a kiosk still: its file is the new one.
        rig->prepareShot(QSize(640, 480));
        TarnwellManager::shared().takePhoto({}, {});
    } else {
        rig->newFileOnCard(QSize(640, 480));
    }
    QStringList handed;
    TarnwellManager::shared().setDownloadedDataHandler([this, &handed](const QUrl& url, MimeType, std::function<void()> done) {
        {
            std::lock_guard lock(m);
            handed << url.fileName();
        }
        done();
    });
    auto handedCount = [&] {
        std::lock_guard lock(m);
        return handed.size();
    };
    runClockUntil([&] { return handedCount() >= 1; }, 0.1, 200);
    // The chain ends with the queue found empty: nothing more comes.
    runClockUntil([&] { return log().contains(QStringLiteral("TarnwellManager downloadRemaining: done, clearing")); }, 0.1, 50);
    if (GetParam().stillsFromCard) {
        expectBackInStillsShooting();
        // The still's session, whose file went to the handler, times out.
        platform::Clock::shared().advance(platform::seconds(TarnwellDelays::shared().TIMEOUT_PHOTO_VIDEO));
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    TarnwellManager::shared().setDownloadedDataHandler({});
    std::lock_guard lock(m);
    EXPECT_EQ(handed.size(), 1) << log().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Makers, DslrMakerTest, ::testing::ValuesIn(makers),
                         [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

// A camera whose stills are fetched from its card and that leaves the switch
// to file access or the fetch unanswered: the guest's capture fails (the
// session ends with nothing, once) on the clock, and nothing hangs.
class DslrCardStillFault : public DslrMakerTest {};

TEST_P(DslrCardStillFault, AnUnansweredSwitchOrFetchEndsTheCaptureWithNothing) {
    SKIP_UNLESS_RUNNABLE();
    ASSERT_NO_FATAL_FAILURE(findAndConnect(false));
    ASSERT_TRUE(complete()) << log().right(3000).toStdString();
    ASSERT_TRUE(TarnwellManager::shared().tarnwellCamera()->browsesCardAfterStills);
    rig->prepareShot(QSize(640, 480));
    (rig.get()->*GetParam().fault)();
    struct Shot {
        std::atomic<int> completions{0};
        std::atomic<bool> withOutput{false};
    };
    auto shot = std::make_shared<Shot>();
    TarnwellManager::shared().takePhoto({}, [shot](std::optional<TarnwellSessionOutput> output) {
        shot->withOutput = output.has_value();
        ++shot->completions;
    });
    runClockUntil([&] { return shot->completions.load() >= 1; }, 0.1, 400);
    ASSERT_EQ(shot->completions.load(), 1) << log().right(3000).toStdString();
    EXPECT_FALSE(shot->withOutput.load());
    EXPECT_TRUE(log().contains(QString::fromLatin1(GetParam().faultLog))) << log().right(3000).toStdString();
    // The camera is asked back to stills shooting; the shot's time-out finds
    // the session ended.
    runClockUntil([&] { return log().contains(QStringLiteral("setCurrentCommandCategories .stillsShooting after the still")); }, 0.1,
                  50);
    EXPECT_TRUE(log().contains(QStringLiteral("setCurrentCommandCategories .stillsShooting after the still")));
    platform::Clock::shared().advance(platform::seconds(TarnwellDelays::shared().TIMEOUT_PHOTO_VIDEO));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(shot->completions.load(), 1);
}

const char* unansweredSwitch = "TarnwellManager takePhoto: ERROR switching to .filesystemAccess";
const char* unansweredFetch = "TarnwellManager takePhoto: ERROR, TIMED OUT";
const Maker cardStillFaults[] = {
    {"FujifilmSwitch", [] { return std::make_unique<FujiRig>(); }, Prompt::none, 0, {}, false, nullptr, nullptr, nullptr, true,
     &MakerRig::silenceSwitchToCard, unansweredSwitch},
    {"FujifilmFetch", [] { return std::make_unique<FujiRig>(); }, Prompt::none, 0, {}, false, nullptr, nullptr, nullptr, true,
     &MakerRig::silenceFetch, unansweredFetch},
    {"PanasonicSwitch", [] { return std::make_unique<PanasonicRig>(); }, Prompt::interact, 0, {}, false, nullptr, nullptr, nullptr,
     true, &MakerRig::silenceSwitchToCard, unansweredSwitch},
    {"PanasonicFetch", [] { return std::make_unique<PanasonicRig>(); }, Prompt::interact, 0, {}, false, nullptr, nullptr, nullptr,
     true, &MakerRig::silenceFetch, unansweredFetch},
};

INSTANTIATE_TEST_SUITE_P(Faults, DslrCardStillFault, ::testing::ValuesIn(cardStillFaults),
                         [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

}  // namespace
