#include "testsupport/camerasim/SimulatedCameras.h"

#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonDescriptionServer.h"
#include "testsupport/canon/CanonShotFiles.h"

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
    }
    bool running() const { return camera_ != nullptr; }

    QByteArray announcement() const override { return description_.notifyPacket(); }
    void confirmPairing() override { camera_->releaseInitCommandAck(); }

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
};

}  // namespace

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
