#pragma once
// The USB camera browser: still-image devices (interface 6/1/1) as they
// arrive and leave. The process-wide browser watches libusb hot-plug once
// started; a test or another source hands devices in by hand.

#include "platform/devices/CameraDevice.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class CameraDeviceBrowser {
public:
    using Observer = std::function<void(const CameraDevicePtr& device, bool added)>;

    static CameraDeviceBrowser& shared();

    // Watches USB hot-plug (idempotent). False when libusb cannot run here.
    bool start();
    QList<CameraDevicePtr> devices() const;

    // Observers are told on the main queue, in the order they registered.
    int addObserver(Observer observer);
    void removeObserver(int token);

    void deviceArrived(const CameraDevicePtr& device);
    // The device is marked removed (its pending commands fail) and dropped.
    void deviceLeft(const CameraDevicePtr& device);

    // Granted when every still-image device node can be opened for reading
    // and writing (or there is none); denied on EACCES or EPERM. Answered
    // on the main queue.
    void requestAuthorization(std::function<void(bool granted)> completion);
    // The same reading, on the calling thread.
    bool authorized() const;
    // The device nodes looked at: those of the attached still-image devices
    // unless set (tests).
    void setDeviceNodesForAuthorization(std::optional<QStringList> nodes);
    static bool canOpenAll(const QStringList& nodes);

private:
    CameraDeviceBrowser() = default;
    QStringList stillImageNodes() const;
    void notify(const CameraDevicePtr& device, bool added);

    mutable std::mutex mutex_;
    QList<CameraDevicePtr> devices_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
    std::optional<QStringList> nodes_;
    bool started_ = false;
};

}  // namespace platform
