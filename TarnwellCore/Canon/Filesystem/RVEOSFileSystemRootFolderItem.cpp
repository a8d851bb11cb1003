/*
 * Builds the root folder item of a storage, filling in directly the fields that are fixed for a
 * root.
 */
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemRootFolderItem.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"

namespace TarnwellCore {

std::shared_ptr<RVEOSFileSystemRootFolderItem> RVEOSFileSystemRootFolderItem::create(
    const std::shared_ptr<RVEOSFileStorage>& storage) {
    // std::make_shared could not reach the private constructor.
    std::shared_ptr<RVEOSFileSystemRootFolderItem> root(new RVEOSFileSystemRootFolderItem());
    root->handle_ = rootHandle;
    root->storageId_ = storage->storageId();
    root->type_ = quint16(EOSObjectInfo64BitEx::associationFormat);
    root->storage_ = storage;
    return root;
}

QString RVEOSFileSystemRootFolderItem::name() const {
    // An expired storage gives an empty name.
    auto storage = storage_.lock();
    return storage ? storage->displayName() : QString();
}

}  // namespace TarnwellCore
