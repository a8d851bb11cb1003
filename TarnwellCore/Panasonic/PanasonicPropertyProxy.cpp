/*
 * Mirrors one camera property in local copies, so that reading the value, its text or the settable
 * values does not go to the camera. Two observers registered with the camera feed the copies, and
 * each update is wrapped in willChangeValue and didChangeValue for whoever watches the proxy.
 * Writes go the other way: setValue records a pending value, hands the write to the camera and
 * clears the pending value on success, or earlier if the observer reports the same value. Objects
 * must come from create, because observing needs a shared pointer that already owns the proxy.
 */
#include "TarnwellCore/Panasonic/PanasonicPropertyProxy.h"

#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"

namespace TarnwellCore {

namespace {

using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

ExposureValue exposureOf(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<ExposureValue>() ? v.value<ExposureValue>() : nullptr;
}

// Exposure values are compared by content through isEqual, since comparing shared pointers would
// only tell whether both are the same object. An invalid variant equals nothing, not even another
// invalid one, so an empty pending value never counts as reached.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid()) return false;
    const auto ea = exposureOf(a), eb = exposureOf(b);
    if (ea || eb) return ea && eb && ea->isEqual(*eb);
    return a == b;
}

// A null wanted value matches nothing, and entries that are not exposure values are passed over.
bool containsValue(const QVariantList& values, const ExposureValue& wanted) {
    for (const auto& v : values)
        if (const auto e = exposureOf(v); e && wanted && e->isEqual(*wanted)) return true;
    return false;
}

}  // namespace

// The camera must not be null, as it is used at once to fill the first copies. It is held weakly
// afterwards, because the camera keeps its proxies and a strong pointer back would keep both
// alive.
PanasonicPropertyProxy::PanasonicPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<PanasonicCamera>& camera)
    : propertyIdentifier_(identifier), camera_(camera) {
    localizedPropertyName_ = camera->localizedDisplayNameForProperty(identifier);
    propertyName_ = localizedPropertyName_.isEmpty() ? QStringLiteral("fallback") : localizedPropertyName_;
    value_ = camera->valueForProperty(identifier);
    if (value_.isValid()) localizedDisplayValue_ = camera->localizedDisplayValueForValue(value_, identifier);
    validSettableValues_ = camera->validSettableValuesForProperty(identifier);
    // These three keys are derived and have no change calls of their own, so they are tied to the
    // key they are worked out from.
    setDependentKeys(QStringLiteral("localizedDisplayValue"), {QStringLiteral("value")});
    setDependentKeys(QStringLiteral("zeroValue"), {QStringLiteral("validSettableValues")});
    setDependentKeys(QStringLiteral("automaticValue"), {QStringLiteral("validSettableValues")});
}

std::shared_ptr<PanasonicPropertyProxy> PanasonicPropertyProxy::create(TWLPropertyIdentifier identifier, const std::shared_ptr<PanasonicCamera>& camera) {
    std::shared_ptr<PanasonicPropertyProxy> proxy(new PanasonicPropertyProxy(identifier, camera));
    // This can't move into the constructor: shared_from_this() throws until a shared pointer owns
    // the object. The private constructor also rules out std::make_shared above.
    proxy->startObserving();
    return proxy;
}

PanasonicPropertyProxy::~PanasonicPropertyProxy() {
    const auto camera = camera_.lock();
    if (!camera) return;
    // An empty token means that no observer was registered, so there is nothing to remove.
    if (!valueToken_.isEmpty()) camera->removePropertyObserverForProperty(propertyIdentifier_, valueToken_);
    if (!settableValuesToken_.isEmpty()) camera->removeSettableValuesObserverForProperty(propertyIdentifier_, settableValuesToken_);
}

void PanasonicPropertyProxy::startObserving() {
    const auto camera = camera_.lock();
    if (!camera) return;
    // The observers capture a weak pointer, so a registration does not keep the proxy alive and
    // its destructor can still run and remove them.
    std::weak_ptr<PanasonicPropertyProxy> weak = shared_from_this();
    valueToken_ = camera->observeChangesToProperty(propertyIdentifier_, [weak](TWLPropertyIdentifier, const QVariant& value,
                                                                               const QString& text) {
        if (auto self = weak.lock()) self->setObservedValue(value, text);
    });
    settableValuesToken_ = camera->observeValidSettableValuesForProperty(propertyIdentifier_, [weak](TWLPropertyIdentifier,
                                                                                                     const QVariantList& values) {
        if (auto self = weak.lock()) self->setValidSettableValues(values);
    });
}

// The text is stored between the two change calls, so a watcher of "value" finds both already
// matching. The pending value is dropped only if the camera reports that very value; a different
// one leaves it in place.
void PanasonicPropertyProxy::setObservedValue(const QVariant& value, const QString& text) {
    willChangeValue(QStringLiteral("value"));
    value_ = value;
    localizedDisplayValue_ = text;
    didChangeValue(QStringLiteral("value"));
    if (sameValue(value, pendingValue_)) setPendingValue({});
}

void PanasonicPropertyProxy::setValidSettableValues(const QVariantList& values) {
    willChangeValue(QStringLiteral("validSettableValues"));
    validSettableValues_ = values;
    didChangeValue(QStringLiteral("validSettableValues"));
}

// An invalid QVariant stands for nothing pending.
void PanasonicPropertyProxy::setPendingValue(const QVariant& value) {
    willChangeValue(QStringLiteral("pendingValue"));
    pendingValue_ = value;
    didChangeValue(QStringLiteral("pendingValue"));
}

// "zeroValue" and "automaticValue" are worked out from the current settable values at each read;
// unknown keys go to the base class.
QVariant PanasonicPropertyProxy::valueForKey(const QString& key) const {
    if (key == QLatin1String("value")) return value_;
    if (key == QLatin1String("pendingValue")) return pendingValue_;
    if (key == QLatin1String("validSettableValues")) return validSettableValues_;
    if (key == QLatin1String("localizedDisplayValue")) return localizedDisplayValue_;
    if (key == QLatin1String("zeroValue")) return zeroValue();
    if (key == QLatin1String("automaticValue")) return automaticValue();
    return Observable::valueForKey(key);
}

std::shared_ptr<TWLCamera> PanasonicPropertyProxy::camera() const { return camera_.lock(); }

QString PanasonicPropertyProxy::localizedDisplayValueForValue(const QVariant& value) const {
    const auto camera = camera_.lock();
    if (!value.isValid() || !camera) return {};
    return camera->localizedDisplayValueForValue(value, propertyIdentifier_);
}

// For exposure compensation this is 0 EV if the camera accepts it now. Otherwise, and for other
// properties, it is the first settable value, or an invalid variant when the list is empty.
QVariant PanasonicPropertyProxy::zeroValue() const {
    if (propertyIdentifier_ == TWLPropertyIdentifier::ExposureCompensation) {
        const ExposureValue zero = Exvara::TWLExposureCompensationValue::zeroEV();
        if (containsValue(validSettableValues_, zero)) return QVariant::fromValue(zero);
    }
    return validSettableValues_.isEmpty() ? QVariant() : validSettableValues_.first();
}

// Invalid for properties other than ISO, and for ISO while automatic is not among the settable
// values.
QVariant PanasonicPropertyProxy::automaticValue() const {
    if (propertyIdentifier_ != TWLPropertyIdentifier::ISOSpeed) return {};
    const ExposureValue automatic = Exvara::TWLISOValue::automaticISO();
    return containsValue(validSettableValues_, automatic) ? QVariant::fromValue(automatic) : QVariant();
}

void PanasonicPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback) {
    setValue(value, std::move(callback), platform::DispatchQueue::main());
}

void PanasonicPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) {
    // Set before the write starts, so watchers can show the wanted value while the camera is still
    // working.
    setPendingValue(value);
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    const auto camera = camera_.lock();
    if (!camera) {
        // Nothing is written; the caller still hears.
        if (callback) queue->async([callback] { callback(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure)); });
        return;
    }
    std::weak_ptr<PanasonicPropertyProxy> weak = shared_from_this();
    camera->setValue(value, propertyIdentifier_,
                     [weak, callback](const std::optional<platform::Error>& error) {
                         // A failed write leaves the pending value standing. The callback is
                         // called even if the proxy is gone by then.
                         if (auto self = weak.lock(); self && !error) self->setPendingValue({});
                         if (callback) callback(error);
                     },
                     queue);
}

}  // namespace TarnwellCore
