/*
 * Mirrors one camera property in cached members, so that reading it needs no request. The
 * constructor takes a first snapshot from the camera, and the observers added by
 * setupObservations() then overwrite the value and the settable list as the camera reports
 * changes. A write goes the other way: setValue() records a pending value and hands the request to
 * the camera, and either a matching report or an error clears that pending value. The camera is
 * held weakly, so each use locks it first and has an answer ready for when it is gone.
 */
#include "TarnwellCore/Sony/TWLSonyCameraPropertyProxy.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"

namespace TarnwellCore {

namespace {

// Exposure values are compared by isEqual() and not as raw variants; if just one side is an
// exposure value, the two differ. An invalid variant matches nothing, not even another invalid
// one, so an unset pending value is never taken as reached.
bool sameValue(const QVariant& a, const QVariant& b) {
    const auto ea = TWLSonyValueInterop::exposureValue(a);
    const auto eb = TWLSonyValueInterop::exposureValue(b);
    if (ea || eb) return ea && eb && ea->isEqual(*eb);
    return a.isValid() && a == b;
}

bool containsValue(const QVariantList& values, const QVariant& wanted) {
    for (const QVariant& v : values)
        if (sameValue(v, wanted)) return true;
    return false;
}

}  // namespace

std::shared_ptr<TWLSonyCameraPropertyProxy> TWLSonyCameraPropertyProxy::create(TWLPropertyIdentifier identifier,
                                                                               const std::shared_ptr<TWLSonyCamera>& camera) {
    std::shared_ptr<TWLSonyCameraPropertyProxy> proxy(new TWLSonyCameraPropertyProxy(identifier, camera));
    // Observers are added after construction because weak_from_this() is still empty inside the
    // constructor, and the callbacks would then never find the proxy.
    proxy->setupObservations();
    return proxy;
}

TWLSonyCameraPropertyProxy::TWLSonyCameraPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLSonyCamera>& camera)
    : camera_(camera), identifier_(identifier) {
    value_ = camera->valueForProperty(identifier);
    validSettableValues_ = camera->validSettableValuesForProperty(identifier);
    propertyName_ = TWLSonyCamera::sonyPropertyFromUniversalProperty(identifier);
    localizedPropertyName_ = camera->localizedDisplayNameForProperty(identifier);
}

TWLSonyCameraPropertyProxy::~TWLSonyCameraPropertyProxy() {
    // If the camera is already gone, there is no observer list left to clean up.
    if (auto camera = camera_.lock()) {
        camera->removePropertyObserverForProperty(identifier_, observationToken_);
        camera->removeSettableValuesObserverForProperty(identifier_, settableValuesObservationToken_);
    }
}

void TWLSonyCameraPropertyProxy::setupObservations() {
    auto camera = camera_.lock();
    if (!camera) return;
    // The callbacks hold the proxy weakly, so an observer stored by the camera does not keep the
    // proxy alive.
    std::weak_ptr<TWLSonyCameraPropertyProxy> weak = weak_from_this();
    observationToken_ = camera->observeChangesToProperty(identifier_, [weak](TWLPropertyIdentifier, const QVariant& value, const QString&) {
        auto self = weak.lock();
        if (!self) return;
        self->value_ = value;
        // Only a report of the wanted value ends the wait. With 400 pending, a report of 200
        // updates value_ and leaves 400 pending; a report of 400 clears it.
        if (sameValue(value, self->pendingValue_)) self->pendingValue_ = QVariant();
    });
    settableValuesObservationToken_ =
        camera->observeValidSettableValuesForProperty(identifier_, [weak](TWLPropertyIdentifier, const QVariantList& values) {
            if (auto self = weak.lock()) self->validSettableValues_ = values;
        });
}

std::shared_ptr<TWLCamera> TWLSonyCameraPropertyProxy::camera() const { return camera_.lock(); }

QString TWLSonyCameraPropertyProxy::localizedDisplayValue() const { return localizedDisplayValueForValue(value_); }

QString TWLSonyCameraPropertyProxy::localizedDisplayValueForValue(const QVariant& value) const {
    auto camera = camera_.lock();
    return camera ? camera->localizedDisplayValueForValue(value, identifier_) : QString();
}

QVariant TWLSonyCameraPropertyProxy::zeroValue() const {
    if (identifier_ == TWLPropertyIdentifier::ExposureCompensation) {
        const QVariant zero = TWLSonyValueInterop::variant(Exvara::TWLExposureCompensationValue::zeroEV());
        if (containsValue(validSettableValues_, zero)) return zero;
    }
    // Other properties, and a compensation list without 0 EV, fall back to the first settable
    // value, or to an invalid variant when the list is empty.
    return validSettableValues_.isEmpty() ? QVariant() : validSettableValues_.first();
}

QVariant TWLSonyCameraPropertyProxy::automaticValue() const {
    if (identifier_ != TWLPropertyIdentifier::ISOSpeed) return {};
    const QVariant automatic = TWLSonyValueInterop::variant(Exvara::TWLISOValue::automaticISO());
    // Automatic ISO is offered only while the camera lists it as settable.
    return containsValue(validSettableValues_, automatic) ? automatic : QVariant();
}

void TWLSonyCameraPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback) {
    setValue(value, std::move(callback), platform::DispatchQueue::main());
}

void TWLSonyCameraPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback,
                                          const platform::DispatchQueuePtr& callbackQueue) {
    auto camera = camera_.lock();
    if (!camera) return TWLCameraBase::deliverError(callbackQueue, callback, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
    // Set before the request goes out, so that a change report arriving ahead of the answer can
    // already clear it.
    pendingValue_ = value;
    std::weak_ptr<TWLSonyCameraPropertyProxy> weak = weak_from_this();
    // The pending value is the proxy's (main queue); the caller hears on its queue.
    camera->setValue(
        value, identifier_,
        [weak, callback, callbackQueue](const std::optional<platform::Error>& error) {
            // Success leaves the pending value in place, since the observer clears it once the
            // camera reports the new value.
            if (auto self = weak.lock(); self && error) self->pendingValue_ = QVariant();
            TWLCameraBase::deliverError(callbackQueue, callback, error);
        },
        platform::DispatchQueue::main());
}

bool TWLSonyCameraPropertyProxy::isEqual(const TWLPropertyProxy& other) const {
    const auto* o = dynamic_cast<const TWLSonyCameraPropertyProxy*>(&other);
    return o && o->identifier_ == identifier_;
}

}  // namespace TarnwellCore
