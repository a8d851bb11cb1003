#pragma once
// The capture screen's tests: a window holding the screen over the synthetic
// camera, the event and a real guest session in Current, the screen's sounds
// and kiosk states recorded, the adaptable camera on the loopback simulator
// as the dedicated camera, and the test clock moved in small steps.

#include "tests/capture/CaptureTestSupport.h"
#include "tests/dslr/DslrTestSupport.h"
#include "dslr/TarnwellCameraObserver.h"
#include "capture/PhotoCaptureDelegate.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestCaptureSupport.h"
#include "guest/GuestExperienceCaptureViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guestsession/GuestSession.h"
#include "model/DeviceSettingsGlobal.h"
#include "KioskStateRecorder.h"
#include "peripherals/TolvaDeviceManager.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/PendingWork.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "video/MP4Builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

namespace capturescreentest {

using namespace capturetest;
using namespace tolva;
using CaptureType = EventSettings::CaptureType;
using Screen = GuestExperienceCaptureViewController;

// The dedicated camera: the adaptable camera on the loopback simulator,
// connected, its shots pushed to the bridge. What the screen asked of it is
// read from the simulator's requests.
struct DedicatedCamera {
    using Sim = testsupport::AdaptableCameraSimulator;

    DedicatedCamera() {
        adapter->settle = 0;
        shoot(picture(QSize(320, 240)));
    }
    ~DedicatedCamera() {
        if (observer) observer->removeObservers();
        adaptable.drop();
    }
    int requests(uint16_t code, uint32_t param) const {
        const auto all = sim.requests();
        return int(std::count_if(all.begin(), all.end(),
                                 [&](const auto& r) { return r.code == code && r.params.value(0) == param; }));
    }
    int shots() const { return requests(Sim::opShutter, 1); }
    int focuses() const { return requests(Sim::opAutoFocus, 1); }
    QString model() const { return adaptable.camera->deviceInfo()->model(); }
    // Every shot from now on writes this file.
    void shoot(const QByteArray& file) { sim.setShotObjects({{0, QStringLiteral("IMG_0001.JPG"), 0x3801, file}}); }
    // The next shot writes this file, the later ones the usual.
    void shootFirst(const QByteArray& file) { sim.queueShotObjects({{0, QStringLiteral("IMG_0001.JPG"), 0x3801, file}}); }
    static QByteArray picture(QSize size) { return Sim::jpegImage(size.width(), size.height()); }
    // The camera refuses the next press of its shutter: that shot brings nothing back.
    void refuseNextShot() { sim.failNext(Sim::opShutter, 0x2002); }
    // The camera refuses to start recording.
    void refuseRecording() { sim.failNext(Sim::opStartVideo, 0x2002); }
    // A shot's bytes come once the Clock has moved this far past their request.
    void holdShots(double seconds) { sim.setPartialReadDelay(platform::seconds(seconds)); }

    Sim sim;
    std::shared_ptr<fixtureadapter::Adapter> adapter = std::make_shared<fixtureadapter::Adapter>();
    dslrtest::AdaptableCamera adaptable;
    std::shared_ptr<TarnwellCameraObserver> observer;
};

class CaptureScreenTest : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        // A small picture keeps processing and movie building quick.
        installCamera(SyntheticCamera::make(7, {format(320, 240, 30)}));
        platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 480, 360));
        Event e;
        e.id = eventId;
        e.name = QStringLiteral("Gala");
        e.tenantId = QStringLiteral("tenant");
        e.galleryId = QStringLiteral("gallery");
        e.settings.countdownTimer = 3;
        e.settings.soundEnabled = true;
        event = e;
        storeEvent();
        Current::setDeviceSettingsGlobal(DeviceSettingsGlobal());
        contextSlot<CaptureSoundSink>().play = [this](SoundPlayer::Sound s) { sounds.push_back({s, now()}); };
        kioskStates.emplace([this](TolvaState s) { kiosk.push_back(s); });
        // Motion reporting on for the signed-in account.
        Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"iosConfig", QVariantMap{{"motionReportingEnabled", true}}}});
        root = std::make_unique<QObject>();
        if (qEnvironmentVariableIsSet("GUEST_CAPTURE_LOG"))
            platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
    }
    void TearDown() override {
        window.reset();
        dropDedicatedCamera();
        if (downloads) qputenv("TMPDIR", oldTmp);
        if (session) session->removal.abort();
        Current::setGuestSession(nullptr);
        session.reset();
        Event::cache().clear();
        platform::ui::ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        CameraTest::TearDown();
    }
    void storeEvent() {
        Event::cache()[eventId] = event;
        Current::setEventId(eventId);
    }
    double now() const { return platform::toSeconds(platform::Clock::shared().now().time_since_epoch()) - start; }

    void open(CaptureType type, qint64 photos = 1) {
        session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, type, std::nullopt, false,
                                     std::nullopt);
        ASSERT_TRUE(session);
        session->numberOfPhotosToTake = photos;
        Current::setGuestSession(session);
        start = platform::toSeconds(platform::Clock::shared().now().time_since_epoch());
        window = std::make_unique<platform::ui::Window>();
        window->resize(480, 360);
        screen = new Screen(CaptureScreenRoot{root.get(), [this] { ++startCardClosed; }, [this] { ++preview; }});
        window->setRootViewController(screen);
        window->show();
        ASSERT_TRUE(testdrain::drainMain());
    }
    // Moves the clock in small steps, letting the main queue and animations run.
    void advance(double seconds) {
        const int steps = int(std::ceil(seconds / 0.05));
        for (int i = 0; i < steps; ++i) {
            platform::Clock::shared().advance(platform::seconds(seconds / steps));
            platform::ui::advanceAnimations();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }
    // Real work (camera, processing, storing) without moving the clock.
    // Only catches hangs: encoding a movie under the sanitizers, beside
    // other test binaries, takes a minute.
    bool settleUntil(const std::function<bool()>& pred) { return testsupport::spinUntil(pred, 180000); }
    // The clock moves only once the real work it waits for is done: work
    // started on other queues (processing, storing) and the main queue's
    // answers run out first, however loaded the machine. Work that itself
    // waits for the clock holds each step up for at most half a second.
    bool advanceUntil(const std::function<bool()>& pred, double maxSeconds) {
        for (double t = 0; t < maxSeconds; t += 0.1) {
            if (testsupport::spinUntil([&] {
                    return pred() || (platform::pending::backgroundBlockCount() == 0 &&
                                      platform::pending::mainBlockCount() == 0);
                }, 500) && pred())
                return true;
            advance(0.1);
        }
        return pred();
    }
    qint64 files() const {
        session->semaphore.wait();
        const qint64 n = qint64(session->filesToUpload.size());
        session->semaphore.signal();
        return n;
    }
    qint64 inFlight() const {
        session->semaphore.wait();
        const qint64 n = session->numberOfMediaInFlight;
        session->semaphore.signal();
        return n;
    }
    // The n-th photo is stored and the live view holds it.
    bool photoShown(qint64 n) {
        return settleUntil([&] {
            session->semaphore.wait();
            const bool stored = session->previews.size() == n && session->numberOfMediaInFlight == 0;
            const QSize size = stored ? session->previews.last().first.size() : QSize();
            session->semaphore.signal();
            auto* vpv = CameraLiveViewHelper::shared().videoPreviewView();
            return stored && vpv && vpv->isLocked() && vpv->image().size() == size;
        });
    }
    int count(SoundPlayer::Sound s) const {
        return int(std::count_if(sounds.begin(), sounds.end(), [s](const auto& p) { return p.first == s; }));
    }
    ModalAlert* alert() const { return qobject_cast<ModalAlert*>(screen->presentedViewController()); }
    void pressAlertButton() {
        ASSERT_TRUE(alert());
        ASSERT_FALSE(alert()->builtButtons().isEmpty());
        alert()->builtButtons().first()->click();
        QCoreApplication::processEvents();
    }
    // Connects a new dedicated camera (the earlier one goes) and makes it the
    // bridge's. `video`: the camera records video and slow motion in a
    // format of its own.
    std::shared_ptr<DedicatedCamera> connectDedicatedCamera(bool video = false) {
        dropDedicatedCamera();
        useOwnTemporaryFolder();
        auto cam = std::make_shared<DedicatedCamera>();
        cam->adaptable.make(cam->sim, cam->adapter);
        std::optional<std::optional<platform::Error>> result;
        cam->adaptable.camera->connectWithAuthenticationRequestCallback(nullptr, nullptr,
                                                                         [&](const auto& e, const auto&) { result = e; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 20000));
        EXPECT_FALSE(result.value_or(platform::Error(QStringLiteral("test"), 1, QVariantMap{})));
        TarnwellCamera c;
        c.camera = cam->adaptable.camera;
        c.model = cam->model();
        c.facts.connected = true;
        c.facts.connectionDate = QDateTime::currentDateTimeUtc();
        c.facts.supportsVideoRecording = video;
        c.facts.hasVideoFormatForVideo = video;
        c.facts.hasVideoFormatForSlowmo = video;
        c.connectionComplete = true;
        cam->observer = std::make_shared<TarnwellCameraObserver>(c.camera);
        cam->observer->observeTransfers();
        c.observer = cam->observer;
        TarnwellManager::shared().setTarnwellCamera(c);
        dedicated = cam;
        return cam;
    }
    // The bridge's downloads stay in a folder of the test's own.
    void useOwnTemporaryFolder() {
        if (downloads) return;
        oldTmp = qgetenv("TMPDIR");
        downloads.emplace();
        qputenv("TMPDIR", downloads->path().toUtf8());
    }
    void dropDedicatedCamera() {
        if (!dedicated) return;
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        dedicated.reset();
    }

    const QString eventId = QStringLiteral("event-1");
    Event event;
    double start = 0;
    std::shared_ptr<GuestSession> session;
    std::shared_ptr<DedicatedCamera> dedicated;
    std::optional<QTemporaryDir> downloads;
    QByteArray oldTmp;
    std::unique_ptr<QObject> root;
    std::unique_ptr<platform::ui::Window> window;
    QPointer<Screen> screen;
    int startCardClosed = 0;
    int preview = 0;
    std::vector<std::pair<SoundPlayer::Sound, double>> sounds;
    std::vector<TolvaState> kiosk;
    std::optional<tolva::testing_support::KioskStateRecorder> kioskStates;
};

class RecordingTest : public CaptureScreenTest {
protected:
    // Frames of the built-in camera, the clock moving with them.
    void deliverCameraFrames(int n, double fps = 30) {
        const auto camera = Current::camera();
        ASSERT_TRUE(camera);
        for (int i = 0; i < n; ++i) {
            camera->session()->deliverFrame();
            // The frame reaches the builder before the clock moves on.
            ASSERT_TRUE(drain(camera->outputQueue()));
            advance(1.0 / fps);
        }
    }
    bool stored() {
        session->semaphore.wait();
        const bool ok = session->filesToUpload.size() == 1 && session->filesToUpload.front()->mimeType == MimeType::mp4;
        session->semaphore.signal();
        return ok;
    }
    // The builder pauses 1.3 s (clock) after a stabilised take, then
    // processes in real time under its own clock-timed waits.
    bool storedMovie() {
        advance(MP4Builder::stabilizationPauseSeconds + 0.1);
        return settleUntil([&] { return stored() || alert(); }) && stored();
    }
    bool count(TolvaState s) const { return std::count(kiosk.begin(), kiosk.end(), s); }
    QTemporaryDir dir;
};


}  // namespace capturescreentest
