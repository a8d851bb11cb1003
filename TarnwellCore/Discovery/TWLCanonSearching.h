#pragma once
// Canon cameras at an address or a gateway: a synthesised Canon NOTIFY whose
// description address (port 49152) must answer, then the Canon SSDP filter's
// service. Both a gateway search of the discovery cycle and a provider.

#include "TarnwellCore/Core/TWLCameraDiscoveryManualSearching.h"
#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"
#include "TarnwellCore/Discovery/TWLSSDPManualSearching.h"

namespace TarnwellCore {

class TWLCanonSearching : public TWLSSDPManualSearching,
                          public TWLCameraDiscoveryManualSearching,
                          public TWLCoreCameraManualDiscoveryProvider {
public:
    TWLCanonSearching() = default;
    TWLCanonSearching(QString interfaceName, Adapter serviceAdapter);

    // Gateway search: with no interface or no gateway, none at once.
    void performSearchWithClientName(const QString& clientName,
                                     TWLCameraDiscoveryManualSearching::Completion completionHandler) override;
    void cancel() override;
    bool isDisruptive() const override { return false; }

    void attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                               const QString& clientName, const platform::DispatchQueuePtr& completionQueue,
                                               TWLCoreCameraManualDiscoveryProvider::Completion completionHandler) override;
    TWLCameraFamily providerCameraFamily() const override { return TWLCameraFamily::Canon; }
    QString providerIdentifier() const override { return QStringLiteral("com.tarnwell.TarnwellCore.canon"); }

    void attemptToResolveSSDPServiceAtIPAddress(const QString& address, const platform::DispatchQueuePtr& completionQueue,
                                                ServiceCompletion completionHandler);
    static QByteArray notifyForAddress(const QString& address);

private:
    QString interface_;
    Adapter serviceAdapter_;
    TWLCameraDiscoveryManualSearching::Completion callback_;
};

}  // namespace TarnwellCore
