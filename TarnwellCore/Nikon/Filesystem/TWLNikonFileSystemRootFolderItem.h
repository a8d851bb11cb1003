/*
 * Replaces what an ObjectInfo would supply with fixed answers. The constructor is private, so
 * initWithStorage is the way to make one.
 */
#pragma once
// The top folder of a Nikon storage.

#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemFolderItem.h"

namespace TarnwellCore {

class TWLNikonFileSystemRootFolderItem final : public TWLNikonFileSystemFolderItem {
public:
    // Serves as the item's own handle and as the one its listing uses; PTP's GetObjectHandles
    // reads it as the root of the storage.
    static constexpr quint32 rootHandle = 0xFFFFFFFF;
    static std::shared_ptr<TWLNikonFileSystemRootFolderItem> initWithStorage(const std::shared_ptr<TWLNikonFileStorage>& storage);

    QString name() const override;
    uint64_t size() const override { return 0; }
    QVariant handle() const override { return QVariant::fromValue<quint32>(rootHandle); }
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return nullptr; }
    bool metadataLoaded() const override { return false; }

protected:
    quint32 listingHandle() const override { return rootHandle; }

private:
    TWLNikonFileSystemRootFolderItem() = default;
};

}  // namespace TarnwellCore
