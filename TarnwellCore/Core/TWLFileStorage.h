#pragma once
// One storage (memory card) of a camera.

#include "TarnwellCore/Core/TWLFileSystemModificationOperation.h"
#include "TarnwellCore/Core/TWLStorageSlot.h"
#include "platform/foundation/Progress.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace TarnwellCore {

class TWLCamera;
class TWLFileSystemItem;
class TWLFileSystemFolderItem;

class TWLFileStorage {
public:
    // Called on the main queue with the folder whose children changed.
    using Observer = std::function<void(TWLFileStorage& storage, const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                        TWLFileSystemModificationOperation operation,
                                        const QList<std::shared_ptr<TWLFileSystemItem>>& items)>;

    virtual ~TWLFileStorage() = default;
    virtual QString storageDescription() const = 0;
    virtual QString label() const = 0;
    virtual QString displayName() const = 0;
    virtual uint64_t availableSpace() const = 0;
    virtual uint64_t capacity() const = 0;
    virtual TWLStorageSlot slot() const = 0;
    virtual bool allowsWrite() const = 0;
    virtual bool hasInaccessibleImages() const = 0;
    virtual std::shared_ptr<platform::Progress> catalogProgress() const = 0;
    virtual std::shared_ptr<TWLCamera> camera() const = 0;
    virtual std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const = 0;
    // The token is a new UUID string.
    virtual QString addFileSystemObserver(Observer observer) = 0;
    // Unknown tokens are ignored.
    virtual void removeFileSystemObserverWithToken(const QString& token) = 0;
};

}  // namespace TarnwellCore
