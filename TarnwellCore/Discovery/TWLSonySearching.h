#pragma once
// Sony cameras at an address or a gateway: first as an HTTP (ScalarWebAPI)
// camera, then as a PTP (DigitalImaging) camera, each from a synthesised
// NOTIFY whose description address (port 64321) must answer.

#include "TarnwellCore/Core/TWLCoreCameraManualDiscoveryProvider.h"
#include "TarnwellCore/Discovery/TWLSSDPManualSearching.h"

namespace TarnwellCore {

class TWLSonySearching : public TWLSSDPManualSearching, public TWLCoreCameraManualDiscoveryProvider {
public:
    void attemptToDiscoverCameraWithDescriptor(const std::shared_ptr<TWLCameraDescriptor>& descriptor,
                                               const QString& clientName, const platform::DispatchQueuePtr& completionQueue,
                                               Completion completionHandler) override;
    TWLCameraFamily providerCameraFamily() const override { return TWLCameraFamily::Sony; }
    QString providerIdentifier() const override { return QStringLiteral("com.tarnwell.TarnwellCore.sony"); }

    void attemptToDiscoverHTTPCameraAtIPAddress(const QString& address, const QString& clientName,
                                                const platform::DispatchQueuePtr& completionQueue, Completion completionHandler);
    void attemptToDiscoverPTPCameraAtIPAddress(const QString& address, const QString& clientName,
                                               const platform::DispatchQueuePtr& completionQueue, Completion completionHandler);

    static QByteArray httpNotifyForAddress(const QString& address);
    static QByteArray ptpNotifyForAddress(const QString& address);

private:
    void attempt(const QByteArray& notify, bool http, const QString& clientName,
                 const platform::DispatchQueuePtr& completionQueue, Completion completionHandler);
};

}  // namespace TarnwellCore
