/*
 * Declares a folder node that is a Nikon item and a generic folder at once, so folders and files
 * share one tree. The child list starts out absent and is filled by loadChildren(); the added and
 * removed handlers take later object events by handle. The folder's own name, dates and storage id
 * arrive through the inherited fill code, while the storage link used here is set separately with
 * setStorage().
 */
#pragma once
// A folder (association) on a Nikon storage: loads its children with
// GetObjectHandles and GetObjectInfo and follows object events. A load that
// fails part-way keeps the children it had.

#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemItem.h"

#include <QHash>

namespace TarnwellCore {

class TWLNikonFileSystemFolderItem : public TWLNikonFileSystemItem, public TWLFileSystemFolderItem {
public:
    // Items have to live in a shared_ptr, because the inherited fetch methods call
    // shared_from_this() and weak_from_this(). The base's initWithHandle() calls this for
    // association objects and then fills the result like any other item.
    static std::shared_ptr<TWLNikonFileSystemFolderItem> make();
    ~TWLNikonFileSystemFolderItem() override;

    // The list is nullopt at first, which is not the same as an empty list: the latter stands for
    // a folder that is known to hold nothing.
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    void loadChildren(TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileStorage> storage() const override;
    // Held weakly, so the folder does not keep its storage alive and nikonStorage() gives null
    // once it is gone. The base's fill() sets only the base's own storage link, not this one.
    void setStorage(const std::shared_ptr<TWLNikonFileStorage>& storage) { folderStorage_ = storage; }
    std::shared_ptr<TWLNikonFileStorage> nikonStorage() const { return folderStorage_.lock(); }

    // New items made from the payloads (handles already listed are skipped); empty when unloaded.
    QList<std::shared_ptr<TWLFileSystemItem>> handleObjectsAddedEventWithPayloads(const QHash<quint32, QByteArray>& payloads);
    void handleObjectInfoChangedEventWithHandle(quint32 handle, const PTPObjectInfo& info, QByteArrayView strings) override;
    QList<std::shared_ptr<TWLFileSystemItem>> handleObjectsRemovedWithHandles(const QList<quint32>& handles);

    // ---- Refused for a folder
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                          const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                             const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                              const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                        const platform::DispatchQueuePtr& deliveryQueue) override;
    // The using lines below bring back the base's shorter overloads, which these overrides would
    // otherwise hide by name.
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                     const platform::DispatchQueuePtr& preflightQueue,
                                                                     ChunkDelivery chunkDelivery,
                                                                     const platform::DispatchQueuePtr& deliveryQueue,
                                                                     StreamCompletion completion,
                                                                     const platform::DispatchQueuePtr& completeQueue) override;
    using TWLNikonFileSystemItem::fetchEXIFMetadataWithPreflightBlock;
    using TWLNikonFileSystemItem::fetchPreviewWithPreflightBlock;
    using TWLNikonFileSystemItem::fetchThumbnailWithPreflightBlock;
    using TWLNikonFileSystemItem::fetchVideoMetadataWithPreflightBlock;
    using TWLNikonFileSystemItem::streamItemWithPreflightBlock;

protected:
    // Protected so that a subclass can still build itself and supply another handle through
    // listingHandle().
    TWLNikonFileSystemFolderItem() = default;
    // The handle GetObjectHandles takes for this folder.
    virtual quint32 listingHandle() const { return objectHandle(); }

private:
    void sortChildren();

    std::weak_ptr<TWLNikonFileStorage> folderStorage_;
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children_;
    bool childrenLoaded_ = false;
    bool childrenLoading_ = false;
};

}  // namespace TarnwellCore
