/*
 * Builds the top folder of a storage tree in memory with its one child already in place, so
 * opening it needs no listing from the camera.
 */
#include "TarnwellCore/Olympus/TWLOlympusFileSystemRootFolderItem.h"

#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"

namespace TarnwellCore {

TWLOlympusFileSystemRootFolderItem::TWLOlympusFileSystemRootFolderItem(const TWLOlympusFileListingLine& line,
                                                                       const std::shared_ptr<TWLOlympusFileStorage>& storage)
    : TWLOlympusFileSystemFolderItem(line, nullptr), storage_(storage), name_(storage->displayName()) {}

std::shared_ptr<TWLOlympusFileSystemRootFolderItem> TWLOlympusFileSystemRootFolderItem::create(
    const std::shared_ptr<TWLOlympusFileStorage>& storage) {
    TWLOlympusFileListingLine line;
    line.parentPath = QStringLiteral("/");
    line.attributes = TWLOlympusFileListingLine::directoryAttribute;
    std::shared_ptr<TWLOlympusFileSystemRootFolderItem> root(new TWLOlympusFileSystemRootFolderItem(line, storage));
    // Set only after the root is constructed, so the root is built from a nameless line while the
    // child gets the name.
    line.name = QStringLiteral("DCIM");
    // The child takes the root's shared pointer, so it cannot be made inside the constructor.
    root->children_ = QList<std::shared_ptr<TWLOlympusFileSystemItem>>{TWLOlympusFileSystemFolderItem::create(line, root)};
    root->childrenLoaded_ = true;
    return root;
}

// Answers at once, inside the call, and ignores the notify flag.
void TWLOlympusFileSystemRootFolderItem::loadChildrenAndNotify(bool, TWLErrorCompletion callback) {
    if (callback) callback(std::nullopt);
}

}  // namespace TarnwellCore
