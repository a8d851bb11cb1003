/*
 * Downloads one JPEG over HTTP into memory and hands it to each waiting caller as a preview
 * result. The execute call queues the handler and starts a stream when none is running; the
 * stream's blocks gather the body, and finish() builds the result, answers the queued handlers and
 * lets go of the streamer. A kept result serves later calls without a new download, while a
 * failure leaves no result, so the next call can start over.
 */
#include "TarnwellCore/UtilityHelpers/TWLHTTPCameraInitiatedTransfer.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLCameraInitiatedTransferPreviewResult.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Progress.h"

namespace TarnwellCore {

using R = TWLCameraInitiatedTransferRepresentation;

std::shared_ptr<TWLHTTPCameraInitiatedTransfer> TWLHTTPCameraInitiatedTransfer::create(
    QUrl imageURL, QString fileNameHint, std::weak_ptr<TWLHTTPCameraInitiatedTransferSourceCamera> camera,
    uint64_t orientationOverride) {
    // The private constructor rules out make_shared. The object has to live in a shared_ptr,
    // because start() relies on weak_from_this().
    std::shared_ptr<TWLHTTPCameraInitiatedTransfer> t(new TWLHTTPCameraInitiatedTransfer);
    t->imageURL_ = std::move(imageURL);
    t->fileNameHint_ = std::move(fileNameHint);
    t->camera_ = std::move(camera);
    t->imageOrientationOverride_ = int64_t(orientationOverride);
    t->dateProduced_ = TWLExifHelpers::nowTransposedToGMTZero();
    t->progress_ = std::make_shared<platform::Progress>();
    t->progress_->setCancellable(false);
    t->progress_->setPausable(false);
    return t;
}

// Defined here because deleting httpStreamer_ needs the complete TWLSerialHTTPFileStreamer, which
// the header only declares.
TWLHTTPCameraInitiatedTransfer::~TWLHTTPCameraInitiatedTransfer() = default;

bool TWLHTTPCameraInitiatedTransfer::isValid() const {
    const auto camera = camera_.lock();
    // The camera's latest transfer is the valid one: a newer transfer, or the end of the camera,
    // makes this one invalid.
    return camera && camera->lastInitiatedTransfer().get() == this;
}

TWLCameraInitiatedTransferRepresentation TWLHTTPCameraInitiatedTransfer::availableRepresentations() const {
    return R::Preview;
}

bool TWLHTTPCameraInitiatedTransfer::canProvideRepresentation(R r) const {
    // A bit besides Preview makes this false; an empty set passes.
    return (rawValue(r) & ~rawValue(R::Preview)) == 0;
}

std::optional<QString> TWLHTTPCameraInitiatedTransfer::predictedUTIForRepresentation(R r) const {
    return canProvideRepresentation(r) ? std::optional<QString>(QString::fromLatin1(UTI::jpeg)) : std::nullopt;
}

void TWLHTTPCameraInitiatedTransfer::executeTransferForRepresentations(R r, Completion handler) {
    executeTransferForRepresentations(r, platform::DispatchQueue::main(), std::move(handler));
}

void TWLHTTPCameraInitiatedTransfer::executeTransferForRepresentations(R r, const platform::DispatchQueuePtr& queue,
                                                                      Completion handler) {
    platform::assertOnMain();
    if (!canProvideRepresentation(r)) {
        queue->async([handler] { handler(nullptr, TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput)); });
        return;
    }
    // A finished download is served before the validity check, so the picture stays available
    // after the camera has moved on to another transfer.
    if (result_) {
        const auto result = result_;
        queue->async([handler, result] { handler(result, std::nullopt); });
        return;
    }
    if (!isValid()) {
        queue->async([handler] { handler(nullptr, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable)); });
        return;
    }
    // Each handler keeps its own queue, also when it joins a running download.
    pendingCallbacks_.append({std::move(handler), queue});
    // A set streamer marks a running download; a call that finds one just waits in the list for
    // the same finish().
    if (!httpStreamer_) start();
}

void TWLHTTPCameraInitiatedTransfer::setTransferState(TWLCameraInitiatedTransferState state) {
    willChangeValue(QString::fromLatin1(TransferStateKey));
    transferState_ = state;
    didChangeValue(QString::fromLatin1(TransferStateKey));
}

void TWLHTTPCameraInitiatedTransfer::start() {
    setTransferState(TWLCameraInitiatedTransferState::InProgress);
    httpStreamer_ = std::make_unique<TWLSerialHTTPFileStreamer>();
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    // The blocks hold the transfer weakly, since it owns the streamer they are given to. Body,
    // flag and progress are shared, so they stay usable if the transfer goes away first.
    std::weak_ptr<TWLHTTPCameraInitiatedTransfer> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    const auto progress = progress_;
    httpStreamer_->streamFileAtURL(
        imageURL_, [](const QUrl&, bool*) { return QVariant(); }, main,
        [progress](const QUrl&, const QVariantMap& headers) {
            const qint64 length = headers.value(QStringLiteral("Content-Length")).toString().toLongLong();
            // A missing or unreadable length reads as 0 and leaves the total as it was.
            if (length > 0) progress->setTotalUnitCount(length);
        },
        main,
        [body, tooLarge, progress](const QUrl&, const QByteArray& chunk, const QVariant&) {
            // Checked before appending, so the body never grows past 256 * 1024 * 1024 = 268435456
            // bytes; a body of exactly that size still passes.
            if (body->size() + chunk.size() > maxImageSize) {
                *tooLarge = true;
                return TWLFileStreamInstruction::Cancel;
            }
            body->append(chunk);
            if (progress->totalUnitCount() > 0) progress->setCompletedUnitCount(body->size());
            return TWLFileStreamInstruction::Continue;
        },
        main,
        [weak, body, tooLarge](const QUrl&, const auto&, const std::optional<platform::Error>& error, const QVariant&) {
            auto self = weak.lock();
            if (!self) return;
            // The flag is looked at first, so a cancelled oversized download gives ObjectTooLarge
            // whatever the streamer itself reports.
            if (*tooLarge) return self->finish({}, TWLError::errorWithTWLErrorCode(TWLErrorCode::ObjectTooLarge));
            if (!error && body->isEmpty())
                return self->finish({}, TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
            self->finish(*body, error);
        },
        main);
}

void TWLHTTPCameraInitiatedTransfer::finish(const QByteArray& body, std::optional<platform::Error> error) {
    if (!error) {
        QByteArray jpeg = body;
        // An override of 6, for example, is written into the EXIF block; 0 leaves the bytes as
        // received.
        if (imageOrientationOverride_ > 0)
            jpeg = TWLImageMetadataWritingHelpers::writeExifOrientation(uint64_t(imageOrientationOverride_), jpeg);
        result_ = std::make_shared<TWLCameraInitiatedTransferPreviewResult>(jpeg, fileNameHint_, std::nullopt, dateProduced_);
    }
    // Taking the handlers out leaves the list empty for a later download. On an error the result
    // handed out is null.
    const auto callbacks = std::exchange(pendingCallbacks_, {});
    const auto result = error ? nullptr : result_;
    for (const auto& [handler, queue] : callbacks) queue->async([handler, result, error] { handler(result, error); });
    if (progress_->totalUnitCount() > 0) progress_->setCompletedUnitCount(progress_->totalUnitCount());
    // The streamer is released once its own call has returned.
    std::shared_ptr<TWLSerialHTTPFileStreamer> streamer(httpStreamer_.release());
    // The empty block's capture keeps the streamer alive until the main queue reaches it.
    // httpStreamer_ is already null by now, so a call after a failure can start a new download.
    platform::DispatchQueue::main()->async([streamer] {});
    setTransferState(TWLCameraInitiatedTransferState::Complete);
}

}  // namespace TarnwellCore
