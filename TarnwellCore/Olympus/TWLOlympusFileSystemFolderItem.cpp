/*
 * Represents a folder on the card whose children are unknown until a listing has been requested. A
 * load goes through the storage's slot queue, asks the camera for the folder's listing, compares
 * it with the children held before, and then publishes the result on the main queue, where
 * observers and the callback hear of it. A refresh repeats this down the tree for folders already
 * loaded. Requests that make sense only for files, such as thumbnails, metadata or streaming, are
 * answered with an error through the usual callbacks.
 */
#include "TarnwellCore/Olympus/TWLOlympusFileSystemFolderItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"
#include "TarnwellCore/Olympus/TWLOlympusWords.h"
#include "platform/foundation/Progress.h"

#include <QFileInfo>

namespace TarnwellCore {

namespace {
platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }
// A null queue from the caller stands for the main queue.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& queue) { return queue ? queue : mainQueue(); }
}  // namespace

TWLOlympusFileSystemFolderItem::TWLOlympusFileSystemFolderItem(const TWLOlympusFileListingLine& line,
                                                               const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent)
    : TWLOlympusFileSystemItem(line, parent) {}

std::shared_ptr<TWLOlympusFileSystemFolderItem> TWLOlympusFileSystemFolderItem::create(
    const TWLOlympusFileListingLine& line, const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent) {
    return std::shared_ptr<TWLOlympusFileSystemFolderItem>(new TWLOlympusFileSystemFolderItem(line, parent));
}

// The cast is unchecked; it holds because create() makes this object as a folder.
std::shared_ptr<TWLOlympusFileSystemFolderItem> TWLOlympusFileSystemFolderItem::sharedFolder() {
    return std::static_pointer_cast<TWLOlympusFileSystemFolderItem>(shared_from_this());
}

// None means not listed yet, while an empty list means the folder was listed and had nothing in
// it.
std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> TWLOlympusFileSystemFolderItem::children() const {
    if (!children_) return std::nullopt;
    QList<std::shared_ptr<TWLFileSystemItem>> items;
    for (const auto& child : *children_) items << child;
    return items;
}

void TWLOlympusFileSystemFolderItem::notifyObservers(TWLFileSystemModificationOperation operation,
                                                     const QList<std::shared_ptr<TWLOlympusFileSystemItem>>& items) {
    const auto storage = olympusStorage();
    if (!storage) return;
    QList<std::shared_ptr<TWLFileSystemItem>> changed;
    for (const auto& item : items) changed << item;
    // This is a copy of the registry, so an observer may add or remove observers while it is being
    // called.
    const auto observers = storage->fileSystemObservers();
    for (const auto& observer : observers) observer(*storage, sharedFolder(), operation, changed);
}

// Lists the folder and replaces children_ only when the listing succeeds; a failed request leaves
// the former list in place. With notify set, observers hear of the differences before the callback
// runs. The callback is optional and is called on the main queue.
void TWLOlympusFileSystemFolderItem::loadChildrenAndNotify(bool notify, TWLErrorCompletion callback) {
    const auto storage = olympusStorage();
    if (!storage) {
        if (callback) mainQueue()->async([callback] { callback(failure(TWLErrorCode::NotConnected)); });
        return;
    }
    childrenLoading_ = true;
    // The comparison uses the children as they were when the load was asked for, not when the
    // answer arrives.
    const auto oldChildren = children_.value_or(QList<std::shared_ptr<TWLOlympusFileSystemItem>>{});
    auto self = sharedFolder();
    storage->ensureCameraIsUsingCorrectSlotThen([self, notify, callback, oldChildren, storage](
                                                    const auto&, TWLOlympusRequestHandler& handler, auto completion) {
        const auto service = storage->olympusCamera() ? storage->olympusCamera()->olympusService() : nullptr;
        if (!service) {
            // Each way out of this block calls completion, which tells the slot queue that this
            // folder's work is done.
            completion();
            self->childrenLoading_ = false;
            if (callback) mainQueue()->async([callback] { callback(failure(TWLErrorCode::NotConnected)); });
            return;
        }
        handler.performRequest(QString::fromLatin1(TWLOlympusEndpointGetImageList), *service,
                               {{QString::fromLatin1(TWLOlympusPathParameter), self->filePath()}},
                               [self, notify, callback, oldChildren, completion](const auto& error, const auto&,
                                                                                 const std::optional<QByteArray>& body) {
            // A 404 is the listing of an empty folder.
            if (error && error->userInfo.value(QStringLiteral("PTPResponseCode")).toInt() != 404) {
                completion();
                mainQueue()->async([self, callback] {
                    self->childrenLoading_ = false;
                    if (callback) callback(failure(TWLErrorCode::Generic));
                });
                return;
            }
            // Old children A and B against a listing of B and C give children B and C, added C,
            // and remaining A, which is what has vanished from the card.
            QList<std::shared_ptr<TWLOlympusFileSystemItem>> children, added, remaining = oldChildren;
            for (const auto& line : QString::fromUtf8(body.value_or(QByteArray())).split(QLatin1Char('\n'))) {
                // Lines that yield no item are skipped, including the empty piece after a final
                // line break.
                const auto item = TWLOlympusFileSystemItem::fromFileListLine(line, self);
                if (!item) continue;
                const auto old = std::find_if(oldChildren.begin(), oldChildren.end(), [&](const auto& o) { return o->isEqual(*item); });
                if (old != oldChildren.end()) {
                    // The existing object is kept rather than the new one, so a subfolder retains
                    // its own loaded children and pointers held elsewhere still refer to the item
                    // in the tree.
                    children << *old;
                } else {
                    children << item;
                    added << item;
                }
                remaining.removeIf([&](const auto& o) { return o->isEqual(*item); });
            }
            // Nothing more is needed from the camera, so the slot is given up before the results
            // are handed to the main queue.
            completion();
            mainQueue()->async([self, notify, callback, children, added, remaining] {
                // The new state is set before anyone is told, so an observer or callback that asks
                // for the children sees the new list and a finished load.
                self->children_ = children;
                self->childrenLoading_ = false;
                self->childrenLoaded_ = true;
                if (notify) {
                    // Operation 1 goes with items that appeared and 2 with items that are gone;
                    // noteItemsDeleted also uses 2. Empty lists are not announced.
                    if (!added.isEmpty()) self->notifyObservers(TWLFileSystemModificationOperation(1), added);
                    if (!remaining.isEmpty()) self->notifyObservers(TWLFileSystemModificationOperation(2), remaining);
                }
                if (callback) callback(std::nullopt);
            });
        });
    });
}

// Does nothing for a folder that was not loaded or is loading at the moment. Subfolders are
// visited only after this folder's own load has ended, so one that has vanished from the new
// listing is not asked for again, and one never opened stays unloaded.
void TWLOlympusFileSystemFolderItem::updateLoadedChildren() {
    if (!childrenLoaded() || childrenLoading()) return;
    auto self = sharedFolder();
    loadChildrenAndNotify(true, [self](const auto&) {
        const auto children = self->children_.value_or(QList<std::shared_ptr<TWLOlympusFileSystemItem>>{});
        for (const auto& child : children)
            if (const auto folder = std::dynamic_pointer_cast<TWLOlympusFileSystemFolderItem>(child);
                folder && folder->childrenLoaded() && !folder->childrenLoading())
                folder->updateLoadedChildren();
    });
}

// Updates the tree after a deletion without asking the camera for a new listing. Observers are
// told even if this folder's children were never loaded.
void TWLOlympusFileSystemFolderItem::noteItemsDeleted(const QList<std::shared_ptr<TWLOlympusFileSystemItem>>& items) {
    if (children_)
        children_->removeIf([&](const auto& child) {
            return std::any_of(items.begin(), items.end(), [&](const auto& item) { return child->isEqual(*item); });
        });
    notifyObservers(TWLFileSystemModificationOperation(2), items);
}

// Answers only from loaded children. "P1010001.ORF" matches "P1010001.JPG" or "P1010001.jpg": the
// extension is compared without regard to case, but the base name must match exactly. Just the
// last extension is cut, so "a.b.ORF" needs "a.b.JPG".
bool TWLOlympusFileSystemFolderItem::containsJPEGImageCorrespondingToFileNamed(const QString& name) const {
    if (name.isEmpty() || !children_) return false;
    const QString base = QFileInfo(name).completeBaseName();
    return std::any_of(children_->begin(), children_->end(), [&](const auto& child) {
        const QFileInfo info(child->name());
        return info.suffix().compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0 && info.completeBaseName() == base;
    });
}

void TWLOlympusFileSystemFolderItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    // Answers at once on the caller's thread, unlike the fetch methods below, which deliver
    // through a queue.
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

void TWLOlympusFileSystemFolderItem::removeFromDevice(TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

void TWLOlympusFileSystemFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                      const platform::DispatchQueuePtr& queue) {
    // The preflight runs before this method returns, on the caller's thread; only the delivery
    // moves to the queue.
    if (preflight) preflight(*this);
    orMain(queue)->async([self = shared_from_this(), delivery] {
        if (delivery) delivery(*self, failure(TWLErrorCode::NoThumbnail), {});
    });
}

void TWLOlympusFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                    const platform::DispatchQueuePtr& queue) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), queue);
}

void TWLOlympusFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                         const platform::DispatchQueuePtr& queue) {
    // Here the preflight runs on the queue too, directly before the delivery.
    orMain(queue)->async([self = shared_from_this(), preflight, delivery] {
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, failure(TWLErrorCode::NotAvailable), {});
    });
}

// Goes through the steps of a stream without sending a chunk: preflight on its queue, then
// completion with an error on the other. The progress returned has no units and can be neither
// cancelled nor paused.
std::shared_ptr<platform::Progress> TWLOlympusFileSystemFolderItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery,
    const platform::DispatchQueuePtr&, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(0);
    progress->setCancellable(false);
    progress->setPausable(false);
    const auto completeOn = orMain(completeQueue);
    orMain(preflightQueue)->async([self = shared_from_this(), preflight, completion, completeOn] {
        // Whatever the preflight returns is handed on to the completion; without a preflight that
        // is an invalid QVariant.
        const QVariant context = preflight ? preflight(*self) : QVariant();
        completeOn->async([self, completion, context] {
            if (completion) completion(*self, failure(TWLErrorCode::NotAvailable), context);
        });
    });
    return progress;
}

}  // namespace TarnwellCore
