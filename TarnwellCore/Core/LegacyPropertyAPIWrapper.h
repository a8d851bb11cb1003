#pragma once
// The property objects of a camera that offers the older per-identifier
// property calls. Main thread.

#include "TarnwellCore/Core/LegacyPropertyWrapper.h"

namespace TarnwellCore {

// The camera's property objects, one per identifier, made on first use.
class LegacyPropertyAPIWrapper {
public:
    LegacyPropertyAPIWrapper(std::weak_ptr<TWLCamera> camera, std::weak_ptr<TWLCameraLegacyPropertyAPI> provider);

    QList<TWLPropertyIdentifier> knownPropertyIdentifiers() const { return knownPropertyIdentifiers_; }
    // The provider calls it when its known properties change.
    void knownPropertiesDidChange();
    TWLCameraPropertyPtr propertyWithIdentifier(TWLPropertyIdentifier identifier);
    QList<TWLCameraPropertyPtr> populatedPropertiesInCategory(TWLPropertyCategory category);
    void propertyProviderDidChangeExposurePropertyMirroringState();

private:
    std::weak_ptr<TWLCamera> camera_;
    std::weak_ptr<TWLCameraLegacyPropertyAPI> provider_;
    QList<TWLPropertyIdentifier> knownPropertyIdentifiers_;
    QList<std::pair<TWLPropertyIdentifier, std::shared_ptr<LegacyPropertyWrapper>>> propertyStorage_;
};

}  // namespace TarnwellCore
