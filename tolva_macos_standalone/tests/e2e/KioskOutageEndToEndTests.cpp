// A kiosk rides out an outage of the link to its backend service: the
// service (with an SMTP relay beside it) in one network namespace, the
// program on its own display in another, joined by a veth pair. With the
// event launched the link is cut; the operator turns the event's look off
// from the event menu and three guests take photos and ask for e-mails; the
// program is killed with SIGKILL and started again while the link is still
// cut, and comes back with the event running, the changed setting and a
// notice of the changes that wait. Once the link is back the service holds
// the setting, each guest's session, media, uploaded files and send once,
// and the relay delivers each e-mail once. The e-mails are sent by the
// service, so none leaves before the link is back. The program is this
// binary again, run by the test as a process of its own. Needs root for
// the namespaces; skipped without.
#include "guest/GuestExperienceActionsCardViewController.h"
#include "operator/FilterOptionsViewController.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/foundation/PendingWork.h"
#include "services/Reachability.h"
#include "testsupport/StablePort.h"
#include "tests/e2e/EventMenuSupport.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/e2e/RemoteServiceSupport.h"
#include "tests/guest/KeyTestSupport.h"
#include "TarnwellCore/tests/NetnsSupport.h"
#include "platform/tests/SmtpRelay.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/UIClosureSlider.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

using namespace tolva;
using namespace tolva::e2e;

namespace {

// What the parent tells the program's process.
constexpr const char* roleVariable = "TOLVA_E2E_OUTAGE_ROLE";
constexpr const char* addressVariable = "TOLVA_E2E_OUTAGE_SERVICE";
constexpr const char* emailVariable = "TOLVA_E2E_OUTAGE_EMAIL";
constexpr const char* passwordVariable = "TOLVA_E2E_OUTAGE_PASSWORD";
constexpr int guests = 3;
const QString galleryPath = QStringLiteral("tenants-v1/seed-tenant/galleries/seed-gallery");

QString guestAddress(int guest) { return QStringLiteral("guest%1@example.com").arg(guest + 1); }

// A step of the run, told by the parent with a file in the program's home.
QString stepFile(const QString& home, const QString& step) { return home + QStringLiteral("/step-") + step; }
bool toldByParent(const QString& step) {
    return runUntil([&] { return QFile::exists(stepFile(qEnvironmentVariable("TOLVA_TEST_HOME"), step)); }, 120000);
}

// A line for the parent, who waits for it.
void tellParent(const QString& line) {
    std::printf("[kiosk] %s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// The seed's event with a whole set of settings (so that they are read),
// guests left to choose their look, and e-mail as the one way to share.
QString outageSeed(const QTemporaryDir& dir) {
    return writeSeed(dir, seedWithEvent([](QJsonObject& data) {
        QJsonObject settings = QJsonObject::fromVariantMap(EventSettings().encode());
        settings.remove("imageFilterType");
        settings.insert("actions", QJsonArray{"email"});
        data.insert("settings", settings);
    }));
}

// The program's process: this binary under a display of its own in the
// kiosk's namespace, its data in `home`, its output echoed here.
struct KioskProcess {
    QProcess process;
    QByteArray out;
    pid_t program = 0;

    void start(const netns::Namespace& kiosk, const QString& home, const QString& role, const ServiceProcess& service) {
        out.clear();
        program = 0;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVA_TEST_HOME", home);
        environment.insert(roleVariable, role);
        environment.insert(addressVariable, service.address);
        environment.insert(emailVariable, service.email);
        environment.insert(passwordVariable, service.password);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_MEDIA_BACKEND", "ffmpeg");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startOnMachine(process, kiosk.name(), QStringLiteral("xvfb-run"),
                       {"-a", "-s", "-screen 0 1366x1024x24", QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=KioskOutageProgram.*"});
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
        ASSERT_TRUE(waitFor("[kiosk] pid ", 60000)) << "the program's process did not start";
        const auto pid = QRegularExpression(QStringLiteral("\\[kiosk\\] pid (\\d+)")).match(QString::fromUtf8(out));
        ASSERT_TRUE(pid.hasMatch());
        program = pid_t(pid.captured(1).toInt());
    }
    // Waits for a line of the program's process (false: it ended first or
    // the time ran out).
    bool waitFor(const QByteArray& text, int ms) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const QByteArray more = process.readAllStandardOutput();
            std::fwrite(more.constData(), 1, size_t(more.size()), stdout);
            std::fflush(stdout);
            out += more;
            if (out.contains(text)) return true;
            if (process.state() == QProcess::NotRunning || timer.elapsed() >= ms) return false;
            process.waitForReadyRead(int(std::min<qint64>(1000, ms - timer.elapsed())));
        }
    }
    // Waits for the end of the program's process, echoing the rest of its output.
    bool finish(int ms) {
        const bool ended = process.waitForFinished(ms);
        waitFor("\n[end of output]", 0);
        return ended;
    }
    // The program gets SIGKILL; its display ends with it.
    void killProgram() {
        ASSERT_GT(program, 0);
        ASSERT_EQ(::kill(program, SIGKILL), 0);
        ASSERT_TRUE(process.waitForFinished(60000)) << "the program's display did not end after the kill";
    }
    ~KioskProcess() {
        if (program > 0) ::kill(program, SIGKILL);
        process.kill();
        process.waitForFinished(10000);
    }
};

// The documents of one collection of a store file.
QList<platform::cloud::StoredDocument> documentsOf(const std::shared_ptr<platform::cloud::Store>& store, const QString& collection) {
    platform::cloud::QueryData q;
    q.collection = collection.split('/');
    return store->queue()->syncResult([&] { return store->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents;
}

}  // namespace

TEST(KioskOutageEndToEnd, AKioskKilledDuringAnOutageKeepsItsEventAndTheServiceGetsEverythingOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    testsupport::TestEnvironment env(testsupport::TestEnvironment::Time::real);
    // As root the namespaces must be made: a failure here is the test's.
    netns::Pair pair;
    ASSERT_TRUE(pair.a.created() && pair.b.created() && pair.ok) << "cannot make the network namespaces";
    // The program counts itself online on an interface with the default route.
    ASSERT_TRUE(netns::ip(pair.a.name(), {"route add default dev en0"}));
    ASSERT_TRUE(netns::ip(pair.b.name(), {"route add default dev en0"}));

    // The SMTP relay and the service on the service's machine.
    cloudtest::SmtpRelay relay({}, pair.a.name());
    ASSERT_TRUE(relay.port()) << "the SMTP relay did not start";
    QTemporaryDir seedDir, home;
    ASSERT_TRUE(home.isValid());
    const QString seedFile = outageSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());
    const QString credentials = seedDir.filePath("relay-credentials");
    ASSERT_TRUE(platform::cloud::writePrivateFile(credentials, (cloudtest::relayUser + '\n' + cloudtest::relayPassword + '\n').toUtf8()));
    ServiceProcess service;
    service.netns = pair.a.name();
    ASSERT_NO_FATAL_FAILURE(service.start(QStringLiteral("10.88.0.1"), testsupport::stableServicePort(), seedFile,
                                          {"--smtp", QStringLiteral("127.0.0.1:%1").arg(relay.port()), "--smtp-credentials", credentials,
                                           "--smtp-from", "photos@tolva.test", "--smtp-ca", cloudtest::relayCertFile}));

    const auto tell = [&](const QString& step) { ASSERT_TRUE(QFile(stepFile(home.path(), step)).open(QIODevice::WriteOnly)); };
    KioskProcess kiosk;
    ASSERT_NO_FATAL_FAILURE(kiosk.start(pair.b, home.path(), "first", service));
    ASSERT_TRUE(kiosk.waitFor("[kiosk] launched", 300000)) << "the event was not launched";
    ASSERT_TRUE(netns::ip(pair.b.name(), {"link set en0 down"}));
    ASSERT_NO_FATAL_FAILURE(tell("cut"));
    ASSERT_TRUE(kiosk.waitFor("[kiosk] guests done", 600000)) << "the operator's change and the guests did not finish";
    ASSERT_NO_FATAL_FAILURE(kiosk.killProgram());
    // Nothing reached the relay while the link was cut.
    EXPECT_TRUE(relay.messages().isEmpty());

    ASSERT_NO_FATAL_FAILURE(kiosk.start(pair.b, home.path(), "again", service));
    ASSERT_TRUE(kiosk.waitFor("[kiosk] running offline", 300000)) << "the restarted program did not resume its event offline";
    EXPECT_TRUE(relay.messages().isEmpty());
    ASSERT_TRUE(netns::ip(pair.b.name(), {"link set en0 up"}));
    ASSERT_NO_FATAL_FAILURE(tell("restored"));
    ASSERT_TRUE(kiosk.waitFor("[kiosk] settled", 300000)) << "the kept changes, uploads and sends did not all reach the service";
    ASSERT_TRUE(kiosk.finish(120000));
    EXPECT_TRUE(kiosk.out.contains("[  PASSED  ] 1 test.")) << "the restarted program's checks failed (its output is above)";
    // And it ended cleanly.
    EXPECT_EQ(kiosk.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kiosk.process.exitCode(), 0) << "the restarted program's end (its output is above)";

    // Each e-mail is delivered once by the service's relay.
    QStringList messages;
    testsupport::spinUntil([&] { return (messages = relay.messages()).size() >= guests; }, 120000);
    ASSERT_EQ(messages.size(), guests) << messages.join("\n----\n").toStdString() << "\nthe service's output:\n"
                                       << service.process.readAll().toStdString();
    for (int g = 0; g < guests; ++g) EXPECT_EQ(messages.filter(QStringLiteral("To: %1").arg(guestAddress(g))).size(), 1) << g;

    // What the service holds, read from its files once it has stopped.
    service.process.kill();
    ASSERT_TRUE(service.process.waitForFinished(10000));
    const QString cloud = service.data.filePath("tolva/cloud");
    const auto events = platform::cloud::Store::open(cloud + QStringLiteral("/%1.sqlite").arg(eventProject));
    const auto galleries = platform::cloud::Store::open(cloud + QStringLiteral("/%1.sqlite").arg(galleryProject));
    const auto event = events->queue()->syncResult([&] { return events->readDocument({"events-v1", "seed-event"}); });
    ASSERT_TRUE(event.document);
    EXPECT_EQ(event.document->data.value("settings").toMap().value("imageFilterType").toString(), QStringLiteral("none"));

    const auto sessions = documentsOf(galleries, galleryPath + "/sessions");
    const auto media = documentsOf(galleries, galleryPath + "/media");
    const auto sends = documentsOf(galleries, galleryPath + "/sends");
    ASSERT_EQ(sessions.size(), guests);
    QSet<QString> guestIds, sessionIds;
    for (const auto& s : sessions) {
        guestIds << s.data.value("guestSessionUuid").toString();
        sessionIds << s.data.value("id").toString();
    }
    EXPECT_EQ(guestIds.size(), guests);
    // Each guest's photo and its composition, each stored once.
    const auto storage = std::make_shared<platform::cloud::Storage>(QString(), cloud + QStringLiteral("/%1.storage").arg(galleryProject));
    QStringList paths;
    QHash<QString, int> mediaPerSession;
    for (const auto& m : media) {
        paths << m.data.value("path").toString();
        ++mediaPerSession[m.data.value("sessionId").toString()];
        EXPECT_TRUE(storage->openData(paths.back())) << "no stored file for " << paths.back().toStdString();
    }
    EXPECT_EQ(media.size(), 2 * guests) << paths.join(", ").toStdString();
    EXPECT_EQ(paths.removeDuplicates(), 0);
    for (const QString& id : sessionIds) EXPECT_EQ(mediaPerSession.value(id), 2) << id.toStdString();
    // One send per guest, to that guest's address, delivered.
    ASSERT_EQ(sends.size(), guests);
    QStringList sentTo;
    for (const auto& s : sends) {
        sentTo << s.data.value("email").toStringList();
        EXPECT_TRUE(guestIds.contains(s.data.value("guestSessionUuid").toString()));
        EXPECT_EQ(s.data.value("emailDelivery").toMap().value("state").toString(), QStringLiteral("delivered"));
    }
    sentTo.sort();
    EXPECT_EQ(sentTo, (QStringList{guestAddress(0), guestAddress(1), guestAddress(2)}));
}

namespace {

// The program's first run: the operator signs in and launches the event;
// once the link is cut the operator turns the look off from the event menu
// and three guests take photos and ask for e-mails. Then it waits for its
// kill.
void firstRun(ProgramRun& run) {
    ASSERT_TRUE(writeEnvironmentFiles(qEnvironmentVariable(addressVariable)));
    ASSERT_NO_FATAL_FAILURE(run.startRemote());
    ASSERT_NO_FATAL_FAILURE(run.signInAs(qEnvironmentVariable(emailVariable), qEnvironmentVariable(passwordVariable)));
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_TRUE(Current::event());
    ASSERT_FALSE(Current::event()->settings.imageFilterType.has_value());
    tellParent("launched");
    ASSERT_TRUE(toldByParent("cut")) << "the parent did not cut the link";
    Reachability::shared().forceCheckAndNotify();
    ASSERT_TRUE(runUntil([] { return Reachability::shared().state() == std::optional<bool>(false); }, 60000));

    // The operator turns the event's look off: guests no longer choose one.
    EventMenuViewController* menu = nullptr;
    ASSERT_NO_FATAL_FAILURE(confirmCheckAndOpenEventMenu(run, menu));
    RoundedButton* filters = nullptr;
    ASSERT_TRUE(runUntil([&] { return (filters = menu->isViewLoaded() ? menu->button(QStringLiteral("Filters")) : nullptr) && filters->isVisible(); }));
    click(filters);
    FilterOptionsViewController* screen = nullptr;
    ASSERT_TRUE(runUntil([&] {
        screen = presentedOver<FilterOptionsViewController>(run.root);
        return screen && screen->isViewLoaded() && screen->lookSwitch && screen->lookSwitch->isVisible();
    }));
    screen->lookSwitch->click();
    ASSERT_EQ(Current::event()->settings.imageFilterType, QStringLiteral("none"));
    click(screen->closeButton->button());
    ASSERT_TRUE(runUntil([&] { return !presentedOver<FilterOptionsViewController>(run.root); }, 10000));

    // Three guests, each a photo and an e-mail.
    for (int g = 0; g < guests; ++g) {
        ASSERT_NO_FATAL_FAILURE(run.takePhoto());
        GuestExperienceActionsCardViewController* card = nullptr;
        ASSERT_NO_FATAL_FAILURE(goToShareCard(run, [](const std::function<bool()>& c) { return runUntil(c); }, card));
        auto* actions = shown<GuestExperienceActionsViewController>(run.guest->current);
        ASSERT_TRUE(actions);
        QWidget* view = actions->view();
        const auto entryField = [&]() -> QLineEdit* {
            const auto& state = card->state();
            return state && state->kind == GuestExperienceActionsCardViewController::State::Kind::userInput ? state->input.textfield.data()
                                                                                                             : nullptr;
        };
        ASSERT_NO_FATAL_FAILURE(tap([&] { return card->view(); }, QStringLiteral("Email")));
        ASSERT_TRUE(runUntil([&] { return entryField() && entryField()->isVisible(); }));
        keytest::keyClicks(entryField(), guestAddress(g));
        ASSERT_NO_FATAL_FAILURE(tap([&] { return view; }, QStringLiteral("Send")));
        ASSERT_NO_FATAL_FAILURE(tap([&] { return card->view(); }, QStringLiteral("Confirm")));
        ASSERT_TRUE(runUntil([&] {
            auto* status = card->view()->findChild<QLabel*>(QStringLiteral("actionsStatus"));
            return status && status->text() == QStringLiteral("Email will be sent to %1!").arg(guestAddress(g));
        }));
        ASSERT_NO_FATAL_FAILURE(tap([&] { return card->view(); }, QStringLiteral("Done")));
        ASSERT_TRUE(runUntil([&] { return shown<GuestExperienceHomeViewController>(run.guest->current) != nullptr; }));
    }
    // Killed right after the last guest's Done: what the guests were told is
    // on its way is kept by then.
    tellParent("guests done");
    // The parent kills the program here.
    runUntil([] { return false; }, 600000);
    FAIL() << "the program was not killed";
}

// The program started again while the link is still cut: the event runs
// with the changed setting, the event menu says what waits for the
// service, and once the link is back everything is sent and the menu says
// it is online.
void secondRun(ProgramRun& run) {
    ASSERT_NO_FATAL_FAILURE(run.startRemote());
    ASSERT_TRUE(runUntil([&] {
        run.guest = shown<GuestExperienceRootViewController>(run.root->current);
        run.home = run.guest ? shown<GuestExperienceHomeViewController>(run.guest->current) : nullptr;
        return run.home && !run.guest->isLoadingNext && run.home->appeared;
    }, 120000)) << "the event did not resume; state: " << (run.root->lastState ? run.root->lastState->description().toStdString() : "none");
    ASSERT_EQ(Current::eventId(), std::optional<QString>(QStringLiteral("seed-event")));
    ASSERT_TRUE(Current::event());
    EXPECT_EQ(Current::event()->settings.imageFilterType, QStringLiteral("none"));
    Reachability::shared().forceCheckAndNotify();
    ASSERT_TRUE(runUntil([] { return Reachability::shared().state() == std::optional<bool>(false); }, 60000));

    EventMenuViewController* menu = nullptr;
    ASSERT_NO_FATAL_FAILURE(confirmCheckAndOpenEventMenu(run, menu));
    ASSERT_TRUE(menu->uploadsRemainingLabel);
    const QRegularExpression offline(QStringLiteral("(^|: )Offline, service unreachable\\. (\\d+) changes wait for the service\\. "));
    QRegularExpressionMatch notice;
    ASSERT_TRUE(runUntil([&] { return (notice = offline.match(menu->uploadsRemainingLabel->text())).hasMatch(); }, 60000))
        << menu->uploadsRemainingLabel->text().toStdString();
    EXPECT_GE(notice.captured(2).toInt(), 1);
    EXPECT_EQ(notice.captured(2).toInt(), platform::cloud::RemoteStore::serviceState().keptWrites);
    tellParent("running offline");

    ASSERT_TRUE(toldByParent("restored")) << "the parent did not restore the link";
    const platform::Clock::TimerId online = platform::pending::nextTimerId();
    Reachability::shared().forceCheckAndNotify();
    ASSERT_TRUE(runUntil([] { return Reachability::shared().state() == std::optional<bool>(true); }, 60000));
    ASSERT_TRUE(runUntil([] {
        const auto service = platform::cloud::RemoteStore::serviceState();
        return service.reachable && service.keptWrites == 0 && actionsPending() == 0;
    }, 180000)) << "kept changes: " << platform::cloud::RemoteStore::serviceState().keptWrites << ", uploads and sends: " << actionsPending();
    // Back online, the menu says so.
    ASSERT_TRUE(runUntil([&] { return QRegularExpression(QStringLiteral("(^|: )Online\\. ")).match(menu->uploadsRemainingLabel->text()).hasMatch(); }, 30000))
        << menu->uploadsRemainingLabel->text().toStdString();
    menu->escapePressed();
    ASSERT_TRUE(runUntil([&] { return !presentedOver<EventMenuViewController>(run.root); }, 10000));
    // What the program does shortly after coming back online (its timers
    // due within seconds) runs before it is switched off.
    const auto soon = platform::Clock::shared().now() + std::chrono::seconds(15);
    ASSERT_TRUE(runUntil([&] {
        for (const auto& timer : platform::pending::timersFrom(online))
            if (timer.deadline <= soon) return false;
        return true;
    }, 60000));
    tellParent("settled");
}

}  // namespace

// The program's side of the run above, in a process of its own.
TEST(KioskOutageProgram, DISABLED_Run) {
    const QString role = qEnvironmentVariable(roleVariable);
    if (role.isEmpty()) GTEST_SKIP() << "run by KioskOutageEndToEnd as the program's process";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Line by line, so that the parent has every line before a kill.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tellParent(QStringLiteral("pid %1").arg(::getpid()));
    ProgramRun run;
    if (role == QStringLiteral("first")) ASSERT_NO_FATAL_FAILURE(firstRun(run));
    else ASSERT_NO_FATAL_FAILURE(secondRun(run));
}
