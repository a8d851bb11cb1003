/*
 * Opens one TCP command channel to the camera, introduces this client over it and frames the PTP
 * commands that follow. The first connection step creates the channel and installs it as the main
 * queue, and the second picks it up there to send the init request, so their order matters. Both
 * move to the transport queue before touching the channel. Session id, uid and host name come
 * either from the camera's acknowledgement or from an inherited session that skips both steps; the
 * two strings are guarded by a mutex.
 */
#include "TarnwellCore/Fuji/Transport/FujiPTPIPTransport.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiInheritedSession.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPPayloads.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Defaults.h"

namespace TarnwellCore {

namespace {

constexpr int brokenPipe = 32;

platform::Error failure(TWLErrorCode code, const QString& description) {
    return TWLError::errorWithTWLErrorCode(code, description);
}

// Shared by a connection dropped during the handshake and by a reply that is no valid
// acknowledgement, so callers see the same error code for both.
platform::Error rejected() {
    return failure(TWLErrorCode::PairedWithAnotherDevice, QStringLiteral("Session setup rejected by Fuji camera"));
}

}  // namespace

FujiPTPIPTransport::FujiPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate,
                                       platform::DispatchQueuePtr delegateQueue)
    : TWLPTPIPTransport(std::move(delegate), std::move(delegateQueue)) {
    setPtpTransactionId(1);
}

// Returns a copy made under the lock, because the handshake may replace the string on the
// transport queue while another thread reads it.
std::optional<QString> FujiPTPIPTransport::deviceHostName() const {
    std::lock_guard lock(factsMutex_);
    return deviceHostName_;
}

void FujiPTPIPTransport::setDeviceHostName(const std::optional<QString>& name) {
    std::lock_guard lock(factsMutex_);
    deviceHostName_ = name;
}

std::optional<QString> FujiPTPIPTransport::deviceUid() const {
    std::lock_guard lock(factsMutex_);
    return deviceUid_;
}

void FujiPTPIPTransport::setDeviceUid(const std::optional<QString>& uid) {
    std::lock_guard lock(factsMutex_);
    deviceUid_ = uid;
}

// The lock spans lookup, creation and storing, so two threads making the first call cannot end up
// with different GUIDs.
QUuid FujiPTPIPTransport::fujiConnectionUUID() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& defaults = platform::Defaults::standard();
    const QString key = QLatin1String(connectionUUIDDefaultsKey);
    if (const auto stored = defaults.string(key)) {
        const QUuid guid = QUuid::fromString(*stored);
        // A stored string that does not parse gives a null GUID; it falls through and is
        // overwritten by a new one.
        if (!guid.isNull()) return guid;
    }
    const QUuid guid = QUuid::createUuid();
    defaults.setValue(key, guid.toString(QUuid::WithoutBraces));
    defaults.synchronize();
    return guid;
}

std::optional<QByteArray> FujiPTPIPTransport::fujiInitCommandPacket(const QString& clientName) {
    return FujiPTPPayloads::initCommandRequest(fujiConnectionUUID(), clientName);
}

// ---- Framing

QByteArray FujiPTPIPTransport::constructPTPPayloadWithCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                                              bool, quint32* transactionId) {
    // Reading and advancing the counter are separate steps, so ids stay distinct only while
    // commands are built on this one queue.
    platform::assertOn(transportQueue());
    const quint32 id = ptpTransactionId();
    setPtpTransactionId(id + 1);
    if (transactionId) *transactionId = id;
    DataWriter body;
    // Type, code and id take 2 + 2 + 4 = 8 bytes ahead of the parameters; the length is added
    // later by constructPTPIPPacketWithCommand.
    body.writeU16(FujiPTP::CommandContainer).writeU16(code).writeU32(id);
    if (parameters) body.writeData(*parameters);
    return body.take();
}

QByteArray FujiPTPIPTransport::constructPTPIPPacketWithCommand(quint32 type, const QByteArray& payload) {
    if (type == 1 || type == 3) return TWLPTPIPPacket::make(type, payload);
    DataWriter out(4 + payload.size());
    // The length counts its own four bytes: a command with one 4-byte parameter has a 12-byte
    // payload and is sent with length 16. The type argument is not written here, since the payload
    // already starts with its container type.
    out.writeU32(quint32(payload.size() + 4)).writeData(payload);
    return out.take();
}

QList<QByteArray> FujiPTPIPTransport::dataPhasePackets(quint16 code, quint32 transactionId, const QByteArray& data) {
    // The id must be the one handed out for the command container, which ties the data to its
    // command. The data is not split, whatever its size.
    return {FujiPTPPayloads::container(FujiPTP::DataContainer, code, transactionId, data)};
}

void FujiPTPIPTransport::resetNetworkState(bool afterFailure) {
    TWLPTPIPTransport::resetNetworkState(afterFailure);
    // Set after the base reset so that 0 stands whatever the base leaves in the counter.
    setPtpTransactionId(0);
}

// ---- Connection

QList<TWLPTPTransport::ConnectionStep> FujiPTPIPTransport::fujiConnectionSteps(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, const QString& clientName, AuthenticationRequestBlock,
    AuthenticationResolvedBlock) {
    // An empty list means there is nothing to run; no error is reported from here.
    if (!service || service->hostName().isEmpty()) return {};
    return {openConnectionStep(service), handshakeStep(clientName)};
}

TWLPTPTransport::ConnectionStep FujiPTPIPTransport::openConnectionStep(
    const std::shared_ptr<TWLCameraDiscoveryService>& service) {
    // Held weakly so that a step waiting to run does not keep the transport alive; the service is
    // held strongly.
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    return [weak, service](ErrorCompletion done) {
        auto base = weak.lock();
        if (!base) return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Unable to open camera streams")));
        base->transportQueue()->async([base, service, done] {
            const int64_t port = service->port();
            // Checked at 64 bits before narrowing, since 65537 would otherwise become port 1.
            if (port <= 0 || port > 0xFFFF)
                return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Unable to open camera streams")));
            auto queue = PTPIPQueue::connectToHost(service->hostName(), quint16(port));
            queue->setDelegate(base, base->transportQueue());
            base->setMainPTPQueue(queue);
            // No connect result is examined here; the handshake step deals with a channel that
            // fails.
            done(std::nullopt);
        });
    };
}

TWLPTPTransport::ConnectionStep FujiPTPIPTransport::handshakeStep(const QString& clientName) {
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    return [weak, clientName](ErrorCompletion done) {
        auto base = weak.lock();
        if (!base) return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Connection wasn't successful")));
        base->transportQueue()->async([base, clientName, done] {
            const auto queue = base->mainPTPQueue();
            if (!queue) return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Connection wasn't successful")));
            const auto request = fujiInitCommandPacket(clientName);
            if (!request)
                return done(failure(TWLErrorCode::NotConnected,
                                    QStringLiteral("Unable to generate request (invalid client hostname)")));
            std::weak_ptr<TWLPTPIPTransport> weakSelf = base;
            // The queue keeps this completion until it is called: held weakly here.
            std::weak_ptr<PTPIPQueue> weakQueue = queue;
            queue->writePacketAndAwaitFirstResponsePacket(
                *request, nullptr,
                [weakSelf, weakQueue, done](const std::optional<platform::Error>& error,
                                            const std::optional<TWLPTPIPPacket>& packet, const std::optional<QByteArray>&) {
                    // A camera that takes the connection and drops it during
                    // the handshake refuses us, as a broken pipe does.
                    const auto channel = weakQueue.lock();
                    // Reaching the peer is what separates a refusal from an unreachable host. If
                    // the peer was never reached, or the channel is already gone, the same error
                    // falls through to the next check and is reported as NotConnected.
                    const bool broken = !packet && error && error->code == rawValue(TWLErrorCode::NotConnected) &&
                                        channel && channel->peerWasReached();
                    if (error && (error->code == brokenPipe || broken)) return done(rejected());
                    // Also ends the remaining errors that came without a packet, and must precede
                    // the parsing below, which dereferences both packet and payload.
                    if (!packet || !packet->payload() || packet->payload()->isEmpty())
                        return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Got invalid response from init command")));
                    const auto ack = packet->command() == FujiPTP::InitCommandAckPacket
                                         ? FujiPTPPayloads::parseInitCommandAck(*packet->payload())
                                         : std::nullopt;
                    if (!ack) {
                        TWL_LOG_ERROR(QStringLiteral("Session setup failed with response: %1")
                                          .arg(hexDescription(packet->rawPacket())));
                        return done(rejected());
                    }
                    // The cast holds because the weak pointer was taken from this class's own
                    // object in handshakeStep.
                    auto self = std::static_pointer_cast<FujiPTPIPTransport>(weakSelf.lock());
                    if (!self) return done(failure(TWLErrorCode::NotConnected, QStringLiteral("Connection wasn't successful")));
                    // Tested before anything is stored, so an incomplete acknowledgement leaves
                    // the previous session id, uid and name in place.
                    if (!ack->guid || !ack->name)
                        return done(failure(TWLErrorCode::NotConnected,
                                            QStringLiteral("Fuji session setup gave success, but had invalid response payload")));
                    // QUuid prints lower-case hex digits; upper case gives the uid one fixed form.
                    const QString uid = ack->guid->toString(QUuid::WithoutBraces).toUpper();
                    self->setSessionId(ack->sessionId);
                    self->setDeviceUid(uid);
                    self->setDeviceHostName(*ack->name);
                    TWL_LOG_INFO(QStringLiteral("Session setup succeeded to %1 with session id %2, uuid %3")
                                     .arg(*ack->name)
                                     .arg(ack->sessionId)
                                     .arg(uid));
                    // Reported only after all three values are set, so a following step can read
                    // them.
                    done(std::nullopt);
                },
                base->transportQueue());
        });
    };
}

// Takes the place of both connection steps: the values an acknowledgement would supply are copied
// from the session.
void FujiPTPIPTransport::continueInheritedSession(const FujiInheritedSession& session) {
    platform::assertOn(transportQueue());
    setSessionId(session.sessionId);
    setDeviceUid(session.deviceUid);
    setDeviceHostName(session.deviceHostName);
    setMainPTPQueue(session.mainQueue);
    // Redirects the channel's callbacks to this transport. A session without a queue still
    // replaces the main queue with null, and only this call is skipped.
    if (session.mainQueue) session.mainQueue->setDelegate(weak_from_this(), transportQueue());
}

}  // namespace TarnwellCore
