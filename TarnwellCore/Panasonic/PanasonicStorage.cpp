/*
 * Builds the card's storage together with its root folder and keeps the table of observers that
 * hear about removed items. Listing is left to the root folder.
 */
#include "TarnwellCore/Panasonic/PanasonicStorage.h"

#include "TarnwellCore/Panasonic/PanasonicFileSystemFolderItem.h"

#include <QUuid>

namespace TarnwellCore {

PanasonicFileStorage::PanasonicFileStorage(std::weak_ptr<TWLCamera> camera)
    : rootDirectory_(PanasonicFileSystemRootFolderItem::create(QStringLiteral("SD"))), camera_(std::move(camera)),
      httpStreamer_(std::make_unique<TWLSerialHTTPFileStreamer>()) {}

std::shared_ptr<PanasonicFileStorage> PanasonicFileStorage::create(std::weak_ptr<TWLCamera> camera) {
    std::shared_ptr<PanasonicFileStorage> storage(new PanasonicFileStorage(std::move(camera)));
    // The root folder is tied to its storage here because no shared_ptr to the storage exists
    // while the constructor runs.
    storage->rootDirectory_->setStorage(storage);
    return storage;
}

std::shared_ptr<TWLFileSystemFolderItem> PanasonicFileStorage::rootDirectory() const { return rootDirectory_; }

QString PanasonicFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    observers_[token] = std::move(observer);
    return token;
}

void PanasonicFileStorage::notifyObserversOfRemovedItems(const QList<std::shared_ptr<TWLFileSystemItem>>& items,
                                                         const std::shared_ptr<TWLFileSystemFolderItem>& folder) {
    // The loop walks a copy, so an observer that unregisters another does not upset the iteration,
    // but the one removed is still called this time.
    for (const auto& [token, observer] : observers())
        if (observer) observer(*this, folder, TWLFileSystemModificationOperation::Removed, items);
}

void PanasonicFileStorage::refreshFolders() { rootDirectory_->refreshChildren(); }

}  // namespace TarnwellCore
