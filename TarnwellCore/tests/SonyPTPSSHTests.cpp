// The Sony SSH login: the transport's first step against a real sshd on the
// simulator's address, forwarding to the simulator's PTP/IP port. Skipped
// where sshd cannot run (not root, not installed).

#include "SonyPTPTestSupport.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"
#include "testsupport/sonyptp/SonySSHServer.h"

using namespace sonyptptest;
using testsupport::sonyptp::SonySSHServer;

namespace {

// Adds an sshd on the simulator's address and a log recorder to the base fixture. A test sets its
// passwords with answerWith and then calls connectAnswering, which plays the user.
class SonyPTPSSHTest : public SonyPTPTest {
protected:
    void SetUp() override {
        const QString reason = SonySSHServer::prepare();
        // Skipping returns from SetUp before the observer is added, so logToken stays 0 and
        // TearDown knows to stop early.
        if (!reason.isEmpty()) GTEST_SKIP() << "sshd cannot run here: " << reason.toStdString();
        auto profile = Simulator::a7sIII();
        profile.sshSupport = true;
        // An ASSERT inside start leaves start alone. This wrapper ends SetUp as well, before the
        // lines below use a null simulator or service.
        ASSERT_NO_FATAL_FAILURE(start(profile));
        ASSERT_TRUE(server.start(simulator->address(), SonySSHServer::hostKey("a")));
        service->setSSHPort(server.port());
        service->setSSHForwardingHost(simulator->address());
        // Lines can be logged from other threads, hence the lock. The observer captures this, so
        // it has to be removed before the fixture goes away.
        logToken = TWLLog::addObserver([this](TWLLogFlag, const QString& line) {
            std::lock_guard guard(logLock);
            logLines << line;
        });
        previousLevel = TWLLog::level();
        // The most detailed level is on during the test, so the password check in TearDown covers
        // verbose lines too.
        TWLLog::setLevel(TWLLogLevel::Verbose);
    }
    void TearDown() override {
        if (!logToken) return;
        TWLLog::removeObserver(logToken);
        TWLLog::setLevel(previousLevel);
        {
            std::lock_guard guard(logLock);
            EXPECT_FALSE(logLines.join('\n').contains(SonySSHServer::password)) << "the password was logged";
        }
        // The pinned key outlives the transport, as ChangedHostKeyIsRefused relies on, and would
        // otherwise carry over into the next test. This has to come before the base TearDown,
        // because identifier() reads the service that is reset there.
        if (service) TWLSSHTunnel::forgetHostKey(identifier());
        server.stop();
        SonyPTPTest::TearDown();
    }
    QString identifier() const {
        return TWLCameraAuthenticationContext::authenticationIdentifierFromManufacturer(
            service->manufacturer(), service->rawModel(), service->serialNumber());
    }
    // Answers every credential request with the given passwords in turn.
    void answerWith(QStringList passwords) {
        answers = std::move(passwords);
    }
    // Answers login requests while the main loop spins and returns the first outcome, or -1 if
    // none came within 30 seconds. Requests beyond the prepared passwords are cancelled. The
    // counter starts at 0 on each call, so contexts and outcomes must be cleared before connecting
    // a second time.
    int connectAnswering() {
        beginConnect();
        int answered = 0;
        const bool done = testsupport::spinUntil(
            [&] {
                while (answered < contexts.size()) {
                    const auto& c = contexts[answered];
                    if (answered < answers.size())
                        c->submitUserName(SonySSHServer::user, answers[answered]);
                    else
                        c->submitCancellation();
                    ++answered;
                }
                return !outcomes.isEmpty();
            },
            30000);
        EXPECT_TRUE(done);
        return outcomes.value(0, -1);
    }
    // Lines that are exactly `line`.
    int loggedCount(const QString& line) {
        std::lock_guard guard(logLock);
        return int(logLines.count(line));
    }

    SonySSHServer server;
    QStringList answers;
    std::mutex logLock;
    QStringList logLines;
    int logToken = 0;
    TWLLogLevel previousLevel{};
};

}  // namespace

TEST_F(SonyPTPSSHTest, RightCredentialsOpenTheTunnel) {
    answerWith({SonySSHServer::password});
    EXPECT_EQ(connectAnswering(), 0);
    ASSERT_EQ(contexts.size(), 1);
    EXPECT_EQ(int(contexts.first()->type()), 1);
    EXPECT_FALSE(contexts.first()->previousSubmissionRejected());
    EXPECT_EQ(contexts.first()->authenticationIdentifier(), identifier());
    // The resolved callback may still wait on the main queue when the outcome arrives, so the
    // queue is drained before the count is checked.
    drainMain();
    EXPECT_EQ(resolved, 1);
    EXPECT_TRUE(transport->sshTunnel());
    EXPECT_EQ(simulator->connectPhases(), (QList<quint32>{1, 2, 3}));
    EXPECT_TRUE(TWLSSHTunnel::pinnedHostKeyFingerprint(identifier()));
}

// Each rejected password leads to a new context marked as a retry, until the third rejection ends
// the attempt with 1028. There is no fourth request.
TEST_F(SonyPTPSSHTest, ThreeRejectedLoginsFail) {
    answerWith({"wrong-1", "wrong-2", "wrong-3"});
    EXPECT_EQ(connectAnswering(), 1028);
    ASSERT_EQ(contexts.size(), 3);
    EXPECT_FALSE(contexts[0]->previousSubmissionRejected());
    EXPECT_TRUE(contexts[1]->previousSubmissionRejected());
    EXPECT_TRUE(contexts[2]->previousSubmissionRejected());
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(loggedCount(QStringLiteral("SonyPTPIPTransport: Sony auth #%1 failed.").arg(n)), 1) << n;
    EXPECT_FALSE(transport->sshTunnel());
}

TEST_F(SonyPTPSSHTest, CancellingTheLoginEndsTheAttempt) {
    answerWith({});
    EXPECT_EQ(connectAnswering(), 1004);
    EXPECT_EQ(contexts.size(), 1);
    // Draining first gives a late resolved callback the chance to show up, so the 0 below means
    // that none was queued.
    drainMain();
    EXPECT_EQ(resolved, 0);
    EXPECT_FALSE(transport->sshTunnel());
}

// The service still holds the port of the stopped server. The connection fails before a login is
// requested, so the prepared password stays unused.
TEST_F(SonyPTPSSHTest, UnreachableServerFailsAtOnce) {
    server.stop();
    answerWith({SonySSHServer::password});
    EXPECT_EQ(connectAnswering(), 1002);
    EXPECT_TRUE(contexts.isEmpty());
}

TEST_F(SonyPTPSSHTest, ChangedHostKeyIsRefused) {
    answerWith({SonySSHServer::password});
    ASSERT_EQ(connectAnswering(), 0);
    // With device empty, beginConnect builds a new device and transport. The old outcome has to go
    // as well, or the next wait would end at once with the earlier 0.
    device.reset();
    transport.reset();
    outcomes.clear();
    contexts.clear();

    SonySSHServer other;
    // The second server has another port but the same address. The refusal shows that the pin
    // follows the camera's identifier and not the port.
    ASSERT_TRUE(other.start(simulator->address(), SonySSHServer::hostKey("b")));
    service->setSSHPort(other.port());
    EXPECT_EQ(connectAnswering(), 1002);
    EXPECT_TRUE(contexts.isEmpty()) << "no credentials go to a server with another key";
}
