/*
 * Ties one card slot to its camera and passes work for that slot to the camera's slot queue. The
 * camera is held weakly, so each use must cope with its being gone, while the root folder is owned
 * here and created along with the storage. Folder items fetch the observers from here and call
 * them when their contents change.
 */
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusFileSystemRootFolderItem.h"

#include <QUuid>

namespace TarnwellCore {

TWLOlympusFileStorage::TWLOlympusFileStorage(const std::shared_ptr<TWLOlympusCamera>& camera, int64_t slot, bool canErase)
    : camera_(camera), slot_(slot), allowsErase_(canErase) {
    storageDescription_ = slot == 1 ? QStringLiteral("Slot 1") : slot == 2 ? QStringLiteral("Slot 2") : QStringLiteral("SD");
}

std::shared_ptr<TWLOlympusFileStorage> TWLOlympusFileStorage::create(const std::shared_ptr<TWLOlympusCamera>& camera,
                                                                     int64_t slot, bool canErase) {
    std::shared_ptr<TWLOlympusFileStorage> storage(new TWLOlympusFileStorage(camera, slot, canErase));
    // The root folder is given a shared pointer to its storage, which does not exist until the
    // constructor has finished; hence the two steps.
    storage->rootDirectory_ = TWLOlympusFileSystemRootFolderItem::create(storage);
    return storage;
}

TWLStorageSlot TWLOlympusFileStorage::slot() const {
    return slot_ == 1 ? TWLStorageSlot::Slot1 : slot_ == 2 ? TWLStorageSlot::Slot2 : TWLStorageSlot::Unknown;
}

std::shared_ptr<TWLCamera> TWLOlympusFileStorage::camera() const { return camera_.lock(); }

std::shared_ptr<TWLFileSystemFolderItem> TWLOlympusFileStorage::rootDirectory() const { return rootDirectory_; }

QString TWLOlympusFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Works on a copy and assigns it back. Readers also receive the map by value, so a
    // notification under way keeps its own set of observers.
    auto observers = fileSystemObservers_;
    observers.insert(token, std::move(observer));
    fileSystemObservers_ = observers;
    return token;
}

void TWLOlympusFileStorage::removeFileSystemObserverWithToken(const QString& token) {
    auto observers = fileSystemObservers_;
    observers.remove(token);
    fileSystemObservers_ = observers;
}

// The block receives a reference to requestHandler_, so the lambdas hold the storage strongly to
// keep it alive until the block is called. Whoever supplies the block must call its completion to
// report that the work is done.
void TWLOlympusFileStorage::ensureCameraIsUsingCorrectSlotThen(SlotBlock block) {
    const auto camera = camera_.lock();
    std::weak_ptr<TWLOlympusFileStorage> weak = weak_from_this();
    if (!camera) {
        // Without its camera the block still hears of it, once.
        platform::DispatchQueue::main()->async([self = shared_from_this(), block] {
            block(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected), self->requestHandler_, [] {});
        });
        return;
    }
    auto self = shared_from_this();
    const auto enqueue = [camera, self, block, slot = slot_] {
        camera->enqueueOperationForStorageSlot(
            [self, block](const std::optional<platform::Error>& error, TWLOlympusSlotOperationQueue::Completion completion) {
                block(error, self->requestHandler_, std::move(completion));
            },
            slot);
    };
    // The queue lives on the main queue.
    const auto main = platform::DispatchQueue::main();
    // On the main queue the operation is enqueued before this method returns; from elsewhere it is
    // enqueued later, with the camera kept alive by the lambda in the meantime.
    if (main->isCurrent()) enqueue();
    else main->async(enqueue);
}

void TWLOlympusFileStorage::updateLoadedFolders() { rootDirectory_->updateLoadedChildren(); }

}  // namespace TarnwellCore
