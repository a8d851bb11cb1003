#pragma once
// An image that exists as a file item on a PTP camera's storage: its preview
// JPEG (for an image the camera keeps and that waits in no buffer) or the
// whole original, streamed from the item.

#include "TarnwellCore/AdaptablePTP/PTPObjectReadingTransfer.h"
#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <QDateTime>

namespace TarnwellCore {

class TWLPTPCameraInitiatedTransferSourceCamera;

class TWLPTPCameraInitiatedTransfer final : public PTPObjectReadingTransfer {
public:
    static std::shared_ptr<TWLPTPCameraInitiatedTransfer> create(
        std::shared_ptr<TWLFileSystemItem> item, quint16 format, bool targetedForHostStorage,
        bool targetedForCameraStorage, const std::shared_ptr<TWLPTPCameraInitiatedTransferSourceCamera>& camera);

    const std::shared_ptr<TWLFileSystemItem>& item() const { return item_; }
    quint16 objectFormat() const { return objectFormat_; }

    bool isValid() const override;
    bool isOnlyDestinationForImage() const override { return isOnlyDestinationForImage_; }
    bool executionRequiredToClearBuffer() const override { return executionRequiredToClearBuffer_; }
    QString fileNameHint() const override { return fileNameHint_.value_or(QString()); }
    QDateTime dateProduced() const override { return dateProduced_; }
    R availableRepresentations() const override { return R::Preview | R::Original; }
    bool canProvideRepresentation(R representations) const override;
    int64_t predictedFileSizeForRepresentation(R r) const override;
    std::optional<QString> predictedUTIForRepresentation(R r) const override;
    void executeTransferForRepresentations(R representations, const platform::DispatchQueuePtr& completionQueue,
                                           Completion completionHandler) override;
    using PTPObjectReadingTransfer::executeTransferForRepresentations;

private:
    TWLPTPCameraInitiatedTransfer() = default;
    void startTransfer() override;
    void transferDidComplete() override;
    void fetchPreview();
    void streamOriginal();

    std::shared_ptr<TWLFileSystemItem> item_;
    quint16 objectFormat_ = 0;
    int64_t cameraFamily_ = 0;
    bool isOnlyDestinationForImage_ = false;
    bool executionRequiredToClearBuffer_ = false;
    QDateTime dateRequestCreated_;
    QDateTime dateProduced_;
    std::optional<QString> fileNameHint_;
    std::weak_ptr<TWLPTPCameraInitiatedTransferSourceCamera> camera_;
    // The representations and queue of the call that starts the transfer.
    R asked_ = R::None;
    platform::DispatchQueuePtr startingQueue_;
};

}  // namespace TarnwellCore
