/*
 * Presents a camera's content listing as a folder item with no parent, size or handle of its own.
 * Loading is split over private helpers: requester() supplies the function that sends a request,
 * requestContentItems() carries the entries gathered so far and a final callback in its
 * parameters, and finishListing() takes the collected entries. The outcome is kept in children_,
 * next to two flags that tell a load in progress from a finished one. Callers read children_
 * through the accessors and should look at the flags to interpret an empty list.
 */
#pragma once
// The one folder of a Sony HTTP camera's card: the content list of its
// "avContent" service, read in pages of 100 and merged into the previous
// listing so that items that stay keep their objects. Main thread.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"

#include <QJsonObject>

namespace TarnwellCore {

class TWLSonyFileStorage;
class TWLSonyFileSystemItem;

// Instances must be owned by a shared_ptr, because shared_from_this() throws std::bad_weak_ptr on
// an object that has no such owner.
class TWLSonyRootDirectory : public TWLFileSystemFolderItem, public std::enable_shared_from_this<TWLSonyRootDirectory> {
public:
    // Together with the cap below this bounds a listing at 100000 / 100 = 1000 pages; a count of
    // 250 fits in three, the last holding 50.
    static constexpr qint64 pageSize = 100;
    // A camera's count above this is read only that far.
    static constexpr qint64 maximumContentCount = 100000;

    // The constructor is private, so outside code has to come through here and receives an object
    // that already has its shared owner.
    static std::shared_ptr<TWLSonyRootDirectory> create(const std::shared_ptr<TWLSonyFileStorage>& storage);

    // TWLFileSystemFolderItem
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override;
    // Returns children_ without consulting the flags, so an empty list can mean an empty card or a
    // listing not yet loaded; childrenLoaded() tells them apart. QList is implicitly shared, so
    // the copy is cheap and later changes to the member don't alter it.
    QList<std::shared_ptr<TWLSonyFileSystemItem>> sonyChildren() const { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    void loadChildren(TWLErrorCompletion completionHandler) override;
    void loadChildrenAndNotify(bool notify, TWLErrorCompletion callback);
    void noteItemDeleted(const std::shared_ptr<TWLSonyFileSystemItem>& item);

    // TWLFileSystemItem
    bool metadataLoaded() const override { return true; }
    QString name() const override;
    uint64_t size() const override { return 0; }
    // An invalid QVariant, so code that works on handles must test isValid() before it treats this
    // item like a file.
    QVariant handle() const override { return {}; }
    bool isProtected() const override { return true; }
    QDateTime dateCreated() const override { return {}; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType::None; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    // Null ends a walk up the tree: this is the top item.
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return nullptr; }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return false; }
    bool isKnownVideoType() const override { return false; }
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return false; }
    void loadMetadata(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                             const platform::DispatchQueuePtr& queue) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                              const platform::DispatchQueuePtr& queue) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight, ChunkDelivery chunkDelivery,
                                                                     StreamCompletion completion) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                     const platform::DispatchQueuePtr& preflightQueue,
                                                                     ChunkDelivery chunkDelivery,
                                                                     const platform::DispatchQueuePtr& deliveryQueue,
                                                                     StreamCompletion completion,
                                                                     const platform::DispatchQueuePtr& completeQueue) override;

private:
    explicit TWLSonyRootDirectory(const std::shared_ptr<TWLSonyFileStorage>& storage) : storage_(storage) {}
    using Request = std::function<void(const QJsonObject& request,
                                       std::function<void(const std::optional<platform::Error>&, const std::optional<QJsonObject>&)>)>;
    Request requester() const;
    // The partial list travels by value as a parameter, so a pending reply can own the state it
    // needs without a member for half-read listings.
    void requestContentItems(const Request& send, const QString& source, qint64 total, QList<QJsonObject> items,
                             std::function<void(const std::optional<platform::Error>&, const QList<QJsonObject>&)> then);
    void finishListing(const QList<QJsonObject>& entries, bool notify);
    void failFetch(Preflight preflight, std::function<void(const std::optional<platform::Error>&)> deliver,
                   TWLErrorCode whenWanted, const platform::DispatchQueuePtr& queue);

    // Weak, so this folder doesn't keep the storage alive, and no ownership cycle arises if the
    // storage holds its root. It must be locked before each use, and the result is null once the
    // storage is gone.
    std::weak_ptr<TWLSonyFileStorage> storage_;
    QList<std::shared_ptr<TWLSonyFileSystemItem>> children_;
    // Kept apart from childrenLoaded_, so an earlier listing can still be reported as loaded while
    // another load runs.
    bool childrenLoading_ = false;
    bool childrenLoaded_ = false;
};

}  // namespace TarnwellCore
