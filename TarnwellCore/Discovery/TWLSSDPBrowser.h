#pragma once
// Listens on the SSDP port, joined to 239.255.255.250, and keeps the services
// announced there (NOTIFY alive, or any answer reaching the port) by USN
// until they say byebye. Confined to the main queue; the delegate is told there.

#include "TarnwellCore/Core/TWLSSDPBrowserDelegate.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QUdpSocket;

namespace TarnwellCore {

class TWLSSDPBrowser {
public:
    // The port is SSDP's own unless a test names another.
    explicit TWLSSDPBrowser(quint16 port = 1900);
    ~TWLSSDPBrowser();

    // True at once when already listening; otherwise the socket's error on failure.
    bool beginSearchingForServices(std::optional<platform::Error>* error = nullptr);
    void stopSearching();
    bool isSearching() const { return socket_ != nullptr; }
    QList<std::shared_ptr<TWLSSDPService>> discoveredServices() const { return cache_.values(); }

    void setDelegate(const std::weak_ptr<TWLSSDPBrowserDelegate>& delegate) { delegate_ = delegate; }
    // Called after every change of discoveredServices().
    void setDiscoveredServicesObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // One datagram as it arrives at the port.
    void handleDatagram(const QByteArray& data);

private:
    void tearDownSockets();
    void receivePending();
    void socketFailed();

    quint16 port_;
    QUdpSocket* socket_ = nullptr;
    QHash<QString, std::shared_ptr<TWLSSDPService>> cache_;
    std::weak_ptr<TWLSSDPBrowserDelegate> delegate_;
    std::function<void()> observer_;
};

}  // namespace TarnwellCore
