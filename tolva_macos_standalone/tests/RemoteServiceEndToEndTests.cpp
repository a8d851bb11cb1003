// The program on a display (Xvfb) whose backend is tolva-backend on another
// machine: the service, a process of its own with the seed, listens on the
// network (TOLVA_E2E_SERVICE_HOST, else loopback), in the network namespace
// TOLVA_E2E_SERVICE_NETNS when one is named (the other machine, joined to
// this one by a veth pair); the program's environment files in the user's
// configuration folder name it. The operator signs in
// through the sign-in screens (the certificate pinned on first use), sees
// the seeded event, launches it; a guest's photo lands in the service's
// gallery once, and another process listening to the event's sessions
// hears the guest's session.
#include "platform/cloud/RemoteStore.h"
#include <cstdio>
#include "platform/cloud/ServiceClient.h"
#include "platform/foundation/Folders.h"
#include "testsupport/StablePort.h"
#include "tests/GuestFlowEndToEndSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <sys/prctl.h>

using namespace tolva;
using namespace tolva::e2e;

namespace {

constexpr const char* eventProject = "tolva-events-prod";
constexpr const char* galleryProject = "brismere-galleries-prod";

// The program's environment file with SERVICE_ADDRESS added, written where
// the program reads it in place of its own.
bool writeEnvironmentFile(const QString& name, const QString& address) {
    QFile own(QStringLiteral(":/environments/") + name);
    if (!own.open(QIODevice::ReadOnly)) return false;
    QByteArray text = own.readAll();
    text.replace("</dict>", "  <key>SERVICE_ADDRESS</key>\n  <string>" + address.toUtf8() + "</string>\n</dict>");
    const QString folder = platform::Folders::config() + QStringLiteral("/environments");
    QDir().mkpath(folder);
    QFile out(folder + '/' + name);
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
}

// Starts the program on the service's machine: in its namespace, if any.
void startOnServiceMachine(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const QString netns = qEnvironmentVariable("TOLVA_E2E_SERVICE_NETNS");
    if (netns.isEmpty()) return process.start(program, arguments);
    process.start(QStringLiteral("ip"), QStringList{"netns", "exec", netns, program} + arguments);
}

struct ServiceProcess {
    QTemporaryDir data;
    QProcess process;
    QString address, fingerprint;
    QString email, password;

    ~ServiceProcess() {
        process.kill();
        process.waitForFinished(10000);
    }
    QProcess* run(const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        startOnServiceMachine(process, QStringLiteral(TOLVA_BACKEND_PATH),
                              QStringList{"--project", eventProject, "--gallery-project", galleryProject, "--data", data.path()} + arguments);
        return &process;
    }
    void start(const QString& host, int port) {
        ASSERT_TRUE(data.isValid());
        run({"--load-seed", QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json")});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString seeded = QString::fromUtf8(process.readAll());
        ASSERT_EQ(process.exitCode(), 0) << seeded.toStdString();
        const auto found = QRegularExpression(QStringLiteral("Operator account: (\\S+)  password: (\\S+)")).match(seeded);
        ASSERT_TRUE(found.hasMatch()) << seeded.toStdString();
        email = found.captured(1);
        password = found.captured(2);
        run({"--listen", QStringLiteral("%1:%2").arg(host).arg(port)});
        QByteArray out;
        while (!out.contains("serving")) {
            ASSERT_TRUE(process.waitForReadyRead(30000)) << out.toStdString();
            out += process.readAll();
        }
        address = QStringLiteral("https://%1:%2").arg(host).arg(port);
        const auto printed = QRegularExpression(QStringLiteral("fingerprint SHA256 (\\S+)")).match(QString::fromUtf8(out));
        ASSERT_TRUE(printed.hasMatch()) << out.toStdString();
        fingerprint = printed.captured(1);
    }
};

// The listener on the service's machine (its data folder), printing what it hears.
struct ListenerProcess {
    QProcess process;
    QByteArray out;

    void start(const ServiceProcess& service, const QString& pinFile, const QString& collection) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", service.data.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startOnServiceMachine(process, QStringLiteral(TOLVA_SESSION_LISTENER),
                              {service.address, pinFile, eventProject, galleryProject, service.email, service.password, collection});
        ASSERT_TRUE(waitFor("listening\n", 30000)) << out.toStdString();
    }
    bool waitFor(const QByteArray& text, int ms) {
        QElapsedTimer timer;
        timer.start();
        // What came while the main loop ran is read first.
        for (out += process.readAllStandardOutput(); !out.contains(text); out += process.readAllStandardOutput())
            if (timer.elapsed() >= ms || !process.waitForReadyRead(int(ms - timer.elapsed()))) return false;
        return true;
    }
    ~ListenerProcess() {
        process.kill();
        process.waitForFinished(10000);
    }
};

}  // namespace

TEST(RemoteServiceEndToEnd, AKioskSignsInToTheServiceOnTheNetworkAndItsGuestsPhotoLandsThereOnce) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    const QString host = qEnvironmentVariableIsSet("TOLVA_E2E_SERVICE_HOST") ? qEnvironmentVariable("TOLVA_E2E_SERVICE_HOST") : QStringLiteral("127.0.0.1");
    ServiceProcess service;
    ASSERT_NO_FATAL_FAILURE(service.start(host, testsupport::stableServicePort()));
    ASSERT_TRUE(writeEnvironmentFile("tolva-events-PROD.plist", service.address));
    ASSERT_TRUE(writeEnvironmentFile("tolva-events-brismere-PROD.plist", service.address));

    QTemporaryDir listenerDir;
    ListenerProcess listener;
    ASSERT_NO_FATAL_FAILURE(listener.start(service, listenerDir.filePath("service.pin"), QStringLiteral("tenants-v1/seed-tenant/galleries/seed-gallery/sessions")));

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.startRemote());
    run.seed.email = service.email;
    run.seed.password = service.password;
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    // Pinned on first use: the certificate the service printed.
    QFile pin(platform::cloud::ServiceClient::pinFileFor(service.address));
    ASSERT_TRUE(pin.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(pin.readAll().trimmed()), service.fingerprint);

    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    ASSERT_NO_FATAL_FAILURE(run.waitForReview());
    GuestExperienceRootViewController* guest = run.guest;
    guest->setState(GuestExperienceRootViewController::GuestState::actions({.canShowActions = true, .openedInGuestContext = true}), false);
    ASSERT_TRUE(runUntil([&] {
        auto* actions = shown<GuestExperienceActionsViewController>(guest->current);
        auto* takeMore = actions ? qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard) : nullptr;
        return takeMore && takeMore->doneButton();
    }));
    // Each of the session's files (the photo and its composition) lands in
    // the service's gallery once.
    const std::shared_ptr<GuestSession> session = run.session;
    session->semaphore.wait();
    const int files = int(session->filesToUpload.size());
    session->semaphore.signal();
    ASSERT_EQ(files, 2);
    expectEachFileInTheGalleryOnce(files);

    // The other machine's listener heard the guest's session once. How soon
    // is printed here and measured under bench/backend (write-to-listener
    // percentiles); the bound below only catches a listener that is stuck.
    ASSERT_TRUE(listener.waitFor("heard ", 30000)) << listener.out.toStdString();
    const auto heard = QRegularExpression(QStringLiteral("heard (\\S+) (-?\\d+)")).match(QString::fromUtf8(listener.out));
    ASSERT_TRUE(heard.hasMatch()) << listener.out.toStdString();
    std::printf("[remote listener] heard the session %lld ms after its creation\n", heard.captured(2).toLongLong());
    EXPECT_LE(heard.captured(2).toLongLong(), 15000) << listener.out.toStdString();
    EXPECT_EQ(listener.out.count("heard "), 1) << listener.out.toStdString();
}
