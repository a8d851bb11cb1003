/*
 * Turns raw camera values into library values for one property and sends set and step requests
 * back through the adapter. A set marks its value as pending, and that state ends when the camera
 * reports the value, the send fails or a time-out expires; a request waiting behind it is then
 * sent through the same checks. Camera updates store the new state first, then settle the pending
 * value, then notify observers. Pending state is touched on the main queue, while completions go
 * to the queue the caller chose.
 */
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraProperty.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraExposureProperty.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPLiveViewZoomLevelProperty.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapterMessageSending.h"
#include "TarnwellCore/Core/TWLExposurePropertyValue.h"
#include "TarnwellCore/Core/TWLLog.h"

#include <algorithm>

namespace TarnwellCore {

namespace {

using Change = TWLPropertyChangeType;

// Reports through the queue instead of calling the handler directly, so a caller does not get its
// completion in the middle of its own call. Without a handler nothing is queued.
void failLater(const platform::DispatchQueuePtr& queue, const TWLErrorCompletion& handler, TWLErrorCode code) {
    if (!handler) return;
    queue->async([handler, code] { handler(TWLError::errorWithTWLErrorCode(code)); });
}

// Tests raw numbers, so it depends on the numbering of the enumeration: 3 and 30 are exposure
// identifiers, 4 and 28 are not. Renumbering would make create choose a different class.
bool isExposureIdentifier(TWLPropertyIdentifier identifier) {
    const auto raw = rawValue(identifier);
    return raw <= 3 || (raw >= 29 && raw <= 32);
}

}  // namespace

// Objects have to be owned by a shared_ptr, as here, because setValue and scheduleTimeout rely on
// weak_from_this to reach the property from later callbacks.
std::shared_ptr<AdaptablePTPCameraProperty> AdaptablePTPCameraProperty::create(
    TWLPropertyIdentifier identifier, PTP::PropertyCode code, const std::shared_ptr<AdaptablePTPCamera>& camera,
    PTPAdapterPtr adapter) {
    if (isExposureIdentifier(identifier))
        return std::make_shared<AdaptablePTPCameraExposureProperty>(identifier, code, camera, std::move(adapter));
    if (identifier == TWLPropertyIdentifier::LiveViewZoomLevel)
        return std::make_shared<AdaptablePTPLiveViewZoomLevelProperty>(identifier, code, camera, std::move(adapter));
    return std::make_shared<AdaptablePTPCameraProperty>(identifier, code, camera, std::move(adapter));
}

// The camera stores its properties, so the link back to it is weak; a strong one would keep both
// alive forever. An identifier without a display name gets an empty string.
AdaptablePTPCameraProperty::AdaptablePTPCameraProperty(TWLPropertyIdentifier identifier, PTP::PropertyCode code,
                                                       const std::shared_ptr<AdaptablePTPCamera>& camera,
                                                       PTPAdapterPtr adapter)
    : category_(categoryForPropertyIdentifier(identifier)),
      identifier_(identifier),
      ptpPropertyCode_(code),
      ptpCamera_(camera),
      adapter_(std::move(adapter)),
      localizedDisplayName_(localizedDisplayNameForPropertyIdentifier(identifier).value_or(QString())) {}

// Drops a timer that is still running; its callback holds only a weak reference and does not keep
// the property alive.
AdaptablePTPCameraProperty::~AdaptablePTPCameraProperty() { cancelTimeout(); }

std::shared_ptr<TWLCamera> AdaptablePTPCameraProperty::camera() const { return ptpCamera_.lock(); }

// Null both before a first value arrives and when the adapter could not convert the latest one.
TWLPropertyValuePtr AdaptablePTPCameraProperty::currentValue() const {
    return currentPTPValue_ ? currentPTPValue_->universalValue : nullptr;
}

// The waiting request comes first, so observers see what was asked for last: with A being set and
// B waiting this is B, and it stays B when A settles and B is sent.
TWLPropertyValuePtr AdaptablePTPCameraProperty::pendingValue() const {
    return valueWaitingToBeSetAfterCurrentOperation_ ? valueWaitingToBeSetAfterCurrentOperation_->value
                                                     : currentOperationPendingValue_;
}

// A missing list and an empty one both come out empty here; hasValidSettableValues tells them
// apart.
QList<TWLPropertyValuePtr> AdaptablePTPCameraProperty::validSettableValues() const {
    QList<TWLPropertyValuePtr> values;
    if (validPTPSettableValues_)
        for (const auto& pair : *validPTPSettableValues_) values << pair.universalValue;
    return values;
}

TWLPropertyValuePtr AdaptablePTPCameraProperty::validValueMatchingCommonValue(int64_t commonValue) const {
    return firstValueMatchingCommonValue(validSettableValues(), commonValue);
}

std::shared_ptr<TWLCameraPropertyObservation> AdaptablePTPCameraProperty::addObserver(Observer observer) {
    return observers_.add(std::move(observer), weak_from_this());
}

void AdaptablePTPCameraProperty::removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) {
    observers_.remove(observation);
}

void AdaptablePTPCameraProperty::removeObserverWithToken(const QString& internalToken) {
    observers_.removeToken(internalToken);
}

void AdaptablePTPCameraProperty::notify(TWLPropertyChangeType change) { observers_.notify(*this, change); }

// ---- Setting

void AdaptablePTPCameraProperty::setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) {
    setValue(value, platform::DispatchQueue::main(), std::move(completionHandler));
}

// Checks everything before touching any state, so a refused request neither disturbs the value
// being set nor pushes out the one waiting. A null queue means the main queue.
void AdaptablePTPCameraProperty::setValue(const TWLPropertyValuePtr& value,
                                          const platform::DispatchQueuePtr& completionQueue,
                                          TWLErrorCompletion completionHandler) {
    const auto queue = completionQueue ? completionQueue : platform::DispatchQueue::main();
    const auto camera = ptpCamera_.lock();
    if (!camera) return failLater(queue, completionHandler, TWLErrorCode::NotConnected);
    if (!containsAll(valueSetType_, TWLPropertyValueSetType::Enumeration))
        return failLater(queue, completionHandler, TWLErrorCode::NotAvailable);
    const auto description = camera->propertyDescriptors().constFind(ptpPropertyCode_);
    if (description == camera->propertyDescriptors().constEnd())
        return failLater(queue, completionHandler, TWLErrorCode::NotAvailable);
    const auto setMessage = adapter_->propertySetMessage(*description);
    const auto* enumeration = setMessage ? setMessage->asEnumeration() : nullptr;
    if (!enumeration || !enumeration->setMessageAdapter)
        return failLater(queue, completionHandler, TWLErrorCode::NotAvailable);
    const ValuePair* match = nullptr;
    // The value must equal a listed one, and the raw value paired with it is what gets sent, so no
    // conversion back from library values is needed. A null value finds no match and ends as
    // InvalidPropertyValue.
    if (validPTPSettableValues_ && value) {
        for (const auto& pair : *validPTPSettableValues_) {
            if (pair.universalValue && pair.universalValue->isEqual(*value)) {
                match = &pair;
                break;
            }
        }
    }
    if (!match) return failLater(queue, completionHandler, TWLErrorCode::InvalidPropertyValue);
    // Built while match is still valid: it points into the list of valid values, which an update
    // could replace once observers are notified below.
    const auto message = enumeration->setMessageAdapter(*match->ptpValue);
    if (!message) return failLater(queue, completionHandler, TWLErrorCode::NotAvailable);

    // One set at a time: while a value is pending, the new request goes to the waiting slot and is
    // checked again when its turn comes.
    if (currentOperationPendingValue_) return setValueAfterCurrentOperation(value, queue, std::move(completionHandler));

    const auto current = currentValue();
    // Setting the value the camera already has is still sent but not marked as pending, since no
    // change would be reported to confirm it.
    if (!(current && current->isEqual(*value))) {
        // A set that left nothing pending can still have started a time-out. Left running, it
        // would clear the new pending value too early.
        cancelTimeout();
        currentOperationPendingValue_ = value;
        notify(Change::PendingValue);
    }

    std::weak_ptr<AdaptablePTPCameraProperty> weakSelf = weak_from_this();
    // Holds the property weakly, so a request under way does not keep it alive, and the caller's
    // handler is still called if it is gone. The state changes hop to the main queue and the
    // handler does not wait for them, so it may still see the old pending value.
    auto finish = [weakSelf, handler = std::move(completionHandler)](const std::optional<platform::Error>& error,
                                                                     std::optional<std::monostate>) {
            if (error) {
                // After a failure no new value will confirm the request, so the pending value is
                // dropped at once and the waiting request gets its turn.
                platform::DispatchQueue::main()->async([weakSelf] {
                    auto self = weakSelf.lock();
                    if (!self) return;
                    self->cancelTimeout();
                    self->currentOperationPendingValue_ = nullptr;
                    self->notify(Change::PendingValue);
                    self->handleCurrentOperationPendingValueCleared();
                });
            } else {
                // Acceptance alone does not settle the value. It stays pending until the camera
                // reports it, and the time-out covers the case where that report does not come.
                platform::DispatchQueue::main()->async([weakSelf] {
                    if (auto self = weakSelf.lock()) self->scheduleTimeout();
                });
            }
            if (handler) handler(error);
        };
    // A message that is not a command is refused before the call returns.
    if (message->message.type != PTP::MessageType::command)
        return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput), std::nullopt);
    sendAdapterMessage<std::monostate>(camera->ptpDevice(), adapter_->responseCodeDomain(), *message, queue,
                                       std::move(finish));
}

void AdaptablePTPCameraProperty::scheduleTimeout() {
    // Replaces (and so cancels) an earlier time-out.
    cancelTimeout();
    // Read after cancelTimeout has moved the counter on. If that made it 5, this timer fires only
    // while it is 5; a later cancel makes it 6 and the block returns early. This also stops a
    // block already queued on main, which cancelling the timer can no longer reach.
    const quint64 generation = timeoutGeneration_;
    std::weak_ptr<AdaptablePTPCameraProperty> weakSelf = weak_from_this();
    const auto fire = [weakSelf, generation] {
        auto self = weakSelf.lock();
        if (!self || self->timeoutGeneration_ != generation) return;
        // The timer has run, so its id is forgotten and a later cancelTimeout does not cancel it
        // again.
        self->timeoutTimer_ = 0;
        TWL_LOG_INFO(QStringLiteral("Pending value cleared after timeout waiting for new value."));
        self->currentOperationPendingValue_ = nullptr;
        self->notify(Change::PendingValue);
        self->handleCurrentOperationPendingValueCleared();
    };
    timeoutTimer_ = platform::Clock::shared().scheduleAfter(platform::seconds(pendingValueTimeout), [fire] {
        platform::DispatchQueue::main()->async(fire);
    });
}

// The generation moves on even when no timer is set, so a block already on its way to the main
// queue is void as well.
void AdaptablePTPCameraProperty::cancelTimeout() {
    ++timeoutGeneration_;
    if (timeoutTimer_) platform::Clock::shared().cancel(timeoutTimer_);
    timeoutTimer_ = 0;
}

// There is a single waiting slot. With A being set and B waiting, a request for C completes B with
// CancelledByUser and takes its place, while A goes on undisturbed.
void AdaptablePTPCameraProperty::setValueAfterCurrentOperation(const TWLPropertyValuePtr& value,
                                                               const platform::DispatchQueuePtr& queue,
                                                               TWLErrorCompletion handler) {
    // A request overtaken by a newer one is never sent, and hears so.
    if (valueWaitingToBeSetAfterCurrentOperation_) failLater(valueWaitingToBeSetAfterCurrentOperation_->queue,
                                                             valueWaitingToBeSetAfterCurrentOperation_->completion,
                                                             TWLErrorCode::CancelledByUser);
    valueWaitingToBeSetAfterCurrentOperation_ = PendingValueSet{QUuid::createUuid(), value, queue, std::move(handler)};
    notify(Change::PendingValue);
}

// The caller must have cleared currentOperationPendingValue_ first; otherwise setValue would put
// the request straight back into the waiting slot.
void AdaptablePTPCameraProperty::handleCurrentOperationPendingValueCleared() {
    if (!valueWaitingToBeSetAfterCurrentOperation_) {
        TWL_LOG_VERBOSE(QStringLiteral("Pending value cleared."));
        return;
    }
    auto waiting = std::move(*valueWaitingToBeSetAfterCurrentOperation_);
    // Emptied before the call, because setValue notifies observers and pendingValue would
    // otherwise read the moved-from request.
    valueWaitingToBeSetAfterCurrentOperation_.reset();
    TWL_LOG_VERBOSE(QStringLiteral("Pending value cleared - setting waiting value."));
    // Goes through all checks again, so a request whose value has since left the valid list fails
    // now with InvalidPropertyValue.
    setValue(waiting.value, waiting.queue, std::move(waiting.completion));
}

// A report of some other value leaves the pending one alone: with A pending, a report of C returns
// false and a later report of A clears it. A missing new value clears whatever is pending and
// returns true even if nothing was.
bool AdaptablePTPCameraProperty::clearPendingValueIfMatching(const TWLPropertyValuePtr& newValue) {
    if (newValue && !(currentOperationPendingValue_ && newValue->isEqual(*currentOperationPendingValue_))) return false;
    cancelTimeout();
    currentOperationPendingValue_ = nullptr;
    handleCurrentOperationPendingValueCleared();
    return true;
}

// ---- Stepping

void AdaptablePTPCameraProperty::incrementValue(TWLErrorCompletion completionHandler) {
    step(true, platform::DispatchQueue::main(), std::move(completionHandler));
}

void AdaptablePTPCameraProperty::incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                                                   TWLErrorCompletion completionHandler) {
    step(true, completionQueue, std::move(completionHandler));
}

void AdaptablePTPCameraProperty::decrementValue(TWLErrorCompletion completionHandler) {
    step(false, platform::DispatchQueue::main(), std::move(completionHandler));
}

void AdaptablePTPCameraProperty::decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                                                   TWLErrorCompletion completionHandler) {
    step(false, completionQueue, std::move(completionHandler));
}

// Sets no pending value, because the resulting value is not known beforehand; it shows up through
// the next update from the camera. Needs the Stepping set type, which applyValidSettableValues
// chooses.
void AdaptablePTPCameraProperty::step(bool increment, const platform::DispatchQueuePtr& completionQueue,
                                      TWLErrorCompletion handler) {
    const auto queue = completionQueue ? completionQueue : platform::DispatchQueue::main();
    const auto camera = ptpCamera_.lock();
    if (!camera) return failLater(queue, handler, TWLErrorCode::NotConnected);
    if (!containsAll(valueSetType_, TWLPropertyValueSetType::Stepping))
        return failLater(queue, handler, TWLErrorCode::NotAvailable);
    const auto description = camera->propertyDescriptors().constFind(ptpPropertyCode_);
    if (description == camera->propertyDescriptors().constEnd())
        return failLater(queue, handler, TWLErrorCode::NotAvailable);
    const auto setMessage = adapter_->propertySetMessage(*description);
    const auto* stepping = setMessage ? setMessage->asStepping() : nullptr;
    if (!stepping) return failLater(queue, handler, TWLErrorCode::NotAvailable);
    const auto& message = increment ? stepping->incrementMessage : stepping->decrementMessage;
    if (message.message.type != PTP::MessageType::command) {
        // Unlike the refusals above, this one reaches the handler on the calling thread before the
        // call returns.
        if (handler) handler(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput));
        return;
    }
    sendAdapterMessage<std::monostate>(
        camera->ptpDevice(), adapter_->responseCodeDomain(), message, queue,
        [handler = std::move(handler)](const std::optional<platform::Error>& error, std::optional<std::monostate>) {
            if (handler) handler(error);
        });
}

// ---- Updates from the camera

void AdaptablePTPCameraProperty::applyCurrentValue(const std::shared_ptr<BasicPTPPropertyValue>& value) {
    TWLPropertyValuePtr universal = value ? adapter_->universalValue(*value, ptpPropertyCode_) : nullptr;
    if (universal)
        currentPTPValue_ = ValuePair{value, std::move(universal)};
    else
        currentPTPValue_.reset();
}

void AdaptablePTPCameraProperty::applyValidSettableValues(
    const std::optional<QList<std::shared_ptr<BasicPTPPropertyValue>>>& values,
    const PTPPropertyDescription& description) {
    if (values) {
        QList<ValuePair> pairs;
        for (const auto& raw : *values) {
            // Null entries and values the adapter cannot convert are left out: three raw values of
            // which one has no conversion give two pairs.
            if (!raw) continue;
            if (auto universal = adapter_->universalValue(*raw, ptpPropertyCode_)) pairs.append({raw, universal});
        }
        validPTPSettableValues_ = sortedValuePairs(std::move(pairs), identifier_);
    } else {
        // No list is stored as none, not as an empty list, which keeps the two distinguishable.
        validPTPSettableValues_.reset();
    }
    auto setType = TWLPropertyValueSetType::None;
    if (const auto setMessage = adapter_->propertySetMessage(description)) {
        // Stepping wins even if a list of values exists. Enumeration needs at least one usable
        // value, so a list that converts to nothing gives None and setValue answers NotAvailable.
        if (setMessage->asStepping())
            setType = TWLPropertyValueSetType::Stepping;
        else if (validPTPSettableValues_ && !validPTPSettableValues_->isEmpty())
            setType = TWLPropertyValueSetType::Enumeration;
    }
    valueSetType_ = setType;
}

void AdaptablePTPCameraProperty::updateCurrentValue(const std::shared_ptr<BasicPTPPropertyValue>& value) {
    // The new value is stored before the pending one is settled, because a waiting request may be
    // sent from there and compares itself with the current value.
    applyCurrentValue(value);
    const bool cleared = clearPendingValueIfMatching(currentValue());
    notify(cleared ? Change::Value | Change::PendingValue : Change::Value);
}

void AdaptablePTPCameraProperty::updateValidSettableValues(
    const std::optional<QList<std::shared_ptr<BasicPTPPropertyValue>>>& values,
    const PTPPropertyDescription& description) {
    applyValidSettableValues(values, description);
    notify(Change::ValidSettableValues);
}

void AdaptablePTPCameraProperty::updateCurrentValue(
    const std::shared_ptr<BasicPTPPropertyValue>& value,
    const std::optional<QList<std::shared_ptr<BasicPTPPropertyValue>>>& validSettableValues,
    const PTPPropertyDescription& description) {
    // List and set type come first, then the value: a waiting request sent while the pending value
    // settles is then checked against the new list, not the old one.
    applyValidSettableValues(validSettableValues, description);
    applyCurrentValue(value);
    const bool cleared = clearPendingValueIfMatching(currentValue());
    notify(cleared ? Change::Value | Change::PendingValue | Change::ValidSettableValues
                   : Change::Value | Change::ValidSettableValues);
}

// ---- Ordering

QList<AdaptablePTPCameraProperty::ValuePair> AdaptablePTPCameraProperty::sortedValuePairs(
    QList<ValuePair> pairs, TWLPropertyIdentifier identifier) {
    QList<std::shared_ptr<TWLUniversalExposurePropertyValue>> exposures;
    for (const auto& pair : pairs) {
        const auto value = std::dynamic_pointer_cast<TWLExposurePropertyValue>(pair.universalValue);
        const auto exposure = value ? value->exposureValue() : nullptr;
        // A single value without an exposure value ends the sorting, and the list goes back in the
        // order it came.
        if (!exposure) return pairs;
        exposures << exposure;
    }
    if (pairs.isEmpty()) return pairs;
    // Ascending stops, except shutter speed and aperture (descending).
    const bool ascending =
        identifier != TWLPropertyIdentifier::ShutterSpeed && identifier != TWLPropertyIdentifier::Aperture;
    // Sorts positions instead of pairs, since exposures and pairs run in parallel and the
    // comparison needs only the former.
    QList<qsizetype> order(pairs.size());
    std::iota(order.begin(), order.end(), 0);
    // A strict weak order: equal stops (and values of different kinds) are
    // never "before" each other, so the stable sort keeps their order.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const auto& x = *exposures[a];
        const auto& y = *exposures[b];
        // Values without a determinate exposure come before the others, in both directions.
        if (!x.isDeterminate()) return y.isDeterminate();
        if (!y.isDeterminate()) return false;
        const auto d = y.stopsDifferenceFrom(x);
        if (!d || d->isZero()) return false;
        // Here d is how far y lies from x. With x at 1 stop and y at 3, d is +2: ascending gives
        // true and x comes first, descending gives false, and the swapped call with -2 puts y
        // first.
        return d->isNegative() != ascending;
    });
    QList<ValuePair> sorted;
    sorted.reserve(pairs.size());
    for (auto i : order) sorted << pairs[i];
    return sorted;
}

}  // namespace TarnwellCore
