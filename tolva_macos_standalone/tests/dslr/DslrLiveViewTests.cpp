// Live-view frames of the dedicated camera: turned upright by the manual
// rotation or the frame's own orientation, the preview's mirroring by the
// model's stored settings, the aspect warning once 1.0 s later, and the wait
// for fresh frames on a stalled stream.

#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"
#include "imaging/ImageDrawing.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tolva;

namespace {

// A connected camera with a known model stands in the shared manager, and two observers record
// what it posts: frames already drawn upright, and aspect warnings. Time comes from the test
// Clock, so nothing happens after a delay until a test advances it.
class DslrLiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        TarnwellCamera wrapper;
        wrapper.model = QStringLiteral("Live Model");
        wrapper.facts.connected = true;
        TarnwellManager::shared().setTarnwellCamera(wrapper);
        Current::setDeviceSettings(DeviceSettings());
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(TarnwellManager::liveviewFrameReadyNotification, nullptr, nullptr,
                                            [this](const platform::Notification& n) {
                                                std::lock_guard lock(m);
                                                // Drawn upright, as the observers draw it.
                                                const auto frame = n.userInfo.value(QStringLiteral("image")).value<OrientedImage>();
                                                // A notice without a bitmap is stored as a null
                                                // image, so a size check fails on it instead of
                                                // passing on the frame before.
                                                frames.push_back(frame.bitmap ? rotatedAndMirrored(frame, false).bitmap.value_or(QImage())
                                                                              : QImage());
                                            }));
        tokens.push_back(center.addObserver(TarnwellManager::liveviewNeedsAspectFitNotification, nullptr, nullptr,
                                            [this](const auto&) { ++warnings; }));
        mark = recordtest::startLogCapture();
    }
    void TearDown() override {
        // Removed first, because the closures point at this fixture and the Clock is still to be
        // advanced below.
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        // An aspect warning still due goes off here, not in the next test.
        advance(int(TarnwellManager::aspectWarningDelaySeconds * 1000));
        env.reset();
    }
    // A frame whose top-left pixel is red, the rest blue.
    static QImage frame(int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // A single red pixel is enough to follow a turn exactly, and these frames are not
        // compressed, so its colour can be compared without slack.
        image.setPixel(0, 0, qRgb(255, 0, 0));
        return image;
    }
    // Moves the Clock, then runs what the due timers have put on the main queue. Without the
    // draining a check right after could miss their effect.
    static void advance(int ms) {
        platform::Clock::shared().advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    QImage lastFrame() {
        std::lock_guard lock(m);
        return frames.empty() ? QImage() : frames.back();
    }

    std::optional<testsupport::TestEnvironment> env;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::mutex m;
    std::vector<QImage> frames;
    std::atomic<int> warnings{0};
    qint64 mark = 0;
};

TEST_F(DslrLiveViewTest, FramesAreTurnedByTheManualRotationElseByTheirOwnOrientation) {
    struct Case {
        const char* name;
        std::optional<QString> manual;
        bool ignore;
        int orientation;
        QSize size;                                // the shown frame's size (delivered 60 x 40)
        QPoint red;                                // where the delivered top-left pixel went
        // What the camera should hold after the frame. Empty is a result too: the last case
        // follows one that left right behind, so the old value must have been cleared.
        std::optional<ImageOrientation> remembered;
        bool unknownWarning;
    };
    // The frame is 60 x 40. A right turn takes (x, y) to (39 - y, x), so the red pixel goes from
    // (0, 0) to (39, 0). A left turn takes it to (y, 59 - x), which is (0, 59), and upside down to
    // (59, 39).
    const std::vector<Case> cases{
        {"none reported", std::nullopt, false, 0, {60, 40}, {0, 0}, std::nullopt, false},
        {"turn right", std::nullopt, false, 1, {40, 60}, {39, 0}, ImageOrientation::right, false},
        {"turn left", std::nullopt, false, 2, {40, 60}, {0, 59}, ImageOrientation::left, false},
        {"upside down", std::nullopt, false, 4, {60, 40}, {59, 39}, ImageOrientation::down, false},
        {"unknown 3 shown upright", std::nullopt, false, 3, {60, 40}, {0, 0}, ImageOrientation::up, true},
        {"manual left over the frame's", QStringLiteral("left"), false, 4, {40, 60}, {0, 59}, ImageOrientation::left, false},
        {"manual up over the frame's", QStringLiteral("up"), false, 1, {60, 40}, {0, 0}, ImageOrientation::up, false},
        {"invalid manual ignored", QStringLiteral("sideways"), false, 1, {40, 60}, {39, 0}, ImageOrientation::right, false},
        {"orientation ignored", std::nullopt, true, 1, {60, 40}, {0, 0}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSettings s;
        s._tarnwellLiveviewManualRotation = c.manual;
        s.tarnwellLiveviewIgnoreOrientation = c.ignore;
        Current::setDeviceSettings(s);
        mark = recordtest::startLogCapture();
        TarnwellManager::shared().handleLiveViewFrame(frame(60, 40), c.orientation);
        // Read without spinning: the notice has to be posted before handleLiveViewFrame() returns.
        const QImage shown = lastFrame();
        ASSERT_EQ(shown.size(), c.size);
        EXPECT_EQ(qRed(shown.pixel(c.red)), 255);
        EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->lastNonUpLiveviewOrientation, c.remembered);
        EXPECT_EQ(recordtest::logSince(mark).contains(QStringLiteral("TarnwellManager: WARNING, unknown orientation, assuming .up")),
                  c.unknownWarning);
    }
}

TEST_F(DslrLiveViewTest, AModelWithoutStoredSettingsIsMirrored) {
    EXPECT_TRUE(TarnwellManager::shared().liveviewMirrored());
    // False is tried first because it differs from the default, which proves that the stored value
    // is read. True then shows that storing again replaces it.
    for (const bool mirrored : {false, true}) {
        TarnwellCameraSettings stored;
        stored.mirrored = mirrored;
        stored.storeForModel(QStringLiteral("Live Model"));
        EXPECT_EQ(TarnwellManager::shared().liveviewMirrored(), mirrored);
    }
    // With no camera there is no model to look settings up for, and the answer falls back to
    // mirrored.
    TarnwellManager::shared().setTarnwellCamera(std::nullopt);
    EXPECT_TRUE(TarnwellManager::shared().liveviewMirrored());
}

TEST_F(DslrLiveViewTest, AFrameThatDoesNotSuitTheScreenWarnsOnceOneSecondLater) {
    const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
    // The unsuited frame is the one lying the other way from the screen, so the test holds on any
    // display. A square screen counts as landscape.
    const bool landscapeScreen = screen.width() >= screen.height();
    const QImage unsuited = landscapeScreen ? frame(40, 60) : frame(60, 40);
    const QImage suited = landscapeScreen ? frame(60, 40) : frame(40, 60);
    // Aspect fit comes first on purpose. It must neither warn nor use up the one warning, or the
    // second round would count none.
    for (const bool aspectFit : {true, false}) {
        SCOPED_TRACE(aspectFit);
        DeviceSettings s;
        s.videoPreviewAspectFit = aspectFit;
        Current::setDeviceSettings(s);
        TarnwellManager::shared().handleLiveViewFrame(suited, 0);
        TarnwellManager::shared().handleLiveViewFrame(unsuited, 0);
        // 999 ms is just short of the delay, and one more makes the full 1000.
        advance(999);
        EXPECT_EQ(warnings.load(), 0);
        advance(1);
        EXPECT_EQ(warnings.load(), aspectFit ? 0 : 1);
    }
    // Once per connection.
    TarnwellManager::shared().handleLiveViewFrame(unsuited, 0);
    advance(2000);
    EXPECT_EQ(warnings.load(), 1);
    EXPECT_TRUE(TarnwellManager::shared().tarnwellCamera()->warnedAboutLiveviewAspectFit);
}

TEST_F(DslrLiveViewTest, WaitingForTwoFramesOnAStalledStreamFailsAfterTheSecondWait) {
    std::atomic<int> answers{0};
    // Starts as true, so the false checked at the end can only come from the callback.
    std::atomic<bool> saw{true};
    const auto before = platform::Clock::shared().pendingCount();
    // The wait blocks its caller, so it gets a thread of its own while the test feeds frames and
    // moves the Clock. The closure refers to locals of this test, so the thread must be joined
    // before they go.
    std::thread waiter([&] {
        TarnwellManager::shared().waitForLiveViewFrame(2, [&](bool came) {
            saw = came;
            ++answers;
        });
    });
    // The first wait is on the Clock (a timed wait left early takes its
    // entry back): one frame comes, then none.
    ASSERT_TRUE(testsupport::spinUntil([&] { return platform::Clock::shared().pendingCount() > before; }));
    TarnwellManager::shared().handleLiveViewFrame(frame(60, 40), 0);
    // The message counted here is logged once per wait. Two of them and an entry on the Clock show
    // that the first frame was taken and the second wait has begun; advancing earlier could spend
    // the time on the wrong wait.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return recordtest::logSince(mark).count(QStringLiteral("TarnwellManager waitForLiveViewFrame()")) == 2 &&
               platform::Clock::shared().pendingCount() > before;
    }));
    // The second wait gets its full time: nothing is answered at 5990 ms, and ten more make 6000.
    // The frame that came earlier does not shorten it.
    advance(5990);
    EXPECT_EQ(answers.load(), 0);
    platform::Clock::shared().advance(std::chrono::milliseconds(10));
    // The answer comes from the waiter's thread some moments after the Clock has moved, so it is
    // waited for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.load() == 1; }));
    waiter.join();
    EXPECT_FALSE(saw.load());
    EXPECT_TRUE(recordtest::logSince(mark).contains(QStringLiteral("TarnwellManager waitForLiveViewFrame, saw frame = false")));
}

}  // namespace
