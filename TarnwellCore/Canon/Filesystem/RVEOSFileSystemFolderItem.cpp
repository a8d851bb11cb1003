/*
 * Lists a camera folder's contents and keeps the list in step with object events. A load first
 * asks for the entries, then for their ratings, and puts the new list in place only once the
 * rating step has ended. Items are matched by object handle, and one already in the list is kept
 * on a reload, so references to it stay current. Until the children are loaded, added, removed and
 * info events are ignored. Operations meant for single files, such as rating or streaming, answer
 * with an error.
 */
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemFolderItem.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

namespace {
using Queue = platform::DispatchQueuePtr;
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error canonError(quint32 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon); }
void warnNilItem() {
    TWL_LOG_WARNING(QStringLiteral("Got nil file system item from object info"));
}
}  // namespace

std::shared_ptr<RVEOSFileSystemFolderItem> RVEOSFileSystemFolderItem::createFolder(
    const EOSObjectInfo64BitEx& record, const std::optional<QDateTime>& date,
    const std::shared_ptr<RVEOSFileSystemFolderItem>& parent, const QString& name, std::weak_ptr<RVEOSFileStorage> storage) {
    // The new folder is not yet in the storage's register; loadChildren() enters it once no child
    // with the same handle is found.
    return std::shared_ptr<RVEOSFileSystemFolderItem>(new RVEOSFileSystemFolderItem(record, date, parent, name, std::move(storage)));
}

RVEOSFileSystemFolderItem::~RVEOSFileSystemFolderItem() {
    if (auto storage = storage_.lock()) storage->unregisterFolder(this, handle_);
}

std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> RVEOSFileSystemFolderItem::children() const {
    // None means not loaded yet; an empty list means loaded and without items.
    if (!childrenLoaded_) return std::nullopt;
    QList<std::shared_ptr<TWLFileSystemItem>> list;
    for (const auto& child : children_) list.append(child);
    return list;
}

bool RVEOSFileSystemFolderItem::hasChildWithHandle(quint32 handle) const {
    for (const auto& child : children_)
        if (child->objectHandle() == handle) return true;
    return false;
}

void RVEOSFileSystemFolderItem::sortChildren(QList<std::shared_ptr<RVEOSFileSystemItem>>& list) const {
    // Names are compared without regard to case, and the stable sort leaves names that differ only
    // in case, such as a.jpg and A.JPG, in the order they came.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->name().compare(b->name(), Qt::CaseInsensitive) < 0;
    });
}

QList<std::shared_ptr<RVEOSFileSystemItem>> RVEOSFileSystemFolderItem::fileSystemItemsInEOSPayload(const QByteArray& payload,
                                                                                                EOSObjectInfoLayout layout) {
    QList<std::shared_ptr<RVEOSFileSystemItem>> items;
    auto self = std::static_pointer_cast<RVEOSFileSystemFolderItem>(shared_from_this());
    auto cam = camera();
    for (const auto& entry : RVEOSObjectInfo::entriesInPayload(payload, layout)) {
        // An entry that could not be parsed costs only itself; the rest of the listing is still
        // used.
        if (!entry) {
            warnNilItem();
            continue;
        }
        items.append(createFromEntry(*entry, self, cam));
    }
    return items;
}

// The refusals for video recording and a missing device call the completion before this returns;
// later outcomes come from the command's callback on the main queue. childrenLoading_ is raised
// only after those refusals, and both the failure path and the final step lower it again.
void RVEOSFileSystemFolderItem::loadChildren(TWLErrorCompletion completionHandler) {
    auto done = [completionHandler](const std::optional<platform::Error>& e) {
        if (completionHandler) completionHandler(e);
    };
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return done(libraryError(TWLErrorCode::VideoRecordingInProgress));
    auto device = cam ? cam->ptpDevice() : nullptr;
    if (!device) return done(libraryError(TWLErrorCode::NotConnected));
    childrenLoading_ = true;
    const EOSObjectInfoLayout layout = objectInfoTypeForCamera();
    auto self = std::static_pointer_cast<RVEOSFileSystemFolderItem>(shared_from_this());
    // The layout's numeric value is itself the operation code, so the command sent and the parsing
    // of its answer always match. The callback's copy of `self` keeps the folder alive until the
    // answer comes.
    device->sendPTPCommand(
        quint16(layout), DataWriter().writeU32(storageId_).writeU32(listingHandle()).writeU32(listingParameter).take(),
        platform::DispatchQueue::main(),
        [self, layout, done](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& response) {
            auto fail = [self, done](const platform::Error& error) {
                self->childrenLoading_ = false;
                done(error);
            };
            if (e) return fail(*e);
            // A missing response is reported as code 0x2002. A successful answer without data is a
            // failure too, not an empty folder, and the present children stay as they were.
            if (!response || response->responseCode() != 0x2001)
                return fail(canonError(response ? response->responseCode() : 0x2002));
            const QByteArray data = response->dataPhase().value_or(QByteArray());
            if (data.isEmpty()) return fail(canonError(0x2015));
            auto storage = self->storage_.lock();
            QList<std::shared_ptr<RVEOSFileSystemItem>> list;
            for (const auto& parsed : self->fileSystemItemsInEOSPayload(data, layout)) {
                std::shared_ptr<RVEOSFileSystemItem> kept;
                // A child already listed under this handle wins over the freshly parsed object, so
                // a subfolder keeps its loaded children and callers keep a current item. Only a
                // folder that is new here enters the register. Children the camera no longer lists
                // fall away, since the list is built from the answer alone.
                for (const auto& child : self->children_)
                    if (child->objectHandle() == parsed->objectHandle()) kept = child;
                if (!kept) {
                    kept = parsed;
                    if (auto folder = std::dynamic_pointer_cast<RVEOSFileSystemFolderItem>(parsed); folder && storage)
                        storage->registerFolder(folder);
                }
                list.append(kept);
            }
            self->sortChildren(list);
            self->loadRatingInformationForItem(
                self, [self, list, done](const std::shared_ptr<RVEOSFileSystemItem>&, const std::optional<platform::Error>&,
                                         const std::optional<QHash<quint32, qint64>>& ratings) {
                    // A failed rating request does not fail the load: its error is ignored and the
                    // items get 0, as does an item absent from the answer. With ratings
                    // {0x91900012: 3}, item 0x91900013 gets 0. A folder with the root handle
                    // arrives here without ratings, because none are requested for it.
                    for (const auto& item : list) item->handleUpdatedRating(ratings ? ratings->value(item->objectHandle(), 0) : 0);
                    self->children_ = list;
                    self->childrenLoaded_ = true;
                    self->childrenLoading_ = false;
                    done(std::nullopt);
                });
        });
}


void RVEOSFileSystemFolderItem::loadRatingInformationForItem(const std::shared_ptr<RVEOSFileSystemItem>& item,
                                                             RatingCompletion completion) {
    // For the root handle the completion runs at once with neither an error nor ratings, so
    // callers must expect both to be empty. The completion is called unchecked and must hold a
    // function.
    if (item->objectHandle() == rootHandle) return completion(item, std::nullopt, std::nullopt);
    auto cam = camera();
    auto device = cam ? cam->ptpDevice() : nullptr;
    if (!device) return completion(item, libraryError(TWLErrorCode::NotConnected), std::nullopt);
    device->sendPTPCommand(
        0x9135, DataWriter().writeU32(storageId_).writeU32(item->objectHandle()).writeU32(3).writeU32(listingParameter).take(),
        platform::DispatchQueue::main(),
        [item, completion](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& response) {
            if (e) return completion(item, e, std::nullopt);
            if (!response || response->responseCode() != 0x2001)
                return completion(item, canonError(response ? response->responseCode() : 0x2002), std::nullopt);
            const auto ratings = RVEOSObjectInfo::ratingsInPayload(response->dataPhase().value_or(QByteArray()));
            if (!ratings) return completion(item, libraryError(TWLErrorCode::GenericProtocolFailure), std::nullopt);
            completion(item, std::nullopt, ratings);
        });
}

QList<std::shared_ptr<RVEOSFileSystemItem>> RVEOSFileSystemFolderItem::handleObjectAddedEventsWithObjects(
    const QList<RVEOSCameraFileAddedEventPackaging>& objects) {
    // Returning nothing here also keeps the storage from telling observers about a folder whose
    // contents were never listed.
    if (!childrenLoaded_) return {};
    auto self = std::static_pointer_cast<RVEOSFileSystemFolderItem>(shared_from_this());
    auto cam = camera();
    QList<std::shared_ptr<RVEOSFileSystemItem>> added;
    for (const auto& object : objects)
        added.append(create(object.nonLegacyObjectInfoExData, object.date, self, object.fileName, cam));
    if (added.isEmpty()) {
        warnNilItem();
        return {};
    }
    children_.append(added);
    // The whole list is sorted again so that new items take their place by name; the returned list
    // keeps the order of the events.
    sortChildren(children_);
    return added;
}

QList<std::shared_ptr<RVEOSFileSystemItem>> RVEOSFileSystemFolderItem::handleObjectRemovedWithHandles(const QList<quint32>& handles) {
    if (!childrenLoaded_) return {};
    QList<std::shared_ptr<RVEOSFileSystemItem>> removed;
    for (auto it = children_.begin(); it != children_.end();) {
        if (handles.contains((*it)->objectHandle())) {
            // The returned pointers keep the items alive until the observers have been told.
            // erase() already yields the next position, so only the other branch steps forward.
            removed.append(*it);
            it = children_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

void RVEOSFileSystemFolderItem::handleObjectInfoChangedEvent(const EOSObjectInfo64BitEx& record, const QString& name,
                                                             const std::optional<QDateTime>& date, bool shouldUpdateRating) {
    if (!childrenLoaded_) return;
    for (const auto& child : children_) {
        if (child->objectHandle() != record.handle()) continue;
        // The qualified name selects the item class's own three-argument version whatever the
        // child's real type, which applies the record to the child itself. The four-argument
        // version in this class would instead search a folder's children for the handle.
        child->RVEOSFileSystemItem::handleObjectInfoChangedEvent(record, name, date);
        if (shouldUpdateRating) handleObjectContentChangedEventWithFileHandle(record.handle());
        return;
    }
}

void RVEOSFileSystemFolderItem::handleObjectContentChangedEventWithFileHandle(quint32 handle) {
    std::shared_ptr<RVEOSFileSystemItem> child;
    for (const auto& c : children_)
        if (c->objectHandle() == handle) child = c;
    if (!child) return;
    loadRatingInformationForItem(child, [handle](const std::shared_ptr<RVEOSFileSystemItem>& item,
                                                 const std::optional<platform::Error>&,
                                                 const std::optional<QHash<quint32, qint64>>& ratings) {
        // A failed request, or an answer without this handle, leaves the old rating in place,
        // whereas loadChildren() sets 0 in those cases.
        if (!ratings || !ratings->contains(handle)) return;
        TWL_LOG_ERROR(QStringLiteral("Rating for %1 is now %2").arg(item->name()).arg(ratings->value(handle)));
        item->handleUpdatedRating(ratings->value(handle));
    });
}

// ---- A folder has no content of its own

void RVEOSFileSystemFolderItem::updateRatingTo(int64_t, TWLErrorCompletion completionHandler) {
    if (completionHandler) completionHandler(libraryError(TWLErrorCode::NotAvailable));
}

void RVEOSFileSystemFolderItem::removeFromDevice(TWLErrorCompletion completionHandler) {
    if (completionHandler) completionHandler(canonError(0x2009));
}

void RVEOSFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                    const Queue& queue) {
    auto self = shared_from_this();
    // Both callbacks run in one block on the caller's queue, preflight first, and the captured
    // pointer keeps the folder alive for the references they are given.
    queue->async([self, preflight, delivery] {
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, libraryError(TWLErrorCode::NotAvailable), {});
    });
}

void RVEOSFileSystemFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                     const Queue& queue) {
    auto self = shared_from_this();
    queue->async([self, preflight, delivery] {
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, libraryError(TWLErrorCode::NotAvailable), nullptr);
    });
}

void RVEOSFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery, const Queue& queue) {
    auto self = shared_from_this();
    queue->async([self, preflight, delivery, queue] {
        if (preflight) preflight(*self);
        // The delivery is a block of its own, so on a serial queue any work the preflight adds to
        // that queue runs before it.
        queue->async([self, delivery] {
            if (delivery) delivery(*self, canonError(0x2009), {});
        });
    });
}

std::shared_ptr<platform::Progress> RVEOSFileSystemFolderItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const Queue& preflightQueue, ChunkDelivery, const Queue&, StreamCompletion completion,
    const Queue& completeQueue) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    // No chunk is ever delivered, so the progress has no units and offers neither cancelling nor
    // pausing.
    progress->setTotalUnitCount(0);
    progress->setCancellable(false);
    progress->setPausable(false);
    auto self = shared_from_this();
    preflightQueue->async([self, preflight, completion, completeQueue] {
        const QVariant context = preflight ? preflight(*self) : QVariant();
        // Posting the completion from inside the preflight block keeps the two in order even when
        // their queues differ, and carries the preflight's return value along as context. Without
        // a preflight the context is an invalid QVariant.
        completeQueue->async([self, completion, context] {
            if (completion) completion(*self, canonError(0x2009), context);
        });
    });
    return progress;
}

}  // namespace TarnwellCore
