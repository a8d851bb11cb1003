// The camera settings screen offscreen with the synthetic camera and the
// manual clock: the search text, the Bluetooth state stack and the stored
// settings around each showing, the camera-kind check, the tiles, the panels,
// flash and format, and the test-photo inputs.
#include "capture/AppleCamera.h"
#include "capture/CameraObserver.h"
#include "capture/CameraSelection.h"
#include "capture/CurrentCamera.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellManager.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsOwner.h"
#include "model/Event.h"
#include "operator/CameraSettingsViewController.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/cloud/Database.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "session/Current.h"
#include "tests/model/RecordTestSupport.h"
#include "services/HSBeaconManager.h"
#include "tests/widgets/LayoutCheck.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/ModalAlert.h"
#include "widgets/PickerScreen.h"
#include "widgets/RoundedButton.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureSlider.h"

#include <QLabel>
#include <cerrno>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using platform::MediaTime;
using platform::capture::CaptureDeviceDiscovery;
using platform::capture::DevicePosition;
using platform::capture::FlashMode;
using platform::capture::SyntheticCamera;
using Preset = AppleCameraSettings::CameraPreset;

namespace {

// Fixture for the built-in camera, replaced by a synthetic device that the discovery hands out.
// The device and the stored settings are in place before open(), since the screen takes its camera
// from them. Tests then drive the controls and compare three sides: what the screen shows, what
// the synthetic device was told, and what ended up in the device settings. A dedicated camera is
// published just in the tests about that mode, and TearDown withdraws it.
class CameraScreenTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        recordtest::useDefaultCloudApp("camerascreen");
        // The same two ids form the path under which storedDeviceSettings() looks for the saved
        // document.
        DeviceSettingsOwner::setUserId(QStringLiteral("u1"));
        DeviceSettingsOwner::setDeviceId(QStringLiteral("d1"));
        useDevice(SyntheticCamera::make(4, SyntheticCamera::standardFormats(),
                                        platform::capture::DeviceType::builtInWideAngleCamera, DevicePosition::back));
        window.resize(1024, 1366);
        window.setRootViewController(&root);
        window.show();
    }
    void TearDown() override {
        if (screen) screen->dismiss(false);
        advance(0.5);
        // TarnwellManager is shared between tests. A dedicated camera left there would make the
        // next test's screen open in the other mode.
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        CameraLiveViewHelper::shared().clearVideoPreviewView();
        // The provider holds a reference to the synthetic device and would otherwise go on
        // answering for later tests.
        CaptureDeviceDiscovery::setVideoProvider({});
        OffscreenUiTest::TearDown();
    }
    // The device as the machine's camera, in photo mode.
    void useDevice(std::shared_ptr<SyntheticCamera> d) {
        device = std::move(d);
        // The device is captured by value, so this provider keeps answering with it even if the
        // member changes later. The position asked for is ignored; tests with front and back
        // cameras install their own provider.
        CaptureDeviceDiscovery::setVideoProvider(
            [d = device](const QString& type, DevicePosition) -> platform::capture::CaptureDevicePtr {
                return type == platform::capture::DeviceType::builtInWideAngleCamera ? d : nullptr;
            });
        DeviceSettings settings;
        settings.appleCameraPreset = QStringLiteral("none");
        AppleCameraSettings camera;
        camera.cameraPreset = Preset::none;
        // Taken from the device itself, so the stored position fits the device that the discovery
        // returns, front or back.
        camera.devicePosition = device->position();
        settings.appleCameraSettingsVideo = camera.encode();
        // Replaces the device settings as a whole. A test that changes a setting has to do so
        // after useDevice(), and a test that wants another device calls useDevice() before open().
        Current::setDeviceSettings(settings);
    }
    // Unlike the dedicated fixture's open(), this doesn't check the mode, because tests here open
    // the screen in both.
    void open() {
        screen = new CameraSettingsViewController;
        root.present(screen, false);
        advance(0.01);
        ASSERT_TRUE(screen->isViewLoaded());
    }
    // Looked up anew at each call. Changing position, lens or preset makes a new AppleCamera, so a
    // pointer kept from earlier would be the old one.
    std::shared_ptr<AppleCamera> camera() const { return Current::camera(); }
    // A remake of the built-in camera has ended, its completion run.
    bool cameraChangeEnded() {
        // Also returns true at once when no change is running, so callers check separately that
        // the camera is a different object. False means that it still hadn't ended after 20 s.
        return testsupport::spinUntil(
            [&] {
                advance(0);
                return !screen->isChangingCamera;
            },
            20000);
    }
    // Reads the document back through the database instead of asking the session, so it shows what
    // was really saved. Empty when the document doesn't exist or couldn't be read.
    static std::optional<QVariantMap> storedDeviceSettings() {
        std::optional<QVariantMap> data;
        bool done = false;
        platform::cloud::Database::database()
            ->collection(DeviceSettings::collectionPath("u1", "d1"))
            .document(DeviceSettings::documentId)
            .getDocument([&](const auto& s, const auto&) {
                if (s && s->exists()) data = s->data();
                done = true;
            });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return data;
    }
    void setExposure(platform::capture::ExposureMode mode, MediaTime duration) {
        ASSERT_TRUE(device->lockForConfiguration());
        // The duration goes in first, through custom mode, and the wanted mode is set afterwards.
        // That gives a device in automatic exposure with a known duration, which the "Max" case
        // needs.
        device->setExposureModeCustom(duration, std::nullopt, {});
        if (mode != platform::capture::ExposureMode::custom) device->setExposureMode(mode);
        device->unlockForConfiguration();
    }

    platform::ui::Window window;
    platform::ui::ViewController root;
    QPointer<CameraSettingsViewController> screen;
    std::shared_ptr<SyntheticCamera> device;
};

TEST_F(CameraScreenTest, EachShowingPushesOneBluetoothStateAndItsEndPopsItAndStoresTheSettings) {
    auto& devices = TolvaDeviceManager::shared();
    const TolvaState before = devices.appState();
    // Measured rather than assumed to be zero, since the manager is shared and may already hold
    // states.
    const int depth = int(devices.appStateStack().size());
    open();
    EXPECT_FALSE(screen->isTarnwell);
    // The search answers once the device browser has looked at the devices,
    // off the main thread.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            advance(0);
            return screen->helpButtonExternal->text() == "USB camera: searching...";
        },
        20000))
        << screen->helpButtonExternal->text().toStdString();
    EXPECT_EQ(devices.appState(), TolvaState::cameraSettings);
    // Comparing the depth as well as the top state catches a second push of the same state, which
    // the top alone would hide.
    EXPECT_EQ(int(devices.appStateStack().size()), depth + 1);
    // Hidden and shown again: one more push, then one pop.
    screen->view()->hide();
    EXPECT_EQ(devices.appState(), before);
    EXPECT_EQ(int(devices.appStateStack().size()), depth);
    // Hiding is enough to save the settings; the screen needn't be closed for it.
    EXPECT_TRUE(storedDeviceSettings().has_value());
    screen->view()->show();
    EXPECT_EQ(devices.appState(), TolvaState::cameraSettings);
    EXPECT_EQ(int(devices.appStateStack().size()), depth + 1);
    screen->closeTapped();
    advance(0.5);
    EXPECT_FALSE(root.presentedViewController());
    EXPECT_EQ(devices.appState(), before);
    // Two showings and two ends bring the stack back to where it began. A pop too many on closing
    // would leave it one lower.
    EXPECT_EQ(int(devices.appStateStack().size()), depth);
}

TEST_F(CameraScreenTest, DedicatedModeNamesTheCameraAndStaysWhileItIsConnected) {
    TarnwellCamera dslr;
    dslr.facts.connected = true;
    dslr.facts.connectionDate = QDateTime::currentDateTimeUtc();
    dslr.facts.friendlyDisplayName = QStringLiteral("EOS R6");
    dslr.model = QStringLiteral("Canon EOS R6");
    TarnwellManager::shared().setTarnwellCamera(dslr);
    open();
    EXPECT_TRUE(screen->isTarnwell);
    // The button uses the friendly name, not the model, which reads "Canon EOS R6" here.
    EXPECT_EQ(screen->helpButtonExternal->text(), "EOS R6 connected");
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->bottomRightStack), 0.0);
    // In dedicated mode the ISO readout isn't built at all, so code that updates it has to allow
    // for null.
    EXPECT_FALSE(screen->isoLabel);
    EXPECT_TRUE(screen->view()->findChild<QLabel*>("reconnectNotice"));
    // Still connected: the screen stays.
    screen->cameraChanged();
    advance(0.5);
    EXPECT_EQ(root.presentedViewController(), screen.data());
}

TEST_F(CameraScreenTest, ADedicatedCameraWithoutAConnectionDateCountsAsNotActive) {
    TarnwellCamera dslr;
    // Connected but without a date, the one difference from the active camera in the test above.
    dslr.facts.connected = true;
    TarnwellManager::shared().setTarnwellCamera(dslr);
    open();
    EXPECT_FALSE(screen->isTarnwell);
    EXPECT_FALSE(CameraSettingsViewController::dedicatedCameraIsActive());
    screen->cameraChanged();
    advance(0.5);
    // A camera change notice must not close the built-in screen on account of a dedicated camera
    // that isn't active.
    EXPECT_EQ(root.presentedViewController(), screen.data());
    // With the date added, the same camera counts as active. It is published again because the
    // manager was handed a copy.
    dslr.facts.connectionDate = QDateTime::currentDateTimeUtc();
    TarnwellManager::shared().setTarnwellCamera(dslr);
    EXPECT_TRUE(CameraSettingsViewController::dedicatedCameraIsActive());
}

TEST_F(CameraScreenTest, ARefusedUsbAccessReadsInWhiteOnRed) {
    open();
    struct Case {
        // Chooses the word in the message: true reads "contents", false "control".
        bool contents;
        CameraSettingsViewController::AuthFailStatus status;
        QString text;
    };
    using S = CameraSettingsViewController::AuthFailStatus;
    for (const Case& c : {Case{true, S::denied, "USB camera: Error contents auth denied"},
                          Case{false, S::restricted, "USB camera: Error control auth restricted"},
                          Case{false, S::notDetermined, "USB camera: Error control auth notDetermined"}}) {
        screen->updateExternalCameraStatus(CameraSettingsViewController::ExternalCameraAuthFailure{c.contents, c.status});
        EXPECT_EQ(screen->helpButtonExternal->text(), c.text);
        // The colours hang on this property, so the test reads it instead of examining pixels.
        EXPECT_TRUE(screen->helpButtonExternal->property("failed").toBool());
    }
}

TEST_F(CameraScreenTest, AUsbCameraHeldByAnotherProgramIsNamedWithTheCause) {
    auto& browser = platform::CameraDeviceBrowser::shared();
    // A retry that does nothing stands in while the refusal is tested, so the notice isn't
    // disturbed by a new attempt. The browser is shared, so the hook is emptied again at the end.
    browser.setRetry([] {});
    open();
    const QString node = QStringLiteral("/dev/bus/usb/001/005");
    // EBUSY is the system's error for a device that something else has in use. The message that
    // follows from it names a program as the possible cause.
    browser.deviceRefused({node, QStringLiteral("EOS R8"), EBUSY});
    EXPECT_TRUE(testsupport::spinUntil([&] {
        advance(0);
        return screen->helpButtonExternal->text().contains(QStringLiteral("gphoto2"));
    })) << screen->helpButtonExternal->text().toStdString();
    // The name and the device node both appear, so two cameras of the same model could be told
    // apart.
    EXPECT_TRUE(screen->helpButtonExternal->text().startsWith(QStringLiteral("USB camera: EOS R8 (") + node));
    // Unplugged: the notice goes.
    browser.nodeLeft(node);
    // The notice is matched to the node, so the same string that was refused is reported as gone.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        advance(0);
        return screen->helpButtonExternal->text() == QStringLiteral("USB camera: searching...");
    })) << screen->helpButtonExternal->text().toStdString();
    browser.setRetry({});
}

TEST_F(CameraScreenTest, TilesShowTheShutterIsoAndSlowShutterAlert) {
    // Formats whose fastest shutter is 1/320 s: the camera's list ends there.
    auto formats = SyntheticCamera::standardFormats();
    // Every format is changed, so whichever one the camera picks has the same fastest shutter.
    for (auto& f : formats) f.minExposureDuration = MediaTime::make(1, 320);
    useDevice(SyntheticCamera::make(6, formats, platform::capture::DeviceType::builtInWideAngleCamera, DevicePosition::back));
    open();
    ASSERT_TRUE(camera());
    // The list runs from slow to fast, with the fastest duration last.
    ASSERT_EQ(camera()->targetShutterDurations().back(), MediaTime::make(1, 320));
    // 1/2000 s asked in automatic exposure: "Max" and AUTO.
    setExposure(platform::capture::ExposureMode::continuousAutoExposure, MediaTime::make(1, 2000));
    screen->refreshControls(false);
    // 1/2000 s is faster than the list's end at 1/320 s, so the tile shows "Max" instead of a
    // duration the list doesn't have.
    EXPECT_EQ(screen->shutterSpeedButton->topRowLabel->text(), "Max");
    EXPECT_EQ(screen->shutterSpeedButton->pillLabel->text(), "AUTO");
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->shutterSpeedButton->pill), 1.0);
    // 1/30 s warns, 1/60 s does not.
    struct Case {
        MediaTime duration;
        QString shown;
        bool alert;
    };
    // The third case parts the text from the warning. 1/50 s is shown as its neighbour "1/60", but
    // the warning goes by the real duration, and 0.02 s is longer than the 0.0167 s that passes.
    for (const Case& c : {Case{MediaTime::make(1, 30), "1/30", true}, Case{MediaTime::make(1, 60), "1/60", false},
                          Case{MediaTime::make(1, 50), "1/60", true}}) {
        setExposure(platform::capture::ExposureMode::custom, c.duration);
        // The exposure was set on the device directly, so the tile is refreshed by hand before it
        // is read.
        screen->refreshShutterSpeedButton();
        EXPECT_EQ(screen->shutterSpeedButton->topRowLabel->text(), c.shown);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->shutterSpeedButton->pill), 0.0);
        EXPECT_EQ(screen->shutterSpeedButton->hasAlert, c.alert) << c.shown.toStdString();
        EXPECT_EQ(screen->shutterSpeedAlert->isVisibleTo(screen->view()), c.alert) << c.shown.toStdString();
        EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->shutterSpeedButton->alertIcon), c.alert ? 1.0 : 0.0);
    }
    // The ISO readout follows the notification, rounded.
    platform::NotificationCenter::defaultCenter().post(CameraObserver::isoChanged, nullptr,
                                                       {{CameraObserver::newValueKey, QVariant::fromValue(399.6f)}});
    advance(0.01);
    // 399.6 is rounded, not cut off, which would give 399.
    EXPECT_EQ(screen->isoLabel->text(), "ISO: 400");
    // Anything but a float leaves it.
    platform::NotificationCenter::defaultCenter().post(CameraObserver::isoChanged, nullptr,
                                                       {{CameraObserver::newValueKey, QStringLiteral("800")}});
    advance(0.01);
    // The string "800" is ignored even though it could be converted to a number; the value's type
    // has to be float.
    EXPECT_EQ(screen->isoLabel->text(), "ISO: 400");
}

TEST_F(CameraScreenTest, TheFormatReadoutAndTheFlashFollowTheCamera) {
    open();
    ASSERT_TRUE(camera());
    // The expected text is built from the format the device really runs, so the check doesn't
    // depend on which of the standard formats was picked.
    const auto format = camera()->device()->activeFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(screen->formatLabel->text(), QStringLiteral("Photo mode\n%1x%2").arg(format->width).arg(format->height));
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->formatLabel), 1.0);
    ASSERT_TRUE(screen->flashButton);
    EXPECT_TRUE(screen->flashButton->isVisibleTo(screen->view()));
    EXPECT_EQ(camera()->flashMode(), FlashMode::off);
    screen->toggleFlash();
    EXPECT_EQ(camera()->flashMode(), FlashMode::on);
    EXPECT_EQ(screen->flashButton->property("iconName").toString(), "icon-flash-on");
    screen->toggleFlash();
    EXPECT_EQ(camera()->flashMode(), FlashMode::off);
    EXPECT_EQ(screen->flashButton->property("iconName").toString(), "icon-flash-off");
    // The toggle has two outcomes: from off it goes on, and from on or automatic it goes off.
    // Automatic can't be reached by tapping, so the test sets it directly.
    camera()->setFlashMode(FlashMode::automatic);
    screen->toggleFlash();
    EXPECT_EQ(camera()->flashMode(), FlashMode::off);
    EXPECT_EQ(screen->cameraLabel->text(), "Wide");
}

TEST_F(CameraScreenTest, AFrontCameraWithoutFlashHidesTheFlashButton) {
    useDevice(SyntheticCamera::make(5, SyntheticCamera::standardFormats(),
                                    platform::capture::DeviceType::builtInWideAngleCamera, DevicePosition::front));
    open();
    ASSERT_TRUE(camera());
    // The button is still built and merely hidden, which is why it can be dereferenced here.
    EXPECT_FALSE(screen->flashButton->isVisibleTo(screen->view()));
}

TEST_F(CameraScreenTest, TheZoomPanelEndsAtFourAndExplainsADeviceThatCannotZoom) {
    // The device could go to 10, so an end at 4 below is the panel's own limit and not the
    // device's.
    device->setMaxAvailableVideoZoomFactor(10);
    open();
    ASSERT_TRUE(camera());
    screen->zoomButton->click();
    ASSERT_TRUE(screen->zoomSlider);
    EXPECT_FLOAT_EQ(screen->zoomSlider->max(), 4.0f);
    // Slider and message exclude each other: a device that can zoom gets the slider, and the next
    // test covers the other side.
    EXPECT_FALSE(screen->zoomMessageLabel);
    EXPECT_EQ(screen->zoomValueLabel->text(), "1.00");
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->zoomWarningLabel), 0.0);
    // Above the upscale threshold (2.0) the warning shows at once.
    screen->zoomSlider->setSliderPosition(3.0);
    EXPECT_EQ(screen->zoomValueLabel->text(), "3.00");
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->zoomWarningLabel), 1.0);
    screen->view()->findChild<RoundedButton*>("done")->click();
    EXPECT_EQ(screen->setting, CameraSettingsViewController::Setting::none);
    // The zoom tile takes over the warning once the panel is closed, since 3.00 is above the
    // threshold of 2.0.
    EXPECT_TRUE(screen->zoomButton->hasAlert);
    EXPECT_EQ(screen->zoomButton->topRowLabel->text(), "3.00");
}

TEST_F(CameraScreenTest, ADeviceThatOnlyHasOneZoomShowsTheMessage) {
    // A maximum of 1.0 leaves no range to slide over, so the panel explains itself instead of
    // building a slider.
    device->setMaxAvailableVideoZoomFactor(1.0);
    open();
    ASSERT_TRUE(camera());
    screen->zoomButton->click();
    EXPECT_FALSE(screen->zoomSlider);
    ASSERT_TRUE(screen->zoomMessageLabel);
    EXPECT_EQ(screen->zoomMessageLabel->text(),
              "The selected camera cannot zoom. Try changing to the Ultra Wide or Wide camera.");
    EXPECT_EQ(screen->zoomValueLabel->text(), "1.00");
}

TEST_F(CameraScreenTest, TheWhiteBalanceLockIsHeldWhileThePanelIsShownAndGivenBackOnce) {
    open();
    ASSERT_TRUE(camera());
    EXPECT_EQ(screen->wbButton->pillLabel->text(), "AUTO");
    screen->wbButton->click();
    ASSERT_TRUE(screen->whiteBalanceModeSwitch);
    // Two sides of one lock are checked: the screen's own record that it holds it, and the
    // device's state. They have to change together, or the lock would be given back twice or not
    // at all.
    EXPECT_TRUE(screen->holdsWhiteBalanceLock());
    EXPECT_TRUE(device->isLockedForConfiguration());
    EXPECT_EQ(screen->whiteBalanceModeSwitch->selectedSegmentIndex(), 0);
    // In automatic mode the sliders have nothing to set, so they stay disabled until the custom
    // segment is chosen.
    EXPECT_FALSE(screen->temperatureSlider->slider()->isEnabled());
    // Custom, then 6500 K from the slider; the label follows the device.
    screen->whiteBalanceModeSwitch->findChildren<QPushButton*>().at(1)->click();
    EXPECT_EQ(device->whiteBalanceMode(), platform::capture::WhiteBalanceMode::locked);
    EXPECT_TRUE(screen->temperatureSlider->slider()->isEnabled());
    screen->temperatureSlider->setSliderPosition(6500);
    // The device takes the new balance over time, so it is polled. The temperature is rounded
    // because the way through the device's gains and back needn't return exactly 6500.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto now = camera()->currentWhiteBalanceTemperatureAndTint();
            return now && std::lround(now->temperature) == 6500;
        },
        5000));
    // Rebuilding the card gives the lock back, once.
    screen->view()->findChild<RoundedButton*>("done")->click();
    EXPECT_FALSE(screen->holdsWhiteBalanceLock());
    EXPECT_FALSE(device->isLockedForConfiguration());
    // Just the beginning is compared, as the label goes on after the temperature.
    EXPECT_TRUE(screen->wbButton->pillLabel->text().startsWith("6500K"));
    // The panel again, then the screen goes: the lock goes with it.
    screen->wbButton->click();
    EXPECT_TRUE(device->isLockedForConfiguration());
    screen->view()->hide();
    // Hiding the screen with the panel still open must release the lock too; otherwise the device
    // would stay locked for everything after it.
    EXPECT_FALSE(device->isLockedForConfiguration());
    EXPECT_FALSE(screen->holdsWhiteBalanceLock());
}

TEST_F(CameraScreenTest, CustomWhiteBalanceOnADeviceWithoutCustomGainsSpringsBack) {
    // Custom gains are what the sliders would set, so without them the custom segment can't be
    // kept.
    device->setLockingWhiteBalanceWithCustomDeviceGainsSupported(false);
    open();
    ASSERT_TRUE(camera());
    screen->wbButton->click();
    ASSERT_TRUE(screen->whiteBalanceModeSwitch);
    screen->whiteBalanceModeSwitch->findChildren<QPushButton*>().at(1)->click();
    // The switch is back on automatic as soon as the tap returns, before the alert is answered.
    EXPECT_EQ(screen->whiteBalanceModeSwitch->selectedSegmentIndex(), 0);
    // This alert is a platform AlertController, while the photo alerts in this file are
    // ModalAlerts. A cast to the wrong one would give null.
    auto* alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Not Supported");
    EXPECT_TRUE(alert->message().contains("'Wide'"));
}

TEST_F(CameraScreenTest, OpeningTheWhiteBalancePanelLeavesTheDeviceAsItIs) {
    using platform::capture::WhiteBalanceMode;
    // In the first case the device is already locked but has no custom gains. Showing the custom
    // segment for it must not run the same path as a tap, which would raise the "Not Supported"
    // alert.
    struct Case {
        const char* name;
        WhiteBalanceMode mode;
        bool customGains;
        int shown;
    };
    const Case cases[] = {
        {"locked, no custom gains", WhiteBalanceMode::locked, false, 1},
        {"locked", WhiteBalanceMode::locked, true, 1},
        {"continuous automatic", WhiteBalanceMode::continuousAutoWhiteBalance, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(device->lockForConfiguration());
        // An assertion, because a device that refused the mode would make the comparison below
        // meaningless.
        ASSERT_TRUE(device->setWhiteBalanceMode(c.mode));
        device->unlockForConfiguration();
        device->setLockingWhiteBalanceWithCustomDeviceGainsSupported(c.customGains);
        open();
        ASSERT_TRUE(camera());
        screen->wbButton->click();
        ASSERT_TRUE(screen->whiteBalanceModeSwitch);
        EXPECT_EQ(screen->whiteBalanceModeSwitch->selectedSegmentIndex(), c.shown);
        // The panel reads the mode to place its switch; writing it back could turn a locked
        // balance into something else just by looking.
        EXPECT_EQ(device->whiteBalanceMode(), c.mode);
        EXPECT_FALSE(screen->presentedViewController());
        EXPECT_EQ(screen->temperatureSlider->slider()->isEnabled(), c.shown == 1);
        // Each round uses a screen of its own, since the panel's state is decided when it is
        // built. The pointer is cleared so the next round starts without the old screen.
        screen->dismiss(false);
        advance(0.5);
        screen = nullptr;
    }
}

namespace {

// How many of a slider's drawn pixels lie near `colour`.
int pixelsNear(QWidget* slider, const QColor& colour) {
    // Renders the widget into an image, so it works without a visible screen.
    const QImage image = slider->grab().toImage();
    int near = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are summed, and less than 60 counts as near, which
            // lets smoothed edges pass. Green (0,160,0) against Qt::gray (160,160,164) gives 324,
            // so the two colours the tests compare can't be confused.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 60) ++near;
        }
    return near;
}

}  // namespace

TEST_F(CameraScreenTest, TheSlidersDrawTheirTintAndTheWhiteBalanceLabelsTheirFont) {
    const QColor accent("#00A000");
    // All three brand colours get the same green, so the check doesn't rest on the order of the
    // list. The account is set before open(), so the sliders are built with it.
    Current::setUserAccount(QVariantMap{{"colors", QStringList{"#00A000", "#00A000", "#00A000"}}});
    ASSERT_EQ(accountBrandColor3(), accent);
    open();
    ASSERT_TRUE(camera());
    screen->view()->resize(1024, 768);
    screen->wbButton->click();
    ASSERT_TRUE(screen->temperatureSlider && screen->tintSlider);
    // At the maximum the filled part of the track is as long as it gets, leaving enough coloured
    // pixels to count.
    for (QPointer<UIClosureSlider> s : {screen->temperatureSlider, screen->tintSlider}) s->slider()->setValue(s->slider()->maximum());
    // Automatic: the tracks are grey, not the accent.
    for (QPointer<UIClosureSlider> s : {screen->temperatureSlider, screen->tintSlider}) {
        // Not one accent pixel is allowed, while grey needs more than 20. Together they rule out a
        // track that simply wasn't drawn.
        EXPECT_EQ(pixelsNear(s, accent), 0);
        EXPECT_GT(pixelsNear(s, QColor(Qt::gray)), 20);
    }
    screen->whiteBalanceModeSwitch->findChildren<QPushButton*>().at(1)->click();
    for (QPointer<UIClosureSlider> s : {screen->temperatureSlider, screen->tintSlider}) EXPECT_GT(pixelsNear(s, accent), 20);
    for (const char* text : {"Temperature", "Tint"}) {
        // The labels carry no object name, so they are found by their text.
        QLabel* label = nullptr;
        for (QLabel* l : screen->view()->findChildren<QLabel*>())
            if (l->text() == text) label = l;
        ASSERT_TRUE(label) << text;
        EXPECT_EQ(label->font().pixelSize(), 16) << text;
        EXPECT_EQ(label->font().family(), programFontFamily()) << text;
    }
    screen->view()->findChild<RoundedButton*>("done")->click();

    screen->zoomButton->click();
    ASSERT_TRUE(screen->zoomSlider);
    // Moved off its start so that a filled stretch of track exists to be counted.
    screen->zoomSlider->setSliderPosition(3.0);
    EXPECT_GT(pixelsNear(screen->zoomSlider, accent), 20);
}

TEST_F(CameraScreenTest, TheExposurePanelAppliesTheNearestStep) {
    open();
    ASSERT_TRUE(camera());
    screen->exposureButton->click();
    ASSERT_TRUE(screen->exposureSlider);
    // The steps are 0.05 apart, so the border between 1.00 and 1.05 lies at 1.025: 1.03 goes up
    // and 1.02 goes down.
    screen->exposureSlider->setSliderPosition(1.03);
    EXPECT_EQ(screen->exposureValueLabel->text(), "1.05");
    screen->exposureSlider->setSliderPosition(1.02);
    EXPECT_EQ(screen->exposureValueLabel->text(), "1.00");
    // The bias reaches the device after the label has changed, so it is waited for. The small
    // tolerance allows for float arithmetic.
    ASSERT_TRUE(testsupport::spinUntil([&] { return std::abs(device->exposureTargetBias() - 1.0f) < 1e-4; }, 5000));
}

TEST_F(CameraScreenTest, TheDelaySwitchShowsTheKeptChoiceAfterARebuild) {
    open();
    ASSERT_TRUE(camera());
    screen->delaySwitch->findChildren<QPushButton*>().at(1)->click();
    EXPECT_TRUE(screen->testPhotoHasDelay);
    // Rebuilding replaces the switch with a new one. The choice survives because it is kept in
    // testPhotoHasDelay, not in the control.
    screen->refreshControls(false);
    EXPECT_EQ(screen->delaySwitch->selectedSegmentIndex(), 1);
}

TEST_F(CameraScreenTest, TestPhotosTakeTheEventsLookAndTheOutputMirroring) {
    QImage photo(40, 20, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    // Without an event: no look, no glam.
    auto input = CameraSettingsViewController::testPhotoInput(photo, 6);
    EXPECT_FALSE(input.imageFilter.has_value());
    EXPECT_FALSE(input.glamFilter.has_value());
    EXPECT_FALSE(input.mirrorOutput);
    // The orientation passes through unchanged; 6 was given and 6 comes out.
    EXPECT_EQ(input.cgImageOrientation, 6u);
    EXPECT_EQ(input.jpgCompressionUseCase, ImageProcessor::JPGCompressionUseCase::photoCapture);
    auto settings = Current::deviceSettings();
    settings->mirrorOutput = true;
    // The changed settings have to be set again, because the local value is separate from the
    // session's.
    Current::setDeviceSettings(settings);
    EXPECT_TRUE(CameraSettingsViewController::testPhotoInput(photo, 1).mirrorOutput);
}

TEST_F(CameraScreenTest, TheDeviceChooserOffersTheDevicesAtThePositionAndRemakesTheCameraWithThePick) {
    namespace T = platform::capture::DeviceType;
    const auto ultra = SyntheticCamera::make(7, SyntheticCamera::standardFormats(), T::builtInUltraWideCamera, DevicePosition::back);
    // Differs from the other two in both type and position. A chooser that ignored the position
    // would list it as a third row.
    const auto front = SyntheticCamera::make(8, SyntheticCamera::standardFormats(), T::builtInTelephotoCamera, DevicePosition::front);
    // Answers by type and position together, unlike the fixture's provider, so the chooser's
    // search can be seen to respect the position.
    CaptureDeviceDiscovery::setVideoProvider(
        [wide = device, ultra, front](const QString& type, DevicePosition p) -> platform::capture::CaptureDevicePtr {
            if (type == T::builtInWideAngleCamera && p == DevicePosition::back) return wide;
            if (type == T::builtInUltraWideCamera && p == DevicePosition::back) return ultra;
            if (type == T::builtInTelephotoCamera && p == DevicePosition::front) return front;
            return nullptr;
        });
    open();
    ASSERT_TRUE(camera());
    EXPECT_TRUE(screen->switchCameraButton->isVisibleTo(screen->view()));
    // Counts the announcements of a new camera: one is expected for opening the chooser and one
    // for the pick.
    int changes = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CameraSelection::cameraChangedNotification, nullptr, nullptr, [&](const auto&) { ++changes; });
    // Kept to show that opening the chooser already makes a new camera object, though of the same
    // device.
    const auto opened = camera();
    screen->switchCameraButton->click();
    auto* chooser = qobject_cast<UIPickerBlockyViewController*>(screen->presentedViewController());
    ASSERT_TRUE(chooser);
    advance(0.5);
    const auto& rows = chooser->components.value(0);
    ASSERT_EQ(rows.size(), 2);  // the front camera is not offered
    EXPECT_EQ(rows[0].title, "Wide");
    EXPECT_EQ(rows[1].title, "Ultra wide");
    EXPECT_TRUE(rows[0].isSelected());
    EXPECT_FALSE(rows[1].isSelected());
    // Opening it applied the device in use: a new camera of the same device.
    EXPECT_NE(camera(), opened);
    EXPECT_EQ(camera()->device()->deviceType(), T::builtInWideAngleCamera);
    chooser->didSelectRow(1, 0);
    // The change is over when didSelectRow returns, so the checks below need no waiting.
    EXPECT_FALSE(screen->isChangingCamera);
    EXPECT_EQ(camera()->device()->deviceType(), T::builtInUltraWideCamera);
    EXPECT_EQ(camera()->device()->position(), DevicePosition::back);
    EXPECT_EQ(screen->cameraLabel->text(), "Ultra wide");
    // The pick is also written to the photo settings, so the next camera made from them uses the
    // same lens.
    EXPECT_EQ(AppleCameraSettings::decode(Current::deviceSettings()->appleCameraSettingsPhoto).deviceType,
              T::builtInUltraWideCamera);
    advance(0.01);
    // A third announcement would mean that the camera was remade once more than needed.
    EXPECT_EQ(changes, 2);
    // The observer refers to a local counter, so it has to be removed before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    chooser->donePressed();
    advance(0.5);
}

TEST_F(CameraScreenTest, ADedicatedCameraConnectingClosesTheBuiltInScreen) {
    Current::cameraSelection();
    open();
    // Connects while the built-in screen is already open. The screen's mode was settled at
    // opening, so it closes rather than changing over.
    TarnwellCamera dslr;
    dslr.facts.connected = true;
    dslr.facts.connectionDate = QDateTime::currentDateTimeUtc();
    TarnwellManager::shared().setTarnwellCamera(dslr);
    // As the camera bridge announces a connection.
    platform::NotificationCenter::defaultCenter().post(CameraSelection::tarnwellCameraConnectedNotification);
    // The notification's handling may pass through the main queue, so that is emptied before the
    // dismissal gets its half second.
    ASSERT_TRUE(testsupport::drainMainQueue());
    advance(0.5);
    EXPECT_FALSE(root.presentedViewController());
}

// The built-in camera's shot: when the capture is asked for, counted from the tap.
TEST_F(CameraScreenTest, ABuiltInTestPhotoFiresAfterItsCountdownAndAFailedOneShowsTheAlert) {
    open();
    ASSERT_TRUE(camera());
    // Running, as the event's live view leaves it.
    camera()->start(QStringLiteral("test"));
    // The session starts in real time. A shot asked for before it runs would make the timing below
    // depend on the machine.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera()->session()->isRunning(); }, 20000));
    // Holding the captures lets the test count a request the moment it is made, and later decide
    // whether it ends in a photo or an error.
    camera()->photoOutput()->setHoldsCaptures(true);
    struct Case {
        bool delay;
        // Clock seconds from the tap to the request for the capture, not to the finished photo.
        double firesAt;
        bool fails;
    };
    // The failing case comes last, because its alert ends with the whole screen closing. The first
    // case returns to the controls, so the same screen serves both.
    for (const Case& c : {Case{false, 0.4, false}, Case{true, 3.0, true}}) {
        SCOPED_TRACE(c.delay);
        if (c.delay) screen->delaySwitch->findChildren<QPushButton*>().at(1)->click();
        screen->testPhotoButton->click();
        EXPECT_FALSE(screen->testPhotoButton->isEnabled());
        std::optional<double> fired;
        // Looks at time 0 and then after every 0.1 s, up to 4.0 s. The two expected times, 0.4 and
        // 3.0, are the 4th and the 30th step.
        for (int tenth = 0; tenth <= 40 && !fired; ++tenth) {
            if (tenth > 0) platform::Clock::shared().advance(std::chrono::milliseconds(100));
            advance(0);
            ASSERT_TRUE(testsupport::drainMainQueue());
            if (camera()->photoOutput()->heldCaptureCount() == 1) fired = tenth / 10.0;
        }
        ASSERT_TRUE(fired);
        EXPECT_DOUBLE_EQ(*fired, c.firesAt);
        if (!c.fails) {
            // The photo is let through now that its moment is known; the picture then takes real
            // time to process.
            camera()->photoOutput()->releaseHeldCaptures();
            ASSERT_TRUE(testsupport::spinUntil(
                [&] {
                    advance(0);
                    return screen->shownTestPhoto.has_value();
                },
                60000));
            advance(0.5);
            EXPECT_TRUE(screen->testPhotoButton->isEnabled());
            // The photo shows over the whole screen, not where the live view was first laid out.
            ASSERT_TRUE(CameraLiveViewHelper::shared().videoPreviewView());
            EXPECT_EQ(CameraLiveViewHelper::shared().videoPreviewView()->geometry(), screen->view()->rect());
            // The readout tells the size the photo came out at; the screen
            // shows it no larger than needed to cover the screen.
            ASSERT_TRUE(screen->testPhotoSize);
            // Two sizes are in play: the one the photo was taken at, which the readout tells, and
            // the one shown, which may be scaled down.
            const QSize taken = *screen->testPhotoSize;
            const QSize shown = screen->shownTestPhoto->size();
            // In device pixels, since the shown image is measured in pixels and the widget in
            // logical units.
            const QSize view = screen->previewView->size() * screen->previewView->devicePixelRatioF();
            // Covering the view means that one side just fits and the other may stick out. A
            // 4000x3000 photo on a 1024x1366 view would shrink to about 1821x1366: the width is
            // over, but the height fits. The extra pixel allows for rounding.
            EXPECT_TRUE(shown == taken || shown.width() <= view.width() + 1 || shown.height() <= view.height() + 1)
                << shown.width() << "x" << shown.height() << " shown on " << view.width() << "x" << view.height();
            EXPECT_TRUE(screen->formatLabel->text().endsWith(QStringLiteral("%1x%2").arg(taken.width()).arg(taken.height())))
                << screen->formatLabel->text().toStdString() << " for a photo of " << taken.width() << "x" << taken.height();
            // Closing with a photo shown goes back to the controls and keeps the screen, which the
            // second round needs.
            screen->closeTapped();
            advance(0.5);
            EXPECT_EQ(root.presentedViewController(), screen.data());
            continue;
        }
        // The same held capture now ends in an error, so the countdown is tested in full before
        // the failure.
        camera()->photoOutput()->releaseHeldCaptures(platform::Error(QStringLiteral("test"), 1, QVariantMap{}));
        ModalAlert* alert = nullptr;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                advance(0);
                alert = qobject_cast<ModalAlert*>(screen->presentedViewController());
                return alert != nullptr;
            },
            20000));
        EXPECT_EQ(alert->titleString, "Photo capture failed");
        // The button stays disabled while the alert is up, so no second shot can be started over
        // the failed one.
        EXPECT_FALSE(screen->testPhotoButton->isEnabled());
        ASSERT_EQ(alert->builtButtons().size(), 1);
        alert->builtButtons().first()->click();
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                // The dismissal is animated and needs the Clock, so each turn of the wait moves it
                // a tenth.
                advance(0.1);
                return !root.presentedViewController();
            },
            20000));
    }
}

TEST_F(CameraScreenTest, AFlipToTheFrontMirrorsTheLiveViewAndStoresTheFlippedCamera) {
    namespace T = platform::capture::DeviceType;
    const auto back = device;
    const auto front = SyntheticCamera::make(9, SyntheticCamera::standardFormats(), T::builtInWideAngleCamera, DevicePosition::front);
    // Both devices have the same type, so the position alone decides which one a flip finds.
    CaptureDeviceDiscovery::setVideoProvider(
        [back, front](const QString& type, DevicePosition p) -> platform::capture::CaptureDevicePtr {
            if (type != T::builtInWideAngleCamera) return nullptr;
            return p == DevicePosition::front ? front : back;
        });
    open();
    ASSERT_TRUE(camera());
    struct Step {
        DevicePosition position;
        bool mirrored;
    };
    // Front first, then back: the front camera's live view is mirrored and the back camera's is
    // not, so the second flip has to undo the mirroring as well.
    for (const Step& s : {Step{DevicePosition::front, true}, Step{DevicePosition::back, false}}) {
        SCOPED_TRACE(s.mirrored);
        const auto before = camera();
        screen->flipCameraPosition();
        ASSERT_TRUE(cameraChangeEnded());
        // A flip makes a new camera object; this also shows that the wait above didn't return
        // merely because no change had begun.
        ASSERT_NE(camera(), before);
        EXPECT_EQ(camera()->device()->position(), s.position);
        EXPECT_EQ(camera()->mirrorVideoPreview(), s.mirrored);
        // The stored settings have to agree with the running camera, or the next camera made from
        // them would face the wrong way.
        const auto stored = AppleCameraSettings::decode(Current::deviceSettings()->appleCameraSettingsPhoto);
        EXPECT_EQ(stored.devicePosition, s.position);
        EXPECT_EQ(stored.mirrorVideoPreview, s.mirrored);
    }
    // The mirroring toggle wins over the stored settings the same way.
    screen->toggleLiveviewMirroring();
    // After the second flip the back camera is in use and unmirrored, so the toggle switches
    // mirroring on for a position that would not have it by itself.
    ASSERT_TRUE(cameraChangeEnded());
    EXPECT_TRUE(camera()->mirrorVideoPreview());
    EXPECT_TRUE(AppleCameraSettings::decode(Current::deviceSettings()->appleCameraSettingsPhoto).mirrorVideoPreview);
}

TEST_F(CameraScreenTest, ThePresetSwitchRemakesTheCameraOnlyForAnotherPreset) {
    auto settings = Current::deviceSettings();
    // The preset behind the slow motion segment. It is stored before opening, while the fixture's
    // camera itself still runs in photo mode.
    settings->appleCameraPreset = QStringLiteral("highestFrameRateFPS");
    Current::setDeviceSettings(settings);
    open();
    ASSERT_TRUE(camera());
    const auto photo = camera();
    // "Photo" while the camera takes photos: nothing remade, the card rebuilt.
    QPointer<UIClosureSegment> shown = screen->cameraTypeSwitch;
    // Segment 1 is photo and segment 0 is slow motion.
    ASSERT_EQ(shown->selectedSegmentIndex(), 1);
    screen->segmentChanged(shown);
    // Disabled at once against further taps, or already gone; either way the old switch can't be
    // used again.
    EXPECT_FALSE(shown && shown->isEnabled());
    // The card is rebuilt from the main queue, not inside the switch's own handler, so the queue
    // has to run before the new switch can be seen.
    ASSERT_TRUE(testsupport::drainMainQueue());
    advance(0);
    EXPECT_FALSE(screen->isChangingCamera);
    // The same camera object: choosing the preset already in use must not interrupt a running
    // camera.
    EXPECT_EQ(camera(), photo);
    EXPECT_NE(screen->cameraTypeSwitch, shown);
    // Slow motion: a camera of the stored preset.
    screen->cameraTypeSwitch->findChildren<QPushButton*>().at(0)->click();
    ASSERT_TRUE(cameraChangeEnded());
    ASSERT_NE(camera(), photo);
    // The preset comes from the device settings, which the switch turns into a camera of that
    // kind.
    EXPECT_EQ(camera()->cameraPreset(), Preset::highestFrameRateFPS);
    EXPECT_EQ(screen->cameraTypeSwitch->selectedSegmentIndex(), 0);
}

}  // namespace

namespace {

TEST_F(CameraScreenTest, TheScreenLaysOutToTheWindowAtEachKioskSize) {
    open();
    ASSERT_TRUE(camera());
    // A slow shutter: the warning shows, with its wrapped text.
    setExposure(platform::capture::ExposureMode::custom, MediaTime::make(1, 15));
    // With the warning visible the layout has its longest text to fit, the hardest case for the
    // narrow sizes.
    screen->refreshShutterSpeedButton();
    advance(0.1);
    ASSERT_TRUE(screen->shutterSpeedAlert->isVisibleTo(screen->view()));
    // One screen goes through the sizes in turn, so the test also covers laying out again after a
    // resize, not just the first layout.
    for (const QSize size : layoutcheck::kioskSizes()) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window.resize(size);
        advance(0.1);
        // If the view hadn't taken the window's size, the checks below would measure the previous
        // round's layout.
        ASSERT_EQ(screen->view()->size(), size);
        // The live view fills the screen; the card's strip takes the card's width.
        ASSERT_TRUE(CameraLiveViewHelper::shared().videoPreviewView());
        // The live view is sized apart from the card, so it is compared with the whole view on its
        // own.
        EXPECT_EQ(CameraLiveViewHelper::shared().videoPreviewView()->geometry(), screen->view()->rect());
        auto* strip = screen->view()->findChild<QWidget*>(QStringLiteral("settingRow"));
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->width(), size.width());
        EXPECT_TRUE(layoutcheck::fitsWindow(&window));
    }
}

TEST_F(CameraScreenTest, TheHelpButtonsOpenTheirArticles) {
    QList<QUrl> opened;
    // Catches the addresses instead of opening a browser, and reports success to the caller. The
    // hook is static and refers to a local list, so it is cleared before the test ends.
    HSBeaconManager::opener = [&](const QUrl& url) { opened << url; return true; };
    open();
    screen->helpButtonExternal->click();
    screen->helpButtonIPad->click();
    HSBeaconManager::opener = nullptr;
    // Asserted before the list is indexed, and it also shows that each tap opened one article.
    ASSERT_EQ(opened.size(), 2);
    // The end of the path is compared, so the test doesn't depend on the host or on what comes
    // before the article.
    EXPECT_TRUE(opened[0].path().endsWith(QStringLiteral("/article/24-set-up-an-external-camera"))) << opened[0].toString().toStdString();
    EXPECT_TRUE(opened[1].path().endsWith(QStringLiteral("/article/20-set-up-the-ipad-camera"))) << opened[1].toString().toStdString();
}

}  // namespace
