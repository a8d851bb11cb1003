/*
 * Describes and hands out a fetched image by name, type, size and date. The bytes, format, camera
 * family and item name are fixed at construction, while setters can change the name hint, date,
 * destination flag and offered representations. The offered representations decide which write and
 * generate calls are accepted, so they should be set before those calls are made.
 */
#pragma once
// The image an adaptable camera's transfer fetched: the original bytes, and
// a JPEG preview made from them on demand.

#include "TarnwellCore/Core/TWLCameraInitiatedTransferResult.h"
#include "TarnwellCore/TransportHelpers/PTPCode.h"

#include <QDateTime>
#include <optional>

namespace TarnwellCore {

class AdaptablePTPCameraInitiatedTransferResult final : public TWLCameraInitiatedTransferResult {
public:
    using R = TWLCameraInitiatedTransferRepresentation;

    // The two names stay apart: fileName is fixed and preferred when a type is derived, and
    // userFacingFileNameHint stands in when it is absent. transferIsCritical becomes
    // isOnlyDestinationForImage.
    AdaptablePTPCameraInitiatedTransferResult(QByteArray imageData, PTP::FormatCode format, int cameraFamily,
                                              std::optional<QString> fileName, std::optional<QString> userFacingFileNameHint,
                                              std::optional<QDateTime> fileDate, QDateTime dateRequestCreated,
                                              bool transferIsCritical);

    // The reference is valid only while this result lives; copy the QByteArray to keep the bytes
    // longer.
    const QByteArray& originalImageData() const { return originalImageData_; }
    PTP::FormatCode originalImageFormat() const { return originalImageFormat_; }
    int sourceCameraFamily() const { return sourceCameraFamily_; }
    const std::optional<QString>& originalItemFileName() const { return originalItemFileName_; }

    TWLCameraInitiatedTransferRepresentation availableRepresentations() const override { return availableRepresentations_; }
    // Taking Preview out makes generatePreviewImage answer NoThumbnail, and preview writes answer
    // InvalidInput.
    void setAvailableRepresentations(R r) { availableRepresentations_ = r; }
    bool containsRepresentation(R representations) const override;
    bool isOnlyDestinationForImage() const override { return isOnlyDestinationForImage_; }
    void setIsOnlyDestinationForImage(bool v) { isOnlyDestinationForImage_ = v; }
    // An absent hint reads as an empty string, so a caller cannot tell the two apart here.
    QString fileNameHint() const override { return fileNameHint_.value_or(QString()); }
    // This can also change the reported type of the original: with format 0x3000 and no item name,
    // the type is derived from the hint.
    void setFileNameHint(std::optional<QString> hint) { fileNameHint_ = std::move(hint); }
    QDateTime dateProduced() const override { return dateProduced_; }
    void setDateProduced(QDateTime date) { dateProduced_ = std::move(date); }
    std::optional<QString> suggestedFileNameExtensionForRepresentation(R r) const override;
    std::optional<QString> utiForRepresentation(R r) const override;
    int64_t fileSizeForRepresentation(R r) const override;
    void writeRepresentation(R r, const QUrl& url, TWLErrorCompletion handler) override;
    // A null completionQueue means the main queue; the shorter overload passes null.
    void writeRepresentation(R r, const QUrl& url, const platform::DispatchQueuePtr& completionQueue,
                             TWLErrorCompletion handler) override;
    void generateDataForRepresentation(R r, DataCompletion handler) override;
    void generateDataForRepresentation(R r, const platform::DispatchQueuePtr& completionQueue,
                                       DataCompletion handler) override;
    void generatePreviewImage(ImageCompletion handler) override;

    // The original's type: from the object format, else the file name, else "public.data".
    static QString originalUTI(PTP::FormatCode format, int cameraFamily, const std::optional<QString>& fileName);

private:
    // The preview bytes (none when no image decodes from them), on `queue`.
    void generatePreview(platform::DispatchQueuePtr queue, std::function<void(std::optional<QByteArray>)> then) const;

    // Being const, the buffer can be shared with background preview work without changing under
    // it.
    const QByteArray originalImageData_;
    const PTP::FormatCode originalImageFormat_;
    const int sourceCameraFamily_;
    const std::optional<QString> originalItemFileName_;
    bool isOnlyDestinationForImage_;
    // A mask of what is offered; both kinds are offered until a setter narrows it.
    R availableRepresentations_ = R::Preview | R::Original;
    std::optional<QString> fileNameHint_;
    // Settled once in the constructor. setDateProduced replaces it without consulting the image
    // metadata again.
    QDateTime dateProduced_;
};

}  // namespace TarnwellCore
