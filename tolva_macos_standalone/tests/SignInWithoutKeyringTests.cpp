// Sign-in on a machine whose session has no keyring daemon, as on a fresh
// kiosk: the program's own start-up, the seed and the backend service on
// loopback, in a child under a private D-Bus session and Xvfb. The sign-in
// reaches the dashboard without starting a keyring (whose first start puts
// a password dialog over the kiosk), the account is kept sealed in the
// program's private folder, and the operator is told so once.
#include "backend/AccountSessionManager.h"
#include "backend/EmbeddedBackend.h"
#include "model/Gallery.h"
#include "operator/DashboardViewController.h"
#include "operator/SignInViewController.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Seed.h"
#include "platform/ui/AlertController.h"
#include "services/AppState.h"
#include "services/KeychainItem.h"
#include "shell/AppDelegate.h"
#include "shell/CompositionRoot.h"
#include "shell/RootViewController.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Environment variable that tells the two roles of this binary apart. The parent test sets it to
// "child"; without that value the child test skips, so a run with disabled tests switched on
// cannot sign in on the developer's own session bus.
constexpr const char* kRole = "TOLVA_SIGNIN_ROLE";

// Polls `done` between short rounds of event handling, so replies and page changes can arrive
// while the test waits. The 90 s are wall-clock time, and the condition is tested before the
// deadline, so a result that came in the last round still counts.
bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer real;
    real.start();
    while (!done()) {
        if (real.elapsed() > 90000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Asks the bus daemon whether the name has an owner. The question does not start the service, as a
// call addressed to the name could. Without a bus the answer is also false, which is why the child
// asserts its connection first.
bool secretsOwned() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

// Runs this same binary again inside a private bus and display, then judges the child by its exit
// code and its printed summary.
TEST(SignInWithoutKeyring, ReachesTheDashboardWithNoKeyringDialogAndSaysWhereTheSignInIsKept) {
    for (const char* tool : {"dbus-run-session", "xvfb-run"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is not installed";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRole, "child");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The inherited address would lead to the desktop's bus, where a keyring may be running;
    // dbus-run-session sets a new one for the child.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The bus wraps the display, which wraps the test binary; `-a` picks a free display number.
    // The disabled-tests flag is needed because the child's name starts with DISABLED_.
    child.start("dbus-run-session", {"--", "xvfb-run", "-a", "-s", "-screen 0 1366x1024x24", QCoreApplication::applicationFilePath(),
                                     "--gtest_also_run_disabled_tests", "--gtest_filter=SignInWithoutKeyringChild.*"});
    // Longer than one 90 s wait in the child, so a single stuck step can fail with its own message
    // first.
    ASSERT_TRUE(child.waitForFinished(150000)) << "the child did not finish";
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A skipped test, or a filter that matches nothing, also exits with 0, so the summary has to
    // show one test that passed.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test") && !out.contains("SKIPPED")) << out.toStdString();
}

TEST(SignInWithoutKeyringChild, DISABLED_SignIn) {
    if (qgetenv(kRole) != "child") GTEST_SKIP() << "run by ReachesTheDashboardWithNoKeyringDialogAndSaysWhereTheSignInIsKept";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the child runs on its own session bus";
    // The later check that no keyring was started means something only if none was there before.
    ASSERT_FALSE(secretsOwned()) << "no keyring daemon runs at the start";
    testsupport::TestEnvironment::setFreshStateMaker(nullptr);
    testsupport::TestEnvironment environment(testsupport::TestEnvironment::Time::real);
    AppDelegate delegate;
    ASSERT_TRUE(CompositionRoot::startProgram(delegate));
    const auto app = platform::cloud::CloudApp::instance();
    ASSERT_TRUE(app);
    // Seeding comes after the start-up, which provides the project ID and both stores, and before
    // the backend starts.
    const auto seed = platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"), app->options().projectID, {},
                                                platform::cloud::Database::database()->store(), Gallery::database()->store());
    ASSERT_TRUE(seed.ok) << seed.message.toStdString();
    const auto backend = EmbeddedBackend::start();
    ASSERT_TRUE(backend);
    auto* root = RootViewController::shared();
    ASSERT_TRUE(root);
    // Waits for a settled screen: with a load still under way, `current` could be replaced after
    // the cast below.
    ASSERT_TRUE(runUntil([&] { return root->lastState && root->lastState->kind() == AppState::Case::signInStart && !root->isLoadingNext && root->current; }));
    auto* signIn = qobject_cast<SignInViewController*>(root->current.data());
    ASSERT_TRUE(signIn);
    signIn->providerButton()->click();
    signIn->emailField()->setText(seed.email);
    signIn->submitEmail();
    ASSERT_TRUE(runUntil([&] { return signIn->page() == SignInViewController::Page::password; }));
    signIn->passwordField()->setText(seed.password);
    signIn->submitPassword();

    DashboardViewController* dashboard = nullptr;
    // Looks up the dashboard afresh in each round and also waits for what it presents, since the
    // notice may come later than the screen itself.
    ASSERT_TRUE(runUntil([&] {
        dashboard = qobject_cast<DashboardViewController*>(root->current.data());
        return dashboard && dashboard->presentedViewController();
    })) << "state: " << (root->lastState ? root->lastState->description().toStdString() : "none");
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
    ASSERT_TRUE(runUntil([&] { return !dashboard->presentedViewController(); }));
}

}  // namespace
