#pragma once
// The one card of a Panasonic camera, as the camera's state reports it. Its
// root folder "SD" holds "DCIM", listed from the camera's content directory;
// its files download one at a time through the storage's HTTP streamer.
// Fields and observers live on the main queue.

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"

#include <map>
#include <memory>

namespace TarnwellCore {

class PanasonicCamera;
class PanasonicFileSystemRootFolderItem;

class PanasonicFileStorage : public TWLFileStorage, public std::enable_shared_from_this<PanasonicFileStorage> {
public:
    static std::shared_ptr<PanasonicFileStorage> create(std::weak_ptr<TWLCamera> camera);

    QString storageDescription() const override { return storageDescription_; }
    void setStorageDescription(const QString& text) { storageDescription_ = text; }
    QString label() const override { return label_; }
    void setLabel(const QString& text) { label_ = text; }
    // The label, else the description, else empty.
    QString displayName() const override { return label_.isEmpty() ? storageDescription_ : label_; }
    uint64_t availableSpace() const override { return 0; }
    uint64_t capacity() const override { return 0; }
    TWLStorageSlot slot() const override { return TWLStorageSlot::Unknown; }
    bool allowsWrite() const override { return allowsWrite_; }
    void setAllowsWrite(bool allowsWrite) { allowsWrite_ = allowsWrite; }
    bool hasInaccessibleImages() const override { return hasInaccessibleImages_; }
    void setHasInaccessibleImages(bool value) { hasInaccessibleImages_ = value; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override { return camera_.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override;
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override { observers_.erase(token); }

    TWLSerialHTTPFileStreamer& httpStreamer() { return *httpStreamer_; }
    // Each observer once with operation 2, also for an empty list.
    void notifyObserversOfRemovedItems(const QList<std::shared_ptr<TWLFileSystemItem>>& items,
                                       const std::shared_ptr<TWLFileSystemFolderItem>& folder);
    // Observers in registration-token order; a copy, so observers may change the table.
    std::map<QString, Observer> observers() const { return observers_; }
    // Loaded folders list themselves again (after a switch to file access).
    void refreshFolders();

private:
    explicit PanasonicFileStorage(std::weak_ptr<TWLCamera> camera);

    std::shared_ptr<PanasonicFileSystemRootFolderItem> rootDirectory_;
    bool hasInaccessibleImages_ = false;
    bool allowsWrite_ = true;
    QString label_;
    QString storageDescription_ = QStringLiteral("SD");
    std::weak_ptr<TWLCamera> camera_;
    std::unique_ptr<TWLSerialHTTPFileStreamer> httpStreamer_;
    std::map<QString, Observer> observers_;
};

}  // namespace TarnwellCore
