// The PTP/IP client against a camera made of random bytes: the test transport
// connects over two in-memory channels (handshake answered properly), then
// the input drives the camera's side (raw bytes and whole packets on either
// channel, hang-ups) interleaved with requests and moves of the test clock.
// Every request must end, with an answer or an error, once the clock has
// passed its time-out; unclaimed answers stay within their cap. Memory is
// bounded by the run's -malloc_limit_mb/-rss_limit_mb.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueue.h"
#include "TarnwellCore/TransportHelpers/PTPIPQueueTransport.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PendingWork.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

using namespace TarnwellCore;

namespace {

QByteArray packet(TWLPTPIPPacketType type, const QByteArray& payload) { return TWLPTPIPPacket::make(type, payload); }

// One channel in memory: what the client writes goes to the scripted camera,
// what the camera "sends" reaches the packet queue on its run-loop thread.
class MemoryChannel : public PTPIPQueueTransport, public std::enable_shared_from_this<MemoryChannel> {
public:
    // The command flag marks the channel on which the first operation request is answered as
    // OpenSession.
    MemoryChannel(bool command, RunloopQueuePtr queue) : command_(command), queue_(std::move(queue)) {}

    std::weak_ptr<PTPIPQueueTransportDelegate> delegate() const override { return delegate_; }
    void setDelegate(std::weak_ptr<PTPIPQueueTransportDelegate> delegate) override { delegate_ = std::move(delegate); }
    RunloopQueuePtr queue() const override { return queue_; }
    void open() override {}
    void close() override {
        // The flag is set on the queue that also runs the deliveries, so none is halfway through
        // when it changes and those that run afterwards stay silent.
        queue_->sync([this] { closed_ = true; });
    }
    WriteResult write(const QByteArray& bytes) override {
        if (closed_) return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected);
        answerHandshake(bytes);
        return qint64(bytes.size());
    }

    // The camera's side.
    void send(const QByteArray& bytes) {
        // The block holds its own reference to the channel, so it can run after the caller has let
        // go. The delegate and closed_ are checked when it runs, so bytes queued before a close
        // but run after it are dropped.
        queue_->async([self = shared_from_this(), bytes] {
            if (auto d = self->delegate_.lock(); d && !self->closed_) d->transportDidReceive(*self, bytes);
        });
    }
    // Only tells the delegate. closed_ stays false until the client calls close(), so the input
    // can go on sending after a hang-up.
    void hangUp() {
        queue_->async([self = shared_from_this()] {
            if (auto d = self->delegate_.lock(); d && !self->closed_) d->transportDidDisconnect(*self);
        });
    }
    // The empty block returns once the blocks queued before it have run.
    void settle() { queue_->sync([] {}); }

private:
    // Init Command/Event Acks and OpenSession's OK; everything else is the input's.
    void answerHandshake(const QByteArray& bytes) {
        const TWLPTPIPPacket p(bytes);
        if (p.command() == rawValue(TWLPTPIPPacketType::InitCommandRequest)) {
            DataWriter ack;
            // The payload is the connection number 1, a 16-byte GUID, the camera's name and the
            // protocol version, in the order of the Init Command Ack.
            ack.writeU32(1).writeData(QByteArray(16, 'c')).writeUtf16LittleEndian(QStringLiteral("Fuzz"), true);
            ack.writeU32(TWLPTPIPPacket::protocolVersion);
            send(packet(TWLPTPIPPacketType::InitCommandAck, ack.data()));
        } else if (p.command() == rawValue(TWLPTPIPPacketType::InitEventRequest)) {
            send(packet(TWLPTPIPPacketType::InitEventAck, {}));
        } else if (command_ && !sessionOpen_ && p.command() == rawValue(TWLPTPIPPacketType::OperationRequest)) {
            // Reached once per channel object: the first operation request is answered 0x2001 (OK)
            // for transaction 0. Later requests get no scripted answer, so they end through the
            // input's own packets, a hang-up or the clock.
            sessionOpen_ = true;
            send(packet(TWLPTPIPPacketType::OperationResponse, DataWriter().writeU16(0x2001).writeU32(0).take()));
        }
    }

    bool command_;
    RunloopQueuePtr queue_;
    std::weak_ptr<PTPIPQueueTransportDelegate> delegate_;
    // write() reads this without going through the queue, hence the atomic.
    std::atomic<bool> closed_{false};
    bool sessionOpen_ = false;
};

// Reading past the end never fails: byte() gives 0 and bytes() gives what is left, so an operation
// cut short by the end of the input still runs.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() { return uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24; }
    QByteArray bytes(size_t n) {
        // With 5 bytes left, a request for 200 yields 5. The inner min keeps the unsigned
        // subtraction from wrapping.
        n = std::min(n, size - std::min(at, size));
        QByteArray out(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += n;
        return out;
    }
};

// The ids of requests that have not ended. The fuzz loop inserts while completions erase on the
// results queue, so both take the mutex.
struct Outcomes {
    std::mutex mutex;
    std::set<int> open;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    // With the clock under manual control, time-outs fire only when an input advances it, not
    // because a run is slow.
    platform::Clock::shared().setManual(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    // Threads outlive the inputs; each input drains them before it ends.
    static const auto commandThread = std::make_shared<RunloopQueue>(QStringLiteral("fuzz-command"));
    static const auto eventThread = std::make_shared<RunloopQueue>(QStringLiteral("fuzz-event"));
    static const auto results = platform::DispatchQueue::serial(QStringLiteral("fuzz-results"));
    auto command = std::make_shared<MemoryChannel>(true, commandThread);
    auto event = std::make_shared<MemoryChannel>(false, eventThread);
    auto transport = std::make_shared<testsupport::PTPIPTestTransport>(QStringLiteral("memory"), 0);
    int opened = 0;
    transport->setChannelFactory([&]() -> PTPIPQueuePtr {
        // The first call gets the command channel and each later one the event channel.
        return PTPIPQueue::make(opened++ == 0 ? std::static_pointer_cast<PTPIPQueueTransport>(command) : event);
    });
    // The limits are 1 MiB for a packet and 8 MiB for a data phase, so a length field made of
    // random bytes cannot ask for more.
    transport->setMaximumPacketLength(1 << 20);
    transport->setMaximumDataPhaseLength(8 << 20);
    // A value here means an error. The input has not been used yet, so a failure lies in the setup
    // and not in what is being fuzzed.
    if (transport->connectAndWait(10000)) {
        std::fprintf(stderr, "the scripted handshake failed\n");
        std::abort();
    }
    auto outcomes = std::make_shared<Outcomes>();
    // Work hops between the channels', the transport's and the results'
    // queues: rounds of syncs until no block is left on any queue (bounded).
    auto settle = [&] {
        // At least 3 rounds run, since one hop can queue work on a queue already visited; while
        // blocks are pending it goes on to at most 50.
        for (int round = 0; round < 3 || (platform::pending::backgroundBlockCount() > 0 && round < 50); ++round) {
            command->settle();
            event->settle();
            transport->transportQueue()->sync([] {});
            results->sync([] {});
        }
    };
    int nextRequest = 0;
    quint32 firstId = 1;  // after OpenSession
    while (!in.empty()) {
        const uint8_t op = in.byte() % 9;
        // Operations 1, 3 and 7 use the event channel, the others the command channel.
        MemoryChannel& channel = (op < 4 ? (op & 1) : op == 7) ? *event : *command;
        switch (op) {
        case 0:
        case 1: channel.send(in.bytes(in.byte())); break;
        case 2:
        case 3: {
            // A well-formed packet for one of the recent transactions.
            static const TWLPTPIPPacketType types[] = {
                TWLPTPIPPacketType::OperationResponse, TWLPTPIPPacketType::StartData, TWLPTPIPPacketType::Data,
                TWLPTPIPPacketType::EndData, TWLPTPIPPacketType::Event, TWLPTPIPPacketType::Cancel};
            const auto type = types[in.byte() % std::size(types)];
            // The id is one of four from firstId on, so 1 to 4 until operation 8 refreshes it.
            // Some packets therefore match open requests and others do not.
            const quint32 id = firstId + in.byte() % 4;
            DataWriter payload;
            if (type == TWLPTPIPPacketType::OperationResponse || type == TWLPTPIPPacketType::Event)
                payload.writeU16(quint16(0x2000 + in.byte())).writeU32(id);
            else if (type == TWLPTPIPPacketType::StartData)
                payload.writeU32(id).writeU64(in.byte() & 1 ? ~quint64(0) : quint64(in.u32())).writeU32(0);
            else
                payload.writeU32(id);
            payload.writeData(in.bytes(in.byte()));
            channel.send(packet(type, payload.data()));
            break;
        }
        case 4: {
            const int id = nextRequest++;
            {
                std::lock_guard lock(outcomes->mutex);
                // Inserted before the request is queued, so its completion cannot arrive before
                // the id is there.
                outcomes->open.insert(id);
            }
            const quint16 code = quint16(0x1000 + in.byte());
            transport->transportQueue()->async([transport, code, id, outcomes] {
                transport->writeRequest(TWLPTPMessage::requestWithCommand(code), nullptr,
                                        [id, outcomes](const auto&, const auto&) {
                                            std::lock_guard lock(outcomes->mutex);
                                            // erase returns 0 when the id is already gone, which
                                            // means the completion ran a second time.
                                            if (!outcomes->open.erase(id)) {
                                                std::fprintf(stderr, "request %d ended twice\n", id);
                                                std::abort();
                                            }
                                        },
                                        results);
            });
            break;
        }
        // One byte moves the clock in eighths of a second, from 0 to 31.875 s.
        case 5: platform::Clock::shared().advance(platform::seconds(in.byte() / 8.0)); break;
        case 6:
        case 7: channel.hangUp(); break;
        // Long inputs use up transaction ids; reading the current one keeps the forged packets
        // close to the requests still open.
        case 8: firstId = transport->transportQueue()->syncResult([&] { return transport->ptpTransactionId(); }); break;
        }
        settle();
        const auto stored = transport->transportQueue()->syncResult([&] { return transport->storedResponseCount(); });
        if (stored > TWLPTPIPTransport::maximumStoredResponses) {
            std::fprintf(stderr, "%zu unclaimed answers kept\n", stored);
            std::abort();
        }
    }
    // Past every time-out, every request has ended.
    platform::Clock::shared().advance(platform::seconds(TWLPTPIPTransport::defaultRequestTimeoutSeconds + 1));
    settle();
    {
        std::lock_guard lock(outcomes->mutex);
        if (!outcomes->open.empty()) {
            std::fprintf(stderr, "%zu requests never ended\n", outcomes->open.size());
            std::abort();
        }
    }
    // The threads are static and the next input reuses them, so the transport is disconnected on
    // its own queue and the queues are drained before this input's locals go away.
    transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
    settle();
    return 0;
}
