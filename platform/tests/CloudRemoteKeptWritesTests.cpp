// Writes kept for an unreachable service survive kill -9: a child process
// writes through a stopped service and is killed at random moments, fifty
// times, each run keeping on the same file; once the service is back every
// write a child was told is accepted arrives once and in order, and none it
// was told is refused. Reads answer from the local copy while the service
// is gone.
#include "BackendProcess.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceClient.h"
#include "testsupport/MainLoop.h"
#include "testsupport/StablePort.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

using namespace platform::cloud;

namespace {

constexpr const char* childVariable = "TOLVA_KEPT_WRITES_CHILD";
constexpr int kills = 50;

// One batch: the run's own document, and its name appended to a list at the
// service with a count beside it (a batch applied twice shows in the count).
QList<QPair<QStringList, DocumentWrite>> batchOf(const QString& uid, const QString& name) {
    DocumentWrite own, tally;
    own.data = {{"name", name}, {"owners", QVariantList{uid}}};
    tally.kind = DocumentWrite::Kind::update;
    tally.data = {{"count", FieldValue::increment(qint64(1))}, {"order", FieldValue::arrayUnion({name})}};
    return {{{"events-v1", name}, own}, {{"users-v1", uid, "tallies", "kiosk"}, tally}};
}

}  // namespace

// The child's part: writes until it is killed, one line per answer.
TEST(RemoteStoreKeptWritesChild, WritesUntilKilled) {
    const QStringList given = qEnvironmentVariable(childVariable).split('\n');
    if (given.size() != 6) GTEST_SKIP() << "run by the crash test only";
    testsupport::TestEnvironment env(testsupport::TestEnvironment::Time::real);
    const QString token = given[3];
    const auto store = RemoteStore::open({given[0], "kept-events", given[1], [token] { return std::optional<QString>(token); }, 5}, given[2]);
    for (int i = 0;; ++i) {
        const QString name = QStringLiteral("r%1-%2").arg(given[5]).arg(i);
        const auto error = store->queue()->syncResult([&] { return store->writeBatch(batchOf(given[4], name)); });
        std::printf("%s %s\n", error ? "refused" : "accepted", qPrintable(name));
        std::fflush(stdout);
    }
}

TEST(RemoteStoreKeptWrites, EveryAcceptedWriteArrivesOnceInOrderAcrossFiftyKills) {
    testsupport::TestEnvironment env(testsupport::TestEnvironment::Time::real);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    cloudtest::SignedInService signedIn;
    ASSERT_NO_FATAL_FAILURE(signedIn.start(dir));
    cloudtest::BackendProcess& service = signedIn.process;
    const QStringList& serviceArguments = signedIn.arguments;
    const QString& address = signedIn.address;
    const QString& token = signedIn.token;
    const QString& uid = signedIn.uid;
    const auto tokenOf = [token] { return std::optional<QString>(token); };
    const QStringList tallyPath{"users-v1", uid, "tallies", "kiosk"};
    const auto reader = RemoteStore::open({address, "kept-events", dir.filePath("kiosk.pin"), tokenOf, 10}, dir.filePath("reader.sqlite"));
    {
        DocumentWrite start;
        start.data = {{"count", 0}, {"order", QVariantList{}}};
        ASSERT_FALSE(reader->queue()->syncResult([&] { return reader->write(tallyPath, start); }));
    }
    service.kill();

    QStringList accepted, refused;
    const QString copy = dir.filePath("kiosk.sqlite");
    for (int run = 0; run < kills; ++run) {
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childVariable, QStringList{address, dir.filePath("kiosk.pin"), copy, token, uid, QString::number(run)}.join('\n'));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RemoteStoreKeptWritesChild.WritesUntilKilled"});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        // Killed at a random moment after its first answer.
        while (!out.contains("accepted ") && !out.contains("refused ")) {
            ASSERT_TRUE(child.waitForReadyRead(20000)) << "run " << run << ": no answer; " << child.readAllStandardError().toStdString();
            out += child.readAllStandardOutput();
        }
        child.waitForReadyRead(int(QRandomGenerator::global()->bounded(40)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        out += child.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("accepted ")) accepted.append(QString::fromLatin1(line.mid(9)));
            if (line.startsWith("refused ")) refused.append(QString::fromLatin1(line.mid(8)));
        }
    }
    ASSERT_GE(accepted.size(), kills);

    ASSERT_FALSE(service.start(serviceArguments).isEmpty());
    // The next store over the file sends what the children kept.
    const auto kiosk = RemoteStore::open({address, "kept-events", dir.filePath("kiosk.pin"), tokenOf, 10}, copy);
    ASSERT_TRUE(testsupport::spinUntil([&] { return kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }) == 0; }, 60000));

    const auto tally = reader->queue()->syncResult([&] { return reader->readDocument(tallyPath); });
    ASSERT_FALSE(tally.error) << tally.error->localizedDescription().toStdString();
    ASSERT_TRUE(tally.document);
    EXPECT_FALSE(tally.metadata.isFromCache);
    const QVariantList order = tally.document->data.value("order").toList();
    EXPECT_EQ(tally.document->data.value("count").toLongLong(), order.size()) << "a batch applied twice";
    // The accepted ones in the order they were accepted; a batch kept just
    // before its answer was cut off may arrive between them.
    qsizetype next = 0;
    for (const QVariant& name : order) {
        EXPECT_FALSE(refused.contains(name.toString())) << qPrintable(name.toString());
        if (next < accepted.size() && accepted[next] == name.toString()) ++next;
    }
    EXPECT_EQ(next, accepted.size()) << "arrived in order up to " << (next < accepted.size() ? qPrintable(accepted[next]) : "");
    EXPECT_LE(order.size(), accepted.size() + kills);
}

// With no listener and no kept write, reads answer from the copy while the
// service is gone and go back to it once it is reachable again.
TEST(RemoteStoreKeptWrites, ReadsAnswerFromTheCopyWhileTheServiceIsGoneAndFromItOnceBack) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    cloudtest::SignedInService signedIn;
    ASSERT_NO_FATAL_FAILURE(signedIn.start(dir));
    cloudtest::BackendProcess& service = signedIn.process;
    const QStringList& serviceArguments = signedIn.arguments;
    const QString& address = signedIn.address;
    const QString& token = signedIn.token;
    const QString& uid = signedIn.uid;
    const auto kiosk = RemoteStore::open({address, "kept-events", dir.filePath("kiosk.pin"), [token] { return std::optional<QString>(token); }, 10},
                                         dir.filePath("kiosk.sqlite"));
    const QStringList path{"events-v1", "e1"};
    DocumentWrite w;
    w.data = {{"name", "first"}, {"owners", QVariantList{uid}}};
    ASSERT_FALSE(kiosk->queue()->syncResult([&] { return kiosk->write(path, w); }));
    const auto read = [&] { return kiosk->queue()->syncResult([&] { return kiosk->readDocument(path); }); };
    ASSERT_FALSE(read().metadata.isFromCache);

    service.kill();
    const auto cached = read();
    ASSERT_FALSE(cached.error);
    EXPECT_TRUE(cached.metadata.isFromCache);
    EXPECT_EQ(cached.document->data.value("name"), "first");
    EXPECT_FALSE(kiosk->queue()->syncResult([&] { return kiosk->reachable(); }));
    const auto missing = kiosk->queue()->syncResult([&] { return kiosk->readDocument({"events-v1", "never-read"}); });
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, rawValue(CloudErrorCode::unavailable));

    ASSERT_FALSE(service.start(serviceArguments).isEmpty());
    EXPECT_TRUE(read().metadata.isFromCache);  // not asked again before the wait
    platform::Clock::shared().advance(std::chrono::milliseconds(RemoteStore::maxReconnectWaitMs));
    const auto back = read();
    ASSERT_FALSE(back.error);
    EXPECT_FALSE(back.metadata.isFromCache);
    EXPECT_TRUE(kiosk->queue()->syncResult([&] { return kiosk->reachable(); }));
}
