/*
 * Represents one file on an older PowerShot camera and fetches its properties, thumbnail and
 * contents over HTTP. An item starts with little more than its handle; loadMetadata fills in name,
 * date and size, and streaming depends on that size. Metadata and thumbnail requests share one
 * download of the file's head, done anew per call, while streaming asks for the file in successive
 * chunks until the reported total is reached. Before contacting the camera, these paths check that
 * it is reachable and in the filesystem command category. Results are handed back on the queue the
 * caller chose, or on the main queue by default.
 */
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotFileSystemItem.h"

#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotObjectProtocol.h"
#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkRequest>

namespace TarnwellCore {

namespace {
using Queue = platform::DispatchQueuePtr;
using Protocol = LegacyPowerShotObjectProtocol;
namespace K = ImagePropertyKeys;
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error protocolFailure() { return libraryError(TWLErrorCode::GenericProtocolFailure); }
constexpr auto filesystemAccess = TWLCameraAvailableCommandCategory::FilesystemAccess;

// If a header name occurs twice, the later value replaces the earlier one. Names keep the letter
// case in which they arrived.
QVariantMap headerMap(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QVariantMap map;
    for (const auto& [name, value] : headers) map.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return map;
}
}  // namespace

// The new item has no name, date or size yet; those wait for loadMetadata. The parent is held
// weakly, so an item does not keep its folder alive.
std::shared_ptr<LegacyPowerShotFileSystemItem> LegacyPowerShotFileSystemItem::create(
    const std::shared_ptr<LegacyPowerShotFolderItem>& parent, const QString& itemId, const QString& itemType,
    const QString& groupId) {
    std::shared_ptr<LegacyPowerShotFileSystemItem> item(new LegacyPowerShotFileSystemItem());
    item->parent_ = parent;
    item->itemId_ = itemId;
    item->itemType_ = itemType;
    item->groupId_ = groupId;
    return item;
}

QString LegacyPowerShotFileSystemItem::nameForSerialNumber(const std::optional<qint64>& serial, const QString& itemId,
                                                           const QString& itemType) {
    const QString digits = serial ? QString::number(*serial) : QString();
    // Uses the last four digits: serial 1234567 with type JPG gives IMG_4567.JPG. With no serial,
    // or a short one such as 123, the name is built from the item id instead.
    if (digits.size() >= 4) return QStringLiteral("IMG_%1.%2").arg(digits.right(4), itemType);
    return QStringLiteral("%1.%2").arg(itemId, itemType);
}

QString LegacyPowerShotFileSystemItem::description() const {
    // Until loading succeeds the size and date mean nothing, so the handle is shown in their
    // place.
    if (!metadataLoaded_) return QStringLiteral("Item metadata not loaded (handle %1)").arg(itemId_);
    return QStringLiteral("Item %1, size: %2, date created: %3.")
        .arg(name_.isEmpty() ? QStringLiteral("[unknown name]") : name_)
        .arg(size_)
        .arg(dateCreated_ ? dateCreated_->toString(Qt::ISODate) : QStringLiteral("[unknown]"));
}

std::shared_ptr<TWLFileSystemFolderItem> LegacyPowerShotFileSystemItem::parent() const { return parent_.lock(); }

// Storage is reached through the folder, so once the folder is gone this returns null and the
// calls that need the camera fail.
std::shared_ptr<TWLFileStorage> LegacyPowerShotFileSystemItem::storage() const {
    auto parent = parent_.lock();
    return parent ? parent->storage() : nullptr;
}

// Ratings cannot be changed on these items. The completion runs at once on the caller's thread,
// not through a queue, and may be null.
void LegacyPowerShotFileSystemItem::updateRatingTo(int64_t, TWLErrorCompletion completionHandler) {
    if (completionHandler) completionHandler(libraryError(TWLErrorCode::NotAvailable));
}

// Deletion is refused in the same immediate way, with nothing sent to the camera.
void LegacyPowerShotFileSystemItem::removeFromDevice(TWLErrorCompletion completionHandler) {
    if (completionHandler) completionHandler(libraryError(TWLErrorCode::NotAvailable));
}

// Collects what a request needs, or the error to report. It is evaluated afresh for each operation
// because the camera's address and command category can change between calls.
std::variant<LegacyPowerShotFileSystemItem::CameraContext, platform::Error> LegacyPowerShotFileSystemItem::cameraContext() const {
    auto storage = std::dynamic_pointer_cast<LegacyPowerShotFileStorage>(this->storage());
    auto camera = storage ? storage->camera() : nullptr;
    // A missing link in the chain from storage to camera to address is reported as a protocol
    // failure. Only a reachable camera in the wrong mode gives IncorrectCommandCategory, so
    // callers can tell the two apart.
    if (!camera) return protocolFailure();
    auto service = std::dynamic_pointer_cast<RVEOSService>(camera->service());
    const auto host = service ? service->ipv4Address() : std::nullopt;
    if (!host || host->isEmpty()) return protocolFailure();
    if (!camera->currentCommandCategoriesContainsCategory(filesystemAccess))
        return libraryError(TWLErrorCode::IncorrectCommandCategory);
    return CameraContext{storage, *host};
}

// ---- Metadata

void LegacyPowerShotFileSystemItem::fetchHead(const CameraContext& context,
                                              std::function<void(const std::optional<platform::Error>&, const QByteArray&)> done) {
    // Downloads the start of the file, which holds the EXIF data and the embedded thumbnail.
    // Nothing is cached, so each call costs a request, and done runs on the main queue once the
    // answer is in.
    context.storage->httpSession().get(
        QNetworkRequest(Protocol::exifHeaderURL(context.host, itemId_)),
        [done](const TWLPerHostHTTPSession::Response& response) {
            if (response.error) return done(response.error, {});
            // The headers go along with the body because a multipart answer names its part
            // boundary in Content-Type.
            const auto head = Protocol::multipartPart(headerMap(response.headers), response.body,
                                                      QStringLiteral("application/octet-stream"));
            if (!head) return done(protocolFailure(), {});
            done(std::nullopt, *head);
        },
        platform::DispatchQueue::main());
}

// Two requests run one after the other: the object's property for the size, then the file's head
// for name and date. Failures return before the first field is assigned, so a failed load leaves
// the item as it was and can be tried again.
void LegacyPowerShotFileSystemItem::loadMetadata(TWLErrorCompletion completionHandler) {
    auto done = [completionHandler](const std::optional<platform::Error>& e) {
        if (completionHandler) completionHandler(e);
    };
    // A loaded item answers immediately on the caller's thread, without a new request. The context
    // errors below also arrive that way.
    if (metadataLoaded_) return done(std::nullopt);
    const auto context = cameraContext();
    if (auto e = std::get_if<platform::Error>(&context)) return done(*e);
    const auto ctx = std::get<CameraContext>(context);
    // The callbacks hold this reference, which keeps the item alive until both requests have
    // ended.
    auto self = shared_from_this();
    // Every answer comes on the main queue, where the fields change.
    ctx.storage->httpSession().get(
        QNetworkRequest(Protocol::objectPropertyURL(ctx.host, itemId_, itemType_)),
        [self, ctx, done](const TWLPerHostHTTPSession::Response& response) {
            if (response.error) return done(response.error);
            const auto dataSize = Protocol::parseObjectProperty(response.body);
            if (!dataSize) return done(protocolFailure());
            self->fetchHead(ctx, [self, dataSize, done](const std::optional<platform::Error>& e, const QByteArray& head) {
                if (e) return done(e);
                const auto properties = TWLRAWImageDescription::metadataInJPEGHeader(head);
                if (!properties) return done(protocolFailure());
                // Missing entries need no separate test: an absent dictionary becomes an empty
                // map, and the lookup in it an invalid value.
                const QVariant serial =
                    properties->value(QLatin1String(K::MakerCanonDictionary)).toMap().value(QLatin1String(K::MakerCanonImageSerialNumber));
                bool ok = false;
                const qint64 number = serial.toLongLong(&ok);
                // A serial that is absent or not a number is passed as no serial, which makes the
                // name fall back to the item id.
                self->name_ = nameForSerialNumber(ok && serial.isValid() ? std::optional(number) : std::nullopt, self->itemId_,
                                                  self->itemType_);
                const QVariantMap exif = properties->value(QLatin1String(K::ExifDictionary)).toMap();
                // Without a capture time in the EXIF data the date stays unset, and the load still
                // succeeds.
                if (exif.contains(QLatin1String(K::ExifDateTimeOriginal)))
                    self->dateCreated_ = TWLExifHelpers::dateFromExifDateString(exif.value(QLatin1String(K::ExifDateTimeOriginal)).toString());
                self->size_ = uint64_t(*dataSize);
                // Set last, after the fields it vouches for, because streaming relies on size_
                // once this flag is true.
                self->metadataLoaded_ = true;
                done(std::nullopt);
            });
        },
        platform::DispatchQueue::main());
}

void LegacyPowerShotFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

// Works without loadMetadata, since it reads the head itself. The preflight runs synchronously on
// the caller's thread; only the delivery moves to the queue.
void LegacyPowerShotFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                        const Queue& queue) {
    auto self = shared_from_this();
    // Capturing self keeps the item alive until the delivery has run, as the callback receives it
    // by reference.
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const QVariantMap& metadata) {
        queue->async([self, delivery, e, metadata] {
            if (delivery) delivery(*self, e, metadata);
        });
    };
    // A refusing preflight ends the call before the camera is contacted, and the caller still gets
    // a delivery, with CancelledByUser.
    if (preflight && !preflight(*this)) return deliver(libraryError(TWLErrorCode::CancelledByUser), {});
    const auto context = cameraContext();
    if (auto e = std::get_if<platform::Error>(&context)) return deliver(*e, {});
    fetchHead(std::get<CameraContext>(context), [deliver](const std::optional<platform::Error>& e, const QByteArray& head) {
        if (e) return deliver(e, {});
        const auto properties = TWLRAWImageDescription::metadataInJPEGHeader(head);
        if (!properties) return deliver(protocolFailure(), {});
        deliver(std::nullopt, *properties);
    });
}

void LegacyPowerShotFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

// Takes the JPEG embedded in the file's head, crops it, encodes it again and restores its
// orientation tag. The full image is not downloaded.
void LegacyPowerShotFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    auto self = shared_from_this();
    auto deliver = [self, delivery, queue](const std::optional<platform::Error>& e, const QByteArray& data) {
        queue->async([self, delivery, e, data] {
            if (delivery) delivery(*self, e, data);
        });
    };
    if (preflight && !preflight(*this)) return deliver(libraryError(TWLErrorCode::CancelledByUser), {});
    const auto context = cameraContext();
    if (auto e = std::get_if<platform::Error>(&context)) return deliver(*e, {});
    fetchHead(std::get<CameraContext>(context), [deliver](const std::optional<platform::Error>& e, const QByteArray& head) {
        if (e) return deliver(e, {});
        // Parsed before the picture is looked for because both the cropping and the orientation
        // come from these properties.
        const auto properties = TWLRAWImageDescription::metadataInJPEGHeader(head);
        if (!properties) return deliver(protocolFailure(), {});
        const auto embedded = ImageHelpers::findFirstChildJPEGInImageFragment(head);
        // No embedded JPEG and one that cannot be decoded both end as a null image, so the single
        // test below covers the two cases.
        const QImage thumbnail = embedded ? QImage::fromData(*embedded, "JPEG") : QImage();
        if (thumbnail.isNull()) return deliver(protocolFailure(), {});
        // Cropping is optional: if the helper returns nothing, the uncropped thumbnail is used.
        const QImage cropped = TWLImageManipulationHelpers::cropMetadatalessThumbnail(thumbnail, *properties).value_or(thumbnail);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!cropped.save(&buffer, "JPEG", 100)) return deliver(protocolFailure(), {});
        bool ok = false;
        const qlonglong orientation = properties->value(QLatin1String(K::Orientation)).toLongLong(&ok);
        // QImage's JPEG output carries no EXIF orientation, so the tag from the original is
        // written back for viewers to rotate by. A missing value leaves ok false and skips this;
        // the sign test stops -1 from turning into a huge unsigned number.
        if (ok && orientation >= 0) jpeg = TWLImageMetadataWritingHelpers::writeExifOrientation(uint64_t(orientation), jpeg);
        deliver(std::nullopt, jpeg);
    });
}

void LegacyPowerShotFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

// Video metadata is not offered for these items, so the delivery gets an error either way:
// NoMetadata after an accepting preflight, CancelledByUser after a refusing one. Unlike the EXIF
// and thumbnail calls, the preflight here runs on the given queue.
void LegacyPowerShotFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                         const Queue& queue) {
    auto self = shared_from_this();
    queue->async([self, preflight, delivery] {
        const bool go = preflight ? preflight(*self) : true;
        if (delivery)
            delivery(*self, libraryError(go ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

// ---- Streaming

struct LegacyPowerShotFileSystemItem::Stream {
    // Whatever the preflight returned. It is passed unchanged to the chunk handler and the
    // completion, so callers can keep their own state in it.
    QVariant context;
    std::shared_ptr<platform::Progress> progress;
    // Taken once when the stream starts, so later chunks use the same host even if the service's
    // address changes meanwhile.
    CameraContext camera;
    ChunkDelivery chunk;
    Queue deliveryQueue, completeQueue;
    StreamCompletion completion;
};

std::shared_ptr<platform::Progress> LegacyPowerShotFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                               ChunkDelivery chunkDelivery,
                                                                                               StreamCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

// Returns the progress object at once, while preflight, checks and the first request follow on the
// preflight queue. The outcome arrives through the completion.
std::shared_ptr<platform::Progress> LegacyPowerShotFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const Queue& preflightQueue, ChunkDelivery chunkDelivery, const Queue& deliveryQueue,
    StreamCompletion completion, const Queue& completeQueue) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    // Reads the size at the time of the call, so the total is 0 if the metadata has not been
    // loaded yet.
    progress->setTotalUnitCount(int64_t(size_));
    // Cancelling through the progress object is turned off; a stream is stopped by returning
    // Cancel from the chunk handler.
    progress->setCancellable(false);
    progress->setPausable(false);
    auto self = shared_from_this();
    preflightQueue->async([self, preflight, chunkDelivery, deliveryQueue, completion, completeQueue, progress] {
        // Runs ahead of the checks so that the completion receives the caller's context even when
        // one of them fails.
        const QVariant context = preflight ? preflight(*self) : QVariant();
        auto finish = [self, completion, completeQueue, context](const platform::Error& e) {
            completeQueue->async([self, completion, context, e] {
                if (completion) completion(*self, e, context);
            });
        };
        auto storage = self->storage();
        auto camera = storage ? storage->camera() : nullptr;
        // Tested before cameraContext, so a missing camera is reported here as a wrong command
        // category and not as a protocol failure.
        if (!camera || !camera->currentCommandCategoriesContainsCategory(filesystemAccess))
            return finish(libraryError(TWLErrorCode::IncorrectCommandCategory));
        // The size is compared with the total in each answer, so streaming cannot start without
        // it. Files of size 0 are refused by the same test.
        if (!self->metadataLoaded_ || self->size_ == 0)
            return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable,
                                                          QStringLiteral("Cannot stream an item until its metadata has been loaded.")));
        const auto ctx = self->cameraContext();
        if (auto e = std::get_if<platform::Error>(&ctx)) return finish(*e);
        auto stream = std::make_shared<Stream>(
            Stream{context, progress, std::get<CameraContext>(ctx), chunkDelivery, deliveryQueue, completeQueue, completion});
        self->requestChunk(stream, 0);
    });
    return progress;
}

// Fetches one piece of the file starting at offset, hands it over, and then calls itself for the
// next. The camera's answer decides how long a piece is. With a total of 2500 and pieces of 1000,
// the requests start at 0, 1000 and 2000, and the third ends the stream at 2500.
void LegacyPowerShotFileSystemItem::requestChunk(const std::shared_ptr<Stream>& stream, qint64 offset) {
    auto self = shared_from_this();
    auto finish = [self, stream](const std::optional<platform::Error>& e) {
        stream->completeQueue->async([self, stream, e] {
            if (stream->completion) stream->completion(*self, e, stream->context);
        });
    };
    const QUrl url = Protocol::objectDataURL(stream->camera.host, itemId_, itemType_, offset);
    // Each request gets its own buffer as its context. The body arrives in parts that are appended
    // there and parsed once it is complete, since the answer has framing around the file's bytes.
    stream->camera.storage->httpStreaming().streamFileAtURL(
        url, [](const QUrl&, bool*) { return QVariant::fromValue(std::make_shared<QByteArray>()); }, stream->deliveryQueue,
        nullptr, nullptr,
        [](const QUrl&, const QByteArray& piece, const QVariant& buffer) {
            buffer.value<std::shared_ptr<QByteArray>>()->append(piece);
            return TWLFileStreamInstruction::Continue;
        },
        stream->deliveryQueue,
        [self, stream, offset, finish](const QUrl&, const std::optional<QVariantMap>& headers,
                                       const std::optional<platform::Error>& error, const QVariant& buffer) {
            if (error) return finish(error);
            const auto body = buffer.value<std::shared_ptr<QByteArray>>();
            const auto answer = Protocol::parseObjectData(headers.value_or(QVariantMap()), body ? *body : QByteArray());
            if (!answer) return finish(protocolFailure());
            // A total that differs from the loaded size means the pieces would not add up to the
            // file the item describes, so the stream stops before handing this piece out.
            if (answer->totalSize != qint64(self->size_))
                return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                              QStringLiteral("Expected and reported total file length mismatch")));
            const qint64 next = offset + answer->chunk.size();
            // An empty chunk before the end would ask for the same bytes without end.
            if (answer->chunk.isEmpty() && next < answer->totalSize) return finish(protocolFailure());
            // The handler runs in a separate block on the delivery queue, and the next request is
            // made only after it returns. Pieces therefore arrive in file order, one at a time.
            stream->deliveryQueue->async([self, stream, answer, next, finish] {
                const auto instruction = stream->chunk ? stream->chunk(*self, answer->chunk, stream->context)
                                                       : TWLFileStreamInstruction::Continue;
                // Tested before the progress update, so a cancelled piece does not count as
                // completed.
                if (instruction == TWLFileStreamInstruction::Cancel) return finish(libraryError(TWLErrorCode::CancelledByUser));
                auto progress = stream->progress;
                // The progress object is updated on the main queue. The completion may use another
                // queue, so it can run before the last update shows.
                platform::DispatchQueue::main()->async([progress, next] { progress->setCompletedUnitCount(next); });
                if (next >= answer->totalSize) return finish(std::nullopt);
                self->requestChunk(stream, next);
            });
        },
        stream->deliveryQueue);
}

void LegacyPowerShotFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

// The preview is the whole file, collected through the streaming path, so loadMetadata must have
// succeeded first. Chunks and completion share one queue.
void LegacyPowerShotFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    streamItemWithPreflightBlock(
        [preflight](TWLFileSystemItem& item) {
            // A refusal is expressed as an empty context. The stream still requests its first
            // chunk, and the chunk handler then finds no buffer and cancels, which the caller sees
            // as CancelledByUser.
            if (preflight && !preflight(item)) return QVariant();
            return QVariant::fromValue(std::make_shared<QByteArray>());
        },
        queue,
        [](TWLFileSystemItem&, const QByteArray& chunk, const QVariant& context) {
            auto buffer = context.value<std::shared_ptr<QByteArray>>();
            if (!buffer) return TWLFileStreamInstruction::Cancel;
            buffer->append(chunk);
            return TWLFileStreamInstruction::Continue;
        },
        queue,
        [delivery](TWLFileSystemItem& item, const std::optional<platform::Error>& e, const QVariant& context) {
            auto buffer = context.value<std::shared_ptr<QByteArray>>();
            // On an error partway through, the bytes gathered so far are delivered along with it,
            // so check the error before using the data.
            if (delivery) delivery(item, e, buffer ? *buffer : QByteArray());
        },
        queue);
}

}  // namespace TarnwellCore
