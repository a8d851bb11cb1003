#pragma once
// The fixed top "/" of an Olympus storage, whose only child is "DCIM".

#include "TarnwellCore/Olympus/TWLOlympusFileSystemFolderItem.h"

namespace TarnwellCore {

class TWLOlympusFileSystemRootFolderItem : public TWLOlympusFileSystemFolderItem {
public:
    static std::shared_ptr<TWLOlympusFileSystemRootFolderItem> create(const std::shared_ptr<TWLOlympusFileStorage>& storage);

    QString name() const override { return name_; }
    std::shared_ptr<TWLOlympusFileStorage> olympusStorage() const override { return storage_.lock(); }
    bool childrenLoaded() const override { return true; }
    bool childrenLoading() const override { return false; }
    // The root's children never change.
    void loadChildrenAndNotify(bool notify, TWLErrorCompletion callback) override;

private:
    TWLOlympusFileSystemRootFolderItem(const TWLOlympusFileListingLine& line, const std::shared_ptr<TWLOlympusFileStorage>& storage);
    std::weak_ptr<TWLOlympusFileStorage> storage_;
    QString name_;
};

}  // namespace TarnwellCore
