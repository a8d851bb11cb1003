#pragma once
// What keeps an event from being launched, which kinds of its assets are not
// downloaded yet, and which attract screen applies to it. Main thread only:
// they read the record caches, and the asset check asks the asset
// downloader on its queue.

#include "model/AttractScreen.h"
#include "model/Event.h"
#include "model/LayerContainer.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tolva {

enum class EventLaunchProblem {
    galleryDoesNotExist,
    galleryExpired,
    templateDoesNotExist,
    storagePathDoesNotExist,
    attractScreenDoesNotExist,
    tenantIdMissing,
    noTemplatesForCaptureType,
    noCaptureTypesEnabled,
};

QString rawValue(EventLaunchProblem problem);
// Localised texts of the problem.
QString title(EventLaunchProblem problem);
QString message(EventLaunchProblem problem);
// Whether the records the problem is judged on have arrived.
bool dataLoaded(EventLaunchProblem problem);

enum class EventAssetType { templates, attractScreen, stickerSet, captureBranding };

QString rawValue(EventAssetType type);
// Localised display names joined by ", ".
QString listDescription(const std::vector<EventAssetType>& types);


// The attract-screen id that applies: the one the event's gallery forces,
// else the event's own.
std::optional<QString> attractScreenId(const Event& event);
std::optional<AttractScreen> attractScreen(const Event& event);
// In the order attractScreen, templates, stickerSet, captureBranding.
std::vector<EventAssetType> assetTypesNotDownloaded(const Event& event);
std::optional<EventLaunchProblem> launchProblem(const Event& event);

}  // namespace tolva
