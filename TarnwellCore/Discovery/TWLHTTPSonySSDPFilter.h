/*
 * Declares a filter without data of its own that supplies the search terms, tests a service by its
 * USN and hands a match to the registered factory.
 */
#pragma once
// Sony cameras driven over HTTP (ScalarWebAPI).

#include "TarnwellCore/Core/TWLCameraDiscoverySSDPFilter.h"

namespace TarnwellCore {

class TWLHTTPSonySSDPFilter : public TWLCameraDiscoverySSDPFilter {
public:
    bool serviceMatchesFilter(const TWLSSDPService& service) const override;
    TWLCameraDiscoveryServicePtr createServiceFromSSDPService(const std::shared_ptr<TWLSSDPService>& service,
                                                              const QString& clientName) override;
    QStringList searchTerms() const override;
};

}  // namespace TarnwellCore
