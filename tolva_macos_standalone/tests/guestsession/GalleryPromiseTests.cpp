// The kiosk's promise with real processes: a finalised session's files and
// its send are stored while the backend service is down; the program is
// killed with SIGKILL, started again with the service up and killed again at
// several points of the replay (token fetched, file stored, announcement
// sent, send sent); at the end the gallery holds each file once and the
// guest has been sent the link once.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionSerializer.h"
#include "services/AppContext.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "backend/APIBrismere.h"
#include "guestsession/ActionDelegate.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionActions.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "platform/cloud/AccessRules.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <csignal>
#include <gtest/gtest.h>

using namespace tolva;
using testsupport::spinUntil;

namespace {
// Counting the stored actions logs a line: ask four times a second, not on
// every turn of the loop, or the log the parent reads grows without end.
std::function<bool()> actionsOnDiskAre(int count) {
    auto asked = std::make_shared<QElapsedTimer>();
    return [asked, count] {
        if (asked->isValid() && asked->elapsed() < 250) return false;
        asked->start();
        return Actions::ActionSerializer::shared()->countOfActionsOnDisk() == count;
    };
}
}  // namespace

namespace {

const char* eventsProject = "promise-events";
const char* galleryProject = "promise-gallery";
const char* baseVar = "PROMISE_BASE";
const char* email = "op@promise.example";
const char* password = "pw-123456";

std::unique_ptr<AppContext> programContext() {
    AppContext::Options options;
    platform::cloud::CloudOptions events;
    events.projectID = eventsProject;
    events.appID = "1:events:linux";
    platform::cloud::CloudOptions gallery = events;
    gallery.projectID = galleryProject;
    options.eventBackend = events;
    options.galleryBackend = gallery;
    options.actionProcessor = Actions::ActionProcessor::makeStandard();
    auto context = std::make_unique<AppContext>(std::move(options));
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    ActionDelegate::install();
    ServiceSeams::shared().actionDelegateInstall();
    Event e;
    e.id = "e1";
    e.name = "Promise";
    e.tenantId = "t1";
    e.galleryId = "g1";
    e.settings.uploadOriginals = true;
    Event::cache()["e1"] = e;
    return context;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QByteArray jpeg(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return platform::encodeJpeg(image).value_or(QByteArray());
}

void produce(const std::shared_ptr<GuestSession>& s, QSize size, bool collage) {
    std::atomic<bool> done{false};
    s->mediaProduced(GuestSession::MediaData{jpeg(size), MimeType::jpg}, std::nullopt, QSizeF(size), std::nullopt, std::nullopt, collage,
                     std::nullopt, [&done](auto, auto) { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, 60000));
}

int countIn(const std::shared_ptr<platform::cloud::Store>& store, const QString& collection) {
    platform::cloud::QueryData q;
    q.collection = collection.split('/');
    return int(store->queue()->syncResult([&] { return store->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents.size());
}

}  // namespace

// The program, while the service is down: a finalised session with two
// photos and its collage, a send asked for early, then saveAndUpload().
TEST(PromiseChild, DISABLED_StoreWhileOffline) {
    auto context = programContext();
    Actions::ActionProcessor::shared()->setReachabilityOverridenToReachable(false);
    // The device record an earlier run kept.
    GuestSessionActions::deviceIdCount() = [] { return std::optional<qint64>(1); };
    auto s = GuestSession::make(std::nullopt, std::nullopt, "t1", "g1", "e1", EventSettings::CaptureType::photo, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(s);
    produce(s, QSize(64, 48), false);
    produce(s, QSize(64, 48), false);
    produce(s, QSize(128, 96), true);
    s->enterGroup("3");
    s->state = GuestSession::State::allMediaFinalized;
    s->uploads.sendToGuest({"guest@example.com"}, QString("+4917612345678"), {});
    s->uploads.saveAndUpload();
    ASSERT_TRUE(spinUntil(actionsOnDiskAre(4), 60000));
    say("PROMISE stored");
    testsupport::spinFor(600000);
}

// The program with the service up: signs in and replays until nothing is left.
TEST(PromiseChild, DISABLED_Replay) {
    auto context = programContext();
    const QString base = qEnvironmentVariable(baseVar);
    for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging}) {
        APITolvaEvents::shared().setBaseAddresses(env, {base, base});
        APIBrismere::shared().setBaseAddresses(env, {base, base});
    }
    Reachability::shared().setOnlineTxtURL(QUrl(base + "/online.txt"));
    Reachability::shared().notifyOfNewStateAndSet(true);
    Actions::ActionProcessor::shared()->setReachabilityOverridenToReachable(true);
    Gallery gallery;
    gallery.id = "g1";
    Gallery::cache().insert("g1", gallery);

    const auto auth = platform::cloud::Auth::auth();
    if (!auth->currentUser()) {
        bool done = false;
        auth->signIn(email, password, [&](auto user, auto) {
            if (user) return void(done = true);
            auth->createUser(email, password, [&](auto, auto) { done = true; });
        });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    ASSERT_TRUE(auth->currentUser());
    const QString uid = auth->currentUser()->uid;
    platform::cloud::DocumentWrite w;
    w.data = {{"uid", uid}, {"email", email}, {"privilegeFlags", QVariantList{}}, {"createdDate", 1}, {"colors", QVariantList{}},
              {"resellerColors", QVariantList{}}, {"storagePath", "users/" + uid}, {"signupFinished", true}};
    auto store = AppContext::current().database()->store();
    ASSERT_FALSE(store->queue()->syncResult([&] { return store->write({"users-v1", uid}, w); }));
    // The tenant, in the membership record only the service writes.
    platform::cloud::DocumentWrite m;
    m.data = {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}, {"name", "T"}, {"email", email}, {"origin", "kiosk"}, {"createdDate", 1}, {"uid", uid}}}}};
    ASSERT_FALSE(store->queue()->syncResult([&] { return store->write({platform::cloud::AccessRules::membershipsCollection, uid}, m); }));
    // The gallery as the signed-in client's listener lists it (by date), so
    // that the listener keeps it known.
    platform::cloud::DocumentWrite g;
    g.data = {{"name", "G"}, {"mediaCount", 0}, {"sessionsOnlyFlag", false}, {"expired", QVariant()},
              {"numberOfDaysTilExpiry", QVariant()}, {"date", 1}};
    auto galleries = AppContext::current().galleryDatabase()->store();
    ASSERT_FALSE(galleries->queue()->syncResult([&] { return galleries->write({"tenants-v1", "t1", "galleries", "g1"}, g); }));

    AccountSessionManager::shared().fetchAndSaveToKeychain();
    ASSERT_TRUE(spinUntil(actionsOnDiskAre(0), 420000));
    say("PROMISE replayed");
}

namespace {

class Promise : public ::testing::Test {
protected:
    void SetUp() override {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        logFile = QDir(platform::Folders::caches()).filePath("promise-child.log");
        QFile::remove(logFile);
    }
    void TearDown() override {
        if (service) {
            service->kill();
            service->waitForFinished(10000);
        }
    }

    void startService() {
        service = std::make_unique<QProcess>();
        service->setProcessChannelMode(QProcess::MergedChannels);
        service->start(TOLVA_BACKEND_PATH, {"--project", eventsProject, "--gallery-project", galleryProject, "--port", QString::number(port)});
        ASSERT_TRUE(service->waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] { return service->bytesAvailable() > 0 || service->state() != QProcess::Running; }, 20000));
        ASSERT_EQ(service->state(), QProcess::Running) << service->readAll().toStdString();
    }

    qint64 logSize() const { return QFileInfo(logFile).size(); }
    QString logSince(qint64 offset) const {
        QFile f(logFile);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(offset);
        return QString::fromUtf8(f.readAll());
    }

    // Runs a child until the marker appears in its log (then SIGKILL), or
    // until it ends; answers whether the marker was seen.
    bool runChild(const char* test, const QString& marker, bool kill) {
        const qint64 from = logSize();
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(baseVar, base);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setStandardOutputFile(logFile, QIODevice::Append);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=PromiseChild.DISABLED_%1").arg(test)});
        EXPECT_TRUE(child.waitForStarted(10000));
        bool seen = false;
        spinUntil([&] { return (seen = logSince(from).contains(marker)) || child.state() != QProcess::Running; }, 420000);
        if (kill && child.state() == QProcess::Running) ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(30000);
        return seen;
    }

    int port = 0;
    QString base;
    QString logFile;
    std::unique_ptr<QProcess> service;
};

TEST_F(Promise, EveryFileReachesTheGalleryOnceAndTheGuestIsSentOnce) {
    // Service down: stored, then killed.
    ASSERT_TRUE(runChild("StoreWhileOffline", "PROMISE stored", true)) << logSince(0).right(4000).toStdString();
    startService();
    // Killed at several points of the replay.
    for (const char* point : {"UploadTokenStatusChecker executing", "BrismereUploadV2 upload complete", "/upload-v2/didUpload",
                              "guestSessionUuid/"})
        if (runChild("Replay", point, true) && logSince(0).contains("PROMISE replayed")) break;
    ASSERT_TRUE(runChild("Replay", "PROMISE replayed", false)) << logSince(0).right(6000).toStdString();

    auto gallery = platform::cloud::Store::open(QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.sqlite").arg(galleryProject)));
    EXPECT_EQ(countIn(gallery, "tenants-v1/t1/galleries/g1/media"), 3);
    EXPECT_EQ(countIn(gallery, "tenants-v1/t1/galleries/g1/sessions"), 1);
    EXPECT_EQ(countIn(gallery, "tenants-v1/t1/galleries/g1/sends"), 1);
    int objects = 0;
    QDirIterator it(platform::cloud::Storage::folderForProject(galleryProject) + "/o", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) it.next(), ++objects;
    EXPECT_EQ(objects, 3);
    // Every kill point was reached in some run.
    const QString log = logSince(0);
    for (const char* point : {"UploadTokenStatusChecker executing", "BrismereUploadV2 upload complete", "/upload-v2/didUpload", "guestSessionUuid/"})
        EXPECT_TRUE(log.contains(point)) << point;
}

}  // namespace
