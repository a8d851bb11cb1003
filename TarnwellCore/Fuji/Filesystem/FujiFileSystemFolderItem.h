#pragma once
// The folders of a Fujifilm card: a root named after the storage holding one
// "DCIM" folder, which lists every file of the card as one item per object
// handle. A refresh keeps the items it has, renumbers their handles and puts
// the new items in front, and tells the storage's observers about them.

#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"

#include <atomic>

namespace TarnwellCore {

class FujiCamera;
class FujiFileSystemItem;
class FujiStorageDevice;

class FujiFileSystemFolderItem : public TWLFileSystemFolderItem, public std::enable_shared_from_this<FujiFileSystemFolderItem> {
public:
    static std::shared_ptr<FujiFileSystemFolderItem> create(const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                                            const QString& name);

    // ---- TWLFileSystemFolderItem (main queue)
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_.load(); }
    bool childrenLoading() const override { return childrenLoading_.load(); }
    void loadChildren(TWLErrorCompletion completionHandler) override;
    // Lists a loaded folder again and tells the observers what was added.
    virtual void refreshLoadedChildren();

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
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return parent_.lock(); }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return false; }
    bool isKnownVideoType() const override { return false; }
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return true; }
    void loadMetadata(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                          const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                             const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                              const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                        const platform::DispatchQueuePtr& deliveryQueue) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight, ChunkDelivery chunkDelivery,
                                                                     StreamCompletion completion) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                     const platform::DispatchQueuePtr& preflightQueue,
                                                                     ChunkDelivery chunkDelivery,
                                                                     const platform::DispatchQueuePtr& deliveryQueue,
                                                                     StreamCompletion completion,
                                                                     const platform::DispatchQueuePtr& completeQueue) override;

    // Merges listed items (main queue): when there are more than before, the
    // old items' handles rise by the difference and the new ones go first.
    void updateChildren(const QList<std::shared_ptr<FujiFileSystemItem>>& listed, bool notify, TWLErrorCompletion then);
    QString description() const;

protected:
    FujiFileSystemFolderItem(std::weak_ptr<TWLFileSystemFolderItem> parent, QString name);
    void setChildren(QList<std::shared_ptr<TWLFileSystemItem>> children) { children_ = std::move(children); }

private:
    void load(bool notify, TWLErrorCompletion completion);
    void loadUsingLastObjectHandle(const std::shared_ptr<FujiStorageDevice>& storage, const std::shared_ptr<FujiCamera>& camera,
                                   bool notify, TWLErrorCompletion finish);
    void loadUsingGetHandles(const std::shared_ptr<FujiCamera>& camera, bool notify, TWLErrorCompletion finish);
    void notifyObservers(const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& removed);

    std::weak_ptr<TWLFileSystemFolderItem> parent_;
    QString name_;
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children_;  // main queue
    std::atomic<bool> childrenLoaded_{false};
    std::atomic<bool> childrenLoading_{false};  // set on the camera queue, cleared on main
};

class FujiRootFileSystemFolderItem : public FujiFileSystemFolderItem {
public:
    // The root of a storage with its one "DCIM" folder.
    static std::shared_ptr<FujiRootFileSystemFolderItem> create(const std::shared_ptr<FujiStorageDevice>& storage);

    std::shared_ptr<TWLFileStorage> storage() const override;
    bool childrenLoaded() const override { return true; }
    bool childrenLoading() const override { return false; }
    void loadChildren(TWLErrorCompletion completionHandler) override;
    void refreshLoadedChildren() override;

private:
    FujiRootFileSystemFolderItem(QString name) : FujiFileSystemFolderItem({}, std::move(name)) {}
    std::weak_ptr<FujiStorageDevice> storage_;
};

}  // namespace TarnwellCore
