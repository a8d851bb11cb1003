/*
 * Joins a PTP/IP test transport and a loopback discovery service into one TWLPTPDevice, so that
 * code written against that interface can run without a real camera. The device is built from a
 * host, a port and a service; connection state such as the session id is read through from the
 * transport, while the model and serial number stay with the service. Tests reach the transport
 * through the device to set it up, which has to happen before the connection steps run.
 */
#pragma once
// A PTP device over the plain PTP/IP test transport, for cameras under test:
// it connects (channels, session, then GetDeviceInfo), hands events from the
// event channel to its delegate on the main queue, and stands on a loopback
// discovery service of its own.

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"

#include <mutex>

namespace testsupport {

// Counts as resolved from the start and answers from constants plus the model and serial number it
// was built with. The serial number doubles as camera id and as the source of the hash. A delegate
// passed in is dropped, and delegate() stays null.
class LoopbackCameraService : public TarnwellCore::TWLCameraDiscoveryService,
                              public std::enable_shared_from_this<LoopbackCameraService> {
public:
    LoopbackCameraService(QString model, QString serialNumber) : model_(std::move(model)), serial_(std::move(serialNumber)) {}
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override;
    void forceRemoval() override {}
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TarnwellCore::TWLCameraTransport transport() const override { return TarnwellCore::TWLCameraTransport::Network; }
    std::shared_ptr<TarnwellCore::TWLCameraDiscoveryServiceDelegate> delegate() const override { return nullptr; }
    void setDelegate(const std::weak_ptr<TarnwellCore::TWLCameraDiscoveryServiceDelegate>&) override {}
    QString clientName() const override { return QStringLiteral("Tests"); }
    QString model() const override { return model_; }
    QString manufacturer() const override { return QStringLiteral("Tarnwell"); }
    QString cameraId() const override { return serial_; }
    QString serialNumber() const override { return serial_; }
    std::optional<QString> ipv4Address() const override { return QStringLiteral("127.0.0.1"); }
    QString hostName() const override { return QStringLiteral("127.0.0.1"); }
    // Not the port the device connects to: that one is passed to PTPIPTestDevice::create.
    int64_t port() const override { return 0; }
    // Compares identity, not serial numbers: two services with the same serial are unequal
    // although their hashes match, which a hash container allows.
    bool isEqual(const TarnwellCore::TWLCameraDiscoveryService& o) const override { return &o == this; }
    size_t hash() const override { return qHash(serial_); }

private:
    QString model_, serial_;
};

class PTPIPTestDevice : public TarnwellCore::TWLPTPDevice {
public:
    // The constructor is private, so outside code gets its devices here, already held by a
    // shared_ptr.
    static std::shared_ptr<PTPIPTestDevice> create(const QString& host, quint16 port,
                                                   std::shared_ptr<LoopbackCameraService> service);

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TarnwellCore::TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock, AuthenticationResolvedBlock) override;
    // Reads 0 until the transport's command channel step has taken the connection number from the
    // camera's ack.
    quint32 sessionId() const override { return testTransport_->sessionId(); }
    QString deviceHostName() const override { return QStringLiteral("127.0.0.1"); }
    // Its transport, for the pairing and refusal knobs.
    const std::shared_ptr<PTPIPTestTransport>& testTransport() const { return testTransport_; }
    std::shared_ptr<TarnwellCore::TWLPTPDeviceInfo> deviceInfo() const override;
    std::shared_ptr<TarnwellCore::TWLCameraDiscoveryService> service() const override { return service_; }
    bool eventPollingAllowed() const override { return true; }
    // Events come on the event channel; a poll only answers.
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override;
    void transportDidReceiveEventMessage(TarnwellCore::TWLPTPTransport& transport,
                                         const TarnwellCore::TWLPTPMessage& message) override;

private:
    PTPIPTestDevice(std::shared_ptr<PTPIPTestTransport> transport, std::shared_ptr<LoopbackCameraService> service);

    std::shared_ptr<PTPIPTestTransport> testTransport_;
    std::shared_ptr<LoopbackCameraService> service_;
    // Mutable so that const methods can lock it too.
    mutable std::mutex m_;
    std::shared_ptr<TarnwellCore::TWLPTPDeviceInfo> deviceInfo_;
};

}  // namespace testsupport
