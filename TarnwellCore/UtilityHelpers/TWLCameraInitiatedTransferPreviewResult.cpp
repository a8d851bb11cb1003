/*
 * Serves one in-memory JPEG as data, as a file or as a decoded image. The constructor settles the
 * production date once, and the other methods only read the stored members. The overloads without
 * a queue forward to their counterparts with the main queue. Work that outlives a call captures
 * its own copy of the bytes, not the object.
 */
#include "TarnwellCore/UtilityHelpers/TWLCameraInitiatedTransferPreviewResult.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/AtomicFileWriting.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace TarnwellCore {

using R = TWLCameraInitiatedTransferRepresentation;

TWLCameraInitiatedTransferPreviewResult::TWLCameraInitiatedTransferPreviewResult(QByteArray jpeg, QString fileNameHint,
                                                                                 std::optional<QDateTime> dateFromCamera,
                                                                                 QDateTime dateRequestProduced)
    : previewData_(std::move(jpeg)), fileNameHint_(std::move(fileNameHint)) {
    // The camera's date wins without parsing the JPEG. The parse reads previewData_ because the
    // jpeg argument has already been moved from.
    if (dateFromCamera) {
        dateProduced_ = *dateFromCamera;
    } else if (const auto m = ImageHelpers::rawMetadataFromImageData(previewData_, UTI::jpeg)) {
        // Readable metadata may still lack a capture date, in which case the request's date is
        // used.
        dateProduced_ = ImageHelpers::captureDateFromRawMetadata(*m).value_or(dateRequestProduced);
    } else {
        dateProduced_ = dateRequestProduced;
    }
}

TWLCameraInitiatedTransferRepresentation TWLCameraInitiatedTransferPreviewResult::availableRepresentations() const {
    return R::Preview;
}

bool TWLCameraInitiatedTransferPreviewResult::containsRepresentation(R r) const {
    // Clears the Preview bit and requires nothing to be left, so an empty set passes and any
    // additional bit fails.
    return (rawValue(r) & ~rawValue(R::Preview)) == 0;
}

std::optional<QString> TWLCameraInitiatedTransferPreviewResult::suggestedFileNameExtensionForRepresentation(R r) const {
    return r == R::Preview ? std::optional<QString>(QStringLiteral("JPG")) : std::nullopt;
}

std::optional<QString> TWLCameraInitiatedTransferPreviewResult::utiForRepresentation(R r) const {
    return r == R::Preview ? std::optional<QString>(QString::fromLatin1(UTI::jpeg)) : std::nullopt;
}

int64_t TWLCameraInitiatedTransferPreviewResult::fileSizeForRepresentation(R r) const {
    // An exact comparison, unlike the bit test above: Preview combined with another bit yields 0.
    return r == R::Preview ? previewData_.size() : 0;
}

void TWLCameraInitiatedTransferPreviewResult::writeRepresentation(R r, const QUrl& url, TWLErrorCompletion handler) {
    writeRepresentation(r, url, platform::DispatchQueue::main(), std::move(handler));
}

void TWLCameraInitiatedTransferPreviewResult::writeRepresentation(R, const QUrl& url,
                                                                  const platform::DispatchQueuePtr& completionQueue,
                                                                  TWLErrorCompletion handler) {
    writeDataAtomically(previewData_, url, completionQueue, std::move(handler));
}

void TWLCameraInitiatedTransferPreviewResult::generateDataForRepresentation(R r, DataCompletion handler) {
    generateDataForRepresentation(r, platform::DispatchQueue::main(), std::move(handler));
}

void TWLCameraInitiatedTransferPreviewResult::generateDataForRepresentation(R r, const platform::DispatchQueuePtr& completionQueue,
                                                                            DataCompletion handler) {
    // QByteArray shares its storage, so this copy is cheap, and it keeps the bytes alive if the
    // result is destroyed before the block runs.
    const QByteArray data = previewData_;
    if (r == R::Preview)
        completionQueue->async([handler, data] { handler(data, std::nullopt); });
    else
        completionQueue->async([handler] { handler({}, TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput)); });
}

void TWLCameraInitiatedTransferPreviewResult::generatePreviewImage(ImageCompletion handler) {
    const QByteArray data = previewData_;
    // Decoding can take a while, so it is done off the main queue; only the finished image goes
    // back there.
    platform::DispatchQueue::global()->async([data, handler] {
        const QImage image = QImage::fromData(data);
        platform::DispatchQueue::main()->async([image, handler] {
            // QImage::fromData reports bytes it cannot decode by returning a null image, not by an
            // error.
            if (image.isNull()) return handler({}, TWLError::errorWithTWLErrorCode(TWLErrorCode::UnsupportedFileFormat));
            handler(image, std::nullopt);
        });
    });
}

}  // namespace TarnwellCore
