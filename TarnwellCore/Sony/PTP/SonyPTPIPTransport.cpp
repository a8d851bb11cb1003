/*
 * Opens the two PTP/IP channels to a Sony camera, through an SSH tunnel when the service requires
 * one, and carries out the session setup. The work is a list of steps run in order: login, command
 * channel, pairing-prompt timer, Init Command, event channel, Init Event and OpenSession. One
 * shared Attempt lets the timer, the operator's cancel and the camera's answer agree on who ends
 * the Init Command step. Most of that runs on the transport queue, while prompts go to the main
 * queue. A mutex guards the session id, names and tunnel, which other threads may read.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPIPTransport.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/PTP/SonyPTPService.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLSSHTunnel.h"
#include "platform/foundation/Defaults.h"

#include <QUuid>
#include <atomic>

namespace TarnwellCore {

namespace {

// The errno value EPIPE. The Init steps read it as the camera hanging up on this host, and so as a
// refusal, not as a network fault.
constexpr int brokenPipe = 32;
constexpr quint16 openSessionOperation = 0x1002;
constexpr quint16 responseOK = 0x2001;

platform::Error failure(TWLErrorCode code, const char* description = nullptr) {
    return description ? TWLError::errorWithTWLErrorCode(code, QString::fromLatin1(description))
                       : TWLError::errorWithTWLErrorCode(code);
}

void logRejected(const std::optional<TWLPTPIPPacket>& packet) {
    // The log names the source itself.
    TWL_LOG_ERROR(QStringLiteral("Session setup failed with response: ") +
                  (packet ? hexDescription(packet->rawPacket()) : QString()));
}

}  // namespace

// What the steps of one connection attempt share.
struct SonyPTPIPTransport::Attempt {
    // Written on the transport queue, read on the main queue too.
    std::atomic<bool> initResponseReceived{false};
    // Set on the transport queue before the prompt is posted to the main queue. The answer handler
    // reads it to decide whether there is a prompt to resolve and how to word an Init Fail.
    std::atomic<bool> pairingPromptShown{false};
    // Transport queue only: the operator cancelled the prompt, and the Init
    // Command step's completion while it waits for the camera.
    bool cancelled = false;
    // Whoever takes this out with std::exchange, the cancel or the camera's answer, is the one who
    // calls it; the other finds it empty. That is what keeps the step from completing twice.
    ErrorCompletion pendingInit;
    // The pairing prompt's timer, withdrawn once the camera has answered.
    std::atomic<platform::Clock::TimerId> promptTimer{0};

    // The flag is set before the timer is withdrawn, so a prompt callback that is already on its
    // way sees it and stops. Zero means no timer is pending, and the exchange makes sure that one
    // id is cancelled at most once.
    void answered() {
        initResponseReceived = true;
        if (const auto timer = promptTimer.exchange(0)) platform::Clock::shared().cancel(timer);
    }
};

// One SSH login step: its completion is called once, whatever ends it.
struct SonyPTPIPTransport::SSHAttempt {
    std::shared_ptr<SonyPTPService> service;
    AuthenticationRequestBlock request;
    AuthenticationResolvedBlock resolved;
    std::mutex lock;
    // Guarded by lock and emptied by the first finish.
    ErrorCompletion done;
    // True while a credentials prompt is open. The tunnel's completion uses it to tell a rejected
    // password from a login that failed before anyone was asked.
    std::atomic<bool> credentialsRequested{false};

    // The completion is taken out under the lock but called after it is released, so it may call
    // back into this attempt without a deadlock. Later calls find it empty and do nothing.
    void finish(const std::optional<platform::Error>& error) {
        ErrorCompletion d;
        {
            std::lock_guard guard(lock);
            d = std::exchange(done, nullptr);
        }
        if (d) d(error);
    }
};

SonyPTPIPTransport::SonyPTPIPTransport(std::weak_ptr<TWLPTPTransportDelegate> delegate,
                                       platform::DispatchQueuePtr delegateQueue)
    : TWLPTPIPTransport(std::move(delegate), std::move(delegateQueue)) {}

SonyPTPIPTransport::~SonyPTPIPTransport() {
    // sshTunnel() hands out shared copies, so dropping this pointer alone might not end the
    // tunnel; it is closed explicitly.
    if (sshTunnel_) sshTunnel_->closeTunnel();
}

quint32 SonyPTPIPTransport::sessionId() const {
    std::lock_guard lock(stateMutex_);
    return sessionId_;
}

void SonyPTPIPTransport::setSessionId(quint32 id) {
    std::lock_guard lock(stateMutex_);
    sessionId_ = id;
}

std::optional<QString> SonyPTPIPTransport::deviceHostName() const {
    std::lock_guard lock(stateMutex_);
    return deviceHostName_;
}

void SonyPTPIPTransport::setDeviceHostName(std::optional<QString> name) {
    std::lock_guard lock(stateMutex_);
    deviceHostName_ = std::move(name);
}

std::optional<QString> SonyPTPIPTransport::deviceUid() const {
    std::lock_guard lock(stateMutex_);
    return deviceUid_;
}

std::shared_ptr<TWLSSHTunnel> SonyPTPIPTransport::sshTunnel() const {
    std::lock_guard lock(stateMutex_);
    return sshTunnel_;
}

// The same 16 bytes go into each Init Command Request, also after a restart, because they are
// stored as 32 hex digits in the defaults. A missing value or one of another length is replaced by
// a new one. The static mutex keeps two first calls from making two different identifiers.
QByteArray SonyPTPIPTransport::sonyConnectionUUID() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const QString key = QStringLiteral("TarnwellCore.SonyPTPIPConnectionUUID");
    auto& defaults = platform::Defaults::standard();
    const QByteArray stored = QByteArray::fromHex(defaults.string(key).value_or(QString()).toLatin1());
    if (stored.size() == 16) return stored;
    const QByteArray made = QUuid::createUuid().toRfc4122();
    defaults.setValue(key, QString::fromLatin1(made.toHex()));
    return made;
}

std::optional<QByteArray> SonyPTPIPTransport::initCommandRequest(const QString& clientName) {
    const QString name = clientName.left(maximumClientNameLength);
    // Checked after the cut, because cutting at a fixed length can leave half a surrogate pair at
    // the end. Such a name gives no request.
    if (!QStringView(name).isValidUtf16()) return std::nullopt;
    DataWriter payload;
    // The order is that of a PTP/IP Init Command Request: the 16-byte identifier, the host name,
    // then the protocol version.
    payload.writeData(sonyConnectionUUID()).writeUtf16LittleEndian(name, true).writeU32(0x00010000);
    return constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::InitCommandRequest), payload.data());
}

// The queues are closed before the tunnel because they may run over it. The tunnel is taken out
// under the lock and closed outside it, and a second call finds nothing left to close.
void SonyPTPIPTransport::closeEverything() {
    if (mainPTPQueue()) mainPTPQueue()->close();
    if (eventPTPQueue()) eventPTPQueue()->close();
    setMainPTPQueue(nullptr);
    setEventPTPQueue(nullptr);
    std::shared_ptr<TWLSSHTunnel> tunnel;
    {
        std::lock_guard lock(stateMutex_);
        tunnel = std::exchange(sshTunnel_, nullptr);
    }
    if (tunnel) tunnel->closeTunnel();
}

void SonyPTPIPTransport::disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    auto self = std::static_pointer_cast<SonyPTPIPTransport>(shared_from_this());
    // The strong self keeps the transport alive until the queued work has run. The qualified call
    // reaches the base class; a plain call would come back to this override and queue it again.
    transportQueue()->async([self, completion, queue] {
        self->closeEverything();
        self->TWLPTPIPTransport::disconnectFromHost(completion, queue);
    });
}

void SonyPTPIPTransport::resetNetworkState(bool asynchronously) {
    closeEverything();
    TWLPTPIPTransport::resetNetworkState(asynchronously);
}

QList<TWLPTPTransport::ConnectionStep> SonyPTPIPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>& service, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    const QString host = service ? service->hostName() : QString();
    // Without a host there is nothing to connect to, so the transport adds no steps at all.
    if (host.isEmpty()) return {};
    const quint16 port = quint16(service->port());
    std::weak_ptr<TWLPTPIPTransport> weakBase = weak_from_this();
    auto weak = [weakBase] { return std::static_pointer_cast<SonyPTPIPTransport>(weakBase.lock()); };
    // A new Attempt for each list of steps, so a cancel or an answer from an earlier try cannot
    // affect this one.
    auto attempt = std::make_shared<Attempt>();
    const auto main = platform::DispatchQueue::main();

    ConnectionStep ssh = [weak, service, authenticationRequestBlock, authenticationResolvedBlock](ErrorCompletion done) {
        auto self = weak();
        auto sony = std::dynamic_pointer_cast<SonyPTPService>(service);
        // A camera that needs no login passes straight through. A vanished transport does too; the
        // channel step that follows then reports the lost connection.
        if (!self || !sony || !sony->sshRequired()) return done(std::nullopt);
        auto s = std::make_shared<SSHAttempt>();
        s->service = sony;
        s->request = authenticationRequestBlock;
        s->resolved = authenticationResolvedBlock;
        s->done = std::move(done);
        self->startSSHAttempt(s, 0);
    };

    // Builds the step for either channel; event picks which queue is stored.
    auto channel = [weak, host, port](bool event) -> ConnectionStep {
        return [weak, host, port, event](ErrorCompletion done) {
            auto self = weak();
            if (!self) return done(failure(TWLErrorCode::NotConnected, "Unable to open camera streams"));
            self->transportQueue()->async([self, host, port, event, done] {
                PTPIPQueuePtr queue;
                // Once a tunnel is set, both channels go through it. If the tunnelled connection
                // fails the step fails as well; there is no fallback to a direct connection.
                if (auto tunnel = self->sshTunnel()) {
                    if (auto connection = tunnel->createTunnelledConnection()) queue = PTPIPQueue::overSshTunnel(connection);
                } else {
                    queue = PTPIPQueue::connectToHost(host, port);
                }
                if (!queue) return done(failure(TWLErrorCode::NotConnected, "Unable to open camera streams"));
                // The delegate is set before the queue is stored, so later steps find a queue that
                // can already report events.
                queue->setDelegate(self, self->transportQueue());
                if (event)
                    self->setEventPTPQueue(queue);
                else
                    self->setMainPTPQueue(queue);
                done(std::nullopt);
            });
        };
    };

    // The prompt is decided on the transport queue, where the answer is
    // handled, so that a shown prompt is always resolved once.
    ConnectionStep promptTimer = [weak, service, attempt, main, authenticationRequestBlock,
                                  authenticationResolvedBlock](ErrorCompletion done) {
        std::weak_ptr<SonyPTPIPTransport> weakSelf = weak();
        auto prompt = [weakSelf, service, attempt, main, authenticationRequestBlock, authenticationResolvedBlock] {
            // The timer has fired, so its id is cleared; answered() then has nothing to cancel.
            attempt->promptTimer = 0;
            auto self = weakSelf.lock();
            if (!self || attempt->initResponseReceived) return;
            self->transportQueue()->async([weakSelf, service, attempt, main, authenticationRequestBlock,
                                           authenticationResolvedBlock] {
                // Asked again after the hop to the transport queue, since the camera may have
                // answered in between. From here on the answer handler cannot run at the same
                // time.
                if (attempt->initResponseReceived || attempt->cancelled || !authenticationRequestBlock) return;
                attempt->pairingPromptShown = true;
                auto cancel = [weakSelf, attempt, main, authenticationResolvedBlock] {
                    auto t = weakSelf.lock();
                    if (!t || attempt->initResponseReceived) return;
                    // Cancel may be pressed on any queue, so the decision moves to the transport
                    // queue, where the camera's answer is handled as well. The first of the two to
                    // run there wins.
                    t->transportQueue()->async([weakSelf, attempt, main, authenticationResolvedBlock] {
                        auto s = weakSelf.lock();
                        if (!s || attempt->initResponseReceived || attempt->cancelled) return;
                        // Makes the answer handler ignore whatever arrives later, including the
                        // error that closing the channels may cause.
                        attempt->cancelled = true;
                        if (authenticationResolvedBlock) main->async(authenticationResolvedBlock);
                        s->resetNetworkState(true);
                        // The network state is reset first, then the waiting step is told. If the
                        // Init Command step has not stored its completion yet, it sees the
                        // cancelled flag by itself and fails.
                        if (auto pending = std::exchange(attempt->pendingInit, nullptr))
                            pending(failure(TWLErrorCode::CancelledByUser));
                    });
                };
                // This prompt has a cancel action but no submit action, because pairing is
                // confirmed on the camera and no credentials are entered here.
                auto context = std::make_shared<TWLCameraAuthenticationContext>(
                    service->manufacturer(), service->model(), service->serialNumber(),
                    TWLCameraAuthenticationType(0), false, cancel, nullptr, nullptr);
                // The shown flag was set before this post, and the resolved callback is posted
                // later from the same transport queue, so the main queue shows the prompt before
                // it takes it away.
                main->async([authenticationRequestBlock, context] { authenticationRequestBlock(context); });
            });
        };
        // The step does not wait for the delay: it completes at once and the timer runs beside the
        // Init Command step. A camera that answers within the delay never causes a prompt.
        attempt->promptTimer = platform::Clock::shared().scheduleAfter(
            platform::seconds(pairingPromptDelaySeconds), [main, prompt] { main->async(prompt); });
        if (attempt->initResponseReceived) attempt->answered();  // an answer that came first withdraws it
        done(std::nullopt);
    };

    ConnectionStep initCommand = [weak, service, attempt, main, authenticationResolvedBlock](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(failure(TWLErrorCode::NotConnected, "Connection wasn't successful"));
        self->transportQueue()->async([self, service, attempt, main, authenticationResolvedBlock, done] {
            if (attempt->cancelled) return done(failure(TWLErrorCode::CancelledByUser));
            const auto queue = self->mainPTPQueue();
            if (!queue) return done(failure(TWLErrorCode::NotConnected, "Connection wasn't successful"));
            const auto request = self->initCommandRequest(service->clientName());
            if (!request)
                return done(failure(TWLErrorCode::NotConnected, "Unable to generate request (invalid client hostname)"));
            // Stored before the request is written, so that an answer or a cancel always finds it.
            attempt->pendingInit = done;
            std::weak_ptr<SonyPTPIPTransport> weakSelf = self;
            queue->writePacketAndAwaitFirstResponsePacket(
                *request, nullptr,
                [weakSelf, attempt, main, authenticationResolvedBlock](const std::optional<platform::Error>& error,
                                                                       const std::optional<TWLPTPIPPacket>& packet,
                                                                       const std::optional<QByteArray>&) {
                    // The cancel has already completed the step and resolved the prompt.
                    if (attempt->cancelled) return;
                    auto finish = std::exchange(attempt->pendingInit, nullptr);
                    if (!finish) return;
                    attempt->answered();
                    if (attempt->pairingPromptShown && authenticationResolvedBlock) main->async(authenticationResolvedBlock);
                    auto t = weakSelf.lock();
                    // Tested before the missing packet, because a hang-up brings no packet and
                    // would otherwise be reported as a plain lost connection.
                    if (error && error->code == brokenPipe)
                        return finish(failure(TWLErrorCode::PairedWithAnotherDevice, "Session setup rejected by Sony camera"));
                    if (!t || !packet)
                        return finish(failure(TWLErrorCode::NotConnected, "Got invalid response from init command"));
                    const QByteArray payload = packet->payload().value_or(QByteArray());
                    if (packet->command() == rawValue(TWLPTPIPPacketType::InitFail)) {
                        TWL_LOG_ERROR(QStringLiteral("Camera denied connection"));
                        // After a visible prompt the refusal is taken as the operator declining on
                        // the camera. Without one the camera refused at once, which is reported as
                        // being paired elsewhere.
                        if (attempt->pairingPromptShown)
                            return finish(failure(TWLErrorCode::CancelledByUser, "Pairing cancelled by camera"));
                        return finish(failure(TWLErrorCode::PairedWithAnotherDevice, "Camera is not paired with this host"));
                    }
                    if (packet->command() != rawValue(TWLPTPIPPacketType::InitCommandAck) || payload.size() < 4) {
                        logRejected(packet);
                        return finish(failure(TWLErrorCode::PairedWithAnotherDevice, "Session setup rejected by Sony camera"));
                    }
                    const quint32 connectionNumber = DataReader::over(payload).readFourByteLittleEndianInt<quint32>();
                    // The payload holds the connection number in bytes 0 to 3, the camera's
                    // identifier in 4 to 19 and the name from 20 on. A payload of 20 bytes has an
                    // identifier but no name, and is rejected below.
                    const auto guid = payload.size() >= 20 ? uuidFromData(payload.mid(4, 16)) : std::nullopt;
                    const auto name = payload.size() >= 21 ? decodeUtf16LittleEndian(QByteArrayView(payload).sliced(20))
                                                           : std::nullopt;
                    if (!guid || !name)
                        return finish(failure(TWLErrorCode::NotConnected,
                                              "Sony session setup gave success, but had invalid response payload"));
                    // The name ends at its terminator: a camera may send the
                    // protocol version after it, as PTP/IP's own Ack does.
                    QString hostName = trimmingZeroCharacters(*name);
                    // Trimming alone is not enough when data follows the terminator. "Cam", a zero
                    // and version bytes 00 00 01 00 decode to C, a, m, 0, 0, 1; the first zero is
                    // at index 3, so "Cam" remains.
                    if (const auto end = hostName.indexOf(QChar(0)); end >= 0) hostName.truncate(end);
                    const QString uid = guid->toString(QUuid::WithoutBraces).toUpper();
                    // For now the session id holds the camera's connection number, which the Init
                    // Event step sends back. OpenSession later replaces it.
                    t->setSessionId(connectionNumber);
                    {
                        // The lock ends with this block, because setDeviceHostName below takes the
                        // same non-recursive mutex.
                        std::lock_guard lock(t->stateMutex_);
                        t->deviceUid_ = uid;
                    }
                    t->setDeviceHostName(hostName);
                    TWL_LOG_INFO(QStringLiteral("Session setup succeeded to %1 with session id %2, uuid %3")
                                     .arg(hostName, QString::number(connectionNumber), uid));
                    finish(std::nullopt);
                },
                self->transportQueue());
        });
    };

    ConnectionStep initEvent = [weak](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(failure(TWLErrorCode::NotConnected, "Connection wasn't successful"));
        self->transportQueue()->async([self, done] {
            const auto queue = self->eventPTPQueue();
            if (!queue) return done(failure(TWLErrorCode::NotConnected, "Connection wasn't successful"));
            // The connection number from the Init Command Ack ties this second channel to the
            // first, so this step cannot run before that one has succeeded.
            const QByteArray request = self->constructPTPIPPacketWithCommand(
                rawValue(TWLPTPIPPacketType::InitEventRequest), DataWriter().writeU32(self->sessionId()).take());
            queue->writePacketAndAwaitFirstResponsePacket(
                request, nullptr,
                [done](const std::optional<platform::Error>& error, const std::optional<TWLPTPIPPacket>& packet,
                       const std::optional<QByteArray>&) {
                    if (error && error->code == brokenPipe)
                        return done(failure(TWLErrorCode::PairedWithAnotherDevice, "Session setup rejected by Sony camera"));
                    if (!packet)
                        return done(failure(TWLErrorCode::NotConnected, "Got invalid response from event init command"));
                    // Only an Init Event Ack counts; any other packet is logged and treated as a
                    // refusal.
                    if (packet->command() == rawValue(TWLPTPIPPacketType::InitEventAck)) return done(std::nullopt);
                    logRejected(packet);
                    done(failure(TWLErrorCode::PairedWithAnotherDevice, "Session setup rejected by Sony camera"));
                },
                self->transportQueue());
        });
    };

    ConnectionStep openSession = [weak](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(failure(TWLErrorCode::NotConnected));
        self->transportQueue()->async([self, done] {
            std::weak_ptr<SonyPTPIPTransport> weakSelf = self;
            self->sendPTPCommand(
                openSessionOperation, DataWriter().writeU32(1).take(), std::nullopt, nullptr,
                [weakSelf, done](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                    if (error) return done(error);
                    if (!response) return done(failure(TWLErrorCode::NotConnected));
                    // From here on requests carry session 1, the id asked for in OpenSession, and
                    // no longer the connection number. SonyPTPDevice::sessionId() returns the same
                    // 1.
                    if (auto t = weakSelf.lock()) t->setSessionId(1);
                    if (response->command() == responseOK) return done(std::nullopt);
                    // Keeps the camera's own response code in the error, unlike the Init steps,
                    // which reduce a refusal to a pairing error.
                    done(TWLError::errorWithCameraResponseCode(response->command(), TWLErrorCameraDomain::Sony));
                },
                self->transportQueue());
        });
    };

    // The event channel is opened only after the Init Command step, since its first packet needs
    // the connection number. The prompt timer starts before the request it watches.
    return {ssh, channel(false), promptTimer, initCommand, channel(true), initEvent, openSession};
}

// Runs one login try with a tunnel of its own; reattemptCount is 0 for the first. The result goes
// to handleSSHResult, which may start the next try with the same SSHAttempt.
void SonyPTPIPTransport::startSSHAttempt(const std::shared_ptr<SSHAttempt>& attempt, int reattemptCount) {
    const auto& service = attempt->service;
    const QString host = service->hostName();
    if (host.isEmpty()) return handleSSHResult(attempt, 3, reattemptCount, nullptr);  // not reachable: 1002
    auto tunnel = TWLSSHTunnel::make(host, service->sshPort(), service->sshForwardingHost(), quint16(service->port()));
    const std::optional<QString> model = service->rawModel() ? service->rawModel() : std::optional(service->model());
    // The host key is filed under manufacturer, model and serial number, so it follows the camera
    // and not its network address. The raw model name is preferred when there is one.
    tunnel->setHostKeyIdentifier(TWLCameraAuthenticationContext::authenticationIdentifierFromManufacturer(
        service->manufacturer(), model, service->serialNumber()));
    attempt->credentialsRequested = false;
    // The handler is given to the tunnel, so a strong pointer in it could keep the tunnel alive
    // through itself. The completion below does hold it strongly, to pass it on when the login
    // succeeds.
    std::weak_ptr<TWLSSHTunnel> weakTunnel = tunnel;
    std::weak_ptr<TWLPTPIPTransport> weakBase = weak_from_this();
    auto weak = [weakBase] { return std::static_pointer_cast<SonyPTPIPTransport>(weakBase.lock()); };
    auto handler = [attempt, reattemptCount, weakTunnel, weak, model](TWLSSHTunnel::ResponseBlock respond) {
        auto cancel = [attempt, reattemptCount, weakTunnel, weak] {
            if (auto t = weakTunnel.lock()) t->closeTunnel();
            // A completion that runs after this finds no open prompt, so it neither resolves one
            // nor takes the closed tunnel for a rejected password, which would start another try.
            attempt->credentialsRequested = false;
            if (auto self = weak()) self->handleSSHResult(attempt, 4, reattemptCount, nullptr);
        };
        auto submit = [respond](const QString& user, const QString& password) { respond(user, password); };
        const auto& s = attempt->service;
        // A count above 0 marks the prompt as a repeat after a rejected login.
        auto context = std::make_shared<TWLCameraAuthenticationContext>(
            s->manufacturer(), model, s->serialNumber(), TWLCameraAuthenticationType(1), reattemptCount > 0, cancel,
            submit, nullptr);
        // Set before the request goes out, so credentials supplied right away already count as
        // asked for.
        attempt->credentialsRequested = true;
        if (attempt->request) attempt->request(context);
    };
    auto completion = [attempt, reattemptCount, tunnel, weak](TWLSSHTunnelError code) {
        // Reads and clears the flag in one step, so an open prompt is resolved once.
        const bool asked = attempt->credentialsRequested.exchange(false);
        if (asked && attempt->resolved) attempt->resolved();
        auto self = weak();
        if (!self) return attempt->finish(failure(TWLErrorCode::NotConnected));
        // A login refused before any credentials were asked is a server whose
        // host key is not the pinned one: asking again cannot help.
        const int raw = int(code);
        // Raw values 0 and 1 both count as success. A rejected login gives 2 only if credentials
        // were asked for; everything else gives 1, which is not retried.
        const int outcome = (raw == 0 || raw == 1)                                              ? 0
                            : raw == int(TWLSSHTunnelError::authenticationFailed) && asked ? 2
                                                                                              : 1;
        self->handleSSHResult(attempt, outcome, reattemptCount, tunnel);
    };
    // Credentials are asked for on the main queue, where a prompt can be shown, while the result
    // arrives on the transport queue.
    tunnel->openTunnel(handler, platform::DispatchQueue::main(), completion, transportQueue());
}

// Outcomes: 0 success, 1 failed, 2 login rejected, 3 no host, 4 cancelled.
void SonyPTPIPTransport::handleSSHResult(const std::shared_ptr<SSHAttempt>& attempt, int outcome, int reattemptCount,
                                         const std::shared_ptr<TWLSSHTunnel>& tunnel) {
    switch (outcome) {
    case 0: {
        std::shared_ptr<TWLSSHTunnel> previous;
        {
            std::lock_guard lock(stateMutex_);
            // The new tunnel is in place before the old one is closed, and closing happens outside
            // the lock. Both channel steps that follow read it through sshTunnel().
            previous = std::exchange(sshTunnel_, tunnel);
        }
        if (previous && previous != tunnel) previous->closeTunnel();
        return attempt->finish(std::nullopt);
    }
    case 2:
        TWL_LOG_VERBOSE(QStringLiteral("Sony auth #%1 failed.").arg(reattemptCount + 1));
        // The limit counts tries, not repeats: with a limit of 3, counts 0 and 1 lead to another
        // try and count 2 ends with an authentication error.
        if (reattemptCount + 1 >= sshLoginAttempts) return attempt->finish(failure(TWLErrorCode::AuthenticationFailed));
        return startSSHAttempt(attempt, reattemptCount + 1);
    case 4:
        return attempt->finish(failure(TWLErrorCode::CancelledByUser));
    // Covers outcomes 1 and 3: a failed tunnel and a missing host both end as not connected,
    // without another try.
    default:
        return attempt->finish(failure(TWLErrorCode::NotConnected));
    }
}

}  // namespace TarnwellCore
