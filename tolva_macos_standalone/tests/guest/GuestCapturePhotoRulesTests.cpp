// The photo path's rules: the processing input per capture type, when a
// person mask is asked for, flash and shutter sound with the dedicated
// camera, and the wait between the frames of a GIF.

#include "GuestCaptureTestSupport.h"

using namespace capturescreentest;

namespace {

// Checks the rules of the photo path with tables of cases: which looks, sharpening and mask go
// into the processing input, when flash and shutter sound come, and how long a GIF waits between
// frames. The first two tests ask static functions of the screen about a session, while the others
// open the screen and move the clock. Device settings and camera are shared state, so each case
// sets them before it makes its session or opens the screen.
TEST_F(CaptureScreenTest, TheProcessingInputLeavesTheLooksOutOfAnAIPortraitOnly) {
    event.settings.imageFilterType = QStringLiteral("filter2");
    event.settings._glamFilter = 5;
    event.settings.glamFilterIntensity = 0.8f;
    DeviceSettings device;
    device.mirrorOutput = true;
    Current::setDeviceSettings(device);
    struct Case {
        const char* name;
        CaptureType type;
        bool withEventSettings;
        bool withGlobalSettings;
        bool looks, sharpening, mask;
    };
    // The looks come from the event's settings and the sharpening from the account's, so leaving
    // out one of them drops just its own part. An AI portrait loses both and the mask although all
    // settings are there.
    const std::vector<Case> cases = {
        {"photo", CaptureType::photo, true, true, true, true, true},
        {"gif", CaptureType::gif, true, true, true, true, true},
        {"aiPhoto", CaptureType::aiPhoto, true, true, false, false, false},
        {"photo without event settings", CaptureType::photo, false, true, false, true, true},
        {"photo without the account's settings", CaptureType::photo, true, false, true, false, true},
    };
    // The pixels are never filled in, as the checks read the fields of the input and not the
    // picture.
    const QImage picture(40, 30, QImage::Format_RGB32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A default value is enough to bring a sharpening radius and amount; having no value
        // leaves both out.
        Current::setDeviceSettingsGlobal(c.withGlobalSettings ? std::optional(DeviceSettingsGlobal()) : std::nullopt);
        auto s = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, c.type, std::nullopt, false,
                                    std::nullopt);
        const auto input = Screen::processingInput(s, picture, 6, std::nullopt, true,
                                                   c.withEventSettings ? std::optional(event.settings) : std::nullopt);
        EXPECT_EQ(input.cgImageOrientation, 6u);
        EXPECT_EQ(input.createMaskData, c.mask);
        EXPECT_TRUE(input.mirrorOutput);  // mirroring follows the device whatever the type
        EXPECT_EQ(input.jpgCompressionUseCase, ImageProcessor::JPGCompressionUseCase::photoCapture);
        EXPECT_EQ(input.imageFilter.has_value(), c.looks);
        if (c.looks) {
            EXPECT_EQ(*input.imageFilter, ImageFilter::FilterType::filter2);
        }
        EXPECT_EQ(input.glamFilter, c.looks ? std::optional<quint32>(5) : std::nullopt);
        EXPECT_EQ(input.glamIntensity.has_value(), c.looks);
        EXPECT_EQ(input.sharpenRadius.has_value(), c.sharpening);
        EXPECT_EQ(input.sharpenAmount.has_value(), c.sharpening);
    }
}

// A template alone is not enough: its transparentScene flag decides, and without a template there
// is no mask.
TEST_F(CaptureScreenTest, APersonMaskIsAskedForWhenTheTemplateOffersScenes) {
    struct Case {
        const char* name;
        std::optional<bool> transparentScene;  // none: no template
        bool mask;
    };
    for (const Case& c : {Case{"no template", std::nullopt, false}, Case{"template without scenes", false, false},
                          Case{"transparent scene only", true, true}}) {
        SCOPED_TRACE(c.name);
        std::optional<Template> t;
        if (c.transparentScene) {
            t.emplace();
            t->id = QStringLiteral("t1");
            t->transparentScene = *c.transparentScene;
        }
        auto s = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CaptureType::photo, t,
                                    false, std::nullopt);
        EXPECT_EQ(Screen::createMaskFor(s), c.mask);
    }
}

TEST_F(CaptureScreenTest, FlashAndShutterSoundFollowTheDedicatedCameraSettings) {
    struct Case {
        const char* name;
        bool dedicated;
        bool flashWithDedicated;
        bool softExposure;
        bool flashAndSound;
        double soundDelay;
    };
    // Flash and sound are left out only if a dedicated camera is connected and the screen's flash
    // is not wanted with it. The first case shows that the setting has no effect on the built-in
    // camera.
    const std::vector<Case> cases = {
        {"built-in camera, flash off for the dedicated one", false, false, false, true, 0},
        {"dedicated camera that flashes itself", true, false, false, false, 0},
        {"dedicated camera with the screen's flash", true, true, false, true, 0},
        {"dedicated camera simulating exposure", true, true, true, true, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSettings device;
        device.captureScreenFlashWithTarnwell = c.flashWithDedicated;
        Current::setDeviceSettings(device);
        Current::setTarnwellSoftExposureSimulationMode(c.softExposure ? Current::TarnwellSoftExposureSimulationMode::on
                                                                      : Current::TarnwellSoftExposureSimulationMode::off);
        // The dedicated camera holds its shot until the case is over.
        if (c.dedicated) connectDedicatedCamera()->holdShots(30);
        else dropDedicatedCamera();
        // Drops the sounds of the case before, so the shutter count below starts from zero.
        sounds.clear();
        open(CaptureType::photo, 1);
        advance(0.35 + 3.0);  // fade and countdown: the photo starts now
        // Looked for before the clock moves on, at the moment the photo starts; a flash view that
        // goes away later would be missed.
        bool flash = false;
        for (QObject* o : screen->view()->children())
            if (o->isWidgetType() && o->property("tolva.tag").toInt() == Screen::flashViewTag) flash = true;
        const double shotAt = now();
        // One second is longer than the 0.7 s delay of the simulated exposure, so a late shutter
        // sound still falls into the watched time.
        advance(1.0);
        EXPECT_EQ(flash, c.flashAndSound);
        EXPECT_EQ(count(SoundPlayer::Sound::shutter), c.flashAndSound ? 1 : 0);
        if (c.flashAndSound) {
            const auto it = std::find_if(sounds.begin(), sounds.end(),
                                         [](const auto& p) { return p.first == SoundPlayer::Sound::shutter; });
            // Sounds are stamped with the test clock; 0.06 s allows for the steps in which it
            // moves.
            EXPECT_NEAR(it->second - shotAt, c.soundDelay, 0.06);
        }
        // The held shot is still pending here, so the capture is cancelled and the screen closed
        // before the camera goes and the next case begins.
        screen->cancelCapture();
        window.reset();
        dropDedicatedCamera();
        advance(0.1);
    }
    // The last case leaves the mode on, and it is not part of the device settings that a test
    // replaces.
    Current::setTarnwellSoftExposureSimulationMode(Current::TarnwellSoftExposureSimulationMode::off);
}

TEST_F(CaptureScreenTest, GifFramesFollowEachOtherWithoutACountdown) {
    struct Case {
        const char* name;
        bool dedicated;
        // For the built-in camera this is 1.5 + 1.5 + 1.5 = 4.5 s. For the dedicated one it is
        // just the two fixed pauses, 3.0 s, because the rest of its wait is counted in frames and
        // not in seconds.
        double minGap;  // from one shot to the next
    };
    // Built-in: preview 1.5 s, status 1.5 s, gap 1.5 s. Dedicated: preview,
    // status, then 45 frames of the camera's live view.
    for (const Case& c : {Case{"built-in camera", false, 4.5}, Case{"dedicated camera", true, 3.0}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<DedicatedCamera> cam;
        // The live-view frames the camera has served at each shutter sound.
        const auto framesAtShot = std::make_shared<std::vector<int>>();
        if (c.dedicated) {
            cam = connectDedicatedCamera();
            cam->shoot(DedicatedCamera::picture(QSize(160, 120)));
            // Replaces the fixture's sound hook for this round, to note how many live-view frames
            // had been served at each shutter sound as well as the time.
            contextSlot<CaptureSoundSink>().play = [this, sim = &cam->sim, framesAtShot](SoundPlayer::Sound s) {
                sounds.push_back({s, now()});
                if (s == SoundPlayer::Sound::shutter) framesAtShot->push_back(sim->liveViewFramesServed());
            };
        } else {
            dropDedicatedCamera();
        }
        sounds.clear();
        preview = 0;
        open(CaptureType::gif, 2);
        ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 60));
        EXPECT_EQ(files(), 2);
        // Two pictures but one countdown: the second shot follows by the wait alone.
        EXPECT_EQ(screen->countdownsStarted(), 1);
        std::vector<double> shots;
        for (const auto& [sound, at] : sounds)
            if (sound == SoundPlayer::Sound::shutter) shots.push_back(at);
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_GE(shots[1] - shots[0], c.minGap);
        if (cam) {
            ASSERT_EQ(framesAtShot->size(), 2u);
            // If 10 frames had been served at the first shot, the second may come at 55 at the
            // earliest.
            EXPECT_GE((*framesAtShot)[1] - (*framesAtShot)[0], 45);
        }
        window.reset();
        session->removal.abort();
        // The replaced hook points into this round's camera, which may go when the round ends, so
        // the plain recorder is put back first.
        contextSlot<CaptureSoundSink>().play = [this](SoundPlayer::Sound s) { sounds.push_back({s, now()}); };
    }
}

// Outside preview mode a slow-motion capture stops the running motion recording; here both have to
// go on.
TEST_F(CaptureScreenTest, SlowMotionInPreviewModeLeavesTheMotionRecordingAlone) {
    Current::setIsPreviewMode(true);
    connectDedicatedCamera(true);
    event.settings.countdownTimer = 0;
    storeEvent();
    // A negative recording has no limit of its own: only a scheduled stop
    // would end it.
    TolvaMotionManager::shared().start(false, 8.0);
    open(CaptureType::slowmo);
    // The start takes about 3.7 s, with a countdown of at least 3 s for the dedicated camera, and
    // a scheduled stop would come at most 1 s later. Six seconds are therefore past the point
    // where it would show.
    advance(6);
    EXPECT_EQ(screen->state().kind, Screen::State::Case::recordingVideo);
    EXPECT_TRUE(TolvaMotionManager::shared().isRecording());
    // The motion manager is shared and this recording does not end by itself, so it is stopped
    // here or it would run on into other tests.
    TolvaMotionManager::shared().stop(true);
    screen->cancelCapture();
    Current::setIsPreviewMode(false);
}

}  // namespace
