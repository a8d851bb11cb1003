/*
 * Answers folder and item requests without contacting a camera. The two loads, the rating change
 * and the removal call their handler at once, on the caller's stack, while the fetches and the
 * stream put their callbacks on queues. The short fetch and stream overloads hand over to the long
 * ones with the main queue. Thumbnail, preview and EXIF fetches then share deliverData(); the
 * video fetch and the stream queue blocks of their own. Those blocks hold a shared pointer to the
 * item, so it outlives its pending answers.
 */
#include "TarnwellCore/UtilityHelpers/VirtualFileStorageFolderItem.h"

#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore {

namespace {

// The error shared by the rating change, the removal, deliverData() and the stream; the video
// fetch picks its own codes.
platform::Error notAvailable() {
    return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable);
}

}  // namespace

// Takes no ownership of parent or storage, so the caller must keep both alive elsewhere.
VirtualFileStorageFolderItem::VirtualFileStorageFolderItem(const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                                           const std::shared_ptr<TWLFileStorage>& storage,
                                                           const QString& name)
    : m_parent(parent), m_storage(storage), m_name(name) {}

QVariant VirtualFileStorageFolderItem::handle() const {
    // Tests for null, not for empty: a null name gives an invalid QVariant, an empty but non-null
    // one still gives a valid handle.
    return m_name.isNull() ? QVariant() : QVariant(m_name);
}

// Succeeds without touching m_children, so children() may still be std::nullopt afterwards. The
// handler is called without a test and must be set.
void VirtualFileStorageFolderItem::loadChildren(TWLErrorCompletion completionHandler) {
    completionHandler(std::nullopt);
}

void VirtualFileStorageFolderItem::loadMetadata(TWLErrorCompletion completionHandler) {
    completionHandler(std::nullopt);
}

// The requested rating is ignored and m_rating stays as it was; setRating() is the way to change
// it.
void VirtualFileStorageFolderItem::updateRatingTo(int64_t, TWLErrorCompletion completionHandler) {
    completionHandler(notAvailable());
}

// Reports the error and changes nothing: the folder keeps its parent and its children.
void VirtualFileStorageFolderItem::removeFromDevice(TWLErrorCompletion completionHandler) {
    completionHandler(notAvailable());
}

// Runs preflight and then delivery in one block, which fixes their order. What preflight returns
// is not looked at: delivery gets the error and empty bytes either way. An empty callback is
// skipped.
void VirtualFileStorageFolderItem::deliverData(Preflight preflight, DataDelivery delivery,
                                               const platform::DispatchQueuePtr& deliveryQueue) {
    // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns the item.
    // Holding self lets the caller drop the folder before the queue reaches this block.
    deliveryQueue->async([self = shared_from_this(), preflight = std::move(preflight), delivery = std::move(delivery)] {
        if (preflight) {
            preflight(*self);
        }
        if (delivery) {
            delivery(*self, notAvailable(), QByteArray());
        }
    });
}

void VirtualFileStorageFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void VirtualFileStorageFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                    const platform::DispatchQueuePtr& deliveryQueue) {
    deliverData(std::move(preflight), std::move(delivery), deliveryQueue);
}

void VirtualFileStorageFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void VirtualFileStorageFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                  const platform::DispatchQueuePtr& deliveryQueue) {
    deliverData(std::move(preflight), std::move(delivery), deliveryQueue);
}

void VirtualFileStorageFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void VirtualFileStorageFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                       const platform::DispatchQueuePtr& deliveryQueue) {
    // Wraps the metadata callback in the shape deliverData() expects, dropping the bytes and
    // passing an empty map instead. The wrapper itself is never empty, so the test for a missing
    // callback has to be made inside it.
    deliverData(std::move(preflight),
                [delivery = std::move(delivery)](TWLFileSystemItem& item, const std::optional<platform::Error>& error,
                                                 const QByteArray&) {
                    if (delivery) {
                        delivery(item, error, QVariantMap());
                    }
                },
                deliveryQueue);
}

void VirtualFileStorageFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), platform::DispatchQueue::main());
}

void VirtualFileStorageFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                        const platform::DispatchQueuePtr& deliveryQueue) {
    deliveryQueue->async([self = shared_from_this(), preflight = std::move(preflight), delivery = std::move(delivery)] {
        // A missing preflight counts as consent. If preflight returns false the error is
        // CancelledByUser; if it returns true, or there is none, the error is NoMetadata. The
        // metadata pointer is null in both cases.
        const bool wanted = !preflight || preflight(*self);
        if (delivery) {
            delivery(*self,
                     TWLError::errorWithTWLErrorCode(wanted ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser),
                     nullptr);
        }
    });
}

std::shared_ptr<platform::Progress> VirtualFileStorageFolderItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                               ChunkDelivery chunkDelivery,
                                                                                               StreamCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

// The chunk callback and its queue are left unnamed because no chunk is ever delivered; the stream
// goes from preflight straight to its completion with an error.
std::shared_ptr<platform::Progress> VirtualFileStorageFolderItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery,
    const platform::DispatchQueuePtr&, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    // Set up before the block is queued, so the callbacks cannot run before the progress is ready:
    // zero units, and neither cancellable nor pausable.
    progress->setTotalUnitCount(0);
    progress->setCancellable(false);
    progress->setPausable(false);
    preflightQueue->async([self = shared_from_this(), preflight = std::move(preflight), completion = std::move(completion),
                           completeQueue] {
        if (preflight) {
            preflight(*self);
        }
        // Queued from inside the preflight block, so completion cannot start before preflight has
        // returned, even when the two queues differ.
        completeQueue->async([self, completion] {
            if (completion) {
                completion(*self, notAvailable(), QVariant());
            }
        });
    });
    return progress;
}

}  // namespace TarnwellCore
