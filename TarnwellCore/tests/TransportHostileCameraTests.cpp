// The PTP/IP transport against a camera that misbehaves: channels that close
// one after the other, silence, answers nobody asked for, answers glued to
// the handshake, oversized data phases and broken framing. Every request
// ends, with its answer or an error.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "TransportTestSupport.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"
#include "testsupport/TestEnvironment.h"

#include <arpa/inet.h>
#include <mutex>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <optional>

using namespace TarnwellCore;
using testsupport::PTPIPCameraSimulator;
using testsupport::PTPIPTestTransport;
using transporttest::Log;
namespace raw = testsupport::ptpip;
using Channel = PTPIPCameraSimulator::Channel;
using Reply = PTPIPCameraSimulator::Reply;

namespace {

// Request outcomes and delegate calls share one log and are delivered on the one queue q. Where
// the order between them is not part of what is tested, the tests sort the lines before comparing.
class HostileCamera : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        logToken = TWLLog::addObserver([this](TWLLogFlag, const QString& line) { logged.add(line); });
    }
    void TearDown() override {
        TWLLog::removeObserver(logToken);
        // Disconnecting runs on the transport's queue and is waited for. Draining q afterwards
        // lets outstanding callbacks, which capture the fixture, finish before it is destroyed.
        if (transport) transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
        q->sync([] {});
        env.reset();
    }

    void connect(PTPIPCameraSimulator& camera) {
        transport = std::make_shared<PTPIPTestTransport>(camera.host(), camera.port(), delegate, q);
        // Connecting includes OpenSession, so the simulator has already recorded one request when
        // a test sends its first command.
        ASSERT_EQ(transport->connectAndWait(), std::nullopt);
    }

    // The outcome goes to the log as "<name> <code or error>".
    void send(const QString& name, quint16 code) {
        // Returns before the request is written. Two calls in a row keep their order, since both
        // blocks go to the transport's queue.
        transport->transportQueue()->async([this, name, code] {
            transport->writeRequest(
                TWLPTPMessage::requestWithCommand(code), nullptr,
                [this, name](const std::optional<TWLPTPMessage>& r, const std::optional<platform::Error>& e) {
                    // The response code is hexadecimal and the parameter decimal, so code 0x2001
                    // with parameter 7 sent as "first" reads "first 2001 7".
                    log.add(name + " " +
                            (e ? QStringLiteral("error %1").arg(e->code)
                               : QStringLiteral("%1 %2").arg(r->responseCode(), 0, 16).arg(r->firstParameter())));
                },
                q);
        });
    }
    template <class F>
    auto onTransport(F&& f) {
        return transport->transportQueue()->syncResult(std::forward<F>(f));
    }
    void settle() { transporttest::settle(*transport, q); }
    // Settling first lets data already received be handled, and waits begin, before the clock
    // moves; settling again runs what became due. A test with its own transport passes it as t,
    // because the fixture's pointer is null there.
    void advance(double seconds, TWLPTPIPTransport* t = nullptr) {
        transporttest::settle(t ? *t : *transport, q);
        platform::Clock::shared().advance(platform::seconds(seconds));
        transporttest::settle(t ? *t : *transport, q);
    }

    std::optional<testsupport::TestEnvironment> env;
    PTPIPCameraSimulator sim;
    platform::DispatchQueuePtr q = platform::DispatchQueue::serial(QStringLiteral("hostile-test"));
    Log log;
    Log logged;
    int logToken = 0;
    std::shared_ptr<transporttest::DelegateLog> delegate = std::make_shared<transporttest::DelegateLog>(
        log, [](const TWLPTPMessage& m) { return QString::number(m.command(), 16); });
    std::shared_ptr<PTPIPTestTransport> transport;
};

TEST_F(HostileCamera, AfterOneChannelFailsNewRequestsEndAtOnce) {
    connect(sim);
    sim.dropChannel(Channel::Event);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.lines(), QStringList({"failure 1002"}));
    // The command channel is still open, but the connection has failed.
    send("after", 0x1001);
    ASSERT_TRUE(log.waitFor(2));
    // Holds on to the command channel's queue so that its end can still be observed after the
    // failed transport has dealt with it. The second drop must not produce another failure line.
    const auto command = onTransport([&] { return transport->mainPTPQueue(); });
    sim.dropChannel(Channel::Command);
    ASSERT_TRUE(testsupport::spinUntil([&] { return command->ended(); }));
    settle();
    EXPECT_EQ(log.lines(), QStringList({"failure 1002", "after error 1002"}));
    EXPECT_EQ(sim.requests().size(), 1) << "only OpenSession reached the camera";
    EXPECT_EQ(onTransport([&] { return transport->waitingResponseCount(); }), 0u);
}

TEST_F(HostileCamera, ASilentCameraTimesOutUnlessItsBytesKeepComing) {
    connect(sim);
    sim.setHandler(0x1001, [](const auto&) { return Reply::silence(); });
    send("silent", 0x1001);
    send("queued", 0x1001);  // its time counts while it waits behind the first
    // The two requests are OpenSession and "silent"; "queued" has not reached the camera, as it
    // waits for the first answer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 2; }));
    advance(20);
    sim.sendEvent(Channel::Command, 0x4001);  // command-channel bytes restart the wait
    // The event must have been handled before the clock moves, or the wait would not yet have
    // restarted.
    ASSERT_TRUE(log.waitFor(1));
    advance(20);
    EXPECT_EQ(log.lines(), QStringList({"event 4001"}));
    // Now 30 s have passed since the event and 50 s since the requests. The previous step, at 40 s
    // after the requests but 20 s after the event, had to pass without a time-out.
    advance(10);
    ASSERT_TRUE(log.waitFor(4));
    settle();
    QStringList lines = log.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, QStringList({"event 4001", "failure 1014", "queued error 1014", "silent error 1014"}));
    // OpenSession took transaction 0, so the silent command is request 1.
    EXPECT_TRUE(logged.lines().join('\n').contains("No answer from the camera for request 1 within 30 s"));
    EXPECT_EQ(onTransport([&] { return transport->waitingResponseCount(); }), 0u);
    send("later", 0x1001);
    ASSERT_TRUE(log.waitFor(5));
    // The code is 1002 and no longer 1014: the time-out ended the connection, so a new request is
    // refused without waiting for its own.
    EXPECT_EQ(log.lines().last(), QStringLiteral("later error 1002"));
}

TEST_F(HostileCamera, UnclaimedResponsesAreKeptUpToALimitOldestDroppedFirst) {
    connect(sim);
    QByteArray flood;
    // Sends 200 answers with IDs 1000 to 1199, each carrying its ID as parameter. With a limit of
    // 64, the 65th answer, 1064, pushes out 1000, and 1136 to 1199 remain at the end.
    for (quint32 id = 1000; id < 1200; ++id) flood += raw::responsePacket(0x2001, id, {id});
    flood += raw::eventPacket(0x4002, 0);  // marks the end of the flood
    sim.sendRaw(Channel::Command, flood);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(onTransport([&] { return transport->storedResponseCount(); }), TWLPTPIPTransport::maximumStoredResponses);
    EXPECT_TRUE(logged.lines().join('\n').contains(
        "Dropped the unclaimed response for command ID 1000: more than 64 kept."));
    // The newest are kept and still reach their requests.
    transport->transportQueue()->sync([&] { transport->setPtpTransactionId(1199); });
    send("newest", 0x1001);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.lines().last(), QStringLiteral("newest 2001 1199"));
}

TEST_F(HostileCamera, ADataPhaseAnnouncedOverTheDefaultCapFailsTheChannel) {
    connect(sim);
    // This is 536870913 bytes, one more than 512 MiB. Just three bytes of data follow, so the
    // failure must come from the announced length and not from what was received.
    const quint64 announced = (quint64(512) << 20) + 1;
    sim.setHandler(0x1009, [announced](const PTPIPCameraSimulator::Request& r) {
        Reply reply;
        reply.raw = raw::startDataPacket(r.transactionId, announced, true) + raw::dataPacket(r.transactionId, "abc");
        return reply;
    });
    send("large", 0x1009);
    ASSERT_TRUE(log.waitFor(2));
    QStringList lines = log.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, QStringList({"failure 1011", "large error 1011"}));
}

// OpenSession's answer (transaction 0) reaches the host before it is asked,
// in the ways a camera's writes can fall on the wire.
TEST_F(HostileCamera, AnAnswerThatComesEarlyStillOpensTheSessionAndHoldsBackNothing) {
    const QByteArray answer = raw::responsePacket(0x2001, 0);
    struct Case {
        const char* name;
        QByteArray gluedToAck;               // in the Init Command Ack's write
        QByteArray onceEventChannelIsUp;     // on the command channel, before OpenSession goes out
        std::optional<QByteArray> whenAsked;  // sent when OpenSession arrives (none: silence)
        QStringList events;
    };
    // The cuts fall on both sides of the 8-byte packet header: 5 bytes end inside it, while 9
    // bytes end one byte past it and leave the body to arrive in two more pieces.
    const QList<Case> cases = {
        {"glued to the ack", answer, {}, std::nullopt, {}},
        {"split mid-header, the rest when asked", answer.left(5), {}, answer.mid(5), {}},
        {"split mid-header, the rest before it is asked", answer.left(5), answer.mid(5), std::nullopt, {}},
        {"before the request is sent", {}, answer, std::nullopt, {}},
        {"two packets in one write", answer + raw::eventPacket(0x4001, 0), {}, std::nullopt, {"event 4001"}},
        {"an event glued to the ack, the answer in pieces",
         raw::eventPacket(0x4001, 0) + answer.left(9), answer.mid(9, 3), answer.mid(12), {"event 4001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        PTPIPCameraSimulator::Options options;
        options.afterInitCommandAck = c.gluedToAck;
        options.afterInitEventAck = c.onceEventChannelIsUp;
        PTPIPCameraSimulator eager(options);
        eager.setHandler(0x1002, [&c](const auto&) {
            // When the whole answer has already been sent, a further one would stay unclaimed and
            // spoil the check for zero stored responses.
            if (!c.whenAsked) return Reply::silence();
            Reply r;
            r.raw = *c.whenAsked;
            return r;
        });
        eager.setHandler(0x1001, [](const auto&) { return Reply::ok({7}); });
        connect(eager);
        send("first", 0x1001);
        // The second command shows whether the early answer was properly matched: an OpenSession
        // still counted as pending would hold back the commands behind it.
        send("second", 0x1001);
        ASSERT_TRUE(log.waitFor(2 + int(c.events.size())));
        QStringList expected = c.events + QStringList({"first 2001 7", "second 2001 7"});
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(transport->mainPTPQueue()->numberOfPendingResponses(), 0);
        EXPECT_EQ(onTransport([&] { return transport->storedResponseCount(); }), 0u);
        // The simulator is local to the loop, so the connection is closed before it goes. Clearing
        // the pointer keeps TearDown from disconnecting this transport again.
        transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
        transport.reset();
    }
}

TEST_F(HostileCamera, EveryConnectionOpensItsSessionWithTheAnswerGluedToTheAck) {
    PTPIPCameraSimulator::Options options;
    options.afterInitCommandAck = raw::responsePacket(0x2001, 0);
    PTPIPCameraSimulator eager(options);
    eager.setHandler(0x1002, [](const auto&) { return Reply::silence(); });
    int opened = 0;
    // Whether the glued answer is read before or after OpenSession is registered depends on
    // timing, so the connect is repeated many times to meet both orders. OpenSession itself gets
    // silence, which leaves the glued answer as the one way to succeed.
    for (int i = 0; i < 200; ++i) {
        auto connecting = std::make_shared<PTPIPTestTransport>(eager.host(), eager.port(), delegate, q);
        const auto error = connecting->connectAndWait();
        if (!error) ++opened;
        else ADD_FAILURE() << "connection " << i << " failed with " << error->code;
        connecting->transportQueue()->sync([&] { connecting->disconnectFromHost(nullptr, nullptr); });
    }
    EXPECT_EQ(opened, 200);
}

TEST_F(HostileCamera, WaitersHearTheErrorOfTheChannelThatFailed) {
    connect(sim);
    sim.setHandler(0x1001, [](const auto&) { return Reply::silence(); });
    send("waiting", 0x1001);
    // The count of 2, OpenSession and "waiting", ensures that the request is outstanding when the
    // broken packet arrives. It must then end with the framing error 1011, not a general 1002.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 2; }));
    sim.sendRaw(Channel::Command, QByteArray::fromHex("0400000007000000"));  // length below the header
    ASSERT_TRUE(log.waitFor(2));
    settle();
    QStringList lines = log.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, QStringList({"failure 1011", "waiting error 1011"}));
}


// A loopback port whose connections are taken (the kernel's backlog) and
// never answered.
class SilentPeer {
public:
    // Assigned in the body because the default initialisers have run by then. In an initialiser
    // list, fd_ would be set first and the default of port_ would then overwrite the port with 0.
    SilentPeer() { fd_ = transporttest::listenOnLoopback(&port_); }
    ~SilentPeer() { ::close(fd_); }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

TEST_F(HostileCamera, ACameraSilentAfterAnInitRequestFailsTheConnectWithATimeout) {
    struct Case {
        const char* silentAfter;
        int channelsToCamera;  // the channels opened before the silent one
    };
    // With 0 the first channel already goes to the silent peer. With 1 the command channel reaches
    // the simulator and the event channel, opened second, meets the silence.
    for (const Case c : {Case{"Init Command Request", 0}, Case{"Init Event Request", 1}}) {
        SCOPED_TRACE(c.silentAfter);
        SilentPeer silent;
        ASSERT_NE(silent.port(), 0);
        PTPIPCameraSimulator camera;
        auto connecting = std::make_shared<PTPIPTestTransport>(camera.host(), camera.port(), delegate, q);
        auto opened = std::make_shared<std::atomic<int>>(0);
        // The factory stores the channel on another thread while the test thread polls for it.
        std::mutex silentMutex;
        std::shared_ptr<PTPIPQueue> silentChannel;
        connecting->setChannelFactory([&camera, &silent, &silentMutex, &silentChannel, opened, c] {
            if ((*opened)++ < c.channelsToCamera) return PTPIPQueue::connectToHost(camera.host(), camera.port());
            auto channel = PTPIPQueue::connectToHost(QStringLiteral("127.0.0.1"), silent.port());
            std::lock_guard lock(silentMutex);
            silentChannel = channel;
            return channel;
        });
        // The wait here is only the test's guard; the connect must end on the clock.
        auto outcome = std::async(std::launch::async, [&] { return connecting->connectAndWait(30000); });
        // The clock moves only once the request is written and its time-out runs.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard lock(silentMutex);
            return silentChannel && silentChannel->responseTimeoutArmed();
        }));
        // The first step passes the write time-out, which must not end the connect. The two steps
        // add up to one second less than the request time-out, 29 s of 30, and the final 1.5 s go
        // past it.
        advance(PTPIPQueue::writeTimeoutSeconds + 1, connecting.get());
        advance(TWLPTPIPTransport::defaultRequestTimeoutSeconds - PTPIPQueue::writeTimeoutSeconds - 2,
                connecting.get());
        EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "ended before its time";
        advance(1.5, connecting.get());
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const auto error = outcome.get();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, rawValue(TWLErrorCode::Timeout));
        connecting->transportQueue()->sync([&] { connecting->disconnectFromHost(nullptr, nullptr); });
    }
}

}  // namespace
