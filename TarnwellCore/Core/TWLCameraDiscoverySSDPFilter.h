/*
 * Handles one kind of SSDP camera: it supplies the search targets, tests a found service and turns
 * it into a discovery service.
 */
#pragma once

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"

#include <QStringList>

namespace TarnwellCore {

class TWLSSDPService;

class TWLCameraDiscoverySSDPFilter {
public:
    virtual ~TWLCameraDiscoverySSDPFilter() = default;
    virtual bool serviceMatchesFilter(const TWLSSDPService& service) const = 0;
    // Takes shared ownership, so the result can keep the service; the match test only borrows it.
    virtual TWLCameraDiscoveryServicePtr createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                                      const QString& clientName) = 0;
    // The search targets sent in SSDP search requests.
    virtual QStringList searchTerms() const = 0;
};

}  // namespace TarnwellCore
