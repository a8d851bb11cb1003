// The dedicated camera in the running program on a display (Xvfb): a
// simulated camera runs as its own process on its own address; the
// program's network search finds it, the operator confirms the pairing where
// the prompt asks for it, launches the seeded event with the camera connected, and
// a guest's photo is taken by the camera, composed into the template and
// shown in the review; each of the session's files reaches the gallery once.
// The camera's profile is the test's parameter: one row per maker.
// A camera on USB lives in the test's process instead (the last test).
#include "dslr/TarnwellManager.h"
#include "capture/CurrentCamera.h"
#include "services/ServiceSeams.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "platform/devices/CameraDevice.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"
#include "testsupport/canon/CanonShotFiles.h"

#include <QProcess>

using namespace tolva;
using namespace tolva::e2e;

namespace {

struct CameraProfile {
    const char* name;
    const char* address;      // the camera's own loopback address
    const char* pairingTitle;  // the prompt the operator sees while pairing (none: no pairing)
    const char* manufacturer;  // as the connected camera reports it
};

// A simulated camera process; killed at the end of the test whatever happened.
class CameraProcess {
public:
    bool start(const CameraProfile& profile) {
        process_.setProgram(QStringLiteral(TOLVA_CAMERA_SIMULATOR));
        QStringList arguments{"--profile", profile.name, "--address", profile.address};
        if (profile.pairingTitle) arguments << "--pair";
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        QElapsedTimer waited;
        waited.start();
        while (!output_.contains("ready") && waited.elapsed() < 60000 && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(500);
            output_ += process_.readAllStandardOutput();
        }
        return output_.contains("ready");
    }
    void send(const QByteArray& line) { process_.write(line + '\n'); }
    QString errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }
    ~CameraProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
    QByteArray output_;
};

// The alert of this title that a screen presents, searched from the root.
ModalAlert* presentedAlert(platform::ui::ViewController* screen, const QString& title, int depth = 0) {
    if (!screen || depth > 12) return nullptr;
    if (auto* alert = qobject_cast<ModalAlert*>(screen); alert && alert->titleString == title) return alert;
    if (auto* found = presentedAlert(screen->presentedViewController(), title, depth + 1)) return found;
    for (platform::ui::ViewController* child : screen->childViewControllers())
        if (auto* found = presentedAlert(child, title, depth + 1)) return found;
    return nullptr;
}

bool cameraReady() {
    const auto camera = TarnwellManager::shared().tarnwellCamera();
    return camera && camera->connectionComplete && camera->camera && camera->camera->connected();
}

// The camera search of the run, the program's own kind but ending with the
// test. At the end the Wi-Fi search is off, so that the manager's teardown
// does not search again; the camera disconnects while the simulator still
// answers, then the search stops and goes.
struct CameraSearch {
    CameraSearch() { TarnwellManager::shared().setDiscovery(TarnwellCore::TWLCameraDiscovery::create()); }
    ~CameraSearch() {
        if (auto device = Current::deviceSettings()) {
            device->searchWifiForCameras = false;
            Current::setDeviceSettings(device);
        }
        if (const auto camera = TarnwellManager::shared().tarnwellCamera(); camera && camera->camera && camera->camera->connected()) {
            bool done = false;
            camera->camera->disconnect([&](const auto&) { done = true; }, platform::DispatchQueue::main());
            runUntil([&] { return done && !TarnwellManager::shared().tarnwellCamera(); }, 10000);
        }
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        TarnwellManager::shared().discovery()->stopSearching();
        TarnwellManager::shared().setDiscovery(nullptr);
    }
};

// A guest takes a photo with the connected camera, sees it in the review and
// finishes; each of the session's files reaches the gallery once.
void takeTheGuestsPhoto(ProgramRun& run) {
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    GuestExperienceRootViewController* guest = run.guest;
    ASSERT_NO_FATAL_FAILURE(run.waitForReview());
    const std::shared_ptr<GuestSession> session = run.session;
    // The camera's shot: its marked corner top left, grey elsewhere.
    const QImage& photo = run.photo;
    ASSERT_EQ(photo.size(), QSize(1800, 1200));
    EXPECT_LT(qAbs(QColor(photo.pixel(100, 100)).red() - testsupport::markColor.red()), 40);
    EXPECT_LT(qAbs(QColor(photo.pixel(1700, 1100)).green() - 128), 40);
    // The review shows it inside the template's frame.
    expectReviewShowsComposition([&run] { return run.shownReview(); }, photo);

    // The guest finishes; each of the session's files reaches the gallery once.
    guest->setState(GuestExperienceRootViewController::GuestState::actions({.canShowActions = true, .openedInGuestContext = true}),
                    false);
    // The photo and, once the actions screen has made it, its composition.
    int files = 0;
    ASSERT_TRUE(runUntil([&] {
        session->semaphore.wait();
        files = int(session->filesToUpload.size());
        session->semaphore.signal();
        return files == 2;
    }, 60000)) << files << " files";
    expectEachFileInTheGalleryOnce(files);
}

class DslrEndToEnd : public ::testing::TestWithParam<CameraProfile> {};

TEST_P(DslrEndToEnd, TheFoundCameraIsPairedAndTakesTheGuestsPhoto) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    // The network search sends to the network: only inside a network
    // namespace made for the run (the dslr_e2e_xvfb entry makes one).
    if (qgetenv("TOLVA_E2E_NETNS") != "1") GTEST_SKIP() << "needs its own network namespace (run dslr_e2e_xvfb)";
    const CameraProfile profile = GetParam();
    CameraProcess simulator;
    ASSERT_TRUE(simulator.start(profile)) << simulator.errors().toStdString();

    ProgramRun run;
    CameraSearch search;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    // The operator turns on the Wi-Fi camera search, which restarts it.
    ASSERT_TRUE(runUntil([] { return Current::deviceSettings().has_value(); }, 30000));
    auto device = *Current::deviceSettings();
    device.searchWifiForCameras = true;
    Current::setDeviceSettings(device);
    ServiceSeams::shared().dslrRestartSearching();

    // Found, a camera that pairs asks for the operator's attention; the
    // operator confirms on the camera and the prompt goes.
    if (profile.pairingTitle) {
        ModalAlert* prompt = nullptr;
        ASSERT_TRUE(runUntil([&] {
            prompt = presentedAlert(run.root, QString::fromUtf8(profile.pairingTitle));
            return prompt && prompt->isVisible();
        }, 60000)) << "no pairing prompt; camera: " << simulator.errors().toStdString();
        QPointer<ModalAlert> shownPrompt(prompt);
        simulator.send("pair");
        ASSERT_TRUE(runUntil(cameraReady, 60000)) << simulator.errors().toStdString();
        EXPECT_TRUE(runUntil([&] { return !shownPrompt || !shownPrompt->isVisible(); }, 10000));
    } else {
        ASSERT_TRUE(runUntil(cameraReady, 60000)) << simulator.errors().toStdString();
    }

    // The event goes live with the dedicated camera as the camera in use.
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_TRUE(cameraReady());
    const auto connectedCamera = TarnwellManager::shared().tarnwellCamera()->camera;
    EXPECT_EQ(CurrentCamera::cameraDisplayName(), connectedCamera->friendlyDisplayName());
    EXPECT_EQ(connectedCamera->deviceInfo()->manufacturer(), QString::fromUtf8(profile.manufacturer));

    ASSERT_NO_FATAL_FAILURE(takeTheGuestsPhoto(run));
}

// One row per maker's simulator. The Nikon and Fujifilm cameras are their
// own access points: their address is the kiosk's gateway (the run's entry
// routes through it) and the search's gateway probes find them.
const char* attention = "Your camera needs your attention";
INSTANTIATE_TEST_SUITE_P(
    Makers, DslrEndToEnd,
    ::testing::Values(CameraProfile{"canon", "127.0.0.131", attention, "Canon Inc."},
                      // Found by SSDP; no pairing.
                      CameraProfile{"sonyhttp", "127.0.0.132", nullptr, "Sony Corporation"},
                      // Found by SSDP; a late Ack asks the operator to act on the camera.
                      CameraProfile{"sonyptp", "127.0.0.133", attention, "Sony Corporation"},
                      CameraProfile{"nikon", "10.77.0.1", nullptr, "Nikon Corporation"},
                      // Its shot is fetched from its card.
                      CameraProfile{"fujifilm", "10.77.0.1", nullptr, "FUJIFILM"},
                      // Its own access point, found as the kiosk's gateway.
                      CameraProfile{"olympus", "10.77.0.1", nullptr, "Olympus"},
                      // Found by SSDP; waits for its user to allow the kiosk; its
                      // shot is fetched from its card.
                      CameraProfile{"panasonic", "127.0.0.134", attention, "Panasonic"}),
    [](const auto& info) { return std::string(info.param.name); });


// A camera on USB, in the program's own process: the Canon simulator behind
// the USB simulator pipe, plugged into the platform's camera browser. The
// program's USB search finds it, the guest's photo is the camera's shot and
// reaches the gallery once, and unplugging removes the camera.
TEST(DslrUsbEndToEnd, APluggedCameraTakesTheGuestsPhotoAndGoesWhenUnplugged) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    using Sim = testsupport::CanonCameraSimulator;
    Sim::CanonOptions options;
    options.address = QHostAddress::LocalHost;
    const auto simulator = std::make_shared<Sim>(options);
    Sim::CardObject dcim, folder, shot;
    dcim.handle = 1;
    dcim.format = folder.format = 0x3001;
    dcim.name = QStringLiteral("DCIM");
    folder.handle = 2;
    folder.parent = 1;
    folder.name = QStringLiteral("100CANON");
    shot.handle = 101;
    shot.parent = 2;
    shot.name = QStringLiteral("IMG_0001.JPG");
    shot.data = testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(1800, 1200)), 1);
    simulator->addObject(dcim);
    simulator->addObject(folder);
    simulator->queueShotOnRelease(shot);
    const auto pipe = testsupport::USBPTPSimulatorPipe::create(simulator);
    const auto device = platform::CameraDevice::create(QStringLiteral("Canon EOS R6"), pipe,
                                                       platform::CameraDeviceCapability::CanAcceptPTPCommands);
    auto& browser = platform::CameraDeviceBrowser::shared();
    // Whatever happens, the browser does not keep the camera past the test.
    struct Unplugged {
        platform::CameraDeviceBrowser& browser;
        std::shared_ptr<platform::CameraDevice> device;
        std::shared_ptr<testsupport::USBPTPSimulatorPipe> pipe;
        ~Unplugged() {
            browser.deviceLeft(device);
            pipe->unplug();
        }
    } unplugged{browser, device, pipe};

    ProgramRun run;
    CameraSearch search;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_TRUE(runUntil([] { return Current::deviceSettings().has_value(); }, 30000));
    ASSERT_FALSE(Current::deviceSettings()->searchWifiForCameras.value_or(false));
    browser.deviceArrived(device);
    ASSERT_TRUE(runUntil(cameraReady, 60000));
    const auto connectedCamera = TarnwellManager::shared().tarnwellCamera()->camera;
    EXPECT_TRUE(std::dynamic_pointer_cast<TarnwellCore::RVEOSCamera>(connectedCamera));

    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_TRUE(cameraReady());
    EXPECT_EQ(CurrentCamera::cameraDisplayName(), connectedCamera->friendlyDisplayName());
    ASSERT_NO_FATAL_FAILURE(takeTheGuestsPhoto(run));

    browser.deviceLeft(device);
    EXPECT_TRUE(runUntil([] { return !TarnwellManager::shared().tarnwellCamera(); }, 30000));
    EXPECT_FALSE(connectedCamera->connected());
}

}  // namespace
