/*
 * Mirrors one camera property in memory. The constructor reads the name, value and settable values
 * once, and two camera observers then keep the value and the settable list current. A value passed
 * to setValue() is held as pending until the camera reports an equal one or the set fails. The
 * camera is held weakly, so each later use locks it first, and the observers hold the proxy weakly
 * in turn.
 */
#include "TarnwellCore/Nikon/TWLNikonPropertyProxy.h"

#include "TarnwellCore/Nikon/TWLNikonCamera.h"

#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"

namespace TarnwellCore {

namespace {
// Exposure values sit in the variants as shared pointers, so they are compared through isEqual()
// and two separate objects can match. A null pointer on either side means different, even when
// both are null. Other types use QVariant's own comparison.
bool sameValue(const QVariant& a, const QVariant& b) {
    using ExposurePtr = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
    if (a.canConvert<ExposurePtr>() && b.canConvert<ExposurePtr>()) {
        const auto x = a.value<ExposurePtr>(), y = b.value<ExposurePtr>();
        return x && y && x->isEqual(*y);
    }
    return a == b;
}
QVariant exposure(const std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>& v) { return QVariant::fromValue(v); }
}  // namespace

TWLNikonPropertyProxy::TWLNikonPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLNikonCamera>& camera)
    : camera_(camera), identifier_(identifier) {
    // The camera is used here without a check, so it must not be null.
    name_ = camera->localizedDisplayNameForProperty(identifier);
    value_ = camera->valueForProperty(identifier);
    validSettableValues_ = camera->validSettableValuesForProperty(identifier);
}

std::shared_ptr<TWLNikonPropertyProxy> TWLNikonPropertyProxy::create(TWLPropertyIdentifier identifier,
                                                                     const std::shared_ptr<TWLNikonCamera>& camera) {
    std::shared_ptr<TWLNikonPropertyProxy> proxy(new TWLNikonPropertyProxy(identifier, camera));
    // Runs after construction because weak_from_this() yields an empty pointer until a shared_ptr
    // owns the object.
    proxy->setupObservations();
    return proxy;
}

TWLNikonPropertyProxy::~TWLNikonPropertyProxy() {
    if (auto camera = camera_.lock()) {
        camera->removePropertyObserverForProperty(identifier_, observationToken_);
        camera->removeSettableValuesObserverForProperty(identifier_, settableValuesObservationToken_);
    }
}

void TWLNikonPropertyProxy::setupObservations() {
    auto camera = camera_.lock();
    if (!camera) return;
    std::weak_ptr<TWLNikonPropertyProxy> weak = weak_from_this();
    observationToken_ = camera->observeChangesToProperty(identifier_, [weak](TWLPropertyIdentifier, const QVariant& value, const QString&) {
        auto self = weak.lock();
        if (!self) return;
        self->value_ = value;
        // A report of some other value leaves the pending one in place, for instance when the
        // camera still announces an older setting.
        if (sameValue(value, self->pendingValue_)) self->pendingValue_ = QVariant();
    });
    settableValuesObservationToken_ =
        camera->observeValidSettableValuesForProperty(identifier_, [weak](TWLPropertyIdentifier, const QVariantList& values) {
            if (auto self = weak.lock()) self->validSettableValues_ = values;
        });
}

std::shared_ptr<TWLCamera> TWLNikonPropertyProxy::camera() const { return camera_.lock(); }

QString TWLNikonPropertyProxy::localizedDisplayValue() const { return localizedDisplayValueForValue(value_); }

QString TWLNikonPropertyProxy::localizedDisplayValueForValue(const QVariant& value) const {
    const auto camera = camera_.lock();
    return camera ? camera->localizedDisplayValueForValue(value, identifier_) : QString();
}

QVariant TWLNikonPropertyProxy::automaticValue() const {
    // Only the property with raw identifier 0 has an automatic value, and only while the settable
    // list contains it.
    if (rawValue(identifier_) != 0) return {};
    const QVariant automatic = exposure(Exvara::TWLISOValue::automaticISO());
    for (const QVariant& v : validSettableValues_)
        if (sameValue(v, automatic)) return automatic;
    return {};
}

QVariant TWLNikonPropertyProxy::zeroValue() const {
    // For raw identifier 3 the zero is 0 EV if the camera offers it. Otherwise the first settable
    // value stands in, and an empty list gives an invalid variant.
    if (rawValue(identifier_) == 3) {
        const QVariant zero = exposure(Exvara::TWLExposureCompensationValue::zeroEV());
        for (const QVariant& v : validSettableValues_)
            if (sameValue(v, zero)) return zero;
    }
    return validSettableValues_.isEmpty() ? QVariant() : validSettableValues_.first();
}

void TWLNikonPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback) {
    setValue(value, std::move(callback), platform::DispatchQueue::main());
}

void TWLNikonPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback,
                                     const platform::DispatchQueuePtr& callbackQueue) {
    auto camera = camera_.lock();
    // Recorded before the call, so a report that arrives during it already finds the value to
    // clear.
    pendingValue_ = value;
    if (!camera) return;
    std::weak_ptr<TWLNikonPropertyProxy> weak = weak_from_this();
    camera->setValue(
        value, identifier_,
        [weak, callback](const std::optional<platform::Error>& error) {
            // Success does not clear the pending value; that waits for the observer to see the
            // camera report it.
            if (error)
                if (auto self = weak.lock()) self->pendingValue_ = QVariant();
            if (callback) callback(error);
        },
        callbackQueue);
}

}  // namespace TarnwellCore
