/*
 * Declares the item that stands for one downloadable original and answers the general file
 * interface for it. Instances come from the two static factories, and plain getters then return
 * what the listing entry supplied. The fetch and stream methods come in pairs: the short form uses
 * the main queue, the long one takes the queues from the caller. Facts the listing does not
 * provide are answered with fixed values, such as a rating of 0.
 */
#pragma once
// One original file of a content on a Sony HTTP camera's card (a RAW and a
// JPEG of one shot are two items with one handle). Downloads go over plain
// HTTP from the camera's own addresses. Main thread.

#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <QJsonObject>
#include <QUrl>

namespace TarnwellCore {

// Forward declarations suffice, since this header only names these classes in pointers.
class TWLSonyRootDirectory;
class TWLSonyFileStorage;

// Running requests capture shared_from_this, so an item must be owned by a shared_ptr. The private
// constructor leaves the factories as the way to get one.
class TWLSonyFileSystemItem : public TWLFileSystemItem, public std::enable_shared_from_this<TWLSonyFileSystemItem> {
public:
    // EXIF is read from the head of the original.
    static constexpr qsizetype exifHeadLength = 153600;
    // A thumbnail or preview larger than this fails.
    static constexpr qsizetype maximumPreviewLength = qsizetype(32) << 20;

    // One item per original of the entry that has a name and a camera URL.
    static QList<std::shared_ptr<TWLSonyFileSystemItem>> itemsFromContentItem(const QJsonObject& entry,
                                                                              const std::shared_ptr<TWLSonyRootDirectory>& parent);
    // Gives null for an empty name, an address that is not on the camera, or a parent whose camera
    // can no longer be reached.
    static std::shared_ptr<TWLSonyFileSystemItem> create(const QJsonObject& entry, const QString& fileName, const QUrl& original,
                                                         const std::shared_ptr<TWLSonyRootDirectory>& parent);

    // Compares the download address and not the handle, because the handle is the same for the RAW
    // and the JPEG of one shot. The root directory relies on this to recognise known items when it
    // lists again.
    bool isEqual(const TWLSonyFileSystemItem& other) const { return originalContentURL_ == other.originalContentURL_; }
    QUrl originalContentURL() const { return originalContentURL_; }
    QUrl thumbnailURL() const { return thumbnailURL_; }
    QUrl previewURL() const { return previewURL_; }
    QString description() const;

    // Constant because the listing entry fills the item before anyone sees it; loadMetadata
    // accordingly just reports success.
    bool metadataLoaded() const override { return true; }
    QString name() const override { return name_; }
    // Stays 0 until streamItemWithPreflightBlock has received a length from the camera, so 0 means
    // unknown and not an empty file.
    uint64_t size() const override { return size_; }
    QVariant handle() const override { return handle_; }
    bool isProtected() const override { return isProtected_; }
    QDateTime dateCreated() const override { return dateCreated_; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType::None; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    // Null once the folder is gone, as the link is weak; the same goes for storage.
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override;
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return isKnownImageType_; }
    bool isKnownVideoType() const override { return isKnownVideoType_; }
    // Removed from the listing only when the camera deleted it.
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return false; }
    void loadMetadata(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    // A declined preflight gives CancelledByUser.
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
    TWLSonyFileSystemItem() = default;
    // The flag picks the download line, not the address, so url and preview must be passed to
    // match.
    void fetchImage(const QUrl& url, bool preview, Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue);

    // Weak, since the storage owns the root and the root owns its items; strong links back would
    // keep all of them alive forever.
    std::weak_ptr<TWLSonyFileStorage> storage_;
    std::weak_ptr<TWLSonyRootDirectory> parent_;
    QString name_;
    // Written on the main queue when the response headers of a whole-file download arrive.
    uint64_t size_ = 0;
    // The content's uri as text, shared by all originals of one entry.
    QVariant handle_;
    bool isProtected_ = false;
    QDateTime dateCreated_;
    bool isKnownImageType_ = false;
    bool isKnownVideoType_ = false;
    // Also the item's identity, see isEqual; create never leaves it empty.
    QUrl originalContentURL_;
    // Empty when the entry had no such address on the camera, and likewise for the preview.
    QUrl thumbnailURL_;
    QUrl previewURL_;
};

}  // namespace TarnwellCore
