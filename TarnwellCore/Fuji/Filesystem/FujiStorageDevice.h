#pragma once
// One card slot of a Fujifilm camera as a storage: 0 and 255 stand for the
// single card, 1 and 2 for the slots of a two-slot camera. Before work on
// slot 1 or 2 the camera is switched to it (write, read back, at most three
// tries). The storage holds its camera weakly: the camera holds its storages.

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "platform/foundation/Error.h"

#include <QMap>
#include <optional>

namespace TarnwellCore {

class FujiCamera;
class TWLFileSystemFolderItem;

class FujiStorageDevice : public TWLFileStorage, public std::enable_shared_from_this<FujiStorageDevice> {
public:
    static constexpr int maximumSwitchTries = 3;

    static std::shared_ptr<FujiStorageDevice> create(const std::shared_ptr<FujiCamera>& camera, quint8 storageId);

    quint8 storageId() const { return storageId_; }
    std::shared_ptr<FujiCamera> fujiCamera() const { return camera_.lock(); }
    // Same storage id.
    bool isEqual(const FujiStorageDevice& other) const { return storageId_ == other.storageId_; }

    // ---- TWLFileStorage
    QString storageDescription() const override { return description_; }
    QString label() const override { return description_; }
    QString displayName() const override { return description_; }
    uint64_t availableSpace() const override { return 0; }
    uint64_t capacity() const override { return 0; }
    TWLStorageSlot slot() const override;
    bool allowsWrite() const override { return false; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override;
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override { return rootDirectory_; }
    void setRootDirectory(std::shared_ptr<TWLFileSystemFolderItem> root) { rootDirectory_ = std::move(root); }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;
    // Tells every observer, in the order they registered (main queue).
    void notifyObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder, TWLFileSystemModificationOperation operation,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& items);

    // Inside a storage operation: puts the camera on this storage's slot.
    // Answers on the main queue; 1011 when the slot never reads back.
    void switchCameraToStorageIdInsideOperationWithRetry(const std::shared_ptr<FujiCamera>& camera, int triesSoFar,
                                                         std::function<void(const std::optional<platform::Error>&)> then);

private:
    FujiStorageDevice(const std::shared_ptr<FujiCamera>& camera, quint8 storageId);

    std::weak_ptr<FujiCamera> camera_;
    quint8 storageId_;
    QString description_;
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory_;
    QList<std::pair<QString, Observer>> observers_;
};

using FujiStorageDevicePtr = std::shared_ptr<FujiStorageDevice>;

}  // namespace TarnwellCore
