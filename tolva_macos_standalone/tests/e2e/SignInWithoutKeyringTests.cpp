// Sign-in on a machine whose session has no keyring daemon, as on a fresh
// kiosk: the program's own start-up, the seed and the backend service on
// loopback, in a child under a private D-Bus session and Xvfb. The sign-in
// reaches the dashboard without starting a keyring (whose first start puts
// a password dialog over the kiosk), the account is kept sealed in the
// program's private folder, and the operator is told so once.
#include "backend/AccountSessionManager.h"
#include "platform/ui/AlertController.h"
#include "services/KeychainItem.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

constexpr const char* kRole = "TOLVA_SIGNIN_ROLE";

bool secretsOwned() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

TEST(SignInWithoutKeyring, ReachesTheDashboardWithNoKeyringDialogAndSaysWhereTheSignInIsKept) {
    for (const char* tool : {"dbus-run-session", "xvfb-run"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is not installed";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRole, "child");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("dbus-run-session", {"--", "xvfb-run", "-a", "-s", "-screen 0 1366x1024x24", QCoreApplication::applicationFilePath(),
                                     "--gtest_also_run_disabled_tests", "--gtest_filter=SignInWithoutKeyringChild.*"});
    ASSERT_TRUE(child.waitForFinished(150000)) << "the child did not finish";
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test") && !out.contains("SKIPPED")) << out.toStdString();
}

TEST(SignInWithoutKeyringChild, DISABLED_SignIn) {
    if (qgetenv(kRole) != "child") GTEST_SKIP() << "run by ReachesTheDashboardWithNoKeyringDialogAndSaysWhereTheSignInIsKept";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the child runs on its own session bus";
    ASSERT_FALSE(secretsOwned()) << "no keyring daemon runs at the start";
    e2e::ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    DashboardViewController* dashboard = nullptr;
    ASSERT_TRUE(e2e::runUntil([&] {
        dashboard = e2e::shown<DashboardViewController>(run.root->current);
        return dashboard && dashboard->presentedViewController();
    })) << "state: " << (run.root->lastState ? run.root->lastState->description().toStdString() : "none");
    auto* notice = qobject_cast<platform::ui::AlertController*>(dashboard->presentedViewController());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->alertTitle(), "Your sign-in is kept on this computer");
    EXPECT_TRUE(notice->message().contains(KeychainItem::sealedFolder())) << notice->message().toStdString();
    EXPECT_FALSE(secretsOwned()) << "a keyring daemon was started";
    EXPECT_FALSE(KeychainItem::secretServiceAvailable());
    // The account is kept, sealed, and read back from there.
    EXPECT_FALSE(QDir(KeychainItem::sealedFolder()).entryList({"*.item"}, QDir::Files).isEmpty());
    EXPECT_TRUE(AccountSessionManager::userAccount().has_value());
    notice->trigger(0);
    ASSERT_TRUE(e2e::runUntil([&] { return !dashboard->presentedViewController(); }));
}

}  // namespace
