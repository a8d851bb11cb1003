#pragma once
// The root of an EOS storage: handle 0xFFFFFFFF, named after the storage,
// never registered with it.

#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemFolderItem.h"

namespace TarnwellCore {

class RVEOSFileSystemRootFolderItem final : public RVEOSFileSystemFolderItem {
public:
    static std::shared_ptr<RVEOSFileSystemRootFolderItem> create(const std::shared_ptr<RVEOSFileStorage>& storage);
    QString name() const override;

private:
    RVEOSFileSystemRootFolderItem() = default;
    quint32 listingHandle() const override { return rootHandle; }
};

}  // namespace TarnwellCore
