#pragma once
// Makers of the vendor discovery services, registered by the vendor code
// under the service's class name ("RVEOSCameraSSDPDiscoveryService", ...).
// The filters create services only through this table, so that the core
// knows no vendor class.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

#include <QString>
#include <functional>
#include <memory>

namespace TarnwellCore {

class TWLSSDPService;
class TWLMDNSService;

class TWLDiscoveryServiceFactories {
public:
    using SSDPFactory = std::function<TWLCameraDiscoveryServicePtr(const std::shared_ptr<TWLSSDPService>&, const QString& clientName)>;
    using MDNSFactory = std::function<TWLCameraDiscoveryServicePtr(const std::shared_ptr<TWLMDNSService>&, const QString& clientName)>;

    // A later registration under the same name replaces the earlier one; an
    // empty function removes it.
    static void registerSSDPFactory(const QString& className, SSDPFactory factory);
    static void registerMDNSFactory(const QString& className, MDNSFactory factory);

    // None when nothing is registered under the name or the maker gives none.
    static TWLCameraDiscoveryServicePtr createFromSSDP(const QString& className, const std::shared_ptr<TWLSSDPService>& service,
                                                       const QString& clientName);
    static TWLCameraDiscoveryServicePtr createFromMDNS(const QString& className, const std::shared_ptr<TWLMDNSService>& service,
                                                       const QString& clientName);
};

}  // namespace TarnwellCore
