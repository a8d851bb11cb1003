// The composition root: the start-up leaves unfilled only the hooks of the
// features not built yet, and each hook it wires reaches its service.
#include "GalleryLoopbackSupport.h"
#include "ImagingTestSupport.h"
#include "app/AppDelegate.h"
#include "app/CompositionRoot.h"
#include "backend/AccountViewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "guest/CardContainerViewController.h"
#include "guest/PhoneNumberInputView.h"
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
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "video/SoundPlayer.h"
#include "tests/UiTestSupport.h"
#include "widgets/FlashingView.h"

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
const std::map<QString, QStringList> unbuiltFeatures{
    {"DSLR bridge",
     {"ServiceSeams.dslrStartSearchingIfAlreadyAuthorized", "ServiceSeams.dslrRestartSearching",
      "CurrentEventSeams.tarnwellHasCamera", "CurrentEventSeams.tarnwellEndLiveViewStream",
      "CurrentEventSeams.tarnwellPrepForCaptureType", "CurrentEventSeams.tarnwellStartLiveView",
      "CurrentEventSeams.tarnwellCurrentLiveviewIsHighFrameRate", "GuestPreviewSeams.prepForCaptureType"}},
    {"Bluetooth",
     {"ServiceSeams.bluetoothStartScanning", "ServiceSeams.bluetoothLogDiscoveries", "ServiceSeams.bluetoothSetAppStart",
      "AccountSessionSeams.startDeviceManager", "AccountSessionSeams.deviceManagerServerResponseReceived",
      "GuestSessionSeams.reapplyBluetoothState", "ToolButton.connectedLightCount"}},
    {"AI portraits", {"GuestSessionSeams.vivrelAllMediaIsFinal", "GuestSessionActions.vivrelServerProcessInitiated"}},
    {"gallery print counts", {"GuestSessionSeams.recordPrintCount"}},
};

// Flattens the table into a set, so that the comparison depends neither on feature order nor on
// the order in which hooks are listed.
QSet<QString> unbuiltHooks() {
    QSet<QString> hooks;
    for (const auto& [feature, names] : unbuiltFeatures)
        for (const QString& name : names) hooks.insert(name);
    return hooks;
}

// What the sound player announces, as "play boomerang", "stop boomerang".
class HeardSounds {
public:
    // The token is declared last, so the lock and the list already exist when the observer is
    // registered and may be called. The destructor removes the observer before either of them goes
    // away.
    HeardSounds()
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              SoundPlayer::soundNotification, nullptr, nullptr, [this](const platform::Notification& n) {
                  std::lock_guard lock(m_);
                  heard_ << (n.userInfo.value("playing").toBool() ? "play " : "stop ") + n.userInfo.value("sound").toString();
              })) {}
    ~HeardSounds() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    // Waits until the announcement has arrived or the time is up. The list is never emptied, so an
    // announcement made before the call counts as well. The lock is taken anew for each check,
    // which lets the observer add entries in between.
    bool heard(const QString& what) {
        return testsupport::spinUntil([&] {
            std::lock_guard lock(m_);
            return heard_.contains(what);
        }, 10000);
    }

private:
    std::mutex m_;
    QStringList heard_;
    platform::NotificationCenter::Token token_;
};

// The current event with sounds on (and the boomerang sound).
void currentEventWithSound() {
    Event e;
    e.id = "ev-sound";
    e.name = "Sound party";
    e.settings.soundEnabled = true;
    e.settings.soundDuringBoomerangRecord = true;
    Event::Cache cache;
    cache.insert(*e.id, e);
    // The cache is filled before the id becomes current, so the id already names a cached event at
    // that moment.
    Event::setCache(cache);
    Current::setEventId(e.id);
}

}  // namespace

TEST(CompositionRoot, TheStartUpListsUnfilledOnlyTheHooksOfFeaturesNotBuilt) {
    // Capturing begins before the start-up, which writes the line this test looks for.
    testing_support::LogCapture log;
    AppDelegate delegate;
    ASSERT_TRUE(CompositionRoot::startProgram(delegate));
    const QStringList lines = log.linesContaining("CompositionRoot: unfilled hooks: ");
    // Exactly one line is required, and the call to first() below needs it to exist.
    ASSERT_EQ(lines.size(), 1);
    const QString listed = lines.first().section("CompositionRoot: unfilled hooks: ", 1).trimmed();
    // Skipping empty parts makes an empty listing yield no names instead of one empty name.
    const QStringList names = listed.split(", ", Qt::SkipEmptyParts);
    // Equality works both ways: a hook that lost its wiring fails the test, and so does a table
    // row left in place after its hook was filled.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), unbuiltHooks()) << listed.toStdString();
    // Compared as lists, so the logged order must match the order the function returns.
    EXPECT_EQ(names, CompositionRoot::unfilledHooks());
    EXPECT_TRUE(log.linesContaining("not available yet").isEmpty());
}

// Reads the list without composing first. This holds only while the named hooks still have their
// defaults, so nothing in the same process may have filled them before.
TEST(CompositionRoot, WithoutItEveryWiredHookIsListedUnfilled) {
    const QStringList unfilled = CompositionRoot::unfilledHooks();
    for (const char* hook : {"ServiceSeams.soundPlay", "ServiceSeams.soundStop", "ServiceSeams.startLiveView",
                             "ServiceSeams.deviceListenerStart", "CurrentEventSeams.removeUploadToken",
                             "CurrentEventSeams.rootAppRole", "PrintDelegate.guestSessionTemplate",
                             "PhoneNumberInputView.inputClickSound", "ModalAlert.liveviewSizeSeam",
                             "FirebaseDataDidChange.handler"})
        EXPECT_TRUE(unfilled.contains(hook)) << hook;
}

TEST(CompositionRoot, TheBoomerangSoundAndTheKeypadClickReachTheSoundPlayer) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    currentEventWithSound();
    // The listener must exist before the view, because creating the view is what starts the
    // boomerang sound.
    HeardSounds sounds;
    QWidget parent;
    auto* flashing = new FlashingView(QRect(0, 0, 100, 100), &parent);
    EXPECT_TRUE(sounds.heard("play boomerang"));
    flashing->stopFlashing();
    EXPECT_TRUE(sounds.heard("stop boomerang"));

    QLineEdit field;
    // The field is declared first and so outlives the keypad that was given a pointer to it.
    PhoneNumberInputView keypad(&field);
    ASSERT_FALSE(keypad.numericButtons().empty());
    keypad.numericButtons().front()->click();
    // The keypad's own count shows that the click was handled; the announcement after it shows
    // that the hook led on to the sound player.
    EXPECT_EQ(keypad.inputClicksPlayed(), 1);
    EXPECT_TRUE(sounds.heard("play inputClick"));
}

TEST(CompositionRoot, PhotosAreProcessedOnTheCameraControlQueue) {
    testsupport::TestEnvironment env;
    CompositionRoot::compose();
    // The queue that imaging code asks for must be the very queue the session owns, not just
    // another one of the same kind.
    EXPECT_EQ(cameraControlQueue(), Current::cameraControlQueue());
    // Stays -1 if the provider is never asked, and becomes 0 off the camera queue or 1 on it, so a
    // failure tells the two cases apart.
    std::atomic<int> onCameraQueue = -1;
    // A probe stands in for the matte provider: it notes the queue it is called on and answers
    // with no matte.
    setPersonMatteProvider([&](const QImage&, PersonSegmentationQuality) -> std::optional<QImage> {
        onCameraQueue = Current::cameraControlQueue()->isCurrent() ? 1 : 0;
        return std::nullopt;
    });
    ImageProcessor::CGImageInput input;
    input.cgImage = QImage(40, 30, QImage::Format_RGB32);
    input.cgImage.fill(Qt::red);
    // Mask data is requested so that processing has a reason to ask the matte provider.
    input.createMaskData = true;
    bool done = false;
    ImageProcessor(true).process(input, false, [&](std::optional<ImageProcessor::ProcessOutput>) { done = true; });
    // The result is kept and asserted only after the provider is reset. A failed assertion returns
    // at once, and would otherwise leave a provider installed that refers to this test's dead
    // locals.
    const bool finished = testsupport::spinUntil([&] { return done; }, 10000);
    setPersonMatteProvider({});
    ASSERT_TRUE(finished);
    EXPECT_EQ(onCameraQueue, 1);
}

namespace {

// The environment is a member, so it is ready before SetUp starts the loopback and is torn down
// only after TearDown has stopped it.
class CompositionRootGallery : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    void SetUp() override { startGalleryLoopback(); }
    void TearDown() override { stopGalleryLoopback(); }
    testsupport::TestEnvironment env;
};

}  // namespace

TEST_F(CompositionRootGallery, LeavingAnEventEmptiesItsUploadTokenCache) {
    CompositionRoot::compose();
    bool fetched = false;
    UploadTokenStatusChecker::shared().fetchUploadToken("t1", "g1", AccountSessionManager::shared().device()->id, false,
                                                        [&](const auto&, bool, const auto&, const auto&) { fetched = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetched; }, 20000));
    // Proves that the token was cached; without this the last check would also pass on a cache
    // that had never been filled.
    ASSERT_TRUE(UploadTokenStatusChecker::shared().cachedUploadToken("g1"));
    Event e;
    e.id = "ev-g1";
    e.name = "Gallery party";
    // The gallery id links the event to the token fetched above, both under "g1".
    e.galleryId = "g1";
    Event::Cache cache;
    cache.insert(*e.id, e);
    Event::setCache(cache);
    Current::setEventId(e.id);
    // Setting no event is the act of leaving. The cache is checked right after it without waiting,
    // so the emptying must be done by the time this call returns.
    Current::setEvent(std::nullopt);
    EXPECT_FALSE(UploadTokenStatusChecker::shared().cachedUploadToken("g1"));
}

namespace {

class CompositionRootScreens : public OffscreenUiTest {};

// Gives null when there is no presenter, when nothing is presented, or when the presented screen
// is of another type, so one check covers all three.
template <class T>
T* presentedOn(platform::ui::ViewController* presenter) {
    return presenter && presenter->presentedViewController() ? qobject_cast<T*>(presenter->presentedViewController()) : nullptr;
}

}  // namespace

// Clicks each button in turn and checks the type of the screen that the dashboard then presents.
// Each screen is dismissed before the next click, so a later check cannot be met by an earlier
// screen.
TEST_F(CompositionRootScreens, TheDashboardsAccountAudioAndLanguageButtonsOpenTheirScreens) {
    CompositionRoot::compose();
    platform::ui::Window window;
    auto* dashboard = new DashboardViewController;
    window.setRootViewController(dashboard);
    window.resize(1000, 900);
    window.show();
    QCoreApplication::processEvents();

    GlobalButton* profile = nullptr;
    for (GlobalButton* b : dashboard->view()->findChildren<GlobalButton*>())
        if (b->globalType == GlobalButton::Global::userProfile) profile = b;
    ASSERT_TRUE(profile);
    profile->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(presentedOn<AccountViewController>(dashboard)) << "the account screen";
    // The expectation above does not stop the test, so there may be no screen to dismiss here.
    if (auto* shown = dashboard->presentedViewController()) shown->dismiss(false);
    QCoreApplication::processEvents();

    // Finds a tool button by its kind and gives null when the dashboard has none; callers assert
    // the result before clicking.
    const auto tool = [&](ToolButton::Tool::Kind kind) -> ToolButton* {
        for (ToolButton* b : dashboard->view()->findChildren<ToolButton*>())
            if (b->contents.tool.kind == kind) return b;
        return nullptr;
    };
    ToolButton* audio = tool(ToolButton::Tool::Kind::audio);
    ASSERT_TRUE(audio);
    audio->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(presentedOn<AudioViewController>(dashboard)) << "the audio tracks screen";
    if (auto* shown = dashboard->presentedViewController()) shown->dismiss(false);
    QCoreApplication::processEvents();

    ToolButton* language = tool(ToolButton::Tool::Kind::language);
    ASSERT_TRUE(language);
    language->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(presentedOn<LanguageViewController>(dashboard)) << "the language screen";
}
