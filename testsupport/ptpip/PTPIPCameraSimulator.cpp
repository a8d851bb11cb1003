/*
 * Plays the camera's end of PTP/IP over TCP for tests. Socket bytes collect in a buffer per
 * connection, are cut into packets or containers, and become Requests that answer() records,
 * passes to the responder and sends back as scripted by the Reply. Sockets and connections are
 * handled on one serial queue, and calls from other threads are passed to it. The mutex covers the
 * records that tests read from their own threads. A connection has no role until its init request
 * has been processed.
 */
#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include "testsupport/ptpip/PTPIPBytes.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

using namespace ptpip;

// State of one accepted socket. Entries stay in connections_ until the destructor, even after the
// socket closes, so raw Connection pointers held by signal handlers and delayed answers remain
// valid until then.
struct PTPIPCameraSimulator::Connection {
    QTcpSocket* socket = nullptr;
    std::optional<Channel> role;
    QByteArray buffer;
    std::optional<Request> dataOut;  // a data-out phase being received
    bool containers = false;         // containers follow the handshake
};

namespace {
// The length includes the 12-byte header: an empty body gives 12, one u32 parameter gives 16.
QByteArray container(uint16_t type, uint16_t code, uint32_t transactionId, const QByteArray& body) {
    QByteArray b;
    appendU32(b, uint32_t(12 + body.size()));
    appendU16(b, type);
    appendU16(b, code);
    appendU32(b, transactionId);
    return b + body;
}
}  // namespace

PTPIPCameraSimulator::PTPIPCameraSimulator() : PTPIPCameraSimulator(Options{}) {}

PTPIPCameraSimulator::PTPIPCameraSimulator(Options options)
    : options_(std::move(options)), queue_(platform::DispatchQueue::serial(QStringLiteral("PTPIPSimulator"))) {
    // A camera on the network answers every OpenSession and CloseSession.
    setStrictSessions(false);
    // Waits for the setup, so port_ holds the port really bound, also when the option was 0,
    // before any caller can read it without a lock.
    queue_->sync([this] {
        server_ = new QTcpServer();
        QObject::connect(server_, &QTcpServer::newConnection, server_, [this] { onNewConnection(); });
        server_->listen(options_.address, options_.port);
        port_ = server_->serverPort();
    });
}

PTPIPCameraSimulator::~PTPIPCameraSimulator() {
    queue_->sync([this] {
        // Expires the weak pointers held by delayed answers, which then return without touching
        // this object or its connections.
        alive_.reset();
        for (auto& c : connections_) {
            // Cuts the signals first, so that closing the socket cannot call back into
            // onReadyRead().
            c->socket->disconnect();
            c->socket->abort();
            // Sockets from nextPendingConnection() are children of the server. Deleting the server
            // first would free them and leave these pointers dangling.
            delete c->socket;
        }
        connections_.clear();
        delete server_;
        server_ = nullptr;
    });
}

QString PTPIPCameraSimulator::host() const { return options_.address.toString(); }
quint16 PTPIPCameraSimulator::port() const { return port_; }

void PTPIPCameraSimulator::onNewConnection() {
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->socket = s;
        // The vector may move its unique_ptrs as it grows, but the Connection itself stays put, so
        // the handler can keep this address.
        Connection* raw = c.get();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, raw] { onReadyRead(raw); });
        connections_.push_back(std::move(c));
        std::lock_guard lock(mutex_);
        ++accepted_;
    }
}

void PTPIPCameraSimulator::onReadyRead(Connection* c) {
    const QByteArray bytes = c->socket->readAll();
    // The role is set by processPacket() further down, so the read that brings the init request is
    // not recorded here.
    if (c->role) {
        std::lock_guard lock(mutex_);
        received_[int(*c->role)].append(bytes);
    }
    c->buffer.append(bytes);
    for (;;) {
        // Tested on each round because processPacket() can switch the framing. Bytes left in the
        // buffer behind the init request are then read as containers.
        if (c->containers) {
            processContainers(c);
            return;
        }
        bool malformed = false;
        auto frame = takeFrame(c->buffer, &malformed);
        if (malformed) {
            c->socket->abort();
            return;
        }
        if (!frame) return;
        processPacket(c, frame->type, frame->payload);
    }
}

void PTPIPCameraSimulator::processPacket(Connection* c, uint32_t type, const QByteArray& payload) {
    switch (type) {
    case InitCommandRequest: {
        c->role = Channel::Command;
        QString name;
        // The name follows the 16-byte GUID and ends at a zero unit or when fewer than two bytes
        // remain.
        for (qsizetype i = 16; i + 1 < payload.size(); i += 2) {
            const uint16_t u = readU16(payload, i);
            if (u == 0) break;
            name.append(QChar(u));
        }
        {
            std::lock_guard lock(mutex_);
            hostName_ = name;
            // takeFrame() removed just the length and type, so packet() restores the bytes as they
            // arrived.
            initCommandRequest_ = packet(InitCommandRequest, payload);
            ++initialised_[int(Channel::Command)];
        }
        // The request is recorded above, so a test can see it even when the answer is silence, a
        // reset or a failure.
        if (!options_.answerInitCommand) return;
        if (options_.initAnswer == InitAnswer::Reset) {
            c->socket->abort();
            return;
        }
        if (options_.initAnswer == InitAnswer::Fail) {
            QByteArray reason;
            appendU32(reason, 0x2019);
            c->socket->write(packet(InitFail, reason));
            return;
        }
        c->socket->write((options_.initCommandAckPayload ? packet(InitCommandAck, *options_.initCommandAckPayload)
                                                         : initCommandAckPacket(options_.connectionNumber, options_.guid,
                                                                                options_.name)) +
                         options_.afterInitCommandAck);
        c->containers = options_.framing == Framing::Containers;
        return;
    }
    case InitEventRequest: {
        c->role = Channel::Event;
        // The event channel must quote the number from the Ack: with connectionNumber 1, a request
        // carrying 2 is refused.
        const bool refuse = options_.refuseEventChannel || readU32(payload, 0) != options_.connectionNumber;
        if (refuse) {
            QByteArray p;
            appendU32(p, 0x2019);
            c->socket->write(packet(InitFail, p));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            ++initialised_[int(Channel::Event)];
        }
        c->socket->write(packet(InitEventAck, {}));
        if (!options_.afterInitEventAck.isEmpty())
            if (Connection* command = connectionFor(Channel::Command)) command->socket->write(options_.afterInitEventAck);
        return;
    }
    case OperationRequest: {
        Request r;
        r.dataPhase = readU32(payload, 0);
        r.code = readU16(payload, 4);
        r.transactionId = readU32(payload, 6);
        for (qsizetype at = 10; at + 4 <= payload.size(); at += 4) r.params.append(readU32(payload, at));
        // Parks the request until EndData arrives, since the handler needs the data before it can
        // answer.
        if (r.dataPhase == 2) {
            r.hasDataOut = true;
            c->dataOut = r;
            return;
        }
        answer(c, r);
        return;
    }
    case StartData:
        if (c->dataOut) c->dataOut->announcedLength = readU64(payload, 4);
        return;
    case Data:
    case EndData:
        if (!c->dataOut) return;
        // Skips the transaction id in front of the data. EndData may bring bytes too, so both
        // types append before the end is handled.
        c->dataOut->dataOut.append(payload.mid(4));
        if (type == EndData) {
            Request r = std::move(*c->dataOut);
            // Clears the parked request before answering, which leaves the connection ready for
            // the next data-out operation.
            c->dataOut.reset();
            answer(c, r);
        }
        return;
    default:
        return;
    }
}

// Consumes the complete containers in the buffer and leaves a partial one for the next read. A
// length below 12 cannot cover the header and closes the connection.
bool PTPIPCameraSimulator::processContainers(Connection* c) {
    while (c->buffer.size() >= 4) {
        const uint32_t length = readU32(c->buffer, 0);
        if (length < 12) {
            c->socket->abort();
            return false;
        }
        if (uint64_t(c->buffer.size()) < length) return true;
        const uint16_t type = readU16(c->buffer, 4);
        Request r;
        r.code = readU16(c->buffer, 6);
        r.transactionId = readU32(c->buffer, 8);
        const QByteArray body = c->buffer.mid(12, length - 12);
        c->buffer.remove(0, length);
        if (type == 1) {
            for (qsizetype at = 0; at + 4 <= body.size(); at += 4) r.params.append(readU32(body, at));
            // A container has no data phase field, so the operation code decides whether to wait
            // for data. Setting dataPhase to 2 gives handlers the same Request as packet framing
            // does.
            if (containerCarriesDataOut(r.code)) {
                r.hasDataOut = true;
                r.dataPhase = 2;
                c->dataOut = r;
                continue;
            }
            answer(c, r);
        } else if (type == 2 && c->dataOut && c->dataOut->transactionId == r.transactionId) {
            // Code and parameters come from the parked command; this container adds the data. One
            // with another transaction id is dropped unanswered.
            Request out = std::move(*c->dataOut);
            c->dataOut.reset();
            out.dataOut = body;
            out.announcedLength = uint64_t(body.size());
            answer(c, out);
        }
    }
    return true;
}

void PTPIPCameraSimulator::answer(Connection* c, const Request& request) {
    // Recorded before the reply is known, so silent and delayed requests count as well.
    record(request);
    const Reply reply = respond(request);
    if (reply.silent) return;
    if (reply.delay > platform::Clock::Duration::zero()) {
        // Held weakly, as a strong copy would keep the token alive past the destructor and defeat
        // the check below. It is tested before c, which is gone after teardown.
        std::weak_ptr<int> alive = alive_;
        queue_->asyncAfter(reply.delay, [this, alive, c, request, reply] {
            if (alive.lock() && c->socket->state() == QAbstractSocket::ConnectedState) sendReply(c, request, reply);
        });
        return;
    }
    sendReply(c, request, reply);
}

void PTPIPCameraSimulator::sendReply(Connection* c, const Request& request, const Reply& reply) {
    QTcpSocket* s = c->socket;
    // Raw bytes stand in for the whole reply, data phase and response included.
    if (reply.raw) {
        s->write(*reply.raw);
        return;
    }
    const uint32_t tid = request.transactionId;
    if (c->containers) {
        if (reply.dataIn) s->write(container(2, request.code, tid, *reply.dataIn));
        QByteArray params;
        for (uint32_t p : reply.params) appendU32(params, p);
        s->write(container(3, reply.code, tid, params));
        return;
    }
    if (reply.dataIn) {
        const QByteArray& data = *reply.dataIn;
        s->write(startDataPacket(tid, uint64_t(data.size())));
        // At least one byte per round, or a chunk size of 0 would loop forever.
        const qsizetype chunk = std::max<qsizetype>(1, options_.dataChunkSize);
        const qsizetype limit = reply.dropAfterDataBytes.value_or(data.size());
        qsizetype at = 0;
        while (at < data.size()) {
            const qsizetype n = std::min(chunk, data.size() - at);
            // With 10 bytes of data, chunks of 4 and a limit of 6, the first packet carries 4
            // bytes and the second 2. The connections then close with neither EndData nor a
            // response.
            if (reply.dropAfterDataBytes && at + n > limit) {
                if (limit > at) s->write(dataPacket(tid, data.mid(at, limit - at)));
                dropConnections();
                return;
            }
            const bool last = at + n == data.size();
            if (last && reply.endDataCarriesLastChunk)
                s->write(endDataPacket(tid, data.mid(at, n)));
            else
                s->write(dataPacket(tid, data.mid(at, n)));
            at += n;
        }
        // Reached when the limit is not below the data size: all data has gone out, but the
        // response is withheld.
        if (reply.dropAfterDataBytes) {
            dropConnections();
            return;
        }
        // Empty data skips the loop, so it needs its EndData here whatever the flag says.
        if (data.isEmpty() || !reply.endDataCarriesLastChunk) s->write(endDataPacket(tid, {}));
    }
    s->write(responsePacket(reply.code, tid, reply.params));
}

PTPIPCameraSimulator::Connection* PTPIPCameraSimulator::connectionFor(Channel channel) const {
    // Searches from the newest, so after a reconnect the later connection is found.
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
        if ((*it)->role == channel && (*it)->socket->state() == QAbstractSocket::ConnectedState) return it->get();
    return nullptr;
}

void PTPIPCameraSimulator::sendEvent(Channel channel, uint16_t code, const QList<uint32_t>& params,
                                     uint32_t transactionId) {
    sendRaw(channel, eventPacket(code, transactionId, params));
}

void PTPIPCameraSimulator::sendRaw(Channel channel, const QByteArray& bytes) {
    // The connection is looked up when the block runs, not when sendRaw() is called.
    queue_->async([this, channel, bytes] {
        if (Connection* c = connectionFor(channel)) c->socket->write(bytes);
    });
}

void PTPIPCameraSimulator::dropConnections() {
    auto drop = [this] {
        for (auto& c : connections_)
            if (c->socket->state() == QAbstractSocket::ConnectedState) c->socket->disconnectFromHost();
    };
    // sendReply() calls this on the queue itself, where a sync() would wait for the block it is
    // part of.
    if (queue_->isCurrent())
        drop();
    else
        queue_->sync(drop);
}

void PTPIPCameraSimulator::dropChannel(Channel channel) {
    // Has no branch for the queue's own thread as dropConnections() has, so call it from outside
    // the queue.
    queue_->sync([this, channel] {
        for (auto& c : connections_)
            if (c->role == channel && c->socket->state() == QAbstractSocket::ConnectedState)
                c->socket->disconnectFromHost();
    });
}

void PTPIPCameraSimulator::settle() const { queue_->sync([] {}); }

QByteArray PTPIPCameraSimulator::receivedBytes(Channel channel) const {
    std::lock_guard lock(mutex_);
    return received_[int(channel)];
}

QString PTPIPCameraSimulator::hostName() const {
    std::lock_guard lock(mutex_);
    return hostName_;
}

QByteArray PTPIPCameraSimulator::initCommandRequest() const {
    std::lock_guard lock(mutex_);
    return initCommandRequest_;
}

int PTPIPCameraSimulator::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int PTPIPCameraSimulator::initialisedChannels(Channel channel) const {
    std::lock_guard lock(mutex_);
    return initialised_[int(channel)];
}

void PTPIPCameraSimulator::clearRecords() {
    // Runs before mutex_ is taken. The connection counters, host name and stored init request
    // survive the clearing.
    PTPResponder::clearRecords();
    std::lock_guard lock(mutex_);
    received_[0].clear();
    received_[1].clear();
}

}  // namespace testsupport
