#pragma once
// Olympus cameras through the Olympus service ("TWLOlympusService"), whose
// metadata resolution asks the camera for its information over HTTP. The
// gateway search looks at the gateway of the interface that reaches the
// cameras' fixed address.

#include "TarnwellCore/Core/TWLCameraDiscoveryManualSearching.h"
#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"

namespace TarnwellCore {

class TWLOlympusSearching : public TWLCameraDiscoveryManualSearching,
                            public TWLCoreCameraManualDiscoveryProvider,
                            public std::enable_shared_from_this<TWLOlympusSearching> {
public:
    static constexpr char fixedCameraAddress[] = "192.168.0.10";

    // Without an interface or gateway (or an Olympus service), none at once;
    // else the service when it resolves with a model. Main queue.
    void performSearchWithClientName(const QString& clientName,
                                     TWLCameraDiscoveryManualSearching::Completion completionHandler) override;
    void cancel() override;
    bool isDisruptive() const override { return false; }

    // The service's own error when its resolution fails; error 1008 for any
    // other failure, an empty model included.
    void attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                               const QString& clientName, const platform::DispatchQueuePtr& completionQueue,
                                               TWLCoreCameraManualDiscoveryProvider::Completion completionHandler) override;
    TWLCameraFamily providerCameraFamily() const override { return TWLCameraFamily::Olympus; }
    QString providerIdentifier() const override { return QStringLiteral("com.tarnwell.TarnwellCore.olympus"); }

private:
    TWLCameraDiscoveryManualSearching::Completion callback_;
    TWLCameraDiscoveryServicePtr service_;
};

}  // namespace TarnwellCore
