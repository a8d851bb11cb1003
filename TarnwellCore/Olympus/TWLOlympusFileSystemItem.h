#pragma once
// One file on an Olympus camera's card, from a line of its listing. Camera
// commands go through the storage's slot queue and request handler;
// downloads through the storage's file streamer, once the camera plays back.

#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "TarnwellCore/Olympus/TWLOlympusFileListingLine.h"

#include <QUrl>

namespace TarnwellCore {

class TWLOlympusFileStorage;
class TWLOlympusFileSystemFolderItem;

class TWLOlympusFileSystemItem : public virtual TWLFileSystemItem,
                                 public std::enable_shared_from_this<TWLOlympusFileSystemItem> {
public:
    // Head of a file read for its EXIF data, and where a RAW preview is looked for.
    static constexpr qsizetype headLength = 153600;
    // A RAW file's embedded preview is looked for in this much of its start at most.
    static constexpr qsizetype rawPreviewSearchLimit = 2 * 1024 * 1024;
    static constexpr int imageFetchAttempts = 4;
    static constexpr int streamRetries = 3;

    // A folder item for a directory line; none for a line of another shape.
    static std::shared_ptr<TWLOlympusFileSystemItem> fromFileListLine(const QString& line,
                                                                      const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent);
    static std::shared_ptr<TWLOlympusFileSystemItem> create(const TWLOlympusFileListingLine& line,
                                                            const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent);
    // From the first FF D8 on; unchanged without one; none for empty bytes.
    static std::optional<QByteArray> imageDataStrippingOutOlympusPreviewHeaderFromData(const QByteArray& data);

    // Same class (or a subclass of this one's), path and storage.
    bool isEqual(const TWLOlympusFileSystemItem& other) const;
    const QString& filePath() const { return line_.filePath_; }
    uint64_t attributes() const { return line_.attributes; }
    QUrl originalContentURL() const;
    QString description() const;

    bool metadataLoaded() const override { return true; }
    QString name() const override { return line_.name; }
    uint64_t size() const override { return line_.size; }
    QVariant handle() const override { return filePath(); }
    bool isProtected() const override { return line_.attributes & TWLOlympusFileListingLine::readOnlyAttribute; }
    QDateTime dateCreated() const override { return line_.dateCreated; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return TWLFileSystemItemMutableRatingType(0); }
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override;
    std::shared_ptr<TWLOlympusFileSystemFolderItem> olympusParent() const { return parent_.lock(); }
    std::shared_ptr<TWLFileStorage> storage() const override;
    virtual std::shared_ptr<TWLOlympusFileStorage> olympusStorage() const;
    bool isKnownImageType() const override;
    bool isKnownVideoType() const override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    bool removalRemovesPairedItems() const override;
    void loadMetadata(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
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

protected:
    struct Line : TWLOlympusFileListingLine {
        QString filePath_;
    };
    TWLOlympusFileSystemItem(const TWLOlympusFileListingLine& line, const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent);
    Line line_;

private:
    void fetchImage(const QString& endpoint, const QList<QPair<QString, QString>>& parameters, int attempt, Preflight preflight,
                    DataDelivery delivery, platform::DispatchQueuePtr queue);
    // Streams the head of the file until `enough` says so; `done` gets the bytes and an error.
    void readHead(Preflight preflight, platform::DispatchQueuePtr queue, std::function<bool(const QByteArray&)> enough,
                  std::function<void(const std::optional<QByteArray>& bytes)> done);
    void fetchEmbeddedRAWPreview(Preflight preflight, DataDelivery delivery, platform::DispatchQueuePtr queue);
    void startStream(int attempt, StreamPreflight preflight, platform::DispatchQueuePtr preflightQueue, ChunkDelivery chunkDelivery,
                     platform::DispatchQueuePtr deliveryQueue, StreamCompletion completion, platform::DispatchQueuePtr completeQueue,
                     std::shared_ptr<platform::Progress> progress);

    std::weak_ptr<TWLOlympusFileSystemFolderItem> parent_;
};

}  // namespace TarnwellCore
