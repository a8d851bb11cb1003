#include "operator/EventLaunchChecks.h"

#include "app/LocalizedStrings.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "support/ContextSlots.h"

namespace tolva {

QString listDescription(const QList<EventAssetType>& types) {
    QStringList names;
    for (EventAssetType t : types) {
        switch (t) {
        case EventAssetType::templates: names << localizedString(QStringLiteral("Templates")); break;
        case EventAssetType::attractScreen: names << localizedString(QStringLiteral("Attract Screen")); break;
        case EventAssetType::stickerSet: names << localizedString(QStringLiteral("Sticker Set")); break;
        case EventAssetType::captureBranding: names << localizedString(QStringLiteral("iPad Branding elements")); break;
        }
    }
    return names.join(QStringLiteral(", "));
}

EventLaunchChecks& EventLaunchChecks::shared() { return contextSlot<EventLaunchChecks>(); }

std::optional<EventLaunchProblem> EventLaunchChecks::problemOf(const Event& event) const {
    return launchProblem ? launchProblem(event) : std::nullopt;
}

QList<EventAssetType> EventLaunchChecks::missingAssetsOf(const Event& event) const {
    return assetTypesNotDownloaded ? assetTypesNotDownloaded(event) : QList<EventAssetType>{};
}

std::optional<AttractScreen> attractScreenOf(const Event& event) {
    std::optional<QString> id = event._attractScreenId;
    if (event.galleryId) {
        const auto g = Gallery::cache().constFind(*event.galleryId);
        if (g != Gallery::cache().constEnd())
            if (const std::optional<QString> forced = g->forcedAttractScreenId()) id = forced;
    }
    if (!id) return std::nullopt;
    const auto a = AttractScreen::cache().constFind(*id);
    if (a == AttractScreen::cache().constEnd()) return std::nullopt;
    return *a;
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
    return {};
}

}  // namespace tolva
