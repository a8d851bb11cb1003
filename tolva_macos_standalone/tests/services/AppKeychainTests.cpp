// Keychain items against a real Secret Service: the test starts a private
// D-Bus session with an unlocked gnome-keyring and runs the session tests in
// a child process inside it; without one (no session bus, or a bus where no
// keyring daemon runs) items are sealed in the program's private folder and
// no daemon is started. The user's own keychain is never touched.
#include "services/KeychainItem.h"
#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace tolva;

namespace {

constexpr const char* kRole = "TOLVA_KEYCHAIN_ROLE";

bool inRole(const char* role) { return qgetenv(kRole) == role; }

// The daemon started by the session's wrapper returns before it has taken
// its bus name and unlocked its login collection. A call before that would
// start a second daemon by bus activation, whose collection stays locked:
// wait, asking the bus only, until the name is owned and the default
// collection is unlocked.
bool keyringReady() {
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(service).value()) return false;
    QDBusInterface secrets(service, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), bus);
    const QDBusReply<QDBusObjectPath> alias = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    if (!alias.isValid() || alias.value().path() == QLatin1String("/")) return false;
    QDBusInterface properties(service, alias.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    const QDBusReply<QDBusVariant> locked =
        properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    return locked.isValid() && !locked.value().variant().toBool();
}

void waitForKeyring() {
    ASSERT_TRUE(testsupport::spinUntil(keyringReady, 30000)) << "the keyring daemon never offered an unlocked default collection";
}

KeychainItem item(const QString& key) {
    return KeychainItem("tolva.tests", "AfterFirstUnlockThisDeviceOnly", false, key);
}

// Runs this binary's tests matching filter in a child with the given role.
void runChild(const char* role, const QString& filter, const QStringList& wrapper, const QString& busAddress = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRole, role);
    if (!busAddress.isEmpty()) env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = wrapper;
    args << QCoreApplication::applicationFilePath() << "--gtest_also_run_disabled_tests" << "--gtest_filter=" + filter;
    child.start(args.takeFirst(), args);
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ]") && !out.contains("SKIPPED")) << out.toStdString();
}

TEST(Keychain, RoundTripsThroughARealSecretService) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is not installed";
    // The keyring lives under the test's private home.
    runChild("session", "KeychainInSession.*",
             {"dbus-run-session", "--", "sh", "-c",
              "printf tolva | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$@\"", "sh"});
}

TEST(Keychain, WithoutAnUnlockedServiceItemsAreSealedInThePrivateFolder) {
    runChild("noservice", "KeychainWithoutService.*", {"env"}, "unix:path=/nonexistent/tolva-no-bus");
    // A bus on which no keyring daemon runs: asking it must not start one
    // (its first start asks for a new keyring's password in a dialog).
    runChild("nodaemon", "KeychainWithoutService.*", {"dbus-run-session", "--"});
}

TEST(KeychainInSession, DISABLED_SaveReadUpdateAndDelete) {
    if (!inRole("session")) GTEST_SKIP() << "run inside the private session by RoundTripsThroughARealSecretService";
    waitForKeyring();
    EXPECT_TRUE(KeychainItem::secretServiceAvailable());
    const KeychainItem account = item("userAccount");
    EXPECT_EQ(account.readItem(), std::nullopt) << "never saved";
    account.saveItem(R"({"uid":"u1"})");
    EXPECT_EQ(account.readItem(), QByteArray(R"({"uid":"u1"})"));
    EXPECT_TRUE(QDir(KeychainItem::sealedFolder()).entryList(QDir::Files).isEmpty()) << "an unlocked keyring keeps the items";
    account.saveItem(QByteArray("\x00\xff second", 9));
    EXPECT_EQ(account.readItem(), QByteArray("\x00\xff second", 9));
    EXPECT_EQ(item("device").readItem(), std::nullopt) << "items are kept apart by key";
    account.deleteItem();
    EXPECT_EQ(account.readItem(), std::nullopt);
    EXPECT_NO_THROW(account.deleteItem());
    EXPECT_NO_THROW(item("never-saved").deleteItem());
}

TEST(KeychainInSession, DISABLED_UsableFromAnyThread) {
    if (!inRole("session")) GTEST_SKIP() << "run inside the private session by RoundTripsThroughARealSecretService";
    waitForKeyring();
    std::optional<QByteArray> read;
    std::thread([&] {
        item("device").saveItem("from a worker");
        read = item("device").readItem();
    }).join();
    EXPECT_EQ(read, QByteArray("from a worker"));
    EXPECT_EQ(item("device").readItem(), QByteArray("from a worker"));
}

bool secretsOwned() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

TEST(KeychainWithoutService, DISABLED_ItemsAreSealedAndNoDaemonStarts) {
    if (!inRole("noservice") && !inRole("nodaemon")) GTEST_SKIP() << "run by WithoutAnUnlockedServiceItemsAreSealedInThePrivateFolder";
    QDir(KeychainItem::sealedFolder()).removeRecursively();
    EXPECT_FALSE(KeychainItem::secretServiceAvailable());
    const KeychainItem account = item("userAccount");
    EXPECT_EQ(account.readItem(), std::nullopt) << "never saved";
    account.saveItem(R"({"uid":"u1","token":"secret-token"})");
    EXPECT_EQ(account.readItem(), QByteArray(R"({"uid":"u1","token":"secret-token"})"));
    EXPECT_EQ(item("device").readItem(), std::nullopt) << "items are kept apart by key";
    // Sealed, owner-only, in the private folder.
    QDir folder(KeychainItem::sealedFolder());
    const QFileInfoList files = folder.entryInfoList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(int(QFileInfo(folder.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther)), 0);
    for (const QFileInfo& f : files) {
        EXPECT_EQ(int(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther)), 0) << f.fileName().toStdString();
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("secret-token")) << f.fileName().toStdString();
    }
    account.deleteItem();
    EXPECT_EQ(account.readItem(), std::nullopt);
    EXPECT_NO_THROW(account.deleteItem());
    EXPECT_FALSE(secretsOwned()) << "a keyring daemon was started";
    // Where nothing can be written, a save still fails loudly.
    ASSERT_TRUE(folder.removeRecursively());
    {
        QFile blocker(folder.path());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    try {
        account.saveItem("data");
        FAIL() << "a save that kept nothing must not look like success";
    } catch (const KeychainItem::KeychainError& e) {
        EXPECT_EQ(e.kind(), KeychainItem::KeychainError::Kind::unhandledError);
        EXPECT_NE(e.status(), 0);
    }
    EXPECT_EQ(account.readItem(), std::nullopt);
    QFile::remove(folder.path());
}

}  // namespace
