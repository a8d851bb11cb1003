#pragma once
// What a wired camera device tells the camera made for it (the generic
// wired camera). Calls arrive on the main queue.

namespace TarnwellCore {

class WiredCameraDevice;

class TWLWiredCameraDeviceDelegate {
public:
    virtual ~TWLWiredCameraDeviceDelegate() = default;
    virtual void deviceDidFinishLoadingCatalog(WiredCameraDevice& device) = 0;
    virtual void deviceDidUpdateCapabilities(WiredCameraDevice& device) = 0;
    virtual void deviceDidDisconnect(WiredCameraDevice& device) = 0;
};

}  // namespace TarnwellCore
