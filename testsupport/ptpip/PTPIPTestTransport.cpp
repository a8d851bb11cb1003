/*
 * Connects to a camera in four asynchronous steps, each of which reports through a completion that
 * lets the next one start. The command channel yields the connection number, which the event
 * channel and the session then send back, so the order is fixed. Between them the pairing step can
 * park the whole connection in pendingPairing_ until a test or the user's context answers it.
 * Pairing state is guarded by pairingMutex_, while channel work is posted to the transport queue.
 * connectAndWait chains the steps and blocks until they end.
 */
#include "testsupport/ptpip/PTPIPTestTransport.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <condition_variable>
#include <mutex>

namespace testsupport {

using namespace TarnwellCore;

// A parked connection: calling done lets the remaining steps run or fail. Both callbacks are moved
// out when the pairing is answered, so they run at most once.
struct PTPIPTestTransport::Pairing {
    ErrorCompletion done;
    AuthenticationResolvedBlock resolved;
};

// The pairing step reads this when it runs, so a later change does not touch a request already
// pending. Without a type the step passes straight through.
void PTPIPTestTransport::setPairingType(std::optional<int> type) {
    std::lock_guard lock(pairingMutex_);
    pairingType_ = type;
}

void PTPIPTestTransport::setRequiresSoftwareUpdate(bool required) {
    std::lock_guard lock(pairingMutex_);
    requiresSoftwareUpdate_ = required;
}

QStringList PTPIPTestTransport::pairingAnswers() const {
    std::lock_guard lock(pairingMutex_);
    return pairingAnswers_;
}

void PTPIPTestTransport::confirmPairingOnCamera() {
    // Copied under the lock and answered after it is released, because answerPairing takes the
    // same non-recursive mutex.
    std::shared_ptr<Pairing> pairing;
    {
        std::lock_guard lock(pairingMutex_);
        pairing = pendingPairing_;
    }
    if (pairing) answerPairing(pairing, std::nullopt, QStringLiteral("camera"));
}

// The first answer wins. A second one, say a cancel after a code, no longer matches
// pendingPairing_ and returns false without being recorded.
bool PTPIPTestTransport::answerPairing(const std::shared_ptr<Pairing>& pairing, const std::optional<platform::Error>& error,
                                       const QString& answer) {
    // Moved into locals so that both callbacks run without the lock; one that came back into this
    // transport's pairing methods would otherwise deadlock.
    ErrorCompletion done;
    AuthenticationResolvedBlock resolved;
    {
        std::lock_guard lock(pairingMutex_);
        if (!pairing || pendingPairing_ != pairing) return false;
        done = std::move(pairing->done);
        resolved = std::move(pairing->resolved);
        pendingPairing_.reset();
        // Recorded before done runs, so a test that sees the connection go on already finds the
        // answer in pairingAnswers().
        pairingAnswers_ << answer;
    }
    // Queued on the main queue, while done runs at once on the answering thread; neither may count
    // on the other having finished.
    if (resolved) platform::DispatchQueue::main()->async(std::move(resolved));
    done(error);
    return true;
}

PTPIPTestTransport::PTPIPTestTransport(QString host, quint16 port, std::weak_ptr<TWLPTPTransportDelegate> delegate,
                                       platform::DispatchQueuePtr delegateQueue)
    : TWLPTPIPTransport(std::move(delegate), std::move(delegateQueue)), host_(std::move(host)), port_(port) {}

QList<TWLPTPTransport::ConnectionStep> PTPIPTestTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>&, AuthenticationRequestBlock authenticationRequestBlock,
    AuthenticationResolvedBlock authenticationResolvedBlock) {
    return connectionSteps(std::move(authenticationRequestBlock), std::move(authenticationResolvedBlock));
}

// A channel factory takes precedence over a tunnel, and a tunnel over plain TCP. A connection
// calls this twice: first for commands, then for events.
PTPIPQueuePtr PTPIPTestTransport::openChannel() {
    if (channelFactory_) return channelFactory_();
    if (tunnel_) return PTPIPQueue::overSshTunnel(tunnel_->createTunnelledConnection());
    return PTPIPQueue::connectToHost(host_, port_);
}

QList<TWLPTPTransport::ConnectionStep> PTPIPTestTransport::connectionSteps(
    AuthenticationRequestBlock authenticationRequestBlock, AuthenticationResolvedBlock authenticationResolvedBlock) {
    // The steps hold the transport weakly, so keeping the list does not keep the transport alive;
    // a step started after its end reports NotConnected.
    std::weak_ptr<TWLPTPIPTransport> weakBase = weak_from_this();
    auto weak = [weakBase] { return std::static_pointer_cast<PTPIPTestTransport>(weakBase.lock()); };
    auto protocolFailure = [] { return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure); };

    ConnectionStep commandChannel = [weak, protocolFailure](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        // The strong self keeps the transport alive until the camera has answered.
        self->transportQueue()->async([self, done, protocolFailure] {
            auto queue = self->openChannel();
            queue->setDelegate(self, self->transportQueue());
            self->setMainPTPQueue(queue);
            const QByteArray request = self->constructPTPIPPacketWithCommand(
                rawValue(TWLPTPIPPacketType::InitCommandRequest),
                TWLPTPIPPacket::initCommandRequestPayload(QUuid::fromString(u"{00112233-4455-6677-8899-aabbccddeeff}"),
                                                          QStringLiteral("Tarnwell Test Host")));
            queue->writePacketAndAwaitFirstResponsePacket(
                request, nullptr,
                [self, done, protocolFailure](const std::optional<platform::Error>& error,
                                              const std::optional<TWLPTPIPPacket>& packet, const std::optional<QByteArray>&) {
                    if (error) return done(error);
                    // Tested before the ack check, which would turn a refusal into a general
                    // protocol failure.
                    if (packet && packet->command() == rawValue(TWLPTPIPPacketType::InitFail))
                        return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::PairedWithAnotherDevice));
                    if (!packet || packet->command() != rawValue(TWLPTPIPPacketType::InitCommandAck) || !packet->payload())
                        return done(protocolFailure());
                    const auto ack = TWLPTPIPPacket::parseInitCommandAck(*packet->payload());
                    if (!ack) return done(protocolFailure());
                    // Stored before done, since the event channel and OpenSession steps send this
                    // number to the camera.
                    self->sessionId_ = ack->connectionNumber;
                    self->deviceHostName_ = ack->friendlyName;
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };
    ConnectionStep pairing = [weak, authenticationRequestBlock, authenticationResolvedBlock](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        // A unique_lock, because it must be released before done or any other callback runs.
        std::unique_lock lock(self->pairingMutex_);
        const bool refused = self->requiresSoftwareUpdate_;
        const std::optional<int> type = self->pairingType_;
        // A refusal beats a pairing type: with both set, no request is made and the step fails
        // with CameraNeedsSoftwareUpdate. With neither, it succeeds at once.
        if (refused || !type || !authenticationRequestBlock) {
            lock.unlock();
            return done(refused ? TWLError::errorWithTWLErrorCode(TWLErrorCode::CameraNeedsSoftwareUpdate)
                                : std::optional<platform::Error>());
        }
        // From here done belongs to the pairing, and the connection stands still until
        // answerPairing calls it.
        auto pending = std::make_shared<Pairing>(Pairing{std::move(done), authenticationResolvedBlock});
        self->pendingPairing_ = pending;
        lock.unlock();
        // Weak on both sides: a context that the request block keeps prolongs neither the
        // transport nor the pairing, and an answer that comes too late does nothing.
        std::weak_ptr<PTPIPTestTransport> weakSelf = self;
        std::weak_ptr<Pairing> weakPending = pending;
        auto answer = [weakSelf, weakPending](const std::optional<platform::Error>& error, const QString& text) {
            const auto s = weakSelf.lock();
            const auto p = weakPending.lock();
            if (s && p) s->answerPairing(p, error, text);
        };
        // Just the cancel callback passes an error and so ends the connection. User names,
        // passwords and codes are recorded but not checked: the code 1234 becomes "code 1234" and
        // the connection goes on.
        auto context = std::make_shared<TWLCameraAuthenticationContext>(
            QStringLiteral("Tarnwell"), self->deviceHostName_, std::nullopt, static_cast<TWLCameraAuthenticationType>(*type),
            false, [answer] { answer(TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser), QStringLiteral("cancel")); },
            [answer](const QString& user, const QString& password) {
                answer(std::nullopt, QStringLiteral("user %1 %2").arg(user, password));
            },
            [answer](const QString& code) { answer(std::nullopt, QStringLiteral("code ") + code); });
        platform::DispatchQueue::main()->async([authenticationRequestBlock, context] { authenticationRequestBlock(context); });
    };
    ConnectionStep eventChannel = [weak, protocolFailure](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        self->transportQueue()->async([self, done, protocolFailure] {
            auto queue = self->openChannel();
            queue->setDelegate(self, self->transportQueue());
            self->setEventPTPQueue(queue);
            // The session id tells the camera which command connection this second channel belongs
            // to.
            queue->writePacketAndAwaitFirstResponsePacket(
                self->constructPTPIPPacketWithCommand(rawValue(TWLPTPIPPacketType::InitEventRequest),
                                                      TWLPTPIPPacket::initEventRequestPayload(self->sessionId_)),
                nullptr,
                [done, protocolFailure](const std::optional<platform::Error>& error,
                                        const std::optional<TWLPTPIPPacket>& packet, const std::optional<QByteArray>&) {
                    if (error) return done(error);
                    if (!packet || packet->command() != rawValue(TWLPTPIPPacketType::InitEventAck))
                        return done(protocolFailure());
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };
    ConnectionStep openSession = [weak, protocolFailure](ErrorCompletion done) {
        auto self = weak();
        if (!self) return done(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        self->transportQueue()->async([self, done, protocolFailure] {
            const QByteArray params = DataWriter().writeU32(self->sessionId_).take();
            self->sendPTPCommand(
                0x1002, params, std::nullopt, nullptr,
                [done, protocolFailure](const std::optional<TWLPTPMessage>& response,
                                        const std::optional<platform::Error>& error) {
                    if (error) return done(error);
                    // A response that arrives is not yet a success: a code other than 0x2001 fails
                    // the step.
                    if (!response || response->responseCode() != 0x2001) return done(protocolFailure());
                    done(std::nullopt);
                },
                self->transportQueue());
        });
    };
    return {commandChannel, pairing, eventChannel, openSession};
}

// Blocks the calling thread, so it must not be called from the transport queue, where the steps do
// their work. No request block is passed, hence a pairing type is skipped here, while a required
// software update still fails.
std::optional<platform::Error> PTPIPTestTransport::connectAndWait(int timeoutMs) {
    // Shared rather than on the stack, since a completion may still arrive after the timeout has
    // let this method return.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<platform::Error> error;
    };
    auto wait = std::make_shared<Wait>();
    auto steps = std::make_shared<QList<ConnectionStep>>(connectionSteps());
    auto finish = [wait](const std::optional<platform::Error>& error) {
        std::lock_guard lock(wait->m);
        wait->done = true;
        wait->error = error;
        wait->cv.notify_all();
    };
    // The function refers to itself weakly to avoid a cycle. This local keeps it alive while
    // waiting; after a timeout it is gone, and a late completion starts no further step.
    auto run = std::make_shared<std::function<void(int)>>();
    *run = [steps, finish, weakRun = std::weak_ptr<std::function<void(int)>>(run)](int i) {
        // With four steps, index 4 means that the last one has succeeded.
        if (i == steps->size()) return finish(std::nullopt);
        (*steps)[i]([i, finish, weakRun](const std::optional<platform::Error>& error) {
            if (error) return finish(error);
            if (auto r = weakRun.lock()) (*r)(i + 1);
        });
    };
    (*run)(0);
    std::unique_lock lock(wait->m);
    // The predicate also covers steps that finished before the wait began.
    if (!wait->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return wait->done; }))
        return TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout);
    return wait->error;
}

}  // namespace testsupport
