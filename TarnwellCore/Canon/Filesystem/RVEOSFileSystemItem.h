/*
 * Declares the class for a single camera object, which is also the base of the folder class. Its
 * cached fields come from a parsed record and are replaced on a change event, while content is
 * read from the camera on request. Fetch and stream calls without a queue forward to the overloads
 * with one and pass the main queue. Most reads then go through streamChunks, which steps through
 * runStep and readChunk until closeTransfer ends the transfer. Items must be owned by a
 * shared_ptr, since reads and rating changes take pointers to the item from itself.
 */
#pragma once
// One object (image, video or folder) on a storage of an EOS camera over PTP:
// identity and metadata from its 36-byte record, rating changes confirmed by
// the camera's content-changed event, deletion, and every read of the file by
// partial-object transfers, one at a time on the camera's file-system queue.
// Main thread.

#include "TarnwellCore/Canon/Filesystem/RVEOSObjectInfo.h"
#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "platform/foundation/DispatchSourceTimer.h"

namespace TarnwellCore {

class RVEOSCamera;
class RVEOSFileStorage;
class RVEOSFileSystemFolderItem;

// The virtual base lets a subclass add another interface that derives virtually from
// TWLFileSystemItem and still hold a single such base.
class RVEOSFileSystemItem : public virtual TWLFileSystemItem, public std::enable_shared_from_this<RVEOSFileSystemItem> {
public:
    // 1 MiB for each read command of a full download or a CR2 preview.
    static constexpr quint32 streamChunkSize = 0x100000;
    // 200 KiB from the start of a file, read for image thumbnails and EXIF data. The CR2 preview
    // also waits for this much before it first parses its buffer.
    static constexpr quint32 headReadLength = 204800;
    // 512 KiB from the start of a video, handed to the metadata loader.
    static constexpr quint32 videoHeadLength = 0x80000;
    // Third parameter of the object info request that goes ahead of a full download.
    static constexpr quint32 listingParameter = 0x200000;
    // Wait between the camera's reply to a closing or delete command and the caller's completion.
    static constexpr double closingDelay = 0.1;
    // Seconds that an accepted rating change waits for the camera to report the new value.
    static constexpr double ratingTimeout = 1.0;

    // A file item (also for a folder record); the storage is looked up by the
    // camera and the record's storage id.
    static std::shared_ptr<RVEOSFileSystemItem> create(const EOSObjectInfo64BitEx& record,
                                                       const std::optional<QDateTime>& date,
                                                       const std::shared_ptr<RVEOSFileSystemFolderItem>& parent,
                                                       const QString& name, const std::shared_ptr<RVEOSCamera>& camera);
    // From a listing entry: a folder item when the record's format word is an association.
    static std::shared_ptr<RVEOSFileSystemItem> createFromEntry(const EOSObjectInfoEntry& entry,
                                                                const std::shared_ptr<RVEOSFileSystemFolderItem>& parent,
                                                                const std::shared_ptr<RVEOSCamera>& camera);
    // Goes by the format code alone, so it can be asked before an item exists. The private kind
    // tests such as isJPEG differ in that they also accept a matching file extension.
    static bool isKnownImageFormat(quint16 type);
    static bool isKnownVideoFormat(quint16 type);
    ~RVEOSFileSystemItem() override;

    quint16 type() const { return type_; }
    quint32 objectHandle() const { return handle_; }
    // Handles are given out by a device, so the comparison has a meaning only between items of the
    // same camera.
    bool isEqual(const RVEOSFileSystemItem& other) const { return handle_ == other.handle_; }
    QString description() const;
    std::shared_ptr<RVEOSCamera> camera() const;
    std::shared_ptr<RVEOSFileStorage> eosStorage() const { return storage_.lock(); }
    EOSObjectInfoLayout objectInfoTypeForCamera() const;
    void handleObjectInfoChangedEvent(const EOSObjectInfo64BitEx& record, const QString& name,
                                      const std::optional<QDateTime>& date);
    void handleUpdatedRating(qint64 rating);

    bool metadataLoaded() const override { return metadataLoaded_; }
    QString name() const override { return name_; }
    uint64_t size() const override { return size_; }
    QVariant handle() const override { return QVariant::fromValue<quint32>(handle_); }
    bool isProtected() const override { return isProtected_; }
    // An item without a date returns an invalid QDateTime, which callers can detect with
    // isValid().
    QDateTime dateCreated() const override { return dateCreated_.value_or(QDateTime()); }
    int64_t rating() const override { return rating_; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override;
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override;
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return isKnownImageFormat(type_); }
    bool isKnownVideoType() const override { return isKnownVideoFormat(type_); }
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
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) override;

    // The transfer engine: reads [0, endOffset) in chunks on the camera's
    // file-system queue and closes with 0x9117 (end ≥ file size) or 0x9118.
    // A chunk block answering other than Continue stops the read; a failed or
    // short chunk (1011) ends it with its error; ranges reaching 4 GiB are refused (1026).
    using RawChunk = std::function<TWLFileStreamInstruction(const QByteArray& chunk)>;
    using RawCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    // onQueue runs the steps between chunks, chunk runs on deliveryQueue and completion on
    // completeQueue; progress may be null. endOffset may lie beyond fileSize, as it does when
    // readHead is used on a small file: the camera then owes only the bytes that exist.
    void streamChunks(quint32 chunkSize, quint64 endOffset, quint64 fileSize,
                      const std::shared_ptr<platform::Progress>& progress, const platform::DispatchQueuePtr& onQueue,
                      RawChunk chunk, const platform::DispatchQueuePtr& deliveryQueue, RawCompletion completion,
                      const platform::DispatchQueuePtr& completeQueue);

protected:
    RVEOSFileSystemItem(const EOSObjectInfo64BitEx& record, const std::optional<QDateTime>& date,
                        const std::shared_ptr<RVEOSFileSystemFolderItem>& parent, const QString& name,
                        std::weak_ptr<RVEOSFileStorage> storage);
    // Leaves an item without a record behind it: handle 0, no storage, and metadataLoaded_ false.
    RVEOSFileSystemItem() = default;
    static std::weak_ptr<RVEOSFileStorage> storageFor(const std::shared_ptr<RVEOSCamera>& camera, quint32 storageId);

    QString name_;
    uint64_t size_ = 0;
    quint32 handle_ = 0;
    quint32 storageId_ = 0;
    quint16 type_ = 0;
    bool isProtected_ = false;
    bool metadataLoaded_ = false;
    std::optional<QDateTime> dateCreated_;
    std::weak_ptr<RVEOSFileSystemFolderItem> parent_;
    // Must be locked and tested at each use. An item that a caller holds on to does not keep the
    // storage alive.
    std::weak_ptr<RVEOSFileStorage> storage_;

private:
    struct Transfer;
    // A transfer has to reach closeTransfer once, on success and on failure, because the
    // completion called from there also ends the command group and gives up the turn on the
    // file-system queue.
    void runStep(const std::shared_ptr<Transfer>& transfer, quint64 offset);
    void readChunk(const std::shared_ptr<Transfer>& transfer, quint64 offset, quint32 length);
    void closeTransfer(const std::shared_ptr<Transfer>& transfer, bool stoppedEarly);
    void readHead(quint32 length, const platform::DispatchQueuePtr& queue,
                  std::function<void(const std::optional<platform::Error>&, const QByteArray&)> done);
    void fetchVideoThumbnail(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue);
    void fetchCR2Preview(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue);
    void fetchCR3Preview(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue);
    // These tests accept either the format code or the extension, so one file can pass two of
    // them. The order in which callers ask then decides; JPEG and HEIF are asked before the RAW
    // kinds.
    bool isJPEG() const;
    bool isHEIF() const;
    bool isCR2() const;
    bool isCR3() const;
    void clearRatingCallbackAndTimeoutTimer();
    void handleRatingOperationFinished(const std::optional<platform::Error>& error);

    // The last value handed to handleUpdatedRating; updateRatingTo sends a value but does not
    // store it here.
    qint64 rating_ = 0;
    // Set together with ratingCallback_ once the camera has accepted a change, and cleared
    // together with it.
    platform::DispatchSourceTimerPtr ratingCallbackTimeoutTimer_;
    TWLErrorCompletion ratingCallback_;
};

}  // namespace TarnwellCore
