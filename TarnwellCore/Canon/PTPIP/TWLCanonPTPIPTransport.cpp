/*
 * Builds the closures that take a Canon camera from no connection to an open PTP session, and
 * keeps what the handshake returns. The order matters: the first closure stores the command
 * channel, the second uses it for the handshake and saves the connection number, the third sends
 * that number on a second socket, and the last issues OpenSession. Socket work and answers run on
 * the transport queue, while the pairing callbacks go to the main queue. The connection number and
 * camera name are guarded by a mutex because the getters may be called from other threads.
 */
#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <QSysInfo>
#include <algorithm>

namespace TarnwellCore {

namespace {

platform::Error error(TWLErrorCode code, const char* description) {
    return TWLError::errorWithTWLErrorCode(code, QString::fromLatin1(description));
}

// What one connection attempt's steps share.
struct AttemptState {
    // Turns true once the handshake has an outcome. The pairing cancellation reads it, so a late
    // cancel does not tear down a connection that was already answered.
    bool answered = false;  // transport queue only
    std::optional<QByteArray> cameraGUID;
};

// An empty client name falls back to this machine's host name. The limit counts UTF-16 units, so a
// name of 130 units is cut to its first 100.
QString friendlyNameFor(const QString& clientName) {
    QString name = clientName.isEmpty() ? QSysInfo::machineHostName() : clientName;
    if (name.size() > TWLCanonPTPIPTransport::maximumFriendlyNameLength)
        name.truncate(TWLCanonPTPIPTransport::maximumFriendlyNameLength);
    return name;
}

// Accepts a missing packet so that log lines can be built without testing for one first.
QString describe(const std::optional<TWLPTPIPPacket>& packet) {
    return packet ? QString::fromLatin1(packet->rawPacket().toHex(' ')) : QStringLiteral("(none)");
}
}  // namespace

TWLCanonPTPIPTransport::TWLCanonPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate,
                                               platform::DispatchQueuePtr delegateQueue)
    : TWLPTPIPTransport(std::move(delegate), std::move(delegateQueue)) {}

// Stays 0 until a handshake has been acknowledged. The mutex is not recursive, so do not call this
// while holding it.
quint32 TWLCanonPTPIPTransport::sessionId() const {
    std::lock_guard lock(stateMutex_);
    return sessionId_;
}

// Empty optional before the first acknowledgement; afterwards it can still hold an empty string if
// the camera sent no name.
std::optional<QString> TWLCanonPTPIPTransport::deviceHostName() const {
    std::lock_guard lock(stateMutex_);
    return deviceHostName_;
}

// Malformed text parses to a null UUID, so a broken camera id counts as not being in pair mode.
// The comparison is on the parsed value, so letter case does not matter.
bool TWLCanonPTPIPTransport::UUIDRepresentsCameraInPairMode(const QUuid& uuid) {
    return !uuid.isNull() && uuid == QUuid::fromString(QLatin1String(pairModeUUIDString));
}

void TWLCanonPTPIPTransport::reverseBytes(QByteArray& bytes, qsizetype fromIndex, qsizetype length) {
    if (length % 2 != 0) {
        TWL_LOG_WARNING(QStringLiteral("reverseBytes:fromIndex:withLength: called with non-even length, ignoring."));
        return;
    }
    // Negative even lengths such as -2 pass the parity test above and are stopped here. A length
    // of 0 passes and reverses nothing.
    if (fromIndex < 0 || length < 0 || fromIndex + length > bytes.size()) return;
    std::reverse(bytes.begin() + fromIndex, bytes.begin() + fromIndex + length);
}

// The id selects one of two GUID sources: a random one for a camera in pair mode, or the camera's
// own id with its byte order changed. Nothing is sent here; the caller writes the returned packet.
std::optional<QByteArray> TWLCanonPTPIPTransport::createConnectionRequestWithClientName(const QString& clientName,
                                                                                      const QString& cameraGUID) {
    const QUuid uuid = QUuid::fromString(cameraGUID);
    QByteArray guid;
    if (UUIDRepresentsCameraInPairMode(uuid)) {
        // A new GUID is drawn on each call, so two pairing attempts present different ones. Random
        // bytes need no reordering.
        guid = QUuid::createUuid().toRfc4122();
    } else {
        if (uuid.isNull()) return std::nullopt;
        // The first three groups go little-endian, the last two as written.
        guid = uuid.toRfc4122();
        // For an id starting 00112233-4455-6677, the first eight bytes 00 11 22 33 44 55 66 77
        // become 33 22 11 00 55 44 77 66. The other eight stay as they are.
        reverseBytes(guid, 0, 4);
        reverseBytes(guid, 4, 2);
        reverseBytes(guid, 6, 2);
    }
    DataWriter payload;
    payload.writeData(guid).writeUtf16LittleEndian(friendlyNameFor(clientName), true).writeU16(0).writeU16(1);
    return constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::InitCommandRequest), payload.data());
}

QList<TWLPTPTransport::ConnectionStep> TWLCanonPTPIPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    return steps(service, std::move(authenticationRequestBlock), std::move(authenticationResolvedBlock));
}

QList<TWLPTPTransport::ConnectionStep> TWLCanonPTPIPTransport::steps(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    // The closures hold the transport weakly, so a kept list of steps does not keep it alive. Each
    // closure locks it when it starts and reports NotConnected if it has gone.
    std::weak_ptr<TWLPTPIPTransport> weakBase = weak_from_this();
    auto weak = [weakBase] { return std::static_pointer_cast<TWLCanonPTPIPTransport>(weakBase.lock()); };
    // Created once per call, so a cancellation left over from an earlier attempt looks at that
    // attempt's flag and not at the current one.
    auto state = std::make_shared<AttemptState>();
    const QString host = service ? service->hostName() : QString();
    const quint16 port = service ? quint16(service->port()) : 0;

    ConnectionStep commandChannel = [weak, host, port](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(error(TWLErrorCode::NotConnected, "Unable to open camera streams"));
        self->transportQueue()->async([self, host, port, done] {
            // An empty host skips the connect and takes the same failure path as a refused one.
            auto queue = host.isEmpty() ? nullptr : PTPIPQueue::connectToHost(host, port);
            if (!queue) return done(error(TWLErrorCode::NotConnected, "Unable to open camera streams"));
            // Delegate and main queue are both set before done, because the next step fetches its
            // channel through mainPTPQueue().
            queue->setDelegate(self, self->transportQueue());
            self->setMainPTPQueue(queue);
            done(std::nullopt);
        });
    };

    ConnectionStep initCommand = [weak, service, state, authenticationRequestBlock,
                                  authenticationResolvedBlock](ErrorCompletion done) {
        auto self = weak();
        if (!self || !service) return done(error(TWLErrorCode::NotConnected, "Session setup failed"));
        const bool pairMode = UUIDRepresentsCameraInPairMode(QUuid::fromString(service->cameraId()));
        // The pairing prompt and the handshake request run side by side: the request is sent
        // without waiting for the user, and the camera's answer ends the prompt.
        if (pairMode && authenticationRequestBlock) {
            std::weak_ptr<TWLCanonPTPIPTransport> weakSelf = self;
            auto cancellation = [weakSelf, state] {
                auto s = weakSelf.lock();
                if (!s) return;
                // The flag belongs to the transport queue, so the cancellation hops there before
                // reading it. If the answer was handled first, the cancel does nothing.
                s->transportQueue()->async([weakSelf, state] {
                    auto t = weakSelf.lock();
                    if (t && !state->answered) t->resetNetworkState(true);
                });
            };
            const QString serial = service->serialNumber().isEmpty() ? service->cameraId() : service->serialNumber();
            auto context = std::make_shared<TWLCameraAuthenticationContext>(
                service->manufacturer(), service->model(), serial, TWLCameraAuthenticationType(0), false, cancellation,
                nullptr, nullptr);
            platform::DispatchQueue::main()->async([authenticationRequestBlock, context] { authenticationRequestBlock(context); });
        }
        self->transportQueue()->async([self, service, state, pairMode, authenticationResolvedBlock, done] {
            const auto request = self->createConnectionRequestWithClientName(service->clientName(), service->cameraId());
            // An unusable id ends the attempt before a byte is written to the camera.
            if (!request) {
                state->answered = true;
                return done(error(TWLErrorCode::InvalidInput, "Camera id is not a UUID"));
            }
            const auto queue = self->mainPTPQueue();
            if (!queue) return done(error(TWLErrorCode::NotConnected, "Unable to open camera streams"));
            std::weak_ptr<TWLCanonPTPIPTransport> weakSelf = self;
            queue->writePacketAndAwaitFirstResponsePacket(
                *request, nullptr,
                [weakSelf, state, pairMode, authenticationResolvedBlock, done](
                    const std::optional<platform::Error>& failure, const std::optional<TWLPTPIPPacket>& packet,
                    const std::optional<QByteArray>&) {
                    // Set before the outcome is examined, so refusals and failures also disarm the
                    // cancellation.
                    state->answered = true;
                    // Runs for failures as well as for success, so the prompt raised by the
                    // request block can be closed either way.
                    if (pairMode && authenticationResolvedBlock)
                        platform::DispatchQueue::main()->async(authenticationResolvedBlock);
                    auto t = weakSelf.lock();
                    if (!t) return done(error(TWLErrorCode::NotConnected, "Session setup failed"));
                    // No answer at all is a broken or silent connection, not a refusal.
                    if (failure || !packet)
                        return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected, failure));
                    // A packet of another type means the camera did answer but did not accept,
                    // hence a different error from the silent case above.
                    if (packet->command() != rawValue(TWLPTPIPPacketType::InitCommandAck)) {
                        TWL_LOG_ERROR(QStringLiteral("Session setup failed with response: ") + describe(packet));
                        return done(error(TWLErrorCode::PairedWithAnotherDevice, "Session setup rejected by camera"));
                    }
                    const QByteArray payload = packet->payload().value_or(QByteArray());
                    // Guards the fixed reads below: 4 bytes of number, 16 of GUID and 6 at the end
                    // make 26.
                    if (payload.size() < minimumInitCommandAckPayloadLength) {
                        TWL_LOG_ERROR(QStringLiteral("Session setup failed with short acknowledgement: ") + describe(packet));
                        return done(error(TWLErrorCode::GenericProtocolFailure, "Session setup answer too short"));
                    }
                    auto reader = DataReader::over(payload);
                    const quint32 connectionNumber = reader.readFourByteLittleEndianInt<quint32>();
                    // Reading the GUID also moves the reader to offset 20, where the name starts.
                    state->cameraGUID = reader.readData(16);
                    QString name;
                    // The last 6 bytes are the name's terminator and the version. A 36-byte
                    // payload gives nameEnd 30, so offsets 20 to 29 yield five characters; a
                    // 26-byte payload yields an empty name.
                    const qsizetype nameEnd = payload.size() - 6;
                    while (reader.offset() + 2 <= nameEnd) name.append(QChar(reader.readTwoByteLittleEndianInt<quint16>()));
                    {
                        // The inner scope releases the lock before done runs, since code called
                        // from there may use the getters, which take the same mutex.
                        std::lock_guard lock(t->stateMutex_);
                        t->sessionId_ = connectionNumber;
                        t->deviceHostName_ = name;
                    }
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };

    ConnectionStep eventChannel = [weak, host, port](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(error(TWLErrorCode::NotConnected, "Unable to open event streams"));
        self->transportQueue()->async([self, host, port, done] {
            auto queue = PTPIPQueue::connectToHost(host, port);
            if (!queue) return done(error(TWLErrorCode::NotConnected, "Unable to open event streams"));
            queue->setDelegate(self, self->transportQueue());
            self->setEventPTPQueue(queue);
            // Ties this second socket to the command channel by the number from the handshake, so
            // this step must follow initCommand.
            const QByteArray request = self->constructPTPIPPacketWithCommand(
                rawValue(TWLPTPIPPacketType::InitEventRequest), DataWriter().writeU32(self->sessionId()).take());
            queue->writePacketAndAwaitFirstResponsePacket(
                request, nullptr,
                [done](const std::optional<platform::Error>& failure, const std::optional<TWLPTPIPPacket>& packet,
                       const std::optional<QByteArray>&) {
                    // A transport failure, a missing packet and a wrong packet type are folded
                    // into one error.
                    if (failure || !packet || packet->command() != rawValue(TWLPTPIPPacketType::InitEventAck))
                        return done(error(TWLErrorCode::NotConnected, "Event setup rejected by camera"));
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };

    ConnectionStep openSession = [weak](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        self->transportQueue()->async([self, done] {
            // 0x1002 is the standard PTP OpenSession operation. The response message is ignored
            // and only the failure, if there is one, is passed on.
            self->sendPTPCommand(
                0x1002, DataWriter().writeU32(openSessionParameter).take(), std::nullopt, nullptr,
                [done](const std::optional<TWLPTPMessage>&, const std::optional<platform::Error>& failure) {
                    done(failure);
                },
                self->transportQueue());
        });
    };

    return {commandChannel, initCommand, eventChannel, openSession};
}

}  // namespace TarnwellCore
