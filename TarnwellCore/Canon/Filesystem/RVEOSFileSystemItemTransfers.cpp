// The reads of an EOS file item: the partial-object transfer engine, the full
// download, thumbnails, EXIF and video metadata, and previews.

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemFolderItem.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/UtilityHelpers/CR3Parser.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLEOSInterop.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "TarnwellCore/UtilityHelpers/VideoHelpers.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>

namespace TarnwellCore {

namespace {
using Queue = platform::DispatchQueuePtr;
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error canonError(quint32 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon); }
// 4294967296, the first value that no longer fits into 32 bits; an end offset of 4294967295 still
// passes. The cast comes before the shift because a shift by 32 does not fit an int.
constexpr quint64 fourGiB = quint64(1) << 32;

// Quality 100 keeps the loss small, as the image was usually decoded from a JPEG already.
QByteArray jpegData(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return bytes;
}

// Cuts out the first valid standard JPEG that the RAW headers describe. An empty result can mean
// two things, and found tells them apart: false if no such JPEG is described, true if one is
// described but its bytes cannot be cut from this buffer. found is only ever set to true, so the
// caller must start it at false.
std::optional<QByteArray> firstStandardJPEGRange(const QByteArray& buffer, QVariantMap* metadata, quint64* orientation,
                                                 bool* found) {
    auto descriptions = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(buffer);
    if (!descriptions) return std::nullopt;
    for (const auto& d : *descriptions) {
        if (!d.isValidImage || !d.isStandardJPEG || d.isRAWImage) continue;
        *found = true;
        // Filled in before the range is tested, so a buffer that ends ahead of the JPEG still
        // yields the metadata. The EXIF fetch relies on this.
        if (metadata && d.additionalMetadata) *metadata = *d.additionalMetadata;
        if (orientation) *orientation = d.orientation;
        const auto& r = d.sourceDataRange;
        // With a buffer of 204800 bytes, a JPEG at 150000 with length 100000 would end at 250000.
        // It is not complete, so the result is empty while found stays true. Later descriptions
        // are not tried.
        if (r.length == 0 || r.location + r.length > quint64(buffer.size())) return std::nullopt;
        return buffer.mid(qsizetype(r.location), qsizetype(r.length));
    }
    return std::nullopt;
}
}  // namespace

// State of one read, shared by the closures of its steps. The fields change without a lock because
// the steps follow one another: the next is queued only after the current chunk has been dealt
// with.
struct RVEOSFileSystemItem::Transfer {
    quint32 chunkSize = 0;
    quint64 end = 0;
    quint64 fileSize = 0;
    // False for the model series tested in streamChunks. There a read is not closed early, and a
    // stop means fetching the rest and dropping it.
    bool partial = true;
    // Makes the close report CancelledByUser. A read that could be closed early reports no error
    // when the chunk block stops it.
    bool cancelledWithoutPartial = false;
    std::optional<platform::Error> failure;
    std::shared_ptr<platform::Progress> progress;
    Queue onQueue, deliveryQueue, completeQueue;
    RawChunk chunk;
    // Not the bare caller's block: streamChunks wraps it so that the call also ends the command
    // group and frees the queue for the next transfer.
    RawCompletion completion;
    std::shared_ptr<RVCanonPTPDevice> device;
    EOSObjectInfoLayout layout = EOSObjectInfoLayout::Legacy;
};

// ---- The engine

void RVEOSFileSystemItem::streamChunks(quint32 chunkSize, quint64 endOffset, quint64 fileSize,
                                       const std::shared_ptr<platform::Progress>& progress, const Queue& onQueue,
                                       RawChunk chunk, const Queue& deliveryQueue, RawCompletion completion,
                                       const Queue& completeQueue) {
    // Refusals are posted to completeQueue and not called directly, so completion does not run
    // inside the call to streamChunks. No command has been sent at that point, so there is nothing
    // to close.
    auto fail = [completeQueue, completion](platform::Error e) { completeQueue->async([completion, e] { completion(e); }); };
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return fail(libraryError(TWLErrorCode::VideoRecordingInProgress));
    // Offsets travel as 32-bit words.
    if (endOffset >= fourGiB)
        return fail(TWLError::errorWithTWLErrorCode(TWLErrorCode::ObjectTooLarge,
                                                    QStringLiteral("Files of 4 GiB or more cannot be read from this camera")));
    auto storage = storage_.lock();
    auto device = cam ? cam->ptpDevice() : nullptr;
    // The device comes from the camera, so past this line cam is not null and its model string can
    // be read.
    if (!storage || !device) return fail(libraryError(TWLErrorCode::NotConnected));
    auto t = std::make_shared<Transfer>();
    t->chunkSize = chunkSize;
    t->end = endOffset;
    t->fileSize = fileSize;
    t->partial = !RVEOSCameraDeviceIdentification::modelStringIsEOSR5MarkIISeries(cam->modelString());
    t->progress = progress;
    t->onQueue = onQueue;
    t->deliveryQueue = deliveryQueue;
    t->completeQueue = completeQueue;
    t->chunk = std::move(chunk);
    t->device = device;
    // Taken once, so the whole transfer uses the same read command.
    t->layout = objectInfoTypeForCamera();
    // The closures hold the item through this pointer, so it lives until the transfer ends even if
    // its folder drops it.
    auto self = shared_from_this();
    // The turn on this queue lasts until finish is called, and transfers queued behind this one
    // wait for it.
    storage->filesystemOperationQueue()->perform(
        [self, t, completion](CameraOperationQueue::Completion finish) {
            // The caller's block runs first, then the command group ends and the turn passes on,
            // so a read started inside that block queues behind this one. The device is captured
            // on its own, because capturing t in a function stored in t would make a cycle that is
            // never released.
            t->completion = [completion, device = t->device, finish](const std::optional<platform::Error>& e) {
                completion(e);
                device->endCommandGroup();
                finish();
            };
            t->device->beginCommandGroup([self, t] { self->runStep(t, 0); });
        },
        onQueue);
}

void RVEOSFileSystemItem::runStep(const std::shared_ptr<Transfer>& t, quint64 offset) {
    // An end of 2621440 with chunks of 1048576 gives reads at 0 and 1048576 of full length, then
    // one at 2097152 of 524288 bytes. The step at 2621440 closes the transfer. With an end of 0
    // the close comes without a read.
    if (offset >= t->end) return closeTransfer(t, false);
    readChunk(t, offset, quint32(std::min<quint64>(t->chunkSize, t->end - offset)));
}

void RVEOSFileSystemItem::closeTransfer(const std::shared_ptr<Transfer>& t, bool stoppedEarly) {
    // A head read of 204800 bytes closes with 0x9118 on a file of 25000000 bytes, but with 0x9117
    // on one of 100000, since it covered the whole file. A stopped or failed read gets 0x9118
    // however large its end was.
    const quint16 op = !stoppedEarly && t->end >= t->fileSize ? 0x9117 : 0x9118;
    // The outcome of the closing command is ignored. The read's own result is what counts, and the
    // completion must run either way to release the queue.
    t->device->sendPTPCommand(op, DataWriter().writeU32(handle_).take(), t->completeQueue,
                              [t](const std::optional<platform::Error>&, const std::optional<TWLPTPMessage>&) {
        t->completeQueue->asyncAfter(closingDelay, [t] {
            // A failed read takes precedence over the cancel flag: if a chunk fails while the
            // unwanted rest is being read, the caller gets that error.
            std::optional<platform::Error> result = t->failure;
            if (!result && t->cancelledWithoutPartial) result = libraryError(TWLErrorCode::CancelledByUser);
            // Moved out so that it cannot run twice. Clearing the chunk block also lets go of what
            // the caller captured in it.
            auto completion = std::move(t->completion);
            t->chunk = nullptr;
            if (completion) completion(result);
        });
    });
}

void RVEOSFileSystemItem::readChunk(const std::shared_ptr<Transfer>& t, quint64 offset, quint32 length) {
    // Legacy64Bit and Modern share the read command 0x9174 and its additional parameter. They
    // differ only in the follow-up command sent below.
    const bool modernRead = t->layout != EOSObjectInfoLayout::Legacy;
    DataWriter w;
    // The cast loses nothing, because streamChunks has refused end offsets of 4 GiB and more.
    w.writeU32(handle_).writeU32(quint32(offset)).writeU32(length).writeU32(0);
    if (modernRead) w.writeU32(0);
    const QByteArray params = w.take();
    auto self = shared_from_this();
    auto handle = [self, t, offset, length](const std::optional<platform::Error>& e,
                                            const std::optional<TWLPTPMessage>& response) {
        std::optional<platform::Error> failure = e;
        QByteArray data;
        if (!failure && (!response || response->responseCode() != 0x2001))
            failure = canonError(response ? response->responseCode() : 0x2002);
        if (!failure) {
            // Surplus bytes are cut off, because the next read starts at offset plus length and
            // would deliver them a second time.
            data = response->dataPhase().value_or(QByteArray()).left(length);
            // The camera owes every requested byte that lies inside the file.
            const quint64 owed = std::min<quint64>(length, t->fileSize > offset ? t->fileSize - offset : 0);
            // For a head read of 204800 bytes on a file of 150000, the camera owes 150000: that
            // many pass and 149999 fail. Beyond the end of the file nothing is owed, so an empty
            // chunk is accepted there.
            if (quint64(data.size()) < owed)
                failure = TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                          QStringLiteral("The camera sent a short chunk"));
        }
        // The failed chunk is not handed to the caller. The error is kept in the transfer and
        // reported once the closing command has been answered.
        if (failure) {
            t->failure = failure;
            return self->closeTransfer(t, true);
        }
        const TWLFileStreamInstruction instruction = t->chunk ? t->chunk(data) : TWLFileStreamInstruction::Cancel;
        if (instruction != TWLFileStreamInstruction::Continue) {
            // No failure is recorded, so the completion sees a read that was stopped on purpose as
            // successful.
            if (t->partial) return self->closeTransfer(t, true);
            // Without partial transfers the rest is read and dropped.
            t->cancelledWithoutPartial = true;
            // From here on the caller's block gets no more data. The replacement answers Cancel
            // for each remaining chunk, which leads back into this branch, and progress is no
            // longer advanced.
            t->chunk = [](const QByteArray&) { return TWLFileStreamInstruction::Cancel; };
        } else if (t->progress) {
            auto progress = t->progress;
            // The count is read, raised and written back on the main queue, so updates of
            // successive chunks cannot overlap.
            platform::DispatchQueue::main()->async(
                [progress, length] { progress->setCompletedUnitCount(progress->completedUnitCount() + length); });
        }
        // Queued and not called directly, so the stack does not grow with the number of chunks and
        // other work on the queue gets a turn between them.
        t->onQueue->async([self, t, offset, length] { self->runStep(t, offset + length); });
    };
    // Both legacy layouts follow each read with 0x9132, using the same parameters. The chunk is
    // handled only when that command has been answered, so it is sent before the next read begins.
    if (!modernRead || t->layout == EOSObjectInfoLayout::Legacy64Bit) {
        const quint16 read = modernRead ? 0x9174 : 0x912C;
        t->device->sendPTPCommand(read, params, t->deliveryQueue,
                                  [t, params, handle](const std::optional<platform::Error>& e,
                                                      const std::optional<TWLPTPMessage>& response) {
            // Sent after a failed read too. Its own reply is ignored, and the error and response
            // of the read are what go on to the handler.
            t->device->sendPTPCommand(0x9132, params, t->deliveryQueue,
                                      [handle, e, response](const std::optional<platform::Error>&,
                                                            const std::optional<TWLPTPMessage>&) { handle(e, response); });
        });
        return;
    }
    t->device->sendPTPCommand(0x9174, params, t->deliveryQueue, handle);
}

// ---- Full download

std::shared_ptr<platform::Progress> RVEOSFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                     ChunkDelivery chunkDelivery,
                                                                                     StreamCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

std::shared_ptr<platform::Progress> RVEOSFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const Queue& preflightQueue, ChunkDelivery chunkDelivery, const Queue& deliveryQueue,
    StreamCompletion completion, const Queue& completeQueue) {
    auto progress = std::make_shared<platform::Progress>();
    // The size known now; the fresh size fetched below does not change the total.
    progress->setTotalUnitCount(int64_t(size_));
    // A download cannot be stopped through the progress object. The caller stops it by answering
    // something other than Continue from chunkDelivery.
    progress->setCancellable(false);
    progress->setPausable(false);
    auto self = shared_from_this();
    // The preflight returns a context value, which is passed to each chunk call and to the
    // completion. Unlike the preflight of the fetch methods it has no way to refuse.
    preflightQueue->async([self, preflight, chunkDelivery, deliveryQueue, completion, completeQueue, progress] {
        const QVariant context = preflight ? preflight(*self) : QVariant();
        // For failures before streamChunks takes over; it posts to completeQueue because those
        // arise on the preflight or delivery queue.
        auto finish = [self, completion, context, completeQueue](const std::optional<platform::Error>& e) {
            completeQueue->async([self, completion, context, e] {
                if (completion) completion(*self, e, context);
            });
        };
        auto cam = self->camera();
        auto device = cam ? cam->ptpDevice() : nullptr;
        if (!device) return finish(libraryError(TWLErrorCode::NotConnected));
        const EOSObjectInfoLayout layout = self->objectInfoTypeForCamera();
        // Asks for the object's record first, to learn its current size. The layout's value is the
        // operation code, so the reply has to be parsed with the same layout.
        device->sendPTPCommand(
            quint16(layout),
            DataWriter().writeU32(self->storageId_).writeU32(self->handle_).writeU32(listingParameter).take(), deliveryQueue,
            [self, layout, chunkDelivery, deliveryQueue, completion, completeQueue, context, progress, finish](
                const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& response) {
                if (e) return finish(e);
                if (!response || response->responseCode() != 0x2001)
                    return finish(canonError(response ? response->responseCode() : 0x2002));
                const QByteArray data = response->dataPhase().value_or(QByteArray());
                if (data.isEmpty()) return finish(canonError(0x2015));
                quint64 end = self->size_;
                const auto entries = RVEOSObjectInfo::entriesInPayload(data, layout);
                // The fresh size is used only if the first entry could be parsed and carries this
                // item's name, and the parent folder still exists. Otherwise the stored size
                // remains the end of the read.
                if (self->parent_.lock() && !entries.isEmpty() && entries[0] && entries[0]->name == self->name_) {
                    end = entries[0]->record.size();
                    if (end != self->size_)
                        TWL_LOG_ERROR(QStringLiteral("WARNING! Updating image metadata for %1 gave a changed size! (%2 -> %3)")
                                          .arg(self->name_).arg(self->size_).arg(end));
                }
                self->streamChunks(
                    streamChunkSize, end, self->size_, progress, deliveryQueue,
                    [self, chunkDelivery, context](const QByteArray& chunk) {
                        return chunkDelivery ? chunkDelivery(*self, chunk, context) : TWLFileStreamInstruction::Continue;
                    },
                    deliveryQueue,
                    [self, completion, context](const std::optional<platform::Error>& error) {
                        // Called directly, since streamChunks already runs this on completeQueue.
                        if (completion) completion(*self, error, context);
                    },
                    completeQueue);
            });
    });
    // Returned while the preflight and the transfer are only queued, so callers can attach to it
    // early.
    return progress;
}

// ---- Kinds

namespace {
bool hasExtension(const QString& name, const char* ext) {
    // Compares what follows the last dot without regard to case: IMG_0001.cr2 matches CR2. A name
    // without a dot has an empty suffix and matches none of the kinds.
    return QFileInfo(name).suffix().compare(QLatin1String(ext), Qt::CaseInsensitive) == 0;
}
}  // namespace

bool RVEOSFileSystemItem::isJPEG() const { return type_ == 0x3801 || hasExtension(name_, "JPG"); }
bool RVEOSFileSystemItem::isHEIF() const { return type_ == 0xB10B || hasExtension(name_, "HIF"); }
bool RVEOSFileSystemItem::isCR2() const { return type_ == 0xB103 || hasExtension(name_, "CR2"); }
bool RVEOSFileSystemItem::isCR3() const { return type_ == 0xB108 || type_ == 0xB10A || hasExtension(name_, "CR3"); }

// Makes the chunk as long as the range, so one read command does it. A file shorter than length
// gives a shorter buffer and no error. done gets the buffer after a failure as well, so it must
// look at the error first.
void RVEOSFileSystemItem::readHead(quint32 length, const Queue& queue,
                                   std::function<void(const std::optional<platform::Error>&, const QByteArray&)> done) {
    auto buffer = std::make_shared<QByteArray>();
    buffer->reserve(length);
    streamChunks(
        length, length, size_, nullptr, queue,
        [buffer](const QByteArray& chunk) {
            buffer->append(chunk);
            return TWLFileStreamInstruction::Continue;
        },
        queue, [buffer, done](const std::optional<platform::Error>& e) { done(e, *buffer); }, queue);
}

// ---- Thumbnails

namespace {
// The embedded JPEG of a JPEG or CR2 head, or the CR3 thumbnail, scaled to 400 pixels at most.
std::optional<QImage> thumbnailFromFragment(const QByteArray& fragment, bool cr3) {
    QImage image;
    if (cr3) {
        const auto parts = CR3Parser::extractPreviewAndThumbnail(fragment);
        // A parse that found the thumbnail but no metadata counts as no result, and the caller
        // then asks the camera for a thumbnail instead.
        if (!parts || !parts->contains(QLatin1String(CR3Parser::CR3ThumbnailImage)) ||
            !parts->contains(QLatin1String(CR3Parser::CR3ImageMetadata)))
            return std::nullopt;
        image = QImage::fromData(parts->value(QLatin1String(CR3Parser::CR3ThumbnailImage)).toByteArray());
        if (image.isNull()) return std::nullopt;
        // Cropped to a ratio of 1.5, or left uncropped if the helper gives nothing back. This
        // branch returns before the scaling below.
        return TWLImageManipulationHelpers::cropMetadatalessThumbnailToPreRotationRatio(image, 1.5).value_or(image);
    }
    const auto embedded = ImageHelpers::findFirstChildJPEGInImageFragment(fragment);
    // If no embedded JPEG is found, the fragment itself is tried as one.
    image = QImage::fromData(embedded.value_or(fragment), "JPEG");
    if (image.isNull()) return std::nullopt;
    // Only shrinks, and keeps the proportions: 1600 by 1200 becomes 400 by 300, while 320 by 240
    // stays as it is.
    if (image.width() > 400 || image.height() > 400) image = image.scaled(400, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
}  // namespace

void RVEOSFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void RVEOSFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    // Handed over before the preflight runs, because fetchVideoThumbnail calls it itself and the
    // caller should be asked once.
    if (isKnownVideoType()) return fetchVideoThumbnail(std::move(preflight), std::move(delivery), queue);
    auto self = shared_from_this();
    // Each outcome goes through queue, whichever thread found it, and the captured item lives
    // until delivery has run.
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const QByteArray& data) {
        queue->async([self, delivery, e, data] {
            if (delivery) delivery(*self, e, data);
        });
    };
    auto cam = camera();
    // This refusal comes ahead of the preflight, so for these cameras the caller's block is not
    // asked.
    if (cam && RVEOSCameraDeviceIdentification::modelStringIsEOSR5MarkIISeries(cam->modelString()))
        return deliver(libraryError(TWLErrorCode::NotAvailable), {});
    // Runs on the calling thread, and a missing block counts as consent. If the camera is
    // recording, that error wins over a refusal by the block.
    const bool go = preflight ? preflight(*this) : true;
    if (cam && cam->isRecordingVideo()) return deliver(libraryError(TWLErrorCode::VideoRecordingInProgress), {});
    if (!go) return deliver(libraryError(TWLErrorCode::CancelledByUser), {});
    const bool cr3 = isCR3();
    readHead(headReadLength, queue, [self, cr3, deliver, queue](const std::optional<platform::Error>& e, const QByteArray& head) {
        if (e) return deliver(e, {});
        if (head.isEmpty()) return deliver(canonError(0x2010), {});
        // Decoding and scaling take time, so they leave the delivery queue, which is the main
        // queue by default.
        platform::DispatchQueue::global()->async([self, cr3, head, deliver] {
            if (auto image = thumbnailFromFragment(head, cr3)) return deliver(std::nullopt, jpegData(*image));
            // The head held no usable image, so the camera is asked for a thumbnail of its own.
            // The device is looked up again because the connection may have ended during the read.
            auto cam = self->camera();
            auto device = cam ? cam->ptpDevice() : nullptr;
            if (!device) return deliver(libraryError(TWLErrorCode::NotConnected), {});
            device->sendPTPCommand(0x100A, DataWriter().writeU32(self->handle_).writeU32(self->storageId_).take(),
                                   platform::DispatchQueue::main(),
                                   [deliver](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& r) {
                // These bytes go out as the camera sent them, without the scaling and encoding
                // that an image found in the head gets.
                deliver(error, r ? r->dataPhase().value_or(QByteArray()) : QByteArray());
            });
        });
    });
}

// Reads nothing from the file: one command asks the camera for its thumbnail. It goes straight to
// the device and does not wait for a turn on the file-system queue.
void RVEOSFileSystemItem::fetchVideoThumbnail(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    auto self = shared_from_this();
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const QByteArray& data) {
        queue->async([self, delivery, e, data] {
            if (delivery) delivery(*self, e, data);
        });
    };
    const bool go = preflight ? preflight(*this) : true;
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return deliver(libraryError(TWLErrorCode::VideoRecordingInProgress), {});
    if (!go) return deliver(libraryError(TWLErrorCode::CancelledByUser), {});
    auto device = cam ? cam->ptpDevice() : nullptr;
    if (!device) return deliver(libraryError(TWLErrorCode::NotConnected), {});
    device->sendPTPCommand(0x100A, DataWriter().writeU32(handle_).writeU32(storageId_).take(), platform::DispatchQueue::main(),
                           [deliver](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& r) {
        if (e) return deliver(e, {});
        const QByteArray data = r ? r->dataPhase().value_or(QByteArray()) : QByteArray();
        // An empty answer becomes an error, so a delivery without an error carries data.
        if (data.isEmpty()) return deliver(libraryError(TWLErrorCode::NoThumbnail), {});
        deliver(std::nullopt, data);
    });
}

// ---- Metadata

void RVEOSFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void RVEOSFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                              const Queue& queue) {
    auto self = shared_from_this();
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const QVariantMap& metadata) {
        queue->async([self, delivery, e, metadata] {
            if (delivery) delivery(*self, e, metadata);
        });
    };
    const bool go = preflight ? preflight(*this) : true;
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return deliver(libraryError(TWLErrorCode::VideoRecordingInProgress), {});
    if (!go) return deliver(libraryError(TWLErrorCode::CancelledByUser), {});
    if (!isKnownImageType()) return deliver(libraryError(TWLErrorCode::UnsupportedFileFormat), {});
    if (cam && RVEOSCameraDeviceIdentification::modelStringIsEOSR5MarkIISeries(cam->modelString()))
        return deliver(libraryError(TWLErrorCode::NotAvailable), {});
    // Worked out before the read, so the closure needs only these flags and not the item.
    const bool jpegOrHeif = isJPEG() || isHEIF(), cr3 = isCR3(), cr2 = isCR2();
    readHead(headReadLength, queue, [jpegOrHeif, cr3, cr2, deliver](const std::optional<platform::Error>& e, const QByteArray& head) {
        if (e) return deliver(e, {});
        // A JPEG, HEIF or CR3 without readable metadata is delivered as an empty map with no
        // error, while a CR2 gives NoMetadata. Callers have to expect both signs.
        if (jpegOrHeif) return deliver(std::nullopt, TWLRAWImageDescription::metadataInJPEGHeader(head).value_or(QVariantMap()));
        if (cr3) {
            const auto parts = CR3Parser::extractPreviewAndThumbnail(head);
            return deliver(std::nullopt, parts ? parts->value(QLatin1String(CR3Parser::CR3ImageMetadata)).toMap() : QVariantMap());
        }
        if (cr2) {
            QVariantMap metadata;
            bool found = false;
            // The returned image is not used, as it may well reach past the head. Only the
            // metadata and the found flag matter here.
            firstStandardJPEGRange(head, &metadata, nullptr, &found);
            if (!found || metadata.isEmpty()) return deliver(libraryError(TWLErrorCode::NoMetadata), {});
            return deliver(std::nullopt, metadata);
        }
        // An image type that is none of the kinds above passes the earlier type test and is turned
        // down only here, after the head was read.
        deliver(libraryError(TWLErrorCode::UnsupportedFileFormat), {});
    });
}

void RVEOSFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void RVEOSFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                               const Queue& queue) {
    auto self = shared_from_this();
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const std::shared_ptr<TWLVideoMetadata>& m) {
        queue->async([self, delivery, e, m] {
            if (delivery) delivery(*self, e, m);
        });
    };
    const bool go = preflight ? preflight(*this) : true;
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return deliver(libraryError(TWLErrorCode::VideoRecordingInProgress), nullptr);
    if (!go) return deliver(libraryError(TWLErrorCode::CancelledByUser), nullptr);
    if (!isKnownVideoType()) return deliver(libraryError(TWLErrorCode::UnsupportedFileFormat), nullptr);
    if (cam && RVEOSCameraDeviceIdentification::modelStringIsEOSR5MarkIISeries(cam->modelString()))
        return deliver(libraryError(TWLErrorCode::NotAvailable), nullptr);
    const QString name = name_;
    readHead(videoHeadLength, queue, [self, name, queue, delivery, deliver](const std::optional<platform::Error>& e, const QByteArray& head) {
        if (e) return deliver(e, nullptr);
        // The head and the name are all the loader gets; the rest of the video is not read.
        VideoHelpers::loadMetadata(head, name, queue,
                                   [self, delivery](const std::shared_ptr<TWLVideoMetadata>& m, const std::optional<platform::Error>& error) {
            if (!delivery) return;
            if (m) return delivery(*self, std::nullopt, m);
            // If the loader gives neither metadata nor an error, NoMetadata fills the gap, so
            // delivery gets one or the other.
            delivery(*self, error ? error : std::optional(libraryError(TWLErrorCode::NoMetadata)), nullptr);
        });
    });
}

// ---- Previews

void RVEOSFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void RVEOSFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    auto self = shared_from_this();
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const QByteArray& data) {
        queue->async([self, delivery, e, data] {
            if (delivery) delivery(*self, e, data);
        });
    };
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return deliver(libraryError(TWLErrorCode::VideoRecordingInProgress), {});
    // These files are their own preview, so the whole file is downloaded. A JPEG is delivered
    // unchanged, and a HEIF is converted to JPEG first.
    if (isJPEG() || isHEIF()) {
        // A file that passes both tests is treated as a JPEG and is not converted.
        const bool heif = !isJPEG();
        // The stream's preflight makes a new byte array and returns it as the context, so each
        // call collects into its own. It sits behind a shared_ptr because a QVariant hands out
        // copies, and the chunk block must append to the one array that the completion reads.
        streamItemWithPreflightBlock(
            [](TWLFileSystemItem&) { return QVariant::fromValue(std::make_shared<QByteArray>()); }, queue,
            [](TWLFileSystemItem&, const QByteArray& chunk, const QVariant& context) {
                context.value<std::shared_ptr<QByteArray>>()->append(chunk);
                return TWLFileStreamInstruction::Continue;
            },
            queue,
            [heif, deliver, queue](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QVariant& context) {
                if (e) return deliver(e, {});
                const QByteArray bytes = *context.value<std::shared_ptr<QByteArray>>();
                if (!heif) return deliver(std::nullopt, bytes);
                if (bytes.isEmpty()) return deliver(libraryError(TWLErrorCode::NoThumbnail), {});
                // Conversion runs on a global queue, so that the delivery queue is not held up by
                // it.
                platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)->async([bytes, deliver] {
                    if (auto jpeg = TWLEOSInterop::createJpegData(bytes)) return deliver(std::nullopt, *jpeg);
                    deliver(libraryError(TWLErrorCode::NoThumbnail), {});
                });
            },
            queue);
        return;
    }
    if (isCR2()) return fetchCR2Preview(std::move(preflight), std::move(delivery), queue);
    if (isCR3()) return fetchCR3Preview(std::move(preflight), std::move(delivery), queue);
    // Videos and image kinds other than the four above have no preview.
    deliver(libraryError(TWLErrorCode::NoThumbnail), {});
}

void RVEOSFileSystemItem::fetchCR2Preview(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    auto self = shared_from_this();
    if (preflight && !preflight(*this))
        return queue->async([self, delivery] {
            if (delivery) delivery(*self, libraryError(TWLErrorCode::CancelledByUser), {});
        });
    struct State {
        QByteArray buffer;
        bool parsed = false;
        std::optional<QByteArray> preview;
        QVariantMap metadata;
        quint64 orientation = 0;
    };
    auto state = std::make_shared<State>();
    // The range is the whole file because the preview's place is not known beforehand. The chunk
    // block ends the read as soon as it has the preview or knows that there is none.
    streamChunks(
        streamChunkSize, size_, size_, nullptr, queue,
        [state](const QByteArray& chunk) {
            state->buffer.append(chunk);
            // With chunks of 1 MiB the first one already passes, unless the file is shorter than
            // headReadLength. A file of 150000 bytes is therefore not parsed and ends with the
            // error 0x2010.
            if (qsizetype(state->buffer.size()) < qsizetype(headReadLength)) return TWLFileStreamInstruction::Continue;
            bool found = false;
            state->preview = firstStandardJPEGRange(state->buffer, &state->metadata, &state->orientation, &found);
            // The headers describe no usable JPEG, so reading on would not help.
            if (!found) return TWLFileStreamInstruction::Cancel;
            // The JPEG is described but not all here. One at 100000 with length 2000000 ends at
            // 2100000; two chunks hold 2097152 bytes, so a third is read before it can be cut out.
            return state->preview ? TWLFileStreamInstruction::Cancel : TWLFileStreamInstruction::Continue;
        },
        queue,
        [self, state, delivery](const std::optional<platform::Error>&) {
            if (!delivery) return;
            // The preview decides the outcome and not the transfer's error. On a camera without
            // partial transfers, stopping after the preview was found ends in CancelledByUser, and
            // the preview is still delivered.
            if (!state->preview) return delivery(*self, canonError(0x2010), {});
            QByteArray preview = *state->preview;
            // The metadata is copied from the RAW file into the JPEG that was cut out. The
            // orientation is written alone only when there is no metadata, and 0 means that none
            // was found.
            if (!state->metadata.isEmpty())
                preview = TWLImageMetadataWritingHelpers::writeProperties(state->metadata, preview);
            else if (state->orientation)
                preview = TWLImageMetadataWritingHelpers::writeExifOrientation(state->orientation, preview);
            delivery(*self, std::nullopt, preview);
        },
        queue);
}

void RVEOSFileSystemItem::fetchCR3Preview(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    auto self = shared_from_this();
    if (preflight && !preflight(*this))
        return queue->async([self, delivery] {
            if (delivery) delivery(*self, libraryError(TWLErrorCode::CancelledByUser), {});
        });
    // The delivery block lives in the shared state so that the chunk block and the completion can
    // both reach it. Whichever uses it takes it out, and the caller is answered once.
    struct State {
        QByteArray buffer;
        DataDelivery delivery;
    };
    auto state = std::make_shared<State>();
    state->delivery = std::move(delivery);
    streamChunks(
        0x80000, size_, size_, nullptr, queue,
        [self, state](const QByteArray& chunk) {
            state->buffer.append(chunk);
            // The whole buffer is parsed again after each chunk of 512 KiB, until both the preview
            // and the metadata are there.
            const auto parts = CR3Parser::extractPreviewAndThumbnail(state->buffer);
            if (!parts || !parts->contains(QLatin1String(CR3Parser::CR3PreviewImage)) ||
                !parts->contains(QLatin1String(CR3Parser::CR3ImageMetadata)))
                return TWLFileStreamInstruction::Continue;
            const QByteArray preview = TWLImageMetadataWritingHelpers::writeProperties(
                parts->value(QLatin1String(CR3Parser::CR3ImageMetadata)).toMap(),
                parts->value(QLatin1String(CR3Parser::CR3PreviewImage)).toByteArray());
            // Writing the metadata gave no image, so this counts as not ready and the next chunk
            // brings another try.
            if (preview.isEmpty()) return TWLFileStreamInstruction::Continue;
            auto deliver = std::move(state->delivery);
            state->delivery = nullptr;
            // Delivered from the chunk block, while the transfer is still open. The CR2 path
            // differs in that it waits for the close.
            if (deliver) deliver(*self, std::nullopt, preview);
            return TWLFileStreamInstruction::Cancel;
        },
        queue,
        [self, state](const std::optional<platform::Error>& e) {
            auto deliver = std::move(state->delivery);
            state->delivery = nullptr;
            // The preview has already gone out, so the result of the transfer no longer matters,
            // even if it is an error.
            if (!deliver) return;
            if (e && e->code == int(TWLErrorCode::CancelledByUser)) return;
            // A read that ran to the end without an error but found no preview is reported as
            // NoThumbnail.
            deliver(*self, e ? e : std::optional(libraryError(TWLErrorCode::NoThumbnail)), {});
        },
        queue);
}

}  // namespace TarnwellCore
