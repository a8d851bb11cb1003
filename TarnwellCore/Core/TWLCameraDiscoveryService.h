/*
 * Describes one discovered camera and fills in its details in two asynchronous steps, one for the
 * service and one for its metadata. Each step has a flag telling whether it is done. Requests for
 * removal travel separately, through the delegate.
 */
#pragma once
// How to reach one camera. Two services that describe the same camera
// compare equal and hash alike.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLCameraTransport.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLCameraDiscoveryService {
public:
    using Completion = std::function<void(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                          const std::optional<platform::Error>& error)>;

    virtual ~TWLCameraDiscoveryService() = default;

    // Each completes exactly once, on the queue.
    virtual void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) = 0;
    virtual void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) = 0;
    virtual void forceRemoval() = 0;
    virtual bool serviceHasBeenResolved() const = 0;
    virtual bool metadataHasBeenResolved() const = 0;
    virtual TWLCameraTransport transport() const = 0;
    // Null when no delegate was set or the weakly held one is gone. The shared pointer keeps the
    // delegate alive while the caller uses it.
    virtual std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const = 0;
    // Held weakly.
    virtual void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>& delegate) = 0;
    virtual QString clientName() const = 0;
    virtual QString model() const = 0;
    virtual QString manufacturer() const = 0;
    virtual QString cameraId() const = 0;
    virtual QString serialNumber() const = 0;
    // None for USB.
    virtual std::optional<QString> ipv4Address() const = 0;
    virtual QString hostName() const = 0;
    virtual int64_t port() const = 0;

    virtual bool isEqual(const TWLCameraDiscoveryService& other) const = 0;
    // Must change together with isEqual: a hash container that got different hashes for two equal
    // services could store the same camera twice.
    virtual size_t hash() const = 0;
};

}  // namespace TarnwellCore
