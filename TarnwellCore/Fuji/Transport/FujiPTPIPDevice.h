#pragma once
// The PTP device of a Fujifilm camera: the connection steps of a new
// session, of a session handed over by discovery, or of the handshake alone;
// the session opening with its allow-on-camera prompt; the capabilities; and
// the poll of the change list 0xD212, 0.25 s after the previous poll ended.

#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"

#include <map>

namespace TarnwellCore {

class FujiPTPIPDevice;
class FujiPTPIPTransport;

// The camera above a Fujifilm device.
class FujiPTPIPDeviceDelegate : public TWLPTPDeviceDelegate {
public:
    // The changes of one poll, by property code (on the main queue).
    virtual void deviceDidReceivePropertyChanges(FujiPTPIPDevice& device, const std::map<quint16, quint32>& changes) = 0;
    // The capabilities payload; a failure it reports is dropped.
    virtual std::optional<platform::Error> deviceDidReceiveCapabilitiesPayload(FujiPTPIPDevice& device,
                                                                              const QByteArray& payload) = 0;
};

enum class FujiConnectionMode { transportOnly = 0, resumeInheritedSession = 1, newSession = 2 };

class FujiPTPIPDevice : public TWLPTPDevice {
public:
    using Changes = std::map<quint16, quint32>;
    using EventsCompletion = std::function<void(const std::optional<platform::Error>&, const std::optional<Changes>&)>;

    static constexpr double operationModePromptSeconds = 1.0;
    static constexpr quint16 operationModeValue = 5;
    static constexpr quint32 remoteShootingStateValue = 0x0002000A;

    static std::shared_ptr<FujiPTPIPDevice> create(std::shared_ptr<TWLCameraDiscoveryService> service);

    // Mode 1 for a FujiService holding a session or standing for an
    // unconnectable camera, else mode 2.
    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;
    QList<ConnectionStep> connectionSteps(FujiConnectionMode mode, const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                          const QString& clientName, AuthenticationRequestBlock authenticationRequest,
                                          AuthenticationResolvedBlock authenticationResolved);

    quint32 sessionId() const override;
    QString deviceHostName() const override;
    std::optional<QString> deviceUid() const;
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TWLDeviceInfo> deviceInformation() const;
    void setDeviceInformation(std::shared_ptr<TWLDeviceInfo> info);
    std::shared_ptr<TWLCameraDiscoveryService> service() const override;
    void setService(std::shared_ptr<TWLCameraDiscoveryService> service);
    std::shared_ptr<FujiPTPIPTransport> fujiTransport() const;

    bool eventPollingAllowed() const override { return true; }
    double eventPollInterval() const override { return 0.25; }
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    // One poll of the change list; the completion runs on the main queue.
    void fetchEvents(EventsCompletion completion);
    // GetCapabilities; the payload goes to the delegate. Completion on the camera queue.
    void requestCapabilities(ErrorCompletion completion);

    // Transport reset, removal of the service, device information cleared, base reset.
    void resetNetworkState(bool asynchronously) override;
    bool isEqual(const FujiPTPIPDevice& other) const;

protected:
    explicit FujiPTPIPDevice(std::shared_ptr<TWLCameraDiscoveryService> service);
    // The device becomes its transport's delegate.
    static void attach(const std::shared_ptr<FujiPTPIPDevice>& device);

private:
    ConnectionStep continuationStep(const std::shared_ptr<TWLCameraDiscoveryService>& service);
    ConnectionStep openSessionStep();
    ConnectionStep operationModeStep(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                     AuthenticationRequestBlock authenticationRequest,
                                     AuthenticationResolvedBlock authenticationResolved);
    ConnectionStep readRemoteShootingStateStep();
    ConnectionStep writeRemoteShootingStateStep();
    // Writes a request from the camera queue, outside the device's command path.
    void write(quint16 code, QList<quint32> parameters, std::optional<QByteArray> data,
               platform::DispatchQueuePtr replyQueue, TWLPTPTransport::ResponseCompletion completion);

    mutable std::mutex mutex_;
    std::shared_ptr<TWLDeviceInfo> deviceInfo_;
    std::shared_ptr<TWLCameraDiscoveryService> service_;
};

}  // namespace TarnwellCore
