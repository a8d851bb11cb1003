/*
 * Builds and maintains the tree of folder and file objects over a wired camera's catalog. The
 * storage owns the root, the root lists the top-level folders, and a folder lists its contents
 * when asked. A load creates fresh objects, merges them with the present list so known items keep
 * their objects, then on the main queue stores the result, calls the completion and, if requested,
 * tells the observers. Root loads wait until the storage is marked as loaded and
 * loadPendingChildren runs. Requests that folders can't serve end in an error through the usual
 * callbacks.
 */
#include "TarnwellCore/GenericWired/GenericWiredCameraFileStorage.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"
#include "platform/devices/CameraDevice.h"
#include "platform/foundation/Progress.h"

#include <QUuid>

namespace TarnwellCore {

using ItemList = QList<std::shared_ptr<TWLFileSystemItem>>;

namespace {

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
// A null queue means the main queue; the root's short forms rely on this by passing nullptr.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& q) {
    return q ? q : platform::DispatchQueue::main();
}

// Folders match as well, since they derive from GenericWiredCameraFile. If the left side is null
// or another kind of item, dynamic_cast yields null and the answer is false.
bool sameItem(const std::shared_ptr<TWLFileSystemItem>& a, const std::shared_ptr<TWLFileSystemItem>& b) {
    const auto* file = dynamic_cast<const GenericWiredCameraFile*>(a.get());
    return file && file->isEqual(b.get());
}

// Position of the first match, or -1. Equality is that of the catalog item, so two objects made
// for one item match.
qsizetype indexOfEqual(const ItemList& list, const std::shared_ptr<TWLFileSystemItem>& item) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (sameItem(list[i], item)) return i;
    return -1;
}

// Compares the present children with a fresh listing, keeping the fresh order. With old [a, b] and
// fresh [b2, c], where b2 stands for the same catalog item as b, merged is [b, c], added is [c]
// and removed is [a]. Repeats within fresh aren't folded together, so callers must pass distinct
// items.
ChildrenMerge merge(const std::optional<ItemList>& current, const ItemList& fresh) {
    ChildrenMerge m;
    // Before the first load there is no list; treating that as empty makes the whole fresh list
    // count as added.
    const ItemList old = current.value_or(ItemList{});
    m.removed = old;
    for (const auto& item : fresh) {
        const auto at = indexOfEqual(old, item);
        if (at >= 0) {
            // The old object is kept, so pointers held by callers stay current and a subfolder
            // keeps the children it has already loaded.
            m.merged << old[at];
        } else {
            m.merged << item;
            m.added << item;
        }
        // removed starts as the full old list and loses what is found again; what remains at the
        // end has gone from the catalog.
        const auto gone = indexOfEqual(m.removed, item);
        if (gone >= 0) m.removed.removeAt(gone);
    }
    return m;
}

// What folders cannot do, for the root folder and folder items alike.
template <typename Item, typename Delivery>
void folderFetch(const std::shared_ptr<Item>& folder, TWLFileSystemItem::Preflight preflight, Delivery delivery,
                 const platform::DispatchQueuePtr& queue) {
    // The preflight is called but its answer changes nothing: delivery gets NotAvailable either
    // way. The block holds the folder strongly, so the reference passed to the callbacks stays
    // valid.
    orMain(queue)->async([folder, preflight, delivery] {
        if (preflight) preflight(*folder);
        if (delivery) delivery(*folder, error(TWLErrorCode::NotAvailable), {});
    });
}

// Unlike folderFetch, this heeds the preflight: false gives CancelledByUser, while true or no
// preflight gives NoMetadata.
template <typename Item>
void folderVideoMetadata(const std::shared_ptr<Item>& folder, TWLFileSystemItem::Preflight preflight,
                         TWLFileSystemItem::VideoMetadataDelivery delivery, const platform::DispatchQueuePtr& queue) {
    orMain(queue)->async([folder, preflight, delivery] {
        const bool go = !preflight || preflight(*folder);
        if (delivery) delivery(*folder, error(go ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

// Returns a progress of zero units at once and reports NotAvailable later. The preflight's answer
// isn't used.
template <typename Item>
std::shared_ptr<platform::Progress> folderStream(const std::shared_ptr<Item>& folder,
                                                 TWLFileSystemItem::StreamPreflight preflight,
                                                 const platform::DispatchQueuePtr& preflightQueue,
                                                 TWLFileSystemItem::StreamCompletion completion,
                                                 const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(0);
    progress->setCancellable(false);
    progress->setPausable(false);
    auto done = orMain(completeQueue);
    orMain(preflightQueue)->async([folder, preflight, completion, done] {
        if (preflight) preflight(*folder);
        // Queued from inside the preflight block, so the completion can't overtake the preflight
        // even when the two run on different queues.
        done->async([folder, completion] {
            if (completion) completion(*folder, error(TWLErrorCode::NotAvailable), QVariant());
        });
    });
    return progress;
}

// Applies a load on the main queue: children, flags, completion, observers.
template <typename Folder>
void applyLoad(const std::shared_ptr<Folder>& folder, ChildrenMerge m, bool notify, TWLErrorCompletion completion,
               std::optional<ItemList>& (*children)(Folder&), void (*flags)(Folder&)) {
    // A weak pointer, so a waiting load doesn't keep the folder alive. If the folder is gone by
    // then, the completion is still called, without an error, and the list is dropped.
    std::weak_ptr<Folder> weak = folder;
    platform::DispatchQueue::main()->async([weak, m, notify, completion, children, flags] {
        auto self = weak.lock();
        if (self) {
            // List and flags are set before the callbacks run, so a completion that reads
            // children() sees the new state.
            children(*self) = m.merged;
            flags(*self);
        }
        if (completion) completion(std::nullopt);
        // Observers come after the completion, so the party that asked for the load hears of it
        // first.
        if (notify && self) self->notifyObservers(m.added, m.removed);
    });
}

}  // namespace

// Recurses through parentFolder until an item has no parent, so the topmost name comes first. A
// file "c" in "B" in "A" grows from "/A" to "/A/B" to "/A/B/c". parentFolderItem splits this text
// again, so the separator must stay the same in both.
QString cameraItemPath(const platform::CameraItemPtr& item) {
    const auto parent = item->parentFolder();
    return (parent ? cameraItemPath(parent) : QString()) + QLatin1Char('/') +
           item->name.value_or(QStringLiteral("(null name)"));
}

// Folder items.

std::shared_ptr<GenericWiredCameraFolder> GenericWiredCameraFolder::create(
    platform::CameraItemPtr cameraFolder, std::weak_ptr<TWLFileSystemFolderItem> parent) {
    // Plain new, because std::make_shared can't reach a constructor that isn't public.
    return std::shared_ptr<GenericWiredCameraFolder>(
        new GenericWiredCameraFolder(std::move(cameraFolder), std::move(parent)));
}

// Climbs from parent to parent until the root answers with its storage. The result is null if a
// link on the way is gone.
std::shared_ptr<TWLFileStorage> GenericWiredCameraFolder::storage() const {
    auto p = parent();
    return p ? p->storage() : nullptr;
}

void GenericWiredCameraFolder::loadChildren(TWLErrorCompletion completionHandler) {
    // Observers aren't told about a plain folder load; the caller learns of it from the
    // completion.
    reloadChildren(false, std::move(completionHandler));
}

void GenericWiredCameraFolder::reloadChildren(bool notify, TWLErrorCompletion completion) {
    // Set at once and cleared when the result is applied on the main queue. During a reload
    // childrenLoaded_ keeps its value and children() still returns the earlier list.
    childrenLoading_ = true;
    const auto& folder = cameraItem();
    QList<platform::CameraItemPtr> items = folder->contents;
    // Adds media files the device knows under this folder but that contents lacks. The contains
    // test keeps a file found in both places from being listed twice, which merge depends on.
    if (auto device = folder->device())
        for (const auto& file : device->mediaFiles())
            if (file->parentFolder() == folder && !items.contains(file)) items << file;
    auto self = std::static_pointer_cast<GenericWiredCameraFolder>(shared_from_this());
    // The children get a weak pointer to this folder, so the folder must already be owned by a
    // shared pointer when it loads.
    std::weak_ptr<TWLFileSystemFolderItem> asParent = std::static_pointer_cast<TWLFileSystemFolderItem>(self);
    ItemList fresh;
    for (const auto& item : items)
        fresh << (item->isFolder() ? std::shared_ptr<TWLFileSystemItem>(GenericWiredCameraFolder::create(item, asParent))
                                   : std::shared_ptr<TWLFileSystemItem>(GenericWiredCameraFile::create(item, asParent)));
    // The template argument is written out because the lambdas become function pointers by
    // conversion, which template deduction doesn't do. They are defined inside a member so that
    // they may touch private fields.
    applyLoad<GenericWiredCameraFolder>(
        self, merge(children_, fresh), notify, std::move(completion),
        [](GenericWiredCameraFolder& f) -> std::optional<ItemList>& { return f.children_; },
        [](GenericWiredCameraFolder& f) {
            f.childrenLoaded_ = true;
            f.childrenLoading_ = false;
        });
}

// Adds a file to a listed folder without a reload. It doesn't look for an equal entry, so the
// caller must know that the file is new here.
std::shared_ptr<GenericWiredCameraFile> GenericWiredCameraFolder::addChild(const platform::CameraItemPtr& file,
                                                                           bool notify) {
    // Without a list there is nothing to extend, and starting one here would make a partial list
    // look like a loaded one.
    if (!children_) return nullptr;
    auto self = std::static_pointer_cast<GenericWiredCameraFolder>(shared_from_this());
    auto child = GenericWiredCameraFile::create(file, std::static_pointer_cast<TWLFileSystemFolderItem>(self));
    children_->append(child);
    if (notify) notifyObservers({child}, {});
    return child;
}

void GenericWiredCameraFolder::removeChild(const std::shared_ptr<TWLFileSystemItem>& child, bool notify) {
    if (!children_) return;
    // Matched by catalog item, so child may be a different object from the one in the list. It
    // must not be a reference into children_ itself, because removeAt shifts the elements and the
    // notification below still uses it.
    const auto at = indexOfEqual(*children_, child);
    if (at < 0) return;
    children_->removeAt(at);
    if (notify) notifyObservers({}, {child});
}

// Does nothing when the folder no longer leads to a wired storage. The second cast is dynamic
// because shared_from_this yields a GenericWiredCameraFile, which isn't related to
// TWLFileSystemFolderItem by inheritance.
void GenericWiredCameraFolder::notifyObservers(const ItemList& added, const ItemList& removed) {
    auto wired = std::dynamic_pointer_cast<GenericWiredCameraFileStorage>(storage());
    if (!wired) return;
    wired->tellObservers(std::dynamic_pointer_cast<TWLFileSystemFolderItem>(shared_from_this()), added, removed);
}

void GenericWiredCameraFolder::fetchThumbnailWithPreflightBlock(Preflight p, DataDelivery d,
                                                                const platform::DispatchQueuePtr& q) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), q);
}
void GenericWiredCameraFolder::fetchEXIFMetadataWithPreflightBlock(Preflight p, MetadataDelivery d,
                                                                   const platform::DispatchQueuePtr& q) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), q);
}
// Goes to the video variant, so a refused preflight is reported as a cancellation here, unlike in
// the other fetches.
void GenericWiredCameraFolder::fetchVideoMetadataWithPreflightBlock(Preflight p, VideoMetadataDelivery d,
                                                                    const platform::DispatchQueuePtr& q) {
    folderVideoMetadata(shared_from_this(), std::move(p), std::move(d), q);
}
void GenericWiredCameraFolder::fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d,
                                                              const platform::DispatchQueuePtr& q) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), q);
}
// Chunk delivery and its queue are unnamed because no data is sent; preflight and completion still
// run on their own queues.
std::shared_ptr<platform::Progress> GenericWiredCameraFolder::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery,
    const platform::DispatchQueuePtr&, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    return folderStream(shared_from_this(), std::move(preflight), preflightQueue, std::move(completion), completeQueue);
}

// Root folder.

void GenericWiredCameraRootFolder::addTopLevelFolder(const platform::CameraItemPtr& folder) {
    // Skips a folder already known, so merge gets distinct items. The child list itself changes at
    // the next reload.
    if (!folders_.contains(folder)) folders_ << folder;
}

// Loads at once when the catalog is ready, telling observers as well; otherwise the request is
// parked until loadPendingChildren.
void GenericWiredCameraRootFolder::loadChildren(TWLErrorCompletion completionHandler) {
    auto storage = storage_.lock();
    if (!storage) return;
    if (storage->backingLoaded()) return reloadChildren(true, std::move(completionHandler));
    // Set while still waiting for the catalog, so the root already shows as loading.
    childrenLoading_ = true;
    pendingLoadCallbacks_ << std::move(completionHandler);
}

// To be called after setBackingLoaded(true), as setting that flag starts nothing by itself.
// Without parked requests it returns and the root stays unlisted.
void GenericWiredCameraRootFolder::loadPendingChildren() {
    auto storage = storage_.lock();
    if (!storage || !storage->backingLoaded() || pendingLoadCallbacks_.isEmpty()) return;
    // The list is emptied before the reload starts, so a second call can't run the same callbacks
    // again.
    auto callbacks = std::exchange(pendingLoadCallbacks_, {});
    // One reload serves the whole queue: three parked requests cause one merge and three
    // callbacks, in the order they were made. Null handlers were parked too, hence the test.
    reloadChildren(false, [callbacks](const std::optional<platform::Error>& e) {
        for (const auto& callback : callbacks)
            if (callback) callback(e);
    });
}

void GenericWiredCameraRootFolder::reloadChildren(bool notify, TWLErrorCompletion completion) {
    std::weak_ptr<TWLFileSystemFolderItem> asParent = std::static_pointer_cast<TWLFileSystemFolderItem>(shared_from_this());
    ItemList fresh;
    // Creates new folder objects even for known folders; merge then keeps the old ones and the new
    // duplicates are dropped.
    for (const auto& folder : folders_) fresh << GenericWiredCameraFolder::create(folder, asParent);
    childrenLoading_ = true;
    applyLoad<GenericWiredCameraRootFolder>(
        shared_from_this(), merge(children_, fresh), notify, std::move(completion),
        [](GenericWiredCameraRootFolder& f) -> std::optional<ItemList>& { return f.children_; },
        [](GenericWiredCameraRootFolder& f) {
            f.childrenLoaded_ = true;
            f.childrenLoading_ = false;
        });
}

void GenericWiredCameraRootFolder::notifyObservers(const ItemList& added, const ItemList& removed) {
    if (auto storage = storage_.lock()) storage->tellObservers(shared_from_this(), added, removed);
}

std::shared_ptr<TWLFileStorage> GenericWiredCameraRootFolder::storage() const { return storage_.lock(); }
// The root stands for no catalog item, so there is nothing to rate, remove or read. These three
// answer at once on the caller's thread, whereas the fetches below answer through a queue.
void GenericWiredCameraRootFolder::updateRatingTo(int64_t, TWLErrorCompletion c) {
    if (c) c(error(TWLErrorCode::NotAvailable));
}
void GenericWiredCameraRootFolder::removeFromDevice(TWLErrorCompletion c) {
    if (c) c(error(TWLErrorCode::NotAvailable));
}
void GenericWiredCameraRootFolder::loadMetadata(TWLErrorCompletion c) {
    if (c) c(error(TWLErrorCode::NotAvailable));
}
void GenericWiredCameraRootFolder::fetchThumbnailWithPreflightBlock(Preflight p, DataDelivery d) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), nullptr);
}
void GenericWiredCameraRootFolder::fetchThumbnailWithPreflightBlock(Preflight p, DataDelivery d,
                                                                    const platform::DispatchQueuePtr& q) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), q);
}
void GenericWiredCameraRootFolder::fetchEXIFMetadataWithPreflightBlock(Preflight p, MetadataDelivery d) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), nullptr);
}
void GenericWiredCameraRootFolder::fetchEXIFMetadataWithPreflightBlock(Preflight p, MetadataDelivery d,
                                                                       const platform::DispatchQueuePtr& q) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), q);
}
void GenericWiredCameraRootFolder::fetchVideoMetadataWithPreflightBlock(Preflight p, VideoMetadataDelivery d) {
    folderVideoMetadata(shared_from_this(), std::move(p), std::move(d), nullptr);
}
void GenericWiredCameraRootFolder::fetchVideoMetadataWithPreflightBlock(Preflight p, VideoMetadataDelivery d,
                                                                        const platform::DispatchQueuePtr& q) {
    folderVideoMetadata(shared_from_this(), std::move(p), std::move(d), q);
}
void GenericWiredCameraRootFolder::fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), nullptr);
}
void GenericWiredCameraRootFolder::fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d,
                                                                  const platform::DispatchQueuePtr& q) {
    folderFetch(shared_from_this(), std::move(p), std::move(d), q);
}
std::shared_ptr<platform::Progress> GenericWiredCameraRootFolder::streamItemWithPreflightBlock(StreamPreflight p,
                                                                                              ChunkDelivery,
                                                                                              StreamCompletion done) {
    return folderStream(shared_from_this(), std::move(p), nullptr, std::move(done), nullptr);
}
std::shared_ptr<platform::Progress> GenericWiredCameraRootFolder::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery,
    const platform::DispatchQueuePtr&, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    return folderStream(shared_from_this(), std::move(preflight), preflightQueue, std::move(completion), completeQueue);
}

// Storage.

std::shared_ptr<GenericWiredCameraFileStorage> GenericWiredCameraFileStorage::create(
    const platform::CameraItemPtr& topLevelFolder, const std::shared_ptr<GenericWiredCamera>& camera,
    TWLStorageSlot slot) {
    // Uses new because the constructor is private. The shared pointer must exist before setStorage
    // below, which takes a weak pointer from it.
    std::shared_ptr<GenericWiredCameraFileStorage> storage(new GenericWiredCameraFileStorage());
    storage->slot_ = slot;
    storage->camera_ = camera;
    storage->catalogProgress_ = std::make_shared<platform::Progress>();
    // A scale of 100 units that can be neither cancelled nor paused.
    storage->catalogProgress_->setTotalUnitCount(100);
    storage->catalogProgress_->setCancellable(false);
    storage->catalogProgress_->setPausable(false);
    storage->root_ = std::make_shared<GenericWiredCameraRootFolder>(topLevelFolder);
    // The root needs this link to learn whether the catalog is loaded and to reach the observers.
    // It is weak, because the storage already owns the root.
    storage->root_->setStorage(storage);
    return storage;
}

std::shared_ptr<TWLCamera> GenericWiredCameraFileStorage::camera() const { return camera_.lock(); }

// A fresh UUID per registration, so registering the same observer twice gives two entries that are
// removed separately.
QString GenericWiredCameraFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    observers_[token] = std::move(observer);
    return token;
}

// An observer gets up to two calls, first for additions and then for removals; an empty list
// causes no call.
void GenericWiredCameraFileStorage::tellObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                                  const ItemList& added, const ItemList& removed) {
    // The copy lets an observer register or unregister during the pass without upsetting the loop.
    // One that is removed midway is still called in this pass.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (!added.isEmpty()) observer(*this, folder, TWLFileSystemModificationOperation::Added, added);
        if (!removed.isEmpty()) observer(*this, folder, TWLFileSystemModificationOperation::Removed, removed);
    }
}

// Finds the folder object that holds an item by walking down the loaded tree by name. It starts no
// loads: a level not yet listed gives null, as does a name without a match.
std::shared_ptr<GenericWiredCameraFolder> GenericWiredCameraFileStorage::parentFolderItem(
    const platform::CameraItemPtr& item) const {
    if (!backingLoaded_) return nullptr;
    // "/A/B/c" becomes [A, B, c]; the empty piece before the first slash is skipped. Dropping the
    // last piece leaves [A, B], the folders to walk.
    QStringList pieces = cameraItemPath(item).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An item without a folder above it, such as "/c", has no folder object to return.
    if (pieces.size() < 2) return nullptr;
    pieces.removeLast();
    std::shared_ptr<TWLFileSystemFolderItem> current = root_;
    std::shared_ptr<GenericWiredCameraFolder> reached;
    for (const auto& piece : pieces) {
        const auto children = current->children();
        if (!current->childrenLoaded() || !children) return nullptr;
        std::shared_ptr<TWLFileSystemItem> match;
        for (const auto& child : *children) {
            const auto* file = dynamic_cast<const GenericWiredCameraFile*>(child.get());
            // The name's presence is tested first, so a nameless item isn't matched by the "(null
            // name)" text that cameraItemPath puts in its place. The first child with the name
            // wins.
            if (file && file->cameraItem()->name && *file->cameraItem()->name == piece) {
                match = child;
                break;
            }
        }
        // A match that is a plain file, or no match, becomes null here and ends the walk.
        reached = std::dynamic_pointer_cast<GenericWiredCameraFolder>(match);
        if (!reached) return nullptr;
        current = reached;
    }
    return reached;
}

// Takes a file out of the tree and tells the observers. If the folder isn't loaded nothing is
// done, as there is no list to correct.
void GenericWiredCameraFileStorage::removeItem(const platform::CameraItemPtr& file) {
    if (!backingLoaded_) return;
    auto folder = parentFolderItem(file);
    // children() returns a copy, so child below stays valid while removeChild alters the folder's
    // own list.
    const auto children = folder ? folder->children() : std::nullopt;
    if (!folder || !folder->childrenLoaded() || !children) return;
    for (const auto& child : *children) {
        const auto* item = dynamic_cast<const GenericWiredCameraFile*>(child.get());
        // Compares the catalog item pointers and returns at the first hit, so one entry at most is
        // removed per call.
        if (item && item->cameraItem() == file) return folder->removeChild(child, true);
    }
}

}  // namespace TarnwellCore
