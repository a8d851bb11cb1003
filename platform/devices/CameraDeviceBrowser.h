#pragma once
// The USB camera browser: still-image devices (interface 6/1/1) as they
// arrive and leave. The process-wide browser watches libusb hot-plug once
// started; a test or another source hands devices in by hand.

#include "platform/devices/CameraDevice.h"
#include "platform/foundation/Clock.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// A still-image camera that is plugged in but cannot be used.
struct UnusableCameraDevice {
    QString node;
    QString name;
    // EBUSY: another program holds it; EACCES or EPERM: no permission;
    // ENOENT: not a still-image device; else what opening it answered.
    int error = 0;
    // One line for the operator: what is wrong and what to do.
    QString reason() const;
    bool operator==(const UnusableCameraDevice&) const = default;
};

class CameraDeviceBrowser {
public:
    using Observer = std::function<void(const CameraDevicePtr& device, bool added)>;

    static CameraDeviceBrowser& shared();

    // Posted on the main queue when the unusable devices or the hot-plug
    // failure change.
    static const QString unusableDevicesChangedNotification;
    // How often and how many times a busy camera is tried again.
    static constexpr Clock::Duration busyRetryInterval = std::chrono::seconds(2);
    static constexpr int busyRetries = 90;

    // Watches USB hot-plug (idempotent). False when libusb cannot run here;
    // a failed hot-plug registration is logged and kept in hotplugFailure().
    bool start();
    QList<CameraDevicePtr> devices() const;
    // Cameras that are there and cannot be used, in the order they came.
    QList<UnusableCameraDevice> unusableDevices() const;
    std::optional<QString> hotplugFailure() const;

    // Observers are told on the main queue, in the order they registered.
    int addObserver(Observer observer);
    void removeObserver(int token);

    void deviceArrived(const CameraDevicePtr& device);
    // A camera could not be opened: kept (by node) until it is opened or
    // unplugged; a busy one is tried again every busyRetryInterval, at
    // most busyRetries times.
    void deviceRefused(const UnusableCameraDevice& device);
    void nodeLeft(const QString& node);
    // What a retry does: the libusb watch's busy cameras unless set (tests).
    void setRetry(std::function<void()> retry);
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
    void postUnusableChanged();
    void scheduleRetry();  // under mutex_
    void retryTick();

    mutable std::mutex mutex_;
    QList<CameraDevicePtr> devices_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
    std::optional<QStringList> nodes_;
    bool started_ = false;
    bool hotplug_ = false;
    std::optional<QString> hotplugFailure_;
    QList<UnusableCameraDevice> unusable_;
    std::function<void()> retry_;
    Clock::TimerId retryTimer_ = 0;
    int retriesLeft_ = 0;
};

}  // namespace platform
