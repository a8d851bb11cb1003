#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInititatedTransfer.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/AdaptablePTP/SequentialSteps.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

std::shared_ptr<AdaptablePTPCameraInititatedTransfer> AdaptablePTPCameraInititatedTransfer::create(
    PTP::ObjectHandle objectHandle, const PTP::ObjectInfo& objectInfo, bool isOnlyDestinationForImage,
    bool executionRequiredToClearBuffer, PTPAdapterPtr adapter, const std::shared_ptr<TWLPTPDevice>& device,
    const std::shared_ptr<AdaptablePTPCamera>& camera) {
    if (!objectInfo.compressedSize || !adapter) return nullptr;
    std::shared_ptr<AdaptablePTPCameraInititatedTransfer> t(new AdaptablePTPCameraInititatedTransfer());
    t->camera_ = camera;
    t->device_ = device;
    t->objectHandle_ = objectHandle;
    t->objectInfo_ = objectInfo;
    t->adapter_ = std::move(adapter);
    t->cameraFamily_ = camera ? int(camera->cameraFamily()) : t->adapter_->cameraFamily();
    t->transferStrategy_ = t->adapter_->fileTransferStrategy(objectHandle, objectInfo);
    t->dataSize_ = *objectInfo.compressedSize;
    t->isOnlyDestinationForImage_ = isOnlyDestinationForImage;
    t->executionRequiredToClearBuffer_ = executionRequiredToClearBuffer;
    t->fileNameHint_ = objectInfo.fileName;
    t->dateRequestCreated_ = TWLExifHelpers::nowTransposedToGMTZero();
    if (objectInfo.captureDate) t->dateFromCamera_ = ImageHelpers::metadataDateStringToDate(*objectInfo.captureDate);
    t->transferProgress_ = std::make_shared<platform::Progress>();
    t->transferProgress_->setTotalUnitCount(t->dataSize_);
    t->transferProgress_->setCancellable(false);
    t->transferProgress_->setPausable(false);
    return t;
}

QVariant AdaptablePTPCameraInititatedTransfer::valueForKey(const QString& key) const {
    if (key == QLatin1String(TransferStateKey)) return QVariant::fromValue<qlonglong>(rawValue(transferState_));
    return TWLCameraInitiatedTransferRequest::valueForKey(key);
}

void AdaptablePTPCameraInititatedTransfer::setTransferState(TWLCameraInitiatedTransferState state) {
    willChangeValue(QString::fromLatin1(TransferStateKey));
    transferState_ = state;
    didChangeValue(QString::fromLatin1(TransferStateKey));
}

bool AdaptablePTPCameraInititatedTransfer::canProvideRepresentation(R representations) const {
    return containsAll(availableRepresentations_, representations);
}

int64_t AdaptablePTPCameraInititatedTransfer::predictedFileSizeForRepresentation(R r) const {
    return r == R::Original && canProvideRepresentation(r) ? dataSize_ : 0;
}

std::optional<QString> AdaptablePTPCameraInititatedTransfer::predictedUTIForRepresentation(R r) const {
    if (r == R::Original)
        return AdaptablePTPCameraInitiatedTransferResult::originalUTI(objectInfo_.objectFormat, cameraFamily_, fileNameHint_);
    if (r == R::Preview) return QString::fromLatin1(UTI::jpeg);
    return std::nullopt;
}

void AdaptablePTPCameraInititatedTransfer::executeTransferForRepresentations(R representations, Completion handler) {
    executeTransferForRepresentations(representations, platform::DispatchQueue::main(), std::move(handler));
}

void AdaptablePTPCameraInititatedTransfer::executeTransferForRepresentations(R representations,
                                                                             const platform::DispatchQueuePtr& completionQueue,
                                                                             Completion handler) {
    platform::assertOnMain();
    const auto queue = completionQueue ? completionQueue : platform::DispatchQueue::main();
    const auto answer = [&](std::shared_ptr<TWLCameraInitiatedTransferResult> result, std::optional<platform::Error> error) {
        queue->async([handler, result, error] {
            if (handler) handler(result, error);
        });
    };
    if (!canProvideRepresentation(representations)) return answer(nullptr, errorWithCode(TWLErrorCode::InvalidInput));
    if (result_) return answer(result_, std::nullopt);
    if (!isValid_) return answer(nullptr, errorWithCode(TWLErrorCode::NotAvailable));
    pendingCallbacks_.append({std::move(handler), queue});
    if (transferState_ == TWLCameraInitiatedTransferState::InProgress) return;
    setTransferState(TWLCameraInitiatedTransferState::InProgress);
    startFetch();
}

void AdaptablePTPCameraInititatedTransfer::startFetch() {
    std::weak_ptr<AdaptablePTPCameraInititatedTransfer> weak = weak_from_this();
    // Each read with the byte count it must bring.
    QList<std::pair<PTPMessageWithResponsePayloadAdapter<QByteArray>, quint32>> messages;
    if (transferStrategy_ == PTPFileTransferStrategy::wholeObject) {
        auto message = adapter_->objectDataMessage(objectHandle_);
        if (!message) return finish(errorWithCode(TWLErrorCode::NotAvailable));
        messages.append({*message, dataSize_});
    } else {
        for (quint32 offset = 0, remaining = dataSize_; remaining > 0;) {
            const quint32 length = std::min(remaining, chunkLength);
            auto message = adapter_->partialObjectDataMessage(objectHandle_, offset, length);
            if (!message) return finish(errorWithCode(TWLErrorCode::NotAvailable));
            messages.append({*message, length});
            offset += length;
            remaining -= length;
        }
    }

    QList<SequentialStep> steps;
    steps << [weak](TWLErrorCompletion next) {
        auto self = weak.lock();
        auto device = self ? self->device_.lock() : nullptr;
        if (!device) return next(errorWithCode(TWLErrorCode::NotConnected));
        device->beginCommandGroup([next] { next(std::nullopt); });
    };
    for (const auto& [message, expected] : messages) {
        steps << [weak, message, expected](TWLErrorCompletion next) {
            auto self = weak.lock();
            auto device = self ? self->device_.lock() : nullptr;
            if (!device) return next(errorWithCode(TWLErrorCode::NotConnected));
            sendAdapterMessage<QByteArray>(
                device, self->adapter_->responseCodeDomain(), message, platform::DispatchQueue::main(),
                [weak, next, expected](const std::optional<platform::Error>& error, std::optional<QByteArray> payload) {
                    if (error) return next(error);
                    if (!payload || quint32(payload->size()) != expected)
                        return next(errorWithCode(TWLErrorCode::GenericProtocolFailure));
                    if (auto self = weak.lock()) {
                        if (!self->transferBuffer_ ||
                            quint64(self->transferBuffer_->size()) + payload->size() > self->dataSize_)
                            return next(errorWithCode(TWLErrorCode::GenericProtocolFailure));
                        self->transferProgress_->setCompletedUnitCount(self->transferProgress_->completedUnitCount() +
                                                                       payload->size());
                        self->transferBuffer_->append(*payload);
                    }
                    next(std::nullopt);
                });
        };
    }
    transferBuffer_ = QByteArray();
    transferBuffer_->reserve(qsizetype(std::min(dataSize_, maximumReservation)));
    runSequentially(steps, platform::DispatchQueue::main(), [weak](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (auto device = self->device_.lock()) device->endCommandGroup();
        std::optional<platform::Error> outcome = error;
        if (!outcome && (!self->transferBuffer_ || quint32(self->transferBuffer_->size()) != self->dataSize_))
            outcome = errorWithCode(TWLErrorCode::GenericProtocolFailure);
        self->finish(outcome);
    });
}

void AdaptablePTPCameraInititatedTransfer::finish(const std::optional<platform::Error>& error) {
    const auto callbacks = std::exchange(pendingCallbacks_, {});
    const bool critical = isOnlyDestinationForImage_;
    if (error) {
        for (const auto& c : callbacks)
            c.queue->async([c, error] {
                if (c.callback) c.callback(nullptr, error);
            });
    } else {
        result_ = std::make_shared<AdaptablePTPCameraInitiatedTransferResult>(
            *transferBuffer_, objectInfo_.objectFormat, adapter_->cameraFamily(), objectInfo_.fileName,
            objectInfo_.fileName, dateFromCamera_, dateRequestCreated_, critical);
        for (const auto& c : callbacks)
            c.queue->async([c, result = result_] {
                if (c.callback) c.callback(result, std::nullopt);
            });
    }
    transferBuffer_.reset();
    std::weak_ptr<AdaptablePTPCameraInititatedTransfer> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->setTransferState(TWLCameraInitiatedTransferState::Complete);
        if (auto camera = self->camera_.lock()) camera->cameraInitiatedTransferDidComplete(self);
    });
}

}  // namespace TarnwellCore
