#pragma once
// What a wired camera device tells the camera made for it (the generic
// wired camera). Calls arrive on the main queue.

#include "platform/devices/CameraItem.h"

namespace TarnwellCore {

class WiredCameraDevice;

class TWLWiredCameraDeviceDelegate {
public:
    virtual ~TWLWiredCameraDeviceDelegate() = default;
    // One call per item, in the platform's order.
    virtual void deviceDidAddItem(WiredCameraDevice& /*device*/, const platform::CameraItemPtr& /*item*/) {}
    virtual void deviceDidRemoveItem(WiredCameraDevice& /*device*/, const platform::CameraItemPtr& /*item*/) {}
    virtual void deviceDidFinishLoadingCatalog(WiredCameraDevice& device) = 0;
    virtual void deviceDidUpdateCapabilities(WiredCameraDevice& device) = 0;
    virtual void deviceDidDisconnect(WiredCameraDevice& device) = 0;
};

}  // namespace TarnwellCore
