/*
 * Connects to a Nikon camera over PTP/IP through a list of asynchronous steps, each of which
 * reports through its done callback. The steps set up the command channel, the connection
 * handshake, the event channel, device information and the PTP session. Channels, connection
 * number and name can be taken over from a probe's session that the discovery service holds. If
 * the service requires pairing, further steps check the user's code, close the session and end
 * with an error that asks for the steps to be run again. Network state is changed on the transport
 * queue, while the code prompt starts on the main queue.
 */
#include "TarnwellCore/Nikon/Transport/TWLNikonPTPIPTransport.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TWLNikonDiscoveryService.h"
#include "TarnwellCore/Nikon/Transport/NikonPTPPayloads.h"
#include "TarnwellCore/Nikon/Transport/TWLNikonInheritedSession.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/Defaults.h"

#include <QSysInfo>

namespace TarnwellCore {

namespace {

constexpr quint16 getDeviceInfoOperation = 0x1001;
constexpr quint16 openSessionOperation = 0x1002;
constexpr quint16 closeSessionOperation = 0x1003;
constexpr quint16 responseOK = 0x2001;
// These two travel as the parameter of the pairing result operation. The accepted value has the
// same number as responseOK but is not a response code here.
constexpr quint32 pairingAccepted = 0x2001;
constexpr quint32 pairingRefused = 0x2002;

platform::Error libraryError(TWLErrorCode code, const QString& description = {}) {
    return description.isEmpty() ? TWLError::errorWithTWLErrorCode(code)
                                 : TWLError::errorWithTWLErrorCode(code, description);
}

platform::Error cameraError(quint16 responseCode) {
    return TWLError::errorWithCameraResponseCode(responseCode, TWLErrorCameraDomain::Nikon);
}

QByteArray parameters(std::initializer_list<quint32> values) {
    DataWriter w;
    for (quint32 v : values) w.writeU32(v);
    return w.take();
}

// A new channel to the service's host and port, reporting to the transport;
// none when the address cannot be used.
PTPIPQueuePtr openChannel(const std::shared_ptr<TWLPTPIPTransport>& transport, const TWLCameraDiscoveryService& target) {
    const QString host = target.hostName();
    const int64_t port = target.port();
    // The port is checked before the cast to 16 bits, which would otherwise turn 65616 into port
    // 80.
    if (host.isEmpty() || port <= 0 || port > 0xFFFF) return nullptr;
    auto queue = PTPIPQueue::connectToHost(host, quint16(port));
    queue->setDelegate(transport, transport->transportQueue());
    return queue;
}

// The state one run of the steps shares.
struct ConnectionRun {
    // Filled by the device information step and read by the pairing step, which shows it in the
    // prompt. It stays null until the first of them has succeeded.
    std::shared_ptr<TWLPTPDeviceInfo> deviceInfo;
};

// UserName can never match a numeric code, so it counts as a failed attempt.
enum class PromptAnswer { Cancel, UserName, Code };

// A prompt's answer: only the first submission runs it, and drops it, so an
// answered context the caller keeps holds neither the caller's blocks nor the
// connection waiting on the result.
class AnswerOnce {
public:
    using Handler = std::function<void(PromptAnswer, const QString&)>;
    explicit AnswerOnce(Handler handler) : handler_(std::move(handler)) {}
    void submit(PromptAnswer kind, const QString& code = {}) {
        Handler handler;
        {
            // Swapping under the lock gives the handler to exactly one caller, even if two threads
            // submit at once. It runs after the lock is released, so a handler that leads back
            // into submit() cannot deadlock.
            std::lock_guard lock(mutex_);
            handler.swap(handler_);
        }
        if (handler) handler(kind, code);
    }

private:
    std::mutex mutex_;
    Handler handler_;
};

}  // namespace

TWLNikonPTPIPTransport::TWLNikonPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate,
                                               platform::DispatchQueuePtr delegateQueue)
    : TWLPTPIPTransport(std::move(delegate), std::move(delegateQueue)) {}

// The base class supplies shared_from_this(), so the pointer has to be cast down to this class.
std::shared_ptr<TWLNikonPTPIPTransport> TWLNikonPTPIPTransport::sharedNikon() {
    return std::static_pointer_cast<TWLNikonPTPIPTransport>(shared_from_this());
}

std::optional<QString> TWLNikonPTPIPTransport::deviceHostName() const {
    // The handshake step writes the name on the transport queue while others may read it from
    // another thread; the getter therefore returns a copy made under the lock.
    std::lock_guard lock(nameMutex_);
    return deviceHostName_;
}

void TWLNikonPTPIPTransport::setDeviceHostName(const std::optional<QString>& name) {
    std::lock_guard lock(nameMutex_);
    deviceHostName_ = name;
}

// ---- Identity and packets

QUuid TWLNikonPTPIPTransport::clientGUID() {
    // The lock covers both lookup and creation, so two first calls at the same time cannot create
    // different GUIDs. The result is stored, and later connection requests carry the same
    // identity.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& defaults = platform::Defaults::standard();
    const QString key = QLatin1String(clientGUIDDefaultsKey);
    if (const auto stored = defaults.string(key)) {
        const QUuid guid = QUuid::fromString(*stored);
        // Stored text that does not parse gives a null GUID; a new one then replaces it.
        if (!guid.isNull()) return guid;
    }
    const QUuid guid = QUuid::createUuid();
    defaults.setValue(key, guid.toString(QUuid::WithoutBraces));
    defaults.synchronize();
    return guid;
}

QString TWLNikonPTPIPTransport::effectiveClientName(const QString& clientName) {
    // An empty name falls back to the machine's host name. The limit applies to either source and
    // counts UTF-16 units, not bytes.
    QString name = clientName.isEmpty() ? QSysInfo::machineHostName() : clientName;
    if (name.size() > maximumClientNameLength) name.truncate(maximumClientNameLength);
    return name;
}

QString TWLNikonPTPIPTransport::pairingErrorDomain() { return TWLError::domain() + QStringLiteral(".nikon-pairing"); }

std::optional<QByteArray> TWLNikonPTPIPTransport::createConnectionRequestWithClientName(
    const QString& clientName, const std::optional<QString>&) {
    const QUuid guid = clientGUID();
    if (guid.isNull()) return std::nullopt;
    DataWriter payload;
    // The order of the writes is the packet layout: 16 GUID bytes in RFC 4122 order, the name,
    // then the version with its minor half first.
    payload.writeData(guid.toRfc4122())
        .writeUtf16LittleEndian(effectiveClientName(clientName), true)
        .writeU16(0)   // protocol version minor
        .writeU16(1);  // major
    return TWLPTPIPPacket::make(TWLPTPIPPacketType::InitCommandRequest, payload.data());
}

std::optional<TWLNikonPTPIPTransport::InitCommandAckFields> TWLNikonPTPIPTransport::parseInitCommandAckPayload(
    QByteArrayView payload) {
    return NikonPTPPayloads::initCommandAck(payload);
}

std::optional<QString> TWLNikonPTPIPTransport::pairingCodeFromPayload(QByteArrayView payload) {
    return NikonPTPPayloads::pairingCode(payload);
}

// ---- Code entry

void TWLNikonPTPIPTransport::verifyPairingCodeWithUser(const QString& expectedCode,
                                                       const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo,
                                                       int allowedAttemptCount,
                                                       AuthenticationRequestBlock authenticationRequestBlock,
                                                       AuthenticationResolvedBlock authenticationResolvedBlock,
                                                       PairingCompletion completionHandler) {
    // Held weakly, so a queued prompt does not keep the transport alive.
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    // The first prompt is made on the main queue. Later ones follow directly from the answer to
    // the one before, on whichever thread submitted it.
    platform::DispatchQueue::main()->async([weak, expectedCode, deviceInfo, allowedAttemptCount,
                                            authenticationRequestBlock, authenticationResolvedBlock,
                                            completionHandler] {
        if (auto self = std::static_pointer_cast<TWLNikonPTPIPTransport>(weak.lock()))
            self->promptForPairingCode(expectedCode, deviceInfo, allowedAttemptCount, 0, authenticationRequestBlock,
                                       authenticationResolvedBlock, completionHandler);
    });
}

void TWLNikonPTPIPTransport::promptForPairingCode(const QString& expectedCode,
                                                  const std::shared_ptr<TWLPTPDeviceInfo>& deviceInfo,
                                                  int allowedAttemptCount, int attemptsSoFar,
                                                  AuthenticationRequestBlock authenticationRequestBlock,
                                                  AuthenticationResolvedBlock authenticationResolvedBlock,
                                                  PairingCompletion completionHandler) {
    // Ends the recursion. With three attempts allowed, prompts appear for counts 0, 1 and 2, and
    // count 3 reports that they are used up. An allowance of 0 ends without any prompt.
    if (attemptsSoFar >= allowedAttemptCount) return completionHandler(PairingResult::AttemptsUsedUp);
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    auto answer = [weak, expectedCode, deviceInfo, allowedAttemptCount, attemptsSoFar, authenticationRequestBlock,
                   authenticationResolvedBlock, completionHandler](PromptAnswer kind, const QString& code) {
        // Runs for every answer, right or wrong, before the result is reported or the next prompt
        // appears, so the caller can take down the current one first.
        if (authenticationResolvedBlock) authenticationResolvedBlock();
        if (kind == PromptAnswer::Cancel) return completionHandler(PairingResult::Cancelled);
        // Surrounding spaces and letter case do not matter: " 1234 " matches "1234".
        if (kind == PromptAnswer::Code && code.trimmed().compare(expectedCode, Qt::CaseInsensitive) == 0)
            return completionHandler(PairingResult::Paired);
        // A wrong code or a user name leads to a new prompt with the count raised by one. The
        // expected code stays the same, as the camera is not asked again.
        if (auto self = std::static_pointer_cast<TWLNikonPTPIPTransport>(weak.lock()))
            self->promptForPairingCode(expectedCode, deviceInfo, allowedAttemptCount, attemptsSoFar + 1,
                                       authenticationRequestBlock, authenticationResolvedBlock, completionHandler);
    };
    // The three callbacks below share this object, so whichever is called first decides the prompt
    // and later calls do nothing. Each new prompt gets an object of its own.
    const auto once = std::make_shared<AnswerOnce>(std::move(answer));
    auto cancellation = [once] { once->submit(PromptAnswer::Cancel); };
    auto userName = [once](const QString&, const QString&) {
        TWL_LOG_ERROR(QStringLiteral("WARNING: Submitting a username/password to a numeric code camera authentication context."));
        once->submit(PromptAnswer::UserName);
    };
    auto numericCode = [once](const QString& code) { once->submit(PromptAnswer::Code, code); };
    // Stay unset when no device information was obtained; the prompt is then shown without them.
    std::optional<QString> manufacturer, model, serial;
    if (deviceInfo) {
        manufacturer = deviceInfo->manufacturer();
        model = deviceInfo->model();
        QString s = deviceInfo->serialNumber();
        // Leading zeros are dropped from the serial number: "0003012" becomes "3012". A serial
        // made up of zeros alone becomes empty.
        qsizetype zeros = 0;
        while (zeros < s.size() && s[zeros] == QLatin1Char('0')) ++zeros;
        serial = s.mid(zeros);
    }
    // The attemptsSoFar test is false for the first prompt and true for each one that follows a
    // failed answer.
    auto context = std::make_shared<TWLCameraAuthenticationContext>(
        manufacturer, model, serial, TWLCameraAuthenticationType::FourDigitNumericCode, attemptsSoFar > 0,
        cancellation, userName, numericCode);
    if (authenticationRequestBlock) authenticationRequestBlock(context);
}

// ---- Connection steps

TWLPTPTransport::ConnectionStep TWLNikonPTPIPTransport::commandChannelStep(
    const std::shared_ptr<TWLNikonDiscoveryService>& service, const std::shared_ptr<TWLCameraDiscoveryService>& target,
    bool probe) {
    // The step holds the transport weakly until it runs. The queued block then holds it strongly,
    // so it cannot disappear halfway through.
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    return [weak, service, target, probe](ErrorCompletion done) {
        auto base = weak.lock();
        if (!base) return done(libraryError(TWLErrorCode::NotConnected));
        base->transportQueue()->async([base, service, target, probe, done] {
            auto self = std::static_pointer_cast<TWLNikonPTPIPTransport>(base);
            // A probe skips the takeover and opens a channel of its own.
            if (service && !probe) {
                // Undoes the block that closeAfterPairing sets, now that a new run of the steps
                // has begun.
                service->setBlockExplicitServiceRemovals(false);
                const auto session = service->inheritedSession();
                // A channel that has already ended is no use, so the step goes on to open a new
                // one.
                if (session && session->mainPTPQueue && !session->mainPTPQueue->ended()) {
                    // The channel has been reporting elsewhere until now; from here its events
                    // reach this transport.
                    session->mainPTPQueue->setDelegate(base, self->transportQueue());
                    self->setMainPTPQueue(session->mainPTPQueue);
                    return done(std::nullopt);
                }
            }
            // Uses target without a check, so it must not be null, unlike service, which may be.
            auto queue = openChannel(base, *target);
            if (!queue) return done(libraryError(TWLErrorCode::NotConnected, QStringLiteral("Unable to open camera streams")));
            self->setMainPTPQueue(queue);
            done(std::nullopt);
        });
    };
}

// Sends the Init Command Request and takes connection number and host name from the
// acknowledgement. It must follow the command channel step, whose channel it uses.
TWLPTPTransport::ConnectionStep TWLNikonPTPIPTransport::initCommandStep(
    const std::shared_ptr<TWLNikonDiscoveryService>& service, const std::shared_ptr<TWLCameraDiscoveryService>& target,
    bool probe) {
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    return [weak, service, target, probe](ErrorCompletion done) {
        auto base = weak.lock();
        if (!base) return done(libraryError(TWLErrorCode::NotConnected));
        base->transportQueue()->async([base, service, target, probe, done] {
            auto self = std::static_pointer_cast<TWLNikonPTPIPTransport>(base);
            if (service && !probe) {
                const auto session = service->inheritedSession();
                // The inherited connection number is valid only for the channel it was issued on.
                // If the previous step had to open a new channel, the pointers differ and a full
                // handshake is made. The same happens if the session carries no host name.
                if (session && session->mainPTPQueue && session->mainPTPQueue == self->mainPTPQueue() &&
                    session->deviceHostName) {
                    self->setSessionId(session->sessionId);
                    self->setDeviceHostName(session->deviceHostName);
                    return done(std::nullopt);
                }
            }
            // One exit for every refused handshake. A probe reports NotConnected without logging,
            // while a real connection logs the raw packet in hex and reports a generic error.
            auto rejected = [probe, done](const std::optional<TWLPTPIPPacket>& packet) {
                if (probe)
                    return done(libraryError(TWLErrorCode::NotConnected, QStringLiteral("Session setup rejected by camera")));
                TWL_LOG_ERROR(QStringLiteral("Session setup failed with response: %1")
                                  .arg(packet ? QString::fromLatin1(packet->rawPacket().toHex()) : QStringLiteral("(none)")));
                done(libraryError(TWLErrorCode::Generic, QStringLiteral("Session setup rejected by Nikon camera")));
            };
            const auto request = createConnectionRequestWithClientName(target->clientName());
            if (!request || !self->mainPTPQueue()) return rejected(std::nullopt);
            // The transport holds the channel and the channel holds this callback while it waits,
            // so a strong pointer here would keep them both alive in a cycle.
            std::weak_ptr<TWLPTPIPTransport> weakSelf = base;
            self->mainPTPQueue()->writePacketAndAwaitFirstResponsePacket(
                *request, nullptr,
                [weakSelf, rejected, done](const std::optional<platform::Error>&, const std::optional<TWLPTPIPPacket>& packet,
                                           const std::optional<QByteArray>&) {
                    auto s = std::static_pointer_cast<TWLNikonPTPIPTransport>(weakSelf.lock());
                    if (!s) return done(libraryError(TWLErrorCode::NotConnected));
                    // Transport errors are not looked at separately: without a packet the
                    // handshake counts as rejected, as it does for a wrong packet type or a
                    // missing payload.
                    if (!packet || packet->command() != rawValue(TWLPTPIPPacketType::InitCommandAck) || !packet->payload())
                        return rejected(packet);
                    const auto ack = parseInitCommandAckPayload(*packet->payload());
                    if (!ack) return rejected(packet);
                    // Has to be stored before done runs, because the event channel step sends this
                    // number to the camera.
                    s->setSessionId(ack->sessionId);
                    s->setDeviceHostName(ack->deviceHostName);
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };
}

// Opens the second channel and ties it to the first by sending the connection number in the Init
// Event Request. It must therefore come after the handshake step.
TWLPTPTransport::ConnectionStep TWLNikonPTPIPTransport::eventChannelStep(
    const std::shared_ptr<TWLNikonDiscoveryService>& service, const std::shared_ptr<TWLCameraDiscoveryService>& target,
    bool probe) {
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    return [weak, service, target, probe](ErrorCompletion done) {
        auto base = weak.lock();
        if (!base) return done(libraryError(TWLErrorCode::NotConnected));
        base->transportQueue()->async([base, service, target, probe, done] {
            auto self = std::static_pointer_cast<TWLNikonPTPIPTransport>(base);
            if (service && !probe) {
                const auto session = service->inheritedSession();
                // The event channel is taken over only together with the command channel of the
                // same session. Otherwise it would belong to a connection other than the one just
                // set up.
                if (session && session->eventPTPQueue && !session->eventPTPQueue->ended() &&
                    session->mainPTPQueue == self->mainPTPQueue()) {
                    session->eventPTPQueue->setDelegate(base, self->transportQueue());
                    self->setEventPTPQueue(session->eventPTPQueue);
                    return done(std::nullopt);
                }
            }
            auto queue = openChannel(base, *target);
            if (!queue) return done(libraryError(TWLErrorCode::NotConnected, QStringLiteral("Unable to open event streams")));
            self->setEventPTPQueue(queue);
            queue->writePacketAndAwaitFirstResponsePacket(
                TWLPTPIPPacket::make(TWLPTPIPPacketType::InitEventRequest,
                                     TWLPTPIPPacket::initEventRequestPayload(self->sessionId())),
                nullptr,
                [done](const std::optional<platform::Error>&, const std::optional<TWLPTPIPPacket>& packet,
                       const std::optional<QByteArray>&) {
                    // The step finishes only once the camera acknowledges the event channel; no
                    // packet or one of another type ends the connection attempt with NotConnected.
                    if (!packet || packet->command() != rawValue(TWLPTPIPPacketType::InitEventAck))
                        return done(libraryError(TWLErrorCode::NotConnected, QStringLiteral("Event setup rejected by camera")));
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };
}

// Builds the steps for one connection; they rely on being run in the order of the returned list.
// Nothing is sent here, since each step does its work only when called.
QList<TWLPTPTransport::ConnectionStep> TWLNikonPTPIPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& target, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    // Null if the target is some other kind of discovery service. Nothing is then inherited and
    // the pairing steps are passed over.
    const auto service = std::dynamic_pointer_cast<TWLNikonDiscoveryService>(target);
    // Shared by the steps of this list alone, so each call starts without device information.
    const auto run = std::make_shared<ConnectionRun>();
    std::weak_ptr<TWLPTPIPTransport> weak = weak_from_this();
    // Runs `body` on the transport queue with the transport, or fails with 1002.
    auto onQueue = [weak](ErrorCompletion done, std::function<void(std::shared_ptr<TWLNikonPTPIPTransport>)> body) {
        auto base = weak.lock();
        if (!base) return done(libraryError(TWLErrorCode::NotConnected));
        base->transportQueue()->async(
            [base, body] { body(std::static_pointer_cast<TWLNikonPTPIPTransport>(base)); });
    };
    // Sends a command without outgoing data. Replies come back on the transport queue, so
    // completions may touch the transport's state directly.
    auto send = [](const std::shared_ptr<TWLNikonPTPIPTransport>& self, quint16 code, std::optional<QByteArray> params,
                   ResponseCompletion completion) {
        self->sendPTPCommand(code, params, std::nullopt, nullptr, std::move(completion), self->transportQueue());
    };
    // Asked anew by each step when it runs, not once when the list is built, so a change in the
    // service's pairing state takes effect in the steps that follow.
    auto requiresPairing = [service] { return service && service->requiresPairing(); };

    // Fails on a transport error, a missing response, a camera code other than OK or an empty data
    // phase, tested in that order. The first test keeps the original error instead of a general
    // one.
    ConnectionStep getDeviceInfo = [onQueue, send, run](ErrorCompletion done) {
        onQueue(done, [send, run, done](auto self) {
            send(self, getDeviceInfoOperation, std::nullopt,
                 [run, done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                     if (error) return done(error);
                     if (!response) return done(libraryError(TWLErrorCode::GenericProtocolFailure));
                     if (response->responseCode() != responseOK) return done(cameraError(response->responseCode()));
                     if (!response->dataPhase() || response->dataPhase()->isEmpty())
                         return done(libraryError(TWLErrorCode::GenericProtocolFailure));
                     run->deviceInfo = TWLPTPDeviceInfo::fromDeviceInfoPayload(*response->dataPhase());
                     done(std::nullopt);
                 });
        });
    };
    ConnectionStep openSession = [onQueue, send](ErrorCompletion done) {
        onQueue(done, [send, done](auto self) {
            // The parameter 1 is the session ID that PTP's OpenSession expects. It is separate
            // from the connection number received in the handshake.
            send(self, openSessionOperation, parameters({1}),
                 [done](const std::optional<TWLPTPMessage>&, const std::optional<platform::Error>& error) { done(error); });
        });
    };
    // Gets the code from the camera, lets the user enter it and sends the outcome back. done is
    // held through all of this, so the step stays open as long as the user takes to answer.
    // Without required pairing it succeeds at once.
    ConnectionStep pair = [onQueue, send, run, requiresPairing, authenticationRequestBlock,
                           authenticationResolvedBlock](ErrorCompletion done) {
        if (!requiresPairing()) return done(std::nullopt);
        onQueue(done, [=](auto self) {
            // Weak, because the wait for the user can be long and should not keep the transport
            // alive.
            std::weak_ptr<TWLPTPIPTransport> weakSelf = self;
            send(self, getPairingCodeOperation, std::nullopt,
                 [=](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                     if (error) return done(error);
                     if (!response) return done(libraryError(TWLErrorCode::GenericProtocolFailure));
                     if (response->responseCode() != responseOK) return done(cameraError(response->responseCode()));
                     // A missing data phase becomes an empty array, which the parser rejects for
                     // being shorter than four bytes, so it ends as a protocol failure.
                     const auto code = pairingCodeFromPayload(response->dataPhase().value_or(QByteArray()));
                     if (!code) return done(libraryError(TWLErrorCode::GenericProtocolFailure));
                     auto s = std::static_pointer_cast<TWLNikonPTPIPTransport>(weakSelf.lock());
                     if (!s) return done(libraryError(TWLErrorCode::NotConnected));
                     s->verifyPairingCodeWithUser(
                         *code, run->deviceInfo, allowedPairingAttempts, authenticationRequestBlock,
                         authenticationResolvedBlock, [weakSelf, send, done](PairingResult result) {
                             auto t = std::static_pointer_cast<TWLNikonPTPIPTransport>(weakSelf.lock());
                             if (!t) return done(libraryError(TWLErrorCode::NotConnected));
                             // The result arrives on the thread that answered the prompt, so the
                             // command goes back to the transport queue first.
                             t->transportQueue()->async([t, send, done, result] {
                                 // The camera is told about a refusal as well, whether the user
                                 // cancelled or ran out of attempts, and the step ends only after
                                 // this exchange.
                                 send(t, pairingResultOperation,
                                      parameters({result == PairingResult::Paired ? pairingAccepted : pairingRefused}),
                                      [done, result](const std::optional<TWLPTPMessage>& response,
                                                     const std::optional<platform::Error>& error) {
                                          // After a refusal the local reason is reported, whatever
                                          // the camera replied. Only when the code matched do the
                                          // error and response code decide the outcome.
                                          if (result == PairingResult::AttemptsUsedUp)
                                              return done(libraryError(TWLErrorCode::AuthenticationFailed));
                                          if (result == PairingResult::Cancelled)
                                              return done(libraryError(TWLErrorCode::CancelledByUser));
                                          if (error) return done(error);
                                          if (!response) return done(libraryError(TWLErrorCode::GenericProtocolFailure));
                                          if (response->responseCode() != responseOK)
                                              return done(cameraError(response->responseCode()));
                                          done(std::nullopt);
                                      });
                             });
                         });
                 });
        });
    };
    // Ends the session used for pairing so that the next run starts on fresh channels.
    ConnectionStep closeAfterPairing = [onQueue, send, service, requiresPairing](ErrorCompletion done) {
        if (!requiresPairing()) return done(std::nullopt);
        // service cannot be null here, since requiresPairing() returns false without one. The
        // block is set before the session closes, so it is already in force when the connection
        // goes down.
        service->setBlockExplicitServiceRemovals(true);
        onQueue(done, [send, done](auto self) {
            std::weak_ptr<TWLPTPIPTransport> weakSelf = self;
            // Error and response are both ignored: the channels are dropped in either case, and
            // the step always succeeds.
            send(self, closeSessionOperation, std::nullopt,
                 [weakSelf, done](const std::optional<TWLPTPMessage>&, const std::optional<platform::Error>&) {
                     if (auto s = weakSelf.lock()) {
                         s->resetNetworkState(false);
                         // The closed session's channels go; the restart opens new ones.
                         if (s->mainPTPQueue()) s->mainPTPQueue()->close();
                         // Both channels are closed before their pointers are cleared, as the
                         // transport could no longer reach them afterwards.
                         if (s->eventPTPQueue()) s->eventPTPQueue()->close();
                         s->setMainPTPQueue(nullptr);
                         s->setEventPTPQueue(nullptr);
                     }
                     done(std::nullopt);
                 });
        });
    };
    // Once pairing was needed, this step never reports success. It ends with the restart code in
    // the pairing error domain, which tells the receiver to run the steps again and not that
    // pairing failed.
    ConnectionStep restartAfterPairing = [service, requiresPairing](ErrorCompletion done) {
        if (!requiresPairing()) return done(std::nullopt);
        // The restart is due before the service says it is paired, so whoever
        // sees the service paired also finds the restart on the clock.
        platform::DispatchQueue::main()->asyncAfter(restartAfterPairingSeconds, [done] {
            // Delivered on the main queue after the delay, not on the transport queue as in most
            // other steps.
            done(platform::Error(pairingErrorDomain(), TWLErrorCodeRestartConnectionSteps));
        });
        // With this noted, the next run passes over the three pairing steps and ends after opening
        // the session.
        service->noteNoLongerRequiresPairing();
    };
    // The order matters: the handshake needs the command channel, the event channel needs the
    // connection number, and the prompt uses the device information. GetDeviceInfo can come before
    // the session is opened because PTP allows it outside one.
    return {commandChannelStep(service, target, false),
            initCommandStep(service, target, false),
            eventChannelStep(service, target, false),
            getDeviceInfo,
            openSession,
            pair,
            closeAfterPairing,
            restartAfterPairing};
}

}  // namespace TarnwellCore
