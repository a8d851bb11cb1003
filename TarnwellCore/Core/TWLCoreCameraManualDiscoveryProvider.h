/*
 * Interface for reaching one particular camera from a descriptor instead of waiting for automatic
 * discovery. The attempt returns nothing directly; its result arrives in a completion that carries
 * a camera pointer and an optional error.
 */
#pragma once

#include "TarnwellCore/Core/TWLCameraFamily.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLCamera;
class TWLCameraDescriptor;

class TWLCoreCameraManualDiscoveryProvider {
public:
    using Completion = std::function<void(const std::shared_ptr<TWLCamera>& camera, const std::optional<platform::Error>& error)>;

    virtual ~TWLCoreCameraManualDiscoveryProvider() = default;
    // The caller names the queue meant for the completion, so an implementation has to honour
    // completionQueue instead of calling back on whatever thread it works on.
    virtual void attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                                       const QString& clientName,
                                                       const platform::DispatchQueuePtr& completionQueue,
                                                       Completion completionHandler) = 0;
    virtual TWLCameraFamily providerCameraFamily() const = 0;
    virtual QString providerIdentifier() const = 0;
};

}  // namespace TarnwellCore
