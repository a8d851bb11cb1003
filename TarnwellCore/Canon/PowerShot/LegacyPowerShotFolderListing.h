#pragma once
// The list loader of a legacy PowerShot camera's "100CANON" folder: the
// object count, then the grouped listing; each group's JPEG becomes a file
// item, and items listed before keep their objects.

#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <QList>

namespace TarnwellCore {

class LegacyPowerShotFolderItem;

class LegacyPowerShotFolderListing {
public:
    using Items = QList<std::shared_ptr<TWLFileSystemItem>>;
    // Gives the folder its loader.
    static void install(const std::shared_ptr<LegacyPowerShotFolderItem>& folder);
    // The items of one group: one per "JPG" among its "+"-joined types.
    static Items makeFileItems(const std::shared_ptr<LegacyPowerShotFolderItem>& folder, const QString& objectId,
                               const QString& types, const QString& groupId);
    // The new listing in its order, with the objects of `old` for items listed before.
    static Items merge(const Items& old, const Items& listed);
};

}  // namespace TarnwellCore
