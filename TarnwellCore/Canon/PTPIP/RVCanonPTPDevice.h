#pragma once
// The PTP device of a Canon camera: Canon's connection steps after the
// transport's (remote mode, keep-alive ping, event mode, device information,
// first event fetch), throttled GetEvent fetches with a watchdog, property
// writes with SetDevicePropValueEx, and the legacy PowerShot allow-list.
// Fetch state (the last GetEvent time) lives on the camera queue only.

#include "TarnwellCore/Canon/PTPIP/RVCanonPTPDeviceDelegate.h"
#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchSourceTimer.h"

#include <mutex>

namespace TarnwellCore {

class RVCanonPTPDevice : public TWLPTPDevice {
public:
    static constexpr quint16 setRemoteModeOperation = 0x9114;
    static constexpr quint16 setEventModeOperation = 0x9115;
    static constexpr quint16 getEventOperation = 0x9116;
    static constexpr quint16 setDevicePropValueExOperation = 0x9110;
    static constexpr quint16 pingOperation = 0x902F;
    static constexpr quint16 requestEventsOperation = 0x913D;
    static constexpr quint32 requestEventsParameter = 0x0FFF;
    static constexpr double settleSeconds = 1.0;
    static constexpr double pingIntervalSeconds = 15.0;
    static constexpr double eventWatchdogSeconds = 10.0;
    static constexpr double eventThrottleSeconds = 0.1;
    // The only response code a record's first parameter bytes may not carry.
    static constexpr quint16 emptyRecordMarker = 0x2000;

    using PropertyCallback = std::function<void(const std::optional<platform::Error>& error, quint16 responseCode)>;

    static std::shared_ptr<RVCanonPTPDevice> create(std::shared_ptr<RVEOSService> service);
    ~RVCanonPTPDevice() override;

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    quint32 sessionId() const override;
    QString deviceHostName() const override;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLCameraDiscoveryService> service() const override { return service_; }
    const std::shared_ptr<RVEOSService>& eosService() const { return service_; }
    bool eventPollingAllowed() const override { return connectionEventMode() == 1; }
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void sendPTPMessage(const TWLPTPMessage& message, Preflight preflight, platform::DispatchQueuePtr callbackQueue,
                        CommandCallback callback) override;
    void performCustomDisconnectionStepsOnQueue(platform::DispatchQueuePtr queue, std::function<void()> done) override;
    void resetNetworkState(bool asynchronously) override;

    void setEOSProperty(quint32 code, const QByteArray& value, PropertyCallback callback,
                        platform::DispatchQueuePtr callbackQueue);
    void setEOSProperty(quint32 code, quint32 intValue, PropertyCallback callback, platform::DispatchQueuePtr callbackQueue);
    bool isSafeToSendCommand(quint16 operationCode) const;
    void handleSignificantTimeSinceLastEventRequest();

    quint32 connectionRemoteMode() const { return connectionRemoteMode_.load(); }
    quint32 connectionEventMode() const { return connectionEventMode_.load(); }
    const QList<quint16>& allowedPowerShotMessages() const { return allowedPowerShotMessages_; }
    // Camera queue only.
    std::optional<platform::Clock::TimePoint> lastEventDate() const { return lastEventDate_; }
    bool pingTimerRunning() const;
    // True while the connection waits out the settle time after the transport steps.
    bool isSettling() const { return settling_.load(); }

    // The data phase of SetDevicePropValueEx.
    static QByteArray propertyDataPhase(quint32 code, const QByteArray& value);

private:
    explicit RVCanonPTPDevice(std::shared_ptr<RVEOSService> service);
    void setupAllowedPowerShotPTPMessages();
    void fetchOnCameraQueue(ErrorCompletion completion, platform::DispatchQueuePtr queue);
    void armEventWatchdog();
    void startPingTimer();
    void stopTimers();
    // Straight to the transport, outside the device's own sending.
    void writeOnCameraQueue(const TWLPTPMessage& message, TWLPTPTransport::ResponseCompletion completion,
                            platform::DispatchQueuePtr queue);
    ConnectionStep writeStep(quint16 code, QList<quint32> parameters);

    std::shared_ptr<RVEOSService> service_;
    std::atomic<quint32> connectionRemoteMode_{0x05};
    std::atomic<quint32> connectionEventMode_{1};
    std::atomic<bool> settling_{false};
    QList<quint16> allowedPowerShotMessages_;
    mutable std::mutex mutex_;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo_;
    QString deviceHostName_;
    platform::DispatchSourceTimerPtr eventStreamKeepAliveTimer_;
    platform::DispatchSourceTimerPtr devicePingKeepAliveTimer_;
    std::optional<platform::Clock::TimePoint> lastEventDate_;  // camera queue only
};

using RVCanonPTPDevicePtr = std::shared_ptr<RVCanonPTPDevice>;

}  // namespace TarnwellCore
