/*
 * Declares an item that joins two kinds of data: what the ContentDirectory listing said, fixed at
 * creation, and what a later HEAD adds, namely size and date. The first can be read at once; the
 * second has its default values until loadMetadata succeeds. Fetches, streaming and removal answer
 * through blocks and find their connection through the parent folder, which the item does not keep
 * alive. Callers get items from items() or create(), as the constructor is private.
 */
#pragma once
// One file of a picture on a Panasonic card: the RAW file, the JPEG beside it
// or the full-size JPEG of one listed ContentDirectory object. Metadata comes
// from a HEAD of the file (X-FILE_SIZE, X-REC_DATE_TIME); thumbnail, preview,
// EXIF and the file itself through the storage's serial streamer. Removal is
// DestroyObject of the object, which takes the paired files too. Main queue.

#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "TarnwellCore/Panasonic/PanasonicDIDLItem.h"

#include <QNetworkRequest>
#include <memory>

namespace TarnwellCore {

// Forward declarations are enough, as this header uses these classes only inside shared and weak
// pointers.
class PanasonicCamera;
class PanasonicFileStorage;
class PanasonicFileSystemFolderItem;

// The methods take weak or shared pointers to the item itself, so it must be owned by a shared_ptr
// and not live on the stack.
class PanasonicFileSystemItem : public TWLFileSystemItem, public std::enable_shared_from_this<PanasonicFileSystemItem> {
public:
    // In seconds, and for one HEAD attempt, not for all tries together.
    static constexpr double metadataTimeout = 6.0;
    // Number of the last try, counted from 0: tries 0, 1, 2 and 3 make up to four requests.
    static constexpr int lastAttempt = 3;
    // 150 times 1024 bytes. Collecting stops with the chunk that reaches this, so somewhat more
    // can arrive.
    static constexpr qsizetype exifByteLimit = 153600;
    static constexpr double destroyTimeout = 10.0;

    struct Parse {
        QList<std::shared_ptr<PanasonicFileSystemItem>> items;
        // Taken over from the parse independently of items, so it can be true while the list is
        // empty.
        bool hasInaccessibleImage = false;
    };
    static Parse items(const TWLXMLElement& didlItem, const std::shared_ptr<PanasonicFileSystemFolderItem>& parent);
    static std::shared_ptr<PanasonicFileSystemItem> create(const PanasonicDIDLFile& file,
                                                           const std::shared_ptr<PanasonicFileSystemFolderItem>& parent);

    // Same handle text; an item without one equals only itself.
    bool isEqual(const PanasonicFileSystemItem& other) const;
    QString description() const;
    // Removal sends this id, not handle(), which serves for comparing items.
    const QString& originalImageId() const { return file_.originalImageId; }
    const QUrl& originalUrl() const { return file_.originalUrl; }
    const QUrl& thumbnailUrl() const { return file_.thumbnailUrl; }
    const QUrl& previewUrl() const { return file_.previewUrl; }
    // The DestroyObject request and its body; none without a content directory.
    struct DestroyRequest {
        QNetworkRequest request;
        QByteArray body;
    };
    std::optional<DestroyRequest> destroyObjectRequest(const QString& objectId) const;
    static QByteArray destroyObjectBody(const QString& objectId);

    // ---- TWLFileSystemItem
    bool metadataLoaded() const override { return metadataLoaded_; }
    QString name() const override { return file_.name; }
    // Stays 0 until a HEAD brought a readable X-FILE_SIZE, so 0 can mean unknown as well as empty.
    uint64_t size() const override { return size_; }
    QVariant handle() const override { return file_.handle; }
    bool isProtected() const override { return file_.isProtected; }
    // Invalid until a HEAD brought a readable date; after that, the camera's clock reading in the
    // system's time zone.
    QDateTime dateCreated() const override { return dateCreated_; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType(0); }
    // Always 1008.
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override;
    std::shared_ptr<TWLFileStorage> storage() const override;
    // Judged by the URL, while the EXIF fetch goes by the ending of the name. The namespace must
    // be written out, because the member would otherwise hide the free function of the same name.
    bool isKnownImageType() const override { return TarnwellCore::isKnownImageType(file_.originalUrl); }
    bool isKnownVideoType() const override { return TarnwellCore::isKnownVideoType(file_.originalUrl); }
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override { return true; }
    // Shared by the callers that come while a request runs.
    void loadMetadata(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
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
    using ErrorCallback = std::function<void(const std::optional<platform::Error>&)>;
    explicit PanasonicFileSystemItem(PanasonicDIDLFile file) : file_(std::move(file)) {}
    std::shared_ptr<PanasonicFileStorage> panasonicStorage() const;
    std::shared_ptr<PanasonicCamera> panasonicCamera() const;
    // One attempt of the public overload; triesSoFar is 0 on the first call and grows by one with
    // each retry.
    void loadMetadata(int triesSoFar, ErrorCallback callback);
    void fetchImage(const QUrl& url, int triesSoFar, Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue);
    void fetchEXIFMetadata(int triesSoFar, Preflight preflight, MetadataDelivery delivery, const platform::DispatchQueuePtr& queue);

    // Const, so names, ids and URLs cannot change while requests that use them are running.
    const PanasonicDIDLFile file_;
    // Weak, so an item held by a caller does not keep its folder alive. Code that uses it has to
    // lock it and cope with null.
    std::weak_ptr<PanasonicFileSystemFolderItem> parent_;
    // Goes to true with the first successful HEAD and is not reset, not even when a later one
    // fails.
    bool metadataLoaded_ = false;
    uint64_t size_ = 0;
    QDateTime dateCreated_;
    // True from the first caller until its outcome, retries and waits included, so one chain of
    // requests runs at a time.
    bool loadingMetadata_ = false;
    // Shared with the request in flight, so waiters hear of an item that went away.
    std::shared_ptr<QList<TWLErrorCompletion>> metadataCallbacks_ = std::make_shared<QList<TWLErrorCompletion>>();
};

}  // namespace TarnwellCore
