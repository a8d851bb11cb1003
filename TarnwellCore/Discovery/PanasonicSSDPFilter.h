/*
 * Declares the SSDP filter that asks for UPnP media servers and keeps those whose server text
 * names Panasonic.
 */
#pragma once
// Panasonic cameras: a Panasonic media server (exact case).

#include "TarnwellCore/Core/TWLCameraDiscoverySSDPFilter.h"

namespace TarnwellCore {

class PanasonicSSDPFilter : public TWLCameraDiscoverySSDPFilter {
public:
    bool serviceMatchesFilter(const TWLSSDPService& service) const override;
    TWLCameraDiscoveryServicePtr createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                              const QString& clientName) override;
    QStringList searchTerms() const override;

    // Used both as the term searched for and as the text expected in a USN, so changing it alters
    // both.
    const QString panasonicSearchTerm = QStringLiteral("urn:schemas-upnp-org:device:MediaServer:1");
};

}  // namespace TarnwellCore
