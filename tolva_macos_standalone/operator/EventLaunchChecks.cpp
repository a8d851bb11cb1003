/*
 * Each check asks its hook if one is set and otherwise the model's function, so a replacement
 * affects every caller that goes through shared(). The two free functions below don't use the
 * hooks.
 */
#include "operator/EventLaunchChecks.h"

#include "session/LocalizedStrings.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "support/ContextSlots.h"

namespace tolva {

EventLaunchChecks& EventLaunchChecks::shared() { return contextSlot<EventLaunchChecks>(); }

std::optional<EventLaunchProblem> EventLaunchChecks::problemOf(const Event& event) const {
    // The tolva:: prefix is needed: inside the struct the plain name means the hook, and calling
    // an empty std::function throws.
    return launchProblem ? launchProblem(event) : tolva::launchProblem(event);
}

std::vector<EventAssetType> EventLaunchChecks::missingAssetsOf(const Event& event) const {
    return assetTypesNotDownloaded ? assetTypesNotDownloaded(event) : tolva::assetTypesNotDownloaded(event);
}

bool templatesHavePhotoAreas(const Event& event) {
    for (const Template& t : event.templates())
        if (t.mediaSlotCount() < 1) return false;
    return true;
}

QString captureTypeListName(EventSettings::CaptureType type) {
    using C = EventSettings::CaptureType;
    switch (type) {
    case C::photo: return QStringLiteral("Photos");
    case C::boomerang: return QStringLiteral("Boomerangs");
    case C::slowmo: return QStringLiteral("Slow-mos");
    case C::video: return QStringLiteral("Videos");
    case C::gif: return QStringLiteral("GIFs");
    case C::aiPhoto: return QStringLiteral("AI Portrait");
    }
    // Reached only by a value outside the listed types, which gets an empty name.
    return {};
}

}  // namespace tolva
