// Idle tracking under the test clock; fonts and brand colours with their fallbacks.
#include "services/AppContext.h"
#include "services/HSBeaconManager.h"
#include "services/MyApplication.h"
#include "widgets/StyleHelpers.h"
#include "model/Event.h"
#include "tests/widgets/UiTestSupport.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tolva;

namespace {
// Moves the shared clock in whole seconds and keeps a matching count in `now`, so an observer can
// record the test second in which a notice reached it.
class ClockTest : public ManualClockTest {
protected:
    void advanceTo(double s) {
        // `now` is raised before the clock moves, so a callback fired by the step sees the second
        // just reached. One jump of 540 s would stamp all notices with the same time. A fractional
        // target is overshot (1.5 ends at 2), and a target already passed does nothing.
        while (now < s) {
            now += 1;
            platform::Clock::shared().advance(platform::seconds(1));
            QCoreApplication::processEvents();
        }
    }
    double now = 0;
};
}  // namespace

TEST_F(ClockTest, NoTouchFor180SecEvery180SecondsAndAPressMovesIt) {
    auto& app = MyApplication::shared();
    std::vector<double> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        MyApplication::noTouchFor180SecNotification, nullptr, nullptr,
        [&](const platform::Notification&) { posted.push_back(now); });
    const QDateTime face = app.lastFace;
    app.touched();
    advanceTo(540);
    // One press at 0 is enough for all three: the notice repeats every 180 s without another
    // press.
    EXPECT_EQ(posted, (std::vector<double>{180, 360, 540}));
    posted.clear();
    app.touched();  // at 540
    advanceTo(640);
    app.touched();  // 100 s later
    advanceTo(1000);
    // The press at 640 cancels the count begun at 540, so nothing is posted at 720; the notices
    // come at 640 + 180 = 820 and 820 + 180 = 1000.
    EXPECT_EQ(posted, (std::vector<double>{820, 1000}));  // 180 s after the later press
    EXPECT_EQ(app.lastFace, face);
    // The observer writes to locals of this test by reference, so it has to go before they do.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    app.touched();
}

// The armed no-touch timer is the program state's: it ends with it.
TEST_F(ClockTest, TheNoTouchTimerEndsWithTheProgramsState) {
    // Compared as a difference, since other timers may already be pending on the shared clock.
    const std::size_t before = platform::Clock::shared().pendingCount();
    {
        AppContext context;
        MyApplication::shared().touched();
        EXPECT_EQ(platform::Clock::shared().pendingCount(), before + 1);
    }
    EXPECT_EQ(platform::Clock::shared().pendingCount(), before);
}

// The backend app the program configures at start ends with its context,
// its database with it (not in the process's exit handlers).
TEST(AppContextTest, ABackendAppConfiguredInTheContextEndsWithIt) {
    ASSERT_FALSE(platform::cloud::CloudApp::instance());
    // A weak pointer watches the database without keeping it alive.
    std::weak_ptr<platform::cloud::Database> database;
    {
        AppContext context;
        platform::cloud::CloudOptions options;
        options.projectID = QStringLiteral("context-events");
        options.appID = QStringLiteral("context-app");
        platform::cloud::CloudApp::configure(QString::fromLatin1(platform::cloud::CloudApp::defaultAppName), options);
        database = platform::cloud::Database::database();
        // Proves that something owns the database while the context lives; otherwise the last
        // check would pass on a pointer that was empty all along.
        ASSERT_FALSE(database.expired());
    }
    EXPECT_FALSE(platform::cloud::CloudApp::instance());
    EXPECT_TRUE(database.expired());
}

TEST(StyleHelpersTest, IdiomFontSizes) {
    platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    // Pairs of requested and expected size. They fit two thirds of the request with a floor of 14,
    // never enlarging it: 30 gives 20, 18 would give 12 but stops at 14, and 12 stays 12.
    const std::vector<std::pair<double, double>> phone{{12, 12}, {14, 14}, {18, 14}, {21, 14}, {24, 16}, {30, 20}};
    for (auto [in, out] : phone) EXPECT_DOUBLE_EQ(idiomFontSize(in), out) << in;
    platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
    EXPECT_DOUBLE_EQ(idiomFontSize(21), 21);
    EXPECT_DOUBLE_EQ(idiomFontSize(24), 24);
    EXPECT_EQ(idiomFont(24, QFont::DemiBold).pixelSize(), 24);
    // The override is process-wide, so it is lifted for the tests that follow.
    platform::ui::ScreenMetrics::overrideIdiom(std::nullopt);
}

// Each of the three slots falls back by itself, so one palette can mix colours from the event, the
// account and the system.
TEST(StyleHelpersTest, BrandColoursFallFromEventToAccountToSystem) {
    Current::setUserAccount(std::nullopt);
    Current::setEventId(std::nullopt);
    EXPECT_EQ(brandColor1(), systemBlue());
    EXPECT_EQ(brandColor2(), systemOrange());
    EXPECT_EQ(brandColor3(), systemBlue());

    Current::setUserAccount(QVariantMap{{"uid", "u"}, {"colors", QStringList{"#112233", "#445566"}}});
    EXPECT_EQ(brandColor2(), QColor("#445566"));
    EXPECT_EQ(brandColor3(), systemBlue());

    Current::setUserAccount(QVariantMap{{"uid", "u"}, {"colors", QStringList{"#112233", "#445566", "#778899"}}});
    Event e;
    e.id = "ev";
    // One event colour fills slot 1 only; slots 2 and 3 still come from the account.
    e.colors = {"#ABCDEF"};
    Event::cache()["ev"] = e;
    Current::setEventId(QString("ev"));
    EXPECT_EQ(brandColor1(), QColor("#ABCDEF"));
    EXPECT_EQ(brandColor2(), QColor("#445566"));
    EXPECT_EQ(brandColor3(), QColor("#778899"));
    // The cached event is edited in place and seen without setting the id again. QColor itself
    // would read this text as white, so the refusal comes from the helper.
    Event::cache()["ev"].colors = {"#FFF"};  // short form: not accepted
    EXPECT_EQ(brandColor1(), QColor("#112233"));

    Current::setEventId(std::nullopt);
    Current::setUserAccount(std::nullopt);
    Event::cache().clear();
}

TEST(StyleHelpersTest, PaletteTints) {
    const QColor red = surfaceColors().redTint;
    EXPECT_EQ(red.alpha(), 255);
    // The tolerance of 0.003 exceeds half an 8-bit step (about 0.002), so channels rounded to 8
    // bits still pass.
    EXPECT_NEAR(red.redF(), 0.9935, 0.003);
    EXPECT_NEAR(red.greenF(), 0.9549, 0.003);
    EXPECT_NEAR(red.blueF(), 0.9549, 0.003);
    EXPECT_EQ(surfaceColors().yellowTint.alpha(), 255);
    EXPECT_EQ(greyAndAlertColors().alertRed, QColor("#DE1919"));
}

TEST(HelpArticles, OpenTheArticleOrTheHomePage) {
    QList<QUrl> opened;
    HSBeaconManager::opener = [&](const QUrl& url) { opened << url; return true; };
    HSBeaconManager::openArticle(QString("32-leds"));
    HSBeaconManager::openArticle(std::nullopt);
    HSBeaconManager::openArticle(QString("bad slug %zz"));
    // Reset before the assertion below, which leaves the test on failure, because the opener
    // refers to the local list.
    HSBeaconManager::opener = {};
    // Three calls give two addresses: a missing slug opens the home page, while a malformed one
    // opens nothing.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toString(), HSBeaconManager::baseAddress() + "/article/32-leds");
    EXPECT_EQ(opened[1].toString(), HSBeaconManager::baseAddress());
}
