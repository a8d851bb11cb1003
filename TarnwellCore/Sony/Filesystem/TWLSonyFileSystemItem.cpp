/*
 * Turns entries of the camera's JSON listing into file items and fetches their contents over HTTP.
 * An item is filled once, from its entry, and afterwards only its size changes, when a whole-file
 * download reports a length. Fetches borrow a download line from the storage, gather chunks in a
 * shared buffer where needed, and answer through callbacks on the queue the caller chose. Deletion
 * goes through the camera's JSON service and then tells the parent folder. Items hold storage and
 * parent weakly, so each operation that needs them checks first whether they still exist.
 */
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileSystemItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileStorage.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyRootDirectory.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"

#include <QFileInfo>
#include <QJsonArray>

namespace TarnwellCore {

namespace {

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// A null queue stands for the main queue throughout this class, which is how the overloads without
// a queue argument get their default.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& q) { return q ? q : platform::DispatchQueue::main(); }

// Walks parent, storage, camera and device, and gives null as soon as one link is missing. The
// static cast holds because a Sony root directory is only ever made with a Sony storage.
std::shared_ptr<TWLSonyDiscoveredDeviceInfo> deviceOf(const std::shared_ptr<TWLSonyRootDirectory>& parent) {
    auto storage = parent ? std::static_pointer_cast<TWLSonyFileStorage>(parent->storage()) : nullptr;
    auto camera = storage ? storage->sonyCamera() : nullptr;
    return camera ? camera->sonyDeviceInfo() : nullptr;
}

QDateTime createdTime(const QString& text) {
    // "2026-03-04T05:06:07+0100"
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ssttt"));
    // The general ISO parser is the second try. Text that neither form can read gives an invalid
    // date, not an error, so the item is still listed.
    if (!date.isValid()) date = QDateTime::fromString(text, Qt::ISODate);
    return date;
}

}  // namespace

// A shot saved as RAW and JPEG has two entries in "original", so it gives two items that share
// handle, date, thumbnail and preview but differ in name and download address. A missing "content"
// or "original" reads as empty and gives no items.
QList<std::shared_ptr<TWLSonyFileSystemItem>> TWLSonyFileSystemItem::itemsFromContentItem(
    const QJsonObject& entry, const std::shared_ptr<TWLSonyRootDirectory>& parent) {
    QList<std::shared_ptr<TWLSonyFileSystemItem>> items;
    const QJsonObject content = entry.value(QStringLiteral("content")).toObject();
    for (const QJsonValue& original : content.value(QStringLiteral("original")).toArray()) {
        const QJsonObject o = original.toObject();
        // An original that create refuses is skipped; the other originals of the same entry are
        // still listed.
        if (auto item = create(entry, o.value(QStringLiteral("fileName")).toString(), QUrl(o.value(QStringLiteral("url")).toString()), parent))
            items.append(item);
    }
    return items;
}

std::shared_ptr<TWLSonyFileSystemItem> TWLSonyFileSystemItem::create(const QJsonObject& entry, const QString& fileName,
                                                                     const QUrl& original,
                                                                     const std::shared_ptr<TWLSonyRootDirectory>& parent) {
    if (fileName.isEmpty() || !original.isValid()) return nullptr;
    // The device is needed to judge the addresses, so no item can be made without a parent whose
    // camera is still there. This check also makes it valid to use parent without a null test
    // below.
    const auto device = deviceOf(parent);
    // Only addresses on the camera itself are ever fetched.
    if (!device || !device->isCameraURL(original)) return nullptr;
    std::shared_ptr<TWLSonyFileSystemItem> item(new TWLSonyFileSystemItem());
    item->parent_ = parent;
    item->storage_ = std::static_pointer_cast<TWLSonyFileStorage>(parent->storage());
    item->name_ = fileName;
    // The handle is the uri of the whole content, not of this one file. removeFromDevice sends it
    // back to the camera to name what to delete.
    item->handle_ = entry.value(QStringLiteral("uri")).toString();
    // The flag is compared as text. A missing value or one that is not a string reads as an empty
    // string and so counts as not protected.
    item->isProtected_ = entry.value(QStringLiteral("isProtected")).toString() == QLatin1String("true");
    item->dateCreated_ = createdTime(entry.value(QStringLiteral("createdTime")).toString());
    const QString kind = entry.value(QStringLiteral("contentKind")).toString();
    // A kind other than these three leaves both flags false, so the item is listed as neither
    // image nor video.
    item->isKnownImageType_ = kind == QLatin1String("still");
    item->isKnownVideoType_ = kind == QLatin1String("movie_mp4") || kind == QLatin1String("movie_xavcs");
    item->originalContentURL_ = original;
    const QJsonObject content = entry.value(QStringLiteral("content")).toObject();
    const QUrl thumbnail(content.value(QStringLiteral("thumbnailUrl")).toString());
    const QUrl preview(content.value(QStringLiteral("largeUrl")).toString());
    // An address that is not on the camera is left out without refusing the item. The URL then
    // stays empty, which fetchImage answers with NoThumbnail.
    if (device->isCameraURL(thumbnail)) item->thumbnailURL_ = thumbnail;
    if (device->isCameraURL(preview)) item->previewURL_ = preview;
    return item;
}

QString TWLSonyFileSystemItem::description() const {
    return QStringLiteral("TWLSonyFileSystemItem: Name: %1, Size: %2 MB, Date: %3")
        .arg(name_)
        .arg(double(size_) / 1000.0 / 1000.0)
        .arg(dateCreated_.toString(Qt::ISODate));
}

std::shared_ptr<TWLFileSystemFolderItem> TWLSonyFileSystemItem::parent() const { return parent_.lock(); }
std::shared_ptr<TWLFileStorage> TWLSonyFileSystemItem::storage() const { return storage_.lock(); }

void TWLSonyFileSystemItem::updateRatingTo(int64_t, TWLErrorCompletion completionHandler) {
    // Ratings cannot be changed here, which agrees with the None that ratingMutationType gives.
    TWLCameraBase::deliverError(nullptr, completionHandler, error(TWLErrorCode::NotAvailable));
}

void TWLSonyFileSystemItem::loadMetadata(TWLErrorCompletion completionHandler) {
    // Reports success at once, since the listing entry already supplied the fields and nothing is
    // left to load.
    TWLCameraBase::deliverError(nullptr, completionHandler, std::nullopt);
}

void TWLSonyFileSystemItem::removeFromDevice(TWLErrorCompletion completionHandler) {
    // The protection known from the listing is checked first, so a protected item sends no
    // request, even when the camera is gone.
    if (isProtected_) return TWLCameraBase::deliverError(nullptr, completionHandler, error(TWLErrorCode::WriteProtected));
    const auto device = deviceOf(parent_.lock());
    if (!device) return TWLCameraBase::deliverError(nullptr, completionHandler, error(TWLErrorCode::NotConnected));
    // The callback holds the item, so it outlives the request even if the listing drops it
    // meanwhile.
    auto self = shared_from_this();
    device->sendRequest(TWLSonyJSONRequestBuilder::buildDeleteItemRequestWithItemId(handle_.toString()),
                        QString::fromLatin1(TWLSonyAPIServiceAVContent), [self, completionHandler](const auto& e, const auto&) {
                            // The caller hears the result before the folder is told, so during
                            // this call the item is still among the folder's children. On an error
                            // the listing stays as it is.
                            if (completionHandler) completionHandler(e);
                            if (e) return;
                            // The parent may have gone while the request ran; then there is no
                            // listing left to correct.
                            if (auto parent = self->parent_.lock()) parent->noteItemDeleted(self);
                        });
}

void TWLSonyFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                             const platform::DispatchQueuePtr& queue) {
    fetchImage(thumbnailURL_, false, std::move(preflight), std::move(delivery), queue);
}

void TWLSonyFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                           const platform::DispatchQueuePtr& queue) {
    fetchImage(previewURL_, true, std::move(preflight), std::move(delivery), queue);
}

// Common path for thumbnails and previews. The whole image is collected in memory and delivered
// once at the end, and preflight, chunks and completion all run on the same queue.
void TWLSonyFileSystemItem::fetchImage(const QUrl& url, bool preview, Preflight preflight, DataDelivery delivery,
                                       const platform::DispatchQueuePtr& givenQueue) {
    const auto queue = orMain(givenQueue);
    auto self = shared_from_this();
    auto storage = storage_.lock();
    if (!storage || url.isEmpty()) {
        return queue->async([self, preflight, delivery] {
            // The preflight is asked even though there is nothing to fetch, so a caller that
            // declines gets CancelledByUser and only one that wanted the image gets NoThumbnail.
            const bool wanted = preflight ? preflight(*self) : true;
            if (delivery) delivery(*self, error(wanted ? TWLErrorCode::NoThumbnail : TWLErrorCode::CancelledByUser), {});
        });
    }
    // Shared by the chunk and completion callbacks, which both outlive this call.
    auto buffer = std::make_shared<QByteArray>();
    // Previews have their own line, so a large one does not hold up the thumbnails queued on the
    // other.
    auto& streamer = preview ? storage->previewStreamer() : storage->thumbnailStreamer();
    streamer.streamFileAtURL(
        url,
        [self, preflight](const QUrl&, bool* stop) {
            *stop = preflight && !preflight(*self);
            return QVariant();
        },
        queue, nullptr, nullptr,
        [buffer](const QUrl&, const QByteArray& chunk, const QVariant&) {
            // Tested before appending, so the buffer never grows past the limit of 33554432 bytes.
            // With 33554000 bytes held, a chunk of 432 still fits and one of 433 cancels the
            // download.
            if (buffer->size() + chunk.size() > maximumPreviewLength) return TWLFileStreamInstruction::Cancel;
            buffer->append(chunk);
            return TWLFileStreamInstruction::Continue;
        },
        queue,
        [self, buffer, delivery](const QUrl&, const auto&, const std::optional<platform::Error>& e, const QVariant&) {
            if (!delivery) return;
            // Bytes that came before a failure are dropped; the caller gets either a complete
            // image or an error with empty data.
            if (e) return delivery(*self, e, {});
            delivery(*self, std::nullopt, *buffer);
        },
        queue);
}

void TWLSonyFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

// Downloads only the first part of the original, on the thumbnail line, and parses it for
// metadata. The chunks are gathered on the storage's head queue, while preflight and completion
// run on the caller's queue.
void TWLSonyFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                const platform::DispatchQueuePtr& givenQueue) {
    const auto queue = orMain(givenQueue);
    auto self = shared_from_this();
    auto storage = storage_.lock();
    // Without a storage there is no download line, so the preflight is not asked.
    if (!storage) return queue->async([self, delivery] { if (delivery) delivery(*self, error(TWLErrorCode::NotConnected), {}); });
    auto buffer = std::make_shared<QByteArray>();
    // A refusal and a full buffer both end the download early. This flag lets the completion tell
    // them apart.
    auto declined = std::make_shared<bool>(false);
    const auto headQueue = storage->headQueue();
    storage->thumbnailStreamer().streamFileAtURL(
        originalContentURL_,
        [self, preflight, declined](const QUrl&, bool* stop) {
            *declined = preflight && !preflight(*self);
            *stop = *declined;
            return QVariant();
        },
        queue, nullptr, nullptr,
        [buffer](const QUrl&, const QByteArray& chunk, const QVariant&) {
            // Cuts the chunk so that the buffer ends at exactly exifHeadLength. With 150000 bytes
            // held and a chunk of 8000, only 3600 are taken, which makes 153600 and cancels the
            // rest. A file shorter than that simply runs to its end.
            buffer->append(chunk.left(exifHeadLength - buffer->size()));
            return buffer->size() >= exifHeadLength ? TWLFileStreamInstruction::Cancel : TWLFileStreamInstruction::Continue;
        },
        headQueue,
        [self, buffer, declined, delivery](const QUrl&, const auto&, const std::optional<platform::Error>&, const QVariant&) {
            // The download's own error is left unnamed and unused: cancelling is the normal end
            // for a large file, so the result is judged by what the collected bytes yield. After a
            // failed download they are parsed too and usually end in NoMetadata.
            if (!delivery) return;
            if (*declined) return delivery(*self, error(TWLErrorCode::CancelledByUser), {});
            // Upper case makes the comparison work for names such as "a.arw" as well. The format
            // is decided by the file name alone, not by the bytes.
            const QString extension = QFileInfo(self->name_).suffix().toUpper();
            if (extension == QLatin1String("ARW")) {
                // A RAW header can describe several images. The first description marked
                // metadata-only wins, and if it carries no values the caller gets success with an
                // empty map. Headers that cannot be read count as an empty list and lead to
                // NoMetadata.
                for (const auto& description : TWLRAWImageDescription::imageDescriptionsInRAWHeaders(*buffer).value_or(QList<TWLRAWImageDescription>()))
                    if (description.isMetadataOnly) return delivery(*self, std::nullopt, description.additionalMetadata.value_or(QVariantMap()));
                return delivery(*self, error(TWLErrorCode::NoMetadata), {});
            }
            if (extension == QLatin1String("JPG") || extension == QLatin1String("JPEG")) {
                if (const auto metadata = TWLRAWImageDescription::metadataInJPEGHeader(*buffer)) return delivery(*self, std::nullopt, *metadata);
                return delivery(*self, error(TWLErrorCode::NoMetadata), {});
            }
            // Other extensions, videos among them, have no parser here.
            delivery(*self, error(TWLErrorCode::UnsupportedFileFormat), {});
        },
        queue);
}

void TWLSonyFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                 const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // Nothing is downloaded for video metadata. The preflight only decides which of the two errors
    // is delivered.
    orMain(queue)->async([self, preflight, delivery] {
        const bool wanted = preflight ? preflight(*self) : true;
        if (delivery) delivery(*self, error(wanted ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

std::shared_ptr<platform::Progress> TWLSonyFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                        ChunkDelivery chunkDelivery,
                                                                                        StreamCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

// Streams the whole original to the caller chunk by chunk without keeping it in memory. Each stage
// runs on its own queue, and what the preflight returns is handed as context to every chunk and to
// the completion.
std::shared_ptr<platform::Progress> TWLSonyFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
    const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    progress->setTotalUnitCount(int64_t(size_));
    // The progress object cannot stop the download; the caller does that through the instruction
    // its chunk callback returns.
    progress->setCancellable(false);
    progress->setPausable(false);
    auto self = shared_from_this();
    auto storage = storage_.lock();
    if (!storage) {
        // Without a storage only the completion runs, with an empty context because no preflight
        // was made.
        orMain(completeQueue)->async([self, completion] {
            if (completion) completion(*self, error(TWLErrorCode::NotConnected), QVariant());
        });
        return progress;
    }
    storage->fileStreamer().streamFileAtURL(
        originalContentURL_,
        [self, preflight](const QUrl&, bool*) { return preflight ? preflight(*self) : QVariant(); }, orMain(preflightQueue),
        [self](const QUrl&, const QVariantMap& headers) {
            // A missing or unreadable length converts to 0, and then the size known so far is
            // kept.
            const qulonglong length = headers.value(QStringLiteral("Content-Length")).toString().toULongLong();
            if (length > 0) self->size_ = length;
        },
        platform::DispatchQueue::main(),
        [self, chunkDelivery, progress](const QUrl&, const QByteArray& chunk, const QVariant& context) {
            // Without a chunk callback the file is still read to its end and only counted.
            const auto instruction = chunkDelivery ? chunkDelivery(*self, chunk, context) : TWLFileStreamInstruction::Continue;
            const qint64 length = chunk.size();
            // The count is raised on the main queue because it is a read followed by a write; done
            // there one after another, no chunk is lost. Chunks of 65536 and 1000 bytes add up to
            // 66536.
            platform::DispatchQueue::main()->async([progress, length] { progress->setCompletedUnitCount(progress->completedUnitCount() + length); });
            return instruction;
        },
        orMain(deliveryQueue),
        [self, completion](const QUrl&, const auto&, const std::optional<platform::Error>& e, const QVariant& context) {
            if (completion) completion(*self, e, context);
        },
        orMain(completeQueue));
    return progress;
}

}  // namespace TarnwellCore
