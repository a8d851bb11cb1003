/*
 * Presents a camera's pictures as a fixed tree, SD / DCIM / 100CANON, in which the last folder is
 * filled on demand. Its loader delivers a complete listing, which is compared with the previous
 * one, stored, and then reported to observers as additions and removals. The storage has to be
 * built through its factory method, which links the folders to it once a shared pointer exists. A
 * refresh repeats the load, provided a first listing was made.
 */
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QSet>
#include <QUuid>

namespace TarnwellCore {

void LegacyPowerShotFolderItem::loadChildren(TWLErrorCompletion completionHandler) {
    if (!m_loader) {
        if (completionHandler) {
            completionHandler(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
        }
        return;
    }
    m_loading = true;
    // A weak reference, so a pending listing does not keep the folder alive. If the folder is gone
    // when the answer comes, the completion handler is not called.
    std::weak_ptr<LegacyPowerShotFolderItem> weak = std::static_pointer_cast<LegacyPowerShotFolderItem>(shared_from_this());
    m_loader([weak, completionHandler](const std::optional<platform::Error>& error, const Items& items) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared on failure too, or later refreshes would be held back. After an error the old
        // children stay in place.
        self->m_loading = false;
        if (!error) {
            const Items before = self->VirtualFileStorageFolderItem::children().value_or(Items());
            QSet<QString> oldHandles, newHandles;
            // Items are matched by handle: with 1, 2, 3 before and 2, 3, 4 now, 4 is added and 1
            // removed. An item whose handle stays the same is not reported, even if its other
            // details changed.
            for (const auto& item : before) oldHandles.insert(item->handle().toString());
            for (const auto& item : items) newHandles.insert(item->handle().toString());
            Items added, removed;
            for (const auto& item : items) {
                if (!oldHandles.contains(item->handle().toString())) added.append(item);
            }
            for (const auto& item : before) {
                if (!newHandles.contains(item->handle().toString())) removed.append(item);
            }
            // The first listing is news to nobody.
            const bool wasLoaded = self->m_loaded;
            // The new list is stored before anyone is told, so an observer that reads the folder
            // finds the state it is being told about.
            self->setChildren(items);
            self->m_loaded = true;
            if (const auto storage = std::dynamic_pointer_cast<LegacyPowerShotFileStorage>(self->storage()); storage && wasLoaded) {
                storage->notifyObservers(self, added, removed);
            }
        }
        if (completionHandler) {
            completionHandler(error);
        }
    });
}

std::shared_ptr<LegacyPowerShotFileStorage> LegacyPowerShotFileStorage::create(const std::shared_ptr<TWLCamera>& camera,
                                                                             bool isReadOnly) {
    // The folders need a shared pointer to the storage, which cannot be had inside its
    // constructor. The root is therefore made there without a storage and gets it below.
    auto storage = std::make_shared<LegacyPowerShotFileStorage>(Token{}, camera, isReadOnly);
    auto root = std::static_pointer_cast<VirtualFileStorageFolderItem>(storage->m_rootDirectory);
    auto dcim = std::make_shared<VirtualFileStorageFolderItem>(root, storage, QStringLiteral("DCIM"));
    storage->m_imagesDirectory = std::make_shared<LegacyPowerShotFolderItem>(dcim, storage, QStringLiteral("100CANON"));
    root->setStorage(storage);
    root->setChildren(QList<std::shared_ptr<TWLFileSystemItem>>{dcim});
    dcim->setChildren(QList<std::shared_ptr<TWLFileSystemItem>>{storage->m_imagesDirectory});
    return storage;
}

LegacyPowerShotFileStorage::LegacyPowerShotFileStorage(Token, const std::shared_ptr<TWLCamera>& camera, bool isReadOnly)
    : m_allowsWrite(!isReadOnly),
      m_camera(camera),
      m_rootDirectory(std::make_shared<VirtualFileStorageFolderItem>(nullptr, nullptr, QStringLiteral("SD"))),
      m_httpStreaming(std::make_unique<TWLSerialHTTPFileStreamer>()) {}

LegacyPowerShotFileStorage::~LegacyPowerShotFileStorage() = default;

// The returned token is the sole key for removing the observer again, so the caller has to keep
// it.
QString LegacyPowerShotFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_observers.insert(token, std::move(observer));
    return token;
}

void LegacyPowerShotFileStorage::removeFileSystemObserverWithToken(const QString& token) {
    m_observers.remove(token);
}

void LegacyPowerShotFileStorage::updateLoadedChildren() {
    // A folder not listed yet is left alone, and a load under way is not doubled.
    if (m_imagesDirectory && m_imagesDirectory->childrenLoaded() && !m_imagesDirectory->childrenLoading()) {
        m_imagesDirectory->loadChildren(nullptr);
    }
}

TWLPerHostHTTPSession& LegacyPowerShotFileStorage::httpSession() {
    // Created at first use, then shared by later calls; the storage keeps ownership.
    if (!m_httpSession) {
        m_httpSession = std::make_unique<TWLPerHostHTTPSession>();
    }
    return *m_httpSession;
}

void LegacyPowerShotFileStorage::notifyObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                                 const QList<std::shared_ptr<TWLFileSystemItem>>& added,
                                                 const QList<std::shared_ptr<TWLFileSystemItem>>& removed) {
    // A copy: an observer may remove itself.
    const auto observers = m_observers;
    for (const auto& observer : observers) {
        // Additions go out before removals, and an empty list causes no call.
        if (!added.isEmpty()) observer(*this, folder, TWLFileSystemModificationOperation::Added, added);
        if (!removed.isEmpty()) observer(*this, folder, TWLFileSystemModificationOperation::Removed, removed);
    }
}

}  // namespace TarnwellCore
