#pragma once
// A folder on an Olympus camera's card: its children come from the camera's
// listing of the folder ("get_imglist.cgi"). Reloads keep the items of files
// still listed and tell the storage's observers what was added and removed.
// Children change on the main queue.

#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/Core/TWLFileSystemModificationOperation.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemItem.h"

namespace TarnwellCore {

class TWLOlympusFileSystemFolderItem : public TWLOlympusFileSystemItem, public TWLFileSystemFolderItem {
public:
    static std::shared_ptr<TWLOlympusFileSystemFolderItem> create(const TWLOlympusFileListingLine& line,
                                                                  const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent);

    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override;
    const std::optional<QList<std::shared_ptr<TWLOlympusFileSystemItem>>>& olympusChildren() const { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    void loadChildren(TWLErrorCompletion completion) override { loadChildrenAndNotify(false, std::move(completion)); }
    // The callback runs on the main queue; a failed listing answers 1000.
    virtual void loadChildrenAndNotify(bool notify, TWLErrorCompletion callback);
    // Reloads this folder, telling the observers, then its loaded subfolders.
    void updateLoadedChildren();
    void noteItemsDeleted(const QList<std::shared_ptr<TWLOlympusFileSystemItem>>& items);
    // A child "<base>.JPG" (extension in any case, base exactly) is there.
    bool containsJPEGImageCorrespondingToFileNamed(const QString& name) const;

    // File operations do not apply.
    void updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) override;
    void removeFromDevice(TWLErrorCompletion completionHandler) override;
    void fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    void fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery, const platform::DispatchQueuePtr& queue) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                     const platform::DispatchQueuePtr& preflightQueue,
                                                                     ChunkDelivery chunkDelivery,
                                                                     const platform::DispatchQueuePtr& deliveryQueue,
                                                                     StreamCompletion completion,
                                                                     const platform::DispatchQueuePtr& completeQueue) override;
    using TWLOlympusFileSystemItem::fetchEXIFMetadataWithPreflightBlock;
    using TWLOlympusFileSystemItem::fetchPreviewWithPreflightBlock;
    using TWLOlympusFileSystemItem::fetchThumbnailWithPreflightBlock;
    using TWLOlympusFileSystemItem::streamItemWithPreflightBlock;

protected:
    TWLOlympusFileSystemFolderItem(const TWLOlympusFileListingLine& line, const std::shared_ptr<TWLOlympusFileSystemFolderItem>& parent);
    std::shared_ptr<TWLOlympusFileSystemFolderItem> sharedFolder();
    void notifyObservers(TWLFileSystemModificationOperation operation, const QList<std::shared_ptr<TWLOlympusFileSystemItem>>& items);

    std::optional<QList<std::shared_ptr<TWLOlympusFileSystemItem>>> children_;
    bool childrenLoaded_ = false;
    bool childrenLoading_ = false;
};

}  // namespace TarnwellCore
