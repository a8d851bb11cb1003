#pragma once
// Makers of the vendor discovery services, registered by the vendor code
// under the service's class name ("RVEOSCameraSSDPDiscoveryService", ...),
// and the vendor probes of manual discovery ("TWLNikonDiscoveryRequest", ...).
// The filters and searches create services only through this table, so that
// the core knows no vendor class.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLSSDPService;
class TWLMDNSService;

class TWLDiscoveryServiceFactories {
public:
    using SSDPFactory = std::function<TWLCameraDiscoveryServicePtr(const std::shared_ptr<TWLSSDPService>&, const QString& clientName)>;
    using MDNSFactory = std::function<TWLCameraDiscoveryServicePtr(const std::shared_ptr<TWLMDNSService>&, const QString& clientName)>;
    // A service for the camera at a dotted address ("TWLOlympusService").
    using HostFactory = std::function<TWLCameraDiscoveryServicePtr(const QString& host, const QString& clientName)>;
    // Probes the address, else the gateway of the interface, else the gateway
    // of the suggested interface; completes once, on the main queue, with a
    // service or none ("TWLNikonDiscoveryRequest", "FujiDiscoveryRequest").
    using ProbeCompletion = std::function<void(const TWLCameraDiscoveryServicePtr&)>;
    using Probe = std::function<void(const std::optional<QString>& address, const std::optional<QString>& interfaceName,
                                     const QString& clientName, ProbeCompletion completion)>;

    // A later registration under the same name replaces the earlier one; an
    // empty function removes it. Each gives back the one it replaced (empty
    // when none), so that a stand-in can put the library's own back.
    static SSDPFactory registerSSDPFactory(const QString& className, SSDPFactory factory);
    static MDNSFactory registerMDNSFactory(const QString& className, MDNSFactory factory);
    static HostFactory registerHostFactory(const QString& className, HostFactory factory);
    static Probe registerProbe(const QString& className, Probe probe);

    // None when nothing is registered under the name or the maker gives none.
    static TWLCameraDiscoveryServicePtr createFromSSDP(const QString& className, const std::shared_ptr<TWLSSDPService>& service,
                                                       const QString& clientName);
    static TWLCameraDiscoveryServicePtr createFromMDNS(const QString& className, const std::shared_ptr<TWLMDNSService>& service,
                                                       const QString& clientName);
    static TWLCameraDiscoveryServicePtr createForHost(const QString& className, const QString& host, const QString& clientName);
    // With no probe registered under the name: none, on the main queue.
    static void probe(const QString& className, const std::optional<QString>& address,
                      const std::optional<QString>& interfaceName, const QString& clientName, ProbeCompletion completion);
};

}  // namespace TarnwellCore
