/*
 * Presents one object on the camera as a TWLFileSystemItem. A static initWithHandle makes the
 * item, and fill puts in what its ObjectInfo says; a later change event updates the same fields.
 * The fetch and stream methods take a preflight and hand their results to callbacks, with
 * overloads that name the queues. Parent, storage and camera are held weakly, so an item keeps
 * none of them alive, and whoever asks for one has to expect null.
 */
#pragma once
// One object on a storage of a Nikon camera, made from its ObjectInfo: a
// file here, a folder in the subclass. Thumbnails, EXIF metadata (from the
// first 150 KiB), video metadata, deletion, streaming in partial reads and
// previews, all through the camera's PTP device.

#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "TarnwellCore/Nikon/Filesystem/NikonObjectInfo.h"

#include <memory>

namespace TarnwellCore {

// A declaration is enough here, because the header holds both classes through shared_ptr and
// weak_ptr, which need no complete type.
class TWLNikonCamera;
class TWLNikonFileStorage;

// The virtual base leaves one TWLFileSystemItem in a subclass that also inherits it virtually by
// another route. An item has to be owned by a shared_ptr before shared_from_this can be used on
// it; on an object without such an owner that call throws.
class TWLNikonFileSystemItem : public virtual TWLFileSystemItem, public std::enable_shared_from_this<TWLNikonFileSystemItem> {
public:
    static constexpr quint32 exifReadLength = 153600;
    // 1.5 MiB. In chunks of this size a file of 30 MiB takes 20 reads.
    static constexpr quint32 streamChunkSize = 0x180000;
    // A tenth of a MiB, rounded down. The same 30 MiB would take 301 reads, the last one of just
    // 180 bytes.
    static constexpr quint32 slowWiFiStreamChunkSize = 104857;
    // 6 MiB.
    static constexpr qsizetype rawPreviewMaxTransferSize = 0x600000;
    using ChunkDone = std::function<void(const std::optional<platform::Error>& error)>;

    // A folder item for the association format, else a file item; none for
    // fewer than 52 bytes of ObjectInfo.
    static std::shared_ptr<TWLNikonFileSystemItem> initWithHandle(quint32 handle, QByteArrayView rawObjectInfo,
                                                                  const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                                                  const std::shared_ptr<TWLNikonCamera>& camera);
    // For a caller that has the fixed part decoded already. The strings come as a view that owns
    // no bytes, so their buffer has to stay alive for the whole call.
    static std::shared_ptr<TWLNikonFileSystemItem> initWithHandle(quint32 handle, const PTPObjectInfo& info,
                                                                  QByteArrayView stringsPayload,
                                                                  const std::shared_ptr<TWLFileSystemFolderItem>& parent,
                                                                  const std::shared_ptr<TWLNikonCamera>& camera);
    ~TWLNikonFileSystemItem() override = default;

    quint32 objectHandle() const { return handle_; }
    quint16 type() const { return type_; }
    QDateTime dateModified() const { return dateModified_; }
    // Locks the weak link anew on each call, so two calls can differ. Keep the returned pointer
    // and test it rather than calling twice.
    std::shared_ptr<TWLNikonCamera> camera() const { return camera_.lock(); }
    // The handle alone is compared. An item stays equal to itself after a rename, but two cameras
    // can use the same handle number, so compare items of one camera only.
    bool isEqual(const TWLNikonFileSystemItem& other) const { return other.handle_ == handle_; }
    QString description() const;
    // Takes over name, dates, size, type and protection from a new ObjectInfo.
    virtual void handleObjectInfoChangedEventWithHandle(quint32 handle, const PTPObjectInfo& info, QByteArrayView strings);

    // ---- TWLFileSystemItem
    bool metadataLoaded() const override { return metadataLoaded_; }
    QString name() const override { return name_; }
    uint64_t size() const override { return size_; }
    // The variant holds a quint32, and a reader should take it out as that type.
    QVariant handle() const override { return QVariant::fromValue<quint32>(handle_); }
    bool isProtected() const override { return isProtected_; }
    QDateTime dateCreated() const override { return dateCreated_; }
    // A constant, not a rating read from the file; together with the mutation type None below it
    // tells callers that this item offers no rating to change.
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType::None; }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    // Null for an item whose parent is gone or was not set. A strong pointer here would form a
    // cycle with a folder that owns its children.
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return parent_.lock(); }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override;
    bool isKnownVideoType() const override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    // Tells the caller that an item paired with this one stays on the camera and needs a removal
    // of its own.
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

    // One GetPartialObject: the chunk goes to `delivery` on `queue`, whose
    // Cancel ends with 1004; a chunk shorter than asked (or none) is 1011.
    void fetchChunkOfFile(quint32 offset, quint32 length, const QVariant& context, Preflight preflight,
                          const platform::DispatchQueuePtr& queue, ChunkDelivery delivery, ChunkDone done);

protected:
    // Leaves an item with handle 0, type 0 and no name, which is not usable yet. A factory has to
    // complete it before handing it out, through fill or, as the root folder does, through single
    // setters.
    TWLNikonFileSystemItem() = default;
    // A step apart from the constructor, where shared_from_this cannot be used yet.
    void fill(quint32 handle, const PTPObjectInfo& info, const NikonObjectInfoStrings& strings,
              const std::shared_ptr<TWLFileSystemFolderItem>& parent, const std::shared_ptr<TWLNikonCamera>& camera);
    // For an item that has no ObjectInfo to take its type from, such as the root folder.
    void setType(quint16 type) { type_ = type; }
    // Command preflight: the caller's, with this item.
    std::function<bool()> wrap(Preflight preflight);
    bool cameraIsRecording() const;

private:
    // The callbacks, queues and progress come by value, so that an asynchronous step can keep them
    // after the caller has returned. The offset has 64 bits, like size_, while fetchChunkOfFile
    // takes 32 bits.
    void streamFrom(quint64 offset, quint32 chunkSize, QVariant context, std::shared_ptr<platform::Progress> progress,
                    ChunkDelivery chunkDelivery, platform::DispatchQueuePtr deliveryQueue, StreamCompletion completion,
                    platform::DispatchQueuePtr completeQueue);
    void fetchPreviewFromOriginal(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue, bool nef);

    quint32 handle_ = 0;
    QString name_;
    uint64_t size_ = 0;
    quint16 type_ = 0;
    bool isProtected_ = false;
    QDateTime dateCreated_, dateModified_;
    // These three links are weak. Lock one once at the start of an operation and hold the result,
    // or the object can go away between two uses.
    std::weak_ptr<TWLFileSystemFolderItem> parent_;
    std::weak_ptr<TWLNikonFileStorage> storage_;
    std::weak_ptr<TWLNikonCamera> camera_;
    bool metadataLoaded_ = false;
};

}  // namespace TarnwellCore
