#pragma once
// One memory-card slot of an Olympus camera: 0 for a camera's only card, 1
// or 2 for a two-slot camera, whose playback slot is switched through the
// camera's slot queue before each item's work. Holds its own request handler
// and file streamer, and the registry of file-system observers.

#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Olympus/TWLOlympusRequestHandler.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"

#include <QMap>

namespace TarnwellCore {

class TWLOlympusCamera;
class TWLOlympusFileSystemRootFolderItem;

class TWLOlympusFileStorage : public TWLFileStorage, public std::enable_shared_from_this<TWLOlympusFileStorage> {
public:
    // The switch's error (or 1002 when the camera is gone or reset), the
    // storage's handler, and the completion to call once when done.
    using SlotBlock = std::function<void(const std::optional<platform::Error>& error, TWLOlympusRequestHandler& handler,
                                         std::function<void()> completion)>;

    static std::shared_ptr<TWLOlympusFileStorage> create(const std::shared_ptr<TWLOlympusCamera>& camera, int64_t slot,
                                                         bool canErase);

    // "Slot 1", "Slot 2", else "SD".
    QString storageDescription() const override { return storageDescription_; }
    QString label() const override { return label_; }
    void setLabel(const QString& label) { label_ = label; }
    QString displayName() const override { return label_.isEmpty() ? storageDescription_ : label_; }
    uint64_t availableSpace() const override { return 0; }
    uint64_t capacity() const override { return 0; }
    TWLStorageSlot slot() const override;
    int64_t slotIdentifier() const { return slot_; }
    bool allowsWrite() const override { return false; }
    bool allowsErase() const { return allowsErase_; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override;
    std::shared_ptr<TWLOlympusCamera> olympusCamera() const { return camera_.lock(); }
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override;
    const std::shared_ptr<TWLOlympusFileSystemRootFolderItem>& olympusRootDirectory() const { return rootDirectory_; }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override;
    QMap<QString, Observer> fileSystemObservers() const { return fileSystemObservers_; }
    TWLOlympusRequestHandler& requestHandler() { return requestHandler_; }
    TWLSerialHTTPFileStreamer& httpStreamer() { return httpStreamer_; }

    // Queues the block on the camera's slot queue for this slot. A storage
    // whose camera is gone answers 1002 on the main queue.
    void ensureCameraIsUsingCorrectSlotThen(SlotBlock block);
    // Refreshes the folders whose children were loaded.
    void updateLoadedFolders();

private:
    TWLOlympusFileStorage(const std::shared_ptr<TWLOlympusCamera>& camera, int64_t slot, bool canErase);

    std::weak_ptr<TWLOlympusCamera> camera_;
    int64_t slot_;
    QString storageDescription_;
    QString label_;
    bool allowsErase_;
    TWLOlympusRequestHandler requestHandler_;
    TWLSerialHTTPFileStreamer httpStreamer_;
    std::shared_ptr<TWLOlympusFileSystemRootFolderItem> rootDirectory_;
    QMap<QString, Observer> fileSystemObservers_;
};

}  // namespace TarnwellCore
