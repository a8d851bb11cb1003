#include "testsupport/camerasim/SimulatedCameras.h"

#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonDescriptionServer.h"
#include "testsupport/canon/CanonShotFiles.h"
#include "testsupport/fuji/FujiCameraSimulator.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"
#include "testsupport/panasonic/PanasonicContentDirectory.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"
#include "testsupport/ptpip/AdaptableCameraSimulator.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"
#include "testsupport/sonyhttp/SonyHTTPCameraSimulator.h"
#include "testsupport/sonyptp/SonyPTPCameraSimulator.h"

#include <QPainter>
#include <functional>

namespace testsupport {
namespace {

// Shots the camera has on hand for its releases (made at start).
constexpr int shotsOnCard = 4;

// A Canon EOS R6 on Wi-Fi: the UPnP description on port 49152, PTP/IP on
// 15740, a card with DCIM/100CANON, a live-view picture, and each release
// writes the next JPEG into the folder.
class CanonCamera : public SimulatedCamera {
public:
    CanonCamera(const SimulatedCameraOptions& o, QString* error) : description_(o.address, CanonDescriptionServer::cameraPort) {
        CanonDescriptionServer::Description d;
        if (o.pairMode)
            d.targetId = QStringLiteral("uuid:") + QLatin1String(TarnwellCore::TWLCanonPTPIPTransport::pairModeUUIDString);
        description_.setBody(CanonDescriptionServer::descriptionXML(d));
        if (!description_.start()) {
            *error = QStringLiteral("port %1 on %2 is taken").arg(CanonDescriptionServer::cameraPort).arg(o.address);
            return;
        }
        CanonCameraSimulator::CanonOptions options;
        options.address = QHostAddress(o.address);
        options.port = 15740;
        options.holdInitCommandAck = o.pairMode;
        camera_ = std::make_unique<CanonCameraSimulator>(options);
        if (camera_->port() != options.port) {
            *error = QStringLiteral("port %1 on %2 is taken").arg(options.port).arg(o.address);
            camera_.reset();
            return;
        }
        camera_->addObject(folder(1, QStringLiteral("DCIM"), 0xFFFFFFFF));
        camera_->addObject(folder(2, QStringLiteral("100CANON"), 1));
        QImage view = markedPicture(QSize(960, 640));
        camera_->setViewfinderPayload(CanonCameraSimulator::evfJPEGRecord(view));
        for (int i = 1; i <= shotsOnCard; ++i) camera_->queueShotOnRelease(shot(uint32_t(100 + i), i));
        uint32_t handle = 50;
        for (const auto& [name, bytes] : o.cardFiles) {
            CanonCameraSimulator::CardObject file = folder(handle++, name, 2);
            file.format = cardFileFormat(name);
            file.data = bytes;
            camera_->addObject(file);
        }
    }
    bool running() const { return camera_ != nullptr; }

    QByteArray announcement() const override { return description_.notifyPacket(); }
    void confirmPairing() override { camera_->releaseInitCommandAck(); }
    PTPResponder* ptpResponder() override { return camera_.get(); }

private:
    static CanonCameraSimulator::CardObject folder(uint32_t handle, const QString& name, uint32_t parent) {
        CanonCameraSimulator::CardObject o;
        o.handle = handle;
        o.format = 0x3001;
        o.parent = parent;
        o.name = name;
        return o;
    }
    // The n-th shot: the marked picture with its number, upright.
    static CanonCameraSimulator::CardObject shot(uint32_t handle, int n) {
        QImage picture = markedPicture(QSize(1800, 1200));
        QPainter p(&picture);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(160);
        p.setFont(font);
        p.drawText(picture.rect(), Qt::AlignCenter, QString::number(n));
        p.end();
        CanonCameraSimulator::CardObject o;
        o.handle = handle;
        o.format = 0x3801;
        o.parent = 2;
        o.name = QStringLiteral("IMG_%1.JPG").arg(n, 4, 10, QLatin1Char('0'));
        o.data = jpegWithOrientation(picture, 1);
        return o;
    }

    CanonDescriptionServer description_;
    std::unique_ptr<CanonCameraSimulator> camera_;
};

// The shot a camera hands over: the marked picture, upright, as a JPEG.
QByteArray markedShot() { return jpegWithOrientation(markedPicture(QSize(1800, 1200)), 1); }

// A Sony α7 III of the JSON-RPC family: description on 64321, camera API on
// 8080, found by its SSDP NOTIFY. It asks for no pairing; every shot's
// postview is the marked picture.
class SonyHTTPCamera : public SimulatedCamera {
public:
    SonyHTTPCamera(const SimulatedCameraOptions& o, QString* error) {
        auto camera = std::make_unique<sonyhttp::SonyHTTPCameraSimulator>(o.address.toStdString());
        if (!camera->start()) {
            *error = QStringLiteral("ports %1 and %2 on %3 are taken")
                         .arg(sonyhttp::SonyHTTPCameraSimulator::descriptionPort)
                         .arg(sonyhttp::SonyHTTPCameraSimulator::apiPort)
                         .arg(o.address);
            return;
        }
        camera->setPostviewJPEG(markedShot());
        camera_ = std::move(camera);
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return camera_->notifyMessage(); }
    void confirmPairing() override {}

private:
    std::unique_ptr<sonyhttp::SonyHTTPCameraSimulator> camera_;
};

// A Sony α7S III over PTP/IP: descriptions on 64321, PTP/IP on 15740, found
// by the NOTIFY of its DigitalImaging service. In pair mode its Ack waits for
// the operator on the camera; each release fills its buffer with the marked
// picture.
class SonyPTPCamera : public SimulatedCamera {
public:
    using Sim = sonyptp::SonyPTPCameraSimulator;
    SonyPTPCamera(const SimulatedCameraOptions& o, QString* error) {
        auto camera = std::make_unique<Sim>(o.address, Sim::a7sIII(), o.pairMode ? Sim::InitAnswer::onRequest
                                                                                   : Sim::InitAnswer::immediate);
        if (!camera->listening()) {
            *error = QStringLiteral("ports %1 and %2 on %3 are taken").arg(Sim::ptpipPort).arg(Sim::descriptionPort).arg(o.address);
            return;
        }
        camera->setShotImage(markedShot());
        const QString usn = QStringLiteral("uuid:00000000-0000-0010-8000-") + QString::fromLatin1(o.address.toUtf8().toHex().right(12));
        notify_ = QStringLiteral("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                                 "LOCATION: %1\r\nNT: urn:schemas-sony-com:service:DigitalImaging:1\r\nNTS: ssdp:alive\r\n"
                                 "SERVER: UPnP/1.0 SonyImagingDevice/1.0\r\nUSN: %2::urn:schemas-sony-com:service:DigitalImaging:1\r\n\r\n")
                      .arg(camera->descriptionUrl().toString(), usn)
                      .toUtf8();
        camera_ = std::move(camera);
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return notify_; }
    void confirmPairing() override { camera_->answerInitCommand(); }
    PTPResponder* ptpResponder() override { return camera_.get(); }

private:
    std::unique_ptr<Sim> camera_;
    QByteArray notify_;
};

// A Nikon Z 6 that is its own access point: PTP/IP on 15740 of the address,
// which the kiosk reaches as its gateway. Each release records the marked
// picture on the card, in DCIM, and says so with ObjectAdded and
// CaptureComplete; its live view shows the marked picture.
class NikonCamera : public SimulatedCamera {
public:
    using Sim = NikonCameraSimulator;
    NikonCamera(const SimulatedCameraOptions& o, QString* error) {
        Sim::Options options;
        options.address = QHostAddress(o.address);
        options.port = Sim::ptpipPort;
        auto camera = std::make_unique<Sim>(o.address, Sim::Profile::z6(), options);
        if (camera->port() != Sim::ptpipPort) {
            *error = QStringLiteral("port %1 on %2 is taken").arg(Sim::ptpipPort).arg(o.address);
            return;
        }
        Sim::Object dcim;
        dcim.handle = 1;
        dcim.format = 0x3001;
        dcim.name = QStringLiteral("DCIM");
        camera->addObject(dcim);
        uint32_t handle = 10;
        for (const auto& [name, bytes] : o.cardFiles) {
            Sim::Object file;
            file.handle = handle++;
            file.parent = 1;
            file.format = cardFileFormat(name);
            file.name = name;
            file.data = bytes;
            camera->addObject(file);
        }
        Sim::Object shot;
        shot.parent = 1;
        shot.data = markedShot();
        camera->recordShotsOnRelease(shot);
        camera->setLiveViewJPEG(jpegWithOrientation(markedPicture(QSize(640, 424)), 1), QSize(640, 424));
        camera_ = std::move(camera);
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return {}; }
    void confirmPairing() override {}
    PTPResponder* ptpResponder() override { return camera_.get(); }

private:
    std::unique_ptr<Sim> camera_;
};

// A Fujifilm X-T4 that is its own access point: PTP/IP on 55740 of the
// address, which the kiosk reaches as its gateway, and live view on 55742.
// Each capture writes the marked picture on its card.
class FujiCamera : public SimulatedCamera {
public:
    using Sim = FujiCameraSimulator;
    FujiCamera(const SimulatedCameraOptions& o, QString* error) {
        Sim::Profile p;
        p.address = o.address;
        p.liveViewSender = true;
        p.eventConnection = true;
        p.exposureModel = true;
        p.capabilities = Sim::xt4Capabilities();
        p.properties[0xD244] = QByteArray(1, '\0');
        Sim::CardObject shot;
        shot.data = markedShot();
        shot.keywords = QStringLiteral("Orientation:1");
        p.shot = shot;
        // Newest first, as the card lists them.
        for (const auto& [name, bytes] : o.cardFiles) {
            Sim::CardObject file;
            file.name = name;
            file.data = bytes;
            file.keywords = QStringLiteral("Orientation:1");
            p.card.prepend(file);
        }
        camera_ = std::make_unique<Sim>(p);
        if (camera_->port() != 55740) {
            *error = QStringLiteral("port 55740 on %1 is taken").arg(o.address);
            camera_.reset();
        }
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return {}; }
    void confirmPairing() override {}
    PTPResponder* ptpResponder() override { return camera_.get(); }

private:
    std::unique_ptr<Sim> camera_;
};

// The simulator of the adaptable PTP camera on PTP/IP port 15740: its own
// operation and property codes, the card's files offered as objects, each
// shutter press fills its buffer with the marked picture.
class AdaptableCamera : public SimulatedCamera {
public:
    using Sim = AdaptableCameraSimulator;
    AdaptableCamera(const SimulatedCameraOptions& o, QString* error) {
        Sim::Options options;
        options.address = QHostAddress(o.address);
        options.port = 15740;
        camera_ = std::make_unique<Sim>(options);
        if (camera_->port() != options.port) {
            *error = QStringLiteral("port %1 on %2 is taken").arg(options.port).arg(o.address);
            camera_.reset();
            return;
        }
        camera_->addShutterSpeed();
        camera_->setShotObjects({{0, QStringLiteral("IMG_0001.JPG"), 0x3801, markedShot()}});
        for (const auto& [name, bytes] : o.cardFiles) camera_->addObject({0, name, cardFileFormat(name), bytes});
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return {}; }
    void confirmPairing() override {}
    PTPResponder* ptpResponder() override { return camera_.get(); }

private:
    std::unique_ptr<Sim> camera_;
};

// An Olympus E-M1 Mark II that is its own access point: its CGI commands on
// port 80 of the address, which the kiosk reaches as its gateway. Its live
// view runs once asked for; each shot's recorded view is the marked picture.
class OlympusCamera : public SimulatedCamera {
public:
    OlympusCamera(const SimulatedCameraOptions& o, QString* error)
        : camera_(std::make_unique<olympussim::OlympusCameraSimulator>(o.address.toStdString())) {
        if (!camera_->start(80)) {
            *error = QStringLiteral("port 80 on %1 is taken").arg(o.address);
            camera_.reset();
            return;
        }
        camera_->setRunningLiveView(jpegWithOrientation(markedPicture(QSize(640, 480)), 1), markedShot());
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return {}; }
    void confirmPairing() override {}

private:
    std::unique_ptr<olympussim::OlympusCameraSimulator> camera_;
};

// A Panasonic LUMIX DC-TZ91 on Wi-Fi: "cam.cgi" and its description on
// port 80, events to its subscribers, live view after startstream, found by
// the NOTIFY of its MediaServer. In pair mode it answers a new host's pairing
// requests with "ok_under_research" until its user allows the host. Its
// card's ContentDirectory answers on the camera's control URL and its files
// on a port of their own; each capture writes the marked picture there.
class PanasonicCamera : public SimulatedCamera {
public:
    using Sim = panasonicsim::PanasonicHTTPCameraSimulator;
    PanasonicCamera(const SimulatedCameraOptions& o, QString* error) {
        auto camera = std::make_unique<Sim>(o.address.toStdString(), 80);
        if (!camera->start() || camera->startEventServer() <= 0) {
            *error = QStringLiteral("port 80 on %1 is taken").arg(o.address);
            return;
        }
        card_ = std::make_shared<panasonicsim::PanasonicContentDirectory>(o.address.toStdString());
        if (!card_->start()) {
            *error = QStringLiteral("no port for the card's files on %1").arg(o.address);
            return;
        }
        camera->setContentDirectory(card_);
        camera->writeShotsOnCapture(markedShot());
        const QString base = QStringLiteral("http://") + o.address;
        camera->setDescription(panasonicsim::deviceDescription(base, true, camera->eventBase()));
        camera->scriptPairing({200, o.pairMode ? "ok_under_research,ABC,0" : "ok,ABC,0"});
        // The TZ91's recorded answers.
        const std::pair<const char*, const char*> documents[] = {{"mode=getinfo&type=capability", "tz91-capability.xml"},
                                                                 {"mode=getinfo&type=allmenu", "tz91-allmenu.xml"},
                                                                 {"mode=getinfo&type=curmenu", "tz91-curmenu.xml"},
                                                                 {"mode=getinfo&type=lens", "tz91-lens.txt"},
                                                                 {"mode=getstate", "tz91-getstate.xml"}};
        for (const auto& [query, fixture] : documents)
            camera->script(query, {200, panasonicsim::fixture(QString::fromLatin1(fixture))});
        panasonicsim::LiveViewPacket frame;
        frame.jpeg = panasonicsim::makeJPEG(640, 480);
        camera->enableLiveViewSender(panasonicsim::makeLiveViewPacket(frame), 100);
        notify_ = QStringLiteral("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                                 "LOCATION: %1:80/dd.xml\r\nNT: urn:schemas-upnp-org:device:MediaServer:1\r\nNTS: ssdp:alive\r\n"
                                 "SERVER: Panasonic-UPnP-MW/1.0 UPnP/1.0\r\n"
                                 "USN: uuid:4D454930-0100-1000-8001-A0F459D3C2B4::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n")
                      .arg(base)
                      .toUtf8();
        camera_ = std::move(camera);
    }
    bool running() const { return camera_ != nullptr; }
    QByteArray announcement() const override { return notify_; }
    void confirmPairing() override { camera_->scriptPairing({200, "ok,ABC,0"}); }

private:
    std::shared_ptr<panasonicsim::PanasonicContentDirectory> card_;
    std::unique_ptr<Sim> camera_;
    QByteArray notify_;
};

struct Profile {
    const char* name;
    std::function<std::unique_ptr<SimulatedCamera>(const SimulatedCameraOptions&, QString*)> start;
};

template <class Camera>
std::unique_ptr<SimulatedCamera> started(const SimulatedCameraOptions& options, QString* error) {
    auto camera = std::make_unique<Camera>(options, error);
    if (!camera->running()) return nullptr;
    return camera;
}

// One row per maker's camera.
const Profile profiles[] = {
    {"canon", started<CanonCamera>},
    {"sonyhttp", started<SonyHTTPCamera>},
    {"sonyptp", started<SonyPTPCamera>},
    {"nikon", started<NikonCamera>},
    {"fujifilm", started<FujiCamera>},
    {"adaptable", started<AdaptableCamera>},
    {"olympus", started<OlympusCamera>},
    {"panasonic", started<PanasonicCamera>},
};

}  // namespace

uint16_t cardFileFormat(const QString& name) {
    const QString suffix = name.section(QLatin1Char('.'), -1).toUpper();
    if (suffix == QLatin1String("JPG") || suffix == QLatin1String("JPEG")) return 0x3801;
    if (suffix == QLatin1String("MOV")) return 0x300D;
    if (suffix == QLatin1String("MP4")) return 0xB982;
    return 0x3000;
}

std::unique_ptr<SimulatedCamera> startSimulatedCamera(const QString& profile, const SimulatedCameraOptions& options,
                                                      QString* error) {
    for (const Profile& p : profiles)
        if (profile == QLatin1String(p.name)) return p.start(options, error);
    *error = QStringLiteral("unknown profile %1 (known: %2)").arg(profile, simulatedCameraProfiles().join(QStringLiteral(", ")));
    return nullptr;
}

QStringList simulatedCameraProfiles() {
    QStringList names;
    for (const Profile& p : profiles) names << QLatin1String(p.name);
    return names;
}

}  // namespace testsupport
