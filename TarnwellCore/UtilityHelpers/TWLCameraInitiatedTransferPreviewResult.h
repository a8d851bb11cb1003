/*
 * Declares a result whose bytes and name are fixed at construction and whose date is chosen there.
 * The simple getters return these members directly, while writing and generating report through a
 * completion handler. Callers may name the queue for that handler, except for the preview image,
 * which arrives on the main queue.
 */
#pragma once
// The result of a camera-initiated transfer that holds one JPEG (the preview
// representation only).

#include "TarnwellCore/Core/TWLCameraInitiatedTransferResult.h"

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace TarnwellCore {

class TWLCameraInitiatedTransferPreviewResult : public TWLCameraInitiatedTransferResult {
public:
    // The date is the camera's when given, else the JPEG's capture date, else the request's.
    TWLCameraInitiatedTransferPreviewResult(QByteArray jpeg, QString fileNameHint, std::optional<QDateTime> dateFromCamera,
                                            QDateTime dateRequestProduced);

    // The reference is good only while this object lives; copy the array to keep the bytes longer.
    const QByteArray& previewData() const { return previewData_; }

    TWLCameraInitiatedTransferRepresentation availableRepresentations() const override;
    bool containsRepresentation(TWLCameraInitiatedTransferRepresentation r) const override;
    bool isOnlyDestinationForImage() const override { return false; }
    QString fileNameHint() const override { return fileNameHint_; }
    QDateTime dateProduced() const override { return dateProduced_; }
    std::optional<QString> suggestedFileNameExtensionForRepresentation(TWLCameraInitiatedTransferRepresentation r) const override;
    std::optional<QString> utiForRepresentation(TWLCameraInitiatedTransferRepresentation r) const override;
    int64_t fileSizeForRepresentation(TWLCameraInitiatedTransferRepresentation r) const override;
    void writeRepresentation(TWLCameraInitiatedTransferRepresentation r, const QUrl& url, TWLErrorCompletion handler) override;
    void writeRepresentation(TWLCameraInitiatedTransferRepresentation r, const QUrl& url,
                             const platform::DispatchQueuePtr& completionQueue, TWLErrorCompletion handler) override;
    void generateDataForRepresentation(TWLCameraInitiatedTransferRepresentation r, DataCompletion handler) override;
    void generateDataForRepresentation(TWLCameraInitiatedTransferRepresentation r,
                                       const platform::DispatchQueuePtr& completionQueue, DataCompletion handler) override;
    void generatePreviewImage(ImageCompletion handler) override;

private:
    // Const, so blocks on other queues can work from copies without a lock.
    const QByteArray previewData_;
    const QString fileNameHint_;
    // Not const because the constructor body picks it after the bytes are in place; nothing
    // changes it afterwards.
    QDateTime dateProduced_;
};

}  // namespace TarnwellCore
