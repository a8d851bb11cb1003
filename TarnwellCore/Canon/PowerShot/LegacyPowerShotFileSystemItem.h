#pragma once
// One JPEG on the card of a legacy PowerShot camera, read over the camera's
// HTTP object protocol: metadata from the object's property and EXIF head,
// thumbnails and EXIF from the head, and the file in the chunks the camera
// chooses. Read-only. Every result reaches its block exactly once.

#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <variant>

namespace TarnwellCore {

class LegacyPowerShotFileStorage;
class LegacyPowerShotFolderItem;

class LegacyPowerShotFileSystemItem final : public TWLFileSystemItem,
                                            public std::enable_shared_from_this<LegacyPowerShotFileSystemItem> {
public:
    static std::shared_ptr<LegacyPowerShotFileSystemItem> create(const std::shared_ptr<LegacyPowerShotFolderItem>& parent,
                                                                 const QString& itemId, const QString& itemType,
                                                                 const QString& groupId);
    const QString& itemId() const { return itemId_; }
    const QString& itemType() const { return itemType_; }
    const QString& groupId() const { return groupId_; }
    bool isEqual(const LegacyPowerShotFileSystemItem& other) const {
        return itemId_ == other.itemId_ && itemType_ == other.itemType_;
    }
    QString description() const;
    // "IMG_" and the last four digits of a serial number of four digits or more; else the identifier.
    static QString nameForSerialNumber(const std::optional<qint64>& serial, const QString& itemId, const QString& itemType);

    bool metadataLoaded() const override { return metadataLoaded_; }
    QString name() const override { return name_; }
    uint64_t size() const override { return size_; }
    QVariant handle() const override { return itemId_; }
    bool isProtected() const override { return false; }
    QDateTime dateCreated() const override { return dateCreated_.value_or(QDateTime()); }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType::None; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override;
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return true; }
    bool isKnownVideoType() const override { return false; }
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return false; }
    // Completes on the calling thread when nothing is asked of the camera, else on the main queue.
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
    struct CameraContext {
        std::shared_ptr<LegacyPowerShotFileStorage> storage;
        QString host;
    };
    struct Stream;
    LegacyPowerShotFileSystemItem() = default;
    // The storage and camera address, or the error (1011; 1009 outside the file-system category).
    std::variant<CameraContext, platform::Error> cameraContext() const;
    void fetchHead(const CameraContext& context, std::function<void(const std::optional<platform::Error>&, const QByteArray&)> done);
    void requestChunk(const std::shared_ptr<Stream>& stream, qint64 offset);

    QString itemId_, itemType_, groupId_;
    QString name_;
    uint64_t size_ = 0;
    std::optional<QDateTime> dateCreated_;
    bool metadataLoaded_ = false;
    std::weak_ptr<LegacyPowerShotFolderItem> parent_;
};

}  // namespace TarnwellCore
