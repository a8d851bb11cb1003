/*
 * Keeps two lists under one mutex: cameras that can be used, and nodes that were refused with the
 * error they gave. Hot-plug callbacks, or direct calls, move entries between the lists. The lock
 * is released before observers, notifications or retries run, since these may call back in and the
 * mutex is not recursive. A busy refusal also starts a countdown of retries, driven by a one-shot
 * timer that re-arms itself.
 */
#include "platform/devices/CameraDeviceBrowser.h"

#include "platform/devices/LibusbPipe.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

const QString CameraDeviceBrowser::unusableDevicesChangedNotification =
    QStringLiteral("CameraDeviceBrowserUnusableDevicesChanged");

QString UnusableCameraDevice::reason() const {
    switch (error) {
    case EBUSY:
        // The several-argument arg() fills the places in one pass, so a device name that itself
        // contains %2 is not expanded again.
        return QStringLiteral("%1 (%2) is held by another program, on a Linux desktop usually a photo-import "
                              "service such as gvfs's gphoto2 volume monitor: quit it and the camera is taken "
                              "when freed")
            .arg(name, node);
    case EACCES:
    case EPERM:
        return QStringLiteral("%1 (%2) cannot be opened, no permission: install the udev rule "
                              "/etc/udev/rules.d/70-tolva-still-image.rules (scripts/bootstrap.sh does), add the "
                              "kiosk's user to the plugdev group and plug the camera in again")
            .arg(name, node);
    case ENOENT:
        return QStringLiteral("%1 (%2) is not a still-image (PTP) device: set the camera's USB mode to PTP or "
                              "PC connection")
            .arg(name, node);
    default:
        return QStringLiteral("%1 (%2) cannot be opened: %3").arg(name, node, QString::fromLocal8Bit(strerror(error)));
    }
}

CameraDeviceBrowser& CameraDeviceBrowser::shared() {
    // Allocated once and not deleted, because the hot-plug, timer and main-queue callbacks hold a
    // bare this.
    static auto* browser = new CameraDeviceBrowser();
    return *browser;
}

bool CameraDeviceBrowser::start() {
    {
        std::lock_guard lock(mutex_);
        // A later call gets the stored result, also after a failure: the watch is not tried twice.
        if (started_) return hotplug_;
        started_ = true;
    }
    QString failure;
    // Called without the mutex, as the three callbacks lock it themselves and one that ran during
    // this call would deadlock.
    const int watch = LibusbPipe::watchHotplug([this](const CameraDevicePtr& device) { deviceArrived(device); },
                                               [this](const QString& node) { nodeLeft(node); },
                                               [this](const UnusableCameraDevice& device) { deviceRefused(device); },
                                               &failure);
    {
        std::lock_guard lock(mutex_);
        hotplug_ = watch != 0;
        if (!failure.isEmpty()) hotplugFailure_ = failure;
    }
    if (!failure.isEmpty()) postUnusableChanged();
    return watch != 0;
}

std::optional<QString> CameraDeviceBrowser::hotplugFailure() const {
    std::lock_guard lock(mutex_);
    return hotplugFailure_;
}

QList<UnusableCameraDevice> CameraDeviceBrowser::unusableDevices() const {
    std::lock_guard lock(mutex_);
    return unusable_;
}

void CameraDeviceBrowser::postUnusableChanged() {
    DispatchQueue::main()->async(
        [] { NotificationCenter::defaultCenter().post(CameraDeviceBrowser::unusableDevicesChangedNotification); });
}

void CameraDeviceBrowser::setRetry(std::function<void()> retry) {
    std::lock_guard lock(mutex_);
    retry_ = std::move(retry);
}

// Entries are matched by node, so a camera whose error changes, say from EBUSY to EACCES, replaces
// its old entry in place.
void CameraDeviceBrowser::deviceRefused(const UnusableCameraDevice& device) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(unusable_.begin(), unusable_.end(),
                               [&](const UnusableCameraDevice& u) { return u.node == device.node; });
        // Returning here also keeps the countdown from being refilled; otherwise each failed retry
        // would set it back to 90 and the retries would not end.
        if (it != unusable_.end() && *it == device) return;  // still busy: the timer goes on
        if (it != unusable_.end()) *it = device;
        else unusable_.append(device);
        if (device.error == EBUSY) {
            // The countdown is shared: a newly busy camera refills it for those already waiting.
            retriesLeft_ = busyRetries;
            scheduleRetry();
        }
    }
    postUnusableChanged();
}

void CameraDeviceBrowser::scheduleRetry() {
    // A non-zero id means a timer is pending, so several busy cameras share one.
    if (retryTimer_) return;
    retryTimer_ = Clock::shared().scheduleAfter(busyRetryInterval, [this] {
        DispatchQueue::main()->async([this] { retryTick(); });
    });
}

// With 90 left, the first tick leaves 89 and arms the next. The tick that finds 1 left still
// retries but arms nothing, so the last try comes about 180 seconds after the refusal.
void CameraDeviceBrowser::retryTick() {
    std::function<void()> retry;
    {
        std::lock_guard lock(mutex_);
        // Must be cleared before scheduleRetry(), which does nothing while an id is set.
        retryTimer_ = 0;
        const bool busy = std::any_of(unusable_.begin(), unusable_.end(),
                                      [](const UnusableCameraDevice& u) { return u.error == EBUSY; });
        if (!busy || retriesLeft_ <= 0) return;
        --retriesLeft_;
        retry = retry_ ? retry_ : [] { LibusbPipe::retryRefused(); };
        if (retriesLeft_ > 0) scheduleRetry();
    }
    // Runs after the lock is released, because a retry can end in deviceArrived() or
    // deviceRefused(), which take it.
    retry();
}

void CameraDeviceBrowser::nodeLeft(const QString& node) {
    QList<CameraDevicePtr> gone;
    bool wasUnusable = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& d : devices_)
            if (d->deviceNode() == node) gone.append(d);
        wasUnusable = unusable_.removeIf([&](const UnusableCameraDevice& u) { return u.node == node; }) > 0;
        // If cancel() returns false the id stays set until retryTick() clears it. With entries
        // left that are not busy the timer runs on, and the tick stops by itself.
        if (retryTimer_ && unusable_.isEmpty() && Clock::shared().cancel(retryTimer_)) retryTimer_ = 0;
    }
    // deviceLeft() locks the mutex and edits devices_, hence the separate list.
    for (const auto& d : gone) deviceLeft(d);
    if (wasUnusable) postUnusableChanged();
}

QList<CameraDevicePtr> CameraDeviceBrowser::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

int CameraDeviceBrowser::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    // Tokens rise from 1 and are not reused, so the map's order is the order of registration.
    // Devices already present are not announced to a new observer.
    observers_[nextToken_] = std::move(observer);
    return nextToken_++;
}

void CameraDeviceBrowser::removeObserver(int token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void CameraDeviceBrowser::notify(const CameraDevicePtr& device, bool added) {
    DispatchQueue::main()->async([this, device, added] {
        std::map<int, Observer> observers;
        {
            std::lock_guard lock(mutex_);
            // Copied when the block runs, so an observer may add or remove observers while being
            // called; one removed during the pass is still called in it.
            observers = observers_;
        }
        for (const auto& [token, observer] : observers) observer(device, added);
    });
}

void CameraDeviceBrowser::deviceArrived(const CameraDevicePtr& device) {
    bool wasUnusable = false;
    {
        std::lock_guard lock(mutex_);
        if (devices_.contains(device)) return;
        devices_.append(device);
        // A device without a node must not clear an unusable entry whose node is also empty.
        if (!device->deviceNode().isEmpty())
            wasUnusable = unusable_.removeIf([&](const UnusableCameraDevice& u) {
                return u.node == device->deviceNode();
            }) > 0;
        if (retryTimer_ && unusable_.isEmpty() && Clock::shared().cancel(retryTimer_)) retryTimer_ = 0;
    }
    notify(device, true);
    if (wasUnusable) postUnusableChanged();
}

void CameraDeviceBrowser::deviceLeft(const CameraDevicePtr& device) {
    {
        std::lock_guard lock(mutex_);
        // A repeated call stops here, so the removal is announced once.
        if (!devices_.removeOne(device)) return;
    }
    device->noteRemoved();
    notify(device, false);
}

void CameraDeviceBrowser::setDeviceNodesForAuthorization(std::optional<QStringList> nodes) {
    std::lock_guard lock(mutex_);
    nodes_ = std::move(nodes);
}

QStringList CameraDeviceBrowser::stillImageNodes() const {
    {
        std::lock_guard lock(mutex_);
        // An empty list counts as set and grants authorization; nullopt goes back to the attached
        // devices.
        if (nodes_) return *nodes_;
    }
    return LibusbPipe::stillImageDeviceNodes();
}

bool CameraDeviceBrowser::canOpenAll(const QStringList& nodes) {
    for (const QString& node : nodes) {
        const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        // Other errors do not deny: a node unplugged since it was listed gives ENOENT and is
        // passed over.
        if (errno == EACCES || errno == EPERM) return false;
    }
    return true;
}

bool CameraDeviceBrowser::authorized() const { return canOpenAll(stillImageNodes()); }

void CameraDeviceBrowser::requestAuthorization(std::function<void(bool granted)> completion) {
    // The nodes are listed on the caller's thread; the opens, which may block, go to the
    // background queue.
    const QStringList nodes = stillImageNodes();
    DispatchQueue::global(DispatchQueue::QoS::UserInitiated)->async([nodes, completion] {
        const bool granted = canOpenAll(nodes);
        DispatchQueue::main()->async([completion, granted] { completion(granted); });
    });
}

}  // namespace platform
