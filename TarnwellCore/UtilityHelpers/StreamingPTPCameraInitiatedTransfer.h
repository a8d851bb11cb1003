#pragma once
// An image waiting in a camera's memory buffer, read with fixed-size partial
// reads (and then, for some makers, released with a completion operation)
// inside a command group, in turn on the camera's file-system operation
// queue. Every waiting caller gets the one outcome. Main queue.

#include "TarnwellCore/AdaptablePTP/PTPObjectReadingTransfer.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/CameraOperationQueue.h"

#include <QDateTime>

namespace TarnwellCore {

class TWLPTPCameraInitiatedTransferSourceCamera;
class TWLPTPDevice;

class StreamingPTPCameraInitiatedTransfer final : public PTPObjectReadingTransfer {
public:
    static constexpr quint16 noCompletionOperation = 0x1000;

    static std::shared_ptr<StreamingPTPCameraInitiatedTransfer> create(
        quint32 handle, quint32 fileSize, quint16 fileType, std::optional<QString> fileName,
        std::optional<QDateTime> fileDate, quint16 partialObjectOpCode, quint32 partialObjectChunkSize,
        quint16 operationCompleteOpcode, bool onlyDestinationForImage, const std::shared_ptr<TWLPTPDevice>& device,
        const std::shared_ptr<TWLPTPCameraInitiatedTransferSourceCamera>& camera, CameraOperationQueuePtr operationQueue);

    // The image was also found on the card under this name and date.
    void noteWasMatchedWithFileSystemItem(const std::optional<QString>& name, const std::optional<QDateTime>& date);

    bool isValid() const override;
    bool isOnlyDestinationForImage() const override { return isOnlyDestinationForImage_; }
    void setIsOnlyDestinationForImage(bool v) { isOnlyDestinationForImage_ = v; }
    bool executionRequiredToClearBuffer() const override { return true; }
    QString fileNameHint() const override { return fileNameHint_.value_or(QString()); }
    void setFileNameHint(std::optional<QString> hint) { fileNameHint_ = std::move(hint); }
    QDateTime dateProduced() const override { return fileDateFromCamera_.value_or(dateObjectCreated_); }
    R availableRepresentations() const override { return R::Preview | R::Original; }
    bool canProvideRepresentation(R representations) const override;
    int64_t predictedFileSizeForRepresentation(R r) const override;
    std::optional<QString> predictedUTIForRepresentation(R r) const override;

    TWLErrorCameraDomain errorDomain() const { return errorDomain_; }

private:
    StreamingPTPCameraInitiatedTransfer() = default;
    void startTransfer() override;
    std::shared_ptr<TWLCameraInitiatedTransferResult> makeResult(const QByteArray& bytes) override;
    void transferDidComplete() override;

    quint32 handle_ = 0;
    quint32 fileSize_ = 0;
    quint16 fileType_ = 0;
    std::optional<QDateTime> fileDateFromCamera_;
    QDateTime dateObjectCreated_;
    quint16 partialObjectOperation_ = 0;
    quint32 chunkSize_ = 0;
    quint16 operationCompleteOpcode_ = noCompletionOperation;
    std::weak_ptr<TWLPTPDevice> device_;
    std::weak_ptr<TWLPTPCameraInitiatedTransferSourceCamera> camera_;
    int64_t cameraFamily_ = 0;
    TWLErrorCameraDomain errorDomain_ = TWLErrorCameraDomain::PTP;
    CameraOperationQueuePtr operationQueue_;
    bool isOnlyDestinationForImage_ = false;
    std::optional<QString> fileNameHint_;
    CameraOperationQueue::Completion releaseOperationQueue_;
};

}  // namespace TarnwellCore
