/*
 * Turns the files parsed from one ContentDirectory object into items, then reads, streams and
 * deletes them over HTTP. An item reaches the network by way of its weakly held folder, then the
 * storage, then the camera, so once the folder is gone requests end in GenericProtocolFailure. The
 * metadata HEAD and the removal POST go through the camera's request handler, the byte transfers
 * through the storage's streamer. loadMetadata fills in the size that streaming uses as its
 * progress total, so it belongs before a stream. Metadata, image and EXIF fetches can try again
 * after a failure; streaming and removal do not.
 */
#include "TarnwellCore/Panasonic/PanasonicFileSystemItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"
#include "TarnwellCore/Panasonic/PanasonicContentRequests.h"
#include "TarnwellCore/Panasonic/PanasonicFileSystemFolderItem.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "TarnwellCore/Panasonic/PanasonicStorage.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QTimeZone>
#include <limits>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }
// Lets the overloads without a queue pass nullptr and still get their blocks on the main queue.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& queue) { return queue ? queue : mainQueue(); }

void warn(const QString& line) { TWLLog::log(TWLLogFlag::Warning, __FILE__, line); }

// A transfer that ran out of time.
bool timedOut(const platform::Error& error) {
    return error.domain == QLatin1String("QNetworkReply") && error.code == QNetworkReply::TimeoutError;
}

// Goes through text so that a number and a header string read alike: " 90 " gives 90, while an
// invalid variant, empty text or "90.5" gives none. Negative values pass, so the caller has to
// sort them out.
std::optional<int64_t> signedNumber(const QVariant& value) {
    bool ok = false;
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<int64_t>(number) : std::nullopt;
}

// The chunk block of a fetch into memory: appends each chunk to the buffer in
// its context, and cancels once `limit` bytes are in.
auto collectChunks(qsizetype limit = std::numeric_limits<qsizetype>::max()) {
    return [limit](const QUrl&, const QByteArray& chunk, const QVariant& context) {
        const auto buffer = context.value<std::shared_ptr<QByteArray>>();
        // No buffer means the preflight gave none, so there is nowhere to put the bytes.
        if (!buffer) return TWLFileStreamInstruction::Cancel;
        buffer->append(chunk);
        // The chunk that reaches the limit is kept whole, so the buffer can end up longer than the
        // limit. With a limit of 153600 and 150000 bytes in, a chunk of 8000 leaves 158000 and
        // then cancels. The default limit is the largest qsizetype, so in practice it cuts
        // nothing.
        return buffer->size() >= limit ? TWLFileStreamInstruction::Cancel : TWLFileStreamInstruction::Continue;
    };
}

}  // namespace

PanasonicFileSystemItem::Parse PanasonicFileSystemItem::items(const TWLXMLElement& didlItem,
                                                              const std::shared_ptr<PanasonicFileSystemFolderItem>& parent) {
    const PanasonicDIDLParse parsed = parseDIDLItem(didlItem);
    Parse result;
    result.hasInaccessibleImage = parsed.hasInaccessibleImage;
    // A description that yields no files counts as an empty list; hasInaccessibleImage is passed
    // on in that case too.
    for (const auto& file : parsed.files.value_or(QList<PanasonicDIDLFile>())) result.items.append(create(file, parent));
    return result;
}

std::shared_ptr<PanasonicFileSystemItem> PanasonicFileSystemItem::create(const PanasonicDIDLFile& file,
                                                                         const std::shared_ptr<PanasonicFileSystemFolderItem>& parent) {
    // Plain new, since the constructor is private and out of reach for make_shared. A shared_ptr
    // must own the item before any fetch: weak_from_this would otherwise be empty and the
    // callbacks would take the item for gone.
    std::shared_ptr<PanasonicFileSystemItem> item(new PanasonicFileSystemItem(file));
    item->parent_ = parent;
    return item;
}

bool PanasonicFileSystemItem::isEqual(const PanasonicFileSystemItem& other) const {
    // Has to come before the null test, which would otherwise make an item without a handle differ
    // from itself.
    if (this == &other) return true;
    if (file_.handle.isNull() || other.file_.handle.isNull()) return false;
    return file_.handle == other.file_.handle;
}

QString PanasonicFileSystemItem::description() const {
    // Only a null name gets the placeholder; a name that is empty but not null prints as nothing.
    return QStringLiteral("Item ") + (file_.name.isNull() ? QStringLiteral("[unknown name]") : file_.name) +
           QStringLiteral(", protected?: ") + (file_.isProtected ? QStringLiteral("true") : QStringLiteral("false"));
}

std::shared_ptr<TWLFileSystemFolderItem> PanasonicFileSystemItem::parent() const { return parent_.lock(); }

std::shared_ptr<TWLFileStorage> PanasonicFileSystemItem::storage() const {
    // Looked up anew on each call, so the result can turn null during an item's life, when its
    // folder goes away.
    const auto parent = parent_.lock();
    return parent ? parent->storage() : nullptr;
}

std::shared_ptr<PanasonicFileStorage> PanasonicFileSystemItem::panasonicStorage() const {
    // Gives null for a storage of another class as well as for none, so callers have one test to
    // make.
    return std::dynamic_pointer_cast<PanasonicFileStorage>(storage());
}

std::shared_ptr<PanasonicCamera> PanasonicFileSystemItem::panasonicCamera() const {
    const auto storage = panasonicStorage();
    return storage ? std::dynamic_pointer_cast<PanasonicCamera>(storage->camera()) : nullptr;
}

void PanasonicFileSystemItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

// ---- Metadata

void PanasonicFileSystemItem::loadMetadata(TWLErrorCompletion completion) {
    // Join the list first, then look at the flag: a caller that arrives while a HEAD runs only
    // waits for that request's outcome. metadataLoaded_ is not consulted, so a call after a
    // finished load asks the camera again.
    metadataCallbacks_->append(std::move(completion));
    if (loadingMetadata_) return;
    // Set before the request starts, because loadMetadata(0, ...) calls back at once when there is
    // no camera. Set afterwards, the flag would stay true and later callers would wait for a
    // request that does not exist.
    loadingMetadata_ = true;
    std::weak_ptr<PanasonicFileSystemItem> weak = weak_from_this();
    auto waiting = metadataCallbacks_;
    loadMetadata(0, [weak, waiting](const std::optional<platform::Error>& error) {
        const auto self = weak.lock();
        if (self) self->loadingMetadata_ = false;
        // Waiters of an item that went away hear 1011 rather than nothing.
        const auto outcome = self ? error : std::optional(failure(TWLErrorCode::GenericProtocolFailure));
        // The flag is cleared and the list emptied before the callbacks run. A callback that calls
        // loadMetadata again therefore starts a new request, and the loop does not walk a list
        // that grows under it.
        const auto callbacks = std::exchange(*waiting, {});
        for (const auto& callback : callbacks)
            if (callback) callback(outcome);
    });
}

// One HEAD attempt, with triesSoFar counting from 0. Each way out must call the callback or pass
// it on to the next try: it clears loadingMetadata_ and releases the waiting callers.
void PanasonicFileSystemItem::loadMetadata(int triesSoFar, ErrorCallback callback) {
    const auto camera = panasonicCamera();
    if (!camera) return callback(failure(TWLErrorCode::GenericProtocolFailure));
    QNetworkRequest request(file_.originalUrl);
    // Passes by any network cache, so a repeated call reads the headers the camera sends now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Qt takes whole milliseconds: 6.0 seconds becomes 6000.
    request.setTransferTimeout(int(metadataTimeout * 1000));
    std::weak_ptr<PanasonicFileSystemItem> weak = weak_from_this();
    camera->requestHandler().performRawRequest(
        request, QByteArrayLiteral("HEAD"), {}, mainQueue(),
        [weak, triesSoFar, callback](const std::optional<platform::Error>& error,
                                     const std::optional<PanasonicRequestHandler::HeaderFields>& headers, const auto&) {
            const auto self = weak.lock();
            if (!self) return callback(failure(TWLErrorCode::GenericProtocolFailure));
            if (error) {
                // Any error is tried again here, not just a timeout. The waits are 0.1, 0.2 and
                // 0.3 seconds after tries 0, 1 and 2; try 3 hands its error on. If all four run
                // into the 6 second limit, the callers wait about 24.6 seconds.
                if (triesSoFar >= lastAttempt) {
                    warn(QStringLiteral("Metadata fetch failed after %1 tries, giving up.").arg(triesSoFar));
                    return callback(error);
                }
                mainQueue()->asyncAfter((triesSoFar + 1) * 0.1, [weak, triesSoFar, callback] {
                    // The item may go away during the wait, so it is locked again; the callback is
                    // owed an answer either way.
                    if (const auto self = weak.lock()) return self->loadMetadata(triesSoFar + 1, callback);
                    callback(failure(TWLErrorCode::GenericProtocolFailure));
                });
                return;
            }
            // A reply without headers is final: it counts as a failure but is not tried again.
            if (!headers || headers->isEmpty()) return callback(failure(TWLErrorCode::GenericProtocolFailure));
            // Header names as the camera writes them; the session keeps their case.
            const auto field = [&](const char* name) -> std::optional<QString> {
                // Goes through the names one by one because a keyed lookup would need the exact
                // case; x-file_size is found as well as X-FILE_SIZE.
                for (auto it = headers->begin(); it != headers->end(); ++it)
                    if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return it.value();
                return std::nullopt;
            };
            if (const auto sizeText = field("X-FILE_SIZE")) {
                bool ok = false;
                const qulonglong size = sizeText->trimmed().toULongLong(&ok);
                // Text that is empty or no number leaves size_ as it was.
                if (ok) self->size_ = size;
            }
            if (const auto dateText = field("X-REC_DATE_TIME")) {
                // The pattern has no zone: "2024-03-05T14:07:09" fits, while the same text with an
                // offset behind it does not and leaves dateCreated_ unchanged.
                QDateTime date = QLocale(QLocale::C).toDateTime(dateText->trimmed(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
                if (date.isValid()) {
                    // Keeps the clock reading and states which zone it belongs to: 14:07:09 stays
                    // 14:07:09, now in the system's zone. It does not convert.
                    date.setTimeZone(QTimeZone::systemTimeZone());
                    self->dateCreated_ = date;
                }
            }
            // A missing or unreadable field does not keep the load from counting as done, so size_
            // may still be 0 here. Set before the callback, so that the waiters already find
            // metadataLoaded() true.
            self->metadataLoaded_ = true;
            callback(std::nullopt);
        });
}

// ---- Thumbnail and preview

void PanasonicFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchImage(file_.thumbnailUrl, 0, std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                               const platform::DispatchQueuePtr& queue) {
    fetchImage(file_.thumbnailUrl, 0, std::move(preflight), std::move(delivery), queue);
}
void PanasonicFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchImage(file_.previewUrl, 0, std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                             const platform::DispatchQueuePtr& queue) {
    fetchImage(file_.previewUrl, 0, std::move(preflight), std::move(delivery), queue);
}

// Shared by thumbnail and preview, which differ only in the URL. Each try makes a buffer in its
// preflight block, fills it through collectChunks and reads it in the completion. An item that
// goes away in between delivers nothing, so the caller must hold it until the delivery.
void PanasonicFileSystemItem::fetchImage(const QUrl& url, int triesSoFar, Preflight preflight, DataDelivery delivery,
                                         const platform::DispatchQueuePtr& givenQueue) {
    const auto queue = orMain(givenQueue);
    const auto storage = panasonicStorage();
    if (!storage) {
        // The preflight runs although its answer no longer matters, so the caller sees the same
        // order of calls as in a real fetch. Both blocks run at once on the calling thread, not on
        // the given queue.
        if (preflight) preflight(*this);
        if (delivery) delivery(*this, failure(TWLErrorCode::GenericProtocolFailure), {});
        return;
    }
    std::weak_ptr<PanasonicFileSystemItem> weak = weak_from_this();
    storage->httpStreamer().streamFileAtURL(
        url,
        [weak, preflight](const QUrl&, bool*) -> QVariant {
            const auto self = weak.lock();
            // An empty context stands for a refusal. The caller's preflight goes along into the
            // retries, so it can also refuse a later try.
            if (!self || (preflight && !preflight(*self))) return {};
            // A new buffer for each try, so the bytes of a broken transfer do not end up in front
            // of the next one's. Being a shared_ptr, it survives copies of the context: they all
            // point to the same bytes.
            return QVariant::fromValue(std::make_shared<QByteArray>());
        },
        queue, nullptr, nullptr, collectChunks(),
        queue,
        [weak, url, triesSoFar, preflight, delivery, queue](const QUrl&, const std::optional<QVariantMap>& headers,
                                                            const std::optional<platform::Error>& error, const QVariant& context) {
            const auto self = weak.lock();
            if (!self) return;
            const auto buffer = context.value<std::shared_ptr<QByteArray>>();
            // Looked at before the error, so a refused preflight is not tried again, whatever
            // error comes with it.
            if (!buffer) {
                if (delivery) delivery(*self, failure(TWLErrorCode::CancelledByUser), {});
                return;
            }
            if (error) {
                if (triesSoFar >= lastAttempt) {
                    warn(QStringLiteral("Image fetch failed after %1 tries, giving up…").arg(triesSoFar));
                    if (delivery) delivery(*self, error, {});
                    return;
                }
                // Waits 0, 0.1 and 0.2 seconds after tries 0, 1 and 2, so the first retry follows
                // almost at once.
                mainQueue()->asyncAfter(triesSoFar * 0.1, [weak, url, triesSoFar, preflight, delivery, queue] {
                    if (const auto self = weak.lock()) self->fetchImage(url, triesSoFar + 1, preflight, delivery, queue);
                });
                return;
            }
            QByteArray image = *buffer;
            if (headers)
                if (const auto rotation = signedNumber(headers->value(QStringLiteral("X-ROTATE_INFO"))); rotation && *rotation >= 0)
                    if (auto turned = TWLImageManipulationHelpers::imageDataByRotatingImageData(image, uint64_t(*rotation)))
                        image = *turned;
            if (delivery) delivery(*self, std::nullopt, image);
        },
        queue);
}

// ---- EXIF

void PanasonicFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadata(0, std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                  const platform::DispatchQueuePtr& queue) {
    fetchEXIFMetadata(0, std::move(preflight), std::move(delivery), queue);
}

// Reads the start of the original file and looks for metadata in it according to the file type.
// Unlike fetchImage, it asks the preflight on try 0 alone, and only a timeout leads to another
// try.
void PanasonicFileSystemItem::fetchEXIFMetadata(int triesSoFar, Preflight preflight, MetadataDelivery delivery,
                                                const platform::DispatchQueuePtr& givenQueue) {
    const auto queue = orMain(givenQueue);
    const auto storage = panasonicStorage();
    if (!storage) {
        if (triesSoFar == 0 && preflight) preflight(*this);
        if (delivery) delivery(*this, failure(TWLErrorCode::GenericProtocolFailure), {});
        return;
    }
    // The ending of the name picks the parser: P1000123.RW2 gives RW2.
    const QString fileType = QFileInfo(file_.name).suffix();
    QNetworkRequest request(file_.originalUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    std::weak_ptr<PanasonicFileSystemItem> weak = weak_from_this();
    storage->httpStreamer().streamFileAtURLRequest(
        request,
        [weak, preflight, triesSoFar](const QUrl&, bool*) -> QVariant {
            const auto self = weak.lock();
            if (!self || (triesSoFar == 0 && preflight && !preflight(*self))) return {};
            return QVariant::fromValue(std::make_shared<QByteArray>());
        },
        queue, nullptr, nullptr, collectChunks(exifByteLimit),
        queue,
        [weak, triesSoFar, preflight, delivery, queue, fileType](const QUrl&, const auto&, const std::optional<platform::Error>& error,
                                                                const QVariant& context) {
            const auto self = weak.lock();
            // Without a delivery block nobody can receive a result, so retries and parsing are
            // skipped as well.
            if (!self || !delivery) return;
            if (error && timedOut(*error)) {
                if (triesSoFar >= lastAttempt) {
                    warn(QStringLiteral("Image fetch failed after %1 tries, giving up…").arg(triesSoFar));
                    return delivery(*self, error, {});
                }
                // Waits 0, 1 and 2 seconds after tries 0, 1 and 2, ten times the steps used for
                // images.
                mainQueue()->asyncAfter(double(triesSoFar), [weak, triesSoFar, preflight, delivery, queue] {
                    if (const auto self = weak.lock()) self->fetchEXIFMetadata(triesSoFar + 1, preflight, delivery, queue);
                });
                return;
            }
            // Other errors (the cut after the head among them) leave what was collected.
            const auto buffer = context.value<std::shared_ptr<QByteArray>>();
            // Also the way out for a refused preflight, which leaves no buffer, and for an error
            // that came before the first byte.
            if (!buffer || buffer->isEmpty()) return delivery(*self, failure(TWLErrorCode::NoMetadata), {});
            // A JPEG whose header gives no metadata counts as success with an empty map, whereas
            // an RW2 without any ends in NoMetadata.
            if (fileType.compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0 ||
                fileType.compare(QLatin1String("JPEG"), Qt::CaseInsensitive) == 0)
                return delivery(*self, std::nullopt, TWLRAWImageDescription::metadataInJPEGHeader(*buffer).value_or(QVariantMap()));
            if (fileType.compare(QLatin1String("RW2"), Qt::CaseInsensitive) == 0) {
                // The first description marked as metadata only is delivered; descriptions without
                // that mark are passed over.
                for (const auto& description :
                     TWLRAWImageDescription::imageDescriptionsInRAWHeaders(*buffer).value_or(QList<TWLRAWImageDescription>()))
                    if (description.isMetadataOnly)
                        return delivery(*self, std::nullopt, description.additionalMetadata.value_or(QVariantMap()));
                return delivery(*self, failure(TWLErrorCode::NoMetadata), {});
            }
            // A name without an ending lands here too, even if the bytes would have been readable.
            delivery(*self, failure(TWLErrorCode::UnsupportedFileFormat), {});
        },
        queue);
}

// ---- Video metadata: none

void PanasonicFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                   const platform::DispatchQueuePtr& queue) {
    // shared_from_this throws unless a shared_ptr owns the item. A null queue is passed on as it
    // is, not turned into the main queue here.
    PanasonicContent::deliverNoVideoMetadata(shared_from_this(), std::move(preflight), std::move(delivery), queue);
}

// ---- Streaming

std::shared_ptr<platform::Progress> PanasonicFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                          ChunkDelivery chunkDelivery,
                                                                                          StreamCompletion completion) {
    const auto main = mainQueue();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

// Hands the original file on chunk by chunk without collecting it. There is no retry, because a
// second try would start over and the caller would get the first chunks twice. The total given to
// the progress is 0 until a size has been loaded.
std::shared_ptr<platform::Progress> PanasonicFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
    const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    // Sizes past the signed range count as the largest signed total.
    auto progress =
        PanasonicContent::fileProgress(int64_t(std::min<uint64_t>(size_, uint64_t(std::numeric_limits<int64_t>::max()))));
    const auto storage = panasonicStorage();
    if (!storage) {
        // As in a real stream, the context made by the preflight reaches the completion. Both run
        // before this method returns, on the calling thread.
        const QVariant context = preflight ? preflight(*this) : QVariant();
        if (completion) completion(*this, failure(TWLErrorCode::GenericProtocolFailure), context);
        return progress;
    }
    std::weak_ptr<PanasonicFileSystemItem> weak = weak_from_this();
    // The chunk block holds the item until the transfer ends.
    auto self = shared_from_this();
    storage->httpStreamer().streamFileAtURL(
        file_.originalUrl,
        [weak, preflight](const QUrl&, bool*) -> QVariant {
            const auto self = weak.lock();
            return self && preflight ? preflight(*self) : QVariant();
        },
        orMain(preflightQueue), nullptr, nullptr,
        [self, chunkDelivery, progress](const QUrl&, const QByteArray& chunk, const QVariant& context) {
            // Without a chunk block the transfer goes on, and only the progress moves.
            const auto instruction = chunkDelivery ? chunkDelivery(*self, chunk, context) : TWLFileStreamInstruction::Continue;
            if (instruction == TWLFileStreamInstruction::Continue) {
                const qint64 length = chunk.size();
                // The addition is a read and a write, so it runs on the main queue whichever queue
                // delivers the chunks; otherwise counts could get lost. Only the length is
                // captured, not the bytes. A chunk answered with Cancel is not counted.
                mainQueue()->async([progress, length] { progress->setCompletedUnitCount(progress->completedUnitCount() + length); });
            }
            return instruction;
        },
        orMain(deliveryQueue),
        [weak, completion](const QUrl&, const auto&, const std::optional<platform::Error>& error, const QVariant& context) {
            if (const auto self = weak.lock(); self && completion) completion(*self, error, context);
        },
        orMain(completeQueue));
    return progress;
}

// ---- Removal

QByteArray PanasonicFileSystemItem::destroyObjectBody(const QString& objectId) {
    // The id is escaped: a quote or bracket in it must not end the element.
    return PanasonicContent::soapEnvelope({
        QStringLiteral("  <u:DestroyObject xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"),
        QStringLiteral("   <ObjectID>") + objectId.toHtmlEscaped() + QStringLiteral("</ObjectID>"),
        QStringLiteral("  </u:DestroyObject>"),
    });
}

// Builds the request without sending it. Gives none as soon as one link is missing: the camera,
// its service or the control URL.
std::optional<PanasonicFileSystemItem::DestroyRequest> PanasonicFileSystemItem::destroyObjectRequest(const QString& objectId) const {
    const auto camera = panasonicCamera();
    const auto& service = camera ? camera->panasonicService() : nullptr;
    const auto control = service ? service->contentControlUrl() : std::nullopt;
    if (!control) return std::nullopt;
    return DestroyRequest{PanasonicContent::soapRequest(*control, "DestroyObject", destroyTimeout), destroyObjectBody(objectId)};
}

// The checks go from the item outwards: protection, camera, command category, request. The first
// that fails answers at once, and nothing is sent.
void PanasonicFileSystemItem::removeFromDevice(TWLErrorCompletion completion) {
    const auto call = [completion](const std::optional<platform::Error>& error) {
        if (completion) completion(error);
    };
    if (file_.isProtected) return call(failure(TWLErrorCode::WriteProtected));
    const auto camera = panasonicCamera();
    if (!camera) return call(failure(TWLErrorCode::GenericProtocolFailure));
    if (!camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess))
        return call(failure(TWLErrorCode::IncorrectCommandCategory));
    const auto request = destroyObjectRequest(file_.originalImageId);
    if (!request) return call(failure(TWLErrorCode::GenericProtocolFailure));
    std::weak_ptr<PanasonicFileSystemItem> weak = weak_from_this();
    camera->requestHandler().performRawRequest(
        request->request, QByteArrayLiteral("POST"), request->body, mainQueue(),
        [weak, call](const std::optional<platform::Error>& error, const auto&, const auto&) {
            if (error) return call(error);
            // The folder hears of the removal before the caller does, so a completion that looks
            // at the folder finds it informed. If the item or folder has gone meanwhile, the call
            // still reports success, since the camera accepted the request.
            if (const auto self = weak.lock())
                if (const auto folder = self->parent_.lock()) folder->childWasRemoved(*self);
            call(std::nullopt);
        });
}

}  // namespace TarnwellCore
