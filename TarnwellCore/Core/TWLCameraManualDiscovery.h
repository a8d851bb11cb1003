/*
 * Searches for a camera at a place the caller describes and reports the camera families it
 * supports. It shares its completion type with the provider interface, so a handler can be passed
 * on to a provider without conversion.
 */
#pragma once

#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"

#include <QList>

namespace TarnwellCore {

class TWLCameraManualDiscovery {
public:
    using Completion = TWLCoreCameraManualDiscoveryProvider::Completion;

    virtual ~TWLCameraManualDiscovery() = default;
    virtual QList<TWLCameraFamily> supportedCameraFamilies() const = 0;
    // Looks for one camera where the descriptor says.
    virtual void attemptToDiscoverCamera(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                         const platform::DispatchQueuePtr& completionQueue, Completion completionHandler) = 0;
    virtual void attemptToDiscoverCamera(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                         Completion completionHandler) = 0;
};

}  // namespace TarnwellCore
