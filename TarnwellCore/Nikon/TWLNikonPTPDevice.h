#pragma once
// The PTP device of a Nikon camera: its transport comes from the service, its
// own connection steps follow the transport's (DeviceInfo, vendor property
// codes, 0x90C2), and events are fetched with GetEventEx when the camera
// lists it, else GetEvent, never closer together than 0.1 seconds.

#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "platform/foundation/Clock.h"

#include <mutex>

namespace TarnwellCore {

class TWLNikonDiscoveryService;

class TWLNikonPTPDevice : public TWLPTPDevice {
public:
    static constexpr quint16 getEventOperation = 0x90C7;
    static constexpr quint16 getEventExOperation = 0x941C;
    static constexpr quint16 getVendorPropertyCodesOperation = 0x90CA;
    static constexpr quint16 remoteModeOperation = 0x90C2;
    static constexpr double minimumEventFetchSpacing = 0.1;

    // The device on the transport the service creates; it is the transport's delegate.
    static std::shared_ptr<TWLNikonPTPDevice> create(const std::shared_ptr<TWLNikonDiscoveryService>& service);

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    quint32 sessionId() const override;
    QString deviceHostName() const override;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo() const override;
    void setDeviceInfo(std::shared_ptr<TWLPTPDeviceInfo> info);
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    std::shared_ptr<TWLNikonDiscoveryService> nikonService() const { return service_; }
    bool eventPollingAllowed() const override { return true; }
    // Camera queue only.
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void resetNetworkState(bool asynchronously) override;
    std::optional<platform::Clock::TimePoint> lastEventDate() const;

    // The events of a data phase, in its order; what lies outside it is not read.
    static QList<TWLPTPMessage> parseGetEventResponsePayload(QByteArrayView payload);
    static QList<TWLPTPMessage> parseGetEventExResponsePayload(QByteArrayView payload);
    // The codes of a 0x90CA data phase that lie inside it.
    static QList<quint16> parseVendorPropertyCodes(QByteArrayView payload);

protected:
    TWLNikonPTPDevice(TWLPTPTransportPtr transport, std::shared_ptr<TWLNikonDiscoveryService> service);
    // The three device steps.
    QList<ConnectionStep> deviceConnectionSteps();
    // The GetDeviceInfo step (the probe uses it alone).
    ConnectionStep getDeviceInfoStep();

private:
    std::shared_ptr<TWLNikonDiscoveryService> service_;
    mutable std::mutex mutex_;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo_;
    std::optional<platform::Clock::TimePoint> lastEventDate_;  // camera queue only
};

using TWLNikonPTPDevicePtr = std::shared_ptr<TWLNikonPTPDevice>;

}  // namespace TarnwellCore
