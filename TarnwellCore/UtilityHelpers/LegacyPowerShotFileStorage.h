/*
 * Models a camera's card as a storage object that owns an images folder whose children are fetched
 * on demand. The folder asks its installed loader for the list and keeps two flags, loaded and
 * loading, which decide what children() answers and whether the storage may reload it. The storage
 * holds plain descriptive values that others fill in through setters, plus the observers that hear
 * of changes. It also owns the HTTP session and streamer and lends them out by reference, so those
 * references are good only while the storage lives.
 */
#pragma once

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/TransportHelpers/TWLPerHostHTTPSession.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"
#include "TarnwellCore/UtilityHelpers/VirtualFileStorageFolderItem.h"

#include <QMap>
#include <functional>
#include <memory>

namespace TarnwellCore {

class LegacyPowerShotFileStorage;

// The camera's "100CANON" folder. Its children come from the camera's list,
// fetched by the loader the camera object installs.
class LegacyPowerShotFolderItem : public VirtualFileStorageFolderItem {
public:
    using Items = QList<std::shared_ptr<TWLFileSystemItem>>;
    using ListCompletion = std::function<void(const std::optional<platform::Error>& error, const Items& items)>;
    using ListLoader = std::function<void(ListCompletion completion)>;

    using VirtualFileStorageFolderItem::VirtualFileStorageFolderItem;

    // Installing a loader starts no request and leaves an already loaded list as it is.
    void setListLoader(ListLoader loader) { m_loader = std::move(loader); }

    // No value means "not loaded yet", while an empty list means "loaded, and the folder has
    // nothing in it". Loading is not checked, so a folder that is being reloaded still answers
    // with its earlier list.
    std::optional<Items> children() const override { return m_loaded ? VirtualFileStorageFolderItem::children() : std::nullopt; }
    bool childrenLoaded() const override { return m_loaded; }
    bool childrenLoading() const override { return m_loading; }
    // Without a loader answers "Not Available". Tells the storage's observers
    // what was added and removed, matched by handle.
    void loadChildren(TWLErrorCompletion completionHandler) override;

private:
    ListLoader m_loader;
    bool m_loaded = false;
    bool m_loading = false;
};

// The card of a legacy PowerShot camera: SD / DCIM / 100CANON.
class LegacyPowerShotFileStorage : public TWLFileStorage, public std::enable_shared_from_this<LegacyPowerShotFileStorage> {
    // Private, so outside code cannot name the constructor's first argument and is steered to
    // create(). The object has to be held by a shared_ptr for shared_from_this() to work.
    struct Token {};

public:
    static std::shared_ptr<LegacyPowerShotFileStorage> create(const std::shared_ptr<TWLCamera>& camera, bool isReadOnly);
    LegacyPowerShotFileStorage(Token, const std::shared_ptr<TWLCamera>& camera, bool isReadOnly);
    ~LegacyPowerShotFileStorage() override;

    QString storageDescription() const override { return m_storageDescription; }
    QString label() const override { return m_label; }
    QString displayName() const override { return m_displayName; }
    uint64_t availableSpace() const override { return m_availableSpace; }
    uint64_t capacity() const override { return m_capacity; }
    TWLStorageSlot slot() const override { return m_slot; }
    bool allowsWrite() const override { return m_allowsWrite; }
    bool hasInaccessibleImages() const override { return m_hasInaccessibleImages; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return m_catalogProgress; }
    // Null once the camera is gone, so check the result before use.
    std::shared_ptr<TWLCamera> camera() const override { return m_camera.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override { return m_rootDirectory; }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;

    void setStorageDescription(const QString& value) { m_storageDescription = value; }
    void setLabel(const QString& value) { m_label = value; }
    void setDisplayName(const QString& value) { m_displayName = value; }
    void setAvailableSpace(uint64_t value) { m_availableSpace = value; }
    void setCapacity(uint64_t value) { m_capacity = value; }
    void setSlot(TWLStorageSlot value) { m_slot = value; }
    void setAllowsWrite(bool value) { m_allowsWrite = value; }
    void setHasInaccessibleImages(bool value) { m_hasInaccessibleImages = value; }
    void setCatalogProgress(std::shared_ptr<platform::Progress> value) { m_catalogProgress = std::move(value); }
    void setCamera(const std::shared_ptr<TWLCamera>& value) { m_camera = value; }
    void setRootDirectory(std::shared_ptr<TWLFileSystemFolderItem> value) { m_rootDirectory = std::move(value); }

    // Reloads the images folder when it has loaded and is not loading; else does nothing.
    void updateLoadedChildren();

    // Shared by the file items: one request to the camera at a time, in order.
    TWLPerHostHTTPSession& httpSession();
    // Dereferences without a check: the streamer must exist before this is called.
    TWLSerialHTTPFileStreamer& httpStreaming() { return *m_httpStreaming; }
    std::shared_ptr<LegacyPowerShotFolderItem> imagesDirectory() const { return m_imagesDirectory; }
    // The live map, not a copy. Take a copy before iterating if a callback may add or remove
    // observers; QMap's implicit sharing makes that cheap.
    const QMap<QString, Observer>& observers() const { return m_observers; }
    // Calls each observer with Added then Removed, each only when there are items.
    void notifyObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& removed);

private:
    QString m_storageDescription = QStringLiteral("SD");
    QString m_label = QStringLiteral("SD");
    QString m_displayName = QStringLiteral("SD");
    uint64_t m_availableSpace = 0;
    uint64_t m_capacity = 0;
    // Has no initializer here, so the constructor must set it before allowsWrite() is read.
    bool m_allowsWrite;
    bool m_hasInaccessibleImages = false;
    TWLStorageSlot m_slot = TWLStorageSlot::Unknown;
    std::shared_ptr<platform::Progress> m_catalogProgress;
    // Weak, so the storage does not keep the camera alive.
    std::weak_ptr<TWLCamera> m_camera;
    std::shared_ptr<TWLFileSystemFolderItem> m_rootDirectory;
    // Kept apart from m_rootDirectory: setRootDirectory() does not change this pointer.
    std::shared_ptr<LegacyPowerShotFolderItem> m_imagesDirectory;
    // Declared before the streamer and therefore destroyed after it; keep this order if the
    // streamer uses the session.
    std::unique_ptr<TWLPerHostHTTPSession> m_httpSession;
    std::unique_ptr<TWLSerialHTTPFileStreamer> m_httpStreaming;
    // QMap iterates in key order, so observers are not visited in the order they were added.
    QMap<QString, Observer> m_observers;
};

}  // namespace TarnwellCore
