/*
 * Controls a Panasonic camera through requests to cam.cgi. Connecting runs a list of steps one
 * after another; from then on a polling timer, an event subscription and reachability checks
 * follow the camera until connectionDidEnd takes everything down. Requests are mostly answered on
 * the serial camera queue, and handlers hop to the main queue before they touch the menu set, the
 * storage list or the polling timer. The subscription id, its timer and the last lens text are
 * guarded by a mutex instead. Reply handlers hold the camera weakly, so a pending request doesn't
 * keep it alive.
 */
#include "TarnwellCore/Panasonic/PanasonicCamera.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "TarnwellCore/Panasonic/PanasonicStorage.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "platform/foundation/Defaults.h"

#include <QNetworkRequest>
#include <QUuid>
#include <cstdio>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

void printLine(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

using Query = PanasonicRequestHandler::Query;
const QString camCgi = QStringLiteral("cam.cgi");

}  // namespace

// The listener gets its delegate later, in startEventListener, because weak_from_this yields
// nothing until a shared pointer owns the camera.
PanasonicCamera::PanasonicCamera(std::shared_ptr<PanasonicService> service)
    : panasonicService_(std::move(service)),
      requestHandler_(std::make_shared<PanasonicRequestHandler>()),
      cameraQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.panasonic-worker"))),
      eventListener_(std::make_shared<PanasonicEventListener>()) {
    setSupportedFunctionality(TWLCameraSupportedFunctionality::Feature4 | TWLCameraSupportedFunctionality::DeleteFiles |
                              TWLCameraSupportedFunctionality::AutoFocusControl | TWLCameraSupportedFunctionality::Feature14);
}

std::shared_ptr<PanasonicCamera> PanasonicCamera::create(const std::shared_ptr<PanasonicService>& service) {
    // The last reference may go on the camera queue; the camera's listener and
    // streamer sockets belong to the main thread, so it ends there.
    return std::shared_ptr<PanasonicCamera>(new PanasonicCamera(service), [](PanasonicCamera* camera) {
        // Off the main thread the deletion is only posted, so whoever drops the last reference
        // doesn't wait for it.
        const auto main = mainQueue();
        if (main->isCurrent()) delete camera;
        else main->async([camera] { delete camera; });
    });
}

PanasonicCamera::~PanasonicCamera() {
    // The end of a connection, without the weak hops that need this object.
    if (cameraStateTimer_) cameraStateTimer_->cancel();
    {
        // The resubscribe timer is replaced from the camera queue, so even here it is read under
        // the lock.
        std::lock_guard lock(queueStateMutex_);
        if (eventResubscribeTimer_) eventResubscribeTimer_->cancel();
    }
    stopObservingReachability();
    // Only a connected camera still has its service to remove; connectionDidEnd has already done
    // so for one that was disconnected.
    if (connectionState() == TWLCameraConnectionState::Connected && panasonicService_) panasonicService_->forceRemoval();
    if (liveViewStreamer_) {
        // The delegate goes first, so that no callback reaches this object while the socket is
        // being closed.
        liveViewStreamer_->setDelegate({});
        liveViewStreamer_->stopListening();
    }
    if (liveViewTerminationHandler_)
        liveViewTerminationHandler_(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotConnected));
    // A request's answer that comes after this object has gone is dropped.
    for (const auto& pending : pendingSwitches_)
        if (auto answer = std::exchange(*pending, nullptr))
            mainQueue()->async([answer] { answer(failure(TWLErrorCode::GenericProtocolFailure)); });
}

// The id goes out with each pairing request, so it is stored and reused. A stored text counts only
// at 36 characters, the length of a UUID without braces; another length is replaced by a new id,
// which is saved.
QString PanasonicCamera::clientIdentifier() {
    auto& defaults = platform::Defaults::standard();
    if (auto stored = defaults.string(QLatin1String(clientIdentifierKey)); stored && stored->size() == 36) return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(QLatin1String(clientIdentifierKey), made);
    return made;
}

QString PanasonicCamera::friendlyIdentifier() const { return panasonicService_->serialNumber(); }
QString PanasonicCamera::friendlyDisplayName() const { return panasonicService_->model(); }
std::shared_ptr<TWLDeviceInfo> PanasonicCamera::deviceInfo() const { return panasonicService_; }
std::shared_ptr<TWLCameraDiscoveryService> PanasonicCamera::service() const { return panasonicService_; }

// Returns a copy made under the lock, since a subscription reply may replace the id on the camera
// queue at the same time.
std::optional<QString> PanasonicCamera::eventSubscriptionId() const {
    std::lock_guard lock(queueStateMutex_);
    return eventSubscriptionId_;
}

std::optional<QString> PanasonicCamera::lastLensStateString() const {
    std::lock_guard lock(queueStateMutex_);
    return lastLensStateString_;
}

// ---- Steps

void PanasonicCamera::runConnectionSteps(QList<ConnectionStep> steps, const platform::DispatchQueuePtr& queue,
                                         std::function<void(const OperationResult&)> completion) {
    // The empty list ends the recursion. A success goes on with the list minus its first step, a
    // repeat passes the same list again, and a failure reports at once, so the steps behind it
    // never start.
    if (steps.isEmpty()) return completion(OperationResult::success());
    auto service = panasonicService_;
    queue->async([this, self = shared_from_this(), steps, queue, completion] {
        (void)self;
        const ConnectionStep step = steps.first();
        step(queue, [this, steps, queue, completion](const OperationResult& result) {
            switch (result.kind) {
            case OperationResult::Kind::success: return runConnectionSteps(steps.mid(1), queue, completion);
            case OperationResult::Kind::repeatStep: return runConnectionSteps(steps, queue, completion);
            case OperationResult::Kind::failed: return completion(result);
            }
        });
    });
}

// ---- Connection

void PanasonicCamera::connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback request,
                                       AuthenticationResolvedCallback resolved, ConnectionCompletion completion) {
    connect(flags, std::move(request), std::move(resolved), std::move(completion));
}

void PanasonicCamera::connectWithAuthenticationRequestCallback(AuthenticationRequestCallback request,
                                                               AuthenticationResolvedCallback resolved,
                                                               ConnectionCompletion completion) {
    connect({}, std::move(request), std::move(resolved), std::move(completion));
}

// Builds the steps without running them. They share the flags and the start time made here, so a
// new connection attempt needs a new list.
QList<PanasonicCamera::ConnectionStep> PanasonicCamera::connectionSteps(AuthenticationRequestCallback request,
                                                                        AuthenticationResolvedCallback resolved) {
    // The steps hold the camera weakly but the request handler and service strongly, so a request
    // can be made and answered even when the camera has gone.
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    auto handler = requestHandler_;
    auto service = panasonicService_;
    // The prompt flag lives on cameraQueue; the cancel flag is set from anywhere.
    auto prompting = std::make_shared<bool>(false);
    // Both flags are shared by the repeats of the pairing step: the prompt opens once for the
    // whole wait, and a cancel is noticed at the next reply.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Taken once, so the time limit covers all repeats together and not each request.
    const auto pairingStart = platform::Clock::shared().now();
    const QString clientId = clientIdentifier();

    // Asks for access and judges the first comma-separated field of the reply: ok goes on, the two
    // waiting codes repeat the step, and a refusal or another code fails.
    ConnectionStep pairing = [weak, handler, service, prompting, cancelled, pairingStart, clientId, request,
                              resolved](const platform::DispatchQueuePtr& queue, StepCompletion done) {
        const Query query{{"mode", "accctrl"}, {"type", "req_acc"}, {"value", clientId}, {"value2", service->clientName()}};
        handler->performRequest(camCgi, *service, query, commandTimeout, queue,
                                [=](const auto&, const auto&, const std::optional<QByteArray>& body) {
            std::optional<QString> result;
            const bool isError = PanasonicRequestHandler::responseIndicatesFailure(body, result);
            // Tested before isError, because this answer lets the connection go on: the camera has
            // no pairing, and the cleared flag makes the next step skip its request.
            if (result == QLatin1String("err_non_support")) {
                if (auto self = weak.lock()) self->requiresPairing_ = false;
                return done(OperationResult::success());
            }
            const QString text = body ? QString::fromUtf8(*body) : QString();
            // Decoding replaces invalid bytes, so a body that isn't UTF-8 differs once encoded
            // again: a lone 0xFF comes back as the three bytes EF BF BD.
            if (isError || !body || text.toUtf8() != *body) return done(OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure)));
            QString code = text.split(QLatin1Char(',')).first();
            // Only this exact code opens the prompt. The variant ending in _no_msg closes an open
            // prompt as any other code does, yet still waits for the camera further down.
            const bool underResearch = code == QLatin1String("ok_under_research");
            if (underResearch && !*prompting) {
                *prompting = true;
                auto context = std::make_shared<TWLCameraAuthenticationContext>(
                    service->manufacturer(), service->model(), service->serialNumber(), TWLCameraAuthenticationType(0), false,
                    [cancelled] { cancelled->store(true); }, nullptr, nullptr);
                mainQueue()->async([request, context] {
                    if (request) request(context);
                });
            } else if (!underResearch && *prompting) {
                *prompting = false;
                // A user who has cancelled isn't told that the request was resolved.
                if (!cancelled->load())
                    mainQueue()->async([resolved] {
                        if (resolved) resolved();
                    });
            }
            // A cancel wins over whatever the camera answered, even ok. It is seen only here, so
            // it takes effect with the next reply and not at once.
            if (cancelled->load()) code = QStringLiteral("err_user_refused");
            if (code == QLatin1String("ok")) return done(OperationResult::success());
            if (code == QLatin1String("ok_under_research") || code == QLatin1String("ok_under_research_no_msg")) {
                // The camera waits for its user; ask again, up to the time limit.
                if (platform::Clock::shared().now() - pairingStart >= platform::seconds(pairingTimeLimit))
                    return done(OperationResult::failed(failure(TWLErrorCode::Timeout)));
                // The delay is scheduled and not slept, so the queue stays free for other replies
                // in the meantime.
                return queue->asyncAfter(pairingRetryDelay, [done] { done(OperationResult::repeatStep()); });
            }
            if (code == QLatin1String("err_user_refused")) return done(OperationResult::failed(failure(TWLErrorCode::CancelledByUser)));
            // A code not handled above is printed, since the error reported for it is the same in
            // each case.
            printLine(code);
            done(OperationResult::failed(failure(TWLErrorCode::PairedWithAnotherDevice)));
        });
    };

    // Sends the same client name as the pairing request did, but only to a camera that has
    // pairing. Unlike pairing, a failure here is final and isn't repeated.
    ConnectionStep deviceName = [weak, handler, service](const platform::DispatchQueuePtr& queue, StepCompletion done) {
        auto self = weak.lock();
        if (self && !self->requiresPairing_) return done(OperationResult::success());
        const Query query{{"mode", "setsetting"}, {"type", "device_name"}, {"value", service->clientName()}};
        handler->performRequest(camCgi, *service, query, commandTimeout, queue,
                                [done](const auto&, const auto&, const std::optional<QByteArray>& body) {
            std::optional<QString> result;
            done(PanasonicRequestHandler::responseIndicatesFailure(body, result)
                     ? OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure))
                     : OperationResult::success());
        });
    };

    // A document step: the body must pass the check and build; `store` keeps it on the main queue.
    auto documentStep = [weak, handler, service](const QString& type,
                                                 std::function<bool(PanasonicCamera&, const QByteArray&)> store) {
        // The type is both the request's parameter and the only difference in what is sent; store
        // decides whether the body is usable.
        return ConnectionStep([=](const platform::DispatchQueuePtr& queue, StepCompletion done) {
            handler->performRequest(camCgi, *service, Query{{"mode", "getinfo"}, {"type", type}}, commandTimeout, queue,
                                    [=](const auto&, const auto&, const std::optional<QByteArray>& body) {
                std::optional<QString> result;
                // The body is dereferenced further down without another test, so this check has to
                // refuse a missing one.
                if (PanasonicRequestHandler::responseIndicatesFailure(body, result))
                    return done(OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure)));
                // The document is stored on the main queue, and the outcome then returns to the
                // step's queue. The next step therefore can't start before the document is in
                // place.
                mainQueue()->async([=] {
                    auto self = weak.lock();
                    const bool stored = self && store(*self, *body);
                    queue->async([done, stored] {
                        done(stored ? OperationResult::success()
                                    : OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure)));
                    });
                });
            });
        });
    };
    ConnectionStep capabilitiesStep = documentStep(QStringLiteral("capability"), [](PanasonicCamera& camera, const QByteArray& body) {
        // A body that can't be read as capabilities leaves the optional empty, which fails the
        // connection.
        camera.capabilities_ = PanasonicDeviceCapabilities::fromData(body);
        return camera.capabilities_.has_value();
    });
    ConnectionStep allMenuStep = documentStep(QStringLiteral("allmenu"), [](PanasonicCamera& camera, const QByteArray& body) {
        camera.menuSet_ = PanasonicDeviceMenuSet::fromData(body, mainQueue());
        return camera.menuSet_ != nullptr;
    });

    // Steps 5 to 9 hold the camera weakly and fail with 1011 without it.
    auto weakStep = [weak](std::function<void(PanasonicCamera&, const platform::DispatchQueuePtr&, StepCompletion)> body) {
        // The strong reference lasts while the body runs; a step that waits for a reply has to
        // take its own weak reference for later.
        return ConnectionStep([weak, body](const platform::DispatchQueuePtr& queue, StepCompletion done) {
            auto self = weak.lock();
            if (!self) return done(OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure)));
            body(*self, queue, done);
        });
    };
    // The update may finish on the main queue. That does no harm, since runConnectionSteps posts
    // the next step to its own queue.
    ConnectionStep currentMenu = weakStep([](PanasonicCamera& camera, const auto&, StepCompletion done) {
        camera.updateCurrentMenu([done](const auto& error) { done(OperationResult::from(error)); });
    });
    ConnectionStep lens = weakStep([](PanasonicCamera& camera, const auto&, StepCompletion done) {
        camera.updateLensInfo([done](const auto& error) { done(OperationResult::from(error)); });
    });
    // Fails only when the address, interface or event URL can't be found. A camera that refuses
    // the subscription still connects, because the reply handler reports no error.
    ConnectionStep events = weakStep([](PanasonicCamera& camera, const auto&, StepCompletion done) {
        camera.subscribeToEvents([done](const auto& error) { done(OperationResult::from(error)); });
    });
    // Polling starts only once a first state has been read, so a failure here leaves no timer
    // behind.
    ConnectionStep state = weakStep([weak](PanasonicCamera& camera, const platform::DispatchQueuePtr& queue, StepCompletion done) {
        camera.updateCameraState(
            [weak, queue, done](const auto& error) {
                if (error) return done(OperationResult::failed(*error));
                auto self = weak.lock();
                if (!self) return done(OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure)));
                self->startCameraStatePolling(queue);
                done(OperationResult::success());
            },
            queue);
    });
    ConnectionStep recMode = weakStep([weak](PanasonicCamera& camera, const platform::DispatchQueuePtr& queue, StepCompletion done) {
        mainQueue()->async([weak, queue, done] {
            auto self = weak.lock();
            if (!self) return queue->async([done] { done(OperationResult::failed(failure(TWLErrorCode::GenericProtocolFailure))); });
            // The category is read on the main queue, and a camera already in stills shooting gets
            // no second command.
            if (self->currentCommandCategories() == TWLCameraAvailableCommandCategory::StillsShooting)
                return queue->async([done] { done(OperationResult::success()); });
            self->sendCamCommand(QStringLiteral("recmode"), [weak, queue, done](const auto& error) {
                // A failed "recmode" still records category 1.
                if (auto self = weak.lock()) self->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::StillsShooting);
                // The category is recorded either way, but the error still fails this step and
                // with it the connection.
                queue->async([done, error] { done(OperationResult::from(error)); });
            });
        });
        (void)camera;
    });
    // The order matters: updateCurrentMenu applies its reply only to an existing menu set, so
    // allMenuStep must come before currentMenu, and deviceName reads the flag that pairing may
    // clear.
    return {pairing, deviceName, capabilitiesStep, allMenuStep, currentMenu, lens, events, state, recMode};
}

void PanasonicCamera::connect(const QVariantMap& flags, AuthenticationRequestCallback request,
                              AuthenticationResolvedCallback resolved, ConnectionCompletion completion) {
    // Covers an attempt still under way as well as a finished connection, since the state is set
    // to Connecting before the first step is queued.
    if (connectionState() != TWLCameraConnectionState::NotConnected) {
        if (completion) completion(failure(TWLErrorCode::DeviceBusy), std::nullopt);
        return;
    }
    setConnectionState(TWLCameraConnectionState::Connecting);
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    runConnectionSteps(connectionSteps(std::move(request), std::move(resolved)), cameraQueue_,
                       [weak, flags, completion](const OperationResult& result) {
        mainQueue()->async([weak, flags, completion, result] {
            auto self = weak.lock();
            if (result.kind != OperationResult::Kind::success) {
                if (self) {
                    // Undoes what earlier steps have stored or started, such as the menu set, the
                    // storage list and both timers.
                    self->connectionDidEnd();
                    self->setConnectionState(TWLCameraConnectionState::NotConnected);
                }
                // The caller is answered even when the camera has gone by now.
                if (completion) completion(result.error ? result.error : failure(TWLErrorCode::GenericProtocolFailure), std::nullopt);
                return;
            }
            std::optional<QList<TWLCameraConnectionWarning>> warnings;
            // Clock sync can't be done here, so asking for it adds a warning and the connection
            // still succeeds. Without the flag the completion gets no list at all, while the
            // camera itself stores an empty one.
            const QVariant sync = flags.value(QLatin1String(TWLConnectionFlagSyncCameraClockToSystemClock));
            if (sync.isValid() && sync.toBool())
                warnings = QList<TWLCameraConnectionWarning>{
                    {TWLCameraConnectionWarningCategory::Misc, TWLCameraConnectionWarningType::ClockSyncNotSupported}};
            if (self) {
                self->setConnectionWarnings(warnings.value_or(QList<TWLCameraConnectionWarning>{}));
                // Set before the state changes, so that whoever reacts to Connected finds the
                // fixed values in place.
                self->setFixedPropertyValues(true);
                self->setConnectionState(TWLCameraConnectionState::Connected);
                self->startObservingReachability();
            }
            if (completion) completion(std::nullopt, warnings);
        });
    });
}

// ---- Disconnection and loss

void PanasonicCamera::disconnectWithFlags(const QVariantMap&, TWLErrorCompletion completion,
                                          const platform::DispatchQueuePtr& queue) {
    disconnect(std::move(completion), queue);
}

// Works only on an established connection. During an attempt, or without one, nothing is taken
// down and the completion gets NotAvailable.
void PanasonicCamera::disconnect(TWLErrorCompletion completion, const platform::DispatchQueuePtr& queue) {
    std::optional<platform::Error> error;
    if (connectionState() == TWLCameraConnectionState::Connected) {
        // The flag is up just for this call, in which connectionDidEnd reads it to tell a wanted
        // end from a loss.
        setDisconnectionWasExpected(true);
        connectionDidEnd();
        setDisconnectionWasExpected(false);
    } else {
        error = failure(TWLErrorCode::NotAvailable);
    }
    if (completion) deliverError(queue, completion, error);
}

// The common end for a requested disconnect, a lost network and a failed attempt. It must
// therefore cope with parts that were never set up, which is why the timers are tested first.
void PanasonicCamera::connectionDidEnd() {
    if (cameraStateTimer_) cameraStateTimer_->cancel();
    cameraStateTimer_.reset();
    {
        // A subscription reply can install a new timer from the camera queue at this moment, so
        // cancel and reset happen under one lock.
        std::lock_guard lock(queueStateMutex_);
        if (eventResubscribeTimer_) eventResubscribeTimer_->cancel();
        eventResubscribeTimer_.reset();
    }
    panasonicService_->forceRemoval();
    setFixedPropertyValues(false);
    stopObservingReachability();
    setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::None);
    setConnectionState(TWLCameraConnectionState::NotConnected);
    // The reason given to live view depends on the flag that disconnect raises: expected ends
    // normally, anything else is reported as a failure with NotConnected.
    if (disconnectionWasExpected()) handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::EndedNormally, std::nullopt);
    else handleLiveViewStreamEnded(TWLCameraLiveViewTerminationReason::Failed, failure(TWLErrorCode::NotConnected));
    // Without a menu set, a current-menu reply that arrives late finds nothing to update and is
    // dropped.
    capabilities_.reset();
    menuSet_.reset();
    setStorageDevices({});
}

void PanasonicCamera::startObservingReachability() {
    // Removing an earlier observer first keeps the number at one, however often this is called.
    stopObservingReachability();
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(WiFiReachabilityDidChange), nullptr, nullptr, [weak](const platform::Notification&) {
            // The check's reply is handled on the main queue.
            mainQueue()->async([weak] {
                if (auto self = weak.lock()) self->checkReachability();
            });
        });
}

void PanasonicCamera::stopObservingReachability() {
    if (!reachabilityObserver_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(*reachabilityObserver_);
    // Forgetting the token makes a second call harmless, as when the destructor follows
    // connectionDidEnd.
    reachabilityObserver_.reset();
}

void PanasonicCamera::checkReachability() {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    // The lens request serves as a probe. Its body is ignored and only a request error counts, so
    // a camera that answers with a failure text is still reachable.
    requestHandler_->performRequest(camCgi, *panasonicService_, Query{{"mode", "getinfo"}, {"type", "lens"}},
                                    reachabilityTimeout, mainQueue(),
                                    [weak](const std::optional<platform::Error>& error, const auto&, const auto&) {
        auto self = weak.lock();
        // The state is tested when the reply comes, because the connection may have ended while
        // the request was under way.
        if (error && self && self->connectionState() == TWLCameraConnectionState::Connected) self->connectionDidEnd();
    });
}

// ---- Events

void PanasonicCamera::subscribeToEvents(ErrorCallback completion) {
    const auto url = panasonicService_->connectionEventSubUrl();
    const auto cameraAddress = panasonicService_->ipv4Address();
    // The camera has to call back, so the address sent to it must be that of the interface which
    // leads to the camera, not just one of this device's addresses.
    const QString interface = cameraAddress ? TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(*cameraAddress) : QString();
    const auto localAddress = interface.isEmpty() ? std::nullopt : TWLNetworkConfigurationHelper::ipAddressOfInterface(interface);
    // This is the one case in which the completion gets an error; it comes before any request is
    // sent, and no further subscription is scheduled.
    if (!url || !cameraAddress || interface.isEmpty() || !localAddress) {
        printLine(QStringLiteral("Couldn't get config!!"));
        if (completion) completion(failure(TWLErrorCode::GenericProtocolFailure));
        return;
    }
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    // Starts the listener on the main queue, to which its socket belongs. The post isn't waited
    // for, so the request below may go out first.
    mainQueue()->async([weak, interface] {
        if (auto self = weak.lock()) self->startEventListener(interface);
    });
    QNetworkRequest request(*url);
    // The limit is kept in seconds, while Qt takes milliseconds.
    request.setTransferTimeout(int(commandTimeout * 1000));
    request.setRawHeader("User-Agent", "Panasonic iOS DM-CP");
    request.setRawHeader("TIMEOUT", "Second-300");
    // With an id this renews the existing subscription, which is named by SID alone. Without one
    // it asks for a new subscription and has to say where events go and of which kind.
    if (const auto sid = eventSubscriptionId()) {
        request.setRawHeader("SID", sid->toUtf8());
    } else {
        request.setRawHeader("CALLBACK", "<http://" + localAddress->toUtf8() + ":8000/ios>");
        request.setRawHeader("NT", "upnp:event");
    }
    requestHandler_->performRawRequest(request, "SUBSCRIBE", cameraQueue_,
                                       [weak, completion](const auto& error, const auto& headers, const auto&) {
        if (auto self = weak.lock()) return self->handleSubscriptionReply(error.has_value(), headers, completion);
        // A camera that has gone needs no subscription, so this counts as done.
        if (completion) completion(std::nullopt);
    });
}

void PanasonicCamera::handleSubscriptionReply(bool failed, const std::optional<PanasonicRequestHandler::HeaderFields>& headers,
                                              ErrorCallback completion) {
    // Schedules the next subscription whatever the outcome: the default delay holds unless the
    // reply names a usable time.
    double delay = defaultResubscribeDelay;
    std::optional<QString> sid;
    if (headers) {
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            // Header names are compared without regard to case, as HTTP defines them.
            if (it.key().compare(QLatin1String("SID"), Qt::CaseInsensitive) == 0) sid = it.value();
            if (it.key().compare(QLatin1String("TIMEOUT"), Qt::CaseInsensitive) == 0) {
                const QStringList parts = it.value().split(QLatin1Char('-'));
                bool ok = false;
                const double seconds = parts.size() == 2 && parts[0] == QLatin1String("Second") ? parts[1].toDouble(&ok) : 0;
                // Half the granted time, so the renewal comes before it runs out: "Second-300"
                // gives 150 seconds. A value of another form keeps the default.
                if (ok) delay = seconds / 2;
            }
        }
    }
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    auto timer = platform::DispatchSourceTimer::make(cameraQueue_);
    // Fires once. The subscription it starts ends here again and sets the next timer, which keeps
    // the chain going.
    timer->schedule(platform::seconds(delay));
    timer->setEventHandler([weak] {
        if (auto self = weak.lock()) self->subscribeToEvents(nullptr);
    });
    {
        std::lock_guard lock(queueStateMutex_);
        // Two subscriptions may overlap; cancelling the older timer leaves a single chain.
        if (eventResubscribeTimer_) eventResubscribeTimer_->cancel();
        eventResubscribeTimer_ = timer;
        // Counting from now before the new id shows: whoever sees the id
        // changed finds the next subscription already due.
        timer->resume();
        // A failed subscription clears the id, so the next one subscribes anew.
        if (failed) eventSubscriptionId_.reset();
        else if (sid) eventSubscriptionId_ = sid;
    }
    // Reports success even after a failed request, so that events are no condition for connecting;
    // the timer tries again.
    if (completion) completion(std::nullopt);
}

void PanasonicCamera::startEventListener(const QString& interfaceName) {
    // Each renewal comes through here, so a listener that is already running must be left alone.
    if (eventListener_->isListening()) return;
    eventListener_->setDelegate(weak_from_this());
    eventListener_->startListening(interfaceName, panasonicService_->ipv4Address().value_or(QString()));
}

void PanasonicCamera::eventListenerDidReceive(PanasonicEventListener&, PanasonicEvent event) {
    switch (event) {
    // Nobody waits for these updates, so their errors are dropped and the next event or connection
    // reads the data again.
    case PanasonicEvent::menuUpdateRequired: return updateCurrentMenu([](const auto&) {});
    case PanasonicEvent::lensUpdateRequired:
    case PanasonicEvent::lensAttached: return updateLensInfo([](const auto&) {});
    default: return;
    }
}

// ---- Camera state

void PanasonicCamera::updateCameraState(ErrorCallback completion, const platform::DispatchQueuePtr& queue) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    requestHandler_->performRequest(camCgi, *panasonicService_, Query{{"mode", "getstate"}}, commandTimeout, cameraQueue_,
                                    [weak, completion, queue](const auto&, const auto&, const std::optional<QByteArray>& body) {
        // Delivers the outcome on the caller's queue. The changes below are only posted to the
        // main queue, so they may still be waiting there when the completion runs.
        auto finish = [completion, queue](std::optional<platform::Error> error) {
            queue->async([completion, error] {
                if (completion) completion(error);
            });
        };
        std::optional<QString> result;
        auto self = weak.lock();
        if (!self || PanasonicRequestHandler::responseIndicatesFailure(body, result))
            return finish(failure(TWLErrorCode::GenericProtocolFailure));
        const auto document = TWLXMLDocument::parse(*body);
        // A body that doesn't parse and one without a state element both end up as an empty
        // element, so a single test covers them.
        const TWLXMLElement state = document ? document->root().firstChild("state") : TWLXMLElement();
        if (!state) return finish(failure(TWLErrorCode::GenericProtocolFailure));
        // Tells a missing element from an empty one: a missing element leaves its property as it
        // was.
        auto text = [&](const char* name) -> std::optional<QString> {
            const TWLXMLElement child = state.firstChild(name);
            return child ? std::optional<QString>(child.text()) : std::nullopt;
        };
        if (const auto battery = text("batt")) {
            const QStringList parts = battery->split(QLatin1Char('/'));
            bool okRemaining = false, okFull = false;
            const double remaining = parts.size() == 2 ? parts[0].toDouble(&okRemaining) : 0;
            const double full = parts.size() == 2 ? parts[1].toDouble(&okFull) : 0;
            // The text has the form "2/3". A full value of 0 would divide by zero, and a remaining
            // value of -1 or less is ignored, so the last level stays.
            if (okRemaining && okFull && remaining > -1 && full > 0) {
                const double ratio = remaining / full;
                // 3/3 gives level 0, 2/3 (0.67) gives 1, 1/3 (0.33) gives 3 and 0/3 gives 4. Level
                // 2 is never produced.
                const qulonglong level = ratio > 0.75 ? 0 : ratio > 0.5 ? 1 : ratio > 0.3 ? 3 : 4;
                mainQueue()->async([weak, level] {
                    auto self = weak.lock();
                    // Polls mostly repeat the same level, so it is set only when it differs. The
                    // comparison runs on the main queue, together with the change.
                    if (self && self->currentValue(TWLPropertyIdentifier::BatteryLevel) != QVariant(level))
                        self->setBackupValue(QVariant(level), TWLPropertyIdentifier::BatteryLevel, true);
                });
            }
        }
        if (const auto shots = text("remaincapacity")) {
            bool ok = false;
            const qlonglong count = shots->toLongLong(&ok);
            // A text that is no whole number leaves the last count in place.
            if (ok)
                mainQueue()->async([weak, count] {
                    auto self = weak.lock();
                    if (self && self->currentValue(TWLPropertyIdentifier::ShotsAvailable) != QVariant(count))
                        self->setBackupValue(QVariant(count), TWLPropertyIdentifier::ShotsAvailable, true);
                });
        }
        if (const auto card = text("sd_memory")) {
            // A card in either slot counts. Without sd_memory the whole block is skipped, even if
            // the second slot is reported.
            const bool present = *card == QLatin1String("set") || text("sd2_memory") == QStringLiteral("set");
            const auto status = text("sdcardstatus");
            // A camera that sends no card status is taken to allow writing; a status other than
            // write_enable makes the card read-only.
            const bool writable = status ? *status == QLatin1String("write_enable") : true;
            mainQueue()->async([weak, present, writable] {
                if (auto self = weak.lock()) self->updateStorage(present, writable);
            });
        }
        finish(std::nullopt);
    });
}

void PanasonicCamera::startCameraStatePolling(const platform::DispatchQueuePtr& queue) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    auto timer = platform::DispatchSourceTimer::make(queue);
    // The first tick comes after a full interval, since the connection step has only just read the
    // state.
    timer->schedule(platform::seconds(statePollInterval), platform::seconds(statePollInterval));
    timer->setEventHandler([weak, queue] {
        if (auto self = weak.lock()) self->updateCameraState([](const auto&) {}, queue);
    });
    // The timer is stored on the main queue, where connectionDidEnd finds it, and starts only
    // after that. If the camera has gone by then, it never runs.
    mainQueue()->async([weak, timer] {
        auto self = weak.lock();
        if (!self) return;
        if (self->cameraStateTimer_) self->cameraStateTimer_->cancel();
        self->cameraStateTimer_ = timer;
        timer->resume();
    });
}

void PanasonicCamera::setStorageDevices(const QList<std::shared_ptr<TWLFileStorage>>& storages) {
    // The two notices must bracket the assignment for observers to see the old and the new list,
    // so changes go through this method.
    willChangeValue(QStringLiteral("storageDevices"));
    storageDevices_ = storages;
    didChangeValue(QStringLiteral("storageDevices"));
}

void PanasonicCamera::updateStorage(bool cardPresent, bool writable) {
    // While a card stays in, the storage object is kept and only its write flag follows the
    // camera. Its holders therefore don't lose it at each poll; a removed card empties the list.
    if (!storageDevices_.isEmpty()) {
        if (!cardPresent) return setStorageDevices({});
        for (const auto& storage : storageDevices_)
            if (auto panasonic = std::dynamic_pointer_cast<PanasonicFileStorage>(storage); panasonic && panasonic->allowsWrite() != writable)
                panasonic->setAllowsWrite(writable);
        return;
    }
    if (!cardPresent) return;
    auto storage = PanasonicFileStorage::create(std::weak_ptr<TWLCamera>(weak_from_this()));
    // Set before the storage is published, so observers never see it with another write flag.
    storage->setAllowsWrite(writable);
    setStorageDevices({storage});
}

// ---- Lens and current menu

void PanasonicCamera::updateLensInfo(ErrorCallback completion) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    requestHandler_->performRequest(camCgi, *panasonicService_, Query{{"mode", "getinfo"}, {"type", "lens"}}, commandTimeout,
                                    cameraQueue_, [weak, completion](const auto&, const auto&, const std::optional<QByteArray>& body) {
        auto finish = [completion](std::optional<platform::Error> error) {
            if (completion) completion(error);
        };
        std::optional<QString> result;
        if (PanasonicRequestHandler::responseIndicatesFailure(body, result)) return finish(failure(TWLErrorCode::GenericProtocolFailure));
        const QString text = QString::fromUtf8(*body);
        // The same round trip as in pairing: a body that isn't valid UTF-8 is refused.
        if (text.toUtf8() != *body) return finish(failure(TWLErrorCode::GenericProtocolFailure));
        auto self = weak.lock();
        if (!self) return finish(std::nullopt);
        {
            // The text is kept before it is judged, so lastLensStateString also shows an answer
            // that is refused below.
            std::lock_guard lock(self->queueStateMutex_);
            self->lastLensStateString_ = text;
        }
        const QStringList parts = text.split(QLatin1Char(','));
        // At least five fields starting with "ok" are needed. Anything else is printed and
        // reported as success, so a camera that gives no usable lens data can still connect.
        if (parts.first() != QLatin1String("ok") || parts.size() < 5) {
            printLine(QStringLiteral("----- Got nonvalid lens info: ") + text + QStringLiteral(" -----"));
            return finish(std::nullopt);
        }
        self->applyLensInfo(parts);
        finish(std::nullopt);
    });
}

void PanasonicCamera::updateCurrentMenu(ErrorCallback completion) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    requestHandler_->performRequest(camCgi, *panasonicService_, Query{{"mode", "getinfo"}, {"type", "curmenu"}}, commandTimeout,
                                    cameraQueue_, [weak, completion](const auto&, const auto&, const std::optional<QByteArray>& body) {
        std::optional<QString> result;
        if (PanasonicRequestHandler::responseIndicatesFailure(body, result)) {
            if (completion) completion(failure(TWLErrorCode::GenericProtocolFailure));
            return;
        }
        mainQueue()->async([weak, completion, body] {
            auto self = weak.lock();
            // Without a menu set the reply is dropped, yet the completion still gets success.
            if (self && self->menuSet_) {
                self->menuSet_->update(body);
                QStringList ids;
                for (const auto& [id, setting] : self->menuSet_->settings()) ids << id;
                const auto known = knownProperties(ids);
                // The new set is assigned inside the call, which lets announceKnownProperties look
                // at the properties on both sides of the change.
                self->announceKnownProperties([&] { self->knownPropertiesFromMenuSet_ = known; });
                // Runs after the known properties have been replaced, and for each setting whether
                // or not its value changed.
                for (const auto& [id, setting] : self->menuSet_->settings()) self->notifyObservers(setting);
            }
            if (completion) completion(std::nullopt);
        });
    });
}

// ---- Commands and categories

void PanasonicCamera::sendCommand(const Query& query, ErrorCallback callback, bool checkResult) {
    requestHandler_->performRequest(camCgi, *panasonicService_, query, commandTimeout, cameraQueue_,
                                    [callback, checkResult](const std::optional<platform::Error>& error, const auto&,
                                                            const std::optional<QByteArray>& body) {
        std::optional<platform::Error> outcome;
        std::optional<QString> result;
        // A request error comes before the body's own verdict, and the body is judged only when
        // the caller asks for it.
        if (error) outcome = error;
        else if (checkResult && PanasonicRequestHandler::responseIndicatesFailure(body, result))
            outcome = failure(TWLErrorCode::GenericProtocolFailure);
        // The callback runs on the main queue, so callers may touch main-queue state in it
        // directly.
        mainQueue()->async([callback, outcome] {
            if (callback) callback(outcome);
        });
    });
}

void PanasonicCamera::sendCamCommand(const QString& command, ErrorCallback callback) {
    sendCommand(Query{{"mode", "camcmd"}, {"value", command}},
                [callback](const std::optional<platform::Error>& error) {
                    // The caller learns only that the command failed: a timeout and a refusal by
                    // the camera both become GenericProtocolFailure.
                    if (callback) callback(error ? std::optional(failure(TWLErrorCode::GenericProtocolFailure)) : std::nullopt);
                },
                true);
}

bool PanasonicCamera::supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const {
    // Tests for equality and not for single flags, so None and a combination of the two are
    // refused.
    return categories == TWLCameraAvailableCommandCategory::StillsShooting ||
           categories == TWLCameraAvailableCommandCategory::FilesystemAccess;
}

void PanasonicCamera::setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories, TWLErrorCompletion completion) {
    // Answered in place and without a command, before the category is even checked for support.
    if (categories == currentCommandCategories()) {
        if (completion) completion(std::nullopt);
        return;
    }
    if (!supportsCommandCategories(categories)) {
        if (completion) completion(failure(TWLErrorCode::NotAvailable));
        return;
    }
    // An emptied function marks a switch that has been answered. Dropping those here keeps the
    // list from growing with each switch.
    std::erase_if(pendingSwitches_, [](const auto& pending) { return !*pending; });
    // A missing completion becomes one that does nothing, because an empty function would count as
    // already answered.
    const auto pending = std::make_shared<TWLErrorCompletion>(
        completion ? std::move(completion) : TWLErrorCompletion([](const std::optional<platform::Error>&) {}));
    pendingSwitches_.push_back(pending);
    // Once: by the answer, or by the destructor of a camera that went first.
    const auto call = [pending](const std::optional<platform::Error>& error) {
        // The exchange empties the entry before the call, so the destructor, which does the same,
        // can't answer it a second time.
        if (auto answer = std::exchange(*pending, nullptr)) answer(error);
    };
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    if (categories == TWLCameraAvailableCommandCategory::StillsShooting) {
        return sendCamCommand(QStringLiteral("recmode"), [weak, call](const auto& error) {
            // Recorded even after an error, as in the connection step; the caller still receives
            // the error.
            if (auto self = weak.lock()) self->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::StillsShooting);
            call(error);
        });
    }
    // Live view has to end before the camera is sent to playback, so the command waits for that
    // callback.
    return endLiveViewStream([weak, call] {
        auto self = weak.lock();
        // A camera gone before "playmode" still answers its caller.
        if (!self) return call(failure(TWLErrorCode::GenericProtocolFailure));
        self->sendCamCommand(QStringLiteral("playmode"), [weak, call](const auto& error) {
            if (auto self = weak.lock()) {
                // The storages start refreshing before the new category shows, so whoever reacts
                // to it finds that already under way.
                for (const auto& storage : self->storageDevices_)
                    if (auto panasonic = std::dynamic_pointer_cast<PanasonicFileStorage>(storage)) panasonic->refreshFolders();
                // Recorded after "playmode" even without a storage list.
                self->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::FilesystemAccess);
            }
            call(error);
        });
    });
}

// ---- Not available on this camera

void PanasonicCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}
// Answers on the caller's thread before returning and sends the camera nothing, as do its
// neighbours here.
void PanasonicCamera::driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}
void PanasonicCamera::startVideoRecording(TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}
void PanasonicCamera::endVideoRecording(TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}
void PanasonicCamera::updateClockTo(const QDateTime&, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}
void PanasonicCamera::setLiveViewZoomCenterPoint(const QPointF&, TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}
// The handler isn't kept and will not be called. The caller still gets a unique token, so its code
// for adding and removing handlers works unchanged.
QString PanasonicCamera::addCameraInitiatedTransferHandler(TransferHandler) {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
// Nothing was stored under the token, so there is nothing to remove.
void PanasonicCamera::removeCameraInitiatedTransferHandlerWithToken(const QString&) {}

}  // namespace TarnwellCore
