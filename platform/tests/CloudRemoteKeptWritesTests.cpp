// Writes kept for an unreachable service survive kill -9: a child process
// writes through a stopped service and is killed at random moments, fifty
// times, each run keeping on the same file; once the service is back every
// write a child was told is accepted arrives once and in order, and none it
// was told is refused. Reads answer from the local copy while the service
// is gone. A write handed over is on disk at once, also while the store
// waits on a service that does not answer.
#include "BackendProcess.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/SetOptions.h"
#include "platform/cloud/Store.h"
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
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// A service on loopback that takes connections and requests and never
// answers, until it is let go.
class SilentService {
public:
    SilentService() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SilentService() { letGo(); }
    quint16 port() const { return port_; }
    qint64 bytesHeard() const { return heard_.load(); }
    // Every connection ends; new ones are refused.
    void letGo() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(std::exchange(listener_, -1));
    }

private:
    void run() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = fds.size(); i-- > 1;) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    heard_ += n;
                    continue;
                }
                ::close(fds[i].fd);
                fds.erase(fds.begin() + qsizetype(i));
            }
            if (fds[0].revents & POLLIN)
                if (const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) fds.push_back({c, POLLIN, 0});
        }
        for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    }
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> heard_{0};
};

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

// A write handed over while the store's queue waits on a service that has
// the request and does not answer is on disk at once, not after the wait:
// a kill meanwhile keeps it.
TEST(RemoteStoreKeptWrites, AWriteHandedOverIsOnDiskWhileTheStoreWaitsOnTheService) {
    testsupport::TestEnvironment env(testsupport::TestEnvironment::Time::real);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SilentService silent;
    ASSERT_GT(silent.port(), 0);
    const QString copy = dir.filePath("kiosk.sqlite");
    const auto kiosk = RemoteStore::open({QStringLiteral("http://127.0.0.1:%1").arg(silent.port()), "kept-events", dir.filePath("kiosk.pin"),
                                          [] { return std::optional<QString>("token"); }, 120},
                                         copy);
    // A read takes the store's queue and waits for the answer.
    kiosk->queue()->async([kiosk] { kiosk->readDocument({"events-v1", "other"}); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return silent.bytesHeard() > 0; }));

    const auto db = std::make_shared<Database>(std::shared_ptr<CloudApp>(), std::static_pointer_cast<DocumentSource>(kiosk));
    std::optional<std::optional<platform::Error>> answered;
    db->collection("events-v1").document("e1").setData({{"look", "none"}}, SetOptions::merge(), [&](const auto& error) { answered = error; });
    // Read beside the store, from its file.
    const auto file = Store::open(copy);
    const auto onDisk = [&] { return file->queue()->syncResult([&] { return file->readDocument({"events-v1", "e1"}); }).document; };
    const bool kept = testsupport::spinUntil([&] { return onDisk().has_value(); }, 20000);
    EXPECT_FALSE(answered) << "answered before the service did or was found gone";
    silent.letGo();
    ASSERT_TRUE(kept) << "the write waited for the service's answer before it was kept";
    EXPECT_EQ(onDisk()->data.value("look"), "none");
    // Once the service is found gone, the write is accepted and waits.
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered.has_value(); }, 20000));
    EXPECT_FALSE(*answered);
    EXPECT_EQ(kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }), 1);
}
