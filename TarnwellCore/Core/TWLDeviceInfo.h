#pragma once
// Maker, model, firmware version and serial number of a camera.

#include <QString>

namespace TarnwellCore {

class TWLDeviceInfo {
public:
    virtual ~TWLDeviceInfo() = default;
    virtual QString manufacturer() const = 0;
    virtual QString model() const = 0;
    virtual QString version() const = 0;
    virtual QString serialNumber() const = 0;
};

}  // namespace TarnwellCore
