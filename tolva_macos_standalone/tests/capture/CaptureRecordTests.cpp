// The built-in camera's stored settings, the camera selection and the
// orientation listener.

#include "CaptureTestSupport.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "model/DecodingError.h"

using namespace capturetest;
using namespace tolva;

namespace {

// Supplies a complete stored record, from which the decoding cases change one or two keys at a
// time through with(). A case that fails to decode therefore fails because of the changed key, not
// because another one was absent.
QVariantMap storedRecord() {
    return DeviceSettings::defaultAppleCameraSettings(QStringLiteral("none"));
}

// Works on its own copy, so the base record stays intact and calls can be nested to change two
// keys.
QVariantMap with(QVariantMap m, const QString& key, const QVariant& value) {
    // An invalid variant, written {} in the cases, removes the key. A variant holding nullptr is
    // valid though null, so it is inserted; this lets the cases tell a missing key from a stored
    // null.
    if (value.isValid()) m.insert(key, value);
    else m.remove(key);
    return m;
}

// Zoom is lenient: missing or of the wrong type, it becomes 1.0. The white-balance keys may be
// null or missing, and each is read without regard to the other. The flash mode, device type,
// mirroring and exposure keys are required, and decoding throws when one is missing or, as with
// mirroring stored as text, has the wrong type.
TEST(CameraSettingsRecord, DecodesWithItsDefaultsAndRefusesMissingRequiredKeys) {
    const QVariant null = QVariant::fromValue(nullptr);
    struct Case {
        const char* name;
        QVariantMap record;
        bool decodes;
        double zoom;
        std::optional<float> temp;
        std::optional<float> tint;
    };
    const QVariantMap base = storedRecord();
    const std::vector<Case> cases = {
        {"stored defaults", base, true, 1.0, std::nullopt, std::nullopt},
        {"no zoom", with(base, "zoom", {}), true, 1.0, std::nullopt, std::nullopt},
        {"zoom as text", with(base, "zoom", "2.0"), true, 1.0, std::nullopt, std::nullopt},
        {"zoom 2.5", with(base, "zoom", 2.5), true, 2.5, std::nullopt, std::nullopt},
        {"temperature null, tint 5", with(with(base, "whiteBalanceTemp", null), "whiteBalanceTint", 5.0), true, 1.0, std::nullopt, 5.0f},
        {"both white-balance keys missing", with(with(base, "whiteBalanceTemp", {}), "whiteBalanceTint", {}), true, 1.0, std::nullopt, std::nullopt},
        {"no flashModeRaw", with(base, "flashModeRaw", {}), false, 0, {}, {}},
        {"no deviceTypeRaw", with(base, "deviceTypeRaw", {}), false, 0, {}, {}},
        {"mirrorVideoPreview as text", with(base, "mirrorVideoPreview", "yes"), false, 0, {}, {}},
        {"no exposureDurationFixed", with(base, "exposureDurationFixed", {}), false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zoom and white-balance columns of a failing case are fillers and are not compared.
        if (!c.decodes) {
            EXPECT_THROW(AppleCameraSettings::decode(c.record), DecodingError);
            continue;
        }
        const AppleCameraSettings s = AppleCameraSettings::decode(c.record);
        EXPECT_EQ(s.zoom, c.zoom);
        EXPECT_EQ(s._whiteBalanceTemp, c.temp);
        EXPECT_EQ(s._whiteBalanceTint, c.tint);
        // Preset and long side come out as none and 1920 in each case that decodes.
        EXPECT_EQ(s.cameraPreset, Preset::none);
        EXPECT_EQ(s.cameraPresetLongside, 1920);
    }
}

// A round trip keeps exposure and white balance but not the preset: videoWidest and 960 go in,
// none and 1920 come back. Code that needs the preset after decoding has to set it again.
TEST(CameraSettingsRecord, AutomaticExposureStoredAsZeroOverZeroReadsBackAsTheInvalidTime) {
    AppleCameraSettings s;  // automatic exposure: the invalid time
    s.cameraPreset = Preset::videoWidest;
    s.cameraPresetLongside = 960;
    const QVariantMap stored = s.encode();
    // The invalid time is written as 0 over 0 and not left out, because decoding refuses a record
    // without this key.
    EXPECT_EQ(stored.value("exposureDurationFixed").toMap(), (QVariantMap{{"value", 0}, {"timescale", 0}}));
    // A lookup of a missing key also yields a null variant, so contains() is needed to prove that
    // the key was written.
    EXPECT_TRUE(stored.contains("whiteBalanceTemp") && stored.value("whiteBalanceTemp").isNull());
    EXPECT_TRUE(stored.contains("whiteBalanceTint") && stored.value("whiteBalanceTint").isNull());
    // Pins the record's size, so a key added to or dropped from the encoding shows up here.
    EXPECT_EQ(stored.size(), 9);
    const AppleCameraSettings back = AppleCameraSettings::decode(stored);
    EXPECT_FALSE(back.exposureDurationFixed.isValid());
    EXPECT_EQ(back.cameraPreset, Preset::none);
    EXPECT_EQ(back.cameraPresetLongside, 1920);

    // The same settings again, now with a fixed exposure and white balance, to show that real
    // values survive as well as absent ones.
    s.exposureDurationFixed = MediaTime::make(1, 60);
    s._whiteBalanceTemp = 4500;
    s._whiteBalanceTint = -3;
    const AppleCameraSettings fixed = AppleCameraSettings::decode(s.encode());
    EXPECT_EQ(fixed.exposureDurationFixed, MediaTime::make(1, 60));
    EXPECT_EQ(fixed._whiteBalanceTemp, 4500.0f);
    EXPECT_EQ(fixed._whiteBalanceTint, -3.0f);
}

// These texts are a stored format: device settings hold a preset as such a string, so renaming one
// would break the lookup of values already saved.
TEST(CameraSettingsRecord, PresetTexts) {
    for (const char* text : {"none", "highestFrameRateQuality", "highestFrameRateWidest", "highestFrameRateFPS", "videoWidest",
                             "videoStabilized"}) {
        const auto preset = platform::fromRawValue<Preset>(QString::fromLatin1(text));
        ASSERT_TRUE(preset) << text;
        EXPECT_EQ(rawValue(*preset), QString::fromLatin1(text));
    }
    // An unknown text gives an empty result and no default, which leaves the fallback to the
    // caller.
    EXPECT_FALSE(platform::fromRawValue<Preset>(QStringLiteral("slowmo")));
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class CameraSettingsFromCamera : public CameraTest {};

// Settings are read back from a live camera. A zoom of 1.005 is stored as 1.0, while 1.01 is
// already kept as it is, so the snap ends somewhere between the two.
TEST_F(CameraSettingsFromCamera, SnapsZoomJustAboveOneAndReadsLockedWhiteBalanceOnly) {
    auto camera = AppleCamera::make(CurrentCamera::deviceListener(), settings(), {});
    ASSERT_TRUE(camera);
    for (const auto& [zoom, stored] : std::vector<std::pair<double, double>>{{1.005, 1.0}, {1.01, 1.01}, {2.0, 2.0}}) {
        // AVFoundation requires the configuration lock around changes to zoom or white balance,
        // and the test device is driven in the same way, with an unlock for each lock.
        ASSERT_TRUE(device->lockForConfiguration());
        ASSERT_TRUE(device->setVideoZoomFactor(zoom));
        device->unlockForConfiguration();
        EXPECT_EQ(AppleCameraSettings::fromCamera(*camera).zoom, stored) << zoom;
    }
    // Continuous automatic white balance: both values absent, written as null.
    AppleCameraSettings automatic = AppleCameraSettings::fromCamera(*camera);
    EXPECT_FALSE(automatic._whiteBalanceTemp);
    EXPECT_TRUE(automatic.encode().value("whiteBalanceTint").isNull());
    ASSERT_TRUE(device->lockForConfiguration());
    // Setting explicit values takes white balance out of automatic mode, so the next read finds
    // both temperature and tint.
    camera->setWhiteBalanceValue(6000, 10);
    device->unlockForConfiguration();
    const AppleCameraSettings locked = AppleCameraSettings::fromCamera(*camera);
    ASSERT_TRUE(locked._whiteBalanceTemp && locked._whiteBalanceTint);
    EXPECT_NEAR(*locked._whiteBalanceTemp, 6000, 1);
    EXPECT_NEAR(*locked._whiteBalanceTint, 10, 0.1);
}

// Camera selection ---------------------------------------------------------------------

class CameraSelectionTest : public ::testing::Test {
protected:
    // The camera source is static and would outlive the test, so it is replaced with an empty one.
    void TearDown() override { CameraSelection::setTarnwellCameraSource({}); }
    testsupport::TestEnvironment env;
};

// Without a capture type, or when the device is forced, the built-in camera is chosen even if the
// DSLR is ready. Photo and gif take a ready DSLR. Slow motion does too, unless the stored choice
// is the device. Video takes it only if it can record video. The preset of the built-in camera
// depends on the capture type and, for slow motion and video, on the stored preset.
TEST_F(CameraSelectionTest, DecidesByCaptureTypeDslrStateForcedDeviceAndDeviceSettings) {
    using CT = EventSettings::CaptureType;
    using SC = CameraSelection::SelectedCamera;
    // The baseline of a usable DSLR; the variants below each take away one fact, so a changed
    // outcome can be traced to it.
    TarnwellCameraFacts ready{true, QDateTime::currentDateTimeUtc(), true, true, true, true, std::nullopt, std::nullopt};
    TarnwellCameraFacts noDate = ready;
    // A camera that is connected but has no connection date is treated as not ready.
    noDate.connectionDate.reset();
    TarnwellCameraFacts noVideo = ready;
    noVideo.supportsVideoRecording = false;
    TarnwellCameraFacts noFs = ready;
    noFs.supportsFilesystemAccess = false;
    DeviceSettings deviceChoice;
    // Names the device for slow motion together with a preset, which is why that case expects
    // highestFrameRateQuality instead of the usual highestFrameRateFPS.
    deviceChoice.highFPSCameraChoice = QStringLiteral("device");
    deviceChoice.appleCameraPreset = QStringLiteral("highestFrameRateQuality");
    DeviceSettings widest;
    widest.appleCameraPreset = QStringLiteral("highestFrameRateWidest");
    DeviceSettings ignoreFs;
    ignoreFs.tarnwellIgnoreFilesystem = true;
    struct Case {
        const char* name;
        std::optional<CT> type;
        std::optional<TarnwellCameraFacts> dslr;
        bool force;
        std::optional<DeviceSettings> settings;
        SC expected;
    };
    // The two arguments of tarnwell() are recording from live view and file access. A DSLR without
    // video recording still serves slow motion, by recording its live view, but for plain video
    // the built-in camera takes over. File access is false if the camera lacks it or if the
    // settings ignore it.
    const std::vector<Case> cases = {
        {"no capture type, DSLR ready", std::nullopt, ready, false, {}, SC::device(Preset::none)},
        {"photo, DSLR ready", CT::photo, ready, false, {}, SC::tarnwell(false, true)},
        {"gif, DSLR ready", CT::gif, ready, false, {}, SC::tarnwell(false, true)},
        {"aiPhoto, no DSLR", CT::aiPhoto, std::nullopt, false, {}, SC::device(Preset::none)},
        {"photo, connected without date", CT::photo, noDate, false, {}, SC::device(Preset::none)},
        {"photo, DSLR ready, forced device", CT::photo, ready, true, {}, SC::device(Preset::none)},
        {"photo, DSLR ignoring its files", CT::photo, ready, false, ignoreFs, SC::tarnwell(false, false)},
        {"photo, DSLR without file access", CT::photo, noFs, false, {}, SC::tarnwell(false, false)},
        {"slowmo, choice device, DSLR ready", CT::slowmo, ready, false, deviceChoice, SC::device(Preset::highestFrameRateQuality)},
        {"slowmo, nothing", CT::slowmo, std::nullopt, false, {}, SC::device(Preset::highestFrameRateFPS)},
        {"slowmo, DSLR with video format", CT::slowmo, ready, false, {}, SC::tarnwell(false, true)},
        {"slowmo, DSLR without video", CT::slowmo, noVideo, false, {}, SC::tarnwell(true, true)},
        {"boomerang on the device", CT::boomerang, std::nullopt, false, deviceChoice, SC::device(Preset::none)},
        {"boomerang, forced", CT::boomerang, ready, true, {}, SC::device(Preset::none)},
        {"video, nothing", CT::video, std::nullopt, false, {}, SC::device(Preset::videoStabilized)},
        {"video, widest preset stored", CT::video, std::nullopt, false, widest, SC::device(Preset::videoWidest)},
        {"video, DSLR with video", CT::video, ready, false, {}, SC::tarnwell(false, true)},
        {"video, DSLR without video", CT::video, noVideo, false, {}, SC::device(Preset::videoStabilized)},
        {"video, DSLR, forced", CT::video, ready, true, widest, SC::device(Preset::videoWidest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source keeps its own copy of the facts, so it does not depend on the case table,
        // which is gone by the time TearDown replaces the source.
        CameraSelection::setTarnwellCameraSource([d = c.dslr] { return d; });
        // Set even when empty, so that a choice or preset from the previous case does not carry
        // over.
        Current::setDeviceSettings(c.settings);
        const SC got = Current::cameraSelection().selectedCamera(c.type, c.force);
        EXPECT_EQ(got, c.expected) << got.debugDescription().toStdString();
    }
    EXPECT_EQ(SC::tarnwell(true, false).debugDescription(),
              QStringLiteral(".tarnwell(recordVideoFromLiveView=true, supportsFilesystemAccess=false)"));
    EXPECT_EQ(SC::device(Preset::videoWidest).debugDescription(), QStringLiteral(".device(videoWidest)"));
}

// Observers of the change read the flag to learn which camera is live, so the flag must be set
// first. It changes while the connection notification is being posted; the change notification
// follows later on the main queue.
TEST_F(CameraSelectionTest, DslrConnectionSetsTheFlagBeforeCameraChangedReachesMainQueueObservers) {
    CameraSelection& selection = Current::cameraSelection();
    // Holds the flag as each notification found it, which proves the order and not just the final
    // value.
    std::vector<bool> seen;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CameraSelection::cameraChangedNotification, nullptr, nullptr,
        [&](const platform::Notification&) { seen.push_back(selection.liveviewIsTarnwell()); });
    platform::NotificationCenter::defaultCenter().post(CameraSelection::tarnwellCameraConnectedNotification);
    EXPECT_TRUE(selection.liveviewIsTarnwell());
    EXPECT_TRUE(seen.empty());  // posted later, on the main queue
    // The test occupies the main thread, so the queued notification can only arrive while this
    // wait runs the event loop.
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.size() == 1; }, 5000));
    EXPECT_TRUE(seen[0]);
    platform::NotificationCenter::defaultCenter().post(CameraSelection::tarnwellCameraDisconnectedNotification);
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.size() == 2; }, 5000));
    EXPECT_FALSE(seen[1]);
    // The setter is run on the selection's own queue, and sync makes the new value visible to the
    // next line.
    selection.queue()->sync([&] { selection.setLiveviewIsTarnwell(true); });
    EXPECT_TRUE(selection.liveviewIsTarnwell());
    // The observer refers to local variables, so it must be gone before they are.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The texts are matched exactly, and one that names no choice, such as "dslr", yields nothing
// instead of a default.
TEST(CameraSelectionChoice, HighFrameRateChoiceTexts) {
    EXPECT_EQ(platform::fromRawValue<HighFPSCameraChoice>(QStringLiteral("usbCameraQuality")), HighFPSCameraChoice::usbCameraQuality);
    EXPECT_EQ(rawValue(HighFPSCameraChoice::usbCameraFramerate), QStringLiteral("usbCameraFramerate"));
    EXPECT_FALSE(platform::fromRawValue<HighFPSCameraChoice>(QStringLiteral("dslr")));
}

// Orientation ------------------------------------------------------------------------------

TEST(OrientationListener, DeviceOrientationWinsAndFaceUpFallsBackToTheStatusBar) {
    using O = UIDeviceOrientationWithoutFaceUpDown;
    struct Case {
        int device;
        int statusBar;
        O expected;
        bool fromStatusBar;
    };
    // Device codes 1 to 4 decide alone, whatever the status bar says. Codes 0, 5 and 6 hand over
    // to the status bar, whose 3 and 4 mean landscapeLeft and landscapeRight here; a status bar
    // value of 0 or 9 gives portrait. Device code 7 gives portrait even with the status bar at 4,
    // yet still reports true as its second result.
    const std::vector<Case> cases = {
        {1, 4, O::portrait, false},           {2, 3, O::portraitUpsideDown, false}, {3, 1, O::landscapeLeft, false},
        {4, 1, O::landscapeRight, false},     {5, 4, O::landscapeRight, true},      {6, 3, O::landscapeLeft, true},
        {0, 0, O::portrait, true},            {0, 2, O::portraitUpsideDown, true},  {5, 9, O::portrait, true},
        {7, 4, O::portrait, true},
    };
    for (const Case& c : cases) {
        const auto [o, fromBar] = VideoFrameworkDeviceListener::orientationFor(c.device, c.statusBar);
        EXPECT_EQ(o, c.expected) << c.device << "/" << c.statusBar;
        EXPECT_EQ(fromBar, c.fromStatusBar) << c.device << "/" << c.statusBar;
    }
}

// Runs the same rules through the live listener: 5 with 4 takes the status bar's landscapeRight,
// then 2 with 3 takes the device's own portraitUpsideDown.
TEST(OrientationListener, FollowsTheChangeNotificationOnTheMainQueueAndTellsItsDelegate) {
    testsupport::TestEnvironment env;
    struct Delegate : VideoFrameworkDeviceListenerDelegate {
        int calls = 0;
        void orientationDidChange() override { ++calls; }
    };
    auto delegate = std::make_shared<Delegate>();
    auto listener = VideoFrameworkDeviceListener::make();
    listener->delegate = delegate;
    DeviceOrientation::set(5, 4);
    // The listener reacts on the main queue, so the orientation is read only after the delegate
    // has been told.
    ASSERT_TRUE(testsupport::spinUntil([&] { return delegate->calls == 1; }, 5000));
    EXPECT_EQ(listener->orientationWithoutFaceUpDown(), std::make_pair(UIDeviceOrientationWithoutFaceUpDown::landscapeRight, true));
    DeviceOrientation::set(2, 3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return delegate->calls == 2; }, 5000));
    EXPECT_EQ(listener->orientationWithoutFaceUpDown(), std::make_pair(UIDeviceOrientationWithoutFaceUpDown::portraitUpsideDown, false));
    // The device orientation is global state, so it is put back for the tests that follow.
    DeviceOrientation::reset();
}

}  // namespace
