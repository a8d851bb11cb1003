// The composition root: the start-up leaves unfilled only the hooks of the
// features not built yet, and each hook it wires reaches its service.
#include "tests/guestsession/GalleryLoopbackSupport.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/model/ModelStoreSupport.h"
#include "shell/AppDelegate.h"
#include "shell/CompositionRoot.h"
#include "guestsession/EventCoordinator.h"
#include "operator/AccountViewController.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/CardContainerViewController.h"
#include "guest/PhoneNumberInputView.h"
#include "guestsession/GuestSession.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "imaging/CameraControlQueueSeam.h"
#include "imaging/ImageProcessor.h"
#include "imaging/PersonMatteProvider.h"
#include "model/Event.h"
#include "operator/DashboardViewController.h"
#include "operator/GlobalButton.h"
#include "operator/GuestTextLanguageViewController.h"
#include "operator/SlowMotionAudioViewController.h"
#include "operator/ToolButton.h"
#include "peripherals/MotionRecordingInfo.h"
#include "model/FirebaseDataDidChange.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "printing/PrintDelegate.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "video/SoundPlayer.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/FlashingView.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace tolva;

namespace {

// The hooks each feature not built yet leaves unfilled. A feature's rows go
// when it is built; nothing else may be unfilled.
const std::map<QString, QStringList> unbuiltFeatures{};

// Flattens the map into one set, dropping the feature names. With the map empty the set is empty
// too, so the first test then demands that start-up leaves no hook unfilled.
QSet<QString> unbuiltHooks() {
    QSet<QString> hooks;
    for (const auto& [feature, names] : unbuiltFeatures)
        for (const QString& name : names) hooks.insert(name);
    return hooks;
}

// What the sound player announces, as "play boomerang", "stop boomerang".
class HeardSounds {
public:
    // The observer captures this, so the object must stay where it was built while it is
    // registered. The token is declared last, so the mutex and the list already exist when the
    // first notification can arrive.
    HeardSounds()
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              SoundPlayer::soundNotification, nullptr, nullptr, [this](const platform::Notification& n) {
                  std::lock_guard lock(m_);
                  // Each announcement becomes one entry, such as "play inputClick". A notification
                  // without a "playing" value reads as false and is noted as a stop.
                  heard_ << (n.userInfo.value("playing").toBool() ? "play " : "stop ") + n.userInfo.value("sound").toString();
              })) {}
    ~HeardSounds() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    // Entries are never removed, so a sound announced before the call counts as well. The order of
    // sounds is not checked, only that the entry turns up before the wait runs out.
    bool heard(const QString& what) {
        return testsupport::spinUntil([&] {
            // Locked afresh on each poll and released in between, so that the observer can add its
            // entry while this waits.
            std::lock_guard lock(m_);
            return heard_.contains(what);
        }, 10000);
    }

private:
    std::mutex m_;
    QStringList heard_;
    platform::NotificationCenter::Token token_;
};

// Lines the program logs from now on (logging on while it lives).
class Logged {
public:
    // The log tail is a member, so it is in place before this body switches logging on, and no
    // line logged after the switch is missed.
    Logged() { platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true); }
    ~Logged() { platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), false); }
    bool shows(const QString& text) { return testsupport::spinUntil([&] { return tail_.count(text) > 0; }, 10000); }

private:
    modeltest::LogTail tail_;
};

// The current event with sounds on (and the boomerang sound).
void currentEventWithSound() {
    Event e;
    e.id = "ev-sound";
    e.name = "Sound party";
    e.settings.soundEnabled = true;
    e.settings.soundDuringBoomerangRecord = true;
    // Replaces the whole event cache, so this event is the only one in it. The cache is set before
    // the id becomes current, so that a lookup by the current id finds the event.
    Event::Cache cache;
    cache.insert(*e.id, e);
    Event::setCache(cache);
    Current::setEventId(e.id);
}

}  // namespace

TEST(CompositionRoot, TheStartUpListsUnfilledOnlyTheHooksOfFeaturesNotBuilt) {
    // Must exist before the program starts, because the line with the unfilled hooks is written
    // during start-up.
    testing_support::LogCapture log;
    // A recording that an earlier run left in the motion folder is swept.
    const QString leftover = QDir(MotionRecordingInfo::motionFolder()).filePath("mo1_neg_left.csv");
    {
        // The inner scope closes the file before start-up runs, so the sweep meets a finished file
        // and not one this test still holds open.
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    AppDelegate delegate;
    ASSERT_TRUE(CompositionRoot::startProgram(delegate));
    EXPECT_FALSE(QFile::exists(leftover));
    const QStringList lines = log.linesContaining("CompositionRoot: unfilled hooks: ");
    ASSERT_EQ(lines.size(), 1);
    // Takes all that follows the marker: "...unfilled hooks: A.x, B.y" gives "A.x, B.y", which
    // splits into two names. When nothing follows, skipping empty parts gives an empty list
    // instead of one empty name.
    const QString listed = lines.first().section("CompositionRoot: unfilled hooks: ", 1).trimmed();
    const QStringList names = listed.split(", ", Qt::SkipEmptyParts);
    // Compared as sets, since the expected names come from a map and have no order to keep.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), unbuiltHooks()) << listed.toStdString();
    // Compared as lists, so the logged line must match the live answer in order and in repeats
    // too.
    EXPECT_EQ(names, CompositionRoot::unfilledHooks());
    EXPECT_TRUE(log.linesContaining("not available yet").isEmpty());
}

TEST(CompositionRoot, WithoutItEveryWiredHookIsListedUnfilled) {
    // Neither compose() nor startProgram() is called here, so the test needs a process in which
    // the hooks have not been wired yet. The names below are a sample: other unfilled hooks may be
    // listed beside them.
    const QStringList unfilled = CompositionRoot::unfilledHooks();
    for (const char* hook : {"ServiceSeams.soundPlay", "ServiceSeams.soundStop", "ServiceSeams.startLiveView",
                             "ServiceSeams.deviceListenerStart", "CurrentEventSeams.removeUploadToken",
                             "CurrentEventSeams.rootAppRole", "PrintDelegate.guestSessionTemplate",
                             "PhoneNumberInputView.inputClickSound", "ModalAlert.liveviewSizeSeam",
                             "FirebaseDataDidChange.handler", "TolvaMotionManager.deviceId",
                             "GuestExperienceHomeViewController.showHowToGetBackAlert"})
        EXPECT_TRUE(unfilled.contains(hook)) << hook;
}

TEST(CompositionRoot, TheBoomerangSoundAndTheKeypadClickReachTheSoundPlayer) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    currentEventWithSound();
    // Listens before the flashing view is built, because building the view is what should announce
    // the boomerang sound.
    HeardSounds sounds;
    QWidget parent;
    auto* flashing = new FlashingView(QRect(0, 0, 100, 100), &parent);
    EXPECT_TRUE(sounds.heard("play boomerang"));
    flashing->stopFlashing();
    EXPECT_TRUE(sounds.heard("stop boomerang"));

    QLineEdit field;
    // The keypad works on the field, so the field is declared first and outlives it.
    PhoneNumberInputView keypad(&field);
    ASSERT_FALSE(keypad.numericButtons().empty());
    keypad.numericButtons().front()->click();
    // The keypad's own count shows that the click was handled; the next check shows that it also
    // went through the hook to the sound player.
    EXPECT_EQ(keypad.inputClicksPlayed(), 1);
    EXPECT_TRUE(sounds.heard("play inputClick"));
}

TEST(CompositionRoot, PhotosAreProcessedOnTheCameraControlQueue) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    EXPECT_EQ(cameraControlQueue(), Current::cameraControlQueue());
    // Stays -1 if the provider is never called, becomes 0 on a wrong queue and 1 on the camera
    // control queue. Atomic because the provider may write it from another thread than the test's.
    std::atomic<int> onCameraQueue = -1;
    // Serves only as a probe for the queue it is called on. It returns no matte, and the
    // completion below accepts any outcome, so the picture itself is not tested.
    setPersonMatteProvider([&](const QImage&, PersonSegmentationQuality) -> std::optional<QImage> {
        onCameraQueue = Current::cameraControlQueue()->isCurrent() ? 1 : 0;
        return std::nullopt;
    });
    ImageProcessor::CGImageInput input;
    input.cgImage = QImage(40, 30, QImage::Format_RGB32);
    input.cgImage.fill(Qt::red);
    input.createMaskData = true;
    bool done = false;
    ImageProcessor(true).process(input, false, [&](std::optional<ImageProcessor::ProcessOutput>) { done = true; });
    const bool finished = testsupport::spinUntil([&] { return done; }, 10000);
    // Removed before the assertion, because a failed ASSERT returns at once and would leave a
    // provider installed that refers to this test's local variable.
    setPersonMatteProvider({});
    ASSERT_TRUE(finished);
    EXPECT_EQ(onCameraQueue, 1);
}

TEST(CompositionRoot, TheGuestSessionsTemplateDecidesThePaper) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    Event e;
    e.id = "ev-print";
    e.name = "Print party";
    e.tenantId = "tenant";
    e.galleryId = "gallery";
    Event::cache()[*e.id] = e;
    Current::setDeviceSettings(DeviceSettings{});
    Template fourBySixTemplate;
    fourBySixTemplate.id = "t-4x6";
    fourBySixTemplate.name = "Four by six";
    // Only the shape can match the paper below: 4 / 6 and 288 / 432 are both 2 / 3, though the
    // sizes are in different units.
    fourBySixTemplate.sizePixels = QSizeF(4, 6);
    Current::setGuestSession(GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", "ev-print",
                                                EventSettings::CaptureType::photo, fourBySixTemplate, false, std::nullopt));
    ASSERT_TRUE(Current::guestSession());
    PrintPaper letter, fourBySix;
    fourBySix.paperSize = QSizeF(288, 432);
    // The paper left at its defaults comes first in the list, so simply taking the first one would
    // fail.
    EXPECT_EQ(PrintDelegate::shared().choosePaper({letter, fourBySix}), fourBySix);
    // The session and the device settings are global state, so both are cleared for whatever runs
    // next.
    Current::setGuestSession(nullptr);
    Current::setDeviceSettings(std::nullopt);
}

TEST(CompositionRoot, OrientationChangesReachTheListenersHandler) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    Logged log;
    // Called through the seam and not on the listener itself, so the test also proves that the
    // hook was wired.
    ServiceSeams::shared().deviceListenerStart();
    DeviceOrientation::set(4, 4);
    EXPECT_TRUE(log.shows("orientationDidChange: landscapeRight"));
    DeviceOrientation::reset();
}

TEST(CompositionRoot, CloudDataChangesReachTheActionDelegatesThrottle) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    Logged log;
    firebaseDataDidChange();
    // The change has to be reported first, then the clock moves 0.1 seconds past the throttle, so
    // the held-back call falls due without a real wait.
    platform::Clock::shared().advance(platform::seconds(ActionDelegate::dataChangeThrottleSeconds + 0.1));
    EXPECT_TRUE(log.shows("ActionDelegate firebaseDataDidChange - calling reachabilityChanged"));
}

namespace {

class CompositionRootGallery : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    void SetUp() override { startGalleryLoopback(); }
    void TearDown() override { stopGalleryLoopback(); }
    // As a member it is built before SetUp and destroyed after TearDown, so the loopback gallery
    // starts and stops within its lifetime.
    testsupport::TestEnvironment env;
};

}  // namespace

TEST_F(CompositionRootGallery, LeavingAnEventEmptiesItsUploadTokenCache) {
    CompositionRoot::compose();
    bool fetched = false;
    UploadTokenStatusChecker::shared().fetchUploadToken("t1", "g1", AccountSessionManager::shared().device()->id, false,
                                                        [&](const auto&, bool, const auto&, const auto&) { fetched = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetched; }, 20000));
    // Proves that the token was cached to begin with; otherwise the last check would pass on a
    // cache that had never been filled.
    ASSERT_TRUE(UploadTokenStatusChecker::shared().cachedUploadToken("g1"));
    Event e;
    e.id = "ev-g1";
    e.name = "Gallery party";
    // The same gallery id as in the fetch above: it is what ties the event to the cached token.
    e.galleryId = "g1";
    Event::Cache cache;
    cache.insert(*e.id, e);
    Event::setCache(cache);
    Current::setEventId(e.id);
    EventCoordinator::setEvent(std::nullopt);
    // Checked without waiting, so the token must be gone by the time setEvent returns.
    EXPECT_FALSE(UploadTokenStatusChecker::shared().cachedUploadToken("g1"));
}

namespace {

class CompositionRootScreens : public OffscreenUiTest {};

// Clicks `button` (none: fails) and answers whether the dashboard then shows
// a T; whatever it shows is dismissed.
template <class T>
bool opens(platform::ui::ViewController* dashboard, QAbstractButton* button) {
    // A button that was not found gives a failed expectation instead of a crash, and the caller's
    // remaining screens are still tried.
    if (!button) return false;
    button->click();
    QCoreApplication::processEvents();
    platform::ui::ViewController* shown = dashboard->presentedViewController();
    // Decided before the dismissal, after which the shown controller may no longer exist. With
    // nothing presented the cast gives null and the answer is false.
    const bool isT = qobject_cast<T*>(shown) != nullptr;
    if (shown) shown->dismiss(false);
    QCoreApplication::processEvents();
    return isT;
}

// The caller names B and the compiler deduces Pick. The first match in child order wins, and null
// is returned when none matches.
template <class B, class Pick>
B* childButton(QWidget* view, Pick pick) {
    for (B* b : view->findChildren<B*>())
        if (pick(b)) return b;
    return nullptr;
}

}  // namespace

TEST_F(CompositionRootScreens, TheDashboardStartsLiveViewAndItsAccountAudioAndLanguageButtonsOpenTheirScreens) {
    CompositionRoot::compose();
    // Created before the window is shown, so that the live view line logged as the dashboard
    // appears is caught.
    Logged log;
    platform::ui::Window window;
    auto* dashboard = new DashboardViewController;
    window.setRootViewController(dashboard);
    window.resize(1000, 900);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.shows("Current startLiveView, ignoreGuestSession=false"));

    QWidget* view = dashboard->view();
    // Searches again at each call, so no button pointer is kept while screens open and close over
    // the dashboard.
    const auto tool = [view](ToolButton::Tool::Kind kind) {
        return childButton<ToolButton>(view, [kind](ToolButton* b) { return b->contents.tool.kind == kind; });
    };
    EXPECT_TRUE(opens<AccountViewController>(
        dashboard, childButton<GlobalButton>(view, [](GlobalButton* b) { return b->globalType == GlobalButton::Global::userProfile; })))
        << "the account screen";
    EXPECT_TRUE(opens<AudioViewController>(dashboard, tool(ToolButton::Tool::Kind::audio))) << "the audio tracks screen";
    EXPECT_TRUE(opens<LanguageViewController>(dashboard, tool(ToolButton::Tool::Kind::language))) << "the language screen";
}
