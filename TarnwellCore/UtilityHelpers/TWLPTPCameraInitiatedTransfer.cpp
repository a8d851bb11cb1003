/*
 * Delivers an image that a camera announced as a file system item, either as the item's preview or
 * as the whole object streamed into memory. create() fixes the dates, the name hint and the
 * storage flags; the execute call notes what was asked and on which queue, then hands over to the
 * base class; startTransfer() uses those notes and flags to pick the route. Both routes end in
 * finishTransfer(), and transferDidComplete() tells the camera.
 */
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLCameraFamily.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLCameraInitiatedTransferPreviewResult.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"

#include <QFileInfo>

namespace TarnwellCore {

namespace {

platform::Error errorWithCode(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Bytes gathered from a stream, shared by its blocks.
struct StreamBuffer {
    QByteArray bytes;
};

}  // namespace

std::shared_ptr<TWLPTPCameraInitiatedTransfer> TWLPTPCameraInitiatedTransfer::create(
    std::shared_ptr<TWLFileSystemItem> item, quint16 format, bool targetedForHostStorage, bool targetedForCameraStorage,
    const std::shared_ptr<TWLPTPCameraInitiatedTransferSourceCamera>& camera) {
    std::shared_ptr<TWLPTPCameraInitiatedTransfer> t(new TWLPTPCameraInitiatedTransfer());
    t->camera_ = camera;
    // Set before the name check below, which reads it. Without a camera the family is 0.
    t->cameraFamily_ = camera ? rawValue(camera->cameraFamily()) : 0;
    t->objectFormat_ = format;
    t->item_ = std::move(item);
    t->executionRequiredToClearBuffer_ = targetedForHostStorage;
    // Inverted on purpose: an image that is not stored on the camera has this transfer as its only
    // destination. startTransfer() reads this flag and the one above.
    t->isOnlyDestinationForImage_ = !targetedForCameraStorage;
    t->dateRequestCreated_ = TWLExifHelpers::nowTransposedToGMTZero();
    const QDateTime created = t->item_ ? t->item_->dateCreated() : QDateTime();
    // The item's own date wins; without an item or a valid date the time of this request stands
    // in.
    t->dateProduced_ = created.isValid() ? created : t->dateRequestCreated_;
    if (t->item_) {
        const QString name = t->item_->name();
        // For this camera family DSC_0000 is not taken as a real name, whatever its extension or
        // letter case: dsc_0000.jpg leaves the hint empty, while DSC_0001.jpg is kept.
        const bool placeholder = t->cameraFamily_ == rawValue(TWLCameraFamily::Nikon) &&
                                 QFileInfo(name).completeBaseName().compare(QLatin1String("DSC_0000"), Qt::CaseInsensitive) == 0;
        if (!placeholder) t->fileNameHint_ = name;
    }
    return t;
}

bool TWLPTPCameraInitiatedTransfer::isValid() const {
    const auto camera = camera_.lock();
    // The camera decides, so a transfer whose camera is gone is invalid.
    return camera && camera->cameraInitiatedTransferIsValid(*this);
}

bool TWLPTPCameraInitiatedTransfer::canProvideRepresentation(R representations) const {
    return containsAll(availableRepresentations(), representations);
}

int64_t TWLPTPCameraInitiatedTransfer::predictedFileSizeForRepresentation(R r) const {
    // Only a request for exactly Original gets the item's size; a preview, a combination or a
    // missing item gives 0.
    return r == R::Original && item_ ? int64_t(item_->size()) : 0;
}

std::optional<QString> TWLPTPCameraInitiatedTransfer::predictedUTIForRepresentation(R r) const {
    // Compared for equality and not as a set, so asking for both representations at once gives no
    // type.
    if (r == R::Preview) return QString::fromLatin1(UTI::jpeg);
    if (r != R::Original) return std::nullopt;
    return AdaptablePTPCameraInitiatedTransferResult::originalUTI(
        objectFormat_, int(cameraFamily_), item_ ? std::optional<QString>(item_->name()) : std::nullopt);
}

void TWLPTPCameraInitiatedTransfer::executeTransferForRepresentations(R representations,
                                                                      const platform::DispatchQueuePtr& completionQueue,
                                                                      Completion completionHandler) {
    // The fetch reads these two fields, so they are set before the base class is called. While a
    // transfer runs they stay as they are; a call that comes in meanwhile must not change the
    // queue or the representation of the running one.
    if (transferState() != TWLCameraInitiatedTransferState::InProgress) {
        asked_ = representations;
        startingQueue_ = completionQueue ? completionQueue : platform::DispatchQueue::main();
    }
    // Both routes dereference the item, so without one the call ends here with NotAvailable.
    // Requests that cannot be provided at all go on to the base class.
    if (!item_ && canProvideRepresentation(representations)) {
        (completionQueue ? completionQueue : platform::DispatchQueue::main())->async([completionHandler] {
            if (completionHandler) completionHandler(nullptr, errorWithCode(TWLErrorCode::NotAvailable));
        });
        return;
    }
    PTPObjectReadingTransfer::executeTransferForRepresentations(representations, completionQueue,
                                                                std::move(completionHandler));
}

void TWLPTPCameraInitiatedTransfer::startTransfer() {
    // The item's own preview serves an image the camera keeps and does not hold for the host.
    if (!isOnlyDestinationForImage_ && asked_ == R::Preview && !executionRequiredToClearBuffer_) return fetchPreview();
    streamOriginal();
}

void TWLPTPCameraInitiatedTransfer::fetchPreview() {
    auto weak = weakSelf();
    item_->fetchPreviewWithPreflightBlock(
        [](TWLFileSystemItem&) { return true; },
        [weak](TWLFileSystemItem& item, const std::optional<platform::Error>& error, const QByteArray& data) {
            auto self = std::static_pointer_cast<TWLPTPCameraInitiatedTransfer>(weak.lock());
            if (!self) return;
            if (error || data.isEmpty()) return self->finishTransfer(nullptr, error);
            // An invalid date is passed on as none, so the result can tell a missing date from a
            // known one; the time of the request goes along in both cases.
            const QDateTime created = item.dateCreated();
            self->finishTransfer(std::make_shared<TWLCameraInitiatedTransferPreviewResult>(
                                     data, item.name(), created.isValid() ? std::optional(created) : std::nullopt,
                                     self->dateRequestCreated_),
                                 std::nullopt);
        },
        startingQueue_);
}

void TWLPTPCameraInitiatedTransfer::streamOriginal() {
    auto weak = weakSelf();
    const quint64 size = item_->size();
    transferProgress_->setTotalUnitCount(int64_t(size));
    // Owned jointly by the stream's blocks, so chunks still have a place to go if the transfer is
    // released during the stream.
    auto buffer = std::make_shared<StreamBuffer>();
    // The item's size is the camera's word: reserve at most the cap, grow past it.
    buffer->bytes.reserve(qsizetype(std::min<quint64>(size, maximumReservation)));
    item_->streamItemWithPreflightBlock(
        [](TWLFileSystemItem&) { return QVariant(); }, startingQueue_,
        [weak, buffer](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            buffer->bytes.append(chunk);
            // The stream runs on even when the transfer is gone; just the progress update is
            // skipped.
            if (auto self = std::static_pointer_cast<TWLPTPCameraInitiatedTransfer>(weak.lock()))
                self->transferProgress_->setCompletedUnitCount(buffer->bytes.size());
            return TWLFileStreamInstruction::Continue;
        },
        startingQueue_,
        [weak, buffer](TWLFileSystemItem& item, const std::optional<platform::Error>& error, const QVariant&) {
            auto self = std::static_pointer_cast<TWLPTPCameraInitiatedTransfer>(weak.lock());
            if (!self) return;
            // An empty buffer makes no result, even when the stream ended without an error.
            if (error || buffer->bytes.isEmpty()) return self->finishTransfer(nullptr, error);
            const QDateTime created = item.dateCreated();
            // Both names go along: the item's own, and the hint, which is empty when the name was
            // a placeholder.
            self->finishTransfer(std::make_shared<AdaptablePTPCameraInitiatedTransferResult>(
                                     buffer->bytes, PTP::FormatCode(self->objectFormat_), int(self->cameraFamily_),
                                     item.name(), self->fileNameHint_,
                                     created.isValid() ? std::optional(created) : std::nullopt, self->dateRequestCreated_,
                                     false),
                                 std::nullopt);
        },
        startingQueue_);
}

void TWLPTPCameraInitiatedTransfer::transferDidComplete() {
    // The camera gets a shared pointer to this transfer, so it can keep it; if the camera no
    // longer exists, the step is skipped.
    if (auto camera = camera_.lock()) camera->handleCameraInitiatedTransferDidComplete(shared_from_this());
}

}  // namespace TarnwellCore
