/*
 * Loads a folder's children from the camera and keeps the list in step with later object events.
 * loadChildren() fetches the handles, then one object's info after another, and merges the result
 * into the current list so that known items keep their identity. The event methods act once
 * childrenLoaded_ is set and return what changed, which the storage uses to notify observers.
 * Operations that make sense for files alone are refused, though preflight blocks still run and
 * errors go through the same callbacks as for a file.
 */
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemFolderItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

namespace {
constexpr quint16 responseOK = 0x2001;
constexpr quint16 noValidObjectInfo = 0x2015;
// Turns a camera's response code into an error in the Nikon domain.
platform::Error cameraError(quint16 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Nikon); }
// Little-endian, without a bounds check; callers make sure that four bytes remain.
quint32 u32At(QByteArrayView d, qsizetype at) {
    return quint32(quint8(d[at])) | (quint32(quint8(d[at + 1])) << 8) | (quint32(quint8(d[at + 2])) << 16) |
           (quint32(quint8(d[at + 3])) << 24);
}
// Gives 0 when the handle cannot be read as a number.
quint32 handleOf(const std::shared_ptr<TWLFileSystemItem>& item) { return item->handle().toUInt(); }
}  // namespace

// Returned in a shared_ptr because loading, events and the fetch methods call shared_from_this().
std::shared_ptr<TWLNikonFileSystemFolderItem> TWLNikonFileSystemFolderItem::make() {
    return std::shared_ptr<TWLNikonFileSystemFolderItem>(new TWLNikonFileSystemFolderItem());
}

TWLNikonFileSystemFolderItem::~TWLNikonFileSystemFolderItem() {
    // Passes `this` so the storage can tell this folder from a newer one under the same handle.
    // The storage may already be gone, in which case there is no register to clean.
    if (auto storage = folderStorage_.lock()) storage->unregisterFolder(this, objectHandle());
}

std::shared_ptr<TWLFileStorage> TWLNikonFileSystemFolderItem::storage() const {
    // The folder's own link wins; the base class's lookup is the fallback when that link is unset
    // or expired.
    if (auto s = folderStorage_.lock()) return s;
    return TWLNikonFileSystemItem::storage();
}

void TWLNikonFileSystemFolderItem::sortChildren() {
    if (!children_) return;
    // Stable, so names that differ only in case keep their relative order.
    std::stable_sort(children_->begin(), children_->end(), [](const auto& a, const auto& b) {
        return a->name().compare(b->name(), Qt::CaseInsensitive) < 0;
    });
}

// Runs as a chain of replies: the handle list first, then next() once per handle, then merge().
// Each step starts from the previous reply, so the method returns long before the children are
// there, and the completion reports the outcome.
void TWLNikonFileSystemFolderItem::loadChildren(TWLErrorCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    auto finish = [completion](std::optional<platform::Error> error) {
        if (completion) completion(error);
    };
    // Checked before childrenLoading_ is set, so a refusal here leaves the folder's state
    // untouched.
    if (cameraIsRecording()) return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::VideoRecordingInProgress));
    // Falls back to the storage's camera when the item itself has no link to one.
    const auto camera = this->camera() ? this->camera() : (nikonStorage() ? nikonStorage()->nikonCamera() : nullptr);
    const auto storage = nikonStorage();
    if (!camera || !storage) return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
    childrenLoading_ = true;
    // Captured by the callbacks below, so the folder lives until the camera has answered.
    auto self = std::static_pointer_cast<TWLNikonFileSystemFolderItem>(shared_from_this());
    const auto device = camera->device();
    DataWriter p;
    p.writeU32(storage->storageId()).writeU32(0).writeU32(listingHandle());
    device->sendPTPCommand(0x1007, p.take(), [self, camera, finish](const std::optional<platform::Error>& error,
                                                                     const std::optional<TWLPTPMessage>& response) {
        if (error) return finish(error);
        // A missing response has no code of its own, so it is reported as noValidObjectInfo.
        if (!response || response->responseCode() != responseOK)
            return finish(response ? cameraError(response->responseCode()) : cameraError(noValidObjectInfo));
        const QByteArray data = response->dataPhase().value_or(QByteArray());
        // No data at all is an error, while a count of 0 is a valid answer for an empty folder.
        if (data.isEmpty()) return finish(cameraError(noValidObjectInfo));
        auto handles = std::make_shared<QList<quint32>>();
        // The first four bytes give the count, and reading stops at the count or at the end of the
        // data, whichever comes first. A count of 3 in 12 bytes yields the two handles at 4 and 8.
        if (data.size() >= 4)
            for (qsizetype at = 4; handles->size() < qsizetype(u32At(data, 0)) && at + 4 <= data.size(); at += 4)
                handles->append(u32At(data, at));
        // Shared, because the list has to survive from one reply to the next.
        auto loaded = std::make_shared<QList<std::shared_ptr<TWLNikonFileSystemItem>>>();
        // One GetObjectInfo at a time, then the merge.
        auto next = std::make_shared<std::function<void()>>();
        // The function must not hold itself strongly: that cycle would never be freed. The strong
        // reference lives in the pending reply instead and goes away with the last one.
        std::weak_ptr<std::function<void()>> weakNext = next;
        // The single end point of the per-object chain, reached on success and on failure alike.
        // The partial list in `loaded` is used on success only.
        auto merge = [self, loaded, finish](std::optional<platform::Error> error) {
            if (!error) {
                // Indexed by handle to find the items the folder already shows.
                QHash<quint32, std::shared_ptr<TWLFileSystemItem>> current;
                for (const auto& child : self->children_.value_or(QList<std::shared_ptr<TWLFileSystemItem>>()))
                    current.insert(handleOf(child), child);
                QList<std::shared_ptr<TWLFileSystemItem>> merged;
                for (const auto& item : *loaded) {
                    // Keeps the item others may already hold and discards the new one. A current
                    // child missing from the camera's list is not carried over.
                    if (auto existing = current.value(item->objectHandle())) {
                        merged.append(existing);
                        continue;
                    }
                    merged.append(item);
                    if (auto folder = std::dynamic_pointer_cast<TWLNikonFileSystemFolderItem>(item)) {
                        // A new folder needs its storage link and a register entry, or events for
                        // objects inside it would not reach it.
                        folder->setStorage(self->nikonStorage());
                        if (auto storage = self->nikonStorage()) storage->registerFolder(folder);
                    }
                }
                self->children_ = merged;
                self->sortChildren();
            }
            // A load that failed part-way keeps the children the folder had;
            // a first load ends with none.
            if (!self->children_) self->children_ = QList<std::shared_ptr<TWLFileSystemItem>>();
            // Also set after a failure, so added and removed events are applied from here on.
            self->childrenLoaded_ = true;
            self->childrenLoading_ = false;
            // Last, so that the completion sees the final children and flags and may start another
            // load.
            finish(error);
        };
        *next = [self, camera, handles, loaded, weakNext, merge] {
            // Covers both an empty folder and the moment after the last handle.
            if (handles->isEmpty()) return merge(std::nullopt);
            const quint32 handle = handles->takeFirst();
            // Succeeds because whoever is running this function holds a strong reference: `next`
            // for the first call, `again` for the later ones.
            auto again = weakNext.lock();
            camera->device()->sendPTPCommand(
                0x1008, DataWriter().writeU32(handle).take(),
                [self, camera, handle, loaded, again, merge](const std::optional<platform::Error>& error,
                                                             const std::optional<TWLPTPMessage>& response) {
                    // The first failure ends the whole load; the remaining handles are not asked
                    // for.
                    if (error) return merge(error);
                    if (!response || response->responseCode() != responseOK)
                        return merge(response ? cameraError(response->responseCode()) : cameraError(noValidObjectInfo));
                    const auto item = TWLNikonFileSystemItem::initWithHandle(
                        handle, response->dataPhase().value_or(QByteArray()), self, camera);
                    // Info that cannot be turned into an item counts as a failure of the load, not
                    // as a gap in the list.
                    if (!item) return merge(cameraError(noValidObjectInfo));
                    loaded->append(item);
                    (*again)();
                });
        };
        (*next)();
    });
}

QList<std::shared_ptr<TWLFileSystemItem>> TWLNikonFileSystemFolderItem::handleObjectsAddedEventWithPayloads(
    const QHash<quint32, QByteArray>& payloads) {
    QList<std::shared_ptr<TWLFileSystemItem>> added;
    // Without a loaded list there is nothing to add to; a later load asks the camera for the full
    // list.
    if (!childrenLoaded_) return added;
    QSet<quint32> present;
    for (const auto& child : children_.value_or(QList<std::shared_ptr<TWLFileSystemItem>>())) present.insert(handleOf(child));
    auto self = std::static_pointer_cast<TWLNikonFileSystemFolderItem>(shared_from_this());
    const auto camera = this->camera() ? this->camera() : (nikonStorage() ? nikonStorage()->nikonCamera() : nullptr);
    for (auto it = payloads.begin(); it != payloads.end(); ++it) {
        if (present.contains(it.key())) continue;  // already listed: no second copy
        // A payload that yields no item is passed over and the rest still go in.
        if (auto item = TWLNikonFileSystemItem::initWithHandle(it.key(), it.value(), self, camera)) {
            if (auto folder = std::dynamic_pointer_cast<TWLNikonFileSystemFolderItem>(item)) folder->setStorage(nikonStorage());
            added.append(item);
            present.insert(it.key());
        }
    }
    // Leaves the list unsorted and untouched; the storage takes the empty result as a sign not to
    // notify.
    if (added.isEmpty()) return added;
    if (!children_) children_ = QList<std::shared_ptr<TWLFileSystemItem>>();
    children_->append(added);
    // Sorts the folder's list alone. `added` goes back in the hash's iteration order, which is
    // unspecified.
    sortChildren();
    return added;
}

void TWLNikonFileSystemFolderItem::handleObjectInfoChangedEventWithHandle(quint32 handle, const PTPObjectInfo& info,
                                                                          QByteArrayView strings) {
    // Before a load there are no items to refresh.
    if (!childrenLoaded_ || !children_) return;
    for (const auto& child : *children_)
        if (handleOf(child) == handle) {
            if (auto item = std::dynamic_pointer_cast<TWLNikonFileSystemItem>(child))
                item->handleObjectInfoChangedEventWithHandle(handle, info, strings);
            // A handle appears once among the children, so the search can stop.
            return;
        }
}

QList<std::shared_ptr<TWLFileSystemItem>> TWLNikonFileSystemFolderItem::handleObjectsRemovedWithHandles(
    const QList<quint32>& handles) {
    QList<std::shared_ptr<TWLFileSystemItem>> removed;
    if (!childrenLoaded_ || !children_) return removed;
    QList<std::shared_ptr<TWLFileSystemItem>> kept;
    // Splits the children and keeps their order. With children 1, 2, 3 and handles 2 and 9,
    // `removed` gets 2, `kept` gets 1 and 3, and 9 is ignored. The returned pointers keep removed
    // items alive while observers are told.
    for (const auto& child : *children_) (handles.contains(handleOf(child)) ? removed : kept).append(child);
    children_ = kept;
    return removed;
}

// ---- Refused for a folder

void TWLNikonFileSystemFolderItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    // Runs directly, before the call returns, and not through a queue.
    if (completion) completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void TWLNikonFileSystemFolderItem::removeFromDevice(TWLErrorCompletion completion) {
    if (completion) completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void TWLNikonFileSystemFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                    const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // The preflight runs at once on the caller's thread; the error alone goes through the queue.
    if (preflight) preflight(*self);
    if (delivery) queue->async([self, delivery] { delivery(*self, TWLError::errorWithTWLErrorCode(TWLErrorCode::NoThumbnail), {}); });
}

void TWLNikonFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                       const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // Here both blocks run on the queue, the preflight first, so neither is called before the work
    // is queued.
    queue->async([self, preflight, delivery] {
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable), {});
    });
}

void TWLNikonFileSystemFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                        const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    queue->async([self, preflight, delivery] {
        if (preflight) preflight(*self);
        // No metadata object accompanies the error, so the receiver gets a null pointer.
        if (delivery) delivery(*self, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable), nullptr);
    });
}

void TWLNikonFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                  const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    queue->async([self, preflight, delivery, queue] {
        if (preflight) preflight(*self);
        // Queued a second time, so the preflight's block finishes first and work already waiting
        // on the queue may run in between.
        if (delivery) queue->async([self, delivery] { delivery(*self, cameraError(0x2009), {}); });
    });
}

// Sends no chunks, and the chunk callback and its queue are left unnamed. The preflight still
// runs, since the value it returns is the context the completion expects.
std::shared_ptr<platform::Progress> TWLNikonFileSystemFolderItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery, const platform::DispatchQueuePtr&,
    StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    // No units, no cancelling and no pausing: there is no transfer for the caller to control.
    progress->setTotalUnitCount(0);
    progress->setCancellable(false);
    progress->setPausable(false);
    auto self = shared_from_this();
    preflightQueue->async([self, preflight, completion, completeQueue] {
        // Without a preflight the completion receives an invalid QVariant as its context.
        const QVariant context = preflight ? preflight(*self) : QVariant();
        // Queued from inside the preflight block, so the completion comes after the preflight even
        // when the two queues differ.
        if (completion)
            completeQueue->async([self, completion, context] {
                completion(*self, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable), context);
            });
    });
    return progress;
}

}  // namespace TarnwellCore
