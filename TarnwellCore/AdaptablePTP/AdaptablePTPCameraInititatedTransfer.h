/*
 * Represents one object on the camera by its handle and ObjectInfo, and can report name, date,
 * size and type before a byte is read. Instances come from create, as the constructor is private
 * and leaves the members unfilled. The private overrides supply the PTP reads, the result object
 * and the notice to the camera for the base class PTPObjectReadingTransfer. The public setters
 * only change stored values and send nothing to the camera.
 */
#pragma once
// A new image an adaptable camera offers: executing it fetches the object
// over PTP (in chunks of at most 1 MiB, or whole, as the adapter says) inside
// a command group, and answers every waiting caller with one result.
// Main queue.

#include "TarnwellCore/AdaptablePTP/PTPObjectReadingTransfer.h"

#include <QDateTime>

namespace TarnwellCore {

// Declaring these two is enough for the weak and shared pointers below, and avoids including their
// headers here.
class AdaptablePTPCamera;
class TWLPTPDevice;

class AdaptablePTPCameraInititatedTransfer final : public PTPObjectReadingTransfer {
public:
    // An object of exactly 0x100000 bytes takes one read; one byte more adds a second read of
    // length 1.
    static constexpr quint32 chunkLength = 0x100000;

    // None when the ObjectInfo has no compressed size.
    static std::shared_ptr<AdaptablePTPCameraInititatedTransfer> create(
        PTP::ObjectHandle objectHandle, const PTP::ObjectInfo& objectInfo, bool isOnlyDestinationForImage,
        bool executionRequiredToClearBuffer, PTPAdapterPtr adapter, const std::shared_ptr<TWLPTPDevice>& device,
        const std::shared_ptr<AdaptablePTPCamera>& camera);

    PTP::ObjectHandle objectHandle() const { return objectHandle_; }
    const PTP::ObjectInfo& objectInfo() const { return objectInfo_; }
    quint32 dataSize() const { return dataSize_; }
    PTPFileTransferStrategy transferStrategy() const { return transferStrategy_; }

    bool isValid() const override { return isValid_; }
    void setIsValid(bool valid) { isValid_ = valid; }
    bool isOnlyDestinationForImage() const override { return isOnlyDestinationForImage_; }
    void setIsOnlyDestinationForImage(bool v) { isOnlyDestinationForImage_ = v; }
    bool executionRequiredToClearBuffer() const override { return executionRequiredToClearBuffer_; }
    QString fileNameHint() const override { return fileNameHint_.value_or(QString()); }
    void setFileNameHint(std::optional<QString> hint) { fileNameHint_ = std::move(hint); }
    // The date given by the camera wins; the time at which this transfer was created is used only
    // when there is none.
    QDateTime dateProduced() const override { return dateFromCamera_.value_or(dateRequestCreated_); }
    R availableRepresentations() const override { return availableRepresentations_; }
    // Narrowing this mask also changes the predictions: without Original, the predicted size of
    // the original becomes 0.
    void setAvailableRepresentations(R r) { availableRepresentations_ = r; }
    bool canProvideRepresentation(R representations) const override;
    int64_t predictedFileSizeForRepresentation(R r) const override;
    std::optional<QString> predictedUTIForRepresentation(R r) const override;

private:
    AdaptablePTPCameraInititatedTransfer() = default;
    void startTransfer() override;
    std::shared_ptr<TWLCameraInitiatedTransferResult> makeResult(const QByteArray& bytes) override;
    void transferDidComplete() override;

    PTP::ObjectHandle objectHandle_;
    PTP::ObjectInfo objectInfo_;
    PTPAdapterPtr adapter_;
    // Taken from the ObjectInfo, and used for the progress total, the predicted size and the
    // lengths of the reads, which have to agree.
    quint32 dataSize_ = 0;
    PTPFileTransferStrategy transferStrategy_ = PTPFileTransferStrategy::partialObject;
    QDateTime dateRequestCreated_;
    std::optional<QDateTime> dateFromCamera_;
    int cameraFamily_ = 0;
    // Weak, so a transfer that a caller keeps does not extend the camera's life. It has to be
    // locked before each use.
    std::weak_ptr<AdaptablePTPCamera> camera_;
    std::weak_ptr<TWLPTPDevice> device_;
    bool isValid_ = true;
    // Starts as the object's file name. A changed hint can alter the predicted type when the
    // object format does not decide it.
    std::optional<QString> fileNameHint_;
    bool isOnlyDestinationForImage_ = false;
    bool executionRequiredToClearBuffer_ = false;
    R availableRepresentations_ = R::Preview | R::Original;
};

}  // namespace TarnwellCore
