/*
 * Lists the files of a Fujifilm card as folder items and keeps that list current while the card
 * grows. A load is checked by its caller, waits on the camera's storage queue, obtains object
 * handles in one of two ways depending on the storage id, and ends in updateChildren, which merges
 * them with the items already held. The child list is replaced on the main queue, and
 * childrenLoading_ keeps a second load of the same folder out until the first has ended. The root
 * folder has a fixed child and only passes refreshes on. Thumbnails, previews, metadata and
 * streaming are answered without contacting the camera.
 */
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemFolderItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/Filesystem/FujiFileSystemItem.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"
#include "TarnwellCore/Fuji/Filesystem/FujiStorageOperationQueue.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }
// Delivery queues are optional throughout this class; a null one means the main queue.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& q) { return q ? q : mainQueue(); }

// The u32 count at 0 and the u32 entries after it that lie inside the data.
std::optional<std::pair<quint32, QList<quint32>>> countedList(const std::optional<QByteArray>& data) {
    if (!data || data->size() < 4) return std::nullopt;
    DataReader reader(*data);
    const quint32 count = reader.readFourByteLittleEndianInt<quint32>();
    QList<quint32> entries;
    // The declared count only bounds the loop, and reading stops at the first entry that is not
    // there. A count of 5 followed by 8 bytes yields the pair of 5 and two entries, which lets the
    // caller log both figures.
    for (quint32 i = 0; i < count; ++i) {
        const auto v = reader.tryReadFourByteLittleEndianUnsignedInt();
        if (!v) break;
        entries << *v;
    }
    return std::pair{count, entries};
}

}  // namespace

// The parent is held weakly because it owns its children through children_; a strong pointer back
// would keep both alive for good.
FujiFileSystemFolderItem::FujiFileSystemFolderItem(std::weak_ptr<TWLFileSystemFolderItem> parent, QString name)
    : parent_(std::move(parent)), name_(std::move(name)) {}

std::shared_ptr<FujiFileSystemFolderItem> FujiFileSystemFolderItem::create(const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                                                           const QString& name) {
    // Uses new because make_shared cannot reach the protected constructor.
    return std::shared_ptr<FujiFileSystemFolderItem>(new FujiFileSystemFolderItem(parent, name));
}

QString FujiFileSystemFolderItem::description() const {
    return QStringLiteral("Folder ") + (name_.isEmpty() ? QStringLiteral("[unknown name]") : name_);
}

std::shared_ptr<TWLFileStorage> FujiFileSystemFolderItem::storage() const {
    // Climbs parent by parent until the root answers from its own pointer. Once a folder on the
    // way has been released the result is null, which the load treats as a failure.
    const auto p = parent();
    return p ? p->storage() : nullptr;
}

// Loads without notifying: the caller learns of the result through the completion, and the
// storage's observers hear only about refreshes.
void FujiFileSystemFolderItem::loadChildren(TWLErrorCompletion completion) { load(false, std::move(completion)); }

void FujiFileSystemFolderItem::refreshLoadedChildren() {
    // A folder that was never loaded has nothing to bring up to date, and one that is loading will
    // get a current list anyway.
    if (!childrenLoaded() || childrenLoading()) return;
    std::weak_ptr<FujiFileSystemFolderItem> weak = shared_from_this();
    // Subfolders are refreshed after this folder's own attempt has ended, whether or not it
    // succeeded, since a failed attempt leaves the previous children in place.
    load(true, [weak](const std::optional<platform::Error>&) {
        auto self = weak.lock();
        if (!self || !self->children_) return;
        for (const auto& child : *self->children_)
            if (auto folder = std::dynamic_pointer_cast<FujiFileSystemFolderItem>(child))
                folder->refreshLoadedChildren();
    });
}

// Checks what can be checked at once, then queues the listing. A failed check calls the completion
// before load returns, so callers must be ready for that.
void FujiFileSystemFolderItem::load(bool notify, TWLErrorCompletion completion) {
    auto reply = [completion](const std::optional<platform::Error>& error) {
        if (completion) completion(error);
    };
    const auto storage = std::dynamic_pointer_cast<FujiStorageDevice>(this->storage());
    const auto camera = storage ? storage->fujiCamera() : nullptr;
    if (!camera) return reply(failure(TWLErrorCode::GenericProtocolFailure));
    // The category belongs to the main queue: it is checked here, not on the camera queue.
    if (!camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess))
        return reply(failure(TWLErrorCode::IncorrectCommandCategory));
    // Weak, so that an operation waiting its turn does not keep the folder alive.
    std::weak_ptr<FujiFileSystemFolderItem> weak = shared_from_this();
    camera->storageQueue()->perform(
        [weak, notify, reply](std::function<void()> finished) {
            // Folder, storage and camera are looked up again because they may have gone while the
            // operation waited.
            auto self = weak.lock();
            // Once the operation has started, its exits must pass through here: finished is what
            // tells the storage queue that the operation is over. The reply goes out first.
            auto endWith = [reply, finished](const std::optional<platform::Error>& error) {
                reply(error);
                finished();
            };
            if (!self) return endWith(failure(TWLErrorCode::GenericProtocolFailure));
            const auto storage = std::dynamic_pointer_cast<FujiStorageDevice>(self->storage());
            const auto camera = storage ? storage->fujiCamera() : nullptr;
            if (!camera) return endWith(failure(TWLErrorCode::GenericProtocolFailure));
            // The exchange tests and sets the flag in one step. A folder already loading ends
            // through endWith, not finish, because the flag belongs to the other load and must
            // stay set.
            if (self->childrenLoading_.exchange(true)) return endWith(failure(TWLErrorCode::DeviceBusy));
            // Later ends run on the main queue: loading ends, then the caller hears.
            auto finish = [weak, endWith](const std::optional<platform::Error>& error) {
                mainQueue()->async([weak, endWith, error] {
                    // Only a failure clears the flag here; on success updateChildren has already
                    // cleared it together with storing the new children.
                    if (auto self = weak.lock(); self && error) self->childrenLoading_ = false;
                    endWith(error);
                });
            };
            // Storage id 255 has the camera enumerate its handles; for other ids they are derived
            // from the last handle.
            if (storage->storageId() == 255)
                self->loadUsingGetHandles(camera, notify, finish);
            else
                self->loadUsingLastObjectHandle(storage, camera, notify, finish);
        },
        [reply] { reply(failure(TWLErrorCode::GenericProtocolFailure)); });
}

// Builds the listing from one number, the last object handle, taking handles to run from 1 without
// gaps. The camera must have this storage selected before the property is read, so the read is
// packed into a closure that runs either directly or after a switch.
void FujiFileSystemFolderItem::loadUsingLastObjectHandle(const std::shared_ptr<FujiStorageDevice>& storage,
                                                         const std::shared_ptr<FujiCamera>& camera, bool notify,
                                                         TWLErrorCompletion finish) {
    std::weak_ptr<FujiFileSystemFolderItem> weak = shared_from_this();
    std::weak_ptr<FujiCamera> weakCamera = camera;
    auto read = [weak, weakCamera, notify, finish] {
        auto camera = weakCamera.lock();
        if (!camera) return finish(failure(TWLErrorCode::GenericProtocolFailure));
        camera->getPropertyData(rawValue(FujiPTPPropertyCode::LastObjectHandle),
                                [weak, notify, finish](const std::optional<QByteArray>& data) {
            auto self = weak.lock();
            // The folder is needed as parent of the new items, and the four bytes are needed for
            // the read below.
            if (!self || !data || data->size() < 4) return finish(failure(TWLErrorCode::GenericProtocolFailure));
            const quint32 last = DataReader(*data).readFourByteLittleEndianInt<quint32>();
            QList<std::shared_ptr<FujiFileSystemItem>> items;
            // Handles beyond what a listing can hold are refused rather than allocated.
            if (last > 1000000) return finish(failure(TWLErrorCode::GenericProtocolFailure));
            // A last handle of 3 creates items 1, 2 and 3; 0 creates none, which is a valid empty
            // listing.
            for (quint32 h = 1; h <= last; ++h) items << FujiFileSystemItem::create(h, self);
            TWL_LOG_VERBOSE(QStringLiteral("Got %1 handles out of %2 declared").arg(items.size()).arg(last));
            self->updateChildren(items, notify, finish);
        });
    };
    const quint8 id = storage->storageId();
    // Ids 0 and 255 are read without a switch, as is a storage the camera already has selected.
    if (id == 0 || id == 255 || camera->currentStorageId() == id) return read();
    // The switch runs on the main queue while the storage operation is still open, because only
    // finish ends it. A failed switch is passed on unchanged and nothing is read.
    mainQueue()->async([storage, weakCamera, read, finish] {
        auto camera = weakCamera.lock();
        if (!camera) return finish(failure(TWLErrorCode::GenericProtocolFailure));
        storage->switchCameraToStorageIdInsideOperationWithRetry(camera, 0, [read, finish](const std::optional<platform::Error>& e) {
            if (e) return finish(e);
            read();
        });
    });
}

// Asks for the storage ids first, then for the object handles of the first id; further ids are not
// listed. Both replies arrive on the main queue.
void FujiFileSystemFolderItem::loadUsingGetHandles(const std::shared_ptr<FujiCamera>& camera, bool notify, TWLErrorCompletion finish) {
    std::weak_ptr<FujiFileSystemFolderItem> weak = shared_from_this();
    // Weak, so that a pending reply does not keep the device alive; it is locked again before the
    // second request.
    std::weak_ptr<FujiPTPIPDevice> weakDevice = camera->device();
    camera->device()->sendPTPMessage(
        TWLPTPMessage::requestWithCommand(FujiPTP::GetStorageIDs), nullptr, mainQueue(),
        [weak, weakDevice, notify, finish](const std::optional<platform::Error>&, const std::optional<TWLPTPMessage>& response) {
            const auto ids = countedList(response ? response->dataPhase() : std::nullopt);
            auto device = weakDevice.lock();
            // A failed first request is recognised by its missing or empty id list, so its error
            // is not examined separately.
            if (!ids || ids->second.isEmpty() || !device) return finish(failure(TWLErrorCode::GenericProtocolFailure));
            device->sendPTPMessage(
                TWLPTPMessage::requestWithCommand(FujiPTP::GetObjectHandles, QList<quint32>{ids->second.first()}), nullptr,
                mainQueue(),
                [weak, notify, finish](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                    if (error) return finish(error);
                    auto self = weak.lock();
                    const auto handles = countedList(response ? response->dataPhase() : std::nullopt);
                    if (!self || !handles) return finish(failure(TWLErrorCode::GenericProtocolFailure));
                    // The response can be dereferenced here because handles exist only when a
                    // response supplied them. A refusal that comes with a readable list is
                    // reported with the camera's own code.
                    if (response->responseCode() != FujiPTP::ResponseOK)
                        return finish(TWLError::errorWithCameraResponseCode(response->responseCode(), TWLErrorCameraDomain::Fuji));
                    QList<std::shared_ptr<FujiFileSystemItem>> items;
                    for (quint32 h : handles->second) items << FujiFileSystemItem::create(h, self);
                    TWL_LOG_VERBOSE(QStringLiteral("Got %1 handles out of %2 declared").arg(items.size()).arg(handles->first));
                    self->updateChildren(items, notify, finish);
                });
        });
}

// Matches old and new items by count alone: growth means new files, whose handles come first. An
// equal or shorter listing keeps the present children and adds nothing. A first load has no old
// items, so all listed items count as added.
void FujiFileSystemFolderItem::updateChildren(const QList<std::shared_ptr<FujiFileSystemItem>>& listed, bool notify,
                                              TWLErrorCompletion then) {
    QList<std::shared_ptr<FujiFileSystemItem>> existing;
    if (children_) {
        for (const auto& child : *children_) {
            auto item = std::dynamic_pointer_cast<FujiFileSystemItem>(child);
            if (!item) {
                // One child of another type makes renumbering impossible, so the old items are set
                // aside and a non-empty listing replaces them entirely.
                existing.clear();
                break;
            }
            existing << item;
        }
    }
    QList<std::shared_ptr<TWLFileSystemItem>> added;
    QList<std::shared_ptr<TWLFileSystemItem>> updated = children_.value_or(QList<std::shared_ptr<TWLFileSystemItem>>{});
    if (existing.size() < listed.size()) {
        // With old handles 1, 2, 3 and a listing of 1 to 5, the difference is 2: the old items
        // become 3, 4, 5, and the listed items 1 and 2 are new.
        const quint64 d = quint64(listed.size() - existing.size());
        // Tested for every old item before any is changed, so a failure leaves no half-renumbered
        // list. The sum is taken in 64 bits because it would wrap in 32.
        for (const auto& item : existing)
            if (quint64(item->itemHandle()) + d > 0xFFFFFFFFull)
                return mainQueue()->async([then] { then(failure(TWLErrorCode::GenericProtocolFailure)); });
        QSet<quint32> raised;
        for (const auto& item : existing) {
            const quint32 old = item->itemHandle();
            item->setItemHandle(quint32(old + d));
            raised.insert(item->itemHandle());
            TWL_LOG_VERBOSE(QStringLiteral("%1 → %2").arg(old).arg(item->itemHandle()));
        }
        updated.clear();
        // A listed item whose handle an old item now carries is discarded, so the old object stays
        // in the list and references to it held elsewhere remain current.
        for (const auto& item : listed)
            if (!raised.contains(item->itemHandle())) {
                added << item;
                updated << item;
            }
        // Old items follow the new ones in their previous order, which continues the example as 1,
        // 2, 3, 4, 5.
        for (const auto& item : existing) updated << item;
    }
    std::weak_ptr<FujiFileSystemFolderItem> weak = shared_from_this();
    mainQueue()->async([weak, updated, added, notify, then] {
        auto self = weak.lock();
        if (!self) return then(failure(TWLErrorCode::GenericProtocolFailure));
        // Children and flags are set before observers and completion run, so both see the finished
        // list and may start another refresh.
        self->children_ = updated;
        self->childrenLoaded_ = true;
        self->childrenLoading_ = false;
        if (notify) self->notifyObservers(added, {});
        then(std::nullopt);
    });
}

void FujiFileSystemFolderItem::notifyObservers(const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                                               const QList<std::shared_ptr<TWLFileSystemItem>>& removed) {
    const auto storage = std::dynamic_pointer_cast<FujiStorageDevice>(this->storage());
    if (!storage) return;
    // An empty list is not announced, so a refresh that found nothing new stays silent.
    if (!added.isEmpty()) storage->notifyObservers(shared_from_this(), TWLFileSystemModificationOperation::Added, added);
    if (!removed.isEmpty()) storage->notifyObservers(shared_from_this(), TWLFileSystemModificationOperation::Removed, removed);
}

// ---- What a folder does not do

void FujiFileSystemFolderItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

void FujiFileSystemFolderItem::removeFromDevice(TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

void FujiFileSystemFolderItem::loadMetadata(TWLErrorCompletion completion) {
    // Succeeds at once, in keeping with metadataLoaded, which is constantly true for a folder.
    if (completion) completion(std::nullopt);
}

void FujiFileSystemFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void FujiFileSystemFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    orMain(queue)->async([self, preflight, delivery] {
        // The preflight is called for the caller's benefit only: its answer is ignored, and
        // delivery reports NotAvailable either way.
        if (preflight) (void)preflight(*self);
        if (delivery) delivery(*self, failure(TWLErrorCode::NotAvailable), {});
    });
}

void FujiFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    // Previews share the thumbnail path because a folder gives the same answer to both.
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void FujiFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                              const platform::DispatchQueuePtr& queue) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), queue);
}

void FujiFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void FujiFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                   const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    orMain(queue)->async([self, preflight, delivery] {
        if (preflight) (void)preflight(*self);
        if (delivery) delivery(*self, failure(TWLErrorCode::NotAvailable), {});
    });
}

void FujiFileSystemFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void FujiFileSystemFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                    const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    orMain(queue)->async([self, preflight, delivery] {
        // Unlike the other fetches this one heeds the preflight: a refusal is reported as
        // CancelledByUser, while consent or no preflight gives NoMetadata.
        const bool go = preflight ? preflight(*self) : true;
        if (delivery) delivery(*self, failure(go ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

std::shared_ptr<platform::Progress> FujiFileSystemFolderItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                           ChunkDelivery delivery,
                                                                                           StreamCompletion completion) {
    return streamItemWithPreflightBlock(std::move(preflight), nullptr, std::move(delivery), nullptr, std::move(completion), nullptr);
}

// No chunk is ever delivered, so the chunk handler and its queue are unnamed. The caller still
// gets a progress object, marked as not cancellable.
std::shared_ptr<platform::Progress> FujiFileSystemFolderItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery,
    const platform::DispatchQueuePtr&, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>();
    progress->setCancellable(false);
    auto self = shared_from_this();
    const auto cq = orMain(completeQueue);
    orMain(preflightQueue)->async([self, preflight, completion, cq] {
        if (preflight) (void)preflight(*self);
        // Posted from inside the preflight block so that completion follows the preflight even
        // when the two use different queues.
        cq->async([self, completion] {
            if (completion) completion(*self, failure(TWLErrorCode::NotAvailable), {});
        });
    });
    return progress;
}

// ---- The root

std::shared_ptr<FujiRootFileSystemFolderItem> FujiRootFileSystemFolderItem::create(const std::shared_ptr<FujiStorageDevice>& storage) {
    // The root must be owned by a shared pointer before its child is made, because the child keeps
    // a weak pointer to it as parent. A null storage gives an empty name.
    std::shared_ptr<FujiRootFileSystemFolderItem> root(new FujiRootFileSystemFolderItem(storage ? storage->label() : QString()));
    root->storage_ = storage;
    root->setChildren({FujiFileSystemFolderItem::create(root, QStringLiteral("DCIM"))});
    return root;
}

// Ends the climb through the parents; the root has none. The storage is held weakly and may be
// gone, giving null.
std::shared_ptr<TWLFileStorage> FujiRootFileSystemFolderItem::storage() const { return storage_.lock(); }

void FujiRootFileSystemFolderItem::loadChildren(TWLErrorCompletion completion) {
    // The child was set at creation, so there is nothing to fetch and the completion runs directly
    // on the caller's thread.
    if (completion) completion(std::nullopt);
}

void FujiRootFileSystemFolderItem::refreshLoadedChildren() {
    // Replaces the inherited version so that the root itself is never listed from the camera. The
    // child folder decides for itself whether it has been loaded and needs a refresh.
    for (const auto& child : children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>{}))
        if (auto folder = std::dynamic_pointer_cast<FujiFileSystemFolderItem>(child)) folder->refreshLoadedChildren();
}

}  // namespace TarnwellCore
