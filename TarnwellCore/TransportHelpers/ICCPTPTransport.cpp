/*
 * Carries PTP requests to a USB camera through the device's PTP command call and passes its events
 * and removal on to a delegate. Requests enter a FIFO on the serial transportQueue_, where the
 * queue and the isSendingRequest_ flag are used; while the flag is set, later requests wait. A
 * sent request is settled by its response or its time-out, whichever takes the handler from the
 * shared slot first, and finishing it starts the next. Completions and delegate calls run on
 * queues chosen by the caller, or on the main queue when none is given.
 */
#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"
#include "platform/foundation/Clock.h"

#include <QStringList>
#include <mutex>

namespace TarnwellCore {

namespace {

// Two digits is the least width, not a limit: 5 gives 0x05 and 0x1001 gives 0x1001.
QString hex2(quint32 v) { return QStringLiteral("0x%1").arg(v, 2, 16, QLatin1Char('0')); }

// Shared by a sent request's response handling and its time-out: whichever
// takes the handler out first settles the request.
struct CompletionSlot {
    std::mutex mutex;
    std::optional<TWLPTPTransport::ResponseCompletion> handler;
    // Set together with taking the handler, under the mutex, so a late response can tell that the
    // time-out has already settled the request.
    bool timedOut = false;
    platform::Clock::TimerId timer = 0;
    quint64 token = 0;  // the device's, to abandon the command after a time-out
};

}  // namespace

// Registering as delegate needs a shared pointer to the transport, which does not exist yet inside
// the constructor; hence this separate step.
std::shared_ptr<ICCPTPTransport> ICCPTPTransport::create(ICCameraDevicePtr device) {
    std::shared_ptr<ICCPTPTransport> transport(new ICCPTPTransport(std::move(device)));
    ICCameraDeviceExtension::addDelegate(transport->device_, transport);
    return transport;
}

ICCPTPTransport::ICCPTPTransport(ICCameraDevicePtr device)
    : device_(std::move(device)),
      transportQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.ptpusb-camera"))),
      delegateQueue_(platform::DispatchQueue::main()) {}

// Passes the raw pointer because shared_from_this no longer works during destruction.
ICCPTPTransport::~ICCPTPTransport() { ICCameraDeviceExtension::removeDelegate(device_, this); }

// Two steps: the device must accept PTP commands, then a session is opened unless one is open
// already. The service and the authentication blocks are not used. The steps capture the device
// and not the transport, so they do not keep the transport alive.
QList<TWLPTPTransport::ConnectionStep> ICCPTPTransport::connectionStepsForService(
    const std::shared_ptr<TWLCameraDiscoveryService>&, AuthenticationRequestBlock, AuthenticationResolvedBlock) {
    auto device = device_;
    return {
        [device](ErrorCompletion done) {
            if (platform::containsAll(device->capabilities(), platform::CameraDeviceCapability::CanAcceptPTPCommands))
                done(std::nullopt);
            else
                done(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
        },
        [device](ErrorCompletion done) {
            if (ICCameraDeviceExtension::isSessionOpen(device)) return done(std::nullopt);
            ICCameraDeviceExtension::openSession(device, true, done);
        },
    };
}

void ICCPTPTransport::disconnectFromHost(ErrorCompletion completion, platform::DispatchQueuePtr queue) {
    if (!queue) queue = platform::DispatchQueue::main();
    // Drops the close error: the caller is told of success however the closing went, and always
    // through the queue, never from inside this call.
    auto finish = [completion, queue](const std::optional<platform::Error>&) {
        queue->async([completion] {
            if (completion) completion(std::nullopt);
        });
    };
    if (ICCameraDeviceExtension::isSessionOpen(device_)) return ICCameraDeviceExtension::closeSession(device_, finish);
    finish(std::nullopt);
}

void ICCPTPTransport::resetState() {
    if (ICCameraDeviceExtension::isSessionOpen(device_)) ICCameraDeviceExtension::closeSession(device_);
}

void ICCPTPTransport::setDelegate(std::weak_ptr<TWLPTPTransportDelegate> delegate, platform::DispatchQueuePtr queue) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
    delegateQueue_ = queue ? std::move(queue) : platform::DispatchQueue::main();
}

std::pair<std::shared_ptr<TWLPTPTransportDelegate>, platform::DispatchQueuePtr> ICCPTPTransport::currentDelegate()
    const {
    // Reads both under one lock, so the delegate is never paired with the queue of another
    // setDelegate call. The delegate is null once its owner has released it.
    std::lock_guard lock(delegateMutex_);
    return {delegate_.lock(), delegateQueue_};
}

void ICCPTPTransport::writeRequest(const TWLPTPMessage& request, Preflight preflight, ResponseCompletion completion,
                                   platform::DispatchQueuePtr queue) {
    if (!queue) queue = platform::DispatchQueue::main();
    std::weak_ptr<ICCPTPTransport> weak = weak_from_this();
    // The hop confines queuedMessages_ and isSendingRequest_ to the serial queue, which is why
    // they need no lock. The weak reference keeps a waiting block from prolonging the transport's
    // life.
    transportQueue_->async([weak, entry = Queued{request, std::move(preflight), std::move(completion),
                                                 std::move(queue)}]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->queuedMessages_.push_back(std::move(entry));
        self->sendNextQueuedRequestIfAble();
    });
}

void ICCPTPTransport::sendNextQueuedRequestIfAble() {
    if (queuedMessages_.empty() || isSendingRequest_) return;
    // Only logs; no request is refused or dropped because of the depth.
    if (queuedMessages_.size() > 10)
        TWL_LOG_WARNING(QStringLiteral("Message queue depth is %1").arg(queuedMessages_.size()));
    Queued next = std::move(queuedMessages_.front());
    queuedMessages_.pop_front();
    transportQueueWriteRequest(std::move(next));
}

void ICCPTPTransport::transportQueueWriteRequest(Queued request) {
    std::weak_ptr<ICCPTPTransport> weak = weak_from_this();
    auto transportQueue = transportQueue_;
    // Posts to the transport queue because responses may arrive on another thread. It has to run
    // once for each request taken from the queue, or the requests behind it would stay waiting.
    auto finishAction = [weak, transportQueue] {
        transportQueue->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->isSendingRequest_ = false;
            self->sendNextQueuedRequestIfAble();
        });
    };
    // Asked only when the request's turn comes, so a request can still be called off while it
    // waits. A refusal sends nothing and completes with CancelledByUser.
    if (request.preflight && !request.preflight()) {
        request.queue->async([completion = request.completion] {
            completion(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser));
        });
        return finishAction();
    }
    isSendingRequest_ = true;
    const QByteArray container = USBPTPContainer::command(request.message, transactionId);
    const quint16 operation = request.message.command();
    // The timer block and the response handler share ownership of the slot, so it outlives this
    // call for whichever comes last.
    auto slot = std::make_shared<CompletionSlot>();
    slot->handler = request.completion;
    auto queue = request.queue;

    {
        // The timer is set before sending, so its id is in the slot by the time a response wants
        // to cancel it. The lock covers the write because that response may come on another
        // thread.
        std::lock_guard lock(slot->mutex);
        slot->timer = platform::Clock::shared().scheduleAfter(
            platform::seconds(timeoutInterval_), [slot, transportQueue, queue, operation, finishAction, device = device_] {
                // The time-out waits its turn on the serial queue, behind the call that sends the
                // command, so the token is already stored when it is read below.
                transportQueue->async([slot, queue, operation, finishAction, device] {
                    std::optional<ResponseCompletion> handler;
                    quint64 token = 0;
                    {
                        std::lock_guard lock(slot->mutex);
                        // The response came first and has moved the queue on itself; a second
                        // finishAction here would clear the flag under the next request.
                        if (!slot->handler) return;
                        slot->timedOut = true;
                        handler.swap(slot->handler);
                        token = slot->token;
                    }
                    // On raw USB a late answer would pass for the next
                    // command's: the device cancels this one on the wire.
                    ICCameraDeviceExtension::abandonPTPCommand(device, token);
                    TWL_LOG_ERROR(QStringLiteral("Timed out waiting for response to command %1").arg(hex2(operation)));
                    queue->async([handler = std::move(*handler)] {
                        handler(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout));
                    });
                    // The queue moves on after the command is abandoned, so the next command is
                    // not sent ahead of that.
                    finishAction();
                });
            });
    }

    const quint64 token = ICCameraDeviceExtension::sendPTPCommand(
        device_, container, request.message.dataPhase(),
        [slot, queue, finishAction](const QByteArray& inData, const QByteArray& response,
                                    const std::optional<platform::Error>& error) {
            std::optional<ResponseCompletion> handler;
            {
                std::lock_guard lock(slot->mutex);
                // Taking the handler under the mutex decides the race with the time-out. The timer
                // may already have fired by now; its block then finds the slot empty and stops.
                handler.swap(slot->handler);
                platform::Clock::shared().cancel(slot->timer);
                if (slot->timedOut) {
                    TWL_LOG_ERROR(QStringLiteral("Timed out!"));
                    // Leaves without finishAction, since the time-out has already called it and
                    // the flag may now belong to a later request.
                    return;
                }
            }
            // A repeated call for the same command finds no handler and ends here.
            if (!handler) return;
            if (error) {
                // A device error is passed on as it is, before any parsing; a response that does
                // not parse becomes GenericProtocolFailure further down.
                queue->async([handler = std::move(*handler), error] { handler(std::nullopt, error); });
            } else if (auto message = parsePTPContainer(response, inData)) {
                queue->async([handler = std::move(*handler), message] { handler(message, std::nullopt); });
            } else {
                queue->async([handler = std::move(*handler)] {
                    handler(std::nullopt, TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
                });
            }
            finishAction();
        });
    // Locked only after the send call returns: the response handler takes the same non-recursive
    // mutex and would deadlock if the device called it from within that call.
    std::lock_guard lock(slot->mutex);
    slot->token = token;
}

void ICCPTPTransport::cameraDeviceDidReceivePTPEvent(ICCameraDevice&, const QByteArray& event) {
    // An event has no data phase, so there is no incoming data to hand to the parser.
    const auto message = parsePTPContainer(event, std::nullopt);
    if (!message) {
        TWL_LOG_WARNING(QStringLiteral("Got event we couldn't parse: %1").arg(hexDescription(event)));
        return;
    }
    QStringList parameters;
    // A message without parameters is logged with an empty pair of parentheses.
    for (quint32 p : message->parameters().value_or(QList<quint32>{})) parameters.append(hex2(p));
    TWL_LOG_VERBOSE(QStringLiteral("Got event %1 with parameters: (%2)")
                        .arg(hex2(message->eventCode()), parameters.join(QStringLiteral(", "))));
    auto [delegate, queue] = currentDelegate();
    if (!delegate) return;
    // Keeps the transport alive until the delegate has run, since the delegate is given a
    // reference to it.
    auto self = shared_from_this();
    queue->async([self, delegate, message] { delegate->transportDidReceiveEventMessage(*self, *message); });
}

// Only logs the closing; the delegate is not told.
void ICCPTPTransport::deviceDidCloseSession(ICCameraDevice&, const std::optional<platform::Error>& error) {
    TWL_LOG_VERBOSE(QStringLiteral("Session closed with error: %1")
                        .arg(error ? error->localizedDescription() : QStringLiteral("(null)")));
}

// Reports the unplugged camera to the delegate as a NotConnected transport failure, on the
// delegate's queue; without a live delegate nothing happens.
void ICCPTPTransport::didRemoveDevice(ICCameraDevice&) {
    auto [delegate, queue] = currentDelegate();
    if (!delegate) return;
    auto self = shared_from_this();
    queue->async([self, delegate] {
        delegate->transportDidEncounterTransportFailure(*self, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
    });
}

}  // namespace TarnwellCore
