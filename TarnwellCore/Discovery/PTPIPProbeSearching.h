#pragma once
// Cameras found by a vendor PTP/IP probe (Nikon, Fuji): as a gateway search
// of the discovery cycle for one interface, and as a manual-discovery
// provider for an address or a gateway. A service with an empty model counts
// as not found. Searches are disruptive: the probe opens a PTP/IP connection.

#include "TarnwellCore/Core/TWLCameraDiscoveryManualSearching.h"
#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"

namespace TarnwellCore {

class PTPIPProbeSearching : public TWLCameraDiscoveryManualSearching,
                            public TWLCoreCameraManualDiscoveryProvider,
                            public std::enable_shared_from_this<PTPIPProbeSearching> {
public:
    // With no interface the search completes with none at once. The probe's
    // result goes to the completion unless cancel came first. Main queue.
    void performSearchWithClientName(const QString& clientName,
                                     TWLCameraDiscoveryManualSearching::Completion completionHandler) override;
    // Drops the running probe's result; the probe itself goes on.
    void cancel() override { callback_ = nullptr; }
    bool isDisruptive() const override { return true; }

    // Every failure answers error 1008, asynchronously on the queue.
    void attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                               const QString& clientName, const platform::DispatchQueuePtr& completionQueue,
                                               TWLCoreCameraManualDiscoveryProvider::Completion completionHandler) override;
    TWLCameraFamily providerCameraFamily() const override { return family_; }

protected:
    PTPIPProbeSearching(TWLCameraFamily family, QString probeName, QString interfaceName)
        : family_(family), probeName_(std::move(probeName)), interface_(std::move(interfaceName)) {}

private:
    TWLCameraFamily family_;
    QString probeName_;
    QString interface_;
    TWLCameraDiscoveryManualSearching::Completion callback_;
};

}  // namespace TarnwellCore
