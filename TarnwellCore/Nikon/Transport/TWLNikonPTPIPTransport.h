#pragma once
// The PTP/IP transport of a Nikon camera on Wi-Fi: command channel, Init
// Command with this installation's client GUID, event channel, DeviceInfo,
// OpenSession and, for a camera that asks for it, pairing by the numeric code
// the camera shows, after which the connection starts again by itself
// (code 8000) 5 seconds later. A service found by probing hands over its open
// channels, which the first three steps adopt.

#include "TarnwellCore/Nikon/Transport/NikonPTPPayloads.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"

#include <QUuid>
#include <atomic>
#include <mutex>

namespace TarnwellCore {

class TWLNikonDiscoveryService;
class TWLPTPDeviceInfo;

class TWLNikonPTPIPTransport : public TWLPTPIPTransport {
public:
    // Outcome of the operator's code entry.
    enum class PairingResult { Paired = 0, AttemptsUsedUp = 1, Cancelled = 2 };
    using PairingCompletion = std::function<void(PairingResult)>;

    static constexpr quint16 getPairingCodeOperation = 0x952B;
    static constexpr quint16 pairingResultOperation = 0x935A;
    static constexpr int allowedPairingAttempts = 3;
    static constexpr double restartAfterPairingSeconds = 5.0;
    static constexpr int maximumClientNameLength = 100;  // UTF-16 code units
    static constexpr quint16 defaultPort = 15740;
    // Where the installation's client GUID is kept.
    static constexpr const char* clientGUIDDefaultsKey = "TWLNikonPTPIPClientGUID";

    TWLNikonPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr delegateQueue);

    // The eight steps; `service` must adopt TWLNikonDiscoveryService.
    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;

    // A whole Init Command Request packet with the client GUID; the GUID
    // argument is not used.
    static std::optional<QByteArray> createConnectionRequestWithClientName(const QString& clientName,
                                                                           const std::optional<QString>& cameraGUID = {});
    // This installation's client GUID: made on first use and kept in the
    // standard defaults, so that each kiosk pairs on its own.
    static QUuid clientGUID();
    // The client name sent to the camera: the given one, else the machine's
    // name, cut to 100 UTF-16 units.
    static QString effectiveClientName(const QString& clientName);
    // The library's error domain followed by ".nikon-pairing".
    static QString pairingErrorDomain();

    // Init Command Ack payload: the connection number, and the camera's name
    // (empty when the payload is shorter than 27 bytes, none when it is not
    // valid UTF-16). None when the payload is shorter than 4 bytes.
    using InitCommandAckFields = NikonPTPPayloads::InitCommandAck;
    static std::optional<InitCommandAckFields> parseInitCommandAckPayload(QByteArrayView payload);
    // The code of a 0x952B data phase: each byte as its decimal number. None
    // when the phase is shorter than its count says or the count is 0.
    static std::optional<QString> pairingCodeFromPayload(QByteArrayView payload);

    // The operator's code entry, started on the main queue with no attempts made.
    void verifyPairingCodeWithUser(const QString& expectedCode, const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo,
                                   int allowedAttemptCount, AuthenticationRequestBlock authenticationRequestBlock,
                                   AuthenticationResolvedBlock authenticationResolvedBlock,
                                   PairingCompletion completionHandler);

    quint32 sessionId() const override { return sessionId_.load(); }
    void setSessionId(quint32 id) { sessionId_ = id; }
    std::optional<QString> deviceHostName() const override;
    void setDeviceHostName(const std::optional<QString>& name);

protected:
    // The pieces the probe's reduced transport shares. With `probe` no
    // inherited session is looked at and failures carry the probe's errors.
    ConnectionStep commandChannelStep(const std::shared_ptr<TWLNikonDiscoveryService>& service,
                                      const std::shared_ptr<TWLCameraDiscoveryService>& target, bool probe);
    ConnectionStep initCommandStep(const std::shared_ptr<TWLNikonDiscoveryService>& service,
                                   const std::shared_ptr<TWLCameraDiscoveryService>& target, bool probe);
    ConnectionStep eventChannelStep(const std::shared_ptr<TWLNikonDiscoveryService>& service,
                                    const std::shared_ptr<TWLCameraDiscoveryService>& target, bool probe);
    std::shared_ptr<TWLNikonPTPIPTransport> sharedNikon();

private:
    void promptForPairingCode(const QString& expectedCode, const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo,
                              int allowedAttemptCount, int attemptsSoFar,
                              AuthenticationRequestBlock authenticationRequestBlock,
                              AuthenticationResolvedBlock authenticationResolvedBlock,
                              PairingCompletion completionHandler);

    std::atomic<quint32> sessionId_{0};
    mutable std::mutex nameMutex_;
    std::optional<QString> deviceHostName_ = QString();
};

}  // namespace TarnwellCore
