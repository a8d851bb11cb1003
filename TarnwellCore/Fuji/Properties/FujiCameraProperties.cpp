// The property state of a Fujifilm camera: the store of the values the
// camera reports, and the per-identifier property calls. Main queue.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"

namespace TarnwellCore {

namespace {
platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
}  // namespace

void FujiCamera::setPropertyStoreValue(quint16 code, quint32 raw) {
    auto it = propertyStore_.find(code);
    if (it == propertyStore_.end())
        propertyStore_.emplace(code, FujiPropertyValue(code, raw));
    else
        it->second.setValue(raw);
}

void FujiCamera::deviceDidReceivePropertyChanges(FujiPTPIPDevice&, const std::map<quint16, quint32>& changes) {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, changes] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& [code, raw] : changes) {
            self->setPropertyStoreValue(code, raw);
            if (code == rawValue(FujiPTPPropertyCode::FocusPoint)) self->noteAfPointFromCameraState(raw);
        }
    });
}

std::optional<platform::Error> FujiCamera::deviceDidReceiveCapabilitiesPayload(FujiPTPIPDevice&, const QByteArray&) {
    return std::nullopt;
}

void FujiCamera::setUpFixedPropertyValues(bool) {}

void FujiCamera::updateAvailableApertureValues(bool, TWLErrorCompletion completion) {
    if (completion) completion(std::nullopt);
}

LegacyPropertyAPIWrapper& FujiCamera::propertyAPIWrapper() {
    if (!propertyAPIWrapper_) {
        auto self = shared_from_this();
        propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(self, self);
    }
    return *propertyAPIWrapper_;
}

TWLCameraPropertyPtr FujiCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper().propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> FujiCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper().populatedPropertiesInCategory(category);
}

void FujiCamera::updateClockTo(const QDateTime&, TWLErrorCompletion completion) {
    deliverError(nullptr, completion, failure(TWLErrorCode::NotAvailable));
}

QList<TWLPropertyIdentifier> FujiCamera::knownProperties() const { return {}; }
QVariant FujiCamera::valueForProperty(TWLPropertyIdentifier) const { return {}; }
QString FujiCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier) const { return {}; }
QString FujiCamera::localizedDisplayValueForValue(const QVariant&, TWLPropertyIdentifier) const { return {}; }
QVariantList FujiCamera::validSettableValuesForProperty(TWLPropertyIdentifier) const { return {}; }
std::shared_ptr<TWLPropertyProxy> FujiCamera::proxyForProperty(TWLPropertyIdentifier) { return nullptr; }
QString FujiCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier) const { return {}; }

void FujiCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion) {
    setValue(value, identifier, std::move(completion), nullptr);
}

void FujiCamera::setValue(const QVariant&, TWLPropertyIdentifier, TWLErrorCompletion completion,
                          const platform::DispatchQueuePtr& queue) {
    deliverError(queue, completion, failure(TWLErrorCode::NotAvailable));
}

QString FujiCamera::observeChangesToProperty(TWLPropertyIdentifier, ValueObserver) { return {}; }
void FujiCamera::removePropertyObserverForProperty(TWLPropertyIdentifier, const QString&) {}
QString FujiCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier, SettableValuesObserver) { return {}; }
void FujiCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier, const QString&) {}

QByteArray FujiCamera::generateDiagnosticsReport() { return {}; }


}  // namespace TarnwellCore
