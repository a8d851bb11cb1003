/*
 * Plays the device side of the pipe: host writes are parsed into a command, the responder answers
 * it, and the answer waits as containers in out_ until serve() matches it with a pending read. A
 * command is held in command_ until its data container, the next command or a bulk-in read shows
 * that it is complete. One mutex guards this state, and completions go through a serial queue, in
 * the order in which they were posted. Delayed answers come back from the Clock and take the same
 * lock.
 */
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <QtEndian>

namespace testsupport {

namespace {

quint32 u32At(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
quint16 u16At(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}

// The length field also counts payloadLength, but the payload itself is left to the caller to
// append. Two parameters give 20 bytes; a payload of 100 without parameters gives a 12-byte header
// that announces 112.
QByteArray container(quint16 type, quint16 code, quint32 transactionId, const QList<uint32_t>& params,
                     qsizetype payloadLength = 0) {
    QByteArray b(12 + 4 * params.size(), Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(b.data());
    qToLittleEndian(quint32(b.size() + payloadLength), p);
    qToLittleEndian(type, p + 4);
    qToLittleEndian(code, p + 6);
    qToLittleEndian(transactionId, p + 8);
    for (qsizetype i = 0; i < params.size(); ++i) qToLittleEndian(params[i], p + 12 + 4 * i);
    return b;
}

}  // namespace

QByteArray usbCommandContainer(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params) {
    return container(1, code, transactionId, params);
}

std::shared_ptr<USBPTPSimulatorPipe> USBPTPSimulatorPipe::create(std::shared_ptr<PTPResponder> responder) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr, since weak_from_this() yields nothing usable for delayed answers otherwise.
    return std::shared_ptr<USBPTPSimulatorPipe>(new USBPTPSimulatorPipe(std::move(responder)));
}

USBPTPSimulatorPipe::USBPTPSimulatorPipe(std::shared_ptr<PTPResponder> responder)
    : responder_(std::move(responder)), queue_(platform::DispatchQueue::serial(QStringLiteral("usbptp-sim"))) {}

USBPTPSimulatorPipe::~USBPTPSimulatorPipe() = default;

void USBPTPSimulatorPipe::post(Done done, Status status, QByteArray bytes) {
    // Callers hold mutex_, so the callback is queued instead of called: one that starts the next
    // transfer would need the same mutex.
    queue_->async([done = std::move(done), status, bytes = std::move(bytes)] { done(status, bytes); });
}

std::optional<platform::UsbPtpPipe::Status> USBPTPSimulatorPipe::refusal() const {
    // Closing is tested first, so a pipe that is both closed and unplugged reports Cancelled.
    if (closed_) return Status::Cancelled;
    if (unplugged_) return Status::NoDevice;
    return std::nullopt;
}

void USBPTPSimulatorPipe::bulkOut(QByteArray bytes, Done done) {
    std::lock_guard lock(mutex_);
    if (auto r = refusal()) return post(std::move(done), *r);
    // Anything shorter than a container header, of another type, or a data container without a
    // command is ignored, yet the write still completes with Ok.
    if (bytes.size() >= 12) {
        const quint16 type = u16At(bytes, 4);
        if (type == 1) {
            // The waiting command had no data phase, which only becomes clear now. It must be
            // answered before command_ is overwritten, or its answer would be lost.
            if (command_) answerCommand();
            PTPResponder::Request request;
            request.code = u16At(bytes, 6);
            request.transactionId = u32At(bytes, 8);
            wireIds_.append(request.transactionId);
            // A 20-byte container yields the parameters at 12 and 16; a trailing piece of less
            // than four bytes is dropped.
            for (qsizetype at = 12; at + 4 <= bytes.size(); at += 4) request.params.append(u32At(bytes, at));
            command_ = request;
        } else if (type == 2 && command_) {
            command_->hasDataOut = true;
            command_->dataOut = bytes.mid(12);
            answerCommand();
        }
    }
    post(std::move(done), Status::Ok);
}

// Requires command_ to be set. The responder runs with mutex_ held, so a handler must not call
// back into this pipe's locking methods.
void USBPTPSimulatorPipe::answerCommand() {
    const auto request = *command_;
    command_.reset();
    const auto reply = responder_->respond(request);
    // The destructor records the request on each return path below, after the answer has been
    // queued or scheduled.
    struct Record {
        PTPResponder& responder;
        const PTPResponder::Request& request;
        ~Record() { responder.record(request); }
    } record{*responder_, request};
    if (reply.silent) return;
    if (reply.delay <= platform::Clock::Duration::zero()) return enqueueAnswer(request, reply);
    std::weak_ptr<USBPTPSimulatorPipe> weak = weak_from_this();
    // A cancel or reset raises generation_, so the timer can tell that its answer is no longer
    // wanted. The weak pointer keeps a scheduled answer from extending the pipe's life.
    const quint64 generation = generation_;
    platform::Clock::shared().scheduleAfter(reply.delay, [weak, generation, request, reply] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->generation_ != generation) return;
        self->enqueueAnswer(request, reply);
        // The host's read is often pending by now, and without this call nothing would complete
        // it.
        self->serve();
    });
}

void USBPTPSimulatorPipe::enqueueAnswer(const PTPResponder::Request& request, const PTPResponder::Reply& reply) {
    if (reply.raw) {
        out_.push_back(*reply.raw);
        return;
    }
    qsizetype served = 0;
    if (reply.dataIn) {
        // With 100 bytes of data and shortDataBy 20, the header announces 132 bytes while 112 are
        // sent.
        const qsizetype announced = reply.dataIn->size() + reply.shortDataBy.value_or(0);
        out_.push_back(container(2, request.code, request.transactionId, {}, announced) + *reply.dataIn);
        served = out_.back().size();
    }
    if (reply.dropAfterDataBytes) {
        // The limit includes the 12-byte header: a drop after 10 data bytes lets 22 bytes through.
        // No response container is queued, as the camera is gone by then.
        unplugAfter_ = 12 + *reply.dropAfterDataBytes;
        return;
    }
    (void)served;
    out_.push_back(container(3, reply.code, request.transactionId, reply.params));
}

// Call after each change that could let a read complete: a new read, new data, a new event or an
// unplug.
void USBPTPSimulatorPipe::serve() {
    while (bulkIn_ && !out_.empty()) {
        const QByteArray& front = out_.front();
        // A read never crosses a container's end: a 112-byte container read 64 bytes at a time
        // arrives as 64 and then 48.
        qsizetype n = std::min(bulkIn_->maxLength, front.size() - served_);
        if (unplugAfter_) n = std::min(n, *unplugAfter_);
        if (n == 0 && unplugAfter_) {
            unplugged_ = true;
            out_.clear();
            served_ = 0;
            break;
        }
        QByteArray piece = front.mid(served_, n);
        served_ += n;
        if (served_ == front.size()) {
            out_.pop_front();
            served_ = 0;
        }
        if (unplugAfter_) *unplugAfter_ -= n;
        auto pending = std::move(*bulkIn_);
        // Moving from the value leaves the optional engaged, so the reset is what marks the read
        // as done and ends the loop.
        bulkIn_.reset();
        post(std::move(pending.done), Status::Ok, std::move(piece));
    }
    // The read that took the last allowed bytes still ends with Ok; the next one is refused with
    // NoDevice.
    if (unplugAfter_ && *unplugAfter_ == 0) unplugged_ = true;
    if (unplugged_) {
        if (bulkIn_) post(std::move(bulkIn_->done), Status::NoDevice);
        bulkIn_.reset();
        if (interrupt_) post(std::move(interrupt_->done), Status::NoDevice);
        interrupt_.reset();
    }
    // Each read takes one whole event, and what exceeds its maxLength is discarded instead of
    // being kept for the next read.
    while (interrupt_ && !events_.empty()) {
        QByteArray event = events_.front();
        events_.pop_front();
        auto pending = std::move(*interrupt_);
        interrupt_.reset();
        post(std::move(pending.done), Status::Ok, event.left(pending.maxLength));
    }
}

void USBPTPSimulatorPipe::bulkIn(qsizetype maxLength, Done done) {
    std::lock_guard lock(mutex_);
    if (auto r = refusal()) return post(std::move(done), *r);
    // A read means that the host sends no data phase, so the waiting command is complete.
    if (command_) answerCommand();
    bulkIn_ = Pending{maxLength, std::move(done)};
    serve();
}

void USBPTPSimulatorPipe::interruptIn(qsizetype maxLength, Done done) {
    std::lock_guard lock(mutex_);
    if (auto r = refusal()) return post(std::move(done), *r);
    interrupt_ = Pending{maxLength, std::move(done)};
    serve();
}

void USBPTPSimulatorPipe::classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) {
    std::lock_guard lock(mutex_);
    if (auto r = refusal()) return post(std::move(done), *r);
    classRequests_.append({request, dataOut});
    if (request == cancelRequest || request == deviceResetRequest) {
        // Drops the exchange in all its stages: an answer still on the Clock, a command not yet
        // answered and data not yet read. served_ is an offset into the front of out_, so it has
        // to be cleared along with it.
        ++generation_;
        command_.reset();
        out_.clear();
        served_ = 0;
    }
    QByteArray answer;
    // Little-endian, these bytes are the length 4 and the code 0x2001, the same code as an OK
    // reply.
    if (request == getDeviceStatusRequest) answer = QByteArray::fromHex("04000120").left(inLength);
    post(std::move(done), Status::Ok, answer);
}

void USBPTPSimulatorPipe::clearHalt(Endpoint endpoint, Done done) {
    std::lock_guard lock(mutex_);
    if (auto r = refusal()) return post(std::move(done), *r);
    clearedHalts_.append(endpoint);
    post(std::move(done), Status::Ok);
}

void USBPTPSimulatorPipe::cancelBulkTransfers() {
    std::lock_guard lock(mutex_);
    // Only a waiting read can be pending here, since writes complete at once. Queued data stays
    // for the next read.
    if (bulkIn_) post(std::move(bulkIn_->done), Status::Cancelled);
    bulkIn_.reset();
}

void USBPTPSimulatorPipe::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (bulkIn_) post(std::move(bulkIn_->done), Status::Cancelled);
    bulkIn_.reset();
    if (interrupt_) post(std::move(interrupt_->done), Status::Cancelled);
    interrupt_.reset();
}

void USBPTPSimulatorPipe::sendEvent(uint16_t code, const QList<uint32_t>& params) {
    // In PTP this transaction id marks an event that belongs to no particular transaction.
    sendRawEvent(container(4, code, 0xFFFFFFFF, params));
}

void USBPTPSimulatorPipe::sendRawEvent(const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    events_.push_back(bytes);
    serve();
}

void USBPTPSimulatorPipe::unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    serve();
}

QList<USBPTPSimulatorPipe::ClassRequest> USBPTPSimulatorPipe::classRequests() const {
    std::lock_guard lock(mutex_);
    return classRequests_;
}

QList<platform::UsbPtpPipe::Endpoint> USBPTPSimulatorPipe::clearedHalts() const {
    std::lock_guard lock(mutex_);
    return clearedHalts_;
}

bool USBPTPSimulatorPipe::hostIsWaitingForBulkIn() const {
    std::lock_guard lock(mutex_);
    // Also true while a delayed or silent answer is outstanding, because command_ is cleared
    // before either, so a test can wait for this and then move the Clock on.
    return bulkIn_.has_value() && out_.empty() && !command_;
}

QList<uint32_t> USBPTPSimulatorPipe::wireTransactionIds() const {
    std::lock_guard lock(mutex_);
    return wireIds_;
}

}  // namespace testsupport
