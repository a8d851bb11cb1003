#pragma once
// The card of a Sony HTTP camera in contents-transfer mode: one flat folder
// listed through the camera's "avContent" service, with three download
// lines (thumbnails and metadata, previews, whole files). Main thread.

#include "TarnwellCore/Core/TWLFileStorage.h"

#include "platform/foundation/DispatchQueue.h"

#include <QMap>
#include <mutex>

namespace TarnwellCore {

class TWLSerialHTTPFileStreamer;
class TWLSonyCamera;
class TWLSonyRootDirectory;

class TWLSonyFileStorage : public TWLFileStorage, public std::enable_shared_from_this<TWLSonyFileStorage> {
public:
    static std::shared_ptr<TWLSonyFileStorage> create(const QString& storageId, const QString& description,
                                                      const std::shared_ptr<TWLSonyCamera>& camera);
    ~TWLSonyFileStorage() override;

    QString storageId() const { return storageId_; }
    QString storageDescription() const override { return storageDescription_; }
    QString label() const override { return storageDescription_.isEmpty() ? storageId_ : storageDescription_; }
    QString displayName() const override { return {}; }
    uint64_t availableSpace() const override { return 0; }
    uint64_t capacity() const override { return 0; }
    TWLStorageSlot slot() const override { return TWLStorageSlot::Unknown; }
    bool allowsWrite() const override { return false; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override;
    std::shared_ptr<TWLSonyCamera> sonyCamera() const { return camera_.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override;
    std::shared_ptr<TWLSonyRootDirectory> sonyRootDirectory() const { return rootDirectory_; }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;

    // Reloads the listing and tells the observers what changed.
    void updateLoadedFolders();
    void noteItemRemovedFromParent(const std::shared_ptr<TWLFileSystemItem>& item,
                                   const std::shared_ptr<TWLFileSystemFolderItem>& folder);
    // Calls every observer now (the listing's answers arrive on the main queue).
    void notifyObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder, TWLFileSystemModificationOperation operation,
                         const QList<std::shared_ptr<TWLFileSystemItem>>& items);

    TWLSerialHTTPFileStreamer& thumbnailStreamer() { return *thumbnailStreamer_; }
    TWLSerialHTTPFileStreamer& previewStreamer() { return *previewStreamer_; }
    TWLSerialHTTPFileStreamer& fileStreamer() { return *fileStreamer_; }
    // Where its items' EXIF heads are gathered: made on first use, ended
    // with the storage (a queue of the process would be joined only at the
    // exit, after the application object).
    platform::DispatchQueuePtr headQueue();

private:
    TWLSonyFileStorage(QString storageId, QString description, const std::shared_ptr<TWLSonyCamera>& camera);

    const QString storageId_;
    const QString storageDescription_;
    std::weak_ptr<TWLSonyCamera> camera_;
    std::unique_ptr<TWLSerialHTTPFileStreamer> thumbnailStreamer_;
    std::unique_ptr<TWLSerialHTTPFileStreamer> previewStreamer_;
    std::unique_ptr<TWLSerialHTTPFileStreamer> fileStreamer_;
    std::mutex headQueueMutex_;
    platform::DispatchQueuePtr headQueue_;
    QMap<QString, Observer> fileSystemObservers_;
    std::shared_ptr<TWLSonyRootDirectory> rootDirectory_;
};

}  // namespace TarnwellCore
