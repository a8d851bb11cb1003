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
#include "testsupport/StablePort.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/e2e/RemoteServiceSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

using namespace tolva;
using namespace tolva::e2e;

namespace {

// The listener on the service's machine (its data folder), printing what it hears.
struct ListenerProcess {
    QProcess process;
    QByteArray out;

    void start(const ServiceProcess& service, const QString& pinFile, const QString& collection) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", service.data.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startOnMachine(process, service.netns, QStringLiteral(TOLVA_SESSION_LISTENER),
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
    ASSERT_TRUE(writeEnvironmentFiles(service.address));

    QTemporaryDir listenerDir;
    ListenerProcess listener;
    ASSERT_NO_FATAL_FAILURE(listener.start(service, listenerDir.filePath("service.pin"), QStringLiteral("tenants-v1/seed-tenant/galleries/seed-gallery/sessions")));

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.startRemote());
    ASSERT_NO_FATAL_FAILURE(run.signInAs(service.email, service.password));
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    // Pinned on first use: the certificate the service printed.
    EXPECT_EQ(pinnedFingerprint(service.address), service.fingerprint);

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
