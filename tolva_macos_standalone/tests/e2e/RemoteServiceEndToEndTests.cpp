// The program on a display (Xvfb) whose backend is tolva-backend on another
// machine: the service, a process of its own with the seed, listens on the
// network (TOLVA_E2E_SERVICE_HOST, else loopback), in the network namespace
// TOLVA_E2E_SERVICE_NETNS when one is named (the other machine, joined to
// this one by a veth pair); the program's environment files in the user's
// configuration folder name it. The operator signs in
// through the sign-in screens (the certificate pinned on first use), sees
// the seeded event, launches it; a guest's photo lands in the service's
// gallery once, and another process listening to the event's sessions
// hears the guest's session. The kiosk's own fetches from that service (a
// chooser row's preview, an AI portrait's result) trust its certificate
// once sign-in has pinned it.
#include "backend/APITolvaEvents.h"
#include "guestsession/VivrelProcessor.h"
#include "imaging/VivrelPersonType.h"
#include "operator/ChooserTableViewCell.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageReference.h"
#include "services/GoogleEnvSwitcher.h"
#include "services/Reachability.h"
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

// Where the service listens: its machine's address when the run names one.
QString serviceHost() {
    return qEnvironmentVariableIsSet("TOLVA_E2E_SERVICE_HOST") ? qEnvironmentVariable("TOLVA_E2E_SERVICE_HOST") : QStringLiteral("127.0.0.1");
}

}  // namespace

TEST(RemoteServiceEndToEnd, AKioskSignsInToTheServiceOnTheNetworkAndItsGuestsPhotoLandsThereOnce) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ServiceProcess service;
    ASSERT_NO_FATAL_FAILURE(service.start(serviceHost(), testsupport::stableServicePort()));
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

namespace {

// A kiosk of this process whose backend is the service on the network, its
// operator signed in (which pins the service's certificate).
class PinnedServiceFetches : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace(testsupport::TestEnvironment::Time::real);
        // A port of its own: a service of an earlier test had other keys.
        static int services = 0;
        ASSERT_NO_FATAL_FAILURE(service.start(serviceHost(), testsupport::stableServicePort(++services)));
        AppContext::Options options;
        options.eventBackend = backend(eventProject);
        options.galleryBackend = backend(galleryProject);
        context.emplace(std::move(options));
        platform::Defaults::standard().setValue(loggingEnabledKey, true);

        bool done = false;
        std::optional<platform::cloud::Auth::User> user;
        QString error;
        platform::cloud::Auth::auth()->signIn(service.email, service.password, [&](const auto& u, const auto& e) {
            user = u, done = true;
            if (e) error = e->localizedDescription();
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30000));
        ASSERT_TRUE(user) << error.toStdString();
        ASSERT_EQ(pinnedFingerprint(service.address), service.fingerprint);
    }
    void TearDown() override {
        testsupport::settleSentWork();
        context.reset();
        env.reset();
    }

    platform::cloud::CloudOptions backend(const char* project) const {
        platform::cloud::CloudOptions o;
        o.projectID = QString::fromLatin1(project);
        o.appID = QStringLiteral("1:1:linux:kiosk");
        o.serviceAddress = service.address;
        return o;
    }

    // Where the service hands out the seeded object at path.
    QUrl downloadAddress(const QString& path) {
        std::optional<QUrl> address;
        bool done = false;
        platform::cloud::Storage::storage()->reference(path).downloadURL([&](const auto& url, const auto&) { address = url, done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 30000));
        EXPECT_TRUE(address);
        EXPECT_EQ(address.value_or(QUrl()).toString().left(service.address.size()), service.address);
        return address.value_or(QUrl());
    }

    std::optional<testsupport::TestEnvironment> env;
    ServiceProcess service;
    std::optional<AppContext> context;
};

}  // namespace

TEST_F(PinnedServiceFetches, AChooserRowShowsItsPreviewFromTheService) {
    const QUrl preview = downloadAddress(QStringLiteral("templates/seed-template/preview.png"));
    ChooserTableViewCell cell;
    ASSERT_TRUE(cell.iv);
    cell.show(preview.toString(), QStringLiteral("Welcome frame"), QString());
    EXPECT_TRUE(testsupport::spinUntil([&] { return !cell.iv->pixmap().isNull(); }, 30000));
}

TEST_F(PinnedServiceFetches, AnAiPortraitsResultArrivesFromTheService) {
    const QString eventId = QStringLiteral("seed-event");
    for (const auto e : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
        APITolvaEvents::shared().setBaseAddresses(e, {service.address, service.address});
    Reachability::shared().setOnlineTxtURL(QUrl(service.address + QStringLiteral("/online.txt")));
    Reachability::shared().notifyOfNewStateAndSet(true);
    ASSERT_TRUE(testsupport::spinUntil([] { return !Reachability::shared().probing(); }, 30000));
    ASSERT_TRUE(Reachability::shared().isOnline());

    Event event;
    event.id = eventId;
    event.name = QStringLiteral("Welcome event");
    event.tenantId = QStringLiteral("seed-tenant");
    event.galleryId = QStringLiteral("seed-gallery");
    Event::cache()[eventId] = event;
    Template portrait;
    portrait.id = QStringLiteral("seed-template");
    portrait.sizePixels = QSizeF(1200, 1800);
    const auto session = GuestSession::make(std::nullopt, std::nullopt, QStringLiteral("seed-tenant"), QStringLiteral("seed-gallery"), eventId,
                                            EventSettings::CaptureType::photo, portrait, false, std::nullopt);
    ASSERT_TRUE(session);
    session->state = GuestSession::State::readyForMedia;
    Current::setGuestSession(session);
    auto processor = std::make_shared<VivrelProcessor>(session);
    session->vivrelProcessor = processor;

    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(QColor(200, 180, 160));
    std::atomic<int> started{-1}, ended{-1};
    processor->queue->async([&] {
        processor->start(photo, portrait, session, QStringLiteral("seed-tenant"), QStringLiteral("seed-gallery"), eventId, QStringLiteral("oil"),
                         VivrelPersonType::woman, QStringLiteral("abc_1"), QStringLiteral("2026-12-15T09:00:00Z"),
                         [&](bool ok) { started = ok ? 1 : 0; });
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return started >= 0; }, 30000));
    ASSERT_EQ(started, 1);
    processor->listenToDocId([](VivrelWait, VivrelJobStatus) {}, [&](bool ok) { ended = ok ? 1 : 0; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended >= 0; }, 60000));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(processor->currentState().kind, VivrelProcessor::State::Kind::done);
    auto held = session->hold();
    ASSERT_EQ(session->filesToUpload.size(), 1u);
    EXPECT_EQ(QImage(session->filesToUpload.front()->url.toLocalFile()).size(), QSize(1024, 1024));
    held.unlock();
    session->vivrelProcessor.reset();
    Current::setGuestSession(nullptr);
}
