/*
 * Keeps a local copy of one camera property. create() fills the copy from the camera and then
 * subscribes, so the value getters answer from members, while display text and setValue() still go
 * to the camera. A request is remembered in pendingValue_ until the camera reports that same value
 * or the request fails; value_ changes only on a report. The camera is held weakly and the
 * callbacks hold the proxy weakly, so neither keeps the other alive through them.
 */
#include "TarnwellCore/Canon/RVEOSPropertyProxy.h"

#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "TarnwellCore/Canon/RVCanonFriendlyConstants.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"

namespace TarnwellCore {

namespace {
using ExposurePtr = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

// The parameter type upcasts to the common base pointer before wrapping. QVariant matches types
// exactly, so a variant holding a pointer to the derived class would miss the type test in
// valuesEqual().
QVariant exposure(ExposurePtr value) { return QVariant::fromValue(std::move(value)); }

// QVariantList::contains() would compare the shared pointers by address; going through
// valuesEqual() finds an equal value held in a different object.
bool contains(const QVariantList& list, const QVariant& value) {
    for (const QVariant& v : list)
        if (RVEOSPropertyProxy::valuesEqual(v, value)) return true;
    return false;
}
}  // namespace

bool RVEOSPropertyProxy::valuesEqual(const QVariant& a, const QVariant& b) {
    // One matching side is enough to enter. If the other side holds something else, value() yields
    // a null pointer and the result is false; two null pointers also count as unequal.
    if (a.metaType() == QMetaType::fromType<ExposurePtr>() || b.metaType() == QMetaType::fromType<ExposurePtr>()) {
        auto x = a.value<ExposurePtr>();
        auto y = b.value<ExposurePtr>();
        return x && y && x->isEqual(*y);
    }
    using FormatPtr = std::shared_ptr<TWLVideoFormatPropertyValue>;
    if (a.metaType() == QMetaType::fromType<FormatPtr>() || b.metaType() == QMetaType::fromType<FormatPtr>()) {
        auto x = a.value<FormatPtr>();
        auto y = b.value<FormatPtr>();
        return x && y && x->isEqual(*y);
    }
    // Two invalid variants are deliberately not equal, so an empty value never matches an empty
    // pendingValue_.
    return a.isValid() && b.isValid() && a == b;
}

std::shared_ptr<RVEOSPropertyProxy> RVEOSPropertyProxy::create(TWLPropertyIdentifier identifier, quint32 canonCode,
                                                               const std::shared_ptr<RVEOSCamera>& camera) {
    std::shared_ptr<RVEOSPropertyProxy> proxy(new RVEOSPropertyProxy(identifier, camera));
    // The name falls back in three steps: the constant's name without its prefix, the camera's
    // display name, then the identifier in hex, where 26 becomes 0x1a. The camera must not be null
    // here, as it is used unchecked.
    QString name = RVCanonFriendlyConstants::stringForPropertyCode(canonCode).value_or(QString());
    name.remove(QStringLiteral("PTPPropertyCodeEOS"));
    if (name.isEmpty()) name = camera->localizedDisplayNameForProperty(identifier);
    if (name.isEmpty()) name = QStringLiteral("0x%1").arg(rawValue(identifier), 0, 16);
    proxy->propertyName_ = name;
    proxy->localizedPropertyName_ = camera->localizedDisplayNameForProperty(identifier);
    proxy->value_ = camera->valueForProperty(identifier);
    proxy->validSettableValues_ = camera->validSettableValuesForProperty(identifier);
    // This cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns the
    // object, and the callbacks would then do nothing.
    proxy->startObserving();
    return proxy;
}

RVEOSPropertyProxy::RVEOSPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<RVEOSCamera>& camera)
    : identifier_(identifier), camera_(camera) {}

RVEOSPropertyProxy::~RVEOSPropertyProxy() {
    if (auto camera = camera_.lock()) {
        camera->removePropertyObserverForProperty(identifier_, observationToken_);
        camera->removeSettableValuesObserverForProperty(identifier_, settableValuesObservationToken_);
    }
}

void RVEOSPropertyProxy::startObserving() {
    auto camera = camera_.lock();
    if (!camera) return;
    std::weak_ptr<RVEOSPropertyProxy> weak = weak_from_this();
    observationToken_ = camera->observeChangesToProperty(identifier_, [weak](TWLPropertyIdentifier, const QVariant& value,
                                                                             const QString&) {
        auto self = weak.lock();
        if (!self) return;
        self->value_ = value;
        // A report of some other value leaves the request pending. With ISO 400 pending, a report
        // of 200 updates value_ only; a later 400 clears the request too.
        if (valuesEqual(value, self->pendingValue_)) self->pendingValue_ = QVariant();
    });
    settableValuesObservationToken_ =
        camera->observeValidSettableValuesForProperty(identifier_, [weak](TWLPropertyIdentifier, const QVariantList& values) {
            if (auto self = weak.lock()) self->validSettableValues_ = values;
        });
}

std::shared_ptr<TWLCamera> RVEOSPropertyProxy::camera() const { return camera_.lock(); }

QString RVEOSPropertyProxy::localizedDisplayValueForValue(const QVariant& value) const {
    auto camera = camera_.lock();
    return camera ? camera->localizedDisplayValueForValue(value, identifier_) : QString();
}

// Exposure compensation answers 0 EV if that is settable now. Otherwise, and for other properties,
// the first settable value stands in, or an invalid variant when the list is empty.
QVariant RVEOSPropertyProxy::zeroValue() const {
    if (identifier_ == TWLPropertyIdentifier::ExposureCompensation) {
        const QVariant zero = exposure(Exvara::TWLExposureCompensationValue::zeroEV());
        if (contains(validSettableValues_, zero)) return zero;
    }
    return validSettableValues_.isEmpty() ? QVariant() : validSettableValues_.first();
}

QVariant RVEOSPropertyProxy::automaticValue() const {
    if (identifier_ != TWLPropertyIdentifier::ISOSpeed) return {};
    const QVariant automatic = exposure(Exvara::TWLISOValue::automaticISO());
    return contains(validSettableValues_, automatic) ? automatic : QVariant();
}

void RVEOSPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback) {
    setValue(value, std::move(callback), platform::DispatchQueue::main());
}

void RVEOSPropertyProxy::setValue(const QVariant& value, TWLErrorCompletion callback,
                                  const platform::DispatchQueuePtr& callbackQueue) {
    auto camera = camera_.lock();
    if (!camera) {
        // Without its camera the proxy cannot set anything.
        TWLCameraBase::deliverError(callbackQueue, callback, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
        return;
    }
    // Set before the camera is called, so a report or failure arriving during the call finds the
    // request and can clear it.
    pendingValue_ = value;
    std::weak_ptr<RVEOSPropertyProxy> weak = weak_from_this();
    camera->setValue(
        value, identifier_,
        [weak, callback](const std::optional<platform::Error>& error) {
            // Success leaves pendingValue_ for the observer to clear. The caller's callback runs
            // even if the proxy has been destroyed meanwhile.
            auto self = weak.lock();
            if (self && error) self->pendingValue_ = QVariant();
            if (callback) callback(error);
        },
        callbackQueue);
}

}  // namespace TarnwellCore
