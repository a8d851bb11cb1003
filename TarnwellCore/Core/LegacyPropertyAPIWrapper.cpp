/*
 * Holds a camera's property objects and hands them out by identifier or by category. Lookups go
 * through propertyWithIdentifier, which creates an object once and stores it, so later calls and
 * mirroring changes reach the same object.
 */
#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"

namespace TarnwellCore {

LegacyPropertyAPIWrapper::LegacyPropertyAPIWrapper(std::weak_ptr<TWLCamera> camera,
                                                   std::weak_ptr<TWLCameraLegacyPropertyAPI> provider)
    : camera_(std::move(camera)), provider_(std::move(provider)) {
    knownPropertiesDidChange();
}

void LegacyPropertyAPIWrapper::knownPropertiesDidChange() {
    auto provider = provider_.lock();
    knownPropertyIdentifiers_ = provider ? provider->knownProperties() : QList<TWLPropertyIdentifier>{};
}

TWLCameraPropertyPtr LegacyPropertyAPIWrapper::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    for (const auto& [id, property] : propertyStorage_)
        if (id == identifier) return property;
    auto property = LegacyPropertyWrapper::create(identifier, camera_, provider_);
    // create starts with the identifier as its own underlying one, so a video exposure property
    // needs the next call to switch at once if the camera already mirrors.
    property->updateUnderlyingIdentifier(false);
    propertyStorage_.append({identifier, property});
    return property;
}

QList<TWLCameraPropertyPtr> LegacyPropertyAPIWrapper::populatedPropertiesInCategory(TWLPropertyCategory category) {
    QList<TWLCameraPropertyPtr> out;
    for (TWLPropertyIdentifier id : TWLPropertyIdentifierAllCases()) {
        if (categoryForPropertyIdentifier(id) != category) continue;
        // This creates and stores a property even for an identifier that then turns out to have no
        // value.
        auto property = propertyWithIdentifier(id);
        if (property->currentValue()) out.append(property);
    }
    return out;
}

void LegacyPropertyAPIWrapper::propertyProviderDidChangeExposurePropertyMirroringState() {
    for (const auto& [id, property] : propertyStorage_) property->updateUnderlyingIdentifier(true);
}

}  // namespace TarnwellCore
