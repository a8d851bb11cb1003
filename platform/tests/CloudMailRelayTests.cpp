// E-mail sends delivered through an SMTP relay on loopback (aiosmtpd with
// STARTTLS and sign-in required): each send arrives once with the session's
// link, a busy relay is retried with back-off, a refused mailbox is given up,
// a loopback-only service holds its sends until it has a network address,
// and a service killed between accepting a send and delivering it delivers
// it once after its restart. The relay's credentials come from a 0600 file.
#include "GalleryEndpointFixture.h"
#include "SmtpRelay.h"

#include "platform/cloud/MailRelay.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/SessionPageRoutes.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/stat.h>

using namespace cloudtest;

namespace {

// Names the guest GUEST-1 of gallery t1/g1, the same one whose photo announce() stores and whose
// session S1 the kill test seeds. A change here must be made in those places too.
const std::string sendPath = "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-1/send";

QJsonObject emailTo(const QStringList& to) { return {{"emailContent", QJsonObject{{"to", QJsonArray::fromStringList(to)}}}}; }

// Fixture that puts a relay next to the service. The relay belongs to the fixture and not to the
// service, so the messages it took are still there to count after a test calls startService()
// again.
class MailDelivery : public GalleryEndpoints {
protected:
    // The relay has to be up first: configure() dereferences it to give the service its settings.
    // A failed ASSERT returns from SetUp() at once, so the base class is not set up without a
    // relay.
    void SetUp() override {
        relay = std::make_unique<SmtpRelay>(relayArguments());
        ASSERT_TRUE(relay->port()) << "the SMTP relay did not start";
        GalleryEndpoints::SetUp();
    }
    // Asked from SetUp() rather than from a constructor, so that an override in a derived fixture
    // takes effect and can read its test parameter.
    virtual QStringList relayArguments() const { return {}; }
    // Reads `host` when the service's options are made. A test changes the address by setting
    // `host` and then calling startService().
    void configure(BackendService::Options& options) override {
        options.host = host;
        options.mailRelay = relay->settings();
    }

    // A guest's session with one photo; its page's address.
    QString announce() {
        // The photo is stored before its upload is reported, under the same path as in the report.
        store("t1/g1/GUEST-1_1.jpg", uploadTokenFor("t1", "g1"));
        const Reply r = post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}}, token);
        // An EXPECT because ASSERT needs a function returning void. After a failure the caller
        // gets whatever address the reply holds, possibly an empty one.
        EXPECT_EQ(r.status, 200);
        return r.body.value("sessionUrl").toString();
    }
    // Reads the service's own store directly, on that store's queue, and by scan so that the
    // result does not depend on the index.
    QList<StoredDocument> sends() {
        QueryData q;
        q.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
        return galleryStore->queue()->syncResult([&] { return galleryStore->runQuery(q, Store::QueryPath::scan); }).documents;
    }
    // The (only) send's delivery record once it passes the test, else as it is at the time-out.
    QVariantMap deliveryWhen(const std::function<bool(const QVariantMap&)>& test) {
        // The result of the wait is dropped on purpose: after 30 seconds the last record read is
        // returned, and the caller's comparison then shows the state it was stuck in. Before a
        // send exists, `test` is given an empty map.
        QVariantMap delivery;
        testsupport::spinUntil([&] {
            const auto all = sends();
            delivery = all.isEmpty() ? QVariantMap() : all.front().data.value("emailDelivery").toMap();
            return test(delivery);
        }, 30000);
        return delivery;
    }
    // Returns at the time-out as well, with another state, so callers compare the state again.
    QVariantMap deliveryIn(const QString& state) {
        return deliveryWhen([&](const QVariantMap& d) { return d.value("state").toString() == state; });
    }

    QString host = QStringLiteral("0.0.0.0");
    std::unique_ptr<SmtpRelay> relay;
};

TEST_F(MailDelivery, EachEmailSendArrivesOnceWithTheSessionsLink) {
    // Without such an address the service holds its sends, as the loopback test below shows, and
    // nothing would arrive to be counted.
    if (!service->networkAddress()) GTEST_SKIP() << "no network interface besides loopback";
    const QString sessionUrl = announce();
    ASSERT_TRUE(sessionUrl.startsWith(*service->networkAddress() + "/"));
    QJsonObject body = emailTo({"a@example.com", "b@example.com"});
    // A text message goes along in the same send, to show at the end that its number is recorded
    // next to the e-mail's delivery.
    body.insert("smsContent", QJsonObject{{"to", "+4917612345678"}});
    const Reply first = post(sendPath, body, token, "ACTION-1");
    ASSERT_EQ(first.status, 200);
    const QVariantMap delivery = deliveryIn("delivered");
    EXPECT_EQ(delivery.value("state").toString(), "delivered");
    EXPECT_EQ(delivery.value("attempts").toInt(), 1);
    const QStringList messages = relay->messages();
    // Each address gets a message of its own: two addresses make two messages, though the send
    // counts a single attempt.
    ASSERT_EQ(messages.size(), 2);
    // The total alone would also hold if one address got both messages, so each address must match
    // exactly one.
    for (const char* to : {"a@example.com", "b@example.com"})
        EXPECT_EQ(messages.filter(QStringLiteral("To: %1").arg(to)).size(), 1) << to;
    for (const QString& m : messages) EXPECT_TRUE(m.contains(sessionUrl)) << m.toStdString();

    // A repeat of the send and a restart of the service leave nothing to deliver.
    EXPECT_EQ(post(sendPath, body, token, "ACTION-1").body, first.body);
    // The repeated action key gave back the first reply. The restart then makes the service take
    // up whatever its outbox still holds, which must be nothing, so the relay's count stays at
    // two.
    startService();
    EXPECT_EQ(countOf(MailRelay::outboxCollection), 0);
    EXPECT_EQ(relay->messages().size(), 2);
    // The text message stays recorded.
    const auto all = sends();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.front().data.value("phoneNumber").toString(), "+4917612345678");
    EXPECT_EQ(all.front().data.value("emailDelivery").toMap().value("state").toString(), "delivered");
}

TEST_F(MailDelivery, ALoopbackOnlyServiceHoldsItsSendsUntilItHasANetworkAddress) {
    // SetUp() has already started the service on all interfaces, so it is started again on
    // loopback before the session is announced.
    host = QStringLiteral("127.0.0.1");
    startService();
    announce();
    ASSERT_EQ(post(sendPath, emailTo({"a@example.com"}), token, "ACTION-1").status, 200);
    EXPECT_EQ(deliveryIn("waitingForNetworkAddress").value("state").toString(), "waitingForNetworkAddress");
    EXPECT_TRUE(relay->messages().isEmpty());

    host = QStringLiteral("0.0.0.0");
    startService();
    // Skips only here, so that the holding of a send is still checked on a machine without a
    // network interface.
    if (!service->networkAddress()) GTEST_SKIP() << "no network interface besides loopback";
    EXPECT_EQ(deliveryIn("delivered").value("state").toString(), "delivered");
    const QStringList messages = relay->messages();
    ASSERT_EQ(messages.size(), 1);
    // The send was accepted while the service had no network address, yet its link carries the
    // address of the second start. The link must therefore not be fixed when the send is accepted.
    EXPECT_TRUE(messages.front().contains(*service->networkAddress() + "/gallery/t1/g1/session/")) << messages.front().toStdString();
}

// One row of the table: how the relay behaves, whom the send goes to, and how the delivery must
// end.
struct Outcome {
    const char* name;
    QStringList relayArguments;
    QStringList to;
    // Clock steps, one after each failed attempt.
    std::vector<double> waits;
    // The last state recorded, after the waits are over.
    const char* state;
    // Counts the final attempt too, so a row that is retried has one more attempt than it has
    // waits.
    int attempts;
    // Addresses given up, spelled as in `to`; the send as a whole can still end as delivered.
    QStringList refused;
    // Messages the relay took, not attempts made.
    int messages;
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of its
// raw bytes.
void PrintTo(const Outcome& c, std::ostream* os) { *os << c.name; }

class MailDeliveryOutcome : public MailDelivery, public ::testing::WithParamInterface<Outcome> {
protected:
    QStringList relayArguments() const override { return GetParam().relayArguments; }
};

TEST_P(MailDeliveryOutcome, EndsInItsStateWithItsAttempts) {
    if (!service->networkAddress()) GTEST_SKIP() << "no network interface besides loopback";
    const Outcome& c = GetParam();
    announce();
    ASSERT_EQ(post(sendPath, emailTo(c.to), token, "ACTION-1").status, 200);
    std::optional<QDateTime> lastRetry;
    for (size_t i = 0; i < c.waits.size(); ++i) {
        // Waits for the record of this very attempt; a look at the state alone could still see the
        // retry before it.
        const QVariantMap retrying = deliveryWhen([&](const QVariantMap& d) { return d.value("attempts").toInt() == int(i) + 1; });
        ASSERT_EQ(retrying.value("state").toString(), "retrying") << "attempt " << i + 1;
        const QDateTime next = retrying.value("nextAttemptDate").toDateTime();
        // Each wait twice the one before.
        if (lastRetry) {
            // For busyTwice, the first failure sets the next attempt 30 s ahead and the clock is
            // moved exactly that far. The second failure then sets it 60 s after that moment, so
            // the two dates lie 60000 ms apart.
            EXPECT_EQ(lastRetry->msecsTo(next), qint64(c.waits[i] * 1000));
        }
        lastRetry = next;
        // Moved only after the record was read and checked, because the step makes the next
        // attempt due and that attempt changes the record.
        platform::Clock::shared().advance(platform::seconds(c.waits[i]));
    }
    // Ended: the relay has let go of the send, after recording its state.
    ASSERT_TRUE(testsupport::spinUntil([&] { return countOf(MailRelay::outboxCollection) == 0; }, 30000));
    // A test that is met at once takes the record as it stands; the emptied outbox means that it
    // is final.
    const QVariantMap final = deliveryWhen([](const QVariantMap&) { return true; });
    EXPECT_EQ(final.value("state").toString(), c.state);
    EXPECT_EQ(final.value("attempts").toInt(), c.attempts);
    EXPECT_EQ(final.value("refused").toStringList(), c.refused);
    EXPECT_EQ(relay->messages().size(), c.messages);
}

// With "--busy 2" attempts one and two fail and the third delivers, hence two waits and three
// attempts. A refused mailbox is not retried. One accepted address is enough for "delivered", with
// the other listed as refused.
INSTANTIATE_TEST_SUITE_P(
    Relay, MailDeliveryOutcome,
    ::testing::Values(
        Outcome{"busyTwice", {"--busy", "2"}, {"a@example.com"}, {30, 60}, "delivered", 3, {}, 1},
        Outcome{"mailboxRefused", {"--refuse", "x@example.com"}, {"x@example.com"}, {}, "failed", 1, {"x@example.com"}, 0},
        Outcome{"oneOfTwoRefused", {"--refuse", "x@example.com"}, {"a@example.com", "x@example.com"}, {}, "delivered", 1, {"x@example.com"}, 1},
        // A header smuggled into an address reaches no relay.
        Outcome{"headerInAddress", {}, {"a@example.com\r\nBcc: c@example.com"}, {}, "failed", 1, {"a@example.com\r\nBcc: c@example.com"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The service as its own program, killed (SIGKILL) and started again.
class ServiceProcess {
public:
    // A test that stops at a failed ASSERT leaves no service running.
    ~ServiceProcess() { kill(); }
    bool start(const QStringList& arguments) {
        // Cleared so that waitFor() and port() see this run only; a "serving" line of the run
        // before would otherwise match at once.
        output_.clear();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(TOLVA_BACKEND_PATH), arguments);
        return process_.waitForStarted(10000) && waitFor(QStringLiteral("serving"));
    }
    // Waits for a line of the output; false at the time-out or when it ends.
    bool waitFor(const QString& text) {
        // Searches everything printed since the start, so a line that came before the call counts
        // too. The wait also ends when the process does, and the last check tells the two cases
        // apart.
        return testsupport::spinUntil([&] {
            output_ += QString::fromUtf8(process_.readAll());
            return output_.contains(text) || process_.state() != QProcess::Running;
        }, 30000) && output_.contains(text);
    }
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGKILL);
        // The process must be gone before the next start, which uses the same port and the same
        // store files.
        process_.waitForFinished(10000);
        output_ += QString::fromUtf8(process_.readAll());
    }
    int port() const {
        static const QRegularExpression serving(QStringLiteral("serving https?://[^ ]*:(\\d+)"));
        return serving.match(output_).captured(1).toInt();
    }
    const QString& output() const { return output_; }

private:
    QProcess process_;
    QString output_;
};

TEST(MailRelayService, AServiceKilledBeforeDeliveringDeliversOnceAfterItsRestart) {
    testsupport::TestEnvironment env;
    const QString events = QStringLiteral("mail-kill-events"), galleries = QStringLiteral("mail-kill-galleries");
    // The service is told only project names, so the stores seeded below must lie where it looks
    // for them, as <project>.sqlite in this folder.
    const QString cloud = QDir(platform::Folders::applicationSupport()).filePath("cloud");
    ASSERT_TRUE(makePrivateFolder(cloud));
    // Opens the store for one write and lets go of it on return, before the service process opens
    // the file. True means that the write reported no error.
    const auto put = [](const QString& file, const QStringList& path, const QVariantMap& data) {
        const auto store = Store::open(file);
        DocumentWrite w;
        w.data = data;
        return !store->queue()->syncResult([&] { return store->write(path, w); });
    };
    // Makes op1, the user the token below is signed for, a member of tenant t1.
    ASSERT_TRUE(put(cloud + "/" + events + ".sqlite", {"memberships-v1", "op1"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}}));
    ASSERT_TRUE(put(cloud + "/" + galleries + ".sqlite", {"tenants-v1", "t1", "galleries", "g1", "sessions", "S1"}, {{"id", "S1"}, {"guestSessionUuid", "GUEST-1"}}));
    const QString credentials = QDir(platform::Folders::applicationSupport()).filePath("relay-credentials");
    ASSERT_TRUE(writePrivateFile(credentials, (relayUser + '\n' + relayPassword + '\n').toUtf8()));

    // Busy for 1000 tries, far more than are made before the kill, so the first relay never takes
    // the message.
    SmtpRelay busy({"--busy", "1000"}), relay;
    ASSERT_TRUE(busy.port() && relay.port());
    // Both relays share credentials and certificate, so a restart differs from the run before only
    // in the relay's port and the fixed listening port.
    const auto arguments = [&](const SmtpRelay& r, int port) {
        return QStringList{"--project", events, "--gallery-project", galleries, "--listen", QStringLiteral("0.0.0.0:%1").arg(port),
                           "--smtp", QStringLiteral("127.0.0.1:%1").arg(r.port()), "--smtp-credentials", credentials,
                           "--smtp-from", "photos@tolva.test", "--smtp-ca", relayCertFile};
    };
    // Only whether an address exists matters here; the port 1 is not used for anything.
    if (!SessionPageRoutes::networkBaseAddress("0.0.0.0", 1)) GTEST_SKIP() << "no network interface besides loopback";
    ServiceProcess service;
    ASSERT_TRUE(service.start(arguments(busy, 0))) << service.output().toStdString();
    const int port = service.port();
    ASSERT_GT(port, 0);

    // The send is accepted; the busy relay keeps it from being delivered.
    const QDateTime now = platform::Clock::shared().currentDate();
    const QString token = QString::fromLatin1(TokenSigner::forProject(galleries)->sign({"op1", "op@example.com", TokenSigner::idKind, now, now.addSecs(3600)}));
    // The network service speaks HTTPS; its certificate is pinned on first use.
    platform::cloud::ServiceClient client({QStringLiteral("https://127.0.0.1:%1").arg(port),
                                           QDir(platform::Folders::applicationSupport()).filePath("service-pin"), 30});
    const auto accepted = client.request("POST", sendPath, QJsonDocument(QJsonObject{{"sessionId", "S1"}, {"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}}).toJson(),
                                         token, {{"Idempotency-Key", "ACTION-1"}, {"Content-Type", "application/json"}});
    ASSERT_FALSE(accepted.error) << accepted.error->localizedDescription().toStdString();
    ASSERT_EQ(accepted.status, 200) << accepted.body.toStdString();
    // Waits until an attempt has failed, so that the kill falls between accepting and delivering
    // and the attempt count at the end is known.
    ASSERT_TRUE(service.waitFor("retrying")) << service.output().toStdString();
    service.kill();

    // Restarted with a relay that takes it: delivered once.
    ASSERT_TRUE(service.start(arguments(relay, port))) << service.output().toStdString();
    // The leading space keeps a word that merely ends in "delivered" from matching.
    ASSERT_TRUE(service.waitFor(" delivered")) << service.output().toStdString();
    service.kill();
    // Started once more: nothing is left to deliver.
    ASSERT_TRUE(service.start(arguments(relay, port))) << service.output().toStdString();
    ASSERT_TRUE(service.waitFor("mail relay: 0 sends kept")) << service.output().toStdString();
    const QString output = service.output();
    service.kill();

    EXPECT_TRUE(busy.messages().isEmpty());
    const QStringList messages = relay.messages();
    ASSERT_EQ(messages.size(), 1);
    // The restarts listen on the port of the first run, and the link must lead there.
    EXPECT_TRUE(messages.front().contains(QStringLiteral(":%1/gallery/t1/g1/session/S1/").arg(port))) << messages.front().toStdString();
    EXPECT_FALSE(output.contains(relayPassword));
    const auto store = Store::open(cloud + "/" + galleries + ".sqlite");
    QueryData q;
    q.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
    const auto sends = store->queue()->syncResult([&] { return store->runQuery(q, Store::QueryPath::scan); }).documents;
    ASSERT_EQ(sends.size(), 1);
    const QVariantMap delivery = sends.front().data.value("emailDelivery").toMap();
    EXPECT_EQ(delivery.value("state").toString(), "delivered");
    // One attempt failed at the busy relay and one succeeded after the restart, so the count has
    // outlived the killed process.
    EXPECT_EQ(delivery.value("attempts").toInt(), 2);
}

TEST(MailRelayCredentials, AreReadOnlyFromAFileOfItsOwnerAlone) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QByteArray content;
        mode_t mode;
        bool accepted;
    } cases[] = {
        {"0600", "relay-user\nsecret pass\n", 0600, true},
        {"0400", "relay-user\r\nsecret pass\r\n", 0400, true},
        {"readable by the group", "relay-user\nsecret pass\n", 0640, false},
        {"readable by all", "relay-user\nsecret pass\n", 0644, false},
        {"no password", "relay-user\n", 0600, false},
    };
    // The CRLF row must give the same name and password as the LF row, without a trailing carriage
    // return. The space in the password shows that the line is taken whole and not split into
    // words.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromLatin1(c.what));
        ASSERT_TRUE(writePrivateFile(path, c.content));
        // Sets the mode after writing, because writePrivateFile() takes none; chmod is not subject
        // to the umask, so the row's mode is exact.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        // Fresh for every row, so that values read from an earlier file cannot satisfy the checks.
        MailRelaySettings settings;
        QString reason;
        EXPECT_EQ(settings.readCredentials(path, &reason), c.accepted) << reason.toStdString();
        // The reason may end up in a log, so it must not quote the password, which contains
        // "secret" in the rows that have one.
        EXPECT_FALSE(reason.contains("secret")) << reason.toStdString();
        if (c.accepted) {
            EXPECT_EQ(settings.username, "relay-user");
            EXPECT_EQ(settings.password, "secret pass");
        }
    }
    MailRelaySettings settings;
    QString reason;
    EXPECT_FALSE(settings.readCredentials(dir.filePath("missing"), &reason));
}

}  // namespace
