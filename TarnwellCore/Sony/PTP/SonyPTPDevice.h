#pragma once
// The PTP device of a Sony camera (PTP/IP, possibly through SSH, or USB):
// Sony's handshake after the transport's steps (device info, the remote
// extension check, the three connect phases, the extended device info with
// the protocol version, one initial property write), events handed on as
// they come, and a synthetic property-change event as the 4 s poll.

#include "TarnwellCore/Sony/PTP/SonyPTPTypes.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "platform/foundation/Clock.h"

#include <mutex>

namespace TarnwellCore {

class SonyPTPDevice : public TWLPTPDevice {
public:
    static constexpr quint16 connectOperation = 0x9201;
    static constexpr quint16 extendedDeviceInfoOperation = 0x9202;
    static constexpr quint16 setPropertyOperation = 0x9205;
    static constexpr quint16 propertiesChangedEvent = 0xC203;
    static constexpr quint16 initialProperty = 0xD25A;
    static constexpr double pollIntervalSeconds = 4.0;
    static constexpr double pollGuardSeconds = 1.0;

    static std::shared_ptr<SonyPTPDevice> create(std::shared_ptr<TWLCameraDiscoveryService> service,
                                                 TWLPTPTransportPtr transport);
    ~SonyPTPDevice() override;

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    quint32 sessionId() const override { return 1; }
    QString deviceHostName() const override;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo() const override;
    void setDeviceInfo(std::shared_ptr<TWLPTPDeviceInfo> info);
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    void setService(std::shared_ptr<TWLCameraDiscoveryService> service);
    bool eventPollingAllowed() const override { return true; }
    double eventPollInterval() const override { return pollIntervalSeconds; }
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void transportDidReceiveEventMessage(TWLPTPTransport& transport, const TWLPTPMessage& message) override;
    void resetNetworkState(bool asynchronously) override;

    // Empty until the extended device info was read, and for an unknown number.
    std::optional<SonyConnectionVersion> protocolVersion() const;
    bool isEqual(const SonyPTPDevice& other) const;

private:
    SonyPTPDevice(std::shared_ptr<TWLCameraDiscoveryService> service, TWLPTPTransportPtr transport);
    QList<ConnectionStep> handshakeSteps();

    mutable std::mutex mutex_;
    std::optional<SonyConnectionVersion> protocolVersion_;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo_;
    std::shared_ptr<TWLCameraDiscoveryService> service_;
    platform::Clock::TimePoint lastEventDate_;  // camera queue only
};

using SonyPTPDevicePtr = std::shared_ptr<SonyPTPDevice>;

}  // namespace TarnwellCore
