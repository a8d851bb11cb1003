// Run-loop queues, the camera operation queue and the PTP/IP packet queue
// against the loopback camera simulator.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/CameraOperationQueue.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueue.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueueStreamTransport.h"
#include "TarnwellCore/TransportHelpers/RunloopQueue.h"
#include "TransportTestSupport.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/TestEnvironment.h"

#include <QThread>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>
#include <QUuid>
#include <future>
#include <gtest/gtest.h>
#include <optional>

using namespace TarnwellCore;
using testsupport::PTPIPCameraSimulator;
using transporttest::Log;
namespace raw = testsupport::ptpip;
using Channel = PTPIPCameraSimulator::Channel;

namespace {

// Exercises a run-loop queue with its own thread, a TCP stream transport, a queue of camera
// operations, and the PTP/IP packet queue on top of a transport. Outcomes arrive on other threads,
// so most are turned into short text lines in a log, where errorText gives an error's code or
// "ok", and the tests compare the lines in order. The packet queue tests first connect through the
// init handshake, then have the simulator send raw bytes or withhold answers to steer what the
// queue sees. Before checking that nothing more happened, they settle the run loop and then the
// test queue.
QString errorText(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }

// ---- Run-loop queue

TEST(TransportRunloopQueue, RunsBlocksInOrderOnItsOwnNamedThread) {
    RunloopQueue unnamed;
    RunloopQueue named(QStringLiteral("PTPIPQueue"));
    EXPECT_TRUE(unnamed.thread()->objectName().isEmpty());
    EXPECT_EQ(named.thread()->objectName(), QStringLiteral("PTPIPQueue"));
    EXPECT_TRUE(named.running());
    EXPECT_FALSE(named.isRunningOnQueue());

    Log log;
    std::promise<void> gate;
    named.async([f = gate.get_future().share()] { f.wait(); });  // both blocks below are queued before either runs
    // While this block runs, "second" is already waiting, so the nested async lands behind it. The
    // nested sync cannot wait its turn, since its own thread would have to run it, and so it runs
    // inline.
    named.async([&] {
        log.add(named.isRunningOnQueue() ? "first on queue" : "first elsewhere");
        named.async([&] { log.add("queued after outer"); });
        named.sync([&] { log.add("inline sync"); });  // runs at once, before the block queued above
        log.add("outer ends");
    });
    named.async([&] { log.add("second"); });
    gate.set_value();
    // This empty block may be queued before the outer block adds its own, so returning from it
    // does not prove that the last line is there; waiting for five lines does.
    named.sync([] {});
    ASSERT_TRUE(log.waitFor(5));
    EXPECT_EQ(log.lines(), QStringList({"first on queue", "inline sync", "outer ends", "second", "queued after outer"}));
}

TEST(TransportRunloopQueue, ReleasedFromItsOwnBlockStopsWithoutWaitingForItself) {
    auto queue = std::make_shared<RunloopQueue>(QStringLiteral("self-release"));
    std::atomic<bool> released{false};
    queue->async([&queue, &released, q = queue]() mutable {
        queue.reset();
        q.reset();  // the last reference goes away on the queue's own thread
        // Reached only if the queue's destructor returned; one that joined its own thread would
        // not get here.
        released = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return released.load(); }));
}

// Owns the only reference to its transport and drops it on the transport's
// thread, inside the first call that hands it bytes.
class ReleasingReceiver : public PTPIPQueueTransportDelegate {
public:
    // offersMemory picks the receive path: with an empty receiveBuffer the transport hands over a
    // byte array, otherwise it reads into the receiver's memory and reports a count.
    explicit ReleasingReceiver(bool offersMemory) : offersMemory_(offersMemory) {}
    std::shared_ptr<PTPIPQueueTransport> transport;
    std::atomic<bool> released{false};

    void transportDidReceive(PTPIPQueueTransport&, const QByteArray&) override { release(); }
    std::span<char> receiveBuffer(qint64 wanted) override {
        if (!offersMemory_) return {};
        room_.resize(qsizetype(std::min<qint64>(wanted, 1)));  // one byte a read: more stays to be read
        // The span points into room_, a member, so the memory is still there when the transport
        // fills it after this call.
        return {room_.data(), size_t(room_.size())};
    }
    void transportDidReceiveInto(PTPIPQueueTransport&, qint64 count) override {
        if (count > 0) release();
    }
    void transportDidDisconnect(PTPIPQueueTransport&) override {}

private:
    void release() {
        // Later deliveries do nothing. released is set last, so that whoever sees it knows the
        // reference has been given up.
        if (released) return;
        transport.reset();
        released = true;
    }
    bool offersMemory_;
    QByteArray room_;
};

TEST(TransportStream, ReleasedByItsReceiverWhileReadingStopsReading) {
    for (const bool offersMemory : {false, true}) {
        SCOPED_TRACE(offersMemory ? "into the receiver's memory" : "handed over");
        quint16 port = 0;
        const int listener = transporttest::listenOnLoopback(&port);
        ASSERT_NE(port, 0);
        auto runloop = std::make_shared<RunloopQueue>(QStringLiteral("stream-release"));
        auto receiver = std::make_shared<ReleasingReceiver>(offersMemory);
        std::weak_ptr<PTPIPQueueTransport> weak;
        {
            // The enclosing block drops the test's own reference, leaving the one in the receiver,
            // and weak then shows whether the transport is gone.
            auto stream = std::make_shared<PTPIPQueueStreamTransport>(runloop, QStringLiteral("127.0.0.1"), port);
            weak = stream;
            stream->setDelegate(receiver);
            receiver->transport = stream;
            stream->open();
        }
        const int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // Far more than one read takes: the reading goes on after the release
        // unless it stops there.
        const QByteArray bytes(256 * 1024, 'x');
        // MSG_NOSIGNAL turns a write to a connection already closed into an error return, where
        // the default SIGPIPE would end the test process.
        ASSERT_EQ(::send(peer, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
        EXPECT_TRUE(testsupport::spinUntil([&] { return receiver->released.load(); }));
        runloop->sync([] {});  // the run loop outlived the read that released its transport
        // Checked after the sync, as the transport may stay alive until the read in progress has
        // returned.
        EXPECT_TRUE(weak.expired());
        ::close(peer);
        ::close(listener);
    }
}

// ---- Camera operation queue

TEST(TransportCameraOperationQueue, RunsEachPieceOnlyAfterThePreviousCompleted) {
    CameraOperationQueue queue;
    auto workQueue = platform::DispatchQueue::serial(QStringLiteral("camera-ops"));
    Log log;
    std::mutex m;
    // Each piece parks its completion here instead of calling it, so the test decides when a piece
    // ends. The pieces run on workQueue while the test reads the vector, hence the mutex.
    std::vector<CameraOperationQueue::Completion> completions;
    auto piece = [&](const QString& name) {
        return [&, name](CameraOperationQueue::Completion done) {
            log.add(name + (workQueue->isCurrent() ? " started on its queue" : " started elsewhere"));
            std::lock_guard lock(m);
            completions.push_back(std::move(done));
        };
    };
    queue.perform(piece("A"), workQueue);
    queue.perform(piece("B"), workQueue);
    queue.perform(piece("C"), workQueue);
    queue.operations()[1]->cancel();  // B still runs in its turn

    // Finishes the piece that started as number index, counted from 0, after checking that the
    // ones behind it are held back. In completeNext(1) the log must have two lines, A's and B's.
    auto completeNext = [&](std::size_t index) {
        ASSERT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard lock(m);
            return completions.size() > index;
        }));
        // Nothing else may start meanwhile: every piece behind the running
        // one waits for it.
        const auto waiting = queue.operations();
        for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i]->isReady()) << i;
        EXPECT_EQ(log.size(), int(index) + 1);
        // Both calls are made under the lock: the first lets the next piece start, and its
        // push_back could otherwise move the vector's elements while the second call is being
        // made.
        std::lock_guard lock(m);
        completions[index]();
        completions[index]();  // a second call is ignored
    };
    completeNext(0);
    queue.perform(piece("D"), workQueue);  // added while B waits: starts after C
    completeNext(1);
    completeNext(2);
    completeNext(3);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.lines(), QStringList({"A started on its queue", "B started on its queue", "C started on its queue",
                                        "D started on its queue"}));
}

// ---- PTP/IP packet queue

class Delegate : public TWLPTPIPQueueDelegate {
public:
    explicit Delegate(Log& log) : log_(log) {}
    void queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>&, const TWLPTPIPPacket& packet,
                                    const std::optional<QByteArray>& data) override {
        // The fields are the packet type, the response code in hex and the data in hex. The
        // closing dot tells an empty data phase, ".", from no data phase, "none"; the data "zz"
        // gives "7a7a.".
        log_.add(QStringLiteral("delegate %1 %2 %3")
                     .arg(packet.command())
                     .arg(packet.ptpResponseCode(), 0, 16)
                     .arg(data ? QString::fromLatin1(data->toHex()) + "." : QStringLiteral("none")));
    }
    void queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>&, const platform::Error& error) override {
        log_.add(QStringLiteral("delegate failure %1").arg(error.code));
    }

private:
    Log& log_;
};

class PacketQueue : public ::testing::Test {
protected:
    // The clock is under manual control for the whole test, so a time-out is reached by advancing
    // it and not by waiting.
    void SetUp() override { env.emplace(); }
    void TearDown() override {
        // queue is null when the test has already dropped it. Closing comes before draining q, so
        // that callbacks set off by the close still find the fixture.
        if (queue) queue->close();
        q->sync([] {});
        env.reset();
    }

    // Opens the command channel with the init handshake, answered through the
    // awaiting write and not through the delegate.
    void connect(std::shared_ptr<PTPIPQueueTransport> transport = nullptr) {
        queue = transport ? PTPIPQueue::make(std::move(transport)) : PTPIPQueue::connectToHost(sim.host(), sim.port());
        queue->setDelegate(delegate, q);
        const QByteArray request = raw::initCommandRequestPacket(QByteArray(16, 'g'), QStringLiteral("Host"));
        queue->writePacketAndAwaitFirstResponsePacket(
            request, nullptr,
            [this](const std::optional<platform::Error>& e, const std::optional<TWLPTPIPPacket>& p,
                   const std::optional<QByteArray>&) {
                log.add(QStringLiteral("handshake %1 %2").arg(errorText(e)).arg(p ? p->command() : 0));
            },
            q);
        ASSERT_TRUE(log.waitFor(1));
        ASSERT_EQ(log.lines().first(), QStringLiteral("handshake ok 2"));
        ASSERT_EQ(sim.hostName(), QStringLiteral("Host"));
        log.clear();
    }

    // Lets what the queue has been handed run to its end: its thread, then
    // the deliveries to the test queue (twice: one may set off the other).
    void settle() {
        for (int round = 0; round < 2; ++round) {
            queue->runloopQueue()->sync([] {});
            q->sync([] {});
        }
    }
    // Waits until the queue has taken `bytes` since `from`, then settles.
    void receivedAndSettled(qint64 from, qint64 bytes) {
        // settle alone is not enough, as bytes may still be on their way through the socket; the
        // count shows that the queue has taken them.
        ASSERT_TRUE(testsupport::spinUntil([&] { return queue->receivedByteCount() >= from + bytes; }));
        settle();
    }

    void write(const QByteArray& packet, const QString& name, PTPIPQueue::Preflight preflight = nullptr) {
        // "ok" is logged when the packet has been written, not when it is answered; answers come
        // through the delegate.
        queue->writePacket(packet, std::move(preflight),
                           [this, name](const std::optional<platform::Error>& e) { log.add(name + " " + errorText(e)); },
                           q);
    }

    std::optional<testsupport::TestEnvironment> env;
    PTPIPCameraSimulator sim;
    platform::DispatchQueuePtr q = platform::DispatchQueue::serial(QStringLiteral("queue-test"));
    Log log;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(log);
    PTPIPQueuePtr queue;
};

TEST_F(PacketQueue, FramesPlainPacketsAndWholeDataInPhases) {
    struct Case {
        const char* name;
        QList<QByteArray> reads;  // sent one after the other
        QStringList expected;
    };
    // 18 bytes long, so the cut after 5 in the first case falls inside the packet type.
    const QByteArray response = raw::responsePacket(0x2001, 7, {5});
    // A data packet has a 12-byte header, so left(14) of the "abcd" packet stops after "ab", and
    // left(9) of the end packet stops inside its transaction id; the parts must still join to
    // 616263646566. ~quint64(0) announces an unknown length. The 16-bit containers have a 2-byte
    // type and a 2-byte code after the length: type 2 with data 41424344, then type 3 with code
    // 0x2001, both for transaction 7, reported together like a packet of type 7.
    const QList<Case> cases = {
        {"response in two reads", {response.left(5), response.mid(5)}, {"delegate 7 2001 none"}},
        {"whole phase at once",
         {raw::startDataPacket(7, 6) + raw::dataPacket(7, "ab") + raw::dataPacket(7, "cd") +
          raw::endDataPacket(7, "ef") + response},
         {"delegate 7 2001 616263646566."}},
        {"start data then response", {raw::startDataPacket(7, 0) + response}, {"delegate 7 2001 ."}},
        {"phase waits for its response",
         {raw::startDataPacket(7, 2) + raw::endDataPacket(7, "zz"), response},
         {"delegate 7 2001 7a7a."}},
        {"length unknown, payloads split across reads",
         {raw::startDataPacket(7, ~quint64(0)) + raw::dataPacket(7, "abcd").left(14),
          raw::dataPacket(7, "abcd").mid(14) + raw::endDataPacket(7, "ef").left(9),
          raw::endDataPacket(7, "ef").mid(9) + response},
         {"delegate 7 2001 616263646566."}},
        {"event", {raw::eventPacket(0x4002, 0, {1})}, {"delegate 8 4002 none"}},
        {"stray data packet is consumed", {raw::dataPacket(7, "xx") + raw::eventPacket(0x4003, 0)},
         {"delegate 8 4003 none"}},
        {"16-bit containers", {QByteArray::fromHex("10000000020001100700000041424344") +
                                 QByteArray::fromHex("0c0000000300012007000000")},
         {"delegate 7 2001 41424344."}},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const qint64 before = queue->receivedByteCount();
        qint64 sent = 0;
        for (int i = 0; i < c.reads.size(); ++i) {
            sim.sendRaw(Channel::Command, c.reads[i]);
            sent += c.reads[i].size();
            // The next part is sent only after this one was taken in, which forces the split;
            // otherwise TCP could deliver both in one read.
            if (i + 1 < c.reads.size()) {
                receivedAndSettled(before, sent);
                EXPECT_EQ(log.size(), 0) << "delivered before the last read";
            }
        }
        ASSERT_TRUE(log.waitFor(int(c.expected.size())));
        // Waiting for the expected number of lines would miss a surplus one, so everything sent is
        // settled before the exact comparison.
        receivedAndSettled(before, sent);
        EXPECT_EQ(log.lines(), c.expected);
        // These responses answer no write, so the count has to stay at 0 and not go below.
        EXPECT_EQ(queue->numberOfPendingResponses(), 0);
    }
}

TEST_F(PacketQueue, BadLengthsEndTheChannelWithAProtocolFailure) {
    // A header is 8 bytes, so lengths 0 and 4 are impossible. In the last case each data packet is
    // 1012 bytes and passes the 1024 packet cap, while the phase, 3000 announced and 2000 sent,
    // exceeds its cap of 1500.
    const QList<std::pair<const char*, QByteArray>> cases = {
        {"length 0", QByteArray::fromHex("0000000007000000")},
        {"length below the header", QByteArray::fromHex("0400000007000000")},
        {"length above the cap", QByteArray::fromHex("00100000070000000120")},  // 4096 > 1024, announced only
        {"data phase above its cap", raw::startDataPacket(1, 3000) + raw::dataPacket(1, QByteArray(1000, 'x')) +
                                         raw::dataPacket(1, QByteArray(1000, 'x'))},
    };
    // Without an answer to the first write, the second stays queued until the bad bytes arrive.
    sim.setHandler(0x1001, [](const auto&) { return PTPIPCameraSimulator::Reply::silence(); });
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        log.clear();
        connect();
        queue->setMaximumPacketLength(1024);
        queue->setMaximumDataPhaseLength(1500);
        write(raw::operationRequestPacket(0x1001, 0), "pending write");
        write(raw::operationRequestPacket(0x1001, 1), "queued write");
        ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 1; }));
        sim.clearRecords();
        sim.sendRaw(Channel::Command, bytes);
        ASSERT_TRUE(log.waitFor(3));
        settle();
        // The first write was already on the socket and keeps its "ok"; the loss of its answer
        // shows only in the single delegate failure, which comes after the queued write has
        // failed.
        EXPECT_EQ(log.lines(), QStringList({"pending write ok", "queued write 1011", "delegate failure 1011"}));
        queue.reset();
    }
}

TEST_F(PacketQueue, WritesOneRequestAtATimeAndHonoursPreflight) {
    connect();
    sim.setHandler(0x1001, [](const auto&) { return PTPIPCameraSimulator::Reply::silence(); });
    write(raw::operationRequestPacket(0x1001, 0), "A");
    // The preflight's refusal turns up as 1004 after A's answer, in B's turn, and B does not reach
    // the camera. The queue then goes on to C without waiting for an answer to B.
    write(raw::operationRequestPacket(0x1002, 1), "B", [] { return false; });
    write(raw::operationRequestPacket(0x1003, 2), "C");
    ASSERT_TRUE(log.waitFor(1));
    settle();  // a write that went out would have logged its completion
    EXPECT_EQ(log.lines(), QStringList({"A ok"})) << "B and C wait for A's answer";
    // "A ok" means written to the socket; the camera reads it on its own thread.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() >= 1; }));
    EXPECT_EQ(sim.requests().size(), 1) << "B and C wait for A's answer";
    sim.sendRaw(Channel::Command, raw::responsePacket(0x2001, 0));
    ASSERT_TRUE(log.waitFor(5));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 2; }));
    EXPECT_EQ(log.lines(), QStringList({"A ok", "delegate 7 2001 none", "B 1004", "C ok", "delegate 7 2001 none"}));
    EXPECT_EQ(sim.requests().last().code, 0x1003);
}

// A TCP transport that hands the socket at most `limit` bytes of a write and
// reports the short count, like a transport whose peer stopped taking bytes.
class CuttingTransport : public PTPIPQueueStreamTransport {
public:
    CuttingTransport(const QString& host, quint16 port, std::optional<qsizetype> limit)
        : PTPIPQueueStreamTransport(std::make_shared<RunloopQueue>(QStringLiteral("PTPIPQueue")), host, port),
          limit_(limit) {}
    WriteResult write(const QByteArray& bytes) override {
        if (!limit_ || bytes.size() <= *limit_) return PTPIPQueueStreamTransport::write(bytes);
        // The result is the base class's for the shortened bytes, so the caller sees fewer bytes
        // accepted than it passed.
        return PTPIPQueueStreamTransport::write(bytes.left(*limit_));
    }

private:
    std::optional<qsizetype> limit_;
};

TEST_F(PacketQueue, LargeWritesGoOutWholeOrFail) {
    struct Case {
        const char* name;
        std::optional<qsizetype> limit;
        QStringList expected;
        int requestsSeen;
    };
    // The limit of 1 MiB cuts the 8 MiB payload. The write then fails with 1011, the camera
    // records no request, and no line from the delegate is expected.
    const QList<Case> cases = {
        {"whole", std::nullopt, {"write ok", "delegate 7 2001 none"}, 1},
        {"cut short", 1024 * 1024, {"write 1011"}, 0},
    };
    const QByteArray data(8 * 1024 * 1024, 'd');
    sim.setHandler(0x9001, [](const auto&) { return PTPIPCameraSimulator::Reply::ok(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        connect(std::make_shared<CuttingTransport>(sim.host(), sim.port(), c.limit));
        sim.clearRecords();
        queue->writePackets({raw::operationRequestPacket(0x9001, 3, {}, true), raw::startDataPacket(3, data.size()),
                             raw::endDataPacket(3, data)},
                            nullptr, [this](const auto& e) { log.add("write " + errorText(e)); }, q);
        ASSERT_TRUE(log.waitFor(int(c.expected.size()), 30000));
        settle();
        EXPECT_EQ(log.lines(), c.expected);
        ASSERT_EQ(sim.requests().size(), c.requestsSeen);
        if (c.requestsSeen) {
            EXPECT_EQ(sim.requests().first().announcedLength, quint64(data.size()));
            EXPECT_TRUE(sim.requests().first().dataOut == data);
        }
        queue->close();
        queue.reset();
    }
}

TEST_F(PacketQueue, AnAwaitedWriteThatCannotGoOutTimesOutOnce) {
    connect();
    sim.setHandler(0x1001, [](const auto&) { return PTPIPCameraSimulator::Reply::silence(); });
    write(raw::operationRequestPacket(0x1001, 0), "A");
    ASSERT_TRUE(log.waitFor(1));
    queue->writePacketAndAwaitFirstResponsePacket(
        raw::operationRequestPacket(0x1005, 1), nullptr,
        [this](const auto& e, const auto&, const auto&) { log.add("awaited " + errorText(e)); }, q);
    // Its time-outs run from the call; their timers fire on the test queue.
    settle();
    // 1.9 s and then 0.2 s bracket the time-out: nothing at 1.9, failure by 2.1. The settle before
    // this lets the timers be set, as they could otherwise start counting from the advanced time.
    platform::Clock::shared().advance(platform::seconds(1.9));
    settle();
    EXPECT_EQ(log.size(), 1);
    platform::Clock::shared().advance(platform::seconds(0.2));
    ASSERT_TRUE(log.waitFor(2));
    // The timed-out write still goes out after A's answer; its answer reaches the delegate.
    sim.sendRaw(Channel::Command, raw::responsePacket(0x2001, 0));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requests().size() == 2; }));
    ASSERT_TRUE(log.waitFor(4));
    settle();
    // The awaited callback ran once, at the time-out. 2001 is A's answer; 2005, the simulator's
    // answer to 0x1005, goes to the delegate because nobody waits for it any more.
    EXPECT_EQ(log.lines(), QStringList({"A ok", "awaited 1014", "delegate 7 2001 none", "delegate 7 2005 none"}));
}

TEST_F(PacketQueue, TheEndOfTheConnectionFailsQueuedWritesTheWaiterAndTheDelegateInOrder) {
    connect();
    sim.setHandler(0x1001, [](const auto&) { return PTPIPCameraSimulator::Reply::silence(); });
    write(raw::operationRequestPacket(0x1001, 0), "A");
    write(raw::operationRequestPacket(0x1001, 1), "B");
    write(raw::operationRequestPacket(0x1001, 2), "C");
    ASSERT_TRUE(log.waitFor(1));
    queue->writePacketAndAwaitFirstResponsePacket(
        raw::operationRequestPacket(0x1001, 3), nullptr,
        [this](const auto& e, const auto&, const auto&) { log.add("awaited " + errorText(e)); }, q);
    settle();  // the awaited write waits behind the others
    sim.dropConnections();
    ASSERT_TRUE(log.waitFor(5));
    settle();
    // Queued writes fail in the order they were made, the awaited one after them, and the delegate
    // hears last, when the callers have already been told.
    EXPECT_EQ(log.lines(), QStringList({"A ok", "B 1002", "C 1002", "awaited 1002", "delegate failure 1002"}));
    // The channel is not used again.
    write(raw::operationRequestPacket(0x1001, 4), "D");
    ASSERT_TRUE(log.waitFor(6));
    // A write on the ended channel is refused with the same 1002 and still gets its completion.
    EXPECT_EQ(log.lines().last(), QStringLiteral("D 1002"));
}

}  // namespace
