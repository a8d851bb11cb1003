// The whole program on a display (Xvfb) with an LED accessory on the BlueZ
// stand-in: the operator signs in, the shared profile is found by itself and
// the LED connects, the dashboard's tool reads "LED connected", and a
// guest's way through the shutter screen, the countdown and the review
// lights it with the bytes mapped to each state; nobody touching for three
// minutes lights it for two seconds before it falls back.
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include "operator/ToolButton.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ble/BleFake.h"

#include <QTest>

using namespace tolva;
using namespace tolva::e2e;
using testsupport::BleFake;

namespace {

// A shared profile for LED accessories: each state writes its own word.
QVariantMap sharedLedProfile() {
    return QVariantMap{
        {"documentId", "kiosk-led"},
        {"name", "Kiosk LED"},
        {"commands", QVariantMap{{"say", QVariantMap{{"description", "Say"}, {"command", "{{string-t}}"}}}}},
        {"defaults", QVariantMap{{"appStart", "say,start"},
                                 {"showingAttractScreen", "say,attract"},
                                 {"experienceSelection", "say,choose"},
                                 {"shutterScreenPhoto", "say,shutter"},
                                 {"shutterButtonPressed", "say,press"},
                                 {"countdownToPhoto", "say,count"},
                                 {"countdownToPhoto2", "say,count"},
                                 {"showingPreview", "say,preview"},
                                 {"actionsScreen", "say,actions"},
                                 {"noTouches", "say,idle"}}},
        {"serviceDiscoveryRequiresConnect", true},
        {"peripheralNamePrefix", "LED"},
        {"peripheralService", "FFE0"},
        {"minBuild", 1},
        {"onConnectCommand", "hello"},
    };
}

QList<QByteArray> written(BleFake& fake) {
    QList<QByteArray> out;
    for (const auto& w : fake.writes()) out << w.bytes;
    return out;
}

QString joined(const QList<QByteArray>& bytes) {
    QStringList out;
    for (const auto& b : bytes) out << QString::fromLatin1(b.toHex(' '));
    return out.join(QStringLiteral(" | "));
}

// True when `wanted` appears in `all` in that order (other writes between).
bool inOrder(const QList<QByteArray>& all, const QList<QByteArray>& wanted) {
    qsizetype at = 0;
    for (const auto& w : all)
        if (at < wanted.size() && w == wanted[at]) ++at;
    return at == wanted.size();
}

ToolButton* bluetoothTool(DashboardViewController* dashboard) {
    if (!dashboard || !dashboard->isViewLoaded()) return nullptr;
    for (ToolButton* b : dashboard->view()->findChildren<ToolButton*>())
        if (b->bottomLabel && b->bottomLabel->text().startsWith(QStringLiteral("LED"))) return b;
    return nullptr;
}

}  // namespace

TEST(BluetoothEndToEnd, AnLedConnectsByItselfAndFollowsAGuestsStates) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    BleFake fake;
    ASSERT_TRUE(fake.ready()) << fake.error().toStdString();
    ASSERT_TRUE(fake.addPeripheral({QStringLiteral("AA:BB:CC:DD:EE:40"), QStringLiteral("LED-kiosk"), -55, {QStringLiteral("FFE0")}}));
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    {
        const auto store = platform::cloud::Database::database()->store();
        platform::cloud::DocumentWrite w;
        w.data = sharedLedProfile();
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write({"config", "bluetooth", "profiles", "kiosk-led"}, w); }));
    }
    ASSERT_NO_FATAL_FAILURE(run.signIn());

    // The LED is found through the shared profile, connects and hears its
    // connect command; the dashboard's tool says so.
    ToolButton* tool = nullptr;
    ASSERT_TRUE(runUntil([&] {
        run.dashboard = shown<DashboardViewController>(run.root->current);
        tool = bluetoothTool(run.dashboard);
        return tool && tool->isVisible() && tool->bottomLabel->text() == QStringLiteral("LED connected");
    }, 30000)) << (tool ? tool->bottomLabel->text().toStdString() : "no tool") << "; writes: " << joined(written(fake)).toStdString();
    ASSERT_TRUE(fake.waitForWrites(1));
    EXPECT_EQ(written(fake).value(0), "hello");
    EXPECT_EQ(fake.writes().value(0).type, "command") << "written without response where the LED allows it";

    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    ASSERT_TRUE(runUntil([&] { return inOrder(written(fake), {"shutter", "press", "count", "preview"}); }, 30000))
        << joined(written(fake)).toStdString();

    // The guest taps the top edge of the review once and walks away; nobody
    // touches the screen for three minutes: "idle" for two seconds, then the
    // state saved before it again.
    QWidget* window = run.guest->view()->window();
    platform::Clock::shared().setManual(true);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(window->width() / 2, 2));
    auto& devices = TolvaDeviceManager::shared();
    for (int s = 0; s < 200 && devices.appState() != TolvaState::noTouches; ++s) {
        platform::Clock::shared().advance(platform::seconds(1));
        runUntil([&] { return devices.appState() == TolvaState::noTouches; }, 100);
    }
    ASSERT_EQ(devices.appState(), TolvaState::noTouches);
    // The manual clock stood still since the state was set.
    ASSERT_TRUE(runUntil([&] { return written(fake).contains("idle"); }, 10000)) << joined(written(fake)).toStdString();
    const std::optional<TolvaState> back = devices.lastNonEphemeralAppState();
    ASSERT_TRUE(back);
    const auto mappings = storedTolvaMappings();
    ASSERT_TRUE(mappings && mappings->contains(rawValue(*back)));
    const QByteArray backBytes = mappings->value(rawValue(*back)).commandValues.value_or(QStringList{}).value(0).toUtf8();
    // The 2.0 s fall-back has not come while 1.9 s pass.
    const qsizetype afterIdle = fake.writes().size();
    platform::Clock::shared().advance(platform::seconds(1.9));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(devices.appState(), TolvaState::noTouches);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(runUntil([&] { return fake.writes().size() > afterIdle; }, 10000));
    EXPECT_EQ(written(fake).value(afterIdle), backBytes) << "back to " << rawValue(*back).toStdString();
    EXPECT_EQ(devices.appState(), *back);
}
