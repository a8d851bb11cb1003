/*
 * Receives a browser's reports of services appearing and disappearing, and of a stop with its
 * error; the browser is passed along, so one delegate can tell several browsers apart.
 */
#pragma once

#include "platform/foundation/Error.h"

#include <memory>

namespace TarnwellCore {

class TWLSSDPBrowser;
class TWLSSDPService;

class TWLSSDPBrowserDelegate {
public:
    virtual ~TWLSSDPBrowserDelegate() = default;
    virtual void ssdpBrowserDidDiscoverService(TWLSSDPBrowser& browser, const std::shared_ptr<TWLSSDPService>& service) = 0;
    virtual void ssdpBrowserDidLoseSightOfService(TWLSSDPBrowser& browser, const std::shared_ptr<TWLSSDPService>& service) = 0;
    virtual void ssdpBrowserDidStopWithError(TWLSSDPBrowser& browser, const platform::Error& error) = 0;
};

}  // namespace TarnwellCore
