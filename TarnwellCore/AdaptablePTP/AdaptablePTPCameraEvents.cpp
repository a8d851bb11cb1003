// PTP events, the in-camera buffer and the camera-initiated transfers they lead to.
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInititatedTransfer.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/AssertOn.h"

#include <QStringList>
#include <QUuid>

namespace TarnwellCore {

namespace {

// Turns PTP events and in-camera buffer changes into camera-initiated transfers and offers them to
// registered handlers. Events are routed by codes that the adapter supplies; an added object or a
// ready buffer leads to an object-info request, and a good answer leads to an offer. One transfer
// is current at a time, so a new offer, a matching removal or a buffer with nothing to fetch
// invalidates the one before. A completed transfer schedules a property refresh that ends in a
// forced buffer check, which can start the next transfer. The buffer check and the completion both
// assert that they run on the main queue.
QString numberList(const QList<quint32>& values) {
    QStringList items;
    for (auto v : values) items << QString::number(v);
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

// How an object-information request failed.
enum class Failure { none, transport, unexpectedResponse, parse };

// Order matters here. No error but no info counts as an unexpected response, and so does an error
// that carries a response code, since the device did answer. A generic protocol failure without
// such a code is a parse failure, and what remains is transport. Callers rely on this split for
// retries and log texts.
Failure failureOf(const std::optional<platform::Error>& error, const std::optional<PTP::ObjectInfo>& info) {
    if (!error) return info ? Failure::none : Failure::unexpectedResponse;
    if (error->userInfo.contains(QLatin1String(TWLPTPResponseCodeKey))) return Failure::unexpectedResponse;
    if (error->domain == TWLError::domain() && error->code == int(TWLErrorCode::GenericProtocolFailure))
        return Failure::parse;
    return Failure::transport;
}

QString describe(const std::optional<platform::Error>& error) {
    return error ? error->localizedDescription() : QStringLiteral("(none)");
}

}  // namespace

void AdaptablePTPCamera::deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>& messages) {
    QList<PTP::Message<PTP::EventCode>> events;
    QList<quint32> codes;
    for (const auto& m : messages) {
        // Other message types and command 0x4000 are dropped before logging, so they reach neither
        // the log line nor handleEvents.
        if (m.type() != TWLPTPMessage::typeEvent || m.command() == 0x4000) continue;
        // Missing parameters become an empty list, so the adapter's parameter functions must cope
        // with having no entries.
        events.append({PTP::MessageType::event, PTP::EventCode(m.command()), m.parameters().value_or(QList<quint32>()),
                       m.dataPhase()});
        codes << m.command();
    }
    TWL_LOG_VERBOSE(QStringLiteral("Got events: %1").arg(numberList(codes)));
    handleEvents(events);
}

// Tests the codes in a fixed order and stops at the first match, so a code that an adapter used
// for two roles would be handled in the earlier one. The optional event adapters may be absent, in
// which case their branch is skipped. It is also called again from handleObjectRemovedEvent with a
// substituted event.
void AdaptablePTPCamera::handleEvents(const QList<PTP::Message<PTP::EventCode>>& events) {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    for (const auto& event : events) {
        const auto& adapter = ptpAdapter_;
        const auto code = event.identifier;
        if (code == adapter->propertyChangedEventCode()) {
            threadSafeHandleGenericPropertiesUpdatedEvent();
        } else if (const auto added = adapter->objectAddedEventAdapter(); added && added->eventCode == code) {
            // The handle is missing either when the adapter has no parameter function or when that
            // function finds no handle in the parameters; both end in the error log and the event
            // is dropped.
            const auto handle = added->adaptParameters ? added->adaptParameters(event.parameters) : std::nullopt;
            if (!handle)
                TWL_LOG_ERROR(QStringLiteral("Got object added event, but no object handle."));
            else
                handleObjectAddedEvent(*handle);
        } else if (const auto shot = adapter->shotTakenEventAdapter(); shot && shot->eventCode == code) {
            TWL_LOG_VERBOSE(QStringLiteral("Shot taken!"));
        } else if (const auto removed = adapter->objectRemovedEventAdapter(); removed && removed->eventCode == code) {
            const auto handle = removed->adaptParameters ? removed->adaptParameters(event.parameters) : std::nullopt;
            if (!handle)
                TWL_LOG_ERROR(QStringLiteral("Got object removed event, but no object handle."));
            else
                platform::DispatchQueue::main()->async([weak, handle = *handle] {
                    // The removal is handled later on the main queue, so the camera may be gone by
                    // then; the weak pointer turns that case into a no-op.
                    if (auto self = weak.lock()) self->handleObjectRemovedEvent(handle);
                });
        } else {
            // The code is padded to four hex digits, so 0xC1 is logged as 0x00c1.
            TWL_LOG_INFO(QStringLiteral("Got event code we don't know how to handle: 0x%1, with parameters: %2")
                             .arg(code.rawValue, 4, 16, QLatin1Char('0'))
                             .arg(numberList(event.parameters)));
        }
    }
}

// The count is of repeats, not of requests: the callers here pass 1, which allows two requests at
// most. The callback gets the outcome of the last request and still runs if the camera object has
// been released, so callers must check their own weak pointer.
void AdaptablePTPCamera::requestObjectInfo(PTP::ObjectHandle handle, int attemptsLeft,
                                           std::function<void(const std::optional<platform::Error>& error,
                                                              std::optional<PTP::ObjectInfo> info)> then) {
    const auto message = ptpAdapter_->objectInfoMessage(handle);
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    sendAdapterMessage<PTP::ObjectInfo>(
        ptpDevice_, ptpAdapter_->responseCodeDomain(), message, platform::DispatchQueue::main(),
        [weak, handle, attemptsLeft, then](const std::optional<platform::Error>& error, std::optional<PTP::ObjectInfo> info) {
            // A camera that stumbles once (busy, a lost answer) is asked again.
            const auto failure = failureOf(error, info);
            // A parse failure is not repeated, because the data did arrive. With 1 attempt left, a
            // first transport failure sends again with 0 left, and a second failure goes to the
            // callback. A camera that is gone or disconnected is not asked again, and the failure
            // is passed on at once.
            if (failure != Failure::none && failure != Failure::parse && attemptsLeft > 0)
                if (auto self = weak.lock())
                    if (self->connected()) return self->requestObjectInfo(handle, attemptsLeft - 1, then);
            then(error, info);
        });
}

void AdaptablePTPCamera::handleObjectAddedEvent(PTP::ObjectHandle handle) {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    requestObjectInfo(handle, 1, [weak, handle](const std::optional<platform::Error>& error,
                                                std::optional<PTP::ObjectInfo> info) {
        // Past this switch the info is known to be present, which is what makes the dereferences
        // below valid.
        switch (failureOf(error, info)) {
        case Failure::parse:
            return TWL_LOG_ERROR(QStringLiteral("Got error trying to parse object info after object added event: %1")
                                     .arg(describe(error)));
        case Failure::transport:
            return TWL_LOG_ERROR(QStringLiteral("Got error trying to get object info after object added event: %1")
                                     .arg(describe(error)));
        case Failure::unexpectedResponse:
            return TWL_LOG_ERROR(QStringLiteral("Got unexpected response trying to get object info: %1").arg(describe(error)));
        case Failure::none:
            break;
        }
        auto self = weak.lock();
        if (!self) return;
        const auto disposition = self->ptpAdapter_->objectAddedDisposition(handle, *info);
        // Nothing is offered when the adapter gives no disposition or when the image stays on the
        // camera only.
        if (!disposition || disposition->first == PTPImageDestination::cameraOnly) return;
        // Both sources must agree: the object's own disposition and the destination read from the
        // current properties. If the object says hostOnly but the properties give another
        // destination, the flag is false and the host's copy is not treated as the sole one.
        const bool onlyDestination = disposition->first == PTPImageDestination::hostOnly &&
                                     self->ptpAdapter_->imageDestination(self->propertyDescriptors_) ==
                                         PTPImageDestination::hostOnly;
        self->offerCameraInitiatedTransfer(handle, *info, onlyDestination, disposition->second);
    });
}

// The adapter decides what a removal means. It can end the current transfer, or it can stand for
// another event, which then takes the normal route; a replacement with the object-added code would
// lead to an object-info request. Other actions are ignored.
void AdaptablePTPCamera::handleObjectRemovedEvent(PTP::ObjectHandle handle) {
    const auto action = ptpAdapter_->objectRemovalAction(handle);
    if (std::holds_alternative<PTPObjectRemovalAction::InvalidateLastInitiatedTransfer>(action.action)) {
        invalidateLastInitiatedTransfer();
    } else if (const auto* handle = std::get_if<PTPObjectRemovalAction::HandleEvent>(&action.action)) {
        handleEvents({handle->event});
    }
}

void AdaptablePTPCamera::invalidateLastInitiatedTransfer() {
    // Handlers may still hold the shared pointer, so the transfer is marked invalid before this
    // reference is dropped. Dropping it alone would leave them with a transfer that looks usable.
    if (lastInitiatedTransfer_) lastInitiatedTransfer_->setIsValid(false);
    lastInitiatedTransfer_.reset();
    lastInitiatedTransferDelivered_ = false;
}

// Reads the value from the stored descriptors, so these must be updated before the call. A change
// to a property other than the adapter's buffer property returns early, even when forced.
void AdaptablePTPCamera::checkInCameraMemoryState(PTP::PropertyCode changedCode, bool force) {
    const auto adapter = ptpAdapter_->inCameraBufferStateAdapter();
    if (!adapter || adapter->propertyCode != changedCode || !adapter->adaptValue) return;
    const auto it = propertyDescriptors_.constFind(changedCode);
    if (it == propertyDescriptors_.constEnd() || !it->currentValue) return;
    const auto state = adapter->adaptValue(*it->currentValue);
    // The adapted value may hold something other than a buffer state; then the remembered state
    // and the current transfer stay as they are.
    if (const auto* s = std::get_if<PTPInCameraBufferState>(&state)) handleInCameraMemoryStateUpdate(*s, force);
}

void AdaptablePTPCamera::handleInCameraMemoryStateUpdate(const PTPInCameraBufferState& state, bool force) {
    platform::assertOnMain();
    // Repeated identical states are ignored so that they don't restart work. The forced check
    // after a transfer needs the exception: if the camera reports ready with depth 1 before and
    // after, the equal state must still be able to start the next transfer.
    if (lastInCameraMemoryState_ && *lastInCameraMemoryState_ == state && !force) return;
    lastInCameraMemoryState_ = state;
    // The preparing flag covers the time between asking for object info and having a transfer.
    // Without it, a buffer change in that gap would start a second request.
    const bool active =
        isPreparingNewCameraInitiatedTransfer_ || (lastInitiatedTransfer_ && lastInitiatedTransfer_->isValid());
    // Both conditions are needed: ready with depth 0 and not ready with depth 3 each count as no
    // transfer wanted, while ready with depth 1 does.
    const bool want = state.isReadyForTransfer && state.bufferDepth > 0;
    TWL_LOG_VERBOSE(QStringLiteral("Acting on buffer state (forced: %1): ready %2, depth %3")
                        .arg(force ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(state.isReadyForTransfer ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(state.bufferDepth));
    if (!want) {
        TWL_LOG_VERBOSE(QStringLiteral("No longer want a transfer, invalidating."));
        invalidateLastInitiatedTransfer();
    } else if (!active) {
        TWL_LOG_VERBOSE(QStringLiteral("We want a transfer, and there's nothing in-progress. Let's go!"));
        initiateNewCameraInitiatedTransfer();
    } else {
        TWL_LOG_VERBOSE(QStringLiteral("We want a transfer, but there's already an active one. Bailing."));
    }
}

void AdaptablePTPCamera::initiateNewCameraInitiatedTransfer() {
    invalidateLastInitiatedTransfer();
    const auto handle = ptpAdapter_->inCameraBufferObjectHandle();
    // Set before the request goes out, so that a buffer update arriving before the answer counts
    // as active work.
    isPreparingNewCameraInitiatedTransfer_ = true;
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    requestObjectInfo(handle, 1, [weak, handle](const std::optional<platform::Error>& error,
                                                std::optional<PTP::ObjectInfo> info) {
        auto self = weak.lock();
        // Cleared ahead of the switch because several failures return from it. A flag left set
        // would make later buffer updates believe a transfer is still being prepared.
        if (self) self->isPreparingNewCameraInitiatedTransfer_ = false;
        switch (failureOf(error, info)) {
        case Failure::parse:
            return TWL_LOG_ERROR(
                QStringLiteral("Got error trying to parse object info after buffer fill: %1").arg(describe(error)));
        case Failure::transport:
            TWL_LOG_ERROR(QStringLiteral("Got error trying to get object info after buffer fill: %1").arg(describe(error)));
            if (self) self->invalidateLastInitiatedTransfer();
            return;
        case Failure::unexpectedResponse:
            return TWL_LOG_ERROR(QStringLiteral("Got unexpected response trying to get object info: %1").arg(describe(error)));
        case Failure::none:
            break;
        }
        if (!self) return;
        // The first flag is negated below. With a hostOnly destination, a flag of false gives a
        // sole destination of true, and a flag of true gives false.
        const auto [notOnlyDestination, clearsBuffer] = self->ptpAdapter_->bufferedImageFlags(*info);
        const bool onlyDestination =
            self->ptpAdapter_->imageDestination(self->propertyDescriptors_) == PTPImageDestination::hostOnly &&
            !notOnlyDestination;
        self->offerCameraInitiatedTransfer(handle, *info, onlyDestination, clearsBuffer);
    });
}

void AdaptablePTPCamera::offerCameraInitiatedTransfer(PTP::ObjectHandle handle, const PTP::ObjectInfo& info,
                                                      bool isOnlyDestinationForImage, bool executionRequiredToClearBuffer) {
    // The old transfer is invalidated before the new one is created, so if creation yields null
    // there is no current transfer at all.
    invalidateLastInitiatedTransfer();
    auto transfer = AdaptablePTPCameraInititatedTransfer::create(handle, info, isOnlyDestinationForImage,
                                                                 executionRequiredToClearBuffer, ptpAdapter_, ptpDevice_,
                                                                 shared_from_this());
    if (!transfer) return;
    lastInitiatedTransfer_ = transfer;
    // With no handler yet the request is kept and offered to the first one that registers.
    lastInitiatedTransferDelivered_ = !initiatedTransferHandlerStorage_.isEmpty();
    // The loop runs over a copy, so the iteration doesn't depend on the storage staying unchanged
    // while handlers run.
    const auto handlers = initiatedTransferHandlerStorage_;
    for (const auto& handler : handlers)
        if (handler) handler(transfer);
}

// The token is returned at once, but the handler is stored later on the main queue. Removal takes
// the same queue, so removing right after adding depends on that order.
QString AdaptablePTPCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, token, handler] {
        auto self = weak.lock();
        if (!self) return;
        self->initiatedTransferHandlerStorage_.insert(token, handler);
        auto kept = self->lastInitiatedTransfer_;
        // A kept transfer goes to the first late handler only. Setting the delivered flag before
        // the call stops the next one that registers from getting the same transfer.
        if (kept && kept->isValid() && !self->lastInitiatedTransferDelivered_) {
            self->lastInitiatedTransferDelivered_ = true;
            if (handler) handler(kept);
        }
    });
    return token;
}

void AdaptablePTPCamera::removeCameraInitiatedTransferHandlerWithToken(const QString& token) {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, token] {
        if (auto self = weak.lock()) self->initiatedTransferHandlerStorage_.remove(token);
    });
}

void AdaptablePTPCamera::cameraInitiatedTransferDidComplete(
    const std::shared_ptr<AdaptablePTPCameraInititatedTransfer>& transfer) {
    platform::assertOnMain();
    transfer->setIsValid(false);
    // A newer offer may have replaced this transfer while it ran; the comparison keeps its
    // completion from discarding the newer one.
    if (lastInitiatedTransfer_ == transfer) {
        lastInitiatedTransfer_.reset();
        lastInitiatedTransferDelivered_ = false;
    }
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    // A pending refresh is cancelled first, so completions in quick succession lead to one
    // refresh, counted from the last of them.
    if (refreshTimer_) platform::Clock::shared().cancel(refreshTimer_);
    refreshTimer_ = platform::Clock::shared().scheduleAfter(platform::seconds(postTransferRefreshDelay), [weak] {
        platform::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // Zero means that no refresh is pending; without this reset, the next completion would
            // try to cancel a timer that has already fired.
            self->refreshTimer_ = 0;
            self->refreshPropertiesAndForceInCameraMemoryCheck();
        });
    });
}

void AdaptablePTPCamera::refreshPropertiesAndForceInCameraMemoryCheck() {
    std::weak_ptr<AdaptablePTPCamera> weak = weak_from_this();
    // The check runs whether or not the refresh succeeds. After a failed request it works from the
    // descriptors already stored, and it does nothing once the camera is disconnected.
    auto forcedCheck = [weak] {
        auto self = weak.lock();
        if (!self || !self->connected()) return;
        if (const auto adapter = self->ptpAdapter_->inCameraBufferStateAdapter())
            self->checkInCameraMemoryState(adapter->propertyCode, true);
    };
    const auto message = ptpAdapter_->allPropertyDescriptionsMessage();
    if (!connected() || !message) return forcedCheck();
    send<QList<PTPPropertyDescription>>(*message, [weak, forcedCheck](const std::optional<platform::Error>& error,
                                                                      std::optional<QList<PTPPropertyDescription>> d) {
        // New descriptors are stored before the forced check, which reads the buffer state from
        // them; the other order would act on the old state.
        if (auto self = weak.lock())
            if (!error && d) self->handleUpdatedPropertyDescriptions(*d);
        forcedCheck();
    });
}

void AdaptablePTPCamera::resetTransferState() {
    // Forgetting the last state means the next buffer report is acted on even if it equals the one
    // before the reset.
    lastInCameraMemoryState_.reset();
    isPreparingNewCameraInitiatedTransfer_ = false;
    invalidateLastInitiatedTransfer();
}

}  // namespace TarnwellCore
