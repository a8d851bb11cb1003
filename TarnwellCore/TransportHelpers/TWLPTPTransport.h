#pragma once
// How a PTP device sees its connection to a camera: the steps that connect
// to a discovered service, requests with their responses, events and the
// loss of the connection. Implemented over PTP/IP and over USB.

#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransportDelegate.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLCameraDiscoveryService;
class TWLCameraAuthenticationContext;

class TWLPTPTransport {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;
    // One asynchronous connection step; it calls its completion exactly once,
    // with no error on success.
    using ConnectionStep = std::function<void(ErrorCompletion done)>;
    using AuthenticationRequestBlock = std::function<void(std::shared_ptr<TWLCameraAuthenticationContext>)>;
    using AuthenticationResolvedBlock = std::function<void()>;
    using Preflight = std::function<bool()>;
    using ResponseCompletion =
        std::function<void(const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error)>;

    virtual ~TWLPTPTransport() = default;

    virtual QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                            AuthenticationRequestBlock authenticationRequestBlock,
                                                            AuthenticationResolvedBlock authenticationResolvedBlock) = 0;
    // Closes the connection and calls the completion on the queue.
    virtual void disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) = 0;
    // Forgets per-connection state so that the transport can connect again.
    virtual void resetState() = 0;
    virtual void setDelegate(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr queue) = 0;
    // Sends the request; its response (or the error) goes to the completion on `queue`.
    virtual void writeRequest(const TWLPTPMessage& request, Preflight preflight, ResponseCompletion completion,
                              platform::DispatchQueuePtr queue) = 0;
    // The serial queue of the connection.
    virtual platform::DispatchQueuePtr transportQueue() const = 0;
};

using TWLPTPTransportPtr = std::shared_ptr<TWLPTPTransport>;

}  // namespace TarnwellCore
