/*
 * Turns a Nikon camera's object info into file or folder items and carries out the work on a file:
 * deletion, partial reads, streaming, thumbnails, EXIF, video properties and previews. File bytes
 * come in through fetchChunkOfFile(), which streamFrom() repeats until the size is covered; the
 * EXIF fetch needs one such read, and previews taken from the original file sit on top of the
 * stream. The camera is looked up when a request starts, so a lost connection ends as a
 * NotConnected error. Results arrive by callback, on the caller's queue or on the main queue.
 */
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Nikon/Filesystem/NikonRAWPreview.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemFolderItem.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "TarnwellCore/UtilityHelpers/VideoMetadataImpl.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

namespace TarnwellCore {

namespace {
constexpr quint16 responseOK = 0x2001;
constexpr quint16 deleteObjectOperation = 0x100B;
constexpr quint16 getPartialObjectOperation = 0x101B;
constexpr quint16 getLargeThumbnailOperation = 0x90C4;
// Sent only if the camera's device info lists it; otherwise the preview is taken from the file
// itself or from the thumbnail.
constexpr quint16 getPreviewOperation = 0x940B;
constexpr quint16 getObjectPropValueOperation = 0x9803;

platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error cameraError(quint16 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Nikon); }
// Each parameter takes 32 bits in the order given, so a 16-bit property code is widened on the way
// in.
QByteArray params(std::initializer_list<quint32> values) {
    DataWriter w;
    for (quint32 v : values) w.writeU32(v);
    return w.take();
}
// Gives the part after the last dot without the dot, so "DSC_0001.NEF" yields "NEF" and a name
// without a dot yields an empty string.
QString extensionOf(const QString& name) { return QFileInfo(name).suffix(); }
// Returns nullopt for a null image, which is what a failed decode produces, as well as for a
// failed write. Callers can therefore pass a decode result straight in.
std::optional<QByteArray> jpegData(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    if (image.isNull() || !writer.write(image)) return std::nullopt;
    return out;
}
// A data fetch that cannot run: the preflight is asked (its answer does not
// matter), then the delivery gets the error.
void refuseData(const std::shared_ptr<TWLNikonFileSystemItem>& item, const TWLFileSystemItem::Preflight& preflight,
                const TWLFileSystemItem::DataDelivery& delivery, const platform::DispatchQueuePtr& queue, TWLErrorCode code) {
    // Without a delivery nobody can learn the result, so the preflight is skipped too. Otherwise
    // the preflight runs at once on the calling thread and only the delivery goes through the
    // queue.
    if (!delivery) return;
    if (preflight) preflight(*item);
    queue->async([item, delivery, code] { delivery(*item, libraryError(code), {}); });
}

// Bytes gathered by a preview stream, and whether the caller cancelled it.
struct PreviewFetch {
    // Holds raw file bytes while streaming. For a NEF it is replaced by the finished JPEG when one
    // is found, or emptied when the size limit is reached, and the stream's completion tells the
    // two apart by that.
    QByteArray buffer;
    // Needed because the preview code also stops the stream itself, and both kinds of stop end
    // with the same CancelledByUser error.
    bool cancelled = false;
};
}  // namespace

std::shared_ptr<TWLNikonFileSystemItem> TWLNikonFileSystemItem::initWithHandle(
    quint32 handle, QByteArrayView rawObjectInfo, const std::shared_ptr<TWLFileSystemFolderItem>& parent,
    const std::shared_ptr<TWLNikonCamera>& camera) {
    // The payload is a fixed-size part followed by the strings. If the fixed part does not parse
    // there is no item, and the caller gets null; the strings start right after
    // PTPObjectInfo::length bytes.
    const auto info = PTPObjectInfo::fromData(rawObjectInfo);
    if (!info) return nullptr;
    return initWithHandle(handle, *info, rawObjectInfo.sliced(PTPObjectInfo::length), parent, camera);
}

std::shared_ptr<TWLNikonFileSystemItem> TWLNikonFileSystemItem::initWithHandle(
    quint32 handle, const PTPObjectInfo& info, QByteArrayView stringsPayload,
    const std::shared_ptr<TWLFileSystemFolderItem>& parent, const std::shared_ptr<TWLNikonCamera>& camera) {
    // The object format alone decides the type: associations become folders and everything else a
    // plain item. Both are then filled by the same code.
    std::shared_ptr<TWLNikonFileSystemItem> item = info.objectFormat == PTPObjectInfo::associationFormat
                                                       ? TWLNikonFileSystemFolderItem::make()
                                                       : std::shared_ptr<TWLNikonFileSystemItem>(new TWLNikonFileSystemItem());
    item->fill(handle, info, NikonObjectInfoStrings::fromPayload(stringsPayload), parent, camera);
    return item;
}

void TWLNikonFileSystemItem::fill(quint32 handle, const PTPObjectInfo& info, const NikonObjectInfoStrings& strings,
                                  const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                  const std::shared_ptr<TWLNikonCamera>& camera) {
    // Unreadable text never fails the item: a missing name becomes an empty string and a missing
    // date an invalid QDateTime, so users of these fields must expect both.
    handle_ = handle;
    name_ = NikonObjectInfoStrings::name(strings.fileName).value_or(QString());
    size_ = info.objectCompressedSize;
    type_ = info.objectFormat;
    // Only the value 1 counts as protected; other states leave the item deletable as far as
    // removeFromDevice() is concerned.
    isProtected_ = info.protectionStatus == 0x0001;
    dateCreated_ = NikonObjectInfoStrings::date(strings.captureDate).value_or(QDateTime());
    dateModified_ = NikonObjectInfoStrings::date(strings.modificationDate).value_or(QDateTime());
    parent_ = parent;
    camera_ = camera;
    // Without a camera there is nowhere to look the storage up, so the link stays empty and
    // storage() returns null.
    storage_ = camera ? TWLNikonFileStorage::existingFileStorageWithId(*camera, info.storageId) : nullptr;
    metadataLoaded_ = true;
}

void TWLNikonFileSystemItem::handleObjectInfoChangedEventWithHandle(quint32, const PTPObjectInfo& info, QByteArrayView strings) {
    // A temporary item parses the new info by the same rules as a new one, and only the
    // descriptive fields are copied over. Handle, parent, camera and storage link stay as they
    // were, so references to this item remain valid. The handle argument is ignored in favour of
    // the item's own.
    TWLNikonFileSystemItem fresh;
    fresh.fill(handle_, info, NikonObjectInfoStrings::fromPayload(strings), parent(), camera());
    name_ = fresh.name_;
    dateCreated_ = fresh.dateCreated_;
    dateModified_ = fresh.dateModified_;
    size_ = fresh.size_;
    type_ = fresh.type_;
    isProtected_ = fresh.isProtected_;
}

QString TWLNikonFileSystemItem::description() const {
    // Megabytes are decimal here: 25,400,000 bytes print as 25.4.
    return QStringLiteral("TWLNikonFileSystemItem: Name: %1, Size: %2 MB, Date: %3")
        .arg(name_)
        .arg(double(size_) / 1000.0 / 1000.0)
        .arg(dateCreated_.toString(Qt::ISODate));
}

std::shared_ptr<TWLFileStorage> TWLNikonFileSystemItem::storage() const { return storage_.lock(); }

// 0x3000 is PTP's "undefined" format, so for it the file name has to decide: "DSC_0001.nef" counts
// as an image, in upper or lower case, while any other extension does not.
bool TWLNikonFileSystemItem::isKnownImageType() const {
    static const QList<quint16> formats{0x3801, 0x3802, 0x3803, 0x3804, 0x3805, 0x3807, 0x3808, 0x3809, 0x380A,
                                        0x380B, 0x380D, 0x380E, 0x380F, 0x3810, 0x3811, 0xB101, 0xB103, 0xB108};
    return formats.contains(type_) ||
           (type_ == 0x3000 && extensionOf(name_).compare(QLatin1String("NEF"), Qt::CaseInsensitive) == 0);
}

// Goes by the format code alone; unlike for images, the name gives no second chance.
bool TWLNikonFileSystemItem::isKnownVideoType() const {
    static const QList<quint16> formats{0x300A, 0x300B, 0x300C, 0x300D, 0xB104, 0xB105,
                                        0xB980, 0xB981, 0xB982, 0xB983, 0xB984};
    return formats.contains(type_);
}

// No camera counts as not recording, so callers move on to their own handling of a missing
// connection.
bool TWLNikonFileSystemItem::cameraIsRecording() const {
    const auto c = camera();
    return c && c->isRecordingVideo();
}

// Adapts an item preflight to the plain yes/no question sendPTPCommand() takes. The closure holds
// the item weakly: if the item is gone the answer is no, and if there is no preflight the answer
// is yes.
std::function<bool()> TWLNikonFileSystemItem::wrap(Preflight preflight) {
    std::weak_ptr<TWLNikonFileSystemItem> weak = weak_from_this();
    return [weak, preflight] {
        auto self = weak.lock();
        if (!self) return false;
        return !preflight || preflight(*self);
    };
}

// The camera is not asked at all; the refusal still arrives asynchronously on the main queue, like
// the result of a real command.
void TWLNikonFileSystemItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    if (completion)
        platform::DispatchQueue::main()->async([completion] { completion(libraryError(TWLErrorCode::NotAvailable)); });
}

// fill() has already set everything, so there is nothing to fetch. The completion runs at once on
// the calling thread, not through a queue.
void TWLNikonFileSystemItem::loadMetadata(TWLErrorCompletion completion) {
    if (completion) completion(std::nullopt);
}

// ---- Deletion

void TWLNikonFileSystemItem::removeFromDevice(TWLErrorCompletion completion) {
    // The checks run from local knowledge to the camera: protection, then recording, then
    // connection. Each of them ends without sending a command, and every outcome is reported on
    // the main queue.
    const auto main = platform::DispatchQueue::main();
    auto finish = [completion, main](std::optional<platform::Error> error) {
        if (completion) main->async([completion, error] { completion(error); });
    };
    // Uses the protection state last reported by the camera;
    // handleObjectInfoChangedEventWithHandle() keeps it up to date.
    if (isProtected_) return finish(libraryError(TWLErrorCode::WriteProtected));
    if (cameraIsRecording()) return finish(libraryError(TWLErrorCode::VideoRecordingInProgress));
    const auto c = camera();
    if (!c) return finish(libraryError(TWLErrorCode::NotConnected));
    // The reply handler does not capture the item, so the result is still reported if the item is
    // released while the command runs.
    c->device()->sendPTPCommand(
        deleteObjectOperation, params({handle_}),
        [completion, main](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
            // A refusal is the camera's error, not a success.
            std::optional<platform::Error> result = error;
            if (!result && (!response || response->responseCode() != responseOK))
                result = response ? cameraError(response->responseCode()) : libraryError(TWLErrorCode::GenericProtocolFailure);
            // Success and failure alike are held back for 0.1 seconds once the camera has
            // answered; the refusals above are not delayed.
            main->asyncAfter(0.1, [completion, result] {
                if (completion) completion(result);
            });
        });
}

// ---- Partial reads and streaming

void TWLNikonFileSystemItem::fetchChunkOfFile(quint32 offset, quint32 length, const QVariant& context, Preflight preflight,
                                              const platform::DispatchQueuePtr& queue, ChunkDelivery delivery, ChunkDone done) {
    // Reads one range of the file and ends by calling done, which must not be null, whereas
    // delivery may be. With no camera, done gets NotConnected and the preflight is not asked.
    const auto c = camera();
    if (!c) return queue->async([done] { done(libraryError(TWLErrorCode::NotConnected)); });
    // The reply handler does not keep the item alive by itself. If the item is gone by then, no
    // data is delivered, but done still gets an error so that the caller is not left waiting.
    std::weak_ptr<TWLNikonFileSystemItem> weak = weak_from_this();
    c->device()->sendPTPCommand(
        getPartialObjectOperation, params({handle_, offset, length}), wrap(preflight), queue,
        [weak, length, context, delivery, done](const std::optional<platform::Error>& error,
                                                const std::optional<TWLPTPMessage>& response) {
            auto self = weak.lock();
            if (error) return done(error);
            if (!self) return done(libraryError(TWLErrorCode::NotConnected));
            if (!response || response->responseCode() != responseOK)
                return done(response ? cameraError(response->responseCode()) : libraryError(TWLErrorCode::GenericProtocolFailure));
            // A reply without a data phase counts as zero bytes. That passes the size check only
            // if zero bytes were asked for, as in the EXIF read of an empty file.
            const QByteArray data = response->dataPhase().value_or(QByteArray());
            // A read that brings less than it asked for would leave a hole.
            if (quint64(data.size()) != length) return done(libraryError(TWLErrorCode::GenericProtocolFailure));
            // Delivery runs before done, so whoever collects the bytes already has them when done
            // is called. A Cancel answer turns into a CancelledByUser error, and that is what
            // stops a stream.
            if (delivery && delivery(*self, data, context) == TWLFileStreamInstruction::Cancel)
                return done(libraryError(TWLErrorCode::CancelledByUser));
            done(std::nullopt);
        });
}

std::shared_ptr<platform::Progress> TWLNikonFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                         ChunkDelivery chunkDelivery,
                                                                                         StreamCompletion completion) {
    // Runs the preflight, the chunks and the completion all on the main queue.
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

std::shared_ptr<platform::Progress> TWLNikonFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
    const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    const auto c = camera();
    // Picked once at the start and kept for the whole stream, even if the connection changes
    // later. Without a camera the normal size is used, and the first read then fails with
    // NotConnected.
    const quint32 chunk = c && c->isOnExtremelySlowWiFi() ? slowWiFiStreamChunkSize : streamChunkSize;
    auto progress = std::make_shared<platform::Progress>();
    // Progress counts bytes. The object is returned before the first read starts, so a caller sees
    // a total with nothing completed.
    progress->setTotalUnitCount(int64_t(size_));
    // A strong reference, passed from step to step, keeps the item alive until the stream has
    // ended.
    auto self = shared_from_this();
    preflightQueue->async([self, preflight, chunk, progress, chunkDelivery, deliveryQueue, completion, completeQueue] {
        // This preflight does not answer yes or no: its return value is a context handed to every
        // chunk delivery and to the completion. An empty QVariant does not stop the stream.
        const QVariant context = preflight ? preflight(*self) : QVariant();
        // Checked only after the preflight, so that even this refusal carries the caller's
        // context.
        if (self->cameraIsRecording()) {
            if (completion)
                completeQueue->async([self, completion, context] {
                    completion(*self, libraryError(TWLErrorCode::VideoRecordingInProgress), context);
                });
            return;
        }
        deliveryQueue->async([self, chunk, context, progress, chunkDelivery, deliveryQueue, completion, completeQueue] {
            self->streamFrom(0, chunk, context, progress, chunkDelivery, deliveryQueue, completion, completeQueue);
        });
    });
    return progress;
}

void TWLNikonFileSystemItem::streamFrom(quint64 offset, quint32 chunkSize, QVariant context,
                                        std::shared_ptr<platform::Progress> progress, ChunkDelivery chunkDelivery,
                                        platform::DispatchQueuePtr deliveryQueue, StreamCompletion completion,
                                        platform::DispatchQueuePtr completeQueue) {
    // Handles one step of the stream: read a range, then queue the same method for the next
    // offset. With 2,500,000 bytes and a chunk size of 1,000,000, the reads are 1,000,000,
    // 1,000,000 and 500,000 bytes long, and the fourth call finds nothing left and finishes.
    auto self = shared_from_this();
    auto finish = [self, completion, completeQueue, context](std::optional<platform::Error> error) {
        if (completion) completeQueue->async([self, completion, context, error] { completion(*self, error, context); });
    };
    // This is the successful end of the stream. An empty file gets here on the first call, so it
    // completes without any read and without a chunk being delivered.
    if (offset >= size_) {
        deliveryQueue->asyncAfter(0.1, [finish] { finish(std::nullopt); });
        return;
    }
    // The smaller value is chosen in 64 bits before narrowing, so the remainder of a large file is
    // not cut off before the comparison. The result never exceeds the chunk size.
    const quint32 length = quint32(std::min<quint64>(size_ - offset, chunkSize));
    // No preflight is passed, because the caller's was already asked once for the whole stream.
    fetchChunkOfFile(quint32(offset), length, context, nullptr, deliveryQueue, chunkDelivery,
                     [self, offset, length, chunkSize, context, progress, chunkDelivery, deliveryQueue, completion,
                      completeQueue, finish](const std::optional<platform::Error>& error) {
                         // Any error, including a Cancel from the chunk delivery, ends the stream
                         // here, as no further step is queued.
                         if (error) return finish(error);
                         // Every byte asked for has arrived (a short read is an error).
                         platform::DispatchQueue::main()->async([progress, length] {
                             // Reading and adding are two steps, so they are kept on the main
                             // queue, where they cannot interleave.
                             progress->setCompletedUnitCount(progress->completedUnitCount() + length);
                         });
                         // Queued instead of called directly, so the call stack does not grow with
                         // the number of chunks and other work on the queue gets its turn.
                         deliveryQueue->async([=] {
                             self->streamFrom(offset + length, chunkSize, context, progress, chunkDelivery, deliveryQueue,
                                              completion, completeQueue);
                         });
                     });
}

// ---- Thumbnail and metadata

void TWLNikonFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void TWLNikonFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                              const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    if (cameraIsRecording()) return refuseData(self, preflight, delivery, queue, TWLErrorCode::VideoRecordingInProgress);
    const auto c = camera();
    // Here the preflight is not asked, unlike in the recording case above.
    if (!c) {
        if (delivery) queue->async([self, delivery] { delivery(*self, libraryError(TWLErrorCode::NotConnected), {}); });
        return;
    }
    // Works in two rounds: the camera's thumbnail first, then an EXIF read of the file whose
    // metadata is written into that thumbnail.
    c->device()->sendPTPCommand(
        getLargeThumbnailOperation, params({handle_}), wrap(preflight), queue,
        [self, delivery, queue](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
            // Without a delivery the second round would be wasted, so it stops before the EXIF
            // read.
            if (!delivery) return;
            if (error) return delivery(*self, error, {});
            // A refusal is passed on with the camera's own code; no response at all becomes
            // NoThumbnail.
            if (!response || response->responseCode() != responseOK)
                return delivery(*self, response ? cameraError(response->responseCode()) : libraryError(TWLErrorCode::NoThumbnail), {});
            const QByteArray thumbnail = response->dataPhase().value_or(QByteArray());
            // The EXIF error is deliberately dropped, since a thumbnail without metadata is still
            // usable. For a video the EXIF fetch refuses with UnsupportedFileFormat and an empty
            // map, and the thumbnail is delivered just as it arrived.
            self->fetchEXIFMetadataWithPreflightBlock(
                nullptr,
                [thumbnail, delivery](TWLFileSystemItem& item, const std::optional<platform::Error>&, const QVariantMap& metadata) {
                    delivery(item, std::nullopt,
                             metadata.isEmpty() ? thumbnail : TWLImageMetadataWritingHelpers::writeProperties(metadata, thumbnail));
                },
                queue);
        });
}

void TWLNikonFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void TWLNikonFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                 const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // Captures by reference, which holds only because it is called before this method returns; the
    // queued block inside copies what it needs.
    auto refuse = [&](TWLErrorCode code) {
        if (!delivery) return;
        if (preflight) preflight(*self);
        queue->async([self, delivery, code] { delivery(*self, libraryError(code), {}); });
    };
    if (cameraIsRecording()) return refuse(TWLErrorCode::VideoRecordingInProgress);
    if (!isKnownImageType()) return refuse(TWLErrorCode::UnsupportedFileFormat);
    // Shared by the two callbacks below: the first fills it and the second parses it once the read
    // has succeeded.
    auto buffer = std::make_shared<QByteArray>();
    buffer->reserve(exifReadLength);
    // A file smaller than the read gets what it has.
    const quint32 length = quint32(std::min<uint64_t>(size_, exifReadLength));
    // One read from the start of the file is enough for the headers parsed below, so the file is
    // not streamed. The caller's preflight is asked as part of this command.
    fetchChunkOfFile(
        0, length, {}, preflight, queue,
        [buffer](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            buffer->append(chunk);
            return TWLFileStreamInstruction::Continue;
        },
        [self, buffer, delivery](const std::optional<platform::Error>& error) {
            if (!delivery) return;
            if (error) return delivery(*self, error, {});
            const QString extension = extensionOf(self->name_);
            // Either the format or the extension marks a JPEG. Missing metadata is not an error
            // here: the delivery gets an empty map, whereas a NEF without metadata ends in
            // NoMetadata.
            if (self->type_ == 0x3801 || extension.compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0)
                return delivery(*self, std::nullopt, TWLRAWImageDescription::metadataInJPEGHeader(*buffer).value_or(QVariantMap()));
            // Other image types pass isKnownImageType() but have no parser here, so they are
            // refused only after the read.
            if (extension.compare(QLatin1String("NEF"), Qt::CaseInsensitive) != 0)
                return delivery(*self, libraryError(TWLErrorCode::UnsupportedFileFormat), {});
            // The first description that is a valid image and has metadata wins; the rest are not
            // looked at.
            if (const auto descriptions = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(*buffer))
                for (const auto& d : *descriptions)
                    if (d.isValidImage && d.additionalMetadata) return delivery(*self, std::nullopt, *d.additionalMetadata);
            delivery(*self, libraryError(TWLErrorCode::NoMetadata), {});
        });
}

void TWLNikonFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void TWLNikonFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                  const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // askPreflight keeps the caller's preflight from being asked twice: it is true for refusals
    // before the real check below and false for those after it.
    auto refuse = [&](TWLErrorCode code, bool askPreflight) {
        if (!delivery) return;
        if (askPreflight && preflight) preflight(*self);
        queue->async([self, delivery, code] { delivery(*self, libraryError(code), nullptr); });
    };
    if (cameraIsRecording()) return refuse(TWLErrorCode::VideoRecordingInProgress, true);
    if (!isKnownVideoType()) return refuse(TWLErrorCode::UnsupportedFileFormat, true);
    // Here a negative answer does count: nothing is sent and the delivery gets CancelledByUser.
    if (preflight && !preflight(*self)) return refuse(TWLErrorCode::CancelledByUser, false);
    const auto c = camera();
    if (!c) return refuse(TWLErrorCode::NotConnected, false);
    const auto device = c->device();
    // Only properties that were read successfully are stored. A missing one later reads as 0,
    // since value() returns a default.
    auto values = std::make_shared<QHash<quint16, quint32>>();
    auto codes = std::make_shared<QList<quint16>>(QList<quint16>{0xDC87, 0xDC88, 0xDC89, 0xDE9B});
    // The function asks for one property, and its reply calls the function again for the next. It
    // refers to itself only weakly, as a strong reference would form a cycle that never gets
    // freed; the group block and each pending reply hold it instead.
    auto next = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakNext = next;
    *next = [self, device, values, codes, weakNext, delivery, queue] {
        // Reached after the last reply, failed or not, so the group opened below is closed once.
        // That happens before the delivery runs.
        if (codes->isEmpty()) {
            device->endCommandGroup();
            const quint32 width = values->value(0xDC87), height = values->value(0xDC88);
            const quint32 milliseconds = values->value(0xDC89), fourCC = values->value(0xDE9B);
            // Only if all four values are missing or zero is there no metadata; otherwise whatever
            // was found is delivered.
            if (!width && !height && !milliseconds && !fourCC) {
                if (delivery) delivery(*self, libraryError(TWLErrorCode::NoMetadata), nullptr);
                return;
            }
            // A frame size needs both sides; the camera sends the FourCC's bytes in reverse.
            const QSizeF frameSize = width && height ? QSizeF(width, height) : QSizeF(0, 0);
            // The duration goes from milliseconds to seconds, so 12500 becomes 12.5. A FourCC
            // received as 0x31637661 becomes 0x61766331, which spells "avc1".
            const auto metadata =
                std::make_shared<VideoMetadataImpl>(frameSize, 0.0, milliseconds / 1000.0, qbswap(fourCC));
            if (delivery) delivery(*self, std::nullopt, metadata);
            return;
        }
        const quint16 code = codes->takeFirst();
        // This strong reference goes into the reply handler and keeps the function alive until the
        // reply arrives.
        auto again = weakNext.lock();
        device->sendPTPCommand(getObjectPropValueOperation, params({self->handle_, code}), queue,
                               [values, code, again](const std::optional<platform::Error>& error,
                                                     const std::optional<TWLPTPMessage>& response) {
                                   const QByteArray data = response ? response->dataPhase().value_or(QByteArray()) : QByteArray();
                                   // A failed property is only logged, and the chain goes on, so a
                                   // camera that lacks one of them still yields the others.
                                   if (error)
                                       TWL_LOG_WARNING(QStringLiteral("Got object property error: %1").arg(error->localizedDescription()));
                                   else if (response && response->responseCode() != responseOK)
                                       TWL_LOG_WARNING(QStringLiteral("Got object property error response: %1")
                                                           .arg(cameraError(response->responseCode()).localizedDescription()));
                                   else if (data.size() < 4)
                                       TWL_LOG_WARNING(QStringLiteral("Got object property response, but of an unexpected length (%1)")
                                                           .arg(data.size()));
                                   else
                                       values->insert(code, quint32(quint8(data[0])) | (quint32(quint8(data[1])) << 8) |
                                                                (quint32(quint8(data[2])) << 16) | (quint32(quint8(data[3])) << 24));
                                   (*again)();
                               });
    };
    // All the property reads run inside one command group, and the first is sent when the group
    // starts.
    device->beginCommandGroup([next] { (*next)(); });
}

// ---- Previews

void TWLNikonFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void TWLNikonFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                            const platform::DispatchQueuePtr& queue) {
    // Tries three sources in order: the camera's own preview command, the original file for JPEG
    // and NEF, and the thumbnail for everything else.
    auto self = shared_from_this();
    if (cameraIsRecording()) return refuseData(self, preflight, delivery, queue, TWLErrorCode::VideoRecordingInProgress);
    const auto c = camera();
    const auto info = c ? c->device()->deviceInfo() : nullptr;
    if (c && info && info->supportsOperation(getPreviewOperation)) {
        c->device()->sendPTPCommand(
            getPreviewOperation, params({handle_, 2, 0}), wrap(preflight), queue,
            [self, delivery, queue](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                if (!delivery) return;
                std::optional<platform::Error> failure = error;
                if (!failure && (!response || response->responseCode() != responseOK))
                    failure = response ? cameraError(response->responseCode()) : libraryError(TWLErrorCode::GenericProtocolFailure);
                // A missing response has already been turned into a failure, so response is set
                // whenever it is read here. On failure the data stays empty.
                const QByteArray data = failure ? QByteArray() : response->dataPhase().value_or(QByteArray());
                queue->async([self, delivery, failure, data] { delivery(*self, failure, data); });
            });
        return;
    }
    // Also reached without a camera; the calls below then report NotConnected themselves.
    const QString extension = extensionOf(name_);
    if (type_ == 0x3801 || extension.compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0)
        return fetchPreviewFromOriginal(preflight, delivery, queue, false);
    if (extension.compare(QLatin1String("NEF"), Qt::CaseInsensitive) == 0)
        return fetchPreviewFromOriginal(preflight, delivery, queue, true);
    fetchThumbnailWithPreflightBlock(preflight, delivery, queue);
}

void TWLNikonFileSystemItem::fetchPreviewFromOriginal(Preflight preflight, DataDelivery delivery,
                                                      const platform::DispatchQueuePtr& queue, bool nef) {
    auto fetch = std::make_shared<PreviewFetch>();
    auto self = shared_from_this();
    // The caller's preflight was already asked by the stream, so the fallback passes one that
    // always agrees instead of asking again.
    auto thumbnail = [self, delivery, queue] {
        self->fetchThumbnailWithPreflightBlock([](TWLFileSystemItem&) { return true; }, delivery, queue);
    };
    // A JPEG is gathered whole and is its own preview. A NEF is read only until a wide enough
    // embedded JPEG turns up, which saves transferring the rest of the file.
    streamItemWithPreflightBlock(
        [fetch, preflight](TWLFileSystemItem& item) {
            // The stream does not stop on a preflight's answer, so a refusal is noted in the
            // shared state and takes effect at the first chunk.
            if (preflight && !preflight(item)) {
                fetch->cancelled = true;
                return QVariant();
            }
            return QVariant(true);
        },
        queue,
        [fetch, nef](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            if (fetch->cancelled) return TWLFileStreamInstruction::Cancel;
            fetch->buffer.append(chunk);
            if (!nef) return TWLFileStreamInstruction::Continue;
            // The search covers everything gathered so far, because an embedded image may span
            // several chunks. Its width must be above 1620, so one of exactly 1620 pixels does not
            // count and reading goes on.
            if (const auto preview = NikonRAWPreview::widestEmbeddedJPEG(fetch->buffer); preview && preview->size.width() > 1620) {
                const QImage image = QImage::fromData(QByteArrayView(fetch->buffer).sliced(preview->offset, preview->length), "JPEG");
                // If the embedded image does not decode or encode, nothing is lost: the buffer is
                // untouched and the search is repeated with the next chunk.
                if (auto jpeg = jpegData(image)) {
                    // Re-encoding from pixels drops what the raw file says about the picture, so
                    // it is written back. The full metadata of the first description is preferred,
                    // then that description's orientation; without descriptions, the orientation
                    // found with the preview is used if it is not zero.
                    const auto descriptions = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(fetch->buffer);
                    if (descriptions && !descriptions->isEmpty()) {
                        const auto& d = descriptions->first();
                        *jpeg = d.additionalMetadata ? TWLImageMetadataWritingHelpers::writeProperties(*d.additionalMetadata, *jpeg)
                                                     : TWLImageMetadataWritingHelpers::writeExifOrientation(d.orientation, *jpeg);
                    } else if (preview->orientation) {
                        *jpeg = TWLImageMetadataWritingHelpers::writeExifOrientation(preview->orientation, *jpeg);
                    }
                    // From here on the buffer holds the result, not file bytes. Leaving it
                    // non-empty while cancelling tells the completion that a preview was found.
                    fetch->buffer = *jpeg;
                    return TWLFileStreamInstruction::Cancel;
                }
            }
            // Limits how much of a NEF is transferred in search of a preview. It is checked after
            // appending, so the last chunk can overshoot the limit. The emptied buffer tells the
            // completion to fall back to the thumbnail.
            if (fetch->buffer.size() >= rawPreviewMaxTransferSize) {
                fetch->buffer.clear();
                return TWLFileStreamInstruction::Cancel;
            }
            return TWLFileStreamInstruction::Continue;
        },
        queue,
        [fetch, nef, delivery, thumbnail](TWLFileSystemItem& item, const std::optional<platform::Error>& error, const QVariant&) {
            // No error means the file was read to its end. For a NEF that also means no embedded
            // preview was accepted on the way.
            if (!error) {
                if (!nef) {
                    if (delivery) delivery(item, std::nullopt, fetch->buffer);
                    return;
                }
                // Last attempt before the thumbnail: decode the gathered file as one image. A
                // failed decode has width 0 and so fails the same test as an image of 500 pixels
                // or less.
                const QImage whole = QImage::fromData(fetch->buffer);
                if (whole.width() > 500)
                    if (const auto jpeg = jpegData(whole)) {
                        if (delivery) delivery(item, std::nullopt, *jpeg);
                        return;
                    }
                return thumbnail();
            }
            // Three cases share this error code. The caller's refusal is passed on as an error, an
            // empty buffer leads to the thumbnail, and anything else in the buffer is the finished
            // JPEG, delivered as a success.
            if (error->code == rawValue(TWLErrorCode::CancelledByUser)) {
                if (fetch->cancelled) {
                    if (delivery) delivery(item, error, {});
                    return;
                }
                if (fetch->buffer.isEmpty()) return thumbnail();
                if (delivery) delivery(item, std::nullopt, fetch->buffer);
                return;
            }
            // Real failures, such as a lost connection or a short read, are reported without a
            // fallback, and the bytes gathered so far are dropped.
            if (delivery) delivery(item, error, {});
        },
        queue);
}

}  // namespace TarnwellCore
