#pragma once
// The real home screen offscreen under the manual clock, the synthetic camera
// as the built-in one: what the home-screen and template-card tests share.

#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "capture/AppleCamera.h"
#include "capture/AppleCameraDataDelegate.h"
#include "capture/VideoPreviewView.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guestsession/GuestSession.h"
#include "model/Event.h"
#include "KioskStateRecorder.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QPointer>
#include <QStringList>
#include <memory>

namespace guesthometest {

// The event "ev1" ("Party", tenant "tenant", gallery "g1") with the
// attract screen after 30 s.
inline tolva::Event partyEvent(const QStringList& templateIds, tolva::EventSettings::CaptureType type) {
    tolva::Event e;
    e.id = QStringLiteral("ev1");
    e.name = QStringLiteral("Party");
    e.tenantId = QStringLiteral("tenant");
    e.galleryId = QStringLiteral("g1");
    e.templateIds = templateIds;
    e.settings._captureTypes = {type};
    e.settings._attractScreenDelay = 30.0;
    return e;
}

// The kiosk states the home screen reports.
struct Recorded {
    QStringList states;
};

// The guest root with its first screen settled, a 1024 x 768 window and the
// event "ev1" current; the test caches the event and its templates.
template <class Base = OffscreenUiTest>
class HomeScreenTest : public Base {
protected:
    using Home = tolva::GuestExperienceHomeViewController;

    void SetUp() override {
        using namespace tolva;
        using namespace platform::capture;
        Base::SetUp();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
        CaptureDeviceDiscovery::setVideoProvider([d = SyntheticCamera::make(3)](const QString& type, DevicePosition) -> CaptureDevicePtr {
            return type == DeviceType::builtInWideAngleCamera ? d : nullptr;
        });
        DeviceSettings device;
        device.cameraRollDisabled = true;
        Current::setDeviceSettings(device);
        Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"brismereTenants", QVariantList{QVariantMap{{"tenantId", "tenant"}}}}});
        cacheEvent();
        Current::setEventId(QStringLiteral("ev1"));
        kioskStates.emplace([r = rec](TolvaState s) { r->states << rawValue(s); });
        Current::setRehydrationPromptedEventId(QStringLiteral("ev1"));  // checked already
        root.view();  // the root settles on its own first screen
        this->advance(0.5);
        window.resize(1024, 768);
    }
    void TearDown() override {
        using namespace tolva;
        if (home) {
            home->view()->hide();
            delete home.data();
        }
        if (const auto s = Current::guestSession()) s->removal.abort();
        Current::setGuestSession(nullptr);
        // Camera work queued by the screen finishes inside this context.
        for (int i = 0; i < 3; ++i) {
            Current::cameraControlQueue()->sync([] {});
            QCoreApplication::processEvents();
        }
        // The camera's frames stop before the context they read goes.
        if (const auto camera = Current::camera()) {
            camera->stop();
            for (int i = 0; i < 3; ++i) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                camera->outputQueue()->async([done] { *done = true; });
                testsupport::spinUntil([&] { return done->load(); }, 5000);
            }
        }
        platform::capture::CaptureDeviceDiscovery::setVideoProvider({});
        CameraLiveViewHelper::shared().clearVideoPreviewView();
        Event::cache().clear();
        platform::ui::ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        rootHolder.reset();
        Base::TearDown();
    }
    // Fills the template and event caches.
    virtual void cacheEvent() = 0;

    // The home screen shown in the window; its appearance wakes it.
    Home* show(Home::State state = Home::State::cardClosed) {
        home = new Home(&root, state);
        window.setRootViewController(home);
        window.show();
        // Faces come from the test, not from the synthetic camera's picture.
        if (const auto camera = tolva::Current::camera()) camera->dataDelegate()->setFaceReceiver({});
        this->advance(0.5);
        return home;
    }

    std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
    std::optional<tolva::testing_support::KioskStateRecorder> kioskStates;
    platform::ui::Window window;
    // Ends in TearDown, its idle timer with it, before the test's environment.
    std::unique_ptr<tolva::GuestExperienceRootViewController> rootHolder =
        std::make_unique<tolva::GuestExperienceRootViewController>();
    tolva::GuestExperienceRootViewController& root = *rootHolder;
    QPointer<Home> home;
};

}  // namespace guesthometest
