// The SSH tunnel against a real sshd on loopback that the test starts itself
// (password and keyboard-interactive logins through PAM), and PTP/IP through
// a direct-tcpip channel to the loopback camera simulator.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueueSSHTunnelTransport.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"
#include "TransportTestSupport.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/sshd/Sshd.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace TarnwellCore;
using testsupport::PTPIPCameraSimulator;
using testsupport::PTPIPTestTransport;
using testsupport::Sshd;
using transporttest::Log;

namespace {

// Sshd::prepare gets this account, and open() answers a credentials request with it, so the tests
// vary the password and not the user.
const QString user = QStringLiteral("tarnwell-ssh-test");
// TearDown searches the log for this exact text, so it has to be something no ordinary log line
// would hold.
const QString password = QStringLiteral("Tw-3aF9-secret");

// The system picks the port, and the listener is closed when s goes out of scope on return. A
// connection to the number handed back therefore finds nobody listening.
quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A destination on loopback whose first connection is taken and never read
// (with a small receive buffer, so the SSH server soon holds bytes it cannot
// pass on) and whose later connections echo what they get.
class StallThenEcho {
public:
    // The listener has to be there before the thread starts, because run() polls it from its first
    // pass. If listening fails, port_ is 0, which the test using this class checks first.
    StallThenEcho() {
        listener_ = transporttest::listenOnLoopback(&port_, 4096);
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the listener is closed. Otherwise run() could poll or accept on
    // a descriptor that is closed, or that the system has already given to something else. The
    // join takes about one 50 ms poll at most when nothing is going on.
    ~StallThenEcho() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    // Read by the test thread while run() counts, hence the atomic. Tests wait for 1 before
    // opening a second connection, so they know which of the two is the stalled one.
    int accepted() const { return accepted_.load(); }

private:
    void run() {
        // -1 means no connection has come yet. The first accepted descriptor lands here and later
        // ones go into echoing.
        int stalled = -1;
        std::vector<int> echoing;
        while (!stop_) {  // the poll's time-out only lets the loop see stop_
            // Built anew on each pass: slot 0 is the listener and the echoing connections follow
            // from slot 1. The stalled connection is left out on purpose, since its unread bytes
            // would make poll return at once on every pass.
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : echoing) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    (stalled < 0 ? stalled : echoing.emplace_back()) = fd;
                    // Counted after the descriptor has been stored, so a test that sees the new
                    // count knows the connection already has its role.
                    ++accepted_;
                }
            }
            // Walks the snapshot in fds and not echoing itself. A connection accepted in this pass
            // is first served in the next one, and erasing from echoing below does not disturb the
            // loop.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // A hang-up or an error has to reach recv as well: its result of 0 or -1 is what
                // leads to the descriptor being closed and dropped.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char bytes[4096];
                const ssize_t n = ::recv(fds[i].fd, bytes, sizeof bytes, 0);
                if (n > 0) {
                    ::send(fds[i].fd, bytes, size_t(n), MSG_NOSIGNAL);
                } else {
                    ::close(fds[i].fd);
                    std::erase(echoing, fds[i].fd);
                }
            }
        }
        // The stalled connection stays open until the thread ends. Closing it sooner would free
        // the SSH server from the bytes it holds, and the stall would be over.
        if (stalled >= 0) ::close(stalled);
        for (int fd : echoing) ::close(fd);
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Collects what a tunnelled connection receives.
struct Received : TWLSSHTunnelledConnectionDelegate {
    void tunnelledConnectionDidFailToStart(const TWLSSHTunnelledConnectionPtr&, TWLSSHTunnelError) override {}
    void tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(const TWLSSHTunnelledConnectionPtr&) override {}
    // Runs on the queue given to setDelegate while the test polls all() from its own thread, so
    // both take the lock. Data may come in pieces and is joined in order of arrival.
    void tunnelledConnectionDidReceiveData(const TWLSSHTunnelledConnectionPtr&, const QByteArray& data) override {
        std::lock_guard lock(m);
        bytes += data;
    }
    QByteArray all() const {
        std::lock_guard lock(m);
        return bytes;
    }
    mutable std::mutex m;
    QByteArray bytes;
};

// The three servers are started once for the suite and shared by its tests, while the simulator,
// queue and logs are new for each test. Two servers share host key "a" and differ in the login
// method they offer; the third has key "b" and plays a different machine.
class SSHTunnel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving here keeps ready false and the server pointers null, and SetUp then skips each
        // test with this reason.
        if (const QString reason = Sshd::prepare(user, password); !reason.isEmpty()) return notReady(reason);
        passwordServer = new Sshd;
        interactiveServer = new Sshd;
        otherKeyServer = new Sshd;
        // Stops at the first server that fails to start. The three objects exist by then, so
        // TearDownTestSuite can stop and delete them in either case.
        ready = passwordServer->start("127.0.0.1", Sshd::hostKey("a"), true) &&
                interactiveServer->start("127.0.0.1", Sshd::hostKey("a"), false) &&
                otherKeyServer->start("127.0.0.1", Sshd::hostKey("b"), true);
        if (!ready) notReady(QStringLiteral("sshd did not start"));
    }
    static void notReady(const QString& reason) { skipReason = reason; }
    static void TearDownTestSuite() {
        for (Sshd* s : {passwordServer, interactiveServer, otherKeyServer}) {
            // The pointers are null when prepare gave a reason not to run; deleting a null pointer
            // does nothing.
            if (s) s->stop();
            delete s;
        }
        passwordServer = interactiveServer = otherKeyServer = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown is still called, which is
        // why that one checks ready again.
        if (!ready) GTEST_SKIP() << "sshd cannot run here: " << skipReason.toStdString();
        logToken = TWLLog::addObserver([this](TWLLogFlag, const QString& line) { logged.add(line); });
    }
    void TearDown() override {
        // Without servers there are no ports to ask for, and the log observer was never added.
        if (!ready) return;
        // Keys pinned by this test go with it: a later test's server may get the same port.
        for (const Sshd* s : {passwordServer, interactiveServer, otherKeyServer})
            TWLSSHTunnel::forgetHostKey(QStringLiteral("127.0.0.1:%1").arg(s->port()));
        TWLSSHTunnel::forgetHostKey(QStringLiteral("camera-%1").arg(sim.port()));
        TWLLog::removeObserver(logToken);
        // Holds for each test in the fixture, whatever its login result, because logged has
        // collected the log lines since SetUp. It is read after the observer is gone, so no more
        // lines are added through it.
        EXPECT_FALSE(logged.lines().join('\n').contains(password)) << "the password was logged";
    }

    // Opens a tunnel; the result goes to the log as "open <code>".
    void open(const TWLSSHTunnelPtr& tunnel, const QString& pw) {
        // Both the credentials block and the completion run on q, so their lines reach the log in
        // the order in which the tunnel called them.
        tunnel->openTunnel(
            [this, pw](TWLSSHTunnel::ResponseBlock respond) {
                log.add("credentials asked");
                respond(user, pw);
            },
            q, [this](TWLSSHTunnelError e) { log.add(QStringLiteral("open %1").arg(rawValue(e))); }, q);
    }
    // Returns the whole course of one opening as text, such as "credentials asked,open 0" for a
    // login that worked or "open 2" when the tunnel failed before asking. The log is cleared first
    // so that an earlier opening cannot end the wait. "hang" means that no result came within 20
    // s.
    QString openAndWait(const TWLSSHTunnelPtr& tunnel, const QString& pw) {
        log.clear();
        open(tunnel, pw);
        if (!testsupport::spinUntil([&] { return log.lines().join(',').contains("open "); }, 20000)) return "hang";
        return log.lines().join(',');
    }

    static inline Sshd* passwordServer = nullptr;
    static inline Sshd* interactiveServer = nullptr;
    static inline Sshd* otherKeyServer = nullptr;
    static inline bool ready = false;
    static inline QString skipReason;

    PTPIPCameraSimulator sim;
    platform::DispatchQueuePtr q = platform::DispatchQueue::serial(QStringLiteral("ssh-test"));
    // Holds what the test's own callbacks record, whereas logged holds the library's log output.
    // Keeping them apart lets tests compare log with exact strings.
    Log log;
    Log logged;
    int logToken = 0;
};

// Result 0 is an open tunnel and 3 a refused login. The credentials are asked for in each case,
// also with the wrong password, since the refusal comes after they have been sent.
TEST_F(SSHTunnel, PasswordAndKeyboardInteractiveLoginsAndAWrongPassword) {
    struct Case {
        const char* name;
        Sshd* server;
        QString password;
        QString outcome;
    };
    const QList<Case> cases = {
        {"password method", passwordServer, password, "credentials asked,open 0"},
        {"keyboard-interactive method", interactiveServer, password, "credentials asked,open 0"},
        {"wrong password", passwordServer, "not-it", "credentials asked,open 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tunnel = TWLSSHTunnel::make("127.0.0.1", c.server->port(), "127.0.0.1", sim.port());
        EXPECT_EQ(openAndWait(tunnel, c.password), c.outcome);
        // Taken from the expected outcome, not the actual one, so a wrong result shows up as a
        // failed check and does not change which checks run.
        const bool opened = c.outcome.endsWith("open 0");
        EXPECT_EQ(tunnel->state(), opened ? TWLSSHTunnelState::open : TWLSSHTunnelState::idle);
        if (!opened) {
            // A refused login leaves the tunnel idle, to be opened again.
            EXPECT_EQ(openAndWait(tunnel, password), "credentials asked,open 0");
        }
        tunnel->closeTunnel();
    }
}

TEST_F(SSHTunnel, PTPIPReachesTheCameraThroughTheTunnel) {
    auto tunnel = TWLSSHTunnel::make("127.0.0.1", passwordServer->port(), "127.0.0.1", sim.port());
    ASSERT_EQ(openAndWait(tunnel, password), "credentials asked,open 0");

    struct Events : TWLPTPTransportDelegate {
        Log* log;
        void transportDidReceiveEventMessage(TWLPTPTransport&, const TWLPTPMessage& m) override {
            log->add(QStringLiteral("event %1").arg(m.eventCode(), 0, 16));
        }
        void transportDidEncounterTransportFailure(TWLPTPTransport&, const platform::Error&) override {}
    };
    auto events = std::make_shared<Events>();
    // A plain pointer will do: log belongs to the fixture and outlives the test body.
    events->log = &log;
    auto transport = std::make_shared<PTPIPTestTransport>(sim.host(), sim.port(), events, q);
    transport->setTunnel(tunnel);
    ASSERT_EQ(transport->connectAndWait(), std::nullopt);
    EXPECT_EQ(sim.initialisedChannels(PTPIPCameraSimulator::Channel::Event), 1);
    EXPECT_TRUE(sim.sessionOpen());
    // PTP/IP uses one connection for commands and one for events, and each of them takes a channel
    // of its own in the single SSH session.
    EXPECT_EQ(tunnel->tunnels().size(), 2);
    EXPECT_EQ(transport->mainPTPQueue()->runloopQueue()->name(), QStringLiteral("PTPIPSSHQueue"));

    // A data-in phase of 2 MB and a data-out phase of 100000 bytes (written in pieces).
    QByteArray object(2 * 1000 * 1000, Qt::Uninitialized);
    // The i / 256 term shifts the pattern by one for each 256 bytes: byte 0 is 0, byte 256 is 1
    // (1793 modulo 256) and byte 512 is 2. With i * 7 alone the blocks would be alike, and a lost
    // or swapped block would go unseen.
    for (qsizetype i = 0; i < object.size(); ++i) object[i] = char(i * 7 + i / 256);
    const QByteArray upload(100000, 'u');
    sim.setHandler(0x1009, [&](const auto&) { return PTPIPCameraSimulator::Reply::withData(object); });
    // Answers with the number of bytes that arrived, so the upload's length can be checked from
    // the response as well as from the recorded request.
    sim.setHandler(0x100C, [](const auto& r) { return PTPIPCameraSimulator::Reply::ok({quint32(r.dataOut.size())}); });
    std::optional<QByteArray> received;
    std::optional<quint32> uploaded;
    // Both requests are queued in one go, the download first. The test then waits for the second
    // answer alone, so it counts on the answers coming in the order of the requests.
    transport->transportQueue()->async([&] {
        transport->writeRequest(TWLPTPMessage::requestWithCommand(0x1009), nullptr,
                                [&](const auto& r, const auto&) { received = r ? r->dataPhase() : std::nullopt; }, q);
        transport->writeRequest(TWLPTPMessage(1, 0x100C, std::nullopt, upload), nullptr,
                                [&](const auto& r, const auto&) { uploaded = r ? r->firstParameter() : 0; }, q);
    });
    // The completions write their results on q. Reading uploaded through q as well keeps the two
    // threads from touching it at the same time.
    ASSERT_TRUE(testsupport::spinUntil([&] { return q->syncResult([&] { return uploaded.has_value(); }); }, 20000));
    EXPECT_TRUE(received && *received == object);
    EXPECT_EQ(*uploaded, quint32(upload.size()));
    EXPECT_TRUE(sim.requests().last().dataOut == upload);
    log.clear();
    sim.sendEvent(PTPIPCameraSimulator::Channel::Event, 0x4002);
    // An event may also come over the command channel, and it has to reach the same delegate.
    sim.sendEvent(PTPIPCameraSimulator::Channel::Command, 0x4004);
    ASSERT_TRUE(log.waitFor(2));
    QStringList seen = log.lines();
    // The two events travel over separate channels, so their order of arrival is not fixed.
    seen.sort();
    EXPECT_EQ(seen, QStringList({"event 4002", "event 4004"}));

    // The camera closing its end reaches the packet queue as 1002.
    std::optional<int> failure;
    // Takes the packet queue away from the transport, so that the failure goes to the test's own
    // delegate below with its code as the queue reports it.
    transport->mainPTPQueue()->setDelegate({}, nullptr);
    struct Failure : TWLPTPIPQueueDelegate {
        std::optional<int>* code;
        void queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>&, const TWLPTPIPPacket&,
                                        const std::optional<QByteArray>&) override {}
        void queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>&, const platform::Error& e) override {
            *code = e.code;
        }
    };
    auto failureDelegate = std::make_shared<Failure>();
    failureDelegate->code = &failure;
    transport->mainPTPQueue()->setDelegate(failureDelegate, q);
    sim.dropConnections();
    ASSERT_TRUE(testsupport::spinUntil([&] { return q->syncResult([&] { return failure.has_value(); }); }, 10000));
    EXPECT_EQ(*failure, 1002);
    tunnel->closeTunnel();
}

// The host key is pinned under an identifier at the first login and compared at later ones. A
// mismatch gives 3, as a refused login does; what tells them apart is that "credentials asked" is
// missing.
TEST_F(SSHTunnel, AChangedHostKeyIsRefusedBeforeAskingForCredentials) {
    const QString camera = QStringLiteral("camera-%1").arg(sim.port());
    auto first = TWLSSHTunnel::make("127.0.0.1", passwordServer->port(), "127.0.0.1", sim.port());
    // The servers listen on different ports, so a shared identifier is needed to make them count
    // as one camera.
    first->setHostKeyIdentifier(camera);
    EXPECT_FALSE(TWLSSHTunnel::pinnedHostKeyFingerprint(camera));
    ASSERT_EQ(openAndWait(first, password), "credentials asked,open 0");
    EXPECT_TRUE(TWLSSHTunnel::pinnedHostKeyFingerprint(camera));
    first->closeTunnel();

    // Another server answers for the same camera: no credentials go to it.
    auto second = TWLSSHTunnel::make("127.0.0.1", otherKeyServer->port(), "127.0.0.1", sim.port());
    second->setHostKeyIdentifier(camera);
    EXPECT_EQ(openAndWait(second, password), "open 3");
    EXPECT_EQ(second->state(), TWLSSHTunnelState::idle);

    // The known server still gets in.
    auto again = TWLSSHTunnel::make("127.0.0.1", passwordServer->port(), "127.0.0.1", sim.port());
    // Shows that the refused attempt did not replace the pinned key: the server with key "a" still
    // matches it.
    again->setHostKeyIdentifier(camera);
    EXPECT_EQ(openAndWait(again, password), "credentials asked,open 0");
}

// Result 2 stands for no SSH connection, and in none of these cases are credentials asked for. The
// name "localhost" fails although a server listens on that port, because the tunnel takes an
// address there.
TEST_F(SSHTunnel, UnreachableOrSilentServersFailWithinTheTimeOut) {
    QTcpServer silent;  // accepts, never speaks SSH
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QList<std::pair<const char*, std::pair<QString, quint16>>> cases = {
        {"host name instead of an address", {"localhost", passwordServer->port()}},
        {"nothing listening", {"127.0.0.1", freePort()}},
        {"silent server", {"127.0.0.1", silent.serverPort()}},
    };
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        auto tunnel = TWLSSHTunnel::make(target.first, target.second, "127.0.0.1", sim.port());
        // Keeps the silent server's case short; that server takes the TCP connection, so nothing
        // but the time-out can end the wait.
        tunnel->setTimeout(0.5);
        EXPECT_EQ(openAndWait(tunnel, password), "open 2");
        EXPECT_EQ(tunnel->state(), TWLSSHTunnelState::idle);
    }
    // A connection that was never started writes nothing.
    auto tunnel = TWLSSHTunnel::make("127.0.0.1", passwordServer->port(), "127.0.0.1", sim.port());
    auto connection = tunnel->createTunnelledConnection();
    // The tunnel has not been opened either, so there is no channel to write to. The transport
    // built on this connection turns the -1 into error 1011 and keeps the number in the
    // description.
    EXPECT_EQ(connection->writeData("x"), -1);
    auto transport = PTPIPQueueSSHTunnelTransport::make(connection, std::make_shared<RunloopQueue>());
    const auto result = transport->write("x");
    ASSERT_TRUE(std::holds_alternative<platform::Error>(result));
    EXPECT_EQ(std::get<platform::Error>(result).code, 1011);
    EXPECT_EQ(std::get<platform::Error>(result).userInfo.value(TWLErrorCodeDescriptionKey).toString(),
              QStringLiteral("Write to SSH tunnel failed with error -1"));
}

TEST_F(SSHTunnel, AWriteToAPeerThatStopsReadingFailsWithinTheStepTimeOut) {
    QTcpServer sink;  // takes the forwarded connection and never reads from it
    ASSERT_TRUE(sink.listen(QHostAddress::LocalHost, 0));
    auto tunnel = TWLSSHTunnel::make("127.0.0.1", passwordServer->port(), "127.0.0.1", sink.serverPort());
    tunnel->setTimeout(5);
    ASSERT_EQ(openAndWait(tunnel, password), "credentials asked,open 0");
    auto connection = tunnel->createTunnelledConnection();
    connection->start();
    ASSERT_EQ(connection->state(), TWLSSHTunnelledConnectionState::open);
    // The forwarded connection reaches the sink some time after the channel has opened, and
    // nextPendingConnection gives null until then.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sink.hasPendingConnections(); }));
    QTcpSocket* peer = sink.nextPendingConnection();

    std::optional<testsupport::TestEnvironment> manual(std::in_place);
    // 64 << 20 is 67108864 bytes, meant to be far more than the buffers on the way can take, so
    // the write has to block. It runs on a thread of its own because this one must move the clock.
    auto writing = std::async(std::launch::async, [&] { return connection->writeData(QByteArray(64 << 20, 'w')); });
    // The clock moves on until the write gives up, however late it started
    // waiting; closing the failed channel does not wait for the server.
    bool ended = false;
    // One second of clock time per round against a 5 s time-out, with up to 250 ms of real time
    // for the writer to react. At most 120 rounds, or about 30 s, pass before the test calls it a
    // hang.
    for (int i = 0; i < 120 && !ended; ++i) {
        platform::Clock::shared().advance(platform::seconds(1));
        ended = writing.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready;
    }
    manual.reset();
    // This has to come before the assertion below: leaving the test destroys writing, and the
    // future of a std::async thread waits there until the write has returned.
    if (!ended) peer->abort();  // lets a write that never gives up end, so the test does
    ASSERT_TRUE(ended) << "the write waited for ever";
    EXPECT_EQ(writing.get(), -9);  // LIBSSH2_ERROR_TIMEOUT
    EXPECT_EQ(connection->state(), TWLSSHTunnelledConnectionState::closed);
    EXPECT_TRUE(logged.lines().join('\n').contains("SSH tunnel write did not finish within 5 s"));
    tunnel->closeTunnel();
}

TEST_F(SSHTunnel, ClosingAChannelWhosePeerStoppedReadingDoesNotHoldUpTheOtherChannels) {
    StallThenEcho destination;
    ASSERT_NE(destination.port(), 0);
    auto tunnel = TWLSSHTunnel::make("127.0.0.1", passwordServer->port(), "127.0.0.1", destination.port());
    tunnel->setTimeout(60);  // what a close that waits for the server could take
    ASSERT_EQ(openAndWait(tunnel, password), "credentials asked,open 0");
    auto stalled = tunnel->createTunnelledConnection();
    stalled->start();
    ASSERT_EQ(stalled->state(), TWLSSHTunnelledConnectionState::open);
    // The second connection may start only after this, since the destination stalls whichever
    // connection it accepts first.
    ASSERT_TRUE(testsupport::spinUntil([&] { return destination.accepted() == 1; }));
    auto echo = tunnel->createTunnelledConnection();
    auto received = std::make_shared<Received>();
    auto echoQueue = std::make_shared<RunloopQueue>(QStringLiteral("echo"));
    echo->setDelegate(received, echoQueue);
    echo->start();
    ASSERT_EQ(echo->state(), TWLSSHTunnelledConnectionState::open);
    ASSERT_TRUE(testsupport::spinUntil([&] { return destination.accepted() == 2; }));

    // A write the peer never takes gives up on the clock and fails the
    // channel; the server answers its close only once the peer has taken
    // what it holds, which this peer never does.
    std::optional<testsupport::TestEnvironment> manual(std::in_place);
    auto stuffing = std::async(std::launch::async, [&] { return stalled->writeData(QByteArray(64 << 20, 's')); });
    // Should the test stop early, the clock moves on until the write ends.
    auto endWrite = qScopeGuard([&] {
        for (int i = 0; i < 600 && stuffing.valid() &&
                        stuffing.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++i)
            platform::Clock::shared().advance(platform::seconds(60));
    });
    auto gaveUp = [&] { return logged.lines().join('\n').contains("did not finish"); };
    for (int i = 0; i < 120 && !gaveUp(); ++i) {  // however late the write started waiting
        platform::Clock::shared().advance(platform::seconds(30));
        // Each round adds 30 s to the clock, so two rounds after the write began waiting cover its
        // 60 s time-out.
        testsupport::spinUntil(gaveUp, 250);
    }
    ASSERT_TRUE(gaveUp()) << "the write waited for ever: " << logged.lines().join('\n').toStdString();
    ASSERT_EQ(stuffing.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "closing the failed channel waited for the server";
    EXPECT_EQ(stuffing.get(), -9);  // LIBSSH2_ERROR_TIMEOUT
    EXPECT_EQ(stalled->state(), TWLSSHTunnelledConnectionState::closed);
    manual.reset();

    // The other channel goes on at once.
    auto writing = std::async(std::launch::async, [&] { return echo->writeData("ping"); });
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the write was held up";
    EXPECT_EQ(writing.get(), 4);
    ASSERT_TRUE(testsupport::spinUntil([&] { return received->all() == "ping"; }, 10000)) << received->all().constData();
    // The failed channel is no longer listed, although the server has not answered its close; just
    // the echoing one is left.
    EXPECT_EQ(tunnel->tunnels().size(), 1);

    // Closing the tunnel does not wait for the channel still closing either.
    auto closing = std::async(std::launch::async, [&] { tunnel->closeTunnel(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(echo->state(), TWLSSHTunnelledConnectionState::closed);
}

// The range is 50000 to 65534, yet a fresh counter begins at 50001. So 50000 first appears after
// the wrap, and 65535 is not used.
TEST(SSHTunnelConnection, OriginatingPortsCountUpFrom50001AndWrapTo50000) {
    TWLSSHTunnelledConnection::LocalPortCounter counter;
    EXPECT_EQ(counter.next(), 50001);
    EXPECT_EQ(counter.next(), 50002);
    quint16 last = 0;
    for (int i = 50003; i <= 65534; ++i) last = counter.next();
    EXPECT_EQ(last, 65534);
    EXPECT_EQ(counter.next(), 50000);
    EXPECT_EQ(counter.next(), 50001);
    // The process-wide counter follows the same sequence.
    const quint16 first = TWLSSHTunnelledConnection::createLocalPort();
    EXPECT_GE(first, 50000);
    EXPECT_EQ(TWLSSHTunnelledConnection::createLocalPort(), first == 65534 ? 50000 : first + 1);
}

}  // namespace
