#pragma once
// What decides whether an event can start: its launch problem, the kinds of
// its assets not downloaded yet and its templates' photo areas. The two
// hooks answer with the model's checks unless replaced. Main thread.

#include "model/AttractScreen.h"
#include "model/Event.h"
#include "guestsession/EventLaunchProblem.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tolva {

struct EventLaunchChecks {
    static EventLaunchChecks& shared();

    std::function<std::optional<EventLaunchProblem>(const Event&)> launchProblem;
    std::function<std::vector<EventAssetType>(const Event&)> assetTypesNotDownloaded;

    std::optional<EventLaunchProblem> problemOf(const Event& event) const;
    std::vector<EventAssetType> missingAssetsOf(const Event& event) const;
};

// Whether every cached template of the event has a photo area (true without
// cached templates).
bool templatesHavePhotoAreas(const Event& event);

// The capture type names of the checklist ("Photos", "Boomerangs", ...).
QString captureTypeListName(EventSettings::CaptureType type);

}  // namespace tolva
