/*
 * Declares a small tree in which a folder owns its children and points back to its parent weakly.
 * The root alone holds the link to the storage; other folders find storage and camera through it.
 * The order of use is to create the root, give it the storage, then load the child folder;
 * refreshChildren has an effect on that folder only after a successful load. The three children
 * fields form one state, which a load changes together when it succeeds.
 */
#pragma once
// The folders of a Panasonic card: the root "SD" with its one folder "DCIM",
// whose children are every file the camera lists through ContentDirectory
// Browse (object "0", paged). A load keeps the objects of unchanged files and
// holds the list last-listed first. Folders are not files: file operations
// fail with 1008. Fields live on the main queue.

#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"

#include <QNetworkRequest>
#include <memory>
#include <optional>

namespace TarnwellCore {

class PanasonicFileStorage;
class PanasonicFileSystemItem;
class PanasonicCamera;

// Instances must be owned by a shared_ptr, since the methods call shared_from_this and
// weak_from_this; the protected constructor steers callers to create.
class PanasonicFileSystemFolderItem : public TWLFileSystemFolderItem,
                                      public std::enable_shared_from_this<PanasonicFileSystemFolderItem> {
public:
    using Items = QList<std::shared_ptr<PanasonicFileSystemItem>>;
    // A listing is shown this long after it arrived.
    static constexpr double listingDelay = 1.0;
    // Handed to the SOAP request of each page, so it limits one page and not the whole listing.
    static constexpr double browseTimeout = 10.0;

    // What one page's POST needs: the request with its address, and the SOAP body sent along.
    struct BrowseRequest {
        QNetworkRequest request;
        QByteArray body;
    };
    // One parsed answer. Both counts are the camera's own figures, so numberReturned can differ
    // from the number of items once files have been filtered out.
    struct Page {
        int numberReturned = 0, totalMatches = 0;
        Items items;
        // True if at least one listed element had an image that is not accessible.
        bool inaccessible = false;
    };

    static std::shared_ptr<PanasonicFileSystemFolderItem> create(const std::shared_ptr<PanasonicFileSystemFolderItem>& parent,
                                                                 const QString& name);

    QString description() const;
    // A loaded, idle folder lists itself again with observers told, then
    // refreshes its loaded child folders.
    virtual void refreshChildren();
    // Calls each observer of the storage up to twice, for added and for removed files.
    void notifyObservers(const Items& added, const Items& removed);
    // The file and the files paired with it leave the list; observers hear operation 2.
    void childWasRemoved(const PanasonicFileSystemItem& item);
    // Empty as long as the camera's content control address is unknown.
    std::optional<BrowseRequest> browseRequest(int startingIndex) const;
    static QByteArray browseBody(int startingIndex);
    // Files whose addresses name another host than the content directory's are dropped.
    std::optional<Page> parseBrowseResponse(const QByteArray& data);
    std::shared_ptr<PanasonicCamera> panasonicCamera() const;
    std::shared_ptr<PanasonicFileStorage> panasonicStorage() const;

    // ---- TWLFileSystemFolderItem
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override;
    // Stays true when a later refresh fails, as the earlier list is kept.
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    // Completes on the main queue: no error once stored, 1008 on failure.
    void loadChildren(TWLErrorCompletion completionHandler) override;

    // ---- TWLFileSystemItem
    bool metadataLoaded() const override { return true; }
    QString name() const override { return name_; }
    uint64_t size() const override { return 0; }
    QVariant handle() const override { return {}; }
    bool isProtected() const override { return false; }
    QDateTime dateCreated() const override { return {}; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType(0); }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    // Null for the root, and for a folder whose parent has been released.
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return parent_.lock(); }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return false; }
    bool isKnownVideoType() const override { return false; }
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return true; }
    void loadMetadata(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                             const platform::DispatchQueuePtr& queue) override;
    // 1017 after a yes, 1004 after a no.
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

protected:
    PanasonicFileSystemFolderItem(std::weak_ptr<PanasonicFileSystemFolderItem> parent, QString name);
    // Leaves the loaded flag untouched. The root can use it alone because its childrenLoaded is
    // fixed to true.
    void setChildren(std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children) { children_ = std::move(children); }

private:
    using ItemsCompletion = std::function<void(std::optional<Items>)>;
    // notify decides whether observers hear of the differences: false for a load, true for a
    // refresh.
    void load(bool notify, std::function<void(const std::optional<platform::Error>&)> completion);
    // Completes with the items of all pages, or with nothing if one page failed.
    void recursivelyLoadItems(Items loaded, int startingIndex, ItemsCompletion completion);
    // Must run on the main queue, as it changes the children fields.
    void finishLoad(const std::optional<Items>& loaded, bool notify,
                    std::function<void(const std::optional<platform::Error>&)> completion);
    void fetchImage(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue);

    // No value means not listed yet; an empty list means listed with no files.
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children_;
    bool childrenLoaded_ = false;
    // True from the start of a load until its list is stored or it fails, the display delay
    // included.
    bool childrenLoading_ = false;
    QString name_;
    // Weak because the parent owns this folder through its children; a strong link would keep both
    // alive forever.
    std::weak_ptr<PanasonicFileSystemFolderItem> parent_;
};

// The fixed top of the tree. Its list is set once in create, so it reports itself loaded and idle,
// completes a load without a request and passes a refresh on to its child folders.
class PanasonicFileSystemRootFolderItem : public PanasonicFileSystemFolderItem {
public:
    static std::shared_ptr<PanasonicFileSystemRootFolderItem> create(const QString& name);

    bool childrenLoaded() const override { return true; }
    bool childrenLoading() const override { return false; }
    void loadChildren(TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileStorage> storage() const override;
    // To be called after create and before the first load below the root.
    void setStorage(const std::weak_ptr<PanasonicFileStorage>& storage) { storage_ = storage; }
    void refreshChildren() override;

private:
    explicit PanasonicFileSystemRootFolderItem(QString name);
    // Does not keep the storage alive; once that is gone, folders below can no longer reach the
    // camera.
    std::weak_ptr<PanasonicFileStorage> storage_;
};

}  // namespace TarnwellCore
