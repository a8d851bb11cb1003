/*
 * Implements a property whose value comes in through applyComputedValue and goes out to the
 * registered observers. That call drops repeats, stores the new value, settles any pending value
 * and only then notifies, so observers read the finished state. Requests to set or step the value
 * change nothing: they all end in one helper that delivers an error to the handler.
 */
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraVirtualProperty.h"

#include "TarnwellCore/Core/TWLCameraBase.h"
#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore {

namespace {

// Goes through deliverError rather than calling the handler here. The overloads that take no queue
// pass null for it.
void failLater(const platform::DispatchQueuePtr& queue, const TWLErrorCompletion& handler, TWLErrorCode code) {
    TWLCameraBase::deliverError(queue, handler, TWLError::errorWithTWLErrorCode(code));
}

}  // namespace

// An identifier without a localized name gives an empty display name, which
// setLocalizedDisplayName can replace later.
AdaptablePTPCameraVirtualProperty::AdaptablePTPCameraVirtualProperty(TWLPropertyIdentifier identifier,
                                                                     const std::shared_ptr<TWLCamera>& camera)
    : category_(categoryForPropertyIdentifier(identifier)),
      identifier_(identifier),
      camera_(camera),
      localizedDisplayName_(localizedDisplayNameForPropertyIdentifier(identifier).value_or(QString())) {}

// The observation gets only a weak reference to this property, so holding it does not keep the
// property alive. weak_from_this() is empty unless a shared_ptr owns the object.
std::shared_ptr<TWLCameraPropertyObservation> AdaptablePTPCameraVirtualProperty::addObserver(Observer observer) {
    return observers_.add(std::move(observer), weak_from_this());
}

void AdaptablePTPCameraVirtualProperty::removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) {
    observers_.remove(observation);
}

// The value is left unnamed because it plays no part: any value, even the current one, is answered
// with InvalidPropertyValue. The step requests answer NotAvailable instead.
void AdaptablePTPCameraVirtualProperty::setValue(const TWLPropertyValuePtr&, const platform::DispatchQueuePtr& queue,
                                                 TWLErrorCompletion handler) {
    failLater(queue, handler, TWLErrorCode::InvalidPropertyValue);
}

void AdaptablePTPCameraVirtualProperty::setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion handler) {
    setValue(value, nullptr, std::move(handler));
}

void AdaptablePTPCameraVirtualProperty::incrementValue(TWLErrorCompletion handler) {
    failLater(nullptr, handler, TWLErrorCode::NotAvailable);
}

void AdaptablePTPCameraVirtualProperty::incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue,
                                                                          TWLErrorCompletion handler) {
    failLater(queue, handler, TWLErrorCode::NotAvailable);
}

void AdaptablePTPCameraVirtualProperty::decrementValue(TWLErrorCompletion handler) {
    failLater(nullptr, handler, TWLErrorCode::NotAvailable);
}

void AdaptablePTPCameraVirtualProperty::decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue,
                                                                          TWLErrorCompletion handler) {
    failLater(queue, handler, TWLErrorCode::NotAvailable);
}

void AdaptablePTPCameraVirtualProperty::applyComputedValue(const TWLPropertyValuePtr& value) {
    if (!value && !currentValue_) return;
    if (value && currentValue_ && value->isEqual(*currentValue_)) return;
    // Stored before the test below, which has to compare the new value with the pending one.
    setCurrentValue(value);
    auto change = TWLPropertyChangeType::Value;
    // A pending value is settled when the new value reaches it or when there is no value any more.
    // With 200 pending, a computed 200 clears it and reports both changes; a computed 150 leaves
    // it pending and reports Value alone.
    if (!currentValue_ || (pendingValue_ && currentValue_->isEqual(*pendingValue_))) {
        setPendingValue(nullptr);
        change = TWLPropertyChangeType::Value | TWLPropertyChangeType::PendingValue;
    }
    observers_.notify(*this, change);
}

}  // namespace TarnwellCore
