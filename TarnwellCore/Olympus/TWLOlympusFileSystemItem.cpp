/*
 * Builds file items from camera listing lines and runs their fetches, downloads and deletion
 * against the camera. Items hold only a weak link to their folder, and storage and camera are
 * looked up through it when an operation starts, so a detached item fails its camera operations.
 * Thumbnails and camera previews share one request path with retries, while EXIF data and embedded
 * RAW previews share a partial download that stops once enough bytes are in. Camera work waits for
 * the correct card slot and for playback mode, and the slot completion has to be called on every
 * way out. Fetches hold the item weakly across the camera work, whereas streaming and deletion
 * keep it alive until they finish.
 */
#include "TarnwellCore/Olympus/TWLOlympusFileSystemItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemFolderItem.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "platform/foundation/Progress.h"

#include <QFileInfo>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }
// A null queue means the main queue, so callers of the public methods may leave it out.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& queue) { return queue ? queue : mainQueue(); }
QString word(const char* text) { return QString::fromLatin1(text); }
// Lowercased and without the dot, so comparisons need one spelling: "A.B.ORF" gives "orf".
QString extensionOf(const QString& name) { return QFileInfo(name).suffix().toLower(); }
// Cuts at the last dot only and keeps the case: "A.B.ORF" gives "A.B". Pairing for deletion
// therefore tells "p1" from "P1".
QString baseOf(const QString& name) { return QFileInfo(name).completeBaseName(); }
// Gives 0 both without an error and for an error that carries no code, so a caller can compare the
// result directly.
int responseCode(const std::optional<platform::Error>& error) {
    return error ? error->userInfo.value(QStringLiteral("PTPResponseCode")).toInt() : 0;
}

// Calls `block` with the item, or with an empty stand-in once the item is gone.
template <class Block>
void withItem(const std::weak_ptr<TWLOlympusFileSystemItem>& weak, Block block) {
    // The lock holds the item for the length of the call. Once the item is released the block does
    // not run, so a fetch whose item has gone ends without a delivery.
    if (const auto item = weak.lock()) block(*item);
}

// Picks the first valid standard JPEG described in the headers. The description can point past the
// end of the given bytes, so callers that want the image must compare its range with what they
// hold.
std::optional<TWLRAWImageDescription> embeddedJPEG(const QByteArray& head) {
    const auto descriptions = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(head);
    if (!descriptions) return std::nullopt;
    for (const auto& description : *descriptions)
        if (description.isValidImage && description.isStandardJPEG) return description;
    return std::nullopt;
}

}  // namespace

// Copies the parsed fields into the base part of the stored line, then computes the path once and
// keeps it beside them, which lets filePath() hand out a reference.
TWLOlympusFileSystemItem::TWLOlympusFileSystemItem(const TWLOlympusFileListingLine& line,
                                                   const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent)
    : parent_(parent) {
    static_cast<TWLOlympusFileListingLine&>(line_) = line;
    line_.filePath_ = line.filePath();
}

// Directory lines become folder items, so the result may be of the subclass. The constructor is
// protected, which rules out make_shared here.
std::shared_ptr<TWLOlympusFileSystemItem> TWLOlympusFileSystemItem::create(const TWLOlympusFileListingLine& line,
                                                                           const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent) {
    if (line.isDirectory()) return TWLOlympusFileSystemFolderItem::create(line, parent);
    return std::shared_ptr<TWLOlympusFileSystemItem>(new TWLOlympusFileSystemItem(line, parent));
}

// Trims the text first, so a line ending left over from splitting the listing does not reach the
// parser. Callers must check for null.
std::shared_ptr<TWLOlympusFileSystemItem> TWLOlympusFileSystemItem::fromFileListLine(
    const QString& text, const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent) {
    const auto line = TWLOlympusFileListingLine::parse(text.trimmed());
    return line ? create(*line, parent) : nullptr;
}

// FF D8 is the marker that opens a JPEG. With four bytes in front of it the index is 4 and the
// result starts at the fifth byte.
std::optional<QByteArray> TWLOlympusFileSystemItem::imageDataStrippingOutOlympusPreviewHeaderFromData(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    const auto start = data.indexOf(QByteArray("\xFF\xD8", 2));
    return start < 0 ? data : data.mid(start);
}

// The class check is one-sided: with equal path and storage, a plain file equals a folder item,
// but the folder does not equal the file. Two items that have both lost their storage still
// compare equal when their paths match.
bool TWLOlympusFileSystemItem::isEqual(const TWLOlympusFileSystemItem& other) const {
    // The other is of this item's class or a subclass of it.
    const bool kind = !dynamic_cast<const TWLOlympusFileSystemFolderItem*>(this) ||
                      dynamic_cast<const TWLOlympusFileSystemFolderItem*>(&other);
    return kind && filePath() == other.filePath() && olympusStorage() == other.olympusStorage();
}

// Needs the storage and its camera at the time of the call and gives an empty URL without them.
// One leading slash is dropped before the path is passed as an endpoint: "/DCIM/A.ORF" becomes
// "DCIM/A.ORF".
QUrl TWLOlympusFileSystemItem::originalContentURL() const {
    const auto storage = olympusStorage();
    const auto camera = storage ? storage->olympusCamera() : nullptr;
    if (!camera) return QUrl();
    return camera->olympusService()->urlForEndpoint(filePath().mid(filePath().startsWith(QLatin1Char('/')) ? 1 : 0));
}

// Megabytes are decimal here: 12345678 bytes print as 12.35 MB.
QString TWLOlympusFileSystemItem::description() const {
    return QStringLiteral("TWLOlympusFileSystemItem: Name: %1, Size: %2 MB, Date: %3")
        .arg(name())
        .arg(double(size()) / 1000000.0, 0, 'f', 2)
        .arg(dateCreated().toString(Qt::ISODate));
}

std::shared_ptr<TWLFileSystemFolderItem> TWLOlympusFileSystemItem::parent() const { return parent_.lock(); }

std::shared_ptr<TWLFileStorage> TWLOlympusFileSystemItem::storage() const { return olympusStorage(); }

// Asks the parent, which by default asks its own parent, so the answer comes from an override
// further up the tree. It is null as soon as a folder on the way has been released, and callers
// must test for that.
std::shared_ptr<TWLOlympusFileStorage> TWLOlympusFileSystemItem::olympusStorage() const {
    const auto parent = parent_.lock();
    return parent ? parent->olympusStorage() : nullptr;
}

bool TWLOlympusFileSystemItem::isKnownImageType() const {
    const QString extension = extensionOf(name());
    return extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") || extension == QLatin1String("orf");
}

bool TWLOlympusFileSystemItem::isKnownVideoType() const {
    const QString extension = extensionOf(name());
    return extension == QLatin1String("mp4") || extension == QLatin1String("mov") || extension == QLatin1String("avi");
}

// Follows the storage's erase permission, which removeFromDevice also demands before it reports
// the paired items as deleted.
bool TWLOlympusFileSystemItem::removalRemovesPairedItems() const {
    const auto storage = olympusStorage();
    return storage && storage->allowsErase();
}

// The listing line already supplied everything, so this succeeds at once, on the caller's thread.
void TWLOlympusFileSystemItem::loadMetadata(TWLErrorCompletion completion) {
    if (completion) completion(std::nullopt);
}

void TWLOlympusFileSystemItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

// ---- Thumbnails and previews

void TWLOlympusFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), mainQueue());
}

void TWLOlympusFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                const platform::DispatchQueuePtr& queue) {
    fetchImage(word(TWLOlympusEndpointGetThumbnail), {{word(TWLOlympusPathParameter), filePath()}}, 0, std::move(preflight),
               std::move(delivery), orMain(queue));
}

// Runs one attempt at a camera image request, for thumbnails and previews alike. The order is
// preflight, camera lookup, playback mode, card slot, then the request. Results and failures go to
// the delivery queue asynchronously, so the delivery does not run inside the call itself. A retry
// starts the whole sequence again, so the preflight is asked once per attempt and can still
// cancel.
void TWLOlympusFileSystemItem::fetchImage(const QString& endpoint, const QList<QPair<QString, QString>>& parameters, int attempt,
                                          Preflight preflight, DataDelivery delivery, platform::DispatchQueuePtr queue) {
    std::weak_ptr<TWLOlympusFileSystemItem> weak = weak_from_this();
    const auto deliver = [weak, delivery, queue](const std::optional<platform::Error>& error, const QByteArray& bytes) {
        queue->async([weak, delivery, error, bytes] {
            if (delivery) withItem(weak, [&](auto& item) { delivery(item, error, bytes); });
        });
    };
    if (preflight && !preflight(*this)) return deliver(failure(TWLErrorCode::CancelledByUser), {});
    const auto storage = olympusStorage();
    const auto camera = storage ? storage->olympusCamera() : nullptr;
    if (!camera) return deliver(failure(TWLErrorCode::NotConnected), {});
    // Only preview bytes get their leading header stripped; thumbnail bytes go on as received.
    const bool preview = endpoint == QLatin1String(TWLOlympusEndpointGetPreview);
    camera->waitForMode(word(TWLOlympusCameraModePlayback), [=](const std::optional<platform::Error>& modeError) {
        if (modeError) return deliver(modeError, {});
        storage->ensureCameraIsUsingCorrectSlotThen([=](const auto& slotError, TWLOlympusRequestHandler& handler, auto completion) {
            // A failed switch would show the other card's file.
            if (slotError) {
                // The slot completion is called once on each way out of this block, here, after a
                // failed request and after a good one. A new branch must do the same.
                completion();
                return deliver(slotError, {});
            }
            handler.performRequest(endpoint, *camera->olympusService(), parameters,
                                   [=](const auto& error, const auto& headers, const std::optional<QByteArray>& body) {
                if (error) {
                    // Attempts count from 0, so with a limit of 4 the attempts 0, 1 and 2 are
                    // followed by another after 0.1, 0.2 and 0.3 seconds, and a failure of attempt
                    // 3 is delivered.
                    if (attempt + 1 >= imageFetchAttempts) deliver(error, {});
                    else
                        afterOnMain((attempt + 1) * 0.1, [=] {
                            // The wait holds the item weakly, so releasing it also ends the
                            // retries.
                            if (const auto self = weak.lock()) self->fetchImage(endpoint, parameters, attempt + 1, preflight, delivery, queue);
                        });
                    return completion();
                }
                // A missing header or one that is not a number reads as 0.
                const int rotation = headers ? headers->value(QStringLiteral("X-Rotation-Info")).toInt() : 0;
                QByteArray bytes = body.value_or(QByteArray());
                if (preview) bytes = imageDataStrippingOutOlympusPreviewHeaderFromData(bytes).value_or(QByteArray());
                // Rotation runs on a global queue, so the image work does not hold up the slot
                // completion below. If it gives no result, the bytes are delivered unrotated.
                platform::DispatchQueue::global()->async([=] {
                    deliver(std::nullopt, TWLImageManipulationHelpers::imageDataByRotatingImageData(bytes, uint64_t(rotation)).value_or(bytes));
                });
                completion();
            });
        });
    });
}

void TWLOlympusFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), mainQueue());
}

// Chooses between two sources. With a matching JPEG in the folder, which may be this very file,
// the camera renders the preview: P1.ORF beside P1.JPG takes this way. A lone P1.ORF has its
// embedded JPEG read out of the file instead, and other files get NotAvailable.
void TWLOlympusFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                              const platform::DispatchQueuePtr& deliveryQueue) {
    const auto queue = orMain(deliveryQueue);
    const auto parent = olympusParent();
    if (parent && parent->containsJPEGImageCorrespondingToFileNamed(name())) {
        const auto storage = olympusStorage();
        const auto camera = storage ? storage->olympusCamera() : nullptr;
        const auto info = camera ? camera->olympusDeviceInfo() : nullptr;
        // Without device info or a suggestion from it, the size parameter is "1024".
        const QString size = info ? info->suggestedImagePreviewSize().value_or(QStringLiteral("1024")) : QStringLiteral("1024");
        return fetchImage(word(TWLOlympusEndpointGetPreview),
                          {{word(TWLOlympusPathParameter), filePath()}, {word(TWLOlympusSizeParameter), size}}, 0, std::move(preflight),
                          std::move(delivery), queue);
    }
    if (extensionOf(name()) != QLatin1String("orf")) {
        if (preflight) preflight(*this);
        // Answered through the queue, as the other routes are, with the item kept alive until
        // then.
        queue->async([self = shared_from_this(), delivery] {
            if (delivery) delivery(*self, failure(TWLErrorCode::NotAvailable), {});
        });
        return;
    }
    fetchEmbeddedRAWPreview(std::move(preflight), std::move(delivery), queue);
}

// Here the slot is taken first and playback mode awaited inside it, so a mode failure must release
// the slot as well. The preflight is asked only when the stream starts; earlier failures reach
// `done` without it. `done` gets no bytes when the camera, slot or mode fails or the preflight
// refuses.
void TWLOlympusFileSystemItem::readHead(Preflight preflight, platform::DispatchQueuePtr queue,
                                        std::function<bool(const QByteArray&)> enough,
                                        std::function<void(const std::optional<QByteArray>& bytes)> done) {
    const auto storage = olympusStorage();
    const auto camera = storage ? storage->olympusCamera() : nullptr;
    if (!camera) return queue->async([done] { done(std::nullopt); });
    std::weak_ptr<TWLOlympusFileSystemItem> weak = weak_from_this();
    const QUrl url = originalContentURL();
    // A serial queue for this read alone: chunks are appended one at a time, off the caller's
    // delivery queue.
    const auto chunks = platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.olympus.file-download"));
    storage->ensureCameraIsUsingCorrectSlotThen([=](const auto& slotError, TWLOlympusRequestHandler&, auto completion) {
        if (slotError) {
            completion();
            return queue->async([done] { done(std::nullopt); });
        }
        camera->waitForMode(word(TWLOlympusCameraModePlayback), [=](const std::optional<platform::Error>& modeError) {
            if (modeError) {
                completion();
                return queue->async([done] { done(std::nullopt); });
            }
            // The buffer is the context: filled on the chunk queue, read at completion.
            auto buffer = std::make_shared<QByteArray>();
            storage->httpStreamer().streamFileAtURL(
                url,
                [weak, preflight, buffer](const QUrl&, bool*) -> QVariant {
                    // The answer travels as the stream context: a valid value means go, an invalid
                    // one means refused. The chunk and completion handlers below both test it.
                    bool go = true;
                    if (preflight) withItem(weak, [&](auto& item) { go = preflight(item); });
                    return go ? QVariant(true) : QVariant();
                },
                queue, nullptr, nullptr,
                [buffer, enough](const QUrl&, const QByteArray& chunk, const QVariant& context) {
                    if (!context.isValid()) return TWLFileStreamInstruction::Cancel;
                    buffer->append(chunk);
                    // Cancelling is the normal end of a read, once enough bytes are in.
                    return enough(*buffer) ? TWLFileStreamInstruction::Cancel : TWLFileStreamInstruction::Continue;
                },
                chunks,
                [buffer, done, completion](const QUrl&, const auto&, const auto&, const QVariant& context) {
                    // The stream's error is not looked at, because a wanted cancel ends here too.
                    // The bytes may therefore be fewer than `enough` asked for, and `done` has to
                    // check their length itself.
                    completion();
                    done(context.isValid() ? std::optional<QByteArray>(*buffer) : std::nullopt);
                },
                queue);
        });
    });
}

// Streams the file until the embedded JPEG is located and complete, then cuts it out. The
// description found on the chunk queue is shared with the final handler, so the headers are not
// parsed again. Whatever goes wrong, a refused preflight included, is reported as NotAvailable.
void TWLOlympusFileSystemItem::fetchEmbeddedRAWPreview(Preflight preflight, DataDelivery delivery, platform::DispatchQueuePtr queue) {
    std::weak_ptr<TWLOlympusFileSystemItem> weak = weak_from_this();
    // The search parses the head at 150 KiB and each time it has doubled, up to 2 MiB.
    auto nextParse = std::make_shared<qsizetype>(headLength);
    auto found = std::make_shared<std::optional<TWLRAWImageDescription>>();
    // Called after each chunk, but parses only at 153600, 307200, 614400, 1228800 and 2097152
    // bytes, which keeps repeated parsing of a growing buffer cheap. With nothing found at the
    // last size it stops the stream. Once found, it waits for the end of the image: one at offset
    // 1000000 with length 800000 needs 1800000 bytes, and this wait is not bound by the search
    // limit.
    const auto enough = [nextParse, found](const QByteArray& buffer) {
        if (!*found && buffer.size() >= *nextParse) {
            *found = embeddedJPEG(buffer.left(rawPreviewSearchLimit));
            *nextParse = std::min(*nextParse * 2, rawPreviewSearchLimit);
            if (!*found && buffer.size() >= rawPreviewSearchLimit) return true;
        }
        return *found && uint64_t(buffer.size()) >= (*found)->sourceDataRange.location + (*found)->sourceDataRange.length;
    };
    readHead(preflight, queue, enough, [weak, delivery, found](const std::optional<QByteArray>& bytes) {
        std::optional<platform::Error> error = failure(TWLErrorCode::NotAvailable);
        QByteArray image;
        if (bytes && *found) {
            const auto range = (*found)->sourceDataRange;
            // The stream may have ended before the whole image arrived, so the range is checked
            // again before the cut.
            if (range.length > 0 && uint64_t(bytes->size()) >= range.location + range.length) {
                image = bytes->mid(qsizetype(range.location), qsizetype(range.length));
                // A full set of metadata takes precedence; the orientation alone is written only
                // without one, and 0 leaves the image as it is.
                if ((*found)->additionalMetadata) image = TWLImageMetadataWritingHelpers::writeProperties(*(*found)->additionalMetadata, image);
                else if ((*found)->orientation != 0) image = TWLImageMetadataWritingHelpers::writeExifOrientation((*found)->orientation, image);
                error.reset();
            }
        }
        if (delivery) withItem(weak, [&](auto& item) { delivery(item, error, image); });
    });
}

void TWLOlympusFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), mainQueue());
}

// Reads the first 153600 bytes and interprets them by extension. A RAW file takes its metadata
// from the description of its embedded JPEG and answers NoMetadata without one, while a JPEG with
// no readable metadata gives an empty map and no error.
void TWLOlympusFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                   const platform::DispatchQueuePtr& deliveryQueue) {
    std::weak_ptr<TWLOlympusFileSystemItem> weak = weak_from_this();
    const QString extension = extensionOf(name());
    readHead(preflight, orMain(deliveryQueue), [](const QByteArray& buffer) { return buffer.size() >= headLength; },
             [weak, delivery, extension](const std::optional<QByteArray>& bytes) {
        std::optional<platform::Error> error;
        QVariantMap metadata;
        // The last chunk can overshoot the limit, so the buffer is cut back to the head length.
        const QByteArray head = bytes.value_or(QByteArray()).left(headLength);
        if (extension == QLatin1String("orf")) {
            const auto jpeg = embeddedJPEG(head);
            if (jpeg && jpeg->additionalMetadata) metadata = *jpeg->additionalMetadata;
            else error = failure(TWLErrorCode::NoMetadata);
        } else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
            metadata = TWLRAWImageDescription::metadataInJPEGHeader(head).value_or(QVariantMap());
        } else {
            error = failure(TWLErrorCode::UnsupportedFileFormat);
        }
        if (delivery) withItem(weak, [&](auto& item) { delivery(item, error, metadata); });
    });
}

void TWLOlympusFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), mainQueue());
}

// Does not contact the camera: it asks the preflight on the queue and then answers NoMetadata, or
// CancelledByUser if refused.
void TWLOlympusFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                    const platform::DispatchQueuePtr& queue) {
    orMain(queue)->async([self = shared_from_this(), preflight, delivery] {
        const bool go = !preflight || preflight(*self);
        if (delivery) delivery(*self, failure(go ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

// ---- Streaming

std::shared_ptr<platform::Progress> TWLOlympusFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                          ChunkDelivery chunkDelivery,
                                                                                          StreamCompletion completion) {
    return streamItemWithPreflightBlock(std::move(preflight), mainQueue(), std::move(chunkDelivery), mainQueue(),
                                        std::move(completion), mainQueue());
}

// Returns the progress object at once, while the download may still be waiting for its slot. The
// total comes from the size in the listing, and the object offers neither cancel nor pause; the
// chunk handler's instruction is what stops a stream.
std::shared_ptr<platform::Progress> TWLOlympusFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
    const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(int64_t(size()));
    progress->setCancellable(false);
    progress->setPausable(false);
    startStream(0, std::move(preflight), orMain(preflightQueue), std::move(chunkDelivery), orMain(deliveryQueue), std::move(completion),
                orMain(completeQueue), progress);
    return progress;
}

// Runs one download attempt, with the same progress object passed on to later ones. What the
// preflight returns is the context handed to each chunk and to the completion, so its meaning
// belongs to the caller.
void TWLOlympusFileSystemItem::startStream(int attempt, StreamPreflight preflight, platform::DispatchQueuePtr preflightQueue,
                                           ChunkDelivery chunkDelivery, platform::DispatchQueuePtr deliveryQueue,
                                           StreamCompletion completion, platform::DispatchQueuePtr completeQueue,
                                           std::shared_ptr<platform::Progress> progress) {
    // Held strongly through the callbacks, so the completion can be given the item even if its
    // folder has dropped it meanwhile.
    auto self = shared_from_this();
    const auto storage = olympusStorage();
    if (!storage) {
        completeQueue->async([self, completion] {
            if (completion) completion(*self, failure(TWLErrorCode::NotConnected), QVariant());
        });
        return;
    }
    const QUrl url = originalContentURL();
    // The download goes through the slot queue, so that it reads this storage's card.
    storage->ensureCameraIsUsingCorrectSlotThen([=](const auto& slotError, TWLOlympusRequestHandler&, auto slotCompletion) {
        // Looked up only now, since the camera may have gone while this waited for the slot.
        const auto camera = storage->olympusCamera();
        if (slotError || !camera) {
            slotCompletion();
            return completeQueue->async([=] {
                if (completion) completion(*self, slotError ? slotError : failure(TWLErrorCode::NotConnected), QVariant());
            });
        }
        camera->waitForMode(word(TWLOlympusCameraModePlayback), [=](const std::optional<platform::Error>& modeError) {
            if (modeError) {
                slotCompletion();
                return completeQueue->async([=] {
                    if (completion) completion(*self, modeError, QVariant());
                });
            }
            storage->httpStreamer().streamFileAtURL(
                url, [self, preflight](const QUrl&, bool*) { return preflight ? preflight(*self) : QVariant(); }, preflightQueue, nullptr,
                nullptr,
                [self, chunkDelivery, progress](const QUrl&, const QByteArray& chunk, const QVariant& context) {
                    const auto instruction = chunkDelivery ? chunkDelivery(*self, chunk, context) : TWLFileStreamInstruction::Continue;
                    const qsizetype length = chunk.size();
                    // The count is read, increased and written back, so the updates are sent to
                    // one queue to keep chunks from overwriting each other's sums.
                    mainQueue()->async([progress, length] { progress->setCompletedUnitCount(progress->completedUnitCount() + length); });
                    return instruction;
                },
                deliveryQueue,
                [=](const QUrl&, const auto&, const std::optional<platform::Error>& error, const QVariant& context) {
                    // The slot is given back before a retry is scheduled, and the retry asks for
                    // it afresh.
                    slotCompletion();
                    // Only code 503 is retried, for attempts 0, 1 and 2 after 0.1, 0.2 and 0.3
                    // seconds, so a file is requested four times at most. Other errors, and a 503
                    // on attempt 3, go to the completion.
                    if (responseCode(error) == 503 && attempt < streamRetries) {
                        afterOnMain((attempt + 1) * 0.1, [=] {
                            self->startStream(attempt + 1, preflight, preflightQueue, chunkDelivery, deliveryQueue, completion,
                                              completeQueue, progress);
                        });
                        return;
                    }
                    if (completion) completion(*self, error, context);
                },
                completeQueue);
        });
    });
}

// ---- Deletion

void TWLOlympusFileSystemItem::removeFromDevice(TWLErrorCompletion completion) {
    const auto storage = olympusStorage();
    const auto fail = [&](TWLErrorCode code) {
        if (completion) completion(failure(code));
    };
    if (!storage || !storage->allowsErase()) return fail(TWLErrorCode::NotAvailable);
    if (isProtected()) return fail(TWLErrorCode::WriteProtected);
    const QString base = baseOf(name());
    const auto parent = olympusParent();
    if (base.isEmpty() || !parent) return fail(TWLErrorCode::NotAvailable);
    QList<std::shared_ptr<TWLOlympusFileSystemItem>> paired;
    for (const auto& child : parent->olympusChildren().value_or(QList<std::shared_ptr<TWLOlympusFileSystemItem>>{}))
        if (baseOf(child->name()) == base) paired << child;
    // The item must still be among its folder's loaded children. This refuses a second deletion
    // through an old pointer, and also a deletion while the folder has no children loaded.
    if (std::none_of(paired.begin(), paired.end(), [&](const auto& item) { return item->isEqual(*this); }))
        return fail(TWLErrorCode::NotAvailable);
    auto self = shared_from_this();
    storage->ensureCameraIsUsingCorrectSlotThen([=](const auto& slotError, TWLOlympusRequestHandler& handler, auto slotCompletion) {
        const auto camera = storage->olympusCamera();
        if (slotError || !camera) {
            slotCompletion();
            if (completion) completion(slotError ? slotError : failure(TWLErrorCode::NotConnected));
            return;
        }
        handler.performRequest(word(TWLOlympusEndpointEraseFile), *camera->olympusService(), {{word(TWLOlympusPathParameter), self->filePath()}},
                               [=](const auto& error, const auto&, const auto&) {
            // The folder is updated before the slot is released and before the caller hears of
            // success, so the completion already finds the deletion noted. A failed request leaves
            // the children as they were.
            if (!error) parent->noteItemsDeleted(paired);
            slotCompletion();
            if (completion) completion(error);
        });
    });
}

}  // namespace TarnwellCore
