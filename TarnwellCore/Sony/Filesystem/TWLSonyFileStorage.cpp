/*
 * Ties one camera card to its root folder, its three download lines and its observers. The storage
 * owns the root directory but holds the camera weakly, so once the camera is gone it answers with
 * a null one. Listing work goes to the root, which calls notifyObservers with what changed; single
 * deletions come in through noteItemRemovedFromParent.
 */
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileStorage.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyRootDirectory.h"
#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"

#include <QUuid>

namespace TarnwellCore {

std::shared_ptr<TWLSonyFileStorage> TWLSonyFileStorage::create(const QString& storageId, const QString& description,
                                                               const std::shared_ptr<TWLSonyCamera>& camera) {
    // The constructor is private, hence the plain new. The root is made afterwards because it
    // needs a shared_ptr to the finished storage.
    std::shared_ptr<TWLSonyFileStorage> storage(new TWLSonyFileStorage(storageId, description, camera));
    storage->rootDirectory_ = TWLSonyRootDirectory::create(storage);
    return storage;
}

TWLSonyFileStorage::TWLSonyFileStorage(QString storageId, QString description, const std::shared_ptr<TWLSonyCamera>& camera)
    : storageId_(std::move(storageId)),
      storageDescription_(std::move(description)),
      camera_(camera),
      thumbnailStreamer_(std::make_unique<TWLSerialHTTPFileStreamer>()),
      previewStreamer_(std::make_unique<TWLSerialHTTPFileStreamer>()),
      fileStreamer_(std::make_unique<TWLSerialHTTPFileStreamer>()) {}

// Defaulted here, where the streamer type held by unique_ptr is complete; the header only
// forward-declares it.
TWLSonyFileStorage::~TWLSonyFileStorage() = default;

std::shared_ptr<TWLCamera> TWLSonyFileStorage::camera() const { return camera_.lock(); }

platform::DispatchQueuePtr TWLSonyFileStorage::headQueue() {
    std::lock_guard lock(headQueueMutex_);
    if (!headQueue_) headQueue_ = platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.TarnwellCore.core.file-download"));
    return headQueue_;
}

std::shared_ptr<TWLFileSystemFolderItem> TWLSonyFileStorage::rootDirectory() const { return rootDirectory_; }

QString TWLSonyFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An empty observer is not stored, yet its caller still gets a token, and removing that token
    // does nothing.
    if (observer) fileSystemObservers_.insert(token, std::move(observer));
    return token;
}

void TWLSonyFileStorage::removeFileSystemObserverWithToken(const QString& token) { fileSystemObservers_.remove(token); }

void TWLSonyFileStorage::updateLoadedFolders() {
    // After a failed reload the old listing stays and observers hear nothing; the error is only
    // logged.
    rootDirectory_->loadChildrenAndNotify(true, [](const std::optional<platform::Error>& error) {
        if (error) TWL_LOG_ERROR(QStringLiteral("Updating file list got error: %1").arg(error->localizedDescription()));
    });
}

void TWLSonyFileStorage::noteItemRemovedFromParent(const std::shared_ptr<TWLFileSystemItem>& item,
                                                   const std::shared_ptr<TWLFileSystemFolderItem>& folder) {
    // Posted, not called directly: each block has its own copy of the observer and keeps storage,
    // folder and item alive until it runs.
    auto self = shared_from_this();
    for (const auto& observer : fileSystemObservers_)
        platform::DispatchQueue::main()->async([self, observer, folder, item] {
            observer(*self, folder, TWLFileSystemModificationOperation::Removed, {item});
        });
}

void TWLSonyFileStorage::notifyObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                         TWLFileSystemModificationOperation operation,
                                         const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
    // The copy lets an observer add or remove observers while the loop runs.
    const auto observers = fileSystemObservers_;
    for (const auto& observer : observers) observer(*this, folder, operation, items);
}

}  // namespace TarnwellCore
