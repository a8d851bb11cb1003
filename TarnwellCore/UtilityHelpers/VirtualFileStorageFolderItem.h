/*
 * Keeps a folder's state in plain fields: the owner fills them through the setters and the
 * overridden getters hand them back. The loaded and loading flags, the size and the rating type
 * are constants, so callers need not wait for a load. Requests that would need a device are
 * answered in the source file, the fetches and the stream through queues. The fields have no lock,
 * so code using one folder from several threads must order its own setter and getter calls.
 */
#pragma once

#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace TarnwellCore {

// A folder that exists only in memory: it answers every camera operation with
// "Not Available" and keeps whatever children it is given. Made with
// std::make_shared: its asynchronous answers keep it alive.
class VirtualFileStorageFolderItem : public TWLFileSystemFolderItem,
                                     public std::enable_shared_from_this<VirtualFileStorageFolderItem> {
public:
    // The name is fixed here, as there is no setter for it; parent and storage can be replaced
    // later.
    VirtualFileStorageFolderItem(const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                 const std::shared_ptr<TWLFileStorage>& storage, const QString& name);
    VirtualFileStorageFolderItem() = delete;

    // Changes this side of the link only. The new parent's list of children is not updated, so the
    // caller must keep the two in step.
    void setParent(const std::shared_ptr<TWLFileSystemFolderItem>& parent) { m_parent = parent; }
    void setStorage(const std::shared_ptr<TWLFileStorage>& storage) { m_storage = storage; }
    // Replaces the whole list and does not set the children's parent. std::nullopt and an empty
    // list stay distinct, and children() returns whichever was given.
    void setChildren(std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children) { m_children = std::move(children); }
    void setIsProtected(bool value) { m_isProtected = value; }
    void setRating(int64_t value) { m_rating = value; }
    void setDateCreated(const QDateTime& value) { m_dateCreated = value; }
    void setIsKnownImageType(bool value) { m_isKnownImageType = value; }
    void setIsKnownVideoType(bool value) { m_isKnownVideoType = value; }
    void setRemovalRemovesPairedItems(bool value) { m_removalRemovesPairedItems = value; }

    // TWLFileSystemFolderItem
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override { return m_children; }
    // True from construction on, even while children() is still std::nullopt, so callers must test
    // the optional as well.
    bool childrenLoaded() const override { return true; }
    bool childrenLoading() const override { return false; }
    void loadChildren(TWLErrorCompletion completionHandler) override;

    // TWLFileSystemItem
    bool metadataLoaded() const override { return true; }
    QString name() const override { return m_name; }
    uint64_t size() const override { return 0; }
    // The name serves as the handle, so two folders with the same name have equal handles.
    QVariant handle() const override;
    bool isProtected() const override { return m_isProtected; }
    QDateTime dateCreated() const override { return m_dateCreated; }
    int64_t rating() const override { return m_rating; }
    // Matches updateRatingTo(), which refuses every change.
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType::None; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    // Null when no parent was set or when it has since been destroyed; storage() behaves the same
    // way. The returned pointer keeps the parent alive while the caller holds it.
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return m_parent.lock(); }
    std::shared_ptr<TWLFileStorage> storage() const override { return m_storage.lock(); }
    // Returns what the setter stored; nothing is worked out from the name. The same holds for the
    // video flag.
    bool isKnownImageType() const override { return m_isKnownImageType; }
    bool isKnownVideoType() const override { return m_isKnownVideoType; }
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return m_removalRemovesPairedItems; }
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
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) override;

private:
    // Common end of the thumbnail, preview and EXIF fetches; it delivers the error even when
    // preflight returns false.
    void deliverData(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& deliveryQueue);

    // Weak because a parent may own this folder through its own list of children; a strong pointer
    // back would form a cycle and neither would be freed.
    std::weak_ptr<TWLFileSystemFolderItem> m_parent;
    std::weak_ptr<TWLFileStorage> m_storage;
    // Owning pointers: the children live at least as long as they stay in this list. Holds
    // std::nullopt until setChildren() is called.
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> m_children;
    QString m_name;
    bool m_isProtected = false;
    int64_t m_rating = 0;
    // A default QDateTime is invalid, so dateCreated() is invalid until the setter has run.
    QDateTime m_dateCreated;
    bool m_isKnownImageType = false;
    bool m_isKnownVideoType = false;
    bool m_removalRemovesPairedItems = false;
};

}  // namespace TarnwellCore
