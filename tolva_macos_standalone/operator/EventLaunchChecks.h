#pragma once
// What decides whether an event can start: its launch problem, the kinds of
// its assets not downloaded yet, its attract screen and its templates'
// photo areas. The launch problem and the download state come from services
// that fill the two hooks; until then an event has neither. Main thread.

#include "model/AttractScreen.h"
#include "model/Event.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tolva {

struct EventLaunchProblem {
    QString title;
    QString message;
};

enum class EventAssetType { templates, attractScreen, stickerSet, captureBranding };

// "Templates, Attract Screen" and so on, localised, in list order.
QString listDescription(const QList<EventAssetType>& types);

struct EventLaunchChecks {
    static EventLaunchChecks& shared();

    std::function<std::optional<EventLaunchProblem>(const Event&)> launchProblem;
    std::function<QList<EventAssetType>(const Event&)> assetTypesNotDownloaded;

    std::optional<EventLaunchProblem> problemOf(const Event& event) const;
    QList<EventAssetType> missingAssetsOf(const Event& event) const;
};

// The cached attract screen the event shows: the one its gallery forces,
// else its own; none when unset or not cached.
std::optional<AttractScreen> attractScreenOf(const Event& event);

// Whether every cached template of the event has a photo area (true without
// cached templates).
bool templatesHavePhotoAreas(const Event& event);

// The capture type names of the checklist ("Photos", "Boomerangs", ...).
QString captureTypeListName(EventSettings::CaptureType type);

}  // namespace tolva
