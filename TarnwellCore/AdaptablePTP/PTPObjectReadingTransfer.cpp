/*
 * Reads a camera object into memory in sequential parts and keeps the finished result for later
 * requests. A request queues its callback and, if no transfer is running, sets the state to
 * InProgress and calls startTransfer(). Reading then goes through beginReading(), the read steps
 * and finishReading(), which checks the total and builds the result. finishTransfer() answers the
 * waiting callbacks, each on its own queue, and then completes the state on the main queue.
 */
#include "TarnwellCore/AdaptablePTP/PTPObjectReadingTransfer.h"

#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

PTPObjectReadingTransfer::PTPObjectReadingTransfer() : transferProgress_(std::make_shared<platform::Progress>()) {
    transferProgress_->setCancellable(false);
    transferProgress_->setPausable(false);
}

QVariant PTPObjectReadingTransfer::valueForKey(const QString& key) const {
    if (key == QLatin1String(TransferStateKey)) return QVariant::fromValue<qlonglong>(rawValue(transferState_));
    return TWLCameraInitiatedTransferRequest::valueForKey(key);
}

// The assignment sits between the two notifications so that observers of the key learn of it;
// writing transferState_ directly would leave them unaware.
void PTPObjectReadingTransfer::setTransferState(TWLCameraInitiatedTransferState state) {
    willChangeValue(QString::fromLatin1(TransferStateKey));
    transferState_ = state;
    didChangeValue(QString::fromLatin1(TransferStateKey));
}

void PTPObjectReadingTransfer::executeTransferForRepresentations(R representations, Completion handler) {
    executeTransferForRepresentations(representations, platform::DispatchQueue::main(), std::move(handler));
}

void PTPObjectReadingTransfer::executeTransferForRepresentations(R representations,
                                                                 const platform::DispatchQueuePtr& completionQueue,
                                                                 Completion handler) {
    // The state, the callbacks and the buffer have no lock; they rely on the main thread, where
    // the read steps also receive their answers.
    platform::assertOnMain();
    const auto queue = completionQueue ? completionQueue : platform::DispatchQueue::main();
    const auto answer = [&](std::shared_ptr<TWLCameraInitiatedTransferResult> result, std::optional<platform::Error> error) {
        queue->async([handler, result, error] {
            if (handler) handler(result, error);
        });
    };
    if (!canProvideRepresentation(representations)) return answer(nullptr, errorWithCode(TWLErrorCode::InvalidInput));
    // Comes before the validity check, so a result already read is still handed out once the
    // transfer is no longer valid. Failures are not kept in result_.
    if (result_) return answer(result_, std::nullopt);
    if (!isValid()) return answer(nullptr, errorWithCode(TWLErrorCode::NotAvailable));
    // Queued before startTransfer(), so that a transfer which finishes at once still finds its
    // callback.
    pendingCallbacks_.append({std::move(handler), queue});
    if (transferState_ == TWLCameraInitiatedTransferState::InProgress) return;
    setTransferState(TWLCameraInitiatedTransferState::InProgress);
    // The read steps hold this object only weakly, so this reference keeps it alive until
    // finishTransfer() even if the caller lets go.
    selfWhileRunning_ = shared_from_this();
    startTransfer();
}

SequentialStep PTPObjectReadingTransfer::beginCommandGroupStep(std::weak_ptr<TWLPTPDevice> weakDevice) {
    return [weakDevice](TWLErrorCompletion next) {
        auto device = weakDevice.lock();
        if (!device) return next(errorWithCode(TWLErrorCode::NotConnected));
        device->beginCommandGroup([next] { next(std::nullopt); });
    };
}

SequentialStep PTPObjectReadingTransfer::readStep(std::weak_ptr<TWLPTPDevice> weakDevice, TWLErrorCameraDomain domain,
                                                  PTPMessageWithResponsePayloadAdapter<QByteArray> read, quint32 length) {
    auto weak = weak_from_this();
    return [weak, weakDevice, domain, read, length](TWLErrorCompletion next) {
        auto device = weakDevice.lock();
        if (!weak.lock() || !device) return next(errorWithCode(TWLErrorCode::NotConnected));
        sendAdapterMessage<QByteArray>(
            device, domain, read, platform::DispatchQueue::main(),
            [weak, next, length](const std::optional<platform::Error>& error, std::optional<QByteArray> data) {
                if (error) return next(error);
                // A read must bring what it asked for: a short one would corrupt the file.
                if (!data || quint32(data->size()) != length)
                    return next(errorWithCode(TWLErrorCode::GenericProtocolFailure));
                if (auto self = weak.lock()) {
                    // Checks for room before appending, with the sum in 64 bits so it cannot wrap:
                    // with 1000 expected and 600 held, a read of 500 makes 1100 and fails, leaving
                    // buffer and progress untouched.
                    if (!self->transferBuffer_ || quint64(self->transferBuffer_->size()) + length > self->expectedSize_)
                        return next(errorWithCode(TWLErrorCode::GenericProtocolFailure));
                    self->transferProgress_->setCompletedUnitCount(self->transferProgress_->completedUnitCount() + length);
                    self->transferBuffer_->append(*data);
                }
                next(std::nullopt);
            });
    };
}

void PTPObjectReadingTransfer::beginReading(quint32 expectedSize) {
    expectedSize_ = expectedSize;
    transferBuffer_ = QByteArray();
    // Caps the memory claimed up front, as the size is only announced at this point; a larger
    // object makes the buffer grow as its data arrives.
    transferBuffer_->reserve(qsizetype(std::min(expectedSize, maximumReservation)));
}

void PTPObjectReadingTransfer::finishReading(const std::optional<platform::Error>& error) {
    auto outcome = error;
    // Each read may have succeeded and the total still fall short: 900 bytes of an expected 1000
    // become a protocol failure, not a truncated result.
    if (!outcome && (!transferBuffer_ || quint32(transferBuffer_->size()) != expectedSize_))
        outcome = errorWithCode(TWLErrorCode::GenericProtocolFailure);
    auto result = outcome ? nullptr : makeResult(*transferBuffer_);
    transferBuffer_.reset();
    finishTransfer(std::move(result), outcome);
}

void PTPObjectReadingTransfer::finishTransfer(std::shared_ptr<TWLCameraInitiatedTransferResult> result,
                                              const std::optional<platform::Error>& error) {
    // A result outweighs an error passed with it. With neither, as when makeResult() returns null,
    // the outcome is a protocol failure, so callbacks never get null without an error.
    const auto outcome = result ? std::nullopt : error ? error : errorWithCode(TWLErrorCode::GenericProtocolFailure);
    if (result) result_ = std::move(result);
    // Empties the list while taking it, so no callback is answered twice.
    const auto callbacks = std::exchange(pendingCallbacks_, {});
    for (const auto& c : callbacks)
        c.queue->async([c, result = outcome ? nullptr : result_, outcome] {
            if (c.callback) c.callback(result, outcome);
        });
    // Held until the state is complete and the camera told.
    auto self = std::exchange(selfWhileRunning_, nullptr);
    // Covers a finish without a running transfer, when no reference was being held.
    if (!self) self = shared_from_this();
    platform::DispatchQueue::main()->async([self] {
        self->setTransferState(TWLCameraInitiatedTransferState::Complete);
        self->transferDidComplete();
    });
}

}  // namespace TarnwellCore
