/*
 * Runs PTP commands over a USB pipe one at a time and turns the interrupt endpoint's bytes into
 * events. A command is queued as a transaction, sent with its optional data phase, and its answer
 * is assembled from bulk reads until the response container ends it; its completion runs on the
 * main queue. Commands move on the device's serial queue, where `current_` marks the one that owns
 * the pipe. After a timeout, stall or broken transfer, that slot stays taken until the camera has
 * been cancelled, polled and cleared for the next command. A successful session opening goes on to
 * read the catalog.
 */
#include "platform/devices/CameraDevice.h"

#include <QtEndian>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Length (4 bytes), type (2), code (2) and transaction id (4), shared by command, data, response
// and event containers.
constexpr qsizetype headerLength = 12;
// The size asked for while the length of the answer is still unknown, and the least asked for
// afterwards.
constexpr qsizetype minimumRead = 64 * 1024;
// usbfs caps the memory of all pending transfers (16 MiB by default): a long
// data phase is read in pieces well below that.
constexpr qsizetype maximumRead = 4 * 1024 * 1024;
constexpr qsizetype eventReadLength = 1024;
// The largest event container taken; a longer length field is noise.
constexpr qsizetype maximumEventLength = 1024;
// Failed event reads in a row before events are given up.
constexpr int maximumEventFailures = 16;
// Get Device Status after a cancel: every 50 ms, for up to 5 s.
constexpr int maximumStatusPolls = 100;
const Clock::Duration statusPollInterval = std::chrono::milliseconds(50);
constexpr quint16 responseOk = 0x2001;

// These accessors do not check bounds; callers test the size first. They work at any alignment,
// which matters because fields are read at arbitrary offsets.
quint32 u32At(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
quint16 u16At(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
void putU32(QByteArray& b, qsizetype at, quint32 v) { qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()) + at); }

// Builds a container of type 1 (command) or 2 (data). The length field counts the payload although
// it is appended last: no parameters and 100 payload bytes give 112. The buffer can start
// uninitialized because the writes below cover the header and the parameters completely.
QByteArray container(quint16 type, quint16 code, quint32 transactionId, const QList<quint32>& parameters,
                     const QByteArray& payload = {}) {
    QByteArray b(headerLength + 4 * parameters.size(), Qt::Uninitialized);
    putU32(b, 0, quint32(b.size() + payload.size()));
    qToLittleEndian(type, reinterpret_cast<uchar*>(b.data()) + 4);
    qToLittleEndian(code, reinterpret_cast<uchar*>(b.data()) + 6);
    putU32(b, 8, transactionId);
    for (qsizetype i = 0; i < parameters.size(); ++i) putU32(b, headerLength + 4 * i, parameters[i]);
    b.append(payload);
    return b;
}

Error deviceError(int code, const QString& what) { return Error(CameraDevice::errorDomain(), code, what); }

}  // namespace

// One command from request to completion. The callbacks of its transfers share it, so it may
// outlive its turn as `current_`, and `settled` tells late callbacks that the outcome is already
// decided.
struct CameraDevice::Transaction {
    QByteArray command;
    std::optional<QByteArray> outData;
    PTPCompletion done;
    // The id the caller wrote into the command. The wire carries an id of the device's own, and
    // the response gets this one back.
    quint32 callerId = 0;
    quint32 wireId = 0;
    // Received bytes not yet split into containers; `dataIn` keeps the payload of the data phase
    // until the response arrives.
    QByteArray buffer;
    QByteArray dataIn;
    bool settled = false;
    // 0 while no timeout is armed.
    Clock::TimerId timer = 0;
    quint64 token = 0;
};

QString CameraDevice::errorDomain() { return QStringLiteral("platform.CameraDevice"); }

// Listening starts here and not in the constructor, because `weak_from_this` gives an empty
// pointer until a `shared_ptr` owns the object.
std::shared_ptr<CameraDevice> CameraDevice::create(QString name, std::shared_ptr<UsbPtpPipe> pipe,
                                                   CameraDeviceCapability capabilities) {
    std::shared_ptr<CameraDevice> device(new CameraDevice(std::move(name), std::move(pipe), capabilities));
    device->start();
    return device;
}

CameraDevice::CameraDevice(QString name, std::shared_ptr<UsbPtpPipe> pipe, CameraDeviceCapability capabilities)
    : name_(std::move(name)),
      pipe_(std::move(pipe)),
      capabilities_(capabilities),
      queue_(DispatchQueue::serial(QStringLiteral("platform.camera-device"))) {}

CameraDevice::~CameraDevice() {
    pipe_->close();
    // Commands still pending end now, each once.
    auto waiting = std::move(waiting_);
    // The running command goes in front, so the completions come in the order of the requests.
    if (current_) waiting.push_front(current_);
    for (const auto& t : waiting) {
        if (t->timer) Clock::shared().cancel(t->timer);
        if (t->settled) continue;
        t->settled = true;
        // The block holds the transaction and not the device, so it can run after the destructor
        // has ended.
        DispatchQueue::main()->async([t] { t->done({}, {}, deviceError(ENODEV, QStringLiteral("Device released"))); });
    }
}

void CameraDevice::start() { listenForEvents(); }

// Returns a strong pointer, which keeps the delegate alive for the length of the caller's use, or
// null when it is gone.
std::shared_ptr<CameraDeviceDelegate> CameraDevice::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void CameraDevice::setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Runs a delegate call on the main queue. Both ends are looked up when the block runs, so the call
// is dropped if the device or its delegate has gone by then, and a delegate set in the meantime
// gets it.
void CameraDevice::toMain(std::function<void(CameraDevice&, CameraDeviceDelegate&)> call) {
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    DispatchQueue::main()->async([weak, call = std::move(call)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) call(*self, *d);
    });
}

void CameraDevice::requestOpenSession(ErrorCompletion completion) { sendSessionCommand(0x1002, std::move(completion)); }

void CameraDevice::requestCloseSession(ErrorCompletion completion) {
    sendSessionCommand(0x1003, std::move(completion));
}

void CameraDevice::sendSessionCommand(quint16 code, ErrorCompletion completion) {
    const bool open = code == 0x1002;
    // Opening takes one parameter, session id 1; closing takes none. The transaction id given here
    // is replaced in `startNext`.
    const QByteArray command = container(1, code, 0, open ? QList<quint32>{1} : QList<quint32>{});
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    requestSendPTPCommand(command, std::nullopt,
                          [weak, open, completion](const QByteArray&, const QByteArray& response,
                                                   const std::optional<Error>& error) {
                              auto self = weak.lock();
                              std::optional<Error> outcome = error;
                              if (!outcome) {
                                  // A response too short for a header counts as code 0, which
                                  // matches no success code and is reported as 0x0000.
                                  const quint16 rc = response.size() >= headerLength ? u16At(response, 6) : 0;
                                  // 0x201E says that a session is already open. For an opening
                                  // that is the state wanted, so it counts as success; for a
                                  // closing it does not.
                                  if (rc == 0x2001 || (open && rc == 0x201E)) {
                                      if (self) self->sessionOpen_ = open;
                                  } else {
                                      outcome = deviceError(EPROTO, QStringLiteral("The camera answered 0x%1")
                                                                        .arg(rc, 4, 16, QLatin1Char('0')));
                                  }
                              }
                              // The delegate hears first, then the completion, and the catalog
                              // read starts last, so both know that the session is open before the
                              // first items are reported.
                              if (self) {
                                  if (auto d = self->delegate()) {
                                      if (open)
                                          d->deviceDidOpenSession(*self, outcome);
                                      else
                                          d->deviceDidCloseSession(*self, outcome);
                                  }
                              }
                              if (completion) completion(outcome);
                              if (self && open && !outcome)
                                  self->readCatalog([weak] {
                                      auto device = weak.lock();
                                      if (!device) return;
                                      if (auto d = device->delegate())
                                          d->deviceDidBecomeReadyWithCompleteContentCatalog(*device);
                                  });
                          });
}

// Queues one command and returns a token with which `abandonPTPCommand` can end it. May be called
// from any thread: `waiting_` is changed in a block on the device's queue, and the completion is
// posted to the main queue instead of running inside this call.
quint64 CameraDevice::requestSendPTPCommand(QByteArray command, std::optional<QByteArray> outData,
                                            PTPCompletion completion) {
    auto t = std::make_shared<Transaction>();
    t->token = nextToken();
    t->command = std::move(command);
    t->outData = std::move(outData);
    inFlight_->fetch_add(1);
    // The counter is captured as a shared pointer and not through the device, so it still goes
    // down when a completion runs after the device is gone.
    t->done = [inFlight = inFlight_, completion = std::move(completion)](const QByteArray& in, const QByteArray& response,
                                                                          const std::optional<Error>& error) {
        inFlight->fetch_sub(1);
        if (completion) completion(in, response, error);
    };
    if (removed_) {
        DispatchQueue::main()->async([t] { t->done({}, {}, deviceError(ENODEV, QStringLiteral("Device removed"))); });
        return t->token;
    }
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    queue_->async([weak, t] {
        auto self = weak.lock();
        if (!self) return;
        self->waiting_.push_back(t);
        self->startNext();
    });
    return t->token;
}

// Gives the pipe to the oldest waiting command. Does nothing while another one holds `current_`,
// so it can be called after any change. Runs on the device's queue.
void CameraDevice::startNext() {
    if (current_ || waiting_.empty()) return;
    auto t = waiting_.front();
    waiting_.pop_front();
    // Set before the checks below, because `finish` frees the slot and starts the next command.
    // That is how a row of commands on a removed device fails one by one.
    current_ = t;
    if (removed_) return finish(t, {}, {}, deviceError(ENODEV, QStringLiteral("Device removed")));
    // The id at offset 8 is read and rewritten next, so the whole header must be there.
    if (t->command.size() < headerLength)
        return finish(t, {}, {}, deviceError(EINVAL, QStringLiteral("Command container too short")));
    t->callerId = u32At(t->command, 8);
    // Commands from different callers may carry the same id. A number of the device's own for each
    // one lets `takeBytes` tell a late answer from the current one.
    t->wireId = nextTransactionId_++;
    // PTP reserves 0 and 0xFFFFFFFF, so 0xFFFFFFFE is followed by 1.
    if (nextTransactionId_ == 0xFFFFFFFF) nextTransactionId_ = 1;
    putU32(t->command, 8, t->wireId);

    std::weak_ptr<CameraDevice> weak = weak_from_this();
    auto queue = queue_;
    armTimer(t);
    // The pipe's callback does no more than hop to the device's queue, where the transaction's
    // state may be touched. It holds the queue itself, so the hop does not need the device to be
    // alive.
    pipe_->bulkOut(t->command, [weak, t, queue](UsbPtpPipe::Status status, const QByteArray&) {
        queue->async([weak, t, status] {
            auto self = weak.lock();
            // The command may have timed out or been abandoned between the transfer's end and this
            // block; its recovery is then already under way.
            if (!self || t->settled) return;
            if (status != UsbPtpPipe::Status::Ok) return self->failed(t, status, UsbPtpPipe::Endpoint::BulkOut);
            if (!t->outData) return self->readResponse(t);
            // The data container repeats the command's code and wire id, which ties it to the
            // command just sent.
            const QByteArray data =
                container(2, u16At(t->command, 6), t->wireId, {}, *t->outData);
            auto queue = self->queue_;
            self->pipe_->bulkOut(data, [weak, t, queue](UsbPtpPipe::Status status, const QByteArray&) {
                queue->async([weak, t, status] {
                    auto self = weak.lock();
                    if (!self || t->settled) return;
                    if (status != UsbPtpPipe::Status::Ok)
                        return self->failed(t, status, UsbPtpPipe::Endpoint::BulkOut);
                    self->readResponse(t);
                });
            });
        });
    });
}

// Replaces any running timer. `takeBytes` arms it again with each piece received, so the timeout
// limits the camera's silence and not the whole transfer, and a long download may take far longer
// than it.
void CameraDevice::armTimer(const std::shared_ptr<Transaction>& t) {
    if (t->timer) Clock::shared().cancel(t->timer);
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    auto queue = queue_;
    t->timer = Clock::shared().scheduleAfter(timeout_.load(), [weak, t, queue] {
        queue->async([weak, t] {
            if (auto self = weak.lock()) self->timeOut(t);
        });
    });
}

// Asks for the next piece of the answer. Once a header is buffered, its length tells what is left:
// a 10 MiB container with 64 KiB received asks for 4 MiB, one with 100 bytes left for 64 KiB.
// Bytes beyond the container stay in the buffer for the next round of `takeBytes`.
void CameraDevice::readResponse(const std::shared_ptr<Transaction>& t) {
    qsizetype want = minimumRead;
    if (t->buffer.size() >= headerLength)
        want = std::clamp(qsizetype(u32At(t->buffer, 0)) - t->buffer.size(), minimumRead, maximumRead);
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    auto queue = queue_;
    pipe_->bulkIn(want, [weak, t, queue](UsbPtpPipe::Status status, const QByteArray& bytes) {
        queue->async([weak, t, status, bytes] {
            auto self = weak.lock();
            if (!self || t->settled) return;
            if (status != UsbPtpPipe::Status::Ok) return self->failed(t, status, UsbPtpPipe::Endpoint::BulkIn);
            self->takeBytes(t, bytes);
        });
    });
}

// Adds a piece and splits off the containers that are complete. One read may hold the end of the
// data phase and the response together, so the loop goes on until the bytes run out or the
// response is found.
void CameraDevice::takeBytes(const std::shared_ptr<Transaction>& t, const QByteArray& bytes) {
    armTimer(t);  // the camera is still talking
    t->buffer.append(bytes);
    for (;;) {
        if (t->buffer.size() < headerLength) return readResponse(t);
        const quint32 length = u32At(t->buffer, 0);
        // The stream is out of step: cancel on the wire before the next command.
        if (length < headerLength || qint64(length) - headerLength > maxDataIn_.load())
            return cancelOnWire(t, deviceError(EPROTO, QStringLiteral("Malformed container length %1").arg(length)));
        if (t->buffer.size() < qsizetype(length)) return readResponse(t);
        QByteArray one;
        // When the buffer is exactly one container it is moved, which spares a copy of a possibly
        // large data phase.
        if (t->buffer.size() == qsizetype(length)) {
            one = std::move(t->buffer);
            t->buffer = QByteArray();
        } else {
            one = t->buffer.left(length);
            t->buffer.remove(0, length);
        }
        const quint16 type = u16At(one, 4);
        if (u32At(one, 8) != t->wireId) continue;  // a late answer to an earlier command
        // The data phase is kept and not delivered yet, because the response that follows decides
        // whether the command succeeded. Container types other than 2 and 3 are skipped.
        if (type == 2) {
            t->dataIn = one.mid(headerLength);
        } else if (type == 3) {
            // Puts the caller's id back, so the response matches the command as the caller wrote
            // it.
            putU32(one, 8, t->callerId);
            return finish(t, std::move(t->dataIn), one, std::nullopt);
        }
    }
}

// Ends a transaction that needs no recovery on the wire: posts its completion, frees the slot and
// starts the next command. The first call wins; a second one for the same transaction does
// nothing.
void CameraDevice::finish(const std::shared_ptr<Transaction>& t, QByteArray inData, QByteArray response,
                          std::optional<Error> error) {
    if (t->settled) return;
    t->settled = true;
    if (t->timer) Clock::shared().cancel(t->timer);
    DispatchQueue::main()->async([t, inData = std::move(inData), response = std::move(response), error] {
        t->done(inData, response, error);
    });
    // `t` need not be the running command, and clearing the slot for another one would let two
    // commands share the pipe.
    if (current_ == t) current_.reset();
    startNext();
}

void CameraDevice::timeOut(const std::shared_ptr<Transaction>& t) {
    // Cancelling a timer does not take back a block it has already queued, so a late one can
    // arrive after the answer.
    if (t->settled || current_ != t) return;
    cancelOnWire(t, deviceError(ETIMEDOUT, QStringLiteral("The camera did not answer")));
}

// The counter is shared by the devices of the process, so a token names one command across them.
// The first one is 1.
quint64 CameraDevice::nextToken() {
    static std::atomic<quint64> tokens{0};
    return ++tokens;
}

// Ends a command early with ECANCELED. One that is running is cancelled on the wire; one still
// waiting is just taken out of the queue, as the camera has not heard of it. A token of a command
// that has already ended matches nothing and is ignored.
void CameraDevice::abandonPTPCommand(quint64 token) {
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    queue_->async([weak, token] {
        auto self = weak.lock();
        if (!self) return;
        const Error abandoned = deviceError(ECANCELED, QStringLiteral("Command abandoned"));
        if (self->current_ && self->current_->token == token) {
            // If the command is settled, a recovery is already running and keeps its own error.
            if (!self->current_->settled) self->cancelOnWire(self->current_, abandoned);
            return;
        }
        for (auto it = self->waiting_.begin(); it != self->waiting_.end(); ++it) {
            if ((*it)->token != token) continue;
            // Copied before `erase` invalidates the iterator; the pointer is still needed for the
            // completion.
            auto t = *it;
            self->waiting_.erase(it);
            t->settled = true;
            DispatchQueue::main()->async([t, abandoned] { t->done({}, {}, abandoned); });
            return;
        }
    });
}

// For the cases where the camera may still be in the middle of the transaction and has to be told
// to stop.
void CameraDevice::cancelOnWire(const std::shared_ptr<Transaction>& t, const Error& error) {
    recover(t, error, true);
}

// Brings the pipe back in step after a failed transaction. `current_` is left set on purpose: the
// next command starts in `recovered`, once the camera has answered the status requests or the
// polling has given up.
void CameraDevice::recover(const std::shared_ptr<Transaction>& t, const Error& error, bool sendCancel) {
    // Set before the transfers are cancelled, so that their callbacks find the transaction settled
    // and do not start a second recovery.
    t->settled = true;
    if (t->timer) Clock::shared().cancel(t->timer);
    t->timer = 0;
    // Cancel the transaction on the wire so that a late answer cannot pass
    // for the next command's.
    pipe_->cancelBulkTransfers();
    // After a stall the camera has ended the transaction itself, so the cancel request is left out
    // and just its status is asked for.
    if (!sendCancel) return pollDeviceStatus(t, error, 0);
    // The cancel data is 6 bytes: the code 0x4001, then the wire id of the transaction to drop.
    QByteArray cancel(6, Qt::Uninitialized);
    qToLittleEndian(quint16(0x4001), reinterpret_cast<uchar*>(cancel.data()));
    putU32(cancel, 2, t->wireId);
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    auto queue = queue_;
    // The status of this request is ignored: even if the camera does not accept it, the polling
    // that follows finds out whether the camera is ready.
    pipe_->classRequest(UsbPtpPipe::cancelRequest, cancel, 0,
                        [weak, t, queue, error](UsbPtpPipe::Status, const QByteArray&) {
                            queue->async([weak, t, error] {
                                if (auto self = weak.lock()) self->pollDeviceStatus(t, error, 0);
                            });
                        });
}

// Asks for the device status until the camera reports OK, then clears both halts and completes the
// command. `polls` counts the requests already made; with the limit of 100, the request made at 99
// is the last.
void CameraDevice::pollDeviceStatus(const std::shared_ptr<Transaction>& t, const Error& error, int polls) {
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    auto queue = queue_;
    // Both bulk halts cleared, then `then` on the device's queue.
    auto clearHalts = [pipe = pipe_, queue](std::function<void()> then) {
        // The two requests run one after the other and their results are ignored, so `then` runs
        // whether or not an endpoint was really halted.
        pipe->clearHalt(UsbPtpPipe::Endpoint::BulkIn, [pipe, queue, then](UsbPtpPipe::Status, const QByteArray&) {
            pipe->clearHalt(UsbPtpPipe::Endpoint::BulkOut,
                            [queue, then](UsbPtpPipe::Status, const QByteArray&) { queue->async(then); });
        });
    };
    pipe_->classRequest(
        UsbPtpPipe::getDeviceStatusRequest, {}, 32,
        [weak, t, queue, error, polls, clearHalts](UsbPtpPipe::Status status, const QByteArray& bytes) {
            queue->async([weak, t, queue, error, polls, clearHalts, status, bytes] {
                auto self = weak.lock();
                if (!self) return;
                if (status == UsbPtpPipe::Status::NoDevice) {
                    // Nothing is left to clear on a device that is gone, so the command completes
                    // at once with its original error and the removal is noted.
                    self->recovered(t, error);
                    return self->noteRemoved();
                }
                // A camera without the request, or one that is ready: go on.
                const bool ready =
                    status != UsbPtpPipe::Status::Ok || bytes.size() < 4 || u16At(bytes, 2) == responseOk;
                // Giving up goes the same way as being ready: one camera that stays busy must not
                // block the waiting commands for good.
                if (ready || polls + 1 >= maximumStatusPolls) {
                    if (!ready)
                        qWarning("USB camera still busy (0x%04x) after a cancel; going on", unsigned(u16At(bytes, 2)));
                    return clearHalts([weak, t, error] {
                        if (auto self = weak.lock()) self->recovered(t, error);
                    });
                }
                auto again = [weak, t, error, polls] {
                    if (auto self = weak.lock()) self->pollDeviceStatus(t, error, polls + 1);
                };
                // Busy: endpoints the camera halted are listed after the code.
                if (bytes.size() > 4) return clearHalts(again);
                // Without endpoints to clear, the next request waits 50 ms. The timer's block goes
                // through the device's queue, as the other steps do.
                Clock::shared().scheduleAfter(statusPollInterval, [queue, again] { queue->async(again); });
            });
        });
}

// Completes the command at the end of its recovery. `finish` cannot do this, because it returns at
// once for a settled transaction.
void CameraDevice::recovered(const std::shared_ptr<Transaction>& t, const Error& error) {
    DispatchQueue::main()->async([t, error] { t->done({}, {}, error); });
    if (current_ == t) current_.reset();
    startNext();
}

// Chooses the way out of a failed transfer: none of the recovery for a device that is gone, status
// polling alone after a stall, and a cancel request first for the rest, where the camera may still
// believe the transaction is running.
void CameraDevice::failed(const std::shared_ptr<Transaction>& t, UsbPtpPipe::Status status, UsbPtpPipe::Endpoint) {
    switch (status) {
    case UsbPtpPipe::Status::NoDevice:
        finish(t, {}, {}, deviceError(ENODEV, QStringLiteral("Device removed")));
        return noteRemoved();
    case UsbPtpPipe::Status::Stall:
        // The camera broke the transaction off itself: it reports how it is.
        return recover(t, deviceError(EPIPE, QStringLiteral("Endpoint stalled")), false);
    case UsbPtpPipe::Status::Cancelled:
        return recover(t, deviceError(ECANCELED, QStringLiteral("Transfer cancelled")), true);
    default:
        return recover(t, deviceError(EIO, QStringLiteral("Transfer failed")), true);
    }
}

void CameraDevice::noteRemoved() {
    // Both the event listener and a failing command can find the removal; the exchange lets the
    // first one through, so the delegate is told once.
    if (removed_.exchange(true)) return;
    sessionOpen_ = false;
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    // `removed_` is already set here, so ending the running command is enough: `finish` calls
    // `startNext`, which fails the next one with ENODEV, and so on until the queue is empty.
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        const Error gone = deviceError(ENODEV, QStringLiteral("Device removed"));
        // Waiting commands fail in turn as each one is started.
        if (self->current_) self->finish(self->current_, {}, {}, gone);
        else self->startNext();
    });
    toMain([](CameraDevice& device, CameraDeviceDelegate& d) { d.didRemoveDevice(device); });
}

// Starts one interrupt read. It is not repeated by itself: `eventRead` asks for the next one after
// handling the result, so a single read is pending at a time.
void CameraDevice::listenForEvents() {
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    pipe_->interruptIn(eventReadLength, [weak](UsbPtpPipe::Status status, const QByteArray& bytes) {
        if (auto self = weak.lock()) self->eventRead(status, bytes);
    });
}

void CameraDevice::eventRead(UsbPtpPipe::Status status, const QByteArray& bytes) {
    switch (status) {
    case UsbPtpPipe::Status::Ok:
        // A good read starts the count again, so just failures in a row lead to giving up.
        eventFailures_ = 0;
        takeEventBytes(bytes);
        return listenForEvents();
    case UsbPtpPipe::Status::NoDevice:
        return noteRemoved();
    case UsbPtpPipe::Status::Cancelled:
        return;  // closed
    default:
        break;
    }
    // A stall or a broken read: a piece of an event may be lost with it.
    eventBuffer_.clear();
    // Events stop at the 16th failure, while commands go on working. Without a limit, an endpoint
    // that keeps failing would be read again endlessly.
    if (++eventFailures_ >= maximumEventFailures) {
        qWarning("USB camera %s: events given up after %d failed reads", qUtf8Printable(name_), eventFailures_);
        return;
    }
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    // Off the transfer's thread: clearing a halt waits for the camera.
    queue_->async([weak, status] {
        auto self = weak.lock();
        if (!self) return;
        if (status != UsbPtpPipe::Status::Stall) return self->listenForEvents();
        // A halted endpoint fails further reads until the halt is cleared, so listening starts
        // again in the callback. Other failures left no halt and are read again directly.
        self->pipe_->clearHalt(UsbPtpPipe::Endpoint::InterruptIn, [weak](UsbPtpPipe::Status, const QByteArray&) {
            if (auto self = weak.lock()) self->listenForEvents();
        });
    });
}

// Events are framed by their container length: one may come in pieces,
// several in one read.
void CameraDevice::takeEventBytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // Decides whether a read that looks like a complete event starts anew or continues the piece
    // held. With 8 bytes held of a 16-byte event, a whole 16-byte event would make 24, so the
    // piece is passed on alone. If the sum matched the length the piece announces, the bytes would
    // be taken as its rest.
    if (!eventBuffer_.isEmpty() && bytes.size() >= headerLength && u16At(bytes, 4) == 4 &&
        qsizetype(u32At(bytes, 0)) == bytes.size() &&
        (eventBuffer_.size() < 4 || eventBuffer_.size() + bytes.size() != qsizetype(u32At(eventBuffer_, 0)))) {
        // A whole event of its own after a piece that never got its end:
        // the piece goes on as it is.
        deliverEvent(std::exchange(eventBuffer_, QByteArray()));
    }
    eventBuffer_.append(bytes);
    // Four bytes are enough to know the length. A read of 28 bytes holding events of 16 and 12 is
    // delivered as two, and a rest that is too short stays for the next read.
    while (eventBuffer_.size() >= 4) {
        const qsizetype length = u32At(eventBuffer_, 0);
        if (length < headerLength || length > maximumEventLength) {
            deliverEvent(std::exchange(eventBuffer_, QByteArray()));  // not a container: the parser says so
            return;
        }
        if (eventBuffer_.size() < length) return;
        if (eventBuffer_.size() == length) return deliverEvent(std::exchange(eventBuffer_, QByteArray()));
        deliverEvent(eventBuffer_.left(length));
        eventBuffer_.remove(0, length);
    }
}

// Hands the raw bytes to the delegate, whatever they are, and then feeds object events to the
// catalog. The raw event is posted first, so the delegate receives it ahead of the item changes it
// causes.
void CameraDevice::deliverEvent(const QByteArray& event) {
    toMain([event](CameraDevice& device, CameraDeviceDelegate& d) { d.cameraDeviceDidReceivePTPEvent(device, event); });
    // The handle is the first parameter, bytes 12 to 15, so a shorter event cannot name an object.
    if (event.size() < 16) return;
    const quint16 code = u16At(event, 6);
    const quint32 handle = u32At(event, 12);
    if (code != 0x4002 && code != 0x4003) return;
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    // The catalog's lists are used on the main queue, and this runs on the thread that delivered
    // the read.
    DispatchQueue::main()->async([weak, code, handle] {
        if (auto device = weak.lock()) device->catalogEvent(code, handle);
    });
}

}  // namespace platform
