/*
 * Receives the services a search request finds and its finish, with the request passed to identify
 * the sender.
 */
#pragma once

#include <memory>

namespace TarnwellCore {

class TWLSSDPRequest;
class TWLSSDPService;

class TWLSSDPRequestDelegate {
public:
    virtual ~TWLSSDPRequestDelegate() = default;
    virtual void ssdpRequestDidFindService(TWLSSDPRequest& request, const std::shared_ptr<TWLSSDPService>& service) = 0;
    virtual void ssdpRequestDidFinish(TWLSSDPRequest& request) = 0;
};

}  // namespace TarnwellCore
