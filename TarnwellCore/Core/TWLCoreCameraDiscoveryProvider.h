/*
 * Interface between the library and a plug-in that finds cameras by itself: discovery is started
 * in a mode under a client name, findings go to the delegate, and visibleCameras can be asked for
 * the current list.
 */
#pragma once
// A plug-in's automatic camera discovery.

#include "TarnwellCore/Core/TWLCameraDiscoveryMode.h"
#include "TarnwellCore/Core/TWLCoreCameraDiscoveryProviderDelegate.h"

#include <QList>
#include <QString>

namespace TarnwellCore {

class TWLCoreCameraDiscoveryProvider {
public:
    virtual ~TWLCoreCameraDiscoveryProvider() = default;
    virtual QString providerIdentifier() const = 0;
    virtual std::shared_ptr<TWLCoreCameraDiscoveryProviderDelegate> delegate() const = 0;
    // Takes a weak pointer, so passing a delegate here does not by itself keep it alive.
    virtual void setDelegate(const std::weak_ptr<TWLCoreCameraDiscoveryProviderDelegate>& delegate) = 0;
    virtual void startDiscoveryInMode(TWLCameraDiscoveryMode mode, const QString& clientName) = 0;
    virtual void stopDiscovery() = 0;
    virtual QList<std::shared_ptr<TWLCamera>> visibleCameras() const = 0;
};

}  // namespace TarnwellCore
