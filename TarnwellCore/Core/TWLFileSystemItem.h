/*
 * Declares what a stored item offers: plain attributes to read, changes that report through an
 * error completion, and content that arrives through blocks. A fetch asks its preflight block
 * first, then hands the item, an optional error and the result to the delivery block. Streaming
 * splits this further: the preflight's context travels with each chunk, each chunk's answer
 * decides whether the next one follows, and a separate completion ends the run.
 */
#pragma once
// A file (or folder) on a camera's storage. Fetches whose preflight block
// answers false deliver nothing; delivery is on the main queue unless a
// queue is given.

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "TarnwellCore/Core/TWLFileStreamInstruction.h"
#include "TarnwellCore/Core/TWLFileSystemItemMutableRatingType.h"
#include "TarnwellCore/Core/TWLVideoMetadata.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>
#include <QVariantMap>

namespace TarnwellCore {

class TWLFileStorage;
// The folder type derives from the class below and its header includes this one, so including that
// header here would be circular; the declaration is enough for a shared pointer return type.
class TWLFileSystemFolderItem;

// Blocks receive the item as a plain reference, which does not extend its life, so code that keeps
// the item after the call needs a shared pointer of its own.
class TWLFileSystemItem {
public:
    using Preflight = std::function<bool(TWLFileSystemItem& item)>;
    using DataDelivery = std::function<void(TWLFileSystemItem& item, const std::optional<platform::Error>& error,
                                            const QByteArray& data)>;
    using MetadataDelivery = std::function<void(TWLFileSystemItem& item, const std::optional<platform::Error>& error,
                                                const QVariantMap& metadata)>;
    using VideoMetadataDelivery = std::function<void(TWLFileSystemItem& item, const std::optional<platform::Error>& error,
                                                     const std::shared_ptr<TWLVideoMetadata>& metadata)>;
    // Streaming: the preflight gives a context handed to every chunk and to the completion.
    using StreamPreflight = std::function<QVariant(TWLFileSystemItem& item)>;
    using ChunkDelivery = std::function<TWLFileStreamInstruction(TWLFileSystemItem& item, const QByteArray& chunk,
                                                                 const QVariant& context)>;
    using StreamCompletion = std::function<void(TWLFileSystemItem& item, const std::optional<platform::Error>& error,
                                                const QVariant& context)>;

    virtual ~TWLFileSystemItem() = default;

    virtual bool metadataLoaded() const = 0;
    virtual QString name() const = 0;
    // 64 bits wide, so a file of 4294967296 bytes (4 GiB) keeps its size, where 32 bits would wrap
    // to 0.
    virtual uint64_t size() const = 0;
    // The camera's identifier of the item: a PTP object handle or a path.
    virtual QVariant handle() const = 0;
    virtual bool isProtected() const = 0;
    virtual QDateTime dateCreated() const = 0;
    virtual int64_t rating() const = 0;
    // Lets a caller check before updateRatingTo: None means the rating cannot be changed.
    virtual TWLFileSystemItemMutableRatingType ratingMutationType() const = 0;
    virtual void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) = 0;
    // Folders hand out shared pointers to their children, so an implementation that also stored
    // this link as a shared pointer would form a cycle that is never freed.
    virtual std::shared_ptr<TWLFileSystemFolderItem> parent() const = 0;
    virtual std::shared_ptr<TWLFileStorage> storage() const = 0;
    virtual bool isKnownImageType() const = 0;
    virtual bool isKnownVideoType() const = 0;
    virtual void removeFromDevice(TWLErrorCompletion completionHandler) = 0;
    virtual bool removalRemovesPairedItems() const = 0;
    virtual void loadMetadata(TWLErrorCompletion completionHandler) = 0;
    virtual void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) = 0;
    // Both overloads are pure virtual, so an implementation supplies both; overriding one alone
    // hides the other for calls made through the derived type.
    virtual void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                  const platform::DispatchQueuePtr& deliveryQueue) = 0;
    virtual void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) = 0;
    virtual void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                     const platform::DispatchQueuePtr& deliveryQueue) = 0;
    virtual void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) = 0;
    virtual void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                      const platform::DispatchQueuePtr& deliveryQueue) = 0;
    // Uses the same delivery type as the thumbnail fetch, and nothing in the arguments tells which
    // fetch ran, so a block shared by both must track that itself.
    virtual void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) = 0;
    virtual void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                const platform::DispatchQueuePtr& deliveryQueue) = 0;
    // All blocks on the main queue.
    virtual std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                             ChunkDelivery chunkDelivery,
                                                                             StreamCompletion completion) = 0;
    // Chunks in file order; Cancel stops; the completion runs exactly once,
    // with no error when the whole file was delivered. The progress counts bytes.
    virtual std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) = 0;
};

}  // namespace TarnwellCore
