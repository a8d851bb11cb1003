/*
 * Declares a transfer that offers a single preview and plugs its own fetch into
 * PTPObjectReadingTransfer through startTransfer().
 */
#pragma once
// The JPEG of a shot of a legacy PowerShot camera, fetched by object handle
// with two vendor operations (the object's placement, then its bytes).

#include "TarnwellCore/AdaptablePTP/PTPObjectReadingTransfer.h"

#include <QDateTime>

namespace TarnwellCore {

class TWLPTPCameraInitiatedTransferSourceCamera;
class TWLPTPDevice;

class TWLLegacyPowerShotCameraInitiatedTransfer final : public PTPObjectReadingTransfer {
public:
    static constexpr quint16 getObjectPlacementOperation = 0x9001;
    static constexpr quint16 getObjectBytesOperation = 0x901B;

    static std::shared_ptr<TWLLegacyPowerShotCameraInitiatedTransfer> create(
        quint32 handle, const std::shared_ptr<TWLPTPDevice>& device,
        const std::shared_ptr<TWLPTPCameraInitiatedTransferSourceCamera>& camera);

    bool isValid() const override;
    bool isOnlyDestinationForImage() const override { return false; }
    bool executionRequiredToClearBuffer() const override { return false; }
    // The fetch learns no file name, so there is no hint to give.
    QString fileNameHint() const override { return {}; }
    QDateTime dateProduced() const override { return dateProduced_; }
    R availableRepresentations() const override { return R::Preview; }
    bool canProvideRepresentation(R representations) const override;
    // The size is not known before the bytes arrive, hence 0.
    int64_t predictedFileSizeForRepresentation(R) const override { return 0; }
    std::optional<QString> predictedUTIForRepresentation(R r) const override;

private:
    // Private, so that objects come from create() and are owned by a shared_ptr, which the weak
    // captures in the reply blocks need.
    TWLLegacyPowerShotCameraInitiatedTransfer() = default;
    void startTransfer() override;
    // Completion needs no further step here; the camera is not told.
    void transferDidComplete() override {}

    quint32 handle_ = 0;
    QDateTime dateProduced_;
    // Weak, so a transfer that a caller keeps does not hold on to the device or the camera; either
    // may be gone when it is locked.
    std::weak_ptr<TWLPTPDevice> device_;
    std::weak_ptr<TWLPTPCameraInitiatedTransferSourceCamera> camera_;
};

}  // namespace TarnwellCore
