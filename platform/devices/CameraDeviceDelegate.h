#pragma once
// The one delegate of a camera device. Every call arrives on the main queue.

#include "platform/devices/CameraItem.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace platform {

class CameraDevice;

class CameraDeviceDelegate {
public:
    // Calls that a delegate takes only when it says it responds to them.
    enum class Optional { DeviceDidBecomeReady, ShouldGetThumbnail, ShouldGetMetadata, DidCompleteDeleteFiles };

    virtual ~CameraDeviceDelegate() = default;
    virtual bool respondsTo(Optional) const { return false; }

    virtual void deviceDidOpenSession(CameraDevice&, const std::optional<Error>&) {}
    virtual void deviceDidCloseSession(CameraDevice&, const std::optional<Error>&) {}
    virtual void didRemoveDevice(CameraDevice&) {}
    virtual void cameraDeviceDidReceivePTPEvent(CameraDevice&, const QByteArray& /*eventContainer*/) {}
    virtual void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) {}
    virtual void cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>&) {}
    virtual void cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>&) {}
    virtual void cameraDeviceDidChangeCapability(CameraDevice&) {}
    virtual void deviceDidBecomeReady(CameraDevice&) {}
    virtual bool cameraDeviceShouldGetThumbnail(CameraDevice&) { return true; }
    virtual bool cameraDeviceShouldGetMetadata(CameraDevice&) { return true; }
};

}  // namespace platform
