#pragma once
// The image a camera-initiated transfer fetched.

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRepresentation.h"
#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QUrl>

namespace TarnwellCore {

class TWLCameraInitiatedTransferResult {
public:
    using DataCompletion = std::function<void(const QByteArray& data, const std::optional<platform::Error>& error)>;
    using ImageCompletion = std::function<void(const QImage& image, const std::optional<platform::Error>& error)>;

    virtual ~TWLCameraInitiatedTransferResult() = default;
    virtual TWLCameraInitiatedTransferRepresentation availableRepresentations() const = 0;
    virtual bool containsRepresentation(TWLCameraInitiatedTransferRepresentation representations) const = 0;
    virtual bool isOnlyDestinationForImage() const = 0;
    virtual QString fileNameHint() const = 0;
    virtual QDateTime dateProduced() const = 0;
    // "JPG" for a preview; none for a representation not held.
    virtual std::optional<QString> suggestedFileNameExtensionForRepresentation(TWLCameraInitiatedTransferRepresentation r) const = 0;
    virtual std::optional<QString> utiForRepresentation(TWLCameraInitiatedTransferRepresentation r) const = 0;
    // 0 when not held.
    virtual int64_t fileSizeForRepresentation(TWLCameraInitiatedTransferRepresentation r) const = 0;
    // Creates the file's folder if needed; completion on the main queue.
    virtual void writeRepresentation(TWLCameraInitiatedTransferRepresentation r, const QUrl& url,
                                     TWLErrorCompletion completionHandler) = 0;
    virtual void writeRepresentation(TWLCameraInitiatedTransferRepresentation r, const QUrl& url,
                                     const platform::DispatchQueuePtr& completionQueue,
                                     TWLErrorCompletion completionHandler) = 0;
    // A representation not held gives InvalidInput.
    virtual void generateDataForRepresentation(TWLCameraInitiatedTransferRepresentation r, DataCompletion completionHandler) = 0;
    virtual void generateDataForRepresentation(TWLCameraInitiatedTransferRepresentation r,
                                               const platform::DispatchQueuePtr& completionQueue,
                                               DataCompletion completionHandler) = 0;
    // NoThumbnail when nothing decodable is held, UnsupportedFileFormat when decoding fails.
    virtual void generatePreviewImage(ImageCompletion completionHandler) = 0;
};

}  // namespace TarnwellCore
