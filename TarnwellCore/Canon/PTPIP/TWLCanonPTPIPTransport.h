#pragma once
// The PTP/IP transport of Canon cameras over Wi-Fi: Canon's four connection
// steps (command channel with the Init Command handshake and pair mode, event
// channel, OpenSession) and Start Data packets without the trailing zero word.

#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"

#include <QUuid>

namespace TarnwellCore {

class TWLCanonPTPIPTransport : public TWLPTPIPTransport {
public:
    // The camera id a Canon camera announces while it waits to be paired.
    static constexpr const char* pairModeUUIDString = "00000000-0000-0000-0001-FFFFFFFFFFFF";
    static constexpr int maximumFriendlyNameLength = 100;
    static constexpr quint32 openSessionParameter = 0x41;
    // Init Command Ack payload: connection number, GUID, terminator and version.
    static constexpr qsizetype minimumInitCommandAckPayloadLength = 26;

    TWLCanonPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr delegateQueue);

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                                    AuthenticationRequestBlock authenticationRequestBlock,
                                                    AuthenticationResolvedBlock authenticationResolvedBlock) override;

    // The whole Init Command Request packet; none when the id is not a UUID.
    std::optional<QByteArray> createConnectionRequestWithClientName(const QString& clientName,
                                                                    const QString& cameraGUID);
    static bool UUIDRepresentsCameraInPairMode(const QUuid& uuid);
    // Reverses [index, index + length) in place; an odd length (or a range
    // outside the buffer) changes nothing.
    static void reverseBytes(QByteArray& bytes, qsizetype fromIndex, qsizetype length);

    bool hasTrailingZeroInPacketStartPayloads() const override { return false; }
    quint32 sessionId() const override;
    std::optional<QString> deviceHostName() const override;

private:
    QList<ConnectionStep> steps(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                AuthenticationRequestBlock authenticationRequestBlock,
                                AuthenticationResolvedBlock authenticationResolvedBlock);

    mutable std::mutex stateMutex_;
    quint32 sessionId_ = 0;
    std::optional<QString> deviceHostName_;
};

using TWLCanonPTPIPTransportPtr = std::shared_ptr<TWLCanonPTPIPTransport>;

}  // namespace TarnwellCore
