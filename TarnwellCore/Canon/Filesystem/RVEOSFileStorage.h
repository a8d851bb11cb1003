#pragma once
// One storage (card) of an EOS camera: its StorageInfo figures, its root
// folder, the register of loaded folders, and the object events of the
// camera handed on to them, with the observers told of added and removed
// items. Storages are found by camera and storage id. Main thread.

#include "TarnwellCore/Canon/Filesystem/RVEOSCameraFileAddedEventPackaging.h"
#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/TransportHelpers/CameraOperationQueue.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <optional>

namespace TarnwellCore {

class RVEOSCamera;
class RVEOSFileSystemFolderItem;
class RVEOSFileSystemItem;
class RVEOSFileSystemRootFolderItem;

class RVEOSFileStorage : public TWLFileStorage, public std::enable_shared_from_this<RVEOSFileStorage> {
public:
    // Reads the dataset, registers the storage and makes its root folder.
    static std::shared_ptr<RVEOSFileStorage> create(const QByteArray& rawObject, quint32 storageId, TWLStorageSlot slot,
                                                    std::weak_ptr<TWLCamera> camera,
                                                    CameraOperationQueuePtr filesystemOperationQueue);
    RVEOSFileStorage(const QByteArray& rawObject, quint32 storageId, TWLStorageSlot slot,
                     std::weak_ptr<TWLCamera> camera);
    ~RVEOSFileStorage() override;

    // The registry: by camera and storage id.
    static std::shared_ptr<RVEOSFileStorage> existingFileStorageWithID(const TWLCamera* camera, quint32 storageId);
    static void registerFileStorage(const std::shared_ptr<RVEOSFileStorage>& storage);

    quint32 storageId() const { return storageId_; }
    // Takes the figures of a newer answer for the same storage and registers this one again.
    void updateFromStorage(const RVEOSFileStorage& other);
    std::shared_ptr<RVEOSCamera> eosCamera() const;
    const CameraOperationQueuePtr& filesystemOperationQueue() const { return filesystemOperationQueue_; }

    QString storageDescription() const override { return description_.value_or(QString()); }
    QString label() const override { return label_.value_or(QString()); }
    // The label when the camera sent one, even an empty one; else the description.
    QString displayName() const override { return label_ ? *label_ : storageDescription(); }
    // "RVEOSFileStorage: Description: SD1, Label: (null), Capacity: 64054.362112 MB".
    QString description() const;
    uint64_t availableSpace() const override { return freeSpace_; }
    uint64_t capacity() const override { return capacity_; }
    TWLStorageSlot slot() const override { return slot_; }
    bool allowsWrite() const override { return accessCapability_ == 0; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override { return camera_.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override;
    std::shared_ptr<RVEOSFileSystemRootFolderItem> eosRootDirectory() const { return root_; }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;

    void registerFolder(const std::shared_ptr<RVEOSFileSystemFolderItem>& folder);
    void unregisterFolder(const RVEOSFileSystemFolderItem* folder, quint32 handle);
    std::shared_ptr<RVEOSFileSystemFolderItem> registeredFolder(quint32 handle) const;

    // Event entry points of the camera.
    QList<std::shared_ptr<RVEOSFileSystemItem>> handleObjectsAdded(const QList<RVEOSCameraFileAddedEventPackaging>& objects);
    void handleObjectRemovedWithHandles(const QList<quint32>& handles);
    void handleObjectInfoChangedEvent(const EOSObjectInfo64BitEx& record, const QString& name,
                                      const std::optional<QDateTime>& date, bool shouldUpdateRating);
    void handleObjectContentChangedEventWithFileHandle(quint32 handle);

private:
    void notify(const std::shared_ptr<RVEOSFileSystemFolderItem>& folder, TWLFileSystemModificationOperation operation,
                const QList<std::shared_ptr<RVEOSFileSystemItem>>& items);

    quint32 storageId_;
    TWLStorageSlot slot_;
    std::weak_ptr<TWLCamera> camera_;
    CameraOperationQueuePtr filesystemOperationQueue_;
    quint16 accessCapability_ = 0;
    uint64_t capacity_ = 0;
    uint64_t freeSpace_ = 0;
    // None when the camera sent no string (a count of 0).
    std::optional<QString> description_;
    std::optional<QString> label_;
    std::shared_ptr<RVEOSFileSystemRootFolderItem> root_;
    QMap<quint32, std::weak_ptr<RVEOSFileSystemFolderItem>> childFolderRegister_;
    QMap<QString, Observer> observers_;
};

}  // namespace TarnwellCore
