/*
 * Runs a camera connection from service lookup through connection steps, commands and event
 * polling to disconnection. Subclasses supply the steps, the service and the event fetch. The
 * camera queue is the transport's own queue; requests are written there and the polling state is
 * kept there without a lock. A successful connection first accepts requests, then enables polling
 * and finally reports itself connected on the main queue. Commands and command groups share one
 * suspend count, and the change back to zero starts the next event fetch.
 */
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLCoreException.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {
// Stands in for the members a subclass must supply: a forgotten override throws at the first call
// and names the selector.
[[noreturn]] void notOverridden(const char* selector) {
    throw TWLCoreException(QStringLiteral("com.tarnwell.ios-client.Camera.incorrect-subclass-behaviour"),
                           QStringLiteral("-%1 has not been overridden correctly").arg(QLatin1String(selector)));
}

platform::Error notConnected() { return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected); }
}  // namespace

// The queue is taken from the member, as the parameter has been moved from; transport_ must
// therefore be initialised first. The transport may not be null.
TWLPTPDevice::TWLPTPDevice(TWLPTPTransportPtr transport)
    : transport_(std::move(transport)), cameraDispatchQueue_(transport_->transportQueue()) {}

TWLPTPDevice::~TWLPTPDevice() {
    // The block may use this directly because the call waits for it. A weak pointer would no
    // longer lock at this point.
    onCameraQueue([this] {
        transport_->resetState();
        stopPolling();
    });
}

// Sets the suspend count to a sentinel that makes begin and end of grouping do nothing, until a
// successful connection sets it to 0. Must run on the camera queue.
void TWLPTPDevice::stopPolling() {
    pollSuspendCount_ = pollingDisallowed;
    // If the timer could not be cancelled the flag stays set, and the poll block clears it when it
    // runs.
    if (pollTimer_ && platform::Clock::shared().cancel(pollTimer_)) hasQueuedEventUpdate_ = false;
    pollTimer_ = 0;
}

// ---- Abstract members

QList<TWLPTPDevice::ConnectionStep> TWLPTPDevice::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>&, AuthenticationRequestBlock, AuthenticationResolvedBlock) {
    notOverridden("connectionStepsForService:authenticationRequestBlock:authenticationResolvedBlock:");
}
quint32 TWLPTPDevice::sessionId() const { notOverridden("sessionId"); }
QString TWLPTPDevice::deviceHostName() const { notOverridden("deviceHostName"); }
std::shared_ptr<TWLPTPDeviceInfo> TWLPTPDevice::deviceInfo() const { notOverridden("deviceInfo"); }
std::shared_ptr<TWLCameraDiscoveryService> TWLPTPDevice::service() const { notOverridden("service"); }
bool TWLPTPDevice::eventPollingAllowed() const { notOverridden("eventPollingAllowed"); }
void TWLPTPDevice::fetchAndUpdateFromEvents(ErrorCompletion, platform::DispatchQueuePtr) {
    notOverridden("fetchAndUpdateFromEvents:onQueue:");
}

// The lock covers only the copy of the weak pointer. Callers lock that copy and call the delegate
// without holding the mutex, so a delegate may call setDelegate() from its callback.
std::weak_ptr<TWLPTPDeviceDelegate> TWLPTPDevice::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void TWLPTPDevice::setDelegate(std::weak_ptr<TWLPTPDeviceDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Waits until the block has run, which is why callers can capture this and locals by reference.
void TWLPTPDevice::onCameraQueue(const std::function<void()>& block) { cameraDispatchQueue_->sync(block); }

// ---- Connection

void TWLPTPDevice::connectToDevice(ErrorCompletion completion, AuthenticationRequestBlock authenticationRequestBlock,
                                   AuthenticationResolvedBlock authenticationResolvedBlock) {
    const auto main = platform::DispatchQueue::main();
    // A device that is already connected gets the same Not Connected error as one without a
    // service, and service() is not asked.
    const auto svc = connected() ? nullptr : service();
    if (!svc) {
        main->async([completion] { completion(notConnected()); });
        return;
    }
    // The device is held weakly across both lookups, so a pending lookup does not keep it alive.
    // If it is gone when the metadata arrives, the chain ends there without calling completion.
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    svc->resolveService(
        [weak, completion, authenticationRequestBlock, authenticationResolvedBlock](
            const std::shared_ptr<TWLCameraDiscoveryService>& resolved, const std::optional<platform::Error>& error) {
            if (error || !resolved) return completion(error ? *error : notConnected());
            resolved->resolveMetadata(
                [weak, completion, authenticationRequestBlock, authenticationResolvedBlock](
                    const std::shared_ptr<TWLCameraDiscoveryService>& withMetadata,
                    const std::optional<platform::Error>& error) {
                    if (error || !withMetadata) {
                        // The metadata callback is requested on a global queue, so the error has
                        // to be posted to main, where the other results of connecting arrive.
                        platform::DispatchQueue::main()->async(
                            [completion, e = error ? *error : notConnected()] { completion(e); });
                        return;
                    }
                    if (auto self = weak.lock())
                        self->performConnectionToService(withMetadata, completion, authenticationRequestBlock,
                                                         authenticationResolvedBlock);
                },
                platform::DispatchQueue::global());
        },
        main);
}

void TWLPTPDevice::performConnectionToService(const std::shared_ptr<TWLCameraDiscoveryService>& service,
                                              ErrorCompletion completion,
                                              AuthenticationRequestBlock authenticationRequestBlock,
                                              AuthenticationResolvedBlock authenticationResolvedBlock) {
    // The first run has restart number 0; runConnection() raises it with each retry.
    runConnection(service, std::move(completion), std::move(authenticationRequestBlock),
                  std::move(authenticationResolvedBlock), 0);
}

void TWLPTPDevice::runConnection(const std::shared_ptr<TWLCameraDiscoveryService>& service, ErrorCompletion completion,
                                 AuthenticationRequestBlock authenticationRequestBlock,
                                 AuthenticationResolvedBlock authenticationResolvedBlock, int restarts) {
    const auto main = platform::DispatchQueue::main();
    // The atomic exchange lets one attempt through at a time; a second one that finds true is
    // turned away without touching the first.
    if (connectionStarted_.exchange(true)) {
        main->async([completion] { completion(notConnected()); });
        return;
    }
    QList<ConnectionStep> steps;
    try {
        steps = connectionStepsForService(service, authenticationRequestBlock, authenticationResolvedBlock);
    } catch (...) {
        // Building the steps can throw, as the base version does. Without this reset every later
        // attempt would be refused as already started.
        connectionStarted_ = false;
        throw;
    }
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    executeConnectionSteps(steps, [weak, service, completion, authenticationRequestBlock, authenticationResolvedBlock,
                                   restarts](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        // Must be cleared before a restart is posted, or the new run would be refused by the
        // exchange at its own start. After a success, connected() keeps connectToDevice() from
        // starting again.
        self->connectionStarted_ = false;
        const auto main = platform::DispatchQueue::main();
        if (!error) {
            self->acceptingRequests_ = true;
            // Leaves the disallowed state on the camera queue, where the count is used, and starts
            // the first fetch.
            self->cameraDispatchQueue_->async([weak] {
                if (auto s = weak.lock()) {
                    s->pollSuspendCount_ = 0;
                    s->updateEventsAndPollIfAllowed();
                }
            });
            main->async([weak, completion] {
                // Set just before completion in the same block, so completion can send commands at
                // once: sendPTPMessage() needs both this flag and acceptingRequests_.
                if (auto s = weak.lock()) s->connected_ = true;
                completion(std::nullopt);
            });
            return;
        }
        // Counting starts at 0, so with a maximum of 2 the runs numbered 0 and 1 may restart, and
        // run 2 reports the error: three runs in all.
        if (error->code == TWLErrorCodeRestartConnectionSteps && restarts < maximumConnectionRestarts) {
            TWL_LOG_WARNING(QStringLiteral("Result of connection requires us to start again!"));
            // Posted rather than called, so the new run does not nest inside the callback of the
            // step that asked for it. The steps are built afresh.
            main->async([weak, service, completion, authenticationRequestBlock, authenticationResolvedBlock, restarts] {
                if (auto s = weak.lock())
                    s->runConnection(service, completion, authenticationRequestBlock, authenticationResolvedBlock,
                                     restarts + 1);
            });
            return;
        }
        main->async([completion, e = *error] { completion(e); });
    });
}

// Runs the steps strictly one after another by recursion on the rest of the list. With A, B and C,
// A's success runs B with only C left; an error from B goes straight to then and C is not started.
// A step must call its callback exactly once: without a call the chain stops, and a second call
// would run the rest again.
void TWLPTPDevice::executeConnectionSteps(const QList<ConnectionStep>& steps, ErrorCompletion then) {
    if (steps.isEmpty()) return then(std::nullopt);
    QList<ConnectionStep> rest = steps;
    const ConnectionStep first = rest.takeFirst();
    first([rest, then](const std::optional<platform::Error>& error) {
        if (error) return then(error);
        executeConnectionSteps(rest, then);
    });
}

// ---- Disconnection and failure

void TWLPTPDevice::disconnectFromDevice(ErrorCompletion completion, platform::DispatchQueuePtr callbackQueue) {
    // Completion may be empty here, unlike in connectToDevice().
    if (!connected() || !service()) {
        if (completion) callbackQueue->async([completion] { completion(notConnected()); });
        return;
    }
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    performCustomDisconnectionStepsOnQueue(callbackQueue, [weak, completion, callbackQueue] {
        auto self = weak.lock();
        if (!self) return;
        // The session is closed while the device still counts as connected, since sendPTPMessage()
        // refuses commands after the reset. Both results are ignored, so a failed close still goes
        // on to disconnect the host.
        self->sendPTPCommand(closeSessionOperation, std::nullopt, callbackQueue,
                             [weak, completion, callbackQueue](const auto&, const auto&) {
                                 auto s = weak.lock();
                                 if (!s) return;
                                 s->transport_->disconnectFromHost(
                                     [weak, completion, callbackQueue](const auto&) {
                                         // With main as callback queue, the block that clears
                                         // connected_ is queued ahead of completion, so completion
                                         // sees the device disconnected. On another queue that
                                         // order is not given.
                                         if (auto d = weak.lock()) d->resetNetworkState(true);
                                         if (completion) callbackQueue->async([completion] { completion(std::nullopt); });
                                     },
                                     callbackQueue);
                             });
    });
}

void TWLPTPDevice::performCustomDisconnectionStepsOnQueue(platform::DispatchQueuePtr, std::function<void()> done) {
    // The default has no steps and continues inline. An override must call done, or the session is
    // not closed and completion does not run.
    done();
}

void TWLPTPDevice::resetNetworkState(bool asynchronously) {
    // Cleared first, so that new commands are refused at once, even while connected_ still waits
    // for its turn on main.
    acceptingRequests_ = false;
    // Returns only after the transport is reset and polling is stopped, so a new connection cannot
    // start before that.
    onCameraQueue([this] {
        transport_->resetState();
        stopPolling();
    });
    connectionStarted_ = false;
    // The synchronous form changes the flag on the caller's thread; the other form leaves it to a
    // block on main, so connected() can stay true for a moment after the return.
    if (!asynchronously) {
        connected_ = false;
        return;
    }
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->connected_ = false;
    });
}

void TWLPTPDevice::transportDidEncounterTransportFailure(TWLPTPTransport&, const platform::Error&) {
    // Resets before telling the delegate, so commands sent from its callback are refused.
    // connected() may still be true there, as its change is only queued.
    resetNetworkState(true);
    if (auto d = delegate().lock()) d->deviceDidEncounterConnectionFailure(*this);
}

void TWLPTPDevice::transportDidReceiveEventMessage(TWLPTPTransport&, const TWLPTPMessage&) {
    // The event message serves only as a signal and its content is not used. This fetch does not
    // look at the suspend count, so it also runs during a command group.
    fetchAndUpdateFromEvents(
        [](const std::optional<platform::Error>& error) {
            if (error)
                TWL_LOG_ERROR(QStringLiteral("Fetch events in response to event socket signal got error %1")
                                  .arg(error->localizedDescription()));
        },
        cameraDispatchQueue_);
}

// ---- Commands

void TWLPTPDevice::sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters, CommandCallback callback) {
    // The shorter overloads fill in one default each and pass the call on; here it is main as the
    // callback queue.
    sendPTPCommand(code, parameters, platform::DispatchQueue::main(), std::move(callback));
}

void TWLPTPDevice::sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                  platform::DispatchQueuePtr callbackQueue, CommandCallback callback) {
    sendPTPCommand(code, parameters, nullptr, std::move(callbackQueue), std::move(callback));
}

void TWLPTPDevice::sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters, Preflight preflight,
                                  platform::DispatchQueuePtr callbackQueue, CommandCallback callback) {
    sendPTPCommand(code, parameters, std::nullopt, std::move(preflight), std::move(callbackQueue), std::move(callback));
}

void TWLPTPDevice::sendPTPCommand(quint16 code, const std::optional<QByteArray>& parameters,
                                  const std::optional<QByteArray>& dataPayload, Preflight preflight,
                                  platform::DispatchQueuePtr callbackQueue, CommandCallback callback) {
    // Raw parameter bytes are turned back into a list of numbers, because the message takes its
    // parameters in that form.
    const std::optional<QList<quint32>> list = TWLPTPMessage::parameterArrayFromRawParameters(parameters);
    sendPTPMessage(TWLPTPMessage(TWLPTPMessage::typeCommand, code, list, dataPayload), std::move(preflight),
                   std::move(callbackQueue), std::move(callback));
}

void TWLPTPDevice::sendPTPMessage(const TWLPTPMessage& message, Preflight preflight,
                                  platform::DispatchQueuePtr callbackQueue, CommandCallback callback) {
    // Both flags are needed: acceptingRequests_ drops at once on a reset, while connected_ may
    // follow later on main. The refusal is posted, so the callback does not run inside this call.
    if (!connected() || !acceptingRequests_) {
        if (callback) callbackQueue->async([callback] { callback(notConnected(), std::nullopt); });
        return;
    }
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    cameraDispatchQueue_->async([weak, message, preflight, callbackQueue, callback] {
        auto self = weak.lock();
        // A device released before its turn drops the command, and the callback is not called.
        if (!self) return;
        // The grouping covers only the handover to the transport, not the wait for the reply. A
        // single command outside a group takes the count from 0 to 1 and back, which starts an
        // event fetch right after the request is handed over.
        self->performBlockSuspendingEvents([&] {
            self->transport_->writeRequest(
                message, preflight,
                [callback](const std::optional<TWLPTPMessage>& response, const std::optional<platform::Error>& error) {
                    // The argument order changes here: the transport passes the response first,
                    // the command callback takes the error first.
                    if (callback) callback(error, response);
                },
                callbackQueue);
        });
    });
}

// ---- Grouping and polling

void TWLPTPDevice::beginCommandGroup(std::function<void()> block) {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    // The block is posted to main only after the count was raised, so commands it sends already
    // fall inside the group. It runs even if the device is gone by then.
    cameraDispatchQueue_->async([weak, block] {
        if (auto self = weak.lock()) self->beginOperationGrouping();
        if (block) platform::DispatchQueue::main()->async(block);
    });
}

void TWLPTPDevice::endCommandGroup() {
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    // Goes through the same queue as the commands, so those sent before this call are handed to
    // the transport before the group ends.
    cameraDispatchQueue_->async([weak] {
        if (auto self = weak.lock()) self->endOperationGrouping();
    });
}

// The block must do its work before it returns, because the suspension ends right after it.
void TWLPTPDevice::performBlockSuspendingEvents(const std::function<void()>& block) {
    platform::assertOn(cameraDispatchQueue_);
    beginOperationGrouping();
    block();
    endOperationGrouping();
}

void TWLPTPDevice::beginOperationGrouping() {
    platform::assertOn(cameraDispatchQueue_);
    // Ignoring the call keeps the sentinel intact; raising it would make a stopped device look
    // like one with open groups.
    if (pollSuspendCount_ == pollingDisallowed) {
        TWL_LOG_WARNING(QStringLiteral("%1 called while polling disallowed. Ignoring.").arg("beginOperationGrouping"));
        return;
    }
    // A count rather than a flag, so that groups can nest and commands can be sent within them.
    ++pollSuspendCount_;
}

void TWLPTPDevice::endOperationGrouping() {
    platform::assertOn(cameraDispatchQueue_);
    if (pollSuspendCount_ == pollingDisallowed) {
        TWL_LOG_WARNING(QStringLiteral("%1 called while polling disallowed. Ignoring.").arg("endOperationGrouping"));
        return;
    }
    // An end without a begin must not take the count below zero, or later pairs would no longer
    // bring it back to exactly 0.
    if (pollSuspendCount_ == 0) {
        TWL_LOG_WARNING(QStringLiteral("Mismatched end operation grouping call"));
        return;
    }
    // Only the outermost end resumes polling. With a group open the count is 1; a command inside
    // takes it to 2 and back to 1 without a fetch, and endCommandGroup() then takes it to 0 and
    // fetches once.
    if (--pollSuspendCount_ == 0) updateEventsAndPollIfAllowed();
}

void TWLPTPDevice::updateEventsAndPollIfAllowed() {
    platform::assertOn(cameraDispatchQueue_);
    // Asked anew before each round, so a subclass can end the polling loop by returning false.
    if (!eventPollingAllowed()) return;
    std::weak_ptr<TWLPTPDevice> weak = weak_from_this();
    // One round of the loop: fetch now, then set a timer for the next round from the completion.
    // The interval thus starts after the fetch has finished, and a slow fetch does not overlap
    // with its successor. The error is ignored, so a failed fetch does not stop polling.
    fetchAndUpdateFromEvents(
        [weak](const std::optional<platform::Error>&) {
            auto self = weak.lock();
            // No timer is set while a group is open or polling is stopped; the end of the group or
            // the next connection starts a new round. The flag keeps a fetch caused by a command
            // from adding a second timer beside one already waiting.
            if (!self || self->pollSuspendCount_ != 0 || self->hasQueuedEventUpdate_) return;
            self->hasQueuedEventUpdate_ = true;
            // The delayed poll stays on the camera queue, like all poll state.
            self->pollTimer_ = platform::Clock::shared().scheduleAfter(
                platform::seconds(self->eventPollInterval()), [weak, queue = self->cameraDispatchQueue_] {
                    // The timer block holds the queue itself, so it can make this hop without
                    // touching the device, which is locked only on the camera queue.
                    queue->async([weak] {
                        auto s = weak.lock();
                        if (!s) return;
                        // The timer has fired, so its handle is dropped and stopPolling() has
                        // nothing left to cancel.
                        s->pollTimer_ = 0;
                        s->hasQueuedEventUpdate_ = false;
                        // The count may have changed since the timer was set. A poll that comes
                        // due during a group is skipped, and the end of the group fetches instead.
                        if (s->pollSuspendCount_ == 0) s->updateEventsAndPollIfAllowed();
                    });
                });
        },
        cameraDispatchQueue_);
}

}  // namespace TarnwellCore
