// The environment switch: the choice in the defaults store, its effect at the
// next start, and both backend apps configured from the program's own
// configuration files for that environment.
#include "services/GoogleEnvSwitcher.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/ConfigurationError.h"
#include "platform/foundation/Folders.h"
#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tolva;
using Env = GoogleEnvSwitcher::Env;
using platform::cloud::CloudApp;

namespace {

// The tests drive GoogleEnvSwitcher through small ini stores under the caches folder, named per
// test or per row so that one stored choice does not leak into another case. A switcher takes its
// environment from the store when it is built, and configuring then registers apps by name in
// CloudApp's process-wide registry. That registry, the service file and the user's "environments"
// folder are shared by the whole process, so tests that fill them empty them again before they
// end. Ending the program is tried in a child process, with the outcome read from its output, exit
// code and store.
QString defaultsFile(const char* name) {
    return QDir(platform::Folders::caches()).filePath(QString("env-%1.ini").arg(name));
}

// The stored text counts only in a test build and only when it matches exactly: "Staging" with a
// capital and the unknown "qa" fall back to production, just as a missing key does.
TEST(EnvironmentSwitch, StagingOnlyForTestDistributionBuildsAndOnlyFromItsText) {
    struct Case {
        bool testBuild;
        std::optional<QString> stored;
        Env env;
    };
    const Case cases[] = {
        {false, QString("staging"), Env::production}, {true, QString("staging"), Env::staging},
        {true, std::nullopt, Env::production},        {true, QString("production"), Env::production},
        {true, QString("Staging"), Env::production},  {true, QString("qa"), Env::production},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A new file for each row, env-table0.ini onwards, keeps the row with nothing stored from
        // reading the value the row before it wrote.
        platform::Defaults defaults(defaultsFile(("table" + std::to_string(i++)).c_str()));
        if (c.stored) defaults.setValue("GoogleEnvSwitcher.env", *c.stored);
        EXPECT_EQ(GoogleEnvSwitcher(defaults, c.testBuild).env(), c.env) << c.testBuild << " " << c.stored.value_or("(none)").toStdString();
    }
}

TEST(EnvironmentSwitch, AChoiceTakesEffectAtTheNextStart) {
    platform::Defaults defaults(defaultsFile("next"));
    GoogleEnvSwitcher thisRun(defaults, true);
    // With false the choice is stored and the program runs on. This switcher was built before the
    // choice, so its env() stays at production.
    thisRun.setEnv(Env::staging, false);
    EXPECT_EQ(defaults.string("GoogleEnvSwitcher.env"), QString("staging"));
    EXPECT_EQ(thisRun.env(), Env::production);
    // Logging has to be on before the next switcher is built, because the line checked below is
    // written to standard output during that step.
    platform::Defaults::standard().setValue("WLog.loggingEnabled", true);
    testing::internal::CaptureStdout();
    // A second switcher on the same store stands in for the next start of the program.
    EXPECT_EQ(GoogleEnvSwitcher(defaults, true).env(), Env::staging);
    const std::string log = testing::internal::GetCapturedStdout();
    platform::Defaults::standard().setValue("WLog.loggingEnabled", false);
    EXPECT_NE(log.find(" - GoogleEnvSwitcher: using staging env\n"), std::string::npos) << log;

    platform::Defaults storeDefaults(defaultsFile("store"));
    GoogleEnvSwitcher storeBuild(storeDefaults, false);
    storeBuild.setEnv(Env::staging, true);  // stores nothing, never ends the program
    // The key itself is checked, since env() answers production for this build whatever is stored
    // and so would not show a stray write.
    EXPECT_FALSE(storeDefaults.contains("GoogleEnvSwitcher.env"));
}

TEST(EnvironmentSwitch, BothBackendsAreConfiguredFromTheirEnvironmentsFiles) {
    struct Case {
        Env env;
        const char* defaultProject;
        const char* galleryProject;
        const char* dashboard;
    };
    const Case cases[] = {
        {Env::production, "tolva-events-prod", "brismere-galleries-prod", "https://dashboard.tolva.events"},
        {Env::staging, "tolva-events-staging", "brismere-galleries-staging", "https://dashboard.staging.tolva.events"},
    };
    for (const auto& c : cases) {
        platform::Defaults defaults(defaultsFile(c.defaultProject));
        // rawValue gives the text that the switcher reads back. The switcher below is built as a
        // test build, as otherwise the staging row would come out as production.
        defaults.setValue("GoogleEnvSwitcher.env", rawValue(c.env));
        const GoogleEnvSwitcher switcher(defaults, true);
        switcher.configureDefaultApp();
        switcher.configureGalleryApp();
        // These are assertions rather than expectations because the lines below dereference both
        // instances.
        ASSERT_TRUE(CloudApp::instance());
        ASSERT_TRUE(CloudApp::instance("brismere"));
        EXPECT_EQ(CloudApp::instance()->options().projectID, c.defaultProject);
        EXPECT_EQ(CloudApp::instance("brismere")->options().projectID, c.galleryProject);
        EXPECT_EQ(webSiteURL(GoogleEnvSwitcher::Site::operatorDashboard, switcher.env()), QUrl(c.dashboard));
        // Both names must be free again before the next row configures its own projects, and a
        // later test expects that no default app exists.
        CloudApp::remove(CloudApp::defaultAppName);
        CloudApp::remove("brismere");
    }
    EXPECT_NE(webSiteURL(GoogleEnvSwitcher::Site::guestGallery, Env::production),
              webSiteURL(GoogleEnvSwitcher::Site::guestGallery, Env::staging));
}

// A file of the same name in the user's configuration folder is read in
// place of the program's, e.g. to name a backend service on the network.
TEST(EnvironmentSwitch, TheUsersOwnConfigurationFileNamesAService) {
    const QString folder = QDir(platform::Folders::config()).filePath("environments");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file name has to match the one the switcher looks for, capitals included; the check on
    // defaultAppConfigPath shows that this file was chosen.
    QFile own(QDir(folder).filePath("tolva-events-PROD.plist"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>PROJECT_ID</key><string>tolva-events-prod</string>
<key>APP_ID</key><string>1:hall:linux</string>
<key>SERVICE_ADDRESS</key><string>https://10.20.0.1:8443</string>
</dict></plist>
)");
    // Closing flushes the buffered text to disk before the switcher opens the file by its path.
    own.close();
    platform::Defaults defaults(defaultsFile("own"));
    const GoogleEnvSwitcher switcher(defaults, false);
    EXPECT_EQ(switcher.defaultAppConfigPath(), own.fileName());
    switcher.configureDefaultApp();
    ASSERT_TRUE(CloudApp::instance());
    EXPECT_EQ(CloudApp::instance()->options().serviceAddress, "https://10.20.0.1:8443");
    // The gallery backend has no file of the user's: the program's is read.
    EXPECT_TRUE(switcher.galleryAppConfigPath().startsWith(":/"));
    CloudApp::remove(CloudApp::defaultAppName);
    // Left in place, this file would give the default app an address in later tests, one of which
    // expects an empty serviceAddress.
    own.remove();

    // A service reached over plain HTTP off loopback would carry tokens in the clear.
    platform::cloud::CloudOptions plain{"tolva-events-prod", "1:hall:linux", {}, {}, {}, "http://10.20.0.1:8615"};
    EXPECT_THROW(plain.validate(), platform::cloud::ConfigurationError);
    // The scheme and port stay the same and only the host changes, so it is the loopback address
    // that makes plain HTTP acceptable.
    plain.serviceAddress = "http://127.0.0.1:8615";
    EXPECT_NO_THROW(plain.validate());
}

// "service.conf" names the service for both apps; a file that cannot be
// read, or says anything else, stops start-up with its reason.
TEST(EnvironmentSwitch, TheServiceFileNamesTheServiceOrSaysWhyNot) {
    using platform::cloud::ConfigurationError;
    const QString path = GoogleEnvSwitcher::serviceFilePath();
    // No file means no service and is not an error. This also relies on earlier tests having left
    // no service file behind.
    EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), std::nullopt);
    // A row carries either the address expected or a part of the error message; the loop picks its
    // branch by whether address is set.
    struct Case {
        const char* text;
        std::optional<QString> address;
        const char* error;
    };
    const Case cases[] = {
        {"SERVICE_ADDRESS=10.20.0.1:8443\n", QString("https://10.20.0.1:8443"), nullptr},
        {"# joined by hand\n\n  SERVICE_ADDRESS = https://kiosk.local:8443  \n", QString("https://kiosk.local:8443"), nullptr},
        {"SERVICE_ADDRESS=http://127.0.0.1:8615", QString("http://127.0.0.1:8615"), nullptr},
        {"SERVICE_ADDRESS=http://10.20.0.1:8443\n", std::nullopt, "line 1: SERVICE_ADDRESS 'http://10.20.0.1:8443' must be https://host:port"},
        {"SERVICE_ADDRESS=10.20.0.1\n", std::nullopt, "line 1: SERVICE_ADDRESS 'https://10.20.0.1' must be"},
        {"10.20.0.1:8443\n", std::nullopt, "line 1: expected one line SERVICE_ADDRESS=https://host:port"},
        {"# a\nSERVICE_ADDRESS=10.20.0.1:8443\nSERVICE_ADDRESS=10.20.0.2:8443\n", std::nullopt, "line 3: expected one line"},
        {"# nothing else\n", std::nullopt, "names no service"},
    };
    for (const Case& c : cases) {
        // Truncate matters because the rows share one path: a shorter text would otherwise keep
        // the tail of the longer one before it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        if (c.address) {
            EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), c.address) << c.text;
            continue;
        }
        // The exception is caught by hand because its message is checked too: it must name the
        // file as well as the reason.
        try {
            GoogleEnvSwitcher::readServiceFile();
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const ConfigurationError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.toStdString()), std::string::npos) << what;
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
        }
    }
    // A file that cannot be read (here a folder in its place) is an error too.
    ASSERT_TRUE(QFile::remove(path));
    // A folder cannot be opened as a file by any user, whereas removed read permissions would not
    // stop a test run as root.
    ASSERT_TRUE(QDir().mkpath(path));
    try {
        GoogleEnvSwitcher::readServiceFile();
        ADD_FAILURE() << "no error for an unreadable file";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read the service file " + path.toStdString()), std::string::npos) << e.what();
    }
    platform::Defaults defaults(defaultsFile("unreadable"));
    // Configuring reads the service file as well, and the failure comes before an app is
    // registered, as the next check shows.
    EXPECT_THROW(GoogleEnvSwitcher(defaults, false).configureDefaultApp(), ConfigurationError);
    EXPECT_FALSE(CloudApp::instance());
    ASSERT_TRUE(QDir(path).removeRecursively());
}

TEST(EnvironmentSwitch, TheServiceOptionJoinsBothAppsToTheServiceForLaterStartsToo) {
    using platform::cloud::ConfigurationError;
    // The list starts with the program's name, as a command line does. The address is written to
    // the service file, which is how the switcher built afterwards, and later starts, come to know
    // it.
    GoogleEnvSwitcher::applyServiceArgument({"tolva", "--service", "10.20.0.1:8443"});
    EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), QString("https://10.20.0.1:8443"));
    platform::Defaults defaults(defaultsFile("joined"));
    const GoogleEnvSwitcher switcher(defaults, false);
    switcher.configureDefaultApp();
    switcher.configureGalleryApp();
    ASSERT_TRUE(CloudApp::instance());
    ASSERT_TRUE(CloudApp::instance("brismere"));
    EXPECT_EQ(CloudApp::instance()->options().serviceAddress, "https://10.20.0.1:8443");
    EXPECT_EQ(CloudApp::instance("brismere")->options().serviceAddress, "https://10.20.0.1:8443");
    // The program's own files still name the projects.
    EXPECT_EQ(CloudApp::instance()->options().projectID, "tolva-events-prod");
    EXPECT_EQ(CloudApp::instance("brismere")->options().projectID, "brismere-galleries-prod");
    CloudApp::remove(CloudApp::defaultAppName);
    CloudApp::remove("brismere");

    // Arguments without the option change nothing; a bad value changes nothing either.
    GoogleEnvSwitcher::applyServiceArgument({"tolva", "--other"});
    // The first call lacks a value and the second names plain HTTP off loopback. Both throw before
    // the file is touched, so the address stored earlier is still read below.
    EXPECT_THROW(GoogleEnvSwitcher::applyServiceArgument({"tolva", "--service"}), ConfigurationError);
    EXPECT_THROW(GoogleEnvSwitcher::applyServiceArgument({"tolva", "--service=http://10.20.0.2:80"}), ConfigurationError);
    EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), QString("https://10.20.0.1:8443"));
    GoogleEnvSwitcher::applyServiceArgument({"tolva", "--service=kiosk.local:9443"});
    EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), QString("https://kiosk.local:9443"));
    // The value "local" deletes the service file instead of storing an address, which also leaves
    // the shared path empty for the tests that follow.
    GoogleEnvSwitcher::applyServiceArgument({"tolva", "--service", "local"});
    EXPECT_FALSE(QFile::exists(GoogleEnvSwitcher::serviceFilePath()));
    EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), std::nullopt);
}

// A file in the user's "environments/" folder that no environment reads is named on start.
TEST(EnvironmentSwitch, AFileNoEnvironmentReadsIsNamed) {
    const QString folder = QDir(platform::Folders::config()).filePath("environments");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile plain(QDir(folder).filePath("production.env"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("SERVICE_ADDRESS=https://10.20.0.1:8443\n");
    plain.close();
    platform::Defaults defaults(defaultsFile("plain"));
    // Standard error is captured around the configure call, where the notice about the unread file
    // is written.
    testing::internal::CaptureStderr();
    GoogleEnvSwitcher(defaults, false).configureDefaultApp();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(plain.fileName().toStdString() + " is not read"), std::string::npos) << said;
    EXPECT_NE(said.find("--service ADDRESS:PORT"), std::string::npos) << said;
    ASSERT_TRUE(CloudApp::instance());
    // The address inside production.env had no effect: the app is configured without a service,
    // and the notice is the sole result.
    EXPECT_EQ(CloudApp::instance()->options().serviceAddress, "");
    CloudApp::remove(CloudApp::defaultAppName);
    plain.remove();
}

TEST(EnvironmentSwitch, AMissingConfigurationFileStopsStartUp) {
    platform::Defaults defaults(defaultsFile("missing"));
    // The third argument points the switcher at a folder that does not exist, so neither backend
    // finds its file and no default app is registered.
    const GoogleEnvSwitcher switcher(defaults, false, QDir(platform::Folders::caches()).filePath("no-such-folder"));
    EXPECT_THROW(switcher.configureDefaultApp(), platform::cloud::ConfigurationError);
    EXPECT_THROW(switcher.configureGalleryApp(), platform::cloud::ConfigurationError);
    EXPECT_FALSE(CloudApp::instance());
}

// Run as a child process by the test below only.
TEST(EnvironmentSwitchChild, DISABLED_SwitchesWithRestart) {
    const QString file = qEnvironmentVariable("TOLVA_ENV_CHILD_DEFAULTS");
    if (file.isEmpty()) GTEST_SKIP() << "only run by SwitchingWithRestartEndsTheProgramASecondLater";
    platform::Defaults defaults(file);
    GoogleEnvSwitcher switcher(defaults, true);
    switcher.setEnv(Env::staging, true);
    EXPECT_EQ(switcher.env(), Env::production);
    // Spinning the event loop gives the delayed exit time to happen. Ten seconds is well beyond
    // the one second expected, so reaching the next line means that the program lived on.
    testsupport::spinFor(10000);
    FAIL() << "the program was not ended";
}

TEST(EnvironmentSwitch, SwitchingWithRestartEndsTheProgramASecondLater) {
    const QString file = defaultsFile("restart");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOLVA_ENV_CHILD_DEFAULTS", file);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer elapsed;
    elapsed.start();
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=EnvironmentSwitchChild.*"});
    // Thirty seconds outlasts the child's own ten, so a child that is not ended reports its
    // failure itself instead of running into this limit.
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray out = child.readAll();
    EXPECT_GE(elapsed.elapsed(), 1000);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // A failed test would make the child return a non-zero code, so zero shows that it ended
    // through the switch and not through FAIL.
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Switching to new environment requires app restart")) << out.toStdString();
    EXPECT_FALSE(out.contains("Failure")) << out.toStdString();
    // A new store object reads the file from disk, which shows that the child's choice was written
    // out before it exited.
    EXPECT_EQ(platform::Defaults(file).string("GoogleEnvSwitcher.env"), QString("staging"));
}

}  // namespace
