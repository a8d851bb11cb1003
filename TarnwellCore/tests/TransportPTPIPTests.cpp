// The PTP/IP transport against the loopback camera simulator: handshakes,
// the exact bytes of requests, response matching with data phases, events
// from both channels, and failures.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "TransportTestSupport.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"
#include "testsupport/TestEnvironment.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <optional>

using namespace TarnwellCore;
using testsupport::PTPIPCameraSimulator;
using testsupport::PTPIPTestTransport;
using transporttest::Log;
namespace raw = testsupport::ptpip;
using Channel = PTPIPCameraSimulator::Channel;
using Reply = PTPIPCameraSimulator::Reply;

namespace {

// Runs a PTP/IP transport against a loopback camera simulator and checks both ends: the bytes and
// requests the simulator recorded, and the outcomes the transport reported. The fixture connects
// in SetUp, so a test starts with the session open and OpenSession already counted as one request.
// Requests are written on the transport queue, their completions run on the serial queue q, and
// completions and delegate events become text lines in one log. Most checks wait for a number of
// lines and compare the text, so the format built by describe is part of the expectations.
QString describe(const TWLPTPMessage& m) {
    QStringList params;
    for (quint32 p : m.parameters().value_or(QList<quint32>())) params << QString::number(p);
    return QStringLiteral("type %1 code %2 params [%3] data %4")
        .arg(m.type())
        .arg(m.command(), 0, 16)
        .arg(params.join(','))
        .arg(m.dataPhase() ? QString::number(m.dataPhase()->size()) : QStringLiteral("none"));
}

class PTPIPTransport : public ::testing::Test {
protected:
    void SetUp() override {
        transport = std::make_shared<PTPIPTestTransport>(sim.host(), sim.port(), delegate, q);
        ASSERT_EQ(transport->connectAndWait(), std::nullopt);
    }
    void TearDown() override {
        transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
        // Completions already on their way still find the fixture.
        transport->transportQueue()->sync([] {});
        // Drained after the transport queue, because completions are handed to q from there; in
        // the reverse order one could still arrive later and log through a fixture being torn
        // down.
        q->sync([] {});
        env.reset();
    }

    // Sends a request on the transport queue; its outcome goes to the log as `name ...`.
    void send(const QString& name, TWLPTPMessage message) {
        // The message and name are copied into the block, since send returns before it has run.
        // Calls made one after another are expected to go out in that order, which the tests with
        // several requests rely on.
        transport->transportQueue()->async([this, name, message] {
            transport->writeRequest(
                message, nullptr,
                [this, name](const std::optional<TWLPTPMessage>& r, const std::optional<platform::Error>& e) {
                    log.add(name + " " + (e ? QStringLiteral("error %1").arg(e->code) : describe(*r)));
                },
                q);
        });
    }

    quint32 transactionId() {
        return transport->transportQueue()->syncResult([&] { return transport->ptpTransactionId(); });
    }

    std::optional<testsupport::TestEnvironment> env;  // for the tests that move the clock
    PTPIPCameraSimulator sim;
    platform::DispatchQueuePtr q = platform::DispatchQueue::serial(QStringLiteral("transport-test"));
    // Declared before delegate, whose initialiser uses it. Members are destroyed in reverse, so
    // the fixture lets go of the transport first and the log outlives it.
    Log log;
    std::shared_ptr<transporttest::DelegateLog> delegate = std::make_shared<transporttest::DelegateLog>(log, describe);
    std::shared_ptr<PTPIPTestTransport> transport;
};

TEST_F(PTPIPTransport, HandshakesOpenBothChannelsAndTheSession) {
    EXPECT_EQ(sim.initialisedChannels(Channel::Command), 1);
    EXPECT_EQ(sim.initialisedChannels(Channel::Event), 1);
    EXPECT_EQ(sim.hostName(), QStringLiteral("Tarnwell Test Host"));
    // The connection number the camera assigns in the handshake serves as session id on both
    // sides, and is also the parameter of OpenSession checked below.
    EXPECT_EQ(transport->sessionId(), sim.options().connectionNumber);
    EXPECT_EQ(transport->deviceHostName(), sim.options().name);
    EXPECT_TRUE(sim.sessionOpen());
    EXPECT_EQ(sim.sessionId(), sim.options().connectionNumber);
    // OpenSession was the first request: transaction id 0.
    const QByteArray command = sim.receivedBytes(Channel::Command);
    EXPECT_TRUE(command.endsWith(raw::operationRequestPacket(0x1002, 0, {sim.options().connectionNumber})));
}

TEST_F(PTPIPTransport, RequestsGoOutByteForByte) {
    struct Case {
        const char* name;
        TWLPTPMessage request;
        bool trailer;
        QList<qsizetype> packetSizes;
        QByteArray expected;  // for transaction id 1
    };
    const QByteArray ten = "0123456789";
    // A request takes 18 bytes: length 4, packet type 4, data phase 4, code 2, transaction id 4.
    // Two parameters add 8, giving 26. A start-data packet has a 12-byte header and an 8-byte
    // length, 20 in all, or 24 with the trailing zero. The end-data packet carries the ten bytes
    // after its 12-byte header, hence 22.
    const QList<Case> cases = {
        {"no parameters, no data", TWLPTPMessage::requestWithCommand(0x1001), true, {18},
         QByteArray::fromHex("120000000600000001000000011001000000")},
        {"two parameters", TWLPTPMessage::requestWithCommand(0x1008, QList<quint32>{0x10001, 2}), true, {26},
         raw::operationRequestPacket(0x1008, 1, {0x10001, 2})},
        {"data-out with trailer", TWLPTPMessage(1, 0x100C, std::nullopt, ten), true, {18, 24, 22},
         raw::operationRequestPacket(0x100C, 1, {}, true) + raw::startDataPacket(1, 10, true) +
             raw::endDataPacket(1, ten)},
        {"data-out without trailer", TWLPTPMessage(1, 0x100C, std::nullopt, ten), false, {18, 20, 22},
         raw::operationRequestPacket(0x100C, 1, {}, true) + raw::startDataPacket(1, 10, false) +
             raw::endDataPacket(1, ten)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each request uses up an id, so it is put back to 1 to match the expected bytes.
        transport->transportQueue()->sync([&] { transport->setPtpTransactionId(1); });
        transport->setTrailingZeroInStartData(c.trailer);
        sim.clearRecords();
        log.clear();
        send("r", c.request);
        ASSERT_TRUE(log.waitFor(1));
        // No handler is set for these codes, so the simulator answers 0x2005. Having the answer
        // also means that the camera has read the request, so its byte record can be compared.
        EXPECT_EQ(log.lines().first(), QStringLiteral("r type 3 code 2005 params [] data none"));
        const QByteArray bytes = sim.receivedBytes(Channel::Command);
        EXPECT_EQ(bytes.toHex(), c.expected.toHex());
        // Walks the record packet by packet: for data-out with the trailer, lengths are read at
        // offsets 0, 18 and 42, and the walk ends at 64. Ending exactly at the size of the record
        // rules out extra bytes.
        qsizetype total = 0;
        for (qsizetype s : c.packetSizes) {
            EXPECT_EQ(raw::readU32(bytes, total), quint32(s));
            total += s;
        }
        EXPECT_EQ(total, bytes.size());
    }
    // After 0xFFFFFFFF comes 0.
    transport->transportQueue()->sync([&] { transport->setPtpTransactionId(0xFFFFFFFF); });
    sim.clearRecords();
    log.clear();
    send("a", TWLPTPMessage::requestWithCommand(0x1001));
    send("b", TWLPTPMessage::requestWithCommand(0x1001));
    ASSERT_TRUE(log.waitFor(2));
    ASSERT_EQ(sim.requests().size(), 2);
    EXPECT_EQ(sim.requests()[0].transactionId, 0xFFFFFFFFu);
    EXPECT_EQ(sim.requests()[1].transactionId, 0u);
}

TEST_F(PTPIPTransport, MatchesResponsesWithTheirDataPhases) {
    QByteArray object(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // Random content makes a lost, repeated or misplaced chunk show up in the byte comparison at
    // the end.
    for (char& c : object) c = char(QRandomGenerator::global()->generate());
    sim.setHandler(0x1009, [&](const auto& r) {
        Reply reply = Reply::withData(object);
        // params.value(0) gives 0 when the request has no parameter, as in the last request of
        // this test, so the handler serves both.
        reply.params = {r.params.value(0), 7};
        return reply;
    });
    const QByteArray info = QByteArray(5000, 'i');
    sim.setHandler(0x100C, [](const auto& r) { return Reply::ok({quint32(r.dataOut.size())}); });
    // An empty data phase is not the same as none: describe must print "data 0" here, whereas the
    // put, answered without data, prints "data none".
    sim.setHandler(0x1014, [](const auto&) { return Reply::withData({}); });

    // All three are sent without waiting in between, so each answer has to find its own request:
    // 42 must come back to get and the size 5000 to put.
    send("get", TWLPTPMessage::requestWithCommand(0x1009, QList<quint32>{42}));
    send("put", TWLPTPMessage(1, 0x100C, QList<quint32>{1, 2}, info));
    send("empty", TWLPTPMessage::requestWithCommand(0x1014));
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("get type 3 code 2001 params [42,7] data %1").arg(object.size()),
                                        "put type 3 code 2001 params [5000] data none",
                                        "empty type 3 code 2001 params [] data 0"}));
    ASSERT_EQ(sim.requests().size(), 4);  // with OpenSession
    EXPECT_TRUE(sim.requests()[2].dataOut == info);
    EXPECT_EQ(sim.requests()[2].params, QList<quint32>({1, 2}));

    // The data itself, byte for byte.
    std::optional<QByteArray> received;
    transport->transportQueue()->async([&] {
        transport->writeRequest(TWLPTPMessage::requestWithCommand(0x1009), nullptr,
                                [&](const auto& r, const auto&) { received = r->dataPhase(); }, q);
    });
    // received is written on q and polled on q as well, so the test thread does not race with the
    // completion.
    ASSERT_TRUE(testsupport::spinUntil([&] { return q->syncResult([&] { return received.has_value(); }); }));
    EXPECT_TRUE(*received == object);
}

TEST_F(PTPIPTransport, EventsFromBothChannelsReachTheDelegate) {
    sim.sendEvent(Channel::Event, 0x4002, {0x10001});
    ASSERT_TRUE(log.waitFor(1));
    sim.sendEvent(Channel::Command, 0x4004, {1, 2});
    ASSERT_TRUE(log.waitFor(2));
    sim.sendRaw(Channel::Event, raw::responsePacket(0x2001, 5, {9}));  // any packet of the event channel is an event
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.lines(), QStringList({"event type 4 code 4002 params [65537] data none",
                                        "event type 4 code 4004 params [1,2] data none",
                                        "event type 3 code 2001 params [9] data none"}));
    // The response packet with id 5 was taken as an event, so it must not also be kept as an
    // answer to some request.
    EXPECT_EQ(transport->transportQueue()->syncResult([&] { return transport->storedResponseCount(); }), 0u);
}

TEST_F(PTPIPTransport, ADisconnectInsideADataPhaseFailsEveryWaiterAndTheDelegateOnce) {
    // The connection drops after 1 MiB of the 4 MiB data phase, while the two later requests are
    // still waiting.
    sim.setHandler(0x1009, [](const auto&) {
        Reply r = Reply::withData(QByteArray(4 * 1024 * 1024, 'o'));
        r.dropAfterDataBytes = 1024 * 1024;
        return r;
    });
    send("waiting", TWLPTPMessage::requestWithCommand(0x1009));
    send("queued 1", TWLPTPMessage::requestWithCommand(0x1001));
    send("queued 2", TWLPTPMessage::requestWithCommand(0x1001));
    ASSERT_TRUE(log.waitFor(4));
    transporttest::settle(*transport, q);  // nothing is reported twice
    QStringList lines = log.lines();
    // Sorted, as the test fixes which four lines appear and not the order between completions and
    // delegate.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, QStringList({"failure 1002", "queued 1 error 1002", "queued 2 error 1002", "waiting error 1002"}));
    EXPECT_EQ(transactionId(), 0u);
    EXPECT_EQ(transport->transportQueue()->syncResult([&] { return transport->waitingResponseCount(); }), 0u);
}

TEST_F(PTPIPTransport, AResetFailsWaitersOnceAndForgetsStoredResponses) {
    sim.setHandler(0x1009, [](const auto&) { return Reply::silence(); });
    send("silent", TWLPTPMessage::requestWithCommand(0x1009));
    // OpenSession plus the silent request, which therefore has id 1; an answer with id 0 matches
    // no waiter and is stored.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 2; }));
    // The camera answers the silent request with a stale transaction id 0.
    sim.sendRaw(Channel::Command, raw::responsePacket(0x2019, 0));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return transport->transportQueue()->syncResult([&] { return transport->storedResponseCount(); }) == 1; }));
    // Were the stored answer to survive the reset, the next request, using id 0 again, would be
    // given its 0x2019.
    transport->transportQueue()->sync([&] { transport->resetState(); });
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(transactionId(), 0u);
    send("after reset", TWLPTPMessage::requestWithCommand(0x1001));  // transaction id 0 again
    ASSERT_TRUE(log.waitFor(2));
    transporttest::settle(*transport, q);
    // The 0x2005 shows that the stale answer was gone. There is no "failure" line, so a reset is
    // not reported to the delegate as a lost connection is.
    EXPECT_EQ(log.lines(), QStringList({"silent error 1002", "after reset type 3 code 2005 params [] data none"}));
}

}  // namespace

namespace {

TEST_F(PTPIPTransport, ALateAnswerArrivesOnceTheCameraIsReady) {
    env.emplace();  // manual time until the fixture's tear-down
    sim.setHandler(0x1001, [](const auto&) {
        Reply r = Reply::ok({3});
        r.delay = platform::seconds(29.5);  // just inside the request time-out
        return r;
    });
    send("late", TWLPTPMessage::requestWithCommand(0x1001));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 2; }));
    sim.settle();  // its answer is on the clock
    // Leaves half a second of the 29.5, so nothing may have been logged yet; the next advance by
    // 0.5 reaches the delay exactly.
    platform::Clock::shared().advance(platform::seconds(29));
    sim.settle();
    transporttest::settle(*transport, q);
    EXPECT_EQ(log.size(), 0);
    platform::Clock::shared().advance(platform::seconds(0.5));
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.lines(), QStringList({"late type 3 code 2001 params [3] data none"}));
}

}  // namespace
