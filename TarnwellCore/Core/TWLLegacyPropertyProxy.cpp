/*
 * Copies a property's state from the camera once in the constructor, then keeps it current through
 * two camera observers. Creation takes two steps because shared_from_this needs an owning shared
 * pointer, which does not exist until the constructor has returned. Each store into an observed
 * field sits between a will-change and a did-change call, and dependent keys extend the notice to
 * values derived from it. Writes mark the value as pending before they go to the camera, and
 * either the write's completion or a matching report clears the mark. The camera is held weakly,
 * so later uses lock it first.
 */
#include "TarnwellCore/Core/TWLLegacyPropertyProxy.h"

#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore {

namespace {

using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

// The variant must hold exactly this shared pointer type; anything else, including a pointer to a
// derived class, gives null.
ExposureValue exposureOf(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<ExposureValue>() ? v.value<ExposureValue>() : nullptr;
}

// Exposure values go through isEqual, since comparing the shared pointers would compare addresses.
// Two invalid variants count as different, so a report without a value does not trigger a
// pointless pendingValue change.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid()) return false;
    const auto ea = exposureOf(a), eb = exposureOf(b);
    if (ea || eb) return ea && eb && ea->isEqual(*eb);
    return a == b;
}

bool containsValue(const QVariantList& values, const ExposureValue& wanted) {
    for (const auto& v : values)
        if (const auto e = exposureOf(v); e && wanted && e->isEqual(*wanted)) return true;
    return false;
}

}  // namespace

TWLLegacyPropertyProxy::TWLLegacyPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLCamera>& owner,
                                               const std::shared_ptr<TWLCameraLegacyPropertyAPI>& camera, FirstText firstText,
                                               FailedSet failedSet)
    : propertyIdentifier_(identifier), failedSet_(failedSet), camera_(owner), properties_(camera) {
    localizedPropertyName_ = camera->localizedDisplayNameForProperty(identifier);
    // An empty display name is replaced here only, so propertyName_ is never empty while
    // localizedPropertyName_ can be.
    propertyName_ = localizedPropertyName_.isEmpty() ? QStringLiteral("fallback") : localizedPropertyName_;
    value_ = camera->valueForProperty(identifier);
    if (firstText == FirstText::ofProperty)
        localizedDisplayValue_ = camera->localizedDisplayValueForProperty(identifier);
    else if (value_.isValid())
        localizedDisplayValue_ = camera->localizedDisplayValueForValue(value_, identifier);
    validSettableValues_ = camera->validSettableValuesForProperty(identifier);
    setDependentKeys(QStringLiteral("localizedDisplayValue"), {QStringLiteral("value")});
    setDependentKeys(QStringLiteral("zeroValue"), {QStringLiteral("validSettableValues")});
    setDependentKeys(QStringLiteral("automaticValue"), {QStringLiteral("validSettableValues")});
}

std::shared_ptr<TWLLegacyPropertyProxy> TWLLegacyPropertyProxy::make(TWLPropertyIdentifier identifier,
                                                                    const std::shared_ptr<TWLCamera>& camera,
                                                                    const std::shared_ptr<TWLCameraLegacyPropertyAPI>& properties,
                                                                    FirstText firstText, FailedSet failedSet) {
    // The constructor is private, so make_shared cannot reach it and a plain new is used.
    std::shared_ptr<TWLLegacyPropertyProxy> proxy(new TWLLegacyPropertyProxy(identifier, camera, properties, firstText, failedSet));
    proxy->startObserving();
    return proxy;
}

TWLLegacyPropertyProxy::~TWLLegacyPropertyProxy() {
    const auto camera = properties_.lock();
    if (!camera) return;
    if (!valueToken_.isEmpty()) camera->removePropertyObserverForProperty(propertyIdentifier_, valueToken_);
    if (!settableValuesToken_.isEmpty()) camera->removeSettableValuesObserverForProperty(propertyIdentifier_, settableValuesToken_);
}

void TWLLegacyPropertyProxy::startObserving() {
    const auto camera = properties_.lock();
    if (!camera) return;
    // The observers must not own the proxy: a strong pointer in them would keep it alive, and the
    // destructor that removes them would not run.
    std::weak_ptr<TWLLegacyPropertyProxy> weak = shared_from_this();
    valueToken_ = camera->observeChangesToProperty(propertyIdentifier_, [weak](TWLPropertyIdentifier, const QVariant& value,
                                                                               const QString& text) {
        if (auto self = weak.lock()) self->setObservedValue(value, text);
    });
    settableValuesToken_ = camera->observeValidSettableValuesForProperty(propertyIdentifier_, [weak](TWLPropertyIdentifier,
                                                                                                     const QVariantList& values) {
        if (auto self = weak.lock()) self->setValidSettableValues(values);
    });
}

void TWLLegacyPropertyProxy::setObservedValue(const QVariant& value, const QString& text) {
    willChangeValue(QStringLiteral("value"));
    value_ = value;
    localizedDisplayValue_ = text;
    didChangeValue(QStringLiteral("value"));
    // Runs after the new value is stored, so whoever hears the pending value clear already reads
    // the new one. With 400 pending, a report of 200 leaves it and a report of 400 clears it.
    if (sameValue(value, pendingValue_)) setPendingValue({});
}

void TWLLegacyPropertyProxy::setValidSettableValues(const QVariantList& values) {
    willChangeValue(QStringLiteral("validSettableValues"));
    validSettableValues_ = values;
    didChangeValue(QStringLiteral("validSettableValues"));
}

void TWLLegacyPropertyProxy::setPendingValue(const QVariant& value) {
    willChangeValue(QStringLiteral("pendingValue"));
    pendingValue_ = value;
    didChangeValue(QStringLiteral("pendingValue"));
}

QVariant TWLLegacyPropertyProxy::valueForKey(const QString& key) const {
    if (key == QLatin1String("value")) return value_;
    if (key == QLatin1String("pendingValue")) return pendingValue_;
    if (key == QLatin1String("validSettableValues")) return validSettableValues_;
    if (key == QLatin1String("localizedDisplayValue")) return localizedDisplayValue_;
    if (key == QLatin1String("zeroValue")) return zeroValue();
    if (key == QLatin1String("automaticValue")) return automaticValue();
    return Observable::valueForKey(key);
}

std::shared_ptr<TWLCamera> TWLLegacyPropertyProxy::camera() const { return camera_.lock(); }

QString TWLLegacyPropertyProxy::localizedDisplayValueForValue(const QVariant& value) const {
    const auto camera = properties_.lock();
    if (!value.isValid() || !camera) return {};
    return camera->localizedDisplayValueForValue(value, propertyIdentifier_);
}

// For exposure compensation, settable values of -1, 0, +1 give 0, while +1, +2 lack a zero and
// give the first, +1. Other properties go straight to the first value, and an empty list gives an
// invalid variant.
QVariant TWLLegacyPropertyProxy::zeroValue() const {
    if (propertyIdentifier_ == TWLPropertyIdentifier::ExposureCompensation) {
        const ExposureValue zero = Exvara::TWLExposureCompensationValue::zeroEV();
        if (containsValue(validSettableValues_, zero)) return QVariant::fromValue(zero);
    }
    return validSettableValues_.isEmpty() ? QVariant() : validSettableValues_.first();
}

QVariant TWLLegacyPropertyProxy::automaticValue() const {
    if (propertyIdentifier_ != TWLPropertyIdentifier::ISOSpeed) return {};
    const ExposureValue automatic = Exvara::TWLISOValue::automaticISO();
    return containsValue(validSettableValues_, automatic) ? QVariant::fromValue(automatic) : QVariant();
}

void TWLLegacyPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback) {
    setValue(value, std::move(callback), platform::DispatchQueue::main());
}

void TWLLegacyPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) {
    // Set before the camera is looked up, so a camera that is gone takes the same path: the
    // completion then applies failedSet_ to this pending value.
    setPendingValue(value);
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    const auto camera = properties_.lock();
    std::weak_ptr<TWLLegacyPropertyProxy> weak = shared_from_this();
    // Holds the proxy weakly but the callback by value, so the caller is told the result even if
    // the proxy has been destroyed meanwhile.
    const auto completion = [weak, callback](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock(); self && (!error || self->failedSet_ == FailedSet::clearsPending)) self->setPendingValue({});
        if (callback) callback(error);
    };
    // The failure is queued rather than reported directly, so the callback does not run inside the
    // caller's own setValue call.
    if (!camera) {
        // Nothing is written; the caller still hears.
        queue->async([completion] { completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure)); });
        return;
    }
    camera->setValue(value, propertyIdentifier_, completion, queue);
}

}  // namespace TarnwellCore
