/*
 * Builds the top item of a storage without an ObjectInfo, setting just its storage and type, and
 * takes its name from the storage.
 */
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemRootFolderItem.h"

#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"

namespace TarnwellCore {

std::shared_ptr<TWLNikonFileSystemRootFolderItem> TWLNikonFileSystemRootFolderItem::initWithStorage(
    const std::shared_ptr<TWLNikonFileStorage>& storage) {
    std::shared_ptr<TWLNikonFileSystemRootFolderItem> root(new TWLNikonFileSystemRootFolderItem());
    root->setStorage(storage);
    root->setType(PTPObjectInfo::associationFormat);
    return root;
}

QString TWLNikonFileSystemRootFolderItem::name() const {
    const auto s = nikonStorage();
    // Without a storage to ask, the name is empty.
    return s ? s->displayName() : QString();
}

}  // namespace TarnwellCore
