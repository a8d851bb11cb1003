#pragma once
// Steps the built-in manual-discovery providers share: the address a
// descriptor names, the 1008 answer, and service → metadata → camera.

#include "TarnwellCore/Core/TWLCameraDiscoveryServiceCameraCreation.h"
#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"

#include <optional>

namespace TarnwellCore::ManualProviderSupport {

// Where a descriptor of the family points: the address, and the interface
// through which it is reached (location 0) or whose gateway it is (location 1).
struct Place {
    QString address;
    QString interfaceName;
};
std::optional<Place> placeFor(const std::shared_ptr<TWLCameraDescriptor>& descriptor, TWLCameraFamily family,
                              bool needsInterface);

// The address for a descriptor of the family: its own address, or the
// gateway of its interface (the suggested one when empty). None for another
// family or when there is no address (or, with needsInterface, no interface
// through which it is reached).
std::optional<QString> addressFor(const std::shared_ptr<TWLCameraDescriptor>& descriptor, TWLCameraFamily family,
                                  bool needsInterface);

// No camera and error 1008, on the queue.
void notAvailable(const platform::DispatchQueuePtr& queue, const TWLCoreCameraManualDiscoveryProvider::Completion& handler);

// Resolves the service's metadata on the queue and answers its camera, or
// 1008 (logging "<what>: <error>" on a failed resolution when logResolveError,
// "<what>!" when no camera is made). Runs the handler on the queue.
void cameraFromService(const TWLCameraDiscoveryServicePtr& service, const platform::DispatchQueuePtr& queue,
                       const TWLCoreCameraManualDiscoveryProvider::Completion& handler, const QString& what,
                       bool logResolveError);

}  // namespace TarnwellCore::ManualProviderSupport
