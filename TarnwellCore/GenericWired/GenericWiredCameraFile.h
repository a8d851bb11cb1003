/*
 * Presents one catalog item as a TWLFileSystemItem, asking the item for name, size, handle, lock
 * state and date at the moment of the call instead of keeping copies. Objects come from create and
 * live in shared pointers, while the link back to the parent folder is weak. Fetches and streaming
 * exist in a short form and a form with explicit queues, and their results arrive through
 * callbacks. GenericWiredCameraFolder derives from this class, so changing a member it doesn't
 * override changes folders too.
 */
#pragma once
// One file of a USB camera that the generic wired camera drives: its
// properties from the camera's catalog item, removal, and streaming in
// 1.5 MiB reads at an offset.

#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "platform/devices/CameraItem.h"

#include <memory>

namespace TarnwellCore {

// The virtual base lets GenericWiredCameraFolder, which is also a TWLFileSystemFolderItem, hold a
// single TWLFileSystemItem. It also rules out a static_cast from TWLFileSystemItem down to this
// class, which is why the storage code uses dynamic_cast.
class GenericWiredCameraFile : public virtual TWLFileSystemItem,
                               public std::enable_shared_from_this<GenericWiredCameraFile> {
public:
    static constexpr qsizetype defaultWiredThumbnailSize = 1048576;
    static constexpr qsizetype defaultWiredPreviewSize = 2097152;
    static constexpr qsizetype defaultWiredExifSize = 524288;
    // A file of 4194304 bytes spans three such chunks: 1572864 + 1572864 + 1048576.
    static constexpr qsizetype streamChunkSize = 1572864;
    // Whole-file reads for a thumbnail or preview stop here.
    static constexpr qsizetype maxWholeFileRead = qsizetype(64) << 20;
    static constexpr int platformThumbnailRetries = 3;

    // The constructor is protected, so outside callers get a shared pointer here, and
    // shared_from_this depends on one existing. The item must not be null, as the accessors below
    // dereference it unchecked.
    static std::shared_ptr<GenericWiredCameraFile> create(platform::CameraItemPtr cameraItem,
                                                          std::weak_ptr<TWLFileSystemFolderItem> parent);
    ~GenericWiredCameraFile() override = default;

    // The reference lives no longer than this object; copy the pointer to keep the item.
    const platform::CameraItemPtr& cameraItem() const { return cameraItem_; }
    // Same camera item.
    bool isEqual(const TWLFileSystemItem* other) const;

    bool metadataLoaded() const override { return metadataLoaded_; }
    // A nameless item gives an empty string here, whereas cameraItemPath writes "(null name)" for
    // it.
    QString name() const override { return cameraItem_->name.value_or(QString()); }
    // Folders report 0, whatever size their catalog item carries.
    uint64_t size() const override { return cameraItem_->isFolder() ? 0 : cameraItem_->size; }
    QVariant handle() const override { return QVariant::fromValue(cameraItem_->handle); }
    bool isProtected() const override { return cameraItem_->isLocked(); }
    QDateTime dateCreated() const override { return cameraItem_->dateCreated; }
    int64_t rating() const override { return rating_; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return ratingMutationType_; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    // Null once the parent folder has been destroyed, so callers must test it.
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return parent_.lock(); }
    void setParent(std::weak_ptr<TWLFileSystemFolderItem> parent) { parent_ = std::move(parent); }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override;
    bool isKnownVideoType() const override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return false; }
    void loadMetadata(TWLErrorCompletion completionHandler) override;

    // Folders override just the form with a queue and inherit this one, so a change here reaches
    // folders as well. The same holds for the other short forms, streaming included.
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
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                     ChunkDelivery chunkDelivery,
                                                                     StreamCompletion completion) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) override;

    // Streams at most limit bytes from the start of the file.
    std::shared_ptr<platform::Progress> stream(uint64_t limit, StreamPreflight preflight,
                                               const platform::DispatchQueuePtr& preflightQueue,
                                               ChunkDelivery chunkDelivery,
                                               const platform::DispatchQueuePtr& deliveryQueue,
                                               StreamCompletion completion,
                                               const platform::DispatchQueuePtr& completeQueue);
    // The first bytes of the file in memory, with what was read before an error.
    void readBytes(uint64_t limit, std::function<void(const QByteArray&, const std::optional<platform::Error>&)> done);

protected:
    GenericWiredCameraFile(platform::CameraItemPtr cameraItem, std::weak_ptr<TWLFileSystemFolderItem> parent);
    // Folders answer rating changes, removal and metadata loading through this, so its behaviour
    // is theirs too.
    static void notAvailable(const TWLErrorCompletion& completion);

private:
    // Declared by name alone, so its fields can change without touching the users of this header.
    struct Stream;
    QString typeIdentifier() const;
    // The attempt number travels as an argument, since no field of the object counts attempts.
    void fetchPlatformThumbnail(int attempt, DataDelivery delivery, platform::DispatchQueuePtr queue);
    // The camera's thumbnail cropped to the photo's aspect and given its orientation.
    void makeOrientedThumbnail(const QByteArray& thumbnail, const std::optional<QVariantMap>& metadata,
                               const DataDelivery& delivery);
    // The preview's second attempt: the whole file (up to the cap).
    void fetchPreviewFromWholeFile(DataDelivery delivery, platform::DispatchQueuePtr queue);
    void readChunk(const std::shared_ptr<Stream>& stream, uint64_t offset);

    platform::CameraItemPtr cameraItem_;
    // Weak because the parent holds its children strongly; a strong pointer back would form a
    // cycle and neither side would be freed.
    std::weak_ptr<TWLFileSystemFolderItem> parent_;
    // Starts at 0 and isn't taken from the catalog item.
    int64_t rating_ = 0;
    TWLFileSystemItemMutableRatingType ratingMutationType_{};
    // True from construction, so a new item counts as loaded before loadMetadata has been called.
    bool metadataLoaded_ = true;
};

}  // namespace TarnwellCore
