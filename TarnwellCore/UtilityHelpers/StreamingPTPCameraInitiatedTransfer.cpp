/*
 * Reads one object from the camera as a list of steps built up front and run in order on the main
 * queue. startTransfer queues the command group, the wait for a turn on the operation queue, one
 * partial read per chunk and, where an opcode is set, the completion operation. The final handler
 * gives back the group and the turn, then passes the outcome to finishReading. The steps written
 * here hold the transfer weakly and look it up again when they run.
 */
#include "TarnwellCore/UtilityHelpers/StreamingPTPCameraInitiatedTransfer.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

std::shared_ptr<StreamingPTPCameraInitiatedTransfer> StreamingPTPCameraInitiatedTransfer::create(
    quint32 handle, quint32 fileSize, quint16 fileType, std::optional<QString> fileName, std::optional<QDateTime> fileDate,
    quint16 partialObjectOpCode, quint32 partialObjectChunkSize, quint16 operationCompleteOpcode,
    bool onlyDestinationForImage, const std::shared_ptr<TWLPTPDevice>& device,
    const std::shared_ptr<TWLPTPCameraInitiatedTransferSourceCamera>& camera, CameraOperationQueuePtr operationQueue) {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<StreamingPTPCameraInitiatedTransfer> t(new StreamingPTPCameraInitiatedTransfer());
    t->handle_ = handle;
    t->fileSize_ = fileSize;
    t->fileType_ = fileType;
    t->fileNameHint_ = std::move(fileName);
    t->fileDateFromCamera_ = std::move(fileDate);
    t->partialObjectOperation_ = partialObjectOpCode;
    t->chunkSize_ = partialObjectChunkSize;
    t->operationCompleteOpcode_ = operationCompleteOpcode;
    t->isOnlyDestinationForImage_ = onlyDestinationForImage;
    t->device_ = device;
    t->camera_ = camera;
    // A null camera leaves family 0, and the error domain is then derived from that 0.
    t->cameraFamily_ = camera ? rawValue(camera->cameraFamily()) : 0;
    t->errorDomain_ = TWLError::domainForCameraFamily(int(t->cameraFamily_));
    t->operationQueue_ = std::move(operationQueue);
    // Stands in as the production date while the camera has supplied none, and goes to the result
    // beside the camera's date.
    t->dateObjectCreated_ = TWLExifHelpers::nowTransposedToGMTZero();
    t->transferProgress_->setTotalUnitCount(fileSize);
    return t;
}

// Being on the card as well, the image no longer has this transfer as its only destination. A
// missing name or date leaves the earlier value in place.
void StreamingPTPCameraInitiatedTransfer::noteWasMatchedWithFileSystemItem(const std::optional<QString>& name,
                                                                          const std::optional<QDateTime>& date) {
    isOnlyDestinationForImage_ = false;
    if (name) fileNameHint_ = name;
    if (date) fileDateFromCamera_ = date;
}

// False once the camera object is gone; otherwise the camera decides.
bool StreamingPTPCameraInitiatedTransfer::isValid() const {
    const auto camera = camera_.lock();
    return camera && camera->cameraInitiatedTransferIsValid(*this);
}

bool StreamingPTPCameraInitiatedTransfer::canProvideRepresentation(R representations) const {
    // Accepts raw values 0 to 3, so an empty set passes too, while 4 or any higher bit fails.
    return quint64(rawValue(representations)) <= 3;
}

int64_t StreamingPTPCameraInitiatedTransfer::predictedFileSizeForRepresentation(R r) const {
    return r == R::Original ? fileSize_ : 0;
}

std::optional<QString> StreamingPTPCameraInitiatedTransfer::predictedUTIForRepresentation(R r) const {
    if (r == R::Preview) return QString::fromLatin1(UTI::jpeg);
    // Worked out from the current name hint, so a hint set later can change the answer.
    if (r == R::Original)
        return AdaptablePTPCameraInitiatedTransferResult::originalUTI(fileType_, int(cameraFamily_), fileNameHint_);
    return std::nullopt;
}

void StreamingPTPCameraInitiatedTransfer::startTransfer() {
    auto weak = weakSelf();
    QList<SequentialStep> steps{beginCommandGroupStep(device_)};
    // In turn with the camera's other file-system work; released at the end.
    steps << [weak](TWLErrorCompletion next) {
        auto self = std::static_pointer_cast<StreamingPTPCameraInitiatedTransfer>(weak.lock());
        // Without an operation queue there is no turn to wait for, and the sequence goes straight
        // on.
        if (!self || !self->operationQueue_) return next(std::nullopt);
        self->operationQueue_->perform(
            [weak, next](CameraOperationQueue::Completion done) {
                // done is kept rather than called, which holds the turn through the reads until
                // the final handler runs it. If the transfer has gone, the turn is given back at
                // once so that later work is not blocked.
                if (auto self = std::static_pointer_cast<StreamingPTPCameraInitiatedTransfer>(weak.lock()))
                    self->releaseOperationQueue_ = done;
                else
                    done();
                next(std::nullopt);
            },
            platform::DispatchQueue::main());
    };
    // A chunk size of 0 cannot read anything.
    if (chunkSize_ == 0 && fileSize_ > 0)
        steps << [](TWLErrorCompletion next) { next(errorWithCode(TWLErrorCode::InvalidInput)); };
    // The last read is cut to what remains: size 2500 with chunk 1000 gives offset and length
    // 0/1000, 1000/1000 and 2000/500. The offset thus ends exactly at fileSize_ and cannot wrap
    // past 32 bits. A zero chunk is kept out because the offset would never advance.
    for (quint32 offset = 0; chunkSize_ > 0 && offset < fileSize_;) {
        const quint32 length = std::min(chunkSize_, fileSize_ - offset);
        QList<quint32> params{handle_, offset, length};
        // This one operation is sent with a fourth parameter, 0; the others get handle, offset and
        // length.
        if (partialObjectOperation_ == 0x9172) params << 0;
        steps << readStep(device_, errorDomain_,
                          {{PTP::MessageType::command, PTP::OperationCode(partialObjectOperation_), params, std::nullopt},
                           [](const QByteArray& data) -> std::variant<QByteArray, PayloadAdaptingError> { return data; }},
                          length);
        offset += length;
    }
    if (operationCompleteOpcode_ != noCompletionOperation) {
        const PTPMessageAdapter complete{
            {PTP::MessageType::command, PTP::OperationCode(operationCompleteOpcode_), {handle_}, std::nullopt}, nullptr};
        // Listed after the reads, since it tells the camera that the object is done with. The
        // device is looked up when the step runs because it may have gone during the reads.
        steps << [weak, complete](TWLErrorCompletion next) {
            auto self = std::static_pointer_cast<StreamingPTPCameraInitiatedTransfer>(weak.lock());
            auto device = self ? self->device_.lock() : nullptr;
            if (!device) return next(errorWithCode(TWLErrorCode::NotConnected));
            sendAdapterMessage<std::monostate>(device, self->errorDomain_, complete, platform::DispatchQueue::main(),
                                               [next](const std::optional<platform::Error>& error, auto) { next(error); });
        };
    }
    beginReading(fileSize_);
    runSequentially(steps, platform::DispatchQueue::main(), [weak](const std::optional<platform::Error>& error) {
        auto self = std::static_pointer_cast<StreamingPTPCameraInitiatedTransfer>(weak.lock());
        if (!self) return;
        if (auto device = self->device_.lock()) device->endCommandGroup();
        // The exchange empties the member before the call, so a turn is given back at most once;
        // it is null when no queue was used.
        if (auto release = std::exchange(self->releaseOperationQueue_, nullptr)) release();
        // An empty object is no image.
        auto outcome = error;
        // With size 0 no read step was added, so the steps can succeed without a byte being read.
        // An earlier error is kept.
        if (!outcome && self->fileSize_ == 0) outcome = errorWithCode(TWLErrorCode::GenericProtocolFailure);
        self->finishReading(outcome);
    });
}

// Uses the fields as they stand when the result is built, so a card match noted during the reads
// still shapes its name, date and destination flag.
std::shared_ptr<TWLCameraInitiatedTransferResult> StreamingPTPCameraInitiatedTransfer::makeResult(const QByteArray& bytes) {
    return std::make_shared<AdaptablePTPCameraInitiatedTransferResult>(bytes, PTP::FormatCode(fileType_), int(cameraFamily_),
                                                                       fileNameHint_, fileNameHint_, fileDateFromCamera_,
                                                                       dateObjectCreated_, isOnlyDestinationForImage_);
}

void StreamingPTPCameraInitiatedTransfer::transferDidComplete() {
    if (auto camera = camera_.lock()) camera->handleCameraInitiatedTransferDidComplete(shared_from_this());
}

}  // namespace TarnwellCore
