/*
 * Adds to the EOS item what a folder needs: a child list, load state and the updates that keep the
 * list current. A listing fills the list through loadChildren, and two flags tell callers how far
 * that has got. Later changes come in through the handle methods, which find children by object
 * handle and not by name. The content calls with a queue argument are overridden here, while the
 * item's shorter overloads stay callable and forward into these overrides.
 */
#pragma once
// A folder on an EOS storage: loads its children from the camera's object
// listing (with their ratings) and keeps them current from the object events
// the storage hands on. Children stay sorted by name, case-insensitively.
// Main thread.

#include "TarnwellCore/Canon/Filesystem/RVEOSCameraFileAddedEventPackaging.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemItem.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"

namespace TarnwellCore {

class RVEOSFileSystemFolderItem : public RVEOSFileSystemItem, public TWLFileSystemFolderItem {
public:
    static constexpr quint32 rootHandle = 0xFFFFFFFF;
    using RatingCompletion = std::function<void(const std::shared_ptr<RVEOSFileSystemItem>& item,
                                                const std::optional<platform::Error>& error,
                                                const std::optional<QHash<quint32, qint64>>& ratings)>;

    // The inherited constructors stay protected, so outside code makes folders through this call.
    // It takes the storage itself, where the item's create looks it up from a camera;
    // createFromEntry does that lookup before it calls here.
    static std::shared_ptr<RVEOSFileSystemFolderItem> createFolder(const EOSObjectInfo64BitEx& record,
                                                                   const std::optional<QDateTime>& date,
                                                                   const std::shared_ptr<RVEOSFileSystemFolderItem>& parent,
                                                                   const QString& name, std::weak_ptr<RVEOSFileStorage> storage);
    ~RVEOSFileSystemFolderItem() override;

    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override;
    // Hands out the member itself and not a copy, so a later load or event can change the list
    // under a caller that is still walking it. An empty list does not tell whether the folder was
    // loaded; ask childrenLoaded() for that.
    const QList<std::shared_ptr<RVEOSFileSystemItem>>& eosChildren() const { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    void loadChildren(TWLErrorCompletion completionHandler) override;

    // The layout must be the one the payload was requested with, as the bytes are read according
    // to it.
    QList<std::shared_ptr<RVEOSFileSystemItem>> fileSystemItemsInEOSPayload(const QByteArray& payload,
                                                                            EOSObjectInfoLayout layout);
    void loadRatingInformationForItem(const std::shared_ptr<RVEOSFileSystemItem>& item, RatingCompletion completion);
    // Event updates; only a loaded folder takes them.
    QList<std::shared_ptr<RVEOSFileSystemItem>> handleObjectAddedEventsWithObjects(
        const QList<RVEOSCameraFileAddedEventPackaging>& objects);
    QList<std::shared_ptr<RVEOSFileSystemItem>> handleObjectRemovedWithHandles(const QList<quint32>& handles);
    // Neither this nor the item's three-argument method of the same name is virtual, and this one
    // hides the other. To reach the item's version on a folder, qualify the call with
    // RVEOSFileSystemItem.
    void handleObjectInfoChangedEvent(const EOSObjectInfo64BitEx& record, const QString& name,
                                      const std::optional<QDateTime>& date, bool shouldUpdateRating);
    void handleObjectContentChangedEventWithFileHandle(quint32 handle);
    bool hasChildWithHandle(quint32 handle) const;

    // A folder offers no content of its own.
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType::None; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    using RVEOSFileSystemItem::fetchEXIFMetadataWithPreflightBlock;
    using RVEOSFileSystemItem::fetchPreviewWithPreflightBlock;
    using RVEOSFileSystemItem::fetchVideoMetadataWithPreflightBlock;
    using RVEOSFileSystemItem::streamItemWithPreflightBlock;
    // An override hides the base overloads of the same name, which is why the using lines stand
    // above. The shorter overloads call the queue-taking one virtually, so on a folder they end up
    // in these methods.
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                             const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                              const platform::DispatchQueuePtr& deliveryQueue) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                        const platform::DispatchQueuePtr& deliveryQueue) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) override;

protected:
    using RVEOSFileSystemItem::RVEOSFileSystemItem;
    // Virtual so that a subclass can list its children under a handle other than its own.
    virtual quint32 listingHandle() const { return handle_; }
    // Sorts the list it is given in place, so a new list can be put in order before it becomes
    // children_.
    void sortChildren(QList<std::shared_ptr<RVEOSFileSystemItem>>& list) const;

    // The folder owns its children, and each child points back through a weak parent_. That avoids
    // a reference cycle, and a child kept after its folder is gone gets null from parent().
    QList<std::shared_ptr<RVEOSFileSystemItem>> children_;
    // Kept apart from children_, because a loaded folder without content has the same empty list
    // as one that was not loaded yet.
    bool childrenLoaded_ = false;
    bool childrenLoading_ = false;
};

}  // namespace TarnwellCore
