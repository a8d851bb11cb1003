#include "platform/devices/CameraDeviceBrowser.h"

#include "platform/devices/LibusbPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

CameraDeviceBrowser& CameraDeviceBrowser::shared() {
    static auto* browser = new CameraDeviceBrowser();
    return *browser;
}

bool CameraDeviceBrowser::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return true;
        started_ = true;
    }
    return LibusbPipe::watchHotplug(
        [this](const CameraDevicePtr& device) { deviceArrived(device); },
        [this](const QString& node) {
            QList<CameraDevicePtr> gone;
            {
                std::lock_guard lock(mutex_);
                for (const auto& d : devices_)
                    if (d->deviceNode() == node) gone.append(d);
            }
            for (const auto& d : gone) deviceLeft(d);
        });
}

QList<CameraDevicePtr> CameraDeviceBrowser::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

int CameraDeviceBrowser::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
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
            observers = observers_;
        }
        for (const auto& [token, observer] : observers) observer(device, added);
    });
}

void CameraDeviceBrowser::deviceArrived(const CameraDevicePtr& device) {
    {
        std::lock_guard lock(mutex_);
        if (devices_.contains(device)) return;
        devices_.append(device);
    }
    notify(device, true);
}

void CameraDeviceBrowser::deviceLeft(const CameraDevicePtr& device) {
    {
        std::lock_guard lock(mutex_);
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
        if (errno == EACCES || errno == EPERM) return false;
    }
    return true;
}

bool CameraDeviceBrowser::authorized() const { return canOpenAll(stillImageNodes()); }

void CameraDeviceBrowser::requestAuthorization(std::function<void(bool granted)> completion) {
    const QStringList nodes = stillImageNodes();
    DispatchQueue::global(DispatchQueue::QoS::UserInitiated)->async([nodes, completion] {
        const bool granted = canOpenAll(nodes);
        DispatchQueue::main()->async([completion, granted] { completion(granted); });
    });
}

}  // namespace platform
