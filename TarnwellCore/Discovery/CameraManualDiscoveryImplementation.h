#pragma once
// The host's manual discovery: one provider per camera family, the last
// registered for a family serving it. Used on the main thread.

#include "TarnwellCore/Core/TWLCameraManualDiscoveryInternal.h"

#include <QHash>

namespace TarnwellCore {

class CameraManualDiscoveryImplementation : public TWLCameraManualDiscoveryInternal {
public:
    QList<TWLCameraFamily> supportedCameraFamilies() const override;
    // Without a provider for the family: no camera and error 1008, on the queue.
    void attemptToDiscoverCamera(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                 const platform::DispatchQueuePtr& completionQueue, Completion completionHandler) override;
    void attemptToDiscoverCamera(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                 Completion completionHandler) override;
    void noteUpdatedClientName(const QString& clientName) override { lastClientName_ = clientName; }
    void registerProvider(const std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>& provider) override;

    const QString& lastClientName() const { return lastClientName_; }

private:
    QString lastClientName_;
    QHash<int64_t, std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>> registeredProviders_;
};

}  // namespace TarnwellCore
