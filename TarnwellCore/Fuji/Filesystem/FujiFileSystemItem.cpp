/*
 * Represents one file on a Fuji camera's storage by its PTP handle and fetches its object info,
 * content, thumbnail and EXIF data over PTP. The item holds no camera itself: it reaches storage
 * and camera through its parent folder at the time of use. Reads run as operations on the camera's
 * storage queue, and inside an operation the card slot is checked before the PTP request goes out.
 * Previews are built on chunked streaming, which loads object info first when the size is unknown.
 * Parsed object info fills the shared fields, but only a successful metadata load sets
 * metadataLoaded_.
 */
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageOperationQueue.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

}  // namespace

// The parent is kept as a weak pointer, so an item doesn't keep its folder alive and must cope
// with the folder being gone.
FujiFileSystemItem::FujiFileSystemItem(quint32 handle, std::weak_ptr<TWLFileSystemFolderItem> parent)
    : itemHandle_(handle), parent_(std::move(parent)) {}

// Items have to be owned by a shared_ptr from the start, because the asynchronous methods call
// shared_from_this to keep the item alive or to watch it weakly.
std::shared_ptr<FujiFileSystemItem> FujiFileSystemItem::create(quint32 handle, const std::shared_ptr<TWLFileSystemFolderItem>& parent) {
    return std::shared_ptr<FujiFileSystemItem>(new FujiFileSystemItem(handle, parent));
}

QString FujiFileSystemItem::description() const {
    if (!metadataLoaded_) return QStringLiteral("Item metadata not loaded (handle %1)").arg(itemHandle());
    return QStringLiteral("Item %1, protected?: %2")
        .arg(name_.isEmpty() ? QStringLiteral("[unknown name]") : name_, isProtected_ ? QStringLiteral("true") : QStringLiteral("false"));
}

// Asks the parent on each call rather than caching the answer. Without a parent the result is
// null, which callers meet as a missing camera.
std::shared_ptr<TWLFileStorage> FujiFileSystemItem::storage() const {
    const auto p = parent();
    return p ? p->storage() : nullptr;
}

// Returns both pointers or neither: a storage of another type, or one whose camera is gone, gives
// an empty pair. Callers can therefore test the camera alone and then use the storage too.
std::pair<std::shared_ptr<FujiStorageDevice>, std::shared_ptr<FujiCamera>> FujiFileSystemItem::storageAndCamera() const {
    auto storage = std::dynamic_pointer_cast<FujiStorageDevice>(this->storage());
    auto camera = storage ? storage->fujiCamera() : nullptr;
    if (!camera) return {};
    return {storage, camera};
}

// An item without a name counts as an image, so before object info has supplied one this returns
// true and isKnownVideoType returns false. With a name, only the text after the last dot matters,
// in any case: "A.RAF" gives "raf" and matches.
bool FujiFileSystemItem::isKnownImageType() const {
    if (name_.isEmpty()) return true;
    static const QStringList types{"jpeg", "jpg", "raf", "raw"};
    return types.contains(QFileInfo(name_).suffix().toLower());
}

bool FujiFileSystemItem::isKnownVideoType() const {
    if (name_.isEmpty()) return false;
    static const QStringList types{"mov", "mp4", "m4v", "mts"};
    return types.contains(QFileInfo(name_).suffix().toLower());
}

// Ratings can't be changed here: the new value is ignored and the completion gets NotAvailable at
// once, on the caller's thread.
void FujiFileSystemItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

// No delete command is sent; each path ends in an error that tells the caller why. The order
// decides which one: write protection is reported first, then a missing camera, then the wrong
// command category, and NotAvailable only when nothing else stands in the way.
void FujiFileSystemItem::removeFromDevice(TWLErrorCompletion completion) {
    if (!completion) return;
    if (isProtected_) return completion(failure(TWLErrorCode::WriteProtected));
    const auto camera = storageAndCamera().second;
    if (!camera) return completion(failure(TWLErrorCode::GenericProtocolFailure));
    completion(failure(camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess)
                           ? TWLErrorCode::NotAvailable
                           : TWLErrorCode::IncorrectCommandCategory));
}

// ---- Object information

QDateTime FujiFileSystemItem::parseObjectInfoDate(const QString& text) {
    // The C locale keeps parsing independent of the user's settings. The pattern takes exactly
    // date, T and time, so text with a fraction or zone suffix doesn't match and yields an invalid
    // date.
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("yyyyMMdd'T'HHmmss"));
    if (!date.isValid()) return {};
    // Setting the zone relabels the clock reading without converting it: "20240131T101500" becomes
    // 10:15:00 UTC, whatever the zone of the host.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// Parses a little-endian object info dataset into the item's fields. The numeric fields are stored
// before the strings are checked, so a false result can still leave new protection, size and
// dimensions behind. The stream code relies on this: it ignores the result and uses whatever size
// arrived. Name, date and orientation change only once all the required strings are there.
bool FujiFileSystemItem::applyObjectInfo(const QByteArray& dataset) {
    if (dataset.size() < objectInfoFixedLength) return false;
    DataReader reader(dataset);
    // Two fields follow each other from here: the protection flag at bytes 6-7 and the size at
    // bytes 8-11.
    reader.setOffset(6);
    isProtected_ = reader.readTwoByteLittleEndianInt<quint16>() != 0;
    const quint32 size = reader.readFourByteLittleEndianInt<quint32>();
    // One size value is reserved as "no usable size"; on it the earlier size_ stays as it was.
    if (size != ignoredObjectSize) size_ = size;
    // Skips bytes 12-17. The four dimensions then fill bytes 18-33, thumbnail first and image
    // second, each as width and height.
    reader.setOffset(18);
    const quint32 tw = reader.readFourByteLittleEndianInt<quint32>();
    const quint32 th = reader.readFourByteLittleEndianInt<quint32>();
    thumbnailDimensions_ = QSizeF(tw, th);
    const quint32 iw = reader.readFourByteLittleEndianInt<quint32>();
    const quint32 ih = reader.readFourByteLittleEndianInt<quint32>();
    imageDimensions_ = QSizeF(iw, ih);
    reader.setOffset(objectInfoFixedLength);
    // The strings have variable length, so each can be found only by reading the one before it.
    // Every read is therefore tied to the success of the last, and a truncated dataset leaves all
    // later values empty.
    const auto fileName = reader.tryReadPTPString();
    const auto captureDate = fileName ? reader.tryReadPTPString() : std::nullopt;
    // The modification date isn't stored, but it has to be read to move the reader on to the
    // keywords. It is also the one string that may be empty.
    const auto modified = captureDate ? reader.tryReadPTPString() : std::nullopt;
    const auto keywords = modified ? reader.tryReadPTPString() : std::nullopt;
    // A present keywords value implies that the three earlier reads worked, which is what makes
    // the dereferences after it valid.
    if (!keywords || fileName->isEmpty() || captureDate->isEmpty() || keywords->isEmpty()) return false;
    name_ = *fileName;
    dateCreated_ = parseObjectInfoDate(*captureDate);
    // Keywords are pairs separated by spaces. From "Orientation:6 Foo:1" the first part splits
    // into two pieces and sets orientation_ to 6, while the second is skipped. A value that isn't
    // a number leaves the orientation unchanged, and if the key occurs twice the last valid one
    // wins.
    for (const QString& part : keywords->split(QLatin1Char(' '))) {
        const QStringList pieces = part.split(QLatin1Char(':'));
        if (pieces.size() != 2 || pieces[0] != QLatin1String("Orientation")) continue;
        bool ok = false;
        const int value = pieces[1].toInt(&ok);
        if (ok) orientation_ = value;
    }
    return true;
}

// Makes sure the camera is working on this storage before a request that uses an object handle.
// The continuation may run at once on the caller's thread, when no switch is needed, or later
// after a switch, so callers mustn't assume a particular queue.
void FujiFileSystemItem::checkCardSlot(const std::shared_ptr<FujiStorageDevice>& storage, const std::shared_ptr<FujiCamera>& camera,
                                       TWLErrorCompletion then) {
    const quint8 id = storage->storageId();
    // With these two ids no switch is attempted and the check succeeds, even when there is no
    // camera.
    if (id == 0 || id == 255) return then(std::nullopt);
    if (!camera) return then(failure(TWLErrorCode::GenericProtocolFailure));
    if (camera->currentStorageId() == id) return then(std::nullopt);
    // The switch is started from the main queue, and the lambda owns both objects so that they
    // outlive the wait.
    mainQueue()->async([storage, camera, then] { storage->switchCameraToStorageIdInsideOperationWithRetry(camera, 0, then); });
}

// Fetches the raw object info dataset in the given mode. It must be called from within a storage
// queue operation, as it doesn't enter the queue itself. The loaded callback gets the data, or
// nullopt for any failure; the cause of the error isn't passed on. The steps are listed in the
// order the request depends on: mode, card slot, then GetObjectInfo.
void FujiFileSystemItem::loadObjectInfoInsideOperation(quint16 mode, const platform::DispatchQueuePtr& queue,
                                                       std::function<void(const std::optional<QByteArray>&)> loaded) {
    const auto [storage, camera] = storageAndCamera();
    if (!camera) return queue->async([loaded] { loaded(std::nullopt); });
    const quint16 modeCode = rawValue(FujiPTPPropertyCode::ObjectInfoMode);
    // The camera's mode is read on the main queue, where its store lives.
    std::weak_ptr<FujiFileSystemItem> weak = shared_from_this();
    QList<FujiCamera::FujiCommandStep> steps;
    steps << [mode, modeCode](const std::shared_ptr<FujiCamera>& camera, FujiCamera::CommandStepCompletion done) {
        const auto& store = camera->propertyStore();
        const auto it = store.find(modeCode);
        // When the store already holds the wanted mode, the step ends without a round trip to the
        // camera.
        if (it != store.end() && it->second.value() == mode) return done(std::nullopt);
        TWL_LOG_VERBOSE(QStringLiteral("Setting file stream mode"));
        std::weak_ptr<FujiCamera> weakCamera = camera;
        // The mode is recorded once the camera took it.
        camera->setPropertyData(modeCode, DataWriter().writeU16(mode).take(),
                                [weakCamera, mode, modeCode, done](const std::optional<platform::Error>& error) {
            // After a failed write the store keeps its old value, so the next call compares
            // against that and sends the mode again if it still differs.
            if (auto camera = weakCamera.lock(); camera && !error) camera->setPropertyStoreValue(modeCode, mode);
            done(error);
        });
    };
    std::weak_ptr<FujiStorageDevice> weakStorage = storage;
    steps << [weakStorage](const std::shared_ptr<FujiCamera>& camera, FujiCamera::CommandStepCompletion done) {
        auto storage = weakStorage.lock();
        if (!storage) return done(failure(TWLErrorCode::GenericProtocolFailure));
        checkCardSlot(storage, camera, done);
    };
    // Failures in this step go only to done, which leads to the closing handler below. Calling
    // loaded here as well would report the same request twice.
    steps << [weak, queue, loaded](const std::shared_ptr<FujiCamera>& camera, FujiCamera::CommandStepCompletion done) {
        auto self = weak.lock();
        if (!self) return done(failure(TWLErrorCode::GenericProtocolFailure));
        camera->device()->sendPTPMessage(
            TWLPTPMessage::requestWithCommand(FujiPTP::GetObjectInfo, QList<quint32>{self->itemHandle()}), nullptr, queue,
            [loaded, done](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                if (error) return done(error);
                if (!response || !response->dataPhase() || response->dataPhase()->isEmpty())
                    return done(failure(TWLErrorCode::GenericProtocolFailure));
                if (response->responseCode() != FujiPTP::ResponseOK)
                    return done(TWLError::errorWithCameraResponseCode(response->responseCode(), TWLErrorCameraDomain::Fuji));
                // The data is handed over before the step is marked as done, so the callback has
                // run by the time the step list ends.
                loaded(response->dataPhase());
                done(std::nullopt);
            });
    };
    // Turns an error from any step into a single loaded(nullopt) on the caller's queue. Success
    // needs nothing here, since the last step has already delivered the data.
    camera->runCommandSteps(steps, [queue, loaded](const std::optional<platform::Error>& error) {
        if (error) queue->async([loaded] { loaded(std::nullopt); });
    });
}

// Loads object info once per item. Early refusals answer synchronously on the calling thread,
// while the result of a real load arrives on the main queue. After a failure metadataLoaded_ stays
// false, so a later call tries again.
void FujiFileSystemItem::loadMetadata(TWLErrorCompletion completion) {
    auto reply = [completion](const std::optional<platform::Error>& error) {
        if (completion) completion(error);
    };
    if (metadataLoaded_) return reply(std::nullopt);
    const auto camera = storageAndCamera().second;
    if (!camera) return reply(failure(TWLErrorCode::GenericProtocolFailure));
    if (!camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess))
        return reply(failure(TWLErrorCode::IncorrectCommandCategory));
    std::weak_ptr<FujiFileSystemItem> weak = shared_from_this();
    // Waiting in the queue holds the item only weakly. If it is released in the meantime, the
    // caller still gets an error, and finished is still called: each path has to call it, since
    // that is how an operation tells the queue it has ended.
    camera->storageQueue()->perform(
        [weak, reply](std::function<void()> finished) {
            auto self = weak.lock();
            if (!self) {
                reply(failure(TWLErrorCode::GenericProtocolFailure));
                return finished();
            }
            self->loadObjectInfoInsideOperation(rawValue(FujiPTPObjectInfoMode::Default), mainQueue(),
                                                [weak, reply, finished](const std::optional<QByteArray>& data) {
                auto self = weak.lock();
                // Data that arrives but doesn't parse counts as a failure, just like no data at
                // all.
                if (self && data && self->applyObjectInfo(*data)) {
                    self->metadataLoaded_ = true;
                    reply(std::nullopt);
                } else {
                    reply(failure(TWLErrorCode::GenericProtocolFailure));
                }
                finished();
            });
        },
        [reply] { reply(failure(TWLErrorCode::GenericProtocolFailure)); });
}

// ---- Streaming

std::shared_ptr<platform::Progress> FujiFileSystemItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                     ChunkDelivery delivery,
                                                                                     StreamCompletion completion) {
    // The largest qint64 stands for "no bound", so the length is limited by the item's size, if
    // known, or by the camera's end-of-data answer.
    return stream(std::numeric_limits<qint64>::max(), std::move(preflight), nullptr, std::move(delivery), nullptr,
                  std::move(completion), nullptr);
}

std::shared_ptr<platform::Progress> FujiFileSystemItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery delivery,
    const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    return stream(std::numeric_limits<qint64>::max(), std::move(preflight), preflightQueue, std::move(delivery), deliveryQueue,
                  std::move(completion), completeQueue);
}

// Core of all streaming: it checks the camera, enters the storage queue, loads object info if the
// size is unknown, runs preflight and then reads chunk after chunk. Null queues mean the main
// queue. The preflight result is passed as context to each delivery and to the completion; it
// doesn't stop the stream by itself. The returned progress can't be cancelled; a consumer stops
// the stream through its delivery return value.
std::shared_ptr<platform::Progress> FujiFileSystemItem::stream(qint64 bound, StreamPreflight preflight,
                                                               platform::DispatchQueuePtr preflightQueue, ChunkDelivery delivery,
                                                               platform::DispatchQueuePtr deliveryQueue, StreamCompletion complete,
                                                               platform::DispatchQueuePtr completeQueue) {
    auto progress = std::make_shared<platform::Progress>();
    progress->setCancellable(false);
    if (!preflightQueue) preflightQueue = mainQueue();
    if (!deliveryQueue) deliveryQueue = mainQueue();
    if (!completeQueue) completeQueue = mainQueue();
    const auto camera = storageAndCamera().second;
    // Runs preflight and completion directly on the calling thread, before stream returns, without
    // using the queues passed in. Capturing by reference is valid because the lambda is used only
    // within this call.
    auto refuse = [&](TWLErrorCode code) {
        if (preflight) (void)preflight(*this);
        if (complete) complete(*this, failure(code), {});
        return progress;
    };
    if (!camera) return refuse(TWLErrorCode::GenericProtocolFailure);
    if (!camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess))
        return refuse(TWLErrorCode::IncorrectCommandCategory);
    // A size of 0 is read as "not known yet", not as an empty file.
    const bool sizeUnknown = size() == 0;
    // This strong reference travels through the callbacks and keeps the item alive until the
    // stream has completed.
    auto self = shared_from_this();
    auto finishComplete = [self, complete](const std::optional<platform::Error>& error, const QVariant& context) {
        if (complete) complete(*self, error, context);
    };
    camera->storageQueue()->perform(
        [self, sizeUnknown, bound, progress, preflight, preflightQueue, delivery, deliveryQueue, completeQueue,
         finishComplete](std::function<void()> finished) {
            // Packaged as a function because it begins either at once or after the object info has
            // arrived. The limit is computed inside it, so that it sees a size loaded in between:
            // with no bound and a loaded size of 5000, the limit is 5000.
            auto start = [self, bound, progress, preflight, preflightQueue, delivery, deliveryQueue, completeQueue, finishComplete,
                          finished] {
                preflightQueue->async([self, bound, progress, preflight, delivery, deliveryQueue, completeQueue, finishComplete,
                                       finished] {
                    const QVariant context = preflight ? preflight(*self) : QVariant();
                    // A known size bounds the stream: a camera that never says "no more" stops there.
                    const qint64 limit = self->size() > 0 ? std::min<qint64>(bound, qint64(self->size())) : bound;
                    self->recursivelyStream(0, limit, progress, context, delivery, deliveryQueue, completeQueue,
                                            [finishComplete, finished, context](const std::optional<platform::Error>& error) {
                                                // The completion runs before finished, so the
                                                // storage operation is still open while the caller
                                                // handles the result.
                                                finishComplete(error, context);
                                                finished();
                                            });
                });
            };
            if (!sizeUnknown) return start();
            std::weak_ptr<FujiFileSystemItem> weak = self;
            self->loadObjectInfoInsideOperation(rawValue(FujiPTPObjectInfoMode::FileStream), mainQueue(),
                                                [weak, start](const std::optional<QByteArray>& data) {
                // A failed load or parse isn't fatal: the stream starts anyway and, if the size is
                // still 0, runs until the camera has no more data. metadataLoaded_ isn't set here,
                // so loadMetadata will still do its own request.
                if (auto item = weak.lock(); item && data) (void)item->applyObjectInfo(*data);
                start();
            });
        },
        [self, finishComplete] { finishComplete(failure(TWLErrorCode::GenericProtocolFailure), {}); });
    return progress;
}

// Decides how much to request next. 0 means the bound is reached and the stream is complete;
// nullopt means bytes remain but can't be addressed. The bound is tested first, so a stream that
// ends exactly at the last addressable byte still counts as complete.
std::optional<qint64> FujiFileSystemItem::streamChunkLength(qint64 offset, qint64 bound) {
    const qint64 remaining = bound - offset;
    if (remaining < 1) return 0;
    // Offsets are 32-bit: fail rather than ask for a wrapped one.
    if (offset > largestAddressableOffset) return std::nullopt;
    // The smallest of three limits wins. With bound 100 and offset 90, at most 10 bytes are
    // requested. The last term keeps the chunk from running past the largest offset; the + 1 is
    // there because that offset is itself still readable, so starting on it leaves one byte.
    return std::min({remaining, fujiPTPStreamingChunkSize, largestAddressableOffset - offset + 1});
}

// Reads one chunk, delivers it and then calls itself for the next. The next read starts only after
// the consumer has returned, so chunks arrive in order and one at a time. Each round is started
// from a queued block, so the call stack doesn't grow with the file.
void FujiFileSystemItem::recursivelyStream(qint64 offset, qint64 bound, std::shared_ptr<platform::Progress> progress,
                                           QVariant context, ChunkDelivery delivery, platform::DispatchQueuePtr deliveryQueue,
                                           platform::DispatchQueuePtr completionQueue,
                                           std::function<void(const std::optional<platform::Error>&)> completion) {
    const std::optional<qint64> length = streamChunkLength(offset, bound);
    // Comparing an empty optional with 0 is false, so the unaddressable case falls through to the
    // error on the next line.
    if (length == 0) return completion(std::nullopt);
    if (!length) return completionQueue->async([completion] { completion(failure(TWLErrorCode::GenericProtocolFailure)); });
    const qint64 count = *length;
    TWL_LOG_VERBOSE(QStringLiteral("Streaming %1 bytes from offset %2").arg(count).arg(offset));
    auto self = shared_from_this();
    readChunk(offset, count,
              [self, offset, bound, progress, context, delivery, deliveryQueue, completionQueue, completion](
                  const std::optional<platform::Error>& error, const std::optional<QByteArray>& bytes) {
        if (error) return completionQueue->async([completion, error] { completion(error); });
        // No bytes is the normal end of data, not an error. It covers both an empty data phase and
        // the camera rejecting an offset past the end.
        if (!bytes || bytes->isEmpty()) return completionQueue->async([completion] { completion(std::nullopt); });
        deliveryQueue->async([self, offset, bound, progress, context, delivery, deliveryQueue, completionQueue, completion, bytes] {
            // Without a delivery function the stream goes on as if each chunk had been accepted.
            // Any instruction other than 0 ends it with CancelledByUser, and the refused chunk
            // isn't added to the progress.
            const TWLFileStreamInstruction instruction = delivery ? delivery(*self, *bytes, context) : TWLFileStreamInstruction(0);
            if (instruction != TWLFileStreamInstruction(0))
                return completionQueue->async([completion] { completion(failure(TWLErrorCode::CancelledByUser)); });
            // The offset moves by what was received, not by what was requested: if 1000 bytes were
            // asked for at offset 0 and 400 came, the next read starts at 400, so a short reply
            // leaves no gap.
            const qint64 n = bytes->size();
            // All updates go through the main queue, so reading the count and writing it back
            // can't interleave between chunks.
            mainQueue()->async([progress, n] { progress->setCompletedUnitCount(progress->completedUnitCount() + n); });
            self->recursivelyStream(offset + n, bound, progress, context, delivery, deliveryQueue, completionQueue, completion);
        });
    });
}

// Performs one GetPartialObject request and must run within a storage operation. It has three
// outcomes: an error, bytes, or neither, which means there is nothing at this offset. Once the
// request is sent, the reply comes on the camera's dispatch queue; earlier failures may come on
// the caller's.
void FujiFileSystemItem::readChunk(qint64 offset, qint64 length,
                                   std::function<void(const std::optional<platform::Error>&, const std::optional<QByteArray>&)> completion) {
    const auto [storage, camera] = storageAndCamera();
    if (!storage || !camera) return completion(failure(TWLErrorCode::GenericProtocolFailure), std::nullopt);
    // Both values are narrowed to 32 bits. For streams, streamChunkLength has already kept the
    // offset in range.
    const QList<quint32> parameters{itemHandle(), quint32(offset), quint32(length)};
    std::weak_ptr<FujiPTPIPDevice> weakDevice = camera->device();
    // The slot is checked again for each chunk, so a long stream returns to its own storage if the
    // current one has changed between two reads.
    checkCardSlot(storage, camera, [weakDevice, parameters, completion](const std::optional<platform::Error>& error) {
        if (error) return completion(error, std::nullopt);
        auto device = weakDevice.lock();
        if (!device) return completion(failure(TWLErrorCode::GenericProtocolFailure), std::nullopt);
        device->sendPTPMessage(
            TWLPTPMessage::requestWithCommand(FujiPTP::GetPartialObject, parameters), nullptr, device->cameraDispatchQueue(),
            [completion](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                if (error) return completion(error, std::nullopt);
                if (!response) return completion(failure(TWLErrorCode::GenericProtocolFailure), std::nullopt);
                // This has to come before the general check for OK. Otherwise reading past the end
                // of a file of unknown size would fail the stream instead of ending it.
                if (response->responseCode() == FujiPTP::ResponseInvalidParameter) return completion(std::nullopt, std::nullopt);
                if (response->responseCode() != FujiPTP::ResponseOK)
                    return completion(TWLError::errorWithCameraResponseCode(response->responseCode(), TWLErrorCameraDomain::Fuji),
                                      std::nullopt);
                if (!response->dataPhase()) return completion(failure(TWLErrorCode::GenericProtocolFailure), std::nullopt);
                completion(std::nullopt, response->dataPhase());
            });
    });
}

// ---- Thumbnails, previews and metadata

void FujiFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

// Fetches the camera's thumbnail as a single storage operation and turns it upright. Results and
// errors are delivered asynchronously on the delivery queue, or on the main queue if none is
// given.
void FujiFileSystemItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                          const platform::DispatchQueuePtr& deliveryQueue) {
    const auto queue = deliveryQueue ? deliveryQueue : mainQueue();
    auto self = shared_from_this();
    // Holds the item strongly, so it still exists when the queued delivery refers to it.
    auto deliver = [self, queue, delivery](const std::optional<platform::Error>& error, const QByteArray& bytes) {
        queue->async([self, delivery, error, bytes] {
            if (delivery) delivery(*self, error, bytes);
        });
    };
    const auto [storage, camera] = storageAndCamera();
    // On these refusals preflight is still called, but its answer has no effect, as the error is
    // delivered either way.
    if (!camera || !camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess)) {
        if (preflight) (void)preflight(*this);
        return deliver(failure(camera ? TWLErrorCode::IncorrectCommandCategory : TWLErrorCode::GenericProtocolFailure), {});
    }
    std::weak_ptr<FujiFileSystemItem> weak = self;
    std::weak_ptr<FujiStorageDevice> weakStorage = storage;
    std::weak_ptr<FujiCamera> weakCamera = camera;
    camera->storageQueue()->perform(
        [weak, weakStorage, weakCamera, preflight, deliver](std::function<void()> finished) {
            auto storage = weakStorage.lock();
            auto camera = weakCamera.lock();
            if (!storage || !camera) {
                if (weak.lock()) deliver(failure(TWLErrorCode::GenericProtocolFailure), {});
                return finished();
            }
            checkCardSlot(storage, camera, [weak, weakCamera, preflight, deliver, finished](const std::optional<platform::Error>& error) {
                auto self = weak.lock();
                auto camera = weakCamera.lock();
                if (!self) return finished();
                if (error || !camera) {
                    deliver(error ? error : failure(TWLErrorCode::GenericProtocolFailure), {});
                    return finished();
                }
                const auto device = camera->device();
                device->sendPTPMessage(
                    TWLPTPMessage::requestWithCommand(FujiPTP::GetThumb, QList<quint32>{self->itemHandle()}),
                    [weak, preflight] {
                        // Preflight is asked from within the message's own check rather than when
                        // the operation is queued, so the caller can decide late whether the
                        // thumbnail is still wanted.
                        auto self = weak.lock();
                        return self && (!preflight || preflight(*self));
                    },
                    device->cameraDispatchQueue(),
                    [weak, deliver, finished](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                        auto self = weak.lock();
                        if (!self) return finished();
                        if (error) {
                            deliver(error, {});
                        } else if (response && response->dataPhase()) {
                            // Uses the orientation from object info, so the turn depends on that
                            // having been loaded. Negative values are raised to 0 first, because
                            // the cast to unsigned would turn -1 into a huge number.
                            const auto turned = TWLImageManipulationHelpers::imageDataByRotatingImageData(
                                *response->dataPhase(), uint64_t(std::max<int64_t>(0, self->orientation())));
                            if (turned) deliver(std::nullopt, *turned);
                            else deliver(failure(TWLErrorCode::GenericProtocolFailure), {});
                        } else {
                            deliver(failure(TWLErrorCode::GenericProtocolFailure), {});
                        }
                        finished();
                    });
            });
        },
        [deliver] { deliver(failure(TWLErrorCode::GenericProtocolFailure), {}); });
}

void FujiFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

// Streams the whole item into memory and delivers it in one piece. The missing camera is handled
// here so that its error arrives on the requested queue.
void FujiFileSystemItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                        const platform::DispatchQueuePtr& deliveryQueue) {
    const auto queue = deliveryQueue ? deliveryQueue : mainQueue();
    const auto camera = storageAndCamera().second;
    if (!camera) {
        if (preflight) (void)preflight(*this);
        auto self = shared_from_this();
        return queue->async([self, delivery] {
            if (delivery) delivery(*self, failure(TWLErrorCode::GenericProtocolFailure), {});
        });
    }
    // The buffer lives on the camera queue (preflight and chunks run there).
    auto buffer = std::make_shared<std::optional<QByteArray>>();
    const auto cdq = camera->device()->cameraDispatchQueue();
    stream(
        std::numeric_limits<qint64>::max(),
        [buffer, preflight](TWLFileSystemItem& item) {
            // A refusal leaves the optional unset, which is how the later callbacks recognise it.
            // A set but empty array means that streaming was allowed and no bytes have come yet.
            if (preflight && !preflight(item)) return QVariant();
            *buffer = QByteArray();
            // The camera names the size: the reservation is capped and the buffer grows past it.
            (*buffer)->reserve(qsizetype(std::min<uint64_t>(item.size(), previewReservationCap)));
            return QVariant(true);
        },
        cdq,
        [buffer](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            // The stream doesn't look at the preflight result, so a refused preview is stopped
            // here, at its first chunk, by a non-zero instruction.
            if (!*buffer) return TWLFileStreamInstruction(1);
            (*buffer)->append(chunk);
            return TWLFileStreamInstruction(0);
        },
        cdq,
        [buffer, delivery](TWLFileSystemItem& item, const std::optional<platform::Error>& error, const QVariant&) {
            if (!delivery) return;
            if (error) return delivery(item, error, {});
            // An unset buffer without an error means that preflight refused and the data ended
            // before any chunk could cancel the stream. It is reported as CancelledByUser too, so
            // both routes look the same to the caller.
            if (*buffer) return delivery(item, std::nullopt, **buffer);
            delivery(item, failure(TWLErrorCode::CancelledByUser), {});
        },
        queue);
}

void FujiFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

// Reads only the first exifHeaderLength bytes of the item and extracts the metadata from them, so
// the full file isn't transferred.
void FujiFileSystemItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                             const platform::DispatchQueuePtr& deliveryQueue) {
    const auto queue = deliveryQueue ? deliveryQueue : mainQueue();
    auto self = shared_from_this();
    auto deliverLater = [self, queue, delivery](const std::optional<platform::Error>& error, const QVariantMap& metadata) {
        queue->async([self, delivery, error, metadata] {
            if (delivery) delivery(*self, error, metadata);
        });
    };
    const auto [storage, camera] = storageAndCamera();
    if (!camera) {
        if (preflight) (void)preflight(*this);
        return deliverLater(failure(TWLErrorCode::GenericProtocolFailure), {});
    }
    // Preflight runs here on the calling thread, before the operation is queued. The branch for a
    // missing camera has its own call and returns, so preflight runs once on either path.
    const bool go = !preflight || preflight(*this);
    if (!camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess))
        return deliverLater(failure(TWLErrorCode::IncorrectCommandCategory), {});
    if (!go) {
        if (delivery) delivery(*this, failure(TWLErrorCode::CancelledByUser), {});
        return;
    }
    std::weak_ptr<FujiFileSystemItem> weak = self;
    camera->storageQueue()->perform(
        [weak, queue, delivery](std::function<void()> finished) {
            // Calls finished only after the delivery has run on its queue, so the storage
            // operation stays open until the caller has handled the metadata. Paths that use this
            // function mustn't call finished themselves.
            auto deliver = [weak, queue, delivery, finished](const std::optional<platform::Error>& error, const QVariantMap& metadata) {
                queue->async([weak, delivery, finished, error, metadata] {
                    if (auto self = weak.lock(); self && delivery) delivery(*self, error, metadata);
                    finished();
                });
            };
            auto self = weak.lock();
            if (!self) return deliver(failure(TWLErrorCode::GenericProtocolFailure), {});
            self->readChunk(0, exifHeaderLength, [deliver](const std::optional<platform::Error>& error, const std::optional<QByteArray>& bytes) {
                if (error) return deliver(error, {});
                // An empty read gives NoMetadata, whereas bytes in which no metadata is found give
                // an empty map without an error.
                if (!bytes || bytes->isEmpty()) return deliver(failure(TWLErrorCode::NoMetadata), {});
                deliver(std::nullopt, TWLRAWImageDescription::metadataInJPEGHeader(*bytes).value_or(QVariantMap()));
            });
        },
        [deliverLater] { deliverLater(failure(TWLErrorCode::GenericProtocolFailure), {}); });
}

void FujiFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

// Nothing is requested from the camera: the answer is NoMetadata, or CancelledByUser if preflight
// declines, with a null result in both cases. Preflight and delivery run one after the other on
// the given queue, or on the main queue.
void FujiFileSystemItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                              const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    (queue ? queue : mainQueue())->async([self, preflight, delivery] {
        const bool go = preflight ? preflight(*self) : true;
        if (delivery) delivery(*self, failure(go ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

}  // namespace TarnwellCore
