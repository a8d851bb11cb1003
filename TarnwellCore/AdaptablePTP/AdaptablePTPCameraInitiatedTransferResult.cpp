/*
 * Holds the bytes fetched from a camera and answers requests for them, or for a JPEG preview
 * derived from them, as a file, raw data or a QImage. The constructor settles the production date;
 * the original bytes do not change after that, so a request can work from its own copy. Requests
 * for data are checked against availableRepresentations_, then the original is served directly,
 * while a preview goes through generatePreview on a background queue and is built afresh for each
 * request. Answers come through completion handlers, and a null completion queue stands for the
 * main queue.
 */
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/AtomicFileWriting.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"

#include <QImage>

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// A null queue becomes the main queue, so callers can use async on the result without a further
// check.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& queue) {
    return queue ? queue : platform::DispatchQueue::main();
}

}  // namespace

// Picks the production date from three sources in order: the given file date, the capture date
// inside the image, and last the request date. With no fileDate and no capture date in the
// metadata, dateProduced_ becomes dateRequestCreated.
AdaptablePTPCameraInitiatedTransferResult::AdaptablePTPCameraInitiatedTransferResult(
    QByteArray imageData, PTP::FormatCode format, int cameraFamily, std::optional<QString> fileName,
    std::optional<QString> userFacingFileNameHint, std::optional<QDateTime> fileDate, QDateTime dateRequestCreated,
    bool transferIsCritical)
    : originalImageData_(std::move(imageData)),
      originalImageFormat_(format),
      sourceCameraFamily_(cameraFamily),
      originalItemFileName_(std::move(fileName)),
      isOnlyDestinationForImage_(transferIsCritical),
      fileNameHint_(std::move(userFacingFileNameHint)) {
    // A given date ends the search here, so the image metadata is not parsed at all.
    if (fileDate) {
        dateProduced_ = *fileDate;
        return;
    }
    // The metadata reader takes a type as well as the bytes. The item's own name wins over the
    // hint when the type has to come from a name.
    const auto uti = originalUTI(originalImageFormat_, sourceCameraFamily_, originalItemFileName_ ? originalItemFileName_ : fileNameHint_);
    if (const auto metadata = ImageHelpers::rawMetadataFromImageData(originalImageData_, uti))
        if (const auto captured = ImageHelpers::captureDateFromRawMetadata(*metadata)) {
            dateProduced_ = *captured;
            return;
        }
    dateProduced_ = std::move(dateRequestCreated);
}

// For any format but 0x3000 the name is ignored. For 0x3000 a name such as "a.jpg" is looked up,
// and a missing or empty name gives UTI::data. It is static so that a transfer can predict the
// type before any bytes exist.
QString AdaptablePTPCameraInitiatedTransferResult::originalUTI(PTP::FormatCode format, int cameraFamily,
                                                               const std::optional<QString>& fileName) {
    if (format.rawValue != 0x3000) return ImageHelpers::imageTypeForObjectFormat(format.rawValue, cameraFamily);
    if (fileName && !fileName->isEmpty()) return ImageHelpers::detailedUTIForFileName(*fileName);
    return QString::fromLatin1(UTI::data);
}

bool AdaptablePTPCameraInitiatedTransferResult::containsRepresentation(R representations) const {
    return containsAll(availableRepresentations_, representations);
}

// Original always yields a value, and callers in this class dereference it on that basis. A
// combined mask such as Preview | Original equals neither case and gives nullopt.
std::optional<QString> AdaptablePTPCameraInitiatedTransferResult::utiForRepresentation(R r) const {
    if (r == R::Original)
        return originalUTI(originalImageFormat_, sourceCameraFamily_, originalItemFileName_ ? originalItemFileName_ : fileNameHint_);
    if (r == R::Preview) return QString::fromLatin1(UTI::jpeg);
    return std::nullopt;
}

std::optional<QString> AdaptablePTPCameraInitiatedTransferResult::suggestedFileNameExtensionForRepresentation(R r) const {
    if (r == R::Original) return ImageHelpers::fileNameExtensionForUTI(*utiForRepresentation(r));
    if (r == R::Preview) return ImageHelpers::fileNameExtensionForUTI(ImageHelpers::detailedUTIForFileName(QStringLiteral("image.jpg")));
    return std::nullopt;
}

// A preview is not built until it is requested, so its 0 means the size is not known, not that the
// preview is empty.
int64_t AdaptablePTPCameraInitiatedTransferResult::fileSizeForRepresentation(R r) const {
    return r == R::Original ? originalImageData_.size() : 0;
}

// Does the decoding off the caller's thread, then hands the outcome to then on queue. The queue
// must not be null, because it is used without a check.
void AdaptablePTPCameraInitiatedTransferResult::generatePreview(platform::DispatchQueuePtr queue,
                                                                std::function<void(std::optional<QByteArray>)> then) const {
    // The block captures copies instead of this, so it stays valid if the result is destroyed
    // meanwhile. QByteArray shares its buffer, which keeps the copy cheap.
    const QByteArray bytes = originalImageData_;
    const QString uti = *utiForRepresentation(R::Original);
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)->async([bytes, uti, queue, then] {
        auto preview = ImageHelpers::generatePreviewDataFromImageData(bytes, uti, 0);
        // Bytes that QImage cannot decode are dropped here, so callers only have to test for
        // nullopt.
        if (preview && QImage::fromData(*preview).isNull()) preview.reset();
        queue->async([then, preview] { then(preview); });
    });
}

void AdaptablePTPCameraInitiatedTransferResult::writeRepresentation(R r, const QUrl& url, TWLErrorCompletion handler) {
    writeRepresentation(r, url, nullptr, std::move(handler));
}

void AdaptablePTPCameraInitiatedTransferResult::writeRepresentation(R r, const QUrl& url,
                                                                    const platform::DispatchQueuePtr& completionQueue,
                                                                    TWLErrorCompletion handler) {
    const auto queue = orMain(completionQueue);
    // Capturing by reference holds because fail is called only within this function. The queued
    // block outlives the call and therefore copies handler and code.
    const auto fail = [&](TWLErrorCode code) {
        queue->async([handler, code] {
            if (handler) handler(errorWithCode(code));
        });
    };
    // The first test refuses what is not offered. The second refuses combined masks, since Preview
    // | Original names no single set of bytes to write.
    if (!containsRepresentation(r) || (r != R::Original && r != R::Preview)) return fail(TWLErrorCode::InvalidInput);
    if (r == R::Original) return writeDataAtomically(originalImageData_, url, queue, std::move(handler));
    // The preview is returned on a global queue, not on the completion queue, so the write is not
    // started from what may be the main queue.
    generatePreview(platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated),
                    [url, queue, handler](std::optional<QByteArray> preview) {
                        if (!preview) {
                            queue->async([handler] {
                                if (handler) handler(errorWithCode(TWLErrorCode::UnsupportedFileFormat));
                            });
                            return;
                        }
                        writeDataAtomically(*preview, url, queue, handler);
                    });
}

void AdaptablePTPCameraInitiatedTransferResult::generateDataForRepresentation(R r, DataCompletion handler) {
    generateDataForRepresentation(r, nullptr, std::move(handler));
}

// The handler gets either bytes with no error or an empty value with an error. Rejections and the
// original are also queued, so the handler is not called directly from this function.
void AdaptablePTPCameraInitiatedTransferResult::generateDataForRepresentation(R r,
                                                                              const platform::DispatchQueuePtr& completionQueue,
                                                                              DataCompletion handler) {
    const auto queue = orMain(completionQueue);
    if (!containsRepresentation(r) || (r != R::Original && r != R::Preview)) {
        queue->async([handler] {
            if (handler) handler({}, errorWithCode(TWLErrorCode::InvalidInput));
        });
        return;
    }
    if (r == R::Original) {
        // The bytes are captured by value and so remain valid after this object is gone.
        queue->async([handler, data = originalImageData_] {
            if (handler) handler(data, std::nullopt);
        });
        return;
    }
    // orMain has already replaced a null queue, which generatePreview depends on.
    generatePreview(queue, [handler](std::optional<QByteArray> preview) {
        if (!handler) return;
        if (!preview) return handler({}, errorWithCode(TWLErrorCode::UnsupportedFileFormat));
        handler(*preview, std::nullopt);
    });
}

void AdaptablePTPCameraInitiatedTransferResult::generatePreviewImage(ImageCompletion handler) {
    const auto main = platform::DispatchQueue::main();
    // No preview offered: answered at once, on the caller's thread.
    if (!containsAll(availableRepresentations_, R::Preview)) {
        if (handler) handler({}, errorWithCode(TWLErrorCode::NoThumbnail));
        return;
    }
    generatePreview(main, [handler](std::optional<QByteArray> preview) {
        if (!handler) return;
        // A missing preview becomes a null QImage, so the one isNull test covers both a failed
        // generation and a failed decode.
        const QImage image = preview ? QImage::fromData(*preview) : QImage();
        if (image.isNull()) return handler({}, errorWithCode(TWLErrorCode::UnsupportedFileFormat));
        handler(image, std::nullopt);
    });
}

}  // namespace TarnwellCore
