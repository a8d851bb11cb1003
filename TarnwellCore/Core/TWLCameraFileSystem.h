#pragma once

#include <QList>
#include <memory>

namespace TarnwellCore {

class TWLFileStorage;

class TWLCameraFileSystem {
public:
    virtual ~TWLCameraFileSystem() = default;
    // Empty until the storages are loaded.
    virtual QList<std::shared_ptr<TWLFileStorage>> storageDevices() const = 0;
};

}  // namespace TarnwellCore
