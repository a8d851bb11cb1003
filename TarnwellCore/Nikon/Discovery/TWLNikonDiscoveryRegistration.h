#pragma once
// Registers the Nikon probe ("TWLNikonDiscoveryRequest") and the Nikon mDNS
// service ("TWLNikonCameraMDNSDiscoveryService") with the discovery's table.

namespace TarnwellCore {

class TWLNikonDiscoveryRegistration {
public:
    static void registerServices();
};

}  // namespace TarnwellCore
