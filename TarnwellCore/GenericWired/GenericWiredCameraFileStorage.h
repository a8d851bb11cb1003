/*
 * Models a wired camera's storage as a storage object, a root without a catalog item of its own,
 * and folders that are camera files with children. Ownership runs down from storage to root to
 * children and the links upward are weak, so the tree goes with the storage unless a caller holds
 * part of it. After create, setBackingLoaded(true) followed by loadPendingChildren starts the root
 * loads that were waiting; before that, item lookup and removal do nothing. Changes travel from a
 * folder's notifyObservers up to tellObservers on the storage.
 */
#pragma once
// The storages of the generic wired camera and their folder trees, loaded
// folder by folder from the camera's catalog. The root folder waits for
// the catalog before it loads.

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/GenericWired/GenericWiredCameraFile.h"

#include <map>

namespace TarnwellCore {

// A declaration is enough here, because the header handles the camera through smart pointers
// alone. The storage is declared early because the root folder refers to it before its definition.
class GenericWiredCamera;
class GenericWiredCameraFileStorage;

// "/A/B/name" of a catalog item, "(null name)" for an item without a name.
QString cameraItemPath(const platform::CameraItemPtr& item);

// Item lists by catalog item, keeping the objects already listed.
struct ChildrenMerge {
    // merged is the complete new list; added and removed are the differences from the old one,
    // ready to pass to observers.
    QList<std::shared_ptr<TWLFileSystemItem>> merged, added, removed;
};

// Being a GenericWiredCameraFile, a folder takes its name, date and lock state from its catalog
// item and is compared by that item like a file. The children are kept on top of that.
class GenericWiredCameraFolder : public GenericWiredCameraFile, public TWLFileSystemFolderItem {
public:
    static std::shared_ptr<GenericWiredCameraFolder> create(platform::CameraItemPtr cameraFolder,
                                                            std::weak_ptr<TWLFileSystemFolderItem> parent);

    // Returns a copy. No value means that no load has been applied yet, while an empty list means
    // the folder was loaded and found empty.
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    void loadChildren(TWLErrorCompletion completionHandler) override;
    std::shared_ptr<TWLFileStorage> storage() const override;

    // Lists the catalog folder again and merges. The new list appears later on the main queue, so
    // wait for completion before reading children(); notify decides whether observers hear of the
    // differences.
    void reloadChildren(bool notify, TWLErrorCompletion completion);
    // Returns null and adds nothing while the folder has no list.
    std::shared_ptr<GenericWiredCameraFile> addChild(const platform::CameraItemPtr& file, bool notify);
    void removeChild(const std::shared_ptr<TWLFileSystemItem>& child, bool notify);

    // A folder refuses rating changes, removal and metadata loading, overriding what it would
    // otherwise inherit from the file class.
    void updateRatingTo(int64_t, TWLErrorCompletion completion) override { notAvailable(completion); }
    void removeFromDevice(TWLErrorCompletion completion) override { notAvailable(completion); }
    void loadMetadata(TWLErrorCompletion completion) override { notAvailable(completion); }
    // Declaring this overload hides the inherited ones of the same name, so the using lines below
    // bring the short forms back into view.
    void fetchThumbnailWithPreflightBlock(Preflight p, DataDelivery d, const platform::DispatchQueuePtr& q) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight p, MetadataDelivery d,
                                             const platform::DispatchQueuePtr& q) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight p, VideoMetadataDelivery d,
                                              const platform::DispatchQueuePtr& q) override;
    void fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d, const platform::DispatchQueuePtr& q) override;
    using GenericWiredCameraFile::fetchEXIFMetadataWithPreflightBlock;
    using GenericWiredCameraFile::fetchPreviewWithPreflightBlock;
    using GenericWiredCameraFile::fetchThumbnailWithPreflightBlock;
    using GenericWiredCameraFile::fetchVideoMetadataWithPreflightBlock;
    using GenericWiredCameraFile::streamItemWithPreflightBlock;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) override;

    void notifyObservers(const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& removed);

private:
    using GenericWiredCameraFile::GenericWiredCameraFile;
    // Holds the children strongly and so keeps loaded subtrees alive; the children point back
    // weakly.
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children_;
    // Set by the first applied load and not cleared by a later reload, so it can be true together
    // with childrenLoading_.
    bool childrenLoaded_ = false;
    bool childrenLoading_ = false;
};

// Top of the tree, with one child folder for each entry in folders_. It derives from
// TWLFileSystemFolderItem alone, as it has no catalog item, so code that casts to
// GenericWiredCameraFile doesn't match it.
class GenericWiredCameraRootFolder : public TWLFileSystemFolderItem,
                                     public std::enable_shared_from_this<GenericWiredCameraRootFolder> {
public:
    // Starts with one top-level folder; more can join through addTopLevelFolder before or after
    // the first load.
    explicit GenericWiredCameraRootFolder(platform::CameraItemPtr topLevelFolder) : folders_{std::move(topLevelFolder)} {}

    const QList<platform::CameraItemPtr>& folders() const { return folders_; }
    void addTopLevelFolder(const platform::CameraItemPtr& folder);
    // Runs the loads parked while the catalog was incomplete. Call it once the storage is marked
    // as loaded; earlier calls leave them parked.
    void loadPendingChildren();
    void reloadChildren(bool notify, TWLErrorCompletion completion);
    void notifyObservers(const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& removed);
    // create calls this right after making the root. Loading depends on it, because the root asks
    // the storage whether the catalog is ready.
    void setStorage(std::weak_ptr<GenericWiredCameraFileStorage> storage) { storage_ = std::move(storage); }
    std::shared_ptr<GenericWiredCameraFileStorage> wiredStorage() const { return storage_.lock(); }

    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const override { return children_; }
    bool childrenLoaded() const override { return childrenLoaded_; }
    bool childrenLoading() const override { return childrenLoading_; }
    void loadChildren(TWLErrorCompletion completionHandler) override;

    // Without a catalog item behind the root, the properties below are fixed neutral values. An
    // empty name or a size of 0 here says nothing about the camera.
    bool metadataLoaded() const override { return false; }
    QString name() const override { return {}; }
    uint64_t size() const override { return 0; }
    QVariant handle() const override { return {}; }
    bool isProtected() const override { return false; }
    QDateTime dateCreated() const override { return {}; }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return {}; }
    void updateRatingTo(int64_t, TWLErrorCompletion completion) override;
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return nullptr; }
    std::shared_ptr<TWLFileStorage> storage() const override;
    bool isKnownImageType() const override { return false; }
    bool isKnownVideoType() const override { return false; }
    void removeFromDevice(TWLErrorCompletion completion) override;
    bool removalRemovesPairedItems() const override { return false; }
    void loadMetadata(TWLErrorCompletion completion) override;
    // The short forms use the main queue. Fetches on the root deliver an error and no data, in
    // both forms.
    void fetchThumbnailWithPreflightBlock(Preflight p, DataDelivery d) override;
    void fetchThumbnailWithPreflightBlock(Preflight p, DataDelivery d, const platform::DispatchQueuePtr& q) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight p, MetadataDelivery d) override;
    void fetchEXIFMetadataWithPreflightBlock(Preflight p, MetadataDelivery d,
                                             const platform::DispatchQueuePtr& q) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight p, VideoMetadataDelivery d) override;
    void fetchVideoMetadataWithPreflightBlock(Preflight p, VideoMetadataDelivery d,
                                              const platform::DispatchQueuePtr& q) override;
    void fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d) override;
    void fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d, const platform::DispatchQueuePtr& q) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight p, ChunkDelivery c,
                                                                     StreamCompletion done) override;
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(
        StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery chunkDelivery,
        const platform::DispatchQueuePtr& deliveryQueue, StreamCompletion completion,
        const platform::DispatchQueuePtr& completeQueue) override;

private:
    // Catalog folders from which reloadChildren builds the children; children_ follows at the next
    // reload.
    QList<platform::CameraItemPtr> folders_;
    std::weak_ptr<GenericWiredCameraFileStorage> storage_;
    // Completions of loads requested before the catalog was ready, in order of arrival. Null
    // handlers are kept too and skipped when the list is run.
    QList<TWLErrorCompletion> pendingLoadCallbacks_;
    std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children_;
    bool childrenLoaded_ = false;
    bool childrenLoading_ = false;
};

// Owns the root and the observers, and knows whether the catalog is ready. It must be held by a
// shared pointer, since the root keeps a weak one to it.
class GenericWiredCameraFileStorage : public TWLFileStorage,
                                      public std::enable_shared_from_this<GenericWiredCameraFileStorage> {
public:
    static std::shared_ptr<GenericWiredCameraFileStorage> create(const platform::CameraItemPtr& topLevelFolder,
                                                                 const std::shared_ptr<GenericWiredCamera>& camera,
                                                                 TWLStorageSlot slot);

    QString storageDescription() const override { return storageDescription_; }
    QString label() const override { return label_; }
    // The label is preferred, with the description in its place when the label is empty.
    QString displayName() const override { return !label_.isEmpty() ? label_ : storageDescription_; }
    // Free space and capacity are constants, not measurements, so 0 must not be read as a full
    // card.
    uint64_t availableSpace() const override { return 0; }
    uint64_t capacity() const override { return 0; }
    TWLStorageSlot slot() const override { return slot_; }
    bool allowsWrite() const override { return true; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return catalogProgress_; }
    std::shared_ptr<TWLCamera> camera() const override;
    // Null once the camera object is gone.
    std::shared_ptr<GenericWiredCamera> wiredCamera() const { return camera_.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override { return root_; }
    const std::shared_ptr<GenericWiredCameraRootFolder>& typedRootDirectory() const { return root_; }
    QString addFileSystemObserver(Observer observer) override;
    // An unknown token is ignored, so removing twice does no harm. Called during a notification
    // pass, it takes effect from the next pass.
    void removeFileSystemObserverWithToken(const QString& token) override { observers_.erase(token); }

    bool backingLoaded() const { return backingLoaded_; }
    // Sets the flag and nothing else: loads that were waiting start when loadPendingChildren is
    // called on the root. While it is false, parentFolderItem returns null and removeItem does
    // nothing.
    void setBackingLoaded(bool loaded) { backingLoaded_ = loaded; }
    // Works on levels that are already loaded, so null can mean "not listed yet" as well as "not
    // found".
    std::shared_ptr<GenericWiredCameraFolder> parentFolderItem(const platform::CameraItemPtr& item) const;
    void removeItem(const platform::CameraItemPtr& file);
    // Each observer, over a copy of the map.
    void tellObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                       const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                       const QList<std::shared_ptr<TWLFileSystemItem>>& removed);

private:
    // Private, so that create is the way in and an object isn't handed out before its root,
    // progress and slot are set.
    GenericWiredCameraFileStorage() = default;
    QString label_, storageDescription_;
    TWLStorageSlot slot_ = TWLStorageSlot::Unknown;
    // Weak, so holding a storage doesn't keep the camera alive.
    std::weak_ptr<GenericWiredCamera> camera_;
    std::shared_ptr<platform::Progress> catalogProgress_;
    std::shared_ptr<GenericWiredCameraRootFolder> root_;
    bool backingLoaded_ = false;
    // Keyed by the token handed out at registration. Observers are called in token order, not in
    // order of registration, so nothing should depend on their sequence.
    std::map<QString, Observer> observers_;
};

}  // namespace TarnwellCore
