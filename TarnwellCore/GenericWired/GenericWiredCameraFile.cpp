/*
 * Serves one file on a wired camera: it deletes the file, streams it, and derives thumbnails,
 * previews and EXIF metadata from its bytes. File content is read through stream, where readChunk
 * asks the device for one chunk at a time and requests the next only after the consumer has
 * answered Continue. readBytes gathers such a stream into one buffer on a background queue, and
 * the image fetches try to decode what arrived. If that fails, a thumbnail falls back to the
 * camera's own and a preview to a further read of the file.
 */
#include "TarnwellCore/GenericWired/GenericWiredCameraFile.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"
#include "TarnwellCore/GenericWired/GenericWiredCameraFileStorage.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "platform/foundation/Progress.h"

#include <QBuffer>
#include <QImage>

namespace TarnwellCore {

namespace {
platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
// A null queue stands for the main queue, so code past this call can use the result unchecked.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& q) {
    return q ? q : platform::DispatchQueue::main();
}
}  // namespace

// State of one running stream, shared by its callbacks and alive until the last of them is
// released. It needs no lock for its fields, because each step is queued only after the one before
// it has finished with them.
struct GenericWiredCameraFile::Stream {
    StreamPreflight preflight;
    ChunkDelivery chunkDelivery;
    StreamCompletion completion;
    platform::DispatchQueuePtr deliveryQueue, completeQueue;
    std::shared_ptr<platform::Progress> progress;
    // Exclusive end offset, already cut to the file size: with end at 10, the last byte read is at
    // offset 9.
    uint64_t end = 0;
    // What the preflight returned, handed on to each chunk delivery and to the completion; an
    // invalid QVariant when there was no preflight.
    QVariant context;
};

std::shared_ptr<GenericWiredCameraFile> GenericWiredCameraFile::create(platform::CameraItemPtr cameraItem,
                                                                       std::weak_ptr<TWLFileSystemFolderItem> parent) {
    // Shared ownership is required from the start, since the fetch, stream and delete methods call
    // shared_from_this.
    return std::shared_ptr<GenericWiredCameraFile>(new GenericWiredCameraFile(std::move(cameraItem), std::move(parent)));
}

// The parent is held weakly, so a folder that owns its files forms no ownership cycle with them.
// The price is that the parent can be gone by the time it is asked for.
GenericWiredCameraFile::GenericWiredCameraFile(platform::CameraItemPtr cameraItem,
                                               std::weak_ptr<TWLFileSystemFolderItem> parent)
    : cameraItem_(std::move(cameraItem)), parent_(std::move(parent)) {}

// Equality means the same camera item handle, not the same name or size. Null or another item type
// fails the cast and gives false.
bool GenericWiredCameraFile::isEqual(const TWLFileSystemItem* other) const {
    const auto* file = dynamic_cast<const GenericWiredCameraFile*>(other);
    return file && file->cameraItem_ == cameraItem_;
}

void GenericWiredCameraFile::notAvailable(const TWLErrorCompletion& completion) {
    if (completion) completion(error(TWLErrorCode::NotAvailable));
}

void GenericWiredCameraFile::updateRatingTo(int64_t, TWLErrorCompletion completionHandler) {
    notAvailable(completionHandler);
}

// Reports success inside the call without reading anything; EXIF data is read on demand by
// fetchEXIFMetadataWithPreflightBlock.
void GenericWiredCameraFile::loadMetadata(TWLErrorCompletion completionHandler) {
    if (completionHandler) completionHandler(std::nullopt);
}

// Null once the parent folder no longer exists.
std::shared_ptr<TWLFileStorage> GenericWiredCameraFile::storage() const {
    auto p = parent();
    return p ? p->storage() : nullptr;
}

// A type derived from the file name wins, and the item's own type is used only when it has no
// name. The general type is the first argument of utiConformsTo and the tested one the second.
bool GenericWiredCameraFile::isKnownImageType() const {
    const QString uti = cameraItem_->name ? ImageHelpers::detailedUTIForFileName(*cameraItem_->name) : cameraItem_->uti();
    return !uti.isEmpty() && ImageHelpers::utiConformsTo(QString::fromLatin1(UTI::image), uti);
}

// Unlike the image test, this asks only the item's own type, so the file name has no say in
// whether the file counts as video.
bool GenericWiredCameraFile::isKnownVideoType() const {
    const QString uti = cameraItem_->uti();
    return !uti.isEmpty() && ImageHelpers::utiConformsTo(QString::fromLatin1(UTI::movie), uti);
}

// Walks from folder to storage to camera, and a break at any link answers GenericProtocolFailure.
// The completion runs inside the call for these early refusals, but on the main queue once the
// device has been asked.
void GenericWiredCameraFile::removeFromDevice(TWLErrorCompletion completionHandler) {
    auto folder = std::dynamic_pointer_cast<GenericWiredCameraFolder>(parent());
    auto wiredStorage = folder ? std::dynamic_pointer_cast<GenericWiredCameraFileStorage>(folder->storage()) : nullptr;
    auto camera = wiredStorage ? wiredStorage->wiredCamera() : nullptr;
    if (!camera) {
        if (completionHandler) completionHandler(error(TWLErrorCode::GenericProtocolFailure));
        return;
    }
    // Checked after the camera lookup, so a protected file that has lost its folder reports
    // GenericProtocolFailure and not WriteProtected.
    if (isProtected()) {
        if (completionHandler) completionHandler(error(TWLErrorCode::WriteProtected));
        return;
    }
    // The item is held until its removal has completed, so the caller always hears.
    camera->device()->cameraTransport()->requestDeleteItem(
        cameraItem_, [self = shared_from_this(), folder, completionHandler](const std::optional<platform::Error>& failure) {
            // The folder's children are changed on the main queue, whichever thread the device
            // answers on.
            platform::DispatchQueue::main()->async([self, folder, failure, completionHandler] {
                if (failure) {
                    if (completionHandler) completionHandler(error(TWLErrorCode::WriteProtected));
                    return;
                }
                // The child leaves the folder before the completion runs, so a caller that lists
                // the folder from there no longer finds it.
                folder->removeChild(self, true);
                if (completionHandler) completionHandler(std::nullopt);
            });
        });
}

// This and the next three overloads only fill in the main queue as the place for delivery.
void GenericWiredCameraFile::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}
void GenericWiredCameraFile::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}
void GenericWiredCameraFile::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}
void GenericWiredCameraFile::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

// Works from the name alone and, unlike isKnownImageType, does not fall back to the item's own
// type.
QString GenericWiredCameraFile::typeIdentifier() const {
    return ImageHelpers::detailedUTIForFileName(cameraItem_->name.value_or(QString()));
}

// Images come from the first bytes of the file (1 MiB of a RAW file, else
// the file up to a cap); videos are never read, the camera's own thumbnail
// serves them.
void GenericWiredCameraFile::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                              const platform::DispatchQueuePtr& givenQueue) {
    auto self = shared_from_this();
    auto queue = orMain(givenQueue);
    // The preflight runs on the calling thread before anything is queued. A refusal is still
    // delivered through the queue, so callers can rely on delivery not running inside this call.
    if (preflight && !preflight(*self)) {
        queue->async([self, delivery] { delivery(*self, error(TWLErrorCode::CancelledByUser), {}); });
        return;
    }
    if (isKnownVideoType()) {
        queue->async([self, delivery, queue] { self->fetchPlatformThumbnail(0, delivery, queue); });
        return;
    }
    const QString uti = typeIdentifier();
    const bool raw = ImageHelpers::utiConformsTo(QString::fromLatin1(UTI::rawImage), uti);
    // The RAW limit may exceed the file, because stream cuts it to size(): a RAW file of 400,000
    // bytes is simply read to its end.
    const uint64_t limit = raw ? uint64_t(defaultWiredThumbnailSize) : std::min<uint64_t>(size(), maxWholeFileRead);
    // The read error is ignored on purpose of the fallback: bytes that arrived before a failure
    // may still decode, and if they do not, the camera is asked anyway. The captured self keeps
    // the file alive for the whole read.
    readBytes(limit, [self, uti, delivery, queue](const QByteArray& bytes, const std::optional<platform::Error>&) {
        const auto preview = ImageHelpers::generatePreviewDataFromImageData(bytes, uti, 600);
        // The generated data is decoded once more, so bytes that QImage cannot read count as a
        // failure and lead to the fallback.
        if (preview && !QImage::fromData(*preview).isNull()) {
            queue->async([self, delivery, data = *preview] { delivery(*self, std::nullopt, data); });
            return;
        }
        queue->asyncAfter(0.5, [self, delivery, queue] { self->fetchPlatformThumbnail(0, delivery, queue); });
    });
}

// Asks the camera for its thumbnail, calling itself again after an empty answer. Attempts count
// from 0, so there are up to platformThumbnailRetries + 1 requests: if the constant were 2,
// attempts 0, 1 and 2 would ask, and the third empty answer would end in NoThumbnail.
void GenericWiredCameraFile::fetchPlatformThumbnail(int attempt, DataDelivery delivery, platform::DispatchQueuePtr queue) {
    auto device = cameraItem_->device();
    // A request waiting at the device does not keep the file alive; if the file is gone when the
    // answer comes, nothing is delivered.
    std::weak_ptr<GenericWiredCameraFile> weak = shared_from_this();
    auto answer = [weak, attempt, delivery, queue](const QByteArray& data, const std::optional<platform::Error>& failure) {
        auto self = weak.lock();
        if (!self) return;
        // Data is tested before the error, so an answer that carries both counts as success.
        if (!data.isEmpty()) {
            // The file's own EXIF gives the thumbnail its aspect and orientation.
            self->fetchEXIFMetadataWithPreflightBlock(
                [](TWLFileSystemItem&) { return true; },
                [self, delivery, data](TWLFileSystemItem&, const std::optional<platform::Error>& failure,
                                       const QVariantMap& metadata) {
                    // A failed EXIF read does not cost the thumbnail: it becomes absent metadata,
                    // and the camera's bytes are then delivered as they are.
                    self->makeOrientedThumbnail(data, failure ? std::nullopt : std::optional(metadata), delivery);
                },
                platform::DispatchQueue::main());
            return;
        }
        if (attempt < platformThumbnailRetries) return self->fetchPlatformThumbnail(attempt + 1, delivery, queue);
        // Only the error of the last attempt is attached; those of earlier attempts are dropped.
        const auto e = TWLError::errorWithTWLErrorCode(TWLErrorCode::NoThumbnail, failure);
        queue->async([self, delivery, e] { delivery(*self, e, {}); });
    };
    // Without a device the same handler is called directly with empty data, so this case runs
    // through the retries too and ends with NotConnected attached.
    if (!device) return answer({}, error(TWLErrorCode::NotConnected));
    device->requestThumbnailData(cameraItem_, std::move(answer));
}

// Decodes the camera's thumbnail, crops it by the file's metadata, encodes it again as JPEG and
// then writes the orientation. Without metadata the original bytes pass through untouched and are
// not even checked for being an image.
void GenericWiredCameraFile::makeOrientedThumbnail(const QByteArray& thumbnail,
                                                   const std::optional<QVariantMap>& metadata,
                                                   const DataDelivery& delivery) {
    if (!metadata) return delivery(*this, std::nullopt, thumbnail);
    const QImage image = QImage::fromData(thumbnail);
    if (image.isNull()) return delivery(*this, error(TWLErrorCode::GenericProtocolFailure), {});
    // When the helper returns no cropped image, the uncropped one is used.
    const QImage cropped = TWLImageManipulationHelpers::cropMetadatalessThumbnail(image, *metadata).value_or(image);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !cropped.save(&buffer, "JPEG", 100))
        return delivery(*this, error(TWLErrorCode::GenericProtocolFailure), {});
    const QVariant orientation = metadata->value(QLatin1String(ImagePropertyKeys::Orientation));
    bool isNumber = false;
    const qulonglong value = orientation.toULongLong(&isNumber);
    // The orientation is written into the encoded bytes, so this has to follow the save. A missing
    // or non-numeric value leaves the JPEG as it is: 6 or the text "6" is written as 6, while
    // "abc" is skipped.
    if (orientation.isValid() && isNumber) jpeg = TWLImageMetadataWritingHelpers::writeExifOrientation(value, jpeg);
    delivery(*this, std::nullopt, jpeg);
}

void GenericWiredCameraFile::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                 const platform::DispatchQueuePtr& givenQueue) {
    auto self = shared_from_this();
    auto queue = orMain(givenQueue);
    if (preflight && !preflight(*self)) {
        queue->async([self, delivery] { delivery(*self, error(TWLErrorCode::CancelledByUser), {}); });
        return;
    }
    const QString uti = typeIdentifier();
    // Only the first defaultWiredExifSize bytes are read, or the whole file if it is shorter. A
    // read error matters only when no metadata can be parsed from what arrived; it is then
    // attached to NoMetadata.
    readBytes(defaultWiredExifSize, [self, uti, delivery, queue](const QByteArray& bytes,
                                                                 const std::optional<platform::Error>& failure) {
        const auto metadata = ImageHelpers::rawMetadataFromImageData(bytes, uti);
        if (metadata) {
            queue->async([self, delivery, m = *metadata] { delivery(*self, std::nullopt, m); });
            return;
        }
        const auto e = TWLError::errorWithTWLErrorCode(TWLErrorCode::NoMetadata, failure);
        queue->async([self, delivery, e] { delivery(*self, e, {}); });
    });
}

void GenericWiredCameraFile::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                  const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // Here the preflight runs on the queue and not on the calling thread. Both outcomes are errors
    // with a null result: NoMetadata if the preflight agrees, CancelledByUser if it refuses.
    orMain(queue)->async([self, preflight, delivery] {
        const bool go = !preflight || preflight(*self);
        if (delivery)
            delivery(*self, error(go ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

void GenericWiredCameraFile::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                            const platform::DispatchQueuePtr& givenQueue) {
    auto self = shared_from_this();
    auto queue = orMain(givenQueue);
    if (preflight && !preflight(*self)) {
        queue->async([self, delivery] { delivery(*self, error(TWLErrorCode::CancelledByUser), {}); });
        return;
    }
    const QString uti = typeIdentifier();
    const bool raw = ImageHelpers::utiConformsTo(QString::fromLatin1(UTI::rawImage), uti);
    // Videos are refused without a read, whereas the thumbnail fetch hands them to the camera.
    if (isKnownVideoType()) {
        queue->async([self, delivery] { delivery(*self, error(TWLErrorCode::NoThumbnail), {}); });
        return;
    }
    const uint64_t limit = raw ? uint64_t(defaultWiredPreviewSize) : std::min<uint64_t>(size(), maxWholeFileRead);
    // The pending read holds the file weakly, so a caller that wants the preview must keep the
    // file alive until the bytes are in.
    std::weak_ptr<GenericWiredCameraFile> weak = self;
    readBytes(limit, [weak, uti, delivery, queue](const QByteArray& bytes, const std::optional<platform::Error>&) {
        auto self = weak.lock();
        if (!self) return;
        const auto preview = ImageHelpers::generatePreviewDataFromImageData(bytes, uti, 0);
        if (preview && !QImage::fromData(*preview).isNull()) {
            queue->async([self, delivery, data = *preview] { delivery(*self, std::nullopt, data); });
            return;
        }
        // The first read gave no usable image, so a second one tries up to maxWholeFileRead bytes.
        // For a RAW file this can reach past the defaultWiredPreviewSize prefix.
        self->fetchPreviewFromWholeFile(delivery, queue);
    });
}

// Last attempt at a preview: if these bytes do not decode either, the caller gets NoThumbnail with
// the read error, if there was one, attached.
void GenericWiredCameraFile::fetchPreviewFromWholeFile(DataDelivery delivery, platform::DispatchQueuePtr queue) {
    auto self = shared_from_this();
    const QString uti = typeIdentifier();
    readBytes(std::min<uint64_t>(size(), maxWholeFileRead),
              [self, uti, delivery, queue](const QByteArray& bytes, const std::optional<platform::Error>& failure) {
                  const auto preview = ImageHelpers::generatePreviewDataFromImageData(bytes, uti, 0);
                  if (preview && !QImage::fromData(*preview).isNull()) {
                      queue->async([self, delivery, data = *preview] { delivery(*self, std::nullopt, data); });
                      return;
                  }
                  const auto e = TWLError::errorWithTWLErrorCode(TWLErrorCode::NoThumbnail, failure);
                  queue->async([self, delivery, e] { delivery(*self, e, {}); });
              });
}

std::shared_ptr<platform::Progress> GenericWiredCameraFile::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                        ChunkDelivery chunkDelivery,
                                                                                        StreamCompletion completion) {
    auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main,
                                        std::move(completion), main);
}

std::shared_ptr<platform::Progress> GenericWiredCameraFile::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
    const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
    const platform::DispatchQueuePtr& completeQueue) {
    return stream(size(), std::move(preflight), preflightQueue, std::move(chunkDelivery), deliveryQueue,
                  std::move(completion), completeQueue);
}

// Sets up the shared state and returns the progress at once; reading starts later on the preflight
// queue. With a size of 5,000,000 and a limit of 1,048,576, end and the progress total are both
// 1,048,576.
std::shared_ptr<platform::Progress> GenericWiredCameraFile::stream(
    uint64_t limit, StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue,
    ChunkDelivery chunkDelivery, const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
    const platform::DispatchQueuePtr& completeQueue) {
    auto s = std::make_shared<Stream>();
    s->end = std::min<uint64_t>(size(), limit);
    s->preflight = std::move(preflight);
    s->chunkDelivery = std::move(chunkDelivery);
    s->completion = std::move(completion);
    s->deliveryQueue = orMain(deliveryQueue);
    s->completeQueue = orMain(completeQueue);
    s->progress = std::make_shared<platform::Progress>();
    s->progress->setTotalUnitCount(int64_t(s->end));
    // The progress object cannot stop the stream. A consumer does that by returning something
    // other than Continue from its chunk delivery.
    s->progress->setCancellable(false);
    s->progress->setPausable(false);
    auto self = shared_from_this();
    orMain(preflightQueue)->async([self, s] {
        // The context must be stored before the first readChunk, since deliveries and completion
        // read it. This preflight cannot refuse: its return value is only passed on.
        if (s->preflight) s->context = s->preflight(*self);
        self->readChunk(s, 0);
    });
    return s->progress;
}

// Reads one chunk at offset and, after the consumer accepts it, calls itself for the next. If
// streamChunkSize were 4 and end 10, it would read 4 bytes at 0, 4 at 4 and 2 at 8, then complete
// at offset 10.
void GenericWiredCameraFile::readChunk(const std::shared_ptr<Stream>& s, uint64_t offset) {
    // An empty file or a limit of 0 lands here on the first call and completes without error and
    // without a chunk delivery.
    if (offset >= s->end) {
        auto self = shared_from_this();
        s->completeQueue->async([self, s] {
            if (s->completion) s->completion(*self, std::nullopt, s->context);
        });
        return;
    }
    // The minimum is taken in 64 bits before narrowing, so a large remainder is not truncated;
    // streamChunkSize itself has to fit in 32 bits.
    const auto length = quint32(std::min<uint64_t>(s->end - offset, uint64_t(streamChunkSize)));
    auto device = cameraItem_->device();
    std::weak_ptr<GenericWiredCameraFile> weak = shared_from_this();
    // The handler owns the stream state but refers to the file weakly, so the file lives through a
    // pending read only if the caller or one of the stream's callbacks holds it.
    auto answer = [weak, s, offset](const QByteArray& bytes, const std::optional<platform::Error>& failure) {
        auto self = weak.lock();
        if (!self) return;
        // Bytes were still due at this offset, so an empty answer ends the stream, with
        // GenericProtocolFailure if the device gave no error. Going on would request the same
        // offset again. A non-empty answer is delivered even if an error came with it.
        if (bytes.isEmpty()) {
            const auto outcome = failure ? *failure : error(TWLErrorCode::GenericProtocolFailure);
            s->completeQueue->async([self, s, outcome] {
                if (s->completion) s->completion(*self, outcome, s->context);
            });
            return;
        }
        s->deliveryQueue->async([weak, s, offset, bytes] {
            auto self = weak.lock();
            if (!self) return;
            const auto instruction = s->chunkDelivery ? s->chunkDelivery(*self, bytes, s->context)
                                                      : TWLFileStreamInstruction::Continue;
            if (instruction == TWLFileStreamInstruction::Continue) {
                const auto delivered = bytes.size();
                // The count is read and then written, so the updates are serialized on the main
                // queue. They are not tied to the completion, which may run on another queue
                // before the last update shows.
                platform::DispatchQueue::main()->async([s, delivered] {
                    s->progress->setCompletedUnitCount(s->progress->completedUnitCount() + delivered);
                });
                // Advances by the bytes received, not the bytes requested: if 4 were asked for at
                // offset 0 and 3 came, the next read starts at 3. Reading on only from here also
                // keeps a slow consumer from piling up chunks.
                self->readChunk(s, offset + uint64_t(delivered));
                return;
            }
            const auto code = instruction == TWLFileStreamInstruction::Cancel ? TWLErrorCode::CancelledByUser
                                                                              : TWLErrorCode::GenericProtocolFailure;
            s->completeQueue->async([self, s, code] {
                if (s->completion) s->completion(*self, error(code), s->context);
            });
        });
    };
    if (!device) return answer({}, error(TWLErrorCode::NotConnected));
    device->requestReadData(cameraItem_, offset, length, std::move(answer));
}

// Collects up to limit bytes and calls done once the stream completes, on a background queue, so
// callers must hop to their own queue. On failure done still gets the bytes that arrived before
// it.
void GenericWiredCameraFile::readBytes(
    uint64_t limit, std::function<void(const QByteArray&, const std::optional<platform::Error>&)> done) {
    // Shared by the delivery and completion callbacks. The global queue can run blocks in
    // parallel, but no lock is needed, as the next chunk is requested only after the append has
    // returned.
    auto buffer = std::make_shared<QByteArray>();
    auto queue = platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated);
    stream(
        limit, [](TWLFileSystemItem&) { return QVariant(); }, queue,
        [buffer](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            buffer->append(chunk);
            return TWLFileStreamInstruction::Continue;
        },
        queue,
        [buffer, done](TWLFileSystemItem&, const std::optional<platform::Error>& failure, const QVariant&) {
            done(*buffer, failure);
        },
        queue);
}

}  // namespace TarnwellCore
