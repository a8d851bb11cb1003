/*
 * Turns an object announced by a camera into a sequence of PTP reads and wraps the collected bytes
 * in a result. create copies what the ObjectInfo says and asks the adapter for a strategy;
 * startTransfer then builds the read messages, runs them in order inside a command group and
 * reports to finishReading. makeResult packages the bytes, and transferDidComplete tells the
 * camera if it still exists. The camera and device are held weakly throughout, so a transfer does
 * not keep either alive.
 */
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInititatedTransfer.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

std::shared_ptr<AdaptablePTPCameraInititatedTransfer> AdaptablePTPCameraInititatedTransfer::create(
    PTP::ObjectHandle objectHandle, const PTP::ObjectInfo& objectInfo, bool isOnlyDestinationForImage,
    bool executionRequiredToClearBuffer, PTPAdapterPtr adapter, const std::shared_ptr<TWLPTPDevice>& device,
    const std::shared_ptr<AdaptablePTPCamera>& camera) {
    // The test is for a missing size, not for zero: a compressedSize of 0 passes. The adapter is
    // required because later steps use it without a check.
    if (!objectInfo.compressedSize || !adapter) return nullptr;
    std::shared_ptr<AdaptablePTPCameraInititatedTransfer> t(new AdaptablePTPCameraInititatedTransfer());
    t->camera_ = camera;
    t->device_ = device;
    t->objectHandle_ = objectHandle;
    t->objectInfo_ = objectInfo;
    t->adapter_ = std::move(adapter);
    // The camera's own family is preferred, with the adapter's as the fallback when no camera is
    // given. Use t->adapter_ here, since adapter has been moved from.
    t->cameraFamily_ = camera ? int(camera->cameraFamily()) : t->adapter_->cameraFamily();
    t->transferStrategy_ = t->adapter_->fileTransferStrategy(objectHandle, objectInfo);
    t->dataSize_ = *objectInfo.compressedSize;
    t->isOnlyDestinationForImage_ = isOnlyDestinationForImage;
    t->executionRequiredToClearBuffer_ = executionRequiredToClearBuffer;
    t->fileNameHint_ = objectInfo.fileName;
    t->dateRequestCreated_ = TWLExifHelpers::nowTransposedToGMTZero();
    // Without a capture date dateFromCamera_ stays empty, and dateProduced falls back to the
    // request date.
    if (objectInfo.captureDate) t->dateFromCamera_ = ImageHelpers::metadataDateStringToDate(*objectInfo.captureDate);
    t->transferProgress_->setTotalUnitCount(t->dataSize_);
    return t;
}

bool AdaptablePTPCameraInititatedTransfer::canProvideRepresentation(R representations) const {
    return containsAll(availableRepresentations_, representations);
}

// Only the original's size is known in advance, from the ObjectInfo. A preview, or an original
// that is no longer offered, gives 0.
int64_t AdaptablePTPCameraInititatedTransfer::predictedFileSizeForRepresentation(R r) const {
    return r == R::Original && canProvideRepresentation(r) ? dataSize_ : 0;
}

// Uses the same rule as the finished result, so the type can be told before the bytes arrive.
std::optional<QString> AdaptablePTPCameraInititatedTransfer::predictedUTIForRepresentation(R r) const {
    if (r == R::Original)
        return AdaptablePTPCameraInitiatedTransferResult::originalUTI(objectInfo_.objectFormat, cameraFamily_, fileNameHint_);
    if (r == R::Preview) return QString::fromLatin1(UTI::jpeg);
    return std::nullopt;
}

// Reads the object in one message or in chunks. If the adapter cannot build a message, it finishes
// with NotAvailable before a command group is begun, so there is no group to close.
void AdaptablePTPCameraInititatedTransfer::startTransfer() {
    // Each read with the byte count it must bring; all built before anything is sent.
    QList<std::pair<PTPMessageWithResponsePayloadAdapter<QByteArray>, quint32>> reads;
    if (transferStrategy_ == PTPFileTransferStrategy::wholeObject) {
        auto message = adapter_->objectDataMessage(objectHandle_);
        if (!message) return finishReading(errorWithCode(TWLErrorCode::NotAvailable));
        reads.append({*message, dataSize_});
    } else {
        // Splits the object into consecutive ranges. For 0x280000 bytes the reads are 0x100000 at
        // 0, 0x100000 at 0x100000 and 0x80000 at 0x200000. Since length is never above remaining,
        // the unsigned subtraction cannot wrap and offset never passes dataSize_.
        for (quint32 offset = 0, remaining = dataSize_; remaining > 0;) {
            const quint32 length = std::min(remaining, chunkLength);
            auto message = adapter_->partialObjectDataMessage(objectHandle_, offset, length);
            if (!message) return finishReading(errorWithCode(TWLErrorCode::NotAvailable));
            reads.append({*message, length});
            offset += length;
            remaining -= length;
        }
    }
    // The group must open before the first read, so its step goes first in the list.
    QList<SequentialStep> steps{beginCommandGroupStep(device_)};
    for (const auto& [message, length] : reads)
        steps << readStep(device_, adapter_->responseCodeDomain(), message, length);
    // Called once every message exists and before the steps run, with the total that the reads add
    // up to.
    beginReading(dataSize_);
    // The completion holds weak pointers, so a running sequence does not by itself keep the
    // transfer or device alive.
    auto weak = weakSelf();
    std::weak_ptr<TWLPTPDevice> device = device_;
    runSequentially(steps, platform::DispatchQueue::main(), [weak, device](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        // The group is closed on success and on failure alike, before the outcome is reported to
        // finishReading.
        if (auto d = device.lock()) d->endCommandGroup();
        static_cast<AdaptablePTPCameraInititatedTransfer&>(*self).finishReading(error);
    });
}

// A date from the camera spares the result from searching the image metadata. When it is empty,
// the result looks there before it settles for dateRequestCreated_.
std::shared_ptr<TWLCameraInitiatedTransferResult> AdaptablePTPCameraInititatedTransfer::makeResult(const QByteArray& bytes) {
    return std::make_shared<AdaptablePTPCameraInitiatedTransferResult>(
        bytes, objectInfo_.objectFormat, adapter_->cameraFamily(), objectInfo_.fileName, objectInfo_.fileName,
        dateFromCamera_, dateRequestCreated_, isOnlyDestinationForImage_);
}

// The camera may have gone while the object was being read; then there is nobody to tell and
// nothing happens.
void AdaptablePTPCameraInititatedTransfer::transferDidComplete() {
    if (auto camera = camera_.lock())
        camera->cameraInitiatedTransferDidComplete(std::static_pointer_cast<AdaptablePTPCameraInititatedTransfer>(shared_from_this()));
}

}  // namespace TarnwellCore
