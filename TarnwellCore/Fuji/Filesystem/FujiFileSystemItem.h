#pragma once
// One file on a Fujifilm card, known first by its object handle alone; its
// name, size, date, protection, geometry and orientation come from the
// camera's ObjectInfo. Every exchange is one operation of the camera's
// storage queue and starts with the card-slot check. Files stream in
// partial-object chunks of 256,000 bytes.

#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <QSizeF>
#include <atomic>

namespace TarnwellCore {

class FujiCamera;
class FujiStorageDevice;

class FujiFileSystemItem : public TWLFileSystemItem, public std::enable_shared_from_this<FujiFileSystemItem> {
public:
    static constexpr qint64 fujiPTPStreamingChunkSize = 256000;
    static constexpr quint32 ignoredObjectSize = 102400;
    static constexpr qint64 objectInfoFixedLength = 52;
    // Offsets travel as 32-bit parameters: a stream stops before passing this.
    static constexpr qint64 largestAddressableOffset = 0xFFFFFFFFll;
    static constexpr qint64 exifHeaderLength = 153600;
    // The most a preview reserves up front from the size the camera names.
    static constexpr uint64_t previewReservationCap = 32ull << 20;

    static std::shared_ptr<FujiFileSystemItem> create(quint32 handle, const std::shared_ptr<TWLFileSystemFolderItem>& parent);

    quint32 itemHandle() const { return itemHandle_.load(); }
    void setItemHandle(quint32 handle) { itemHandle_ = handle; }
    bool isEqual(const FujiFileSystemItem& other) const { return itemHandle() == other.itemHandle(); }
    QSizeF thumbnailDimensions() const { return thumbnailDimensions_; }
    QSizeF imageDimensions() const { return imageDimensions_; }
    int64_t orientation() const { return orientation_; }
    QString description() const;

    // Applies a dataset as far as it reads (main queue); false when it is incomplete.
    bool applyObjectInfo(const QByteArray& dataset);
    // The date form of ObjectInfo, in GMT.
    static QDateTime parseObjectInfoDate(const QString& text);

    // Inside a storage operation: the mode written if the camera's last
    // recorded mode differs, the slot check, GetObjectInfo; `loaded` gets the
    // dataset, or none, on `queue`.
    void loadObjectInfoInsideOperation(quint16 mode, const platform::DispatchQueuePtr& queue,
                                       std::function<void(const std::optional<QByteArray>&)> loaded);
    // The card-slot check before an object request (answers on the main queue
    // or at once).
    static void checkCardSlot(const std::shared_ptr<FujiStorageDevice>& storage, const std::shared_ptr<FujiCamera>& camera,
                              TWLErrorCompletion then);
    // One GetPartialObject after the slot check; no error and no bytes at the end.
    void readChunk(qint64 offset, qint64 length,
                   std::function<void(const std::optional<platform::Error>&, const std::optional<QByteArray>&)> completion);
    // The length of the partial read at `offset` of a stream that ends at
    // `bound`: 0 once the stream is done, none when the offset is past the
    // 32-bit range (the stream fails there).
    static std::optional<qint64> streamChunkLength(qint64 offset, qint64 bound);
    // Streams up to `bound` (the size when known), in chunks.
    std::shared_ptr<platform::Progress> stream(qint64 bound, StreamPreflight preflight, platform::DispatchQueuePtr preflightQueue,
                                               ChunkDelivery delivery, platform::DispatchQueuePtr deliveryQueue,
                                               StreamCompletion complete, platform::DispatchQueuePtr completeQueue);

    // ---- TWLFileSystemItem
    bool metadataLoaded() const override { return metadataLoaded_; }
    QString name() const override { return name_; }
    uint64_t size() const override { return size_.load(); }
    QVariant handle() const override { return QVariant::fromValue<uint>(itemHandle()); }
    bool isProtected() const override { return isProtected_; }
    QDateTime dateCreated() const override { return dateCreated_; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType(0); }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return parent_.lock(); }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override;
    bool isKnownVideoType() const override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return false; }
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

private:
    FujiFileSystemItem(quint32 handle, std::weak_ptr<TWLFileSystemFolderItem> parent);
    // The storage and camera of the item, when both are Fujifilm ones.
    std::pair<std::shared_ptr<FujiStorageDevice>, std::shared_ptr<FujiCamera>> storageAndCamera() const;
    void recursivelyStream(qint64 offset, qint64 bound, std::shared_ptr<platform::Progress> progress, QVariant context,
                           ChunkDelivery delivery, platform::DispatchQueuePtr deliveryQueue,
                           platform::DispatchQueuePtr completionQueue,
                           std::function<void(const std::optional<platform::Error>&)> completion);

    std::atomic<quint32> itemHandle_;
    std::weak_ptr<TWLFileSystemFolderItem> parent_;
    // Main queue.
    bool metadataLoaded_ = false;
    QString name_;
    std::atomic<uint64_t> size_{0};
    bool isProtected_ = false;
    QDateTime dateCreated_;
    QSizeF thumbnailDimensions_;
    QSizeF imageDimensions_;
    int64_t orientation_ = 1;
};

}  // namespace TarnwellCore
