/*
 * Keeps what is known about one card and links it to its camera and folders without ownership
 * cycles through the camera or the folder register. The storage owns its root folder, while the
 * camera and registered folders are held weakly. The static registry has its own mutex; the folder
 * register and observer list have none, so calls that touch them must not overlap.
 */
#pragma once
// One storage (card) of a Nikon camera: its StorageInfo figures, its root
// folder, the register of loaded folders that routes object events, and its
// observers. The registry through which items find their storage is keyed by
// camera and storage id, so two cameras with the same ids never share one.

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Core/TWLStorageSlot.h"
#include "TarnwellCore/Nikon/Filesystem/NikonObjectInfo.h"

#include <QHash>
#include <map>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLNikonCamera;
class TWLNikonFileSystemFolderItem;
class TWLNikonFileSystemRootFolderItem;

// Create it through initWithRawObject(): registration and updateFromStorage() depend on a
// shared_ptr owner and on the camera link being set.
class TWLNikonFileStorage : public TWLFileStorage, public std::enable_shared_from_this<TWLNikonFileStorage> {
public:
    // None for a StorageInfo too short for its fixed fields.
    static std::shared_ptr<TWLNikonFileStorage> initWithRawObject(QByteArrayView storageInfo, quint32 storageId,
                                                                  const std::shared_ptr<TWLNikonCamera>& camera);
    // May return null, and does not create a storage.
    static std::shared_ptr<TWLNikonFileStorage> existingFileStorageWithId(const TWLNikonCamera& camera, quint32 storageId);
    // Replaces an earlier storage with the same camera and id.
    static void registerFileStorage(const std::shared_ptr<TWLNikonFileStorage>& storage);

    quint32 storageId() const { return storageId_; }
    // Meant for refreshing a storage already in use from a newly parsed one, so pointers to it
    // stay valid.
    void updateFromStorage(const TWLNikonFileStorage& other);
    QList<std::shared_ptr<TWLFileSystemItem>> handleObjectAddedEventWithPayloads(const QHash<quint32, QByteArray>& payloads);
    void handleObjectInfoChangedEventWithHandle(quint32 handle, const PTPObjectInfo& info, QByteArrayView strings);
    void handleObjectsRemovedWithHandles(const QList<quint32>& handles);
    void registerFolder(const std::shared_ptr<TWLNikonFileSystemFolderItem>& folder);
    // Takes the folder pointer as well as the handle, so that a dying folder cannot remove a
    // successor registered under the same handle.
    void unregisterFolder(const TWLNikonFileSystemFolderItem* folder, quint32 handle);
    // Null once the camera is gone.
    std::shared_ptr<TWLNikonCamera> nikonCamera() const { return camera_.lock(); }
    QString description() const;

    // ---- TWLFileStorage
    QString storageDescription() const override { return storageDescription_.value_or(QString()); }
    QString label() const override { return label_.value_or(QString()); }
    QString displayName() const override;
    // The label goes first whenever one was read; the test is for its presence, not for its text.
    std::optional<QString> optionalDisplayName() const { return label_ ? label_ : storageDescription_; }
    uint64_t availableSpace() const override { return availableSpace_; }
    uint64_t capacity() const override { return capacity_; }
    TWLStorageSlot slot() const override { return slot_; }
    bool allowsWrite() const override { return allowsWrite_; }
    bool hasInaccessibleImages() const override { return false; }
    // Null: this class offers no catalogue progress.
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override;
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override;
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;

private:
    TWLNikonFileStorage() = default;
    void notify(const std::shared_ptr<TWLFileSystemFolderItem>& folder, TWLFileSystemModificationOperation operation,
                const QList<std::shared_ptr<TWLFileSystemItem>>& items);

    quint32 storageId_ = 0;
    // None when the StorageInfo had no such string; the public getters turn that into an empty
    // string.
    std::optional<QString> storageDescription_, label_;
    uint64_t availableSpace_ = 0, capacity_ = 0;
    bool allowsWrite_ = false;
    TWLStorageSlot slot_ = TWLStorageSlot::Unknown;
    // Weak, so a storage does not keep its camera alive.
    std::weak_ptr<TWLNikonCamera> camera_;
    std::shared_ptr<TWLNikonFileSystemRootFolderItem> rootDirectory_;
    // Keyed by object handle. Weak entries can outlast their folder, so each use has to lock the
    // pointer and check it.
    std::map<quint32, std::weak_ptr<TWLNikonFileSystemFolderItem>> childFolderRegister_;
    // Pairs of token and callback, called in the order they were added.
    QList<std::pair<QString, Observer>> fileSystemObservers_;
};

}  // namespace TarnwellCore
