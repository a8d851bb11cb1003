#pragma once
// One storage (card) of an EOS camera: its id, slot and StorageInfo figures.
// Folders and items of the storage are not loaded here.

#include "TarnwellCore/Core/TWLFileStorage.h"

#include <QByteArray>

namespace TarnwellCore {

class RVEOSFileStorage : public TWLFileStorage {
public:
    RVEOSFileStorage(const QByteArray& rawObject, quint32 storageId, TWLStorageSlot slot,
                     std::weak_ptr<TWLCamera> camera);

    quint32 storageId() const { return storageId_; }
    // Takes the figures of a newer answer for the same storage.
    void updateFromStorage(const RVEOSFileStorage& other);

    QString storageDescription() const override { return description_; }
    QString label() const override { return label_; }
    QString displayName() const override { return label_.isEmpty() ? description_ : label_; }
    uint64_t availableSpace() const override { return freeSpace_; }
    uint64_t capacity() const override { return capacity_; }
    TWLStorageSlot slot() const override { return slot_; }
    bool allowsWrite() const override { return accessCapability_ == 0; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override { return camera_.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override { return nullptr; }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;

private:
    quint32 storageId_;
    TWLStorageSlot slot_;
    std::weak_ptr<TWLCamera> camera_;
    quint16 accessCapability_ = 0;
    uint64_t capacity_ = 0;
    uint64_t freeSpace_ = 0;
    QString description_;
    QString label_;
    QHash<QString, Observer> observers_;
};

}  // namespace TarnwellCore
