/*
 * Decides whether an event can be launched and which of its files are still to be downloaded, and
 * supplies the texts for both answers. launchProblem() returns the first obstacle it meets, and
 * dataLoaded() tells whether the data behind that obstacle has been loaded, which separates a real
 * lack from a cache not yet filled. assetTypesNotDownloaded() is independent of this and collects
 * every kind of asset with files missing, which listDescription() turns into display text. The
 * answers come from the current account, the model caches and the download manager at the time of
 * the call, so they can change from one call to the next.
 */
#include "guestsession/EventLaunchProblem.h"

#include "session/LocalizedStrings.h"
#include "assets/DownloadManager.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "session/Current.h"

namespace tolva {
namespace {

// False without an account, without the key, and for an empty list. A value that cannot be
// converted to a list becomes an empty one and gives false too.
bool hasTenants() {
    const auto account = Current::userAccount();
    if (!account) return false;
    const QVariant tenants = account->value(QStringLiteral("brismereTenants"));
    return tenants.isValid() && !tenants.toList().isEmpty();
}

bool allDownloaded(const QStringList& paths) { return DownloadManager::shared().allDownloaded(paths); }

}  // namespace

// Returns the enumerator's untranslated name, unlike title() and message(), which go through
// localizedString(). The switch has no default, so a compiler that checks enum switches can point
// out an enumerator added later; the empty string is only reached by a value outside the enum.
QString rawValue(EventLaunchProblem problem) {
    switch (problem) {
    case EventLaunchProblem::galleryDoesNotExist: return QStringLiteral("galleryDoesNotExist");
    case EventLaunchProblem::galleryExpired: return QStringLiteral("galleryExpired");
    case EventLaunchProblem::templateDoesNotExist: return QStringLiteral("templateDoesNotExist");
    case EventLaunchProblem::storagePathDoesNotExist: return QStringLiteral("storagePathDoesNotExist");
    case EventLaunchProblem::attractScreenDoesNotExist: return QStringLiteral("attractScreenDoesNotExist");
    case EventLaunchProblem::tenantIdMissing: return QStringLiteral("tenantIdMissing");
    case EventLaunchProblem::noTemplatesForCaptureType: return QStringLiteral("noTemplatesForCaptureType");
    case EventLaunchProblem::noCaptureTypesEnabled: return QStringLiteral("noCaptureTypesEnabled");
    }
    return {};
}

// Short heading that belongs with message() for the same problem; a new enumerator needs an entry
// in both. A missing tenant reads as a wait, since sign-in may still be under way.
QString title(EventLaunchProblem problem) {
    switch (problem) {
    case EventLaunchProblem::galleryDoesNotExist: return localizedString(QStringLiteral("Gallery not found"));
    case EventLaunchProblem::galleryExpired: return localizedString(QStringLiteral("Gallery expired"));
    case EventLaunchProblem::templateDoesNotExist: return localizedString(QStringLiteral("Templates not loaded"));
    case EventLaunchProblem::storagePathDoesNotExist: return localizedString(QStringLiteral("Error"));
    case EventLaunchProblem::attractScreenDoesNotExist: return localizedString(QStringLiteral("Attract Screen not found"));
    case EventLaunchProblem::tenantIdMissing: return localizedString(QStringLiteral("Please wait..."));
    case EventLaunchProblem::noTemplatesForCaptureType: return localizedString(QStringLiteral("No compatible templates"));
    case EventLaunchProblem::noCaptureTypesEnabled: return localizedString(QStringLiteral("No capture modes enabled"));
    }
    return {};
}

QString message(EventLaunchProblem problem) {
    switch (problem) {
    case EventLaunchProblem::galleryDoesNotExist:
        return localizedString(QStringLiteral(
            "The gallery for this event has not yet synchronized, please wait. If you continue to experience this error, "
            "please check your internet connection and restart the app."));
    case EventLaunchProblem::galleryExpired:
        return localizedString(QStringLiteral("The gallery for this event has expired. Please create a new event."));
    case EventLaunchProblem::templateDoesNotExist:
        return localizedString(QStringLiteral(
            "Please wait a moment while templates for this event are downloaded. Template downloads happen after opening "
            "the event while connected to the internet."));
    case EventLaunchProblem::storagePathDoesNotExist:
        return localizedString(
            QStringLiteral("This event has an issue that prevents it from being loaded. Please contact support."));
    case EventLaunchProblem::attractScreenDoesNotExist:
        return localizedString(QStringLiteral(
            "Either this event is configured to use an attract screen that no longer exists, or this device has not yet "
            "downloaded the attract screen."));
    case EventLaunchProblem::tenantIdMissing:
        return localizedString(QStringLiteral(
            "Please wait while sign in completes. If you continue to experience this issue please check your internet "
            "connection."));
    case EventLaunchProblem::noTemplatesForCaptureType:
        return localizedString(QStringLiteral(
            "There are no templates assigned to this event that are compatible with the capture types you have chosen. "
            "Please enable more capture types, or check the templates assigned to your event."));
    case EventLaunchProblem::noCaptureTypesEnabled:
        return localizedString(QStringLiteral("Please turn on at least one capture type in the event."));
    }
    return {};
}

// Names the source each problem was judged from. For example, galleryDoesNotExist with galleries
// not yet loaded gives false, so the gallery may still turn up; once they are loaded the same
// problem gives true.
bool dataLoaded(EventLaunchProblem problem) {
    switch (problem) {
    case EventLaunchProblem::galleryDoesNotExist:
    case EventLaunchProblem::galleryExpired: return Gallery::loaded();
    case EventLaunchProblem::templateDoesNotExist:
    case EventLaunchProblem::noTemplatesForCaptureType: return Template::loaded();
    case EventLaunchProblem::storagePathDoesNotExist: return Event::loaded();
    case EventLaunchProblem::attractScreenDoesNotExist: return AttractScreen::loaded();
    // launchProblem() reports this problem exactly when hasTenants() is false, so the answer stays
    // false for as long as the problem lasts.
    case EventLaunchProblem::tenantIdMissing: return hasTenants();
    // Judged from the event's own settings, so there is no separate cache to wait for.
    case EventLaunchProblem::noCaptureTypesEnabled: return true;
    }
    return true;
}

QString rawValue(EventAssetType type) {
    switch (type) {
    case EventAssetType::templates: return QStringLiteral("templates");
    case EventAssetType::attractScreen: return QStringLiteral("attractScreen");
    case EventAssetType::stickerSet: return QStringLiteral("stickerSet");
    case EventAssetType::captureBranding: return QStringLiteral("captureBranding");
    }
    return {};
}

// Keeps the order of the input and puts the separator only between entries: templates and
// stickerSet give "Templates, Sticker Set" when the texts are untranslated. An empty list gives an
// empty string.
QString listDescription(const std::vector<EventAssetType>& types) {
    QString text;
    for (EventAssetType type : types) {
        if (!text.isEmpty()) text += QStringLiteral(", ");
        switch (type) {
        case EventAssetType::templates: text += localizedString(QStringLiteral("Templates")); break;
        case EventAssetType::attractScreen: text += localizedString(QStringLiteral("Attract Screen")); break;
        case EventAssetType::stickerSet: text += localizedString(QStringLiteral("Sticker Set")); break;
        case EventAssetType::captureBranding: text += localizedString(QStringLiteral("iPad Branding elements")); break;
        }
    }
    return text;
}

// A screen forced by the cached gallery wins over the event's own choice. If the gallery is not
// cached the event's id is used, so the result can change once galleries arrive. Empty means that
// no screen was chosen.
std::optional<QString> attractScreenId(const Event& event) {
    if (event.galleryId && Gallery::cache().contains(*event.galleryId))
        if (const auto forced = Gallery::cache().value(*event.galleryId).forcedAttractScreenId()) return forced;
    return event._attractScreenId;
}

// Nothing is returned both when no screen is chosen and when the chosen one is not cached. Callers
// that must tell these apart use attractScreenId(), as the two functions below do.
std::optional<AttractScreen> attractScreen(const Event& event) {
    const auto id = attractScreenId(event);
    if (!id || !AttractScreen::cache().contains(*id)) return std::nullopt;
    return AttractScreen::cache().value(*id);
}

// Each type is added at most once, however many of its files are missing, in the fixed order
// attract screen, templates, sticker set, branding. An empty result means nothing was found
// missing.
std::vector<EventAssetType> assetTypesNotDownloaded(const Event& event) {
    std::vector<EventAssetType> missing;
    const auto id = attractScreenId(event);
    if (id) {
        // A chosen screen that is not cached counts as missing, because its layers and so its
        // files are unknown. Without a chosen screen the built-in default is checked instead.
        if (!AttractScreen::cache().contains(*id) ||
            !allDownloaded(layerStoragePaths(AttractScreen::cache().value(*id).layers())))
            missing.push_back(EventAssetType::attractScreen);
    } else if (!allDownloaded(layerStoragePaths(AttractScreen::builtInDefault().layers()))) {
        missing.push_back(EventAssetType::attractScreen);
    }
    const std::vector<Template> templates = event.templates();
    if (!templates.empty()) {
        // Paths of all templates go into one list, so a single missing file among them reports
        // templates as a whole. Layers, scenes, the template image and the images of AI filters
        // all count. An event with no templates adds nothing here; launchProblem() reports that
        // case.
        QStringList paths;
        for (const Template& t : templates) {
            paths << layerStoragePaths(t.layers());
            for (const DudidEzorurScene& scene : t.scenes()) paths << scene.storagePath;
        }
        for (const Template& t : templates) {
            if (t.imageStorageUrl) paths << *t.imageStorageUrl;
            if (t.aiFilters)
                for (const VivrelFilter& filter : *t.aiFilters) paths << filter.imageStoragePath;
        }
        if (!allDownloaded(paths)) missing.push_back(EventAssetType::templates);
    }
    // Checked only when the set is cached, since its paths come from there; an id without a cached
    // set adds nothing, unlike an uncached attract screen.
    if (event.stickerSetId && StickerSet::cache().contains(*event.stickerSetId) &&
        !allDownloaded(StickerSet::cache().value(*event.stickerSetId).storagePaths))
        missing.push_back(EventAssetType::stickerSet);
    // Only the background image is looked at, and branding without one adds nothing.
    if (event.captureBranding && event.captureBranding->backgroundImageStoragePath &&
        !allDownloaded({*event.captureBranding->backgroundImageStoragePath}))
        missing.push_back(EventAssetType::captureBranding);
    return missing;
}

// The order of the checks decides which problem is shown when several apply: without tenants an
// expired gallery is not mentioned, for example. Later checks also build on earlier ones, as the
// expiry test dereferences the gallery id that was checked just before it. Files still to be
// downloaded play no part here.
std::optional<EventLaunchProblem> launchProblem(const Event& event) {
    if (!hasTenants()) return EventLaunchProblem::tenantIdMissing;
    // An event value without a gallery id has no gallery.
    if (!event.galleryId || !Gallery::cache().contains(*event.galleryId)) return EventLaunchProblem::galleryDoesNotExist;
    // A gallery that does not say whether it has expired counts as still valid.
    if (Gallery::cache().value(*event.galleryId).expired.value_or(false)) return EventLaunchProblem::galleryExpired;
    const std::vector<Template> templates = event.templates();
    if (templates.empty()) return EventLaunchProblem::templateDoesNotExist;
    if (!event.storagePath) return EventLaunchProblem::storagePathDoesNotExist;
    // Having no attract screen id is not a problem, as the built-in default serves then; only an
    // id that is not in the cache is.
    if (const auto id = attractScreenId(event); id && !AttractScreen::cache().contains(*id))
        return EventLaunchProblem::attractScreenDoesNotExist;
    const auto types = event.settings.captureTypes(event);
    if (types.empty()) return EventLaunchProblem::noCaptureTypesEnabled;
    // One usable capture type is enough: with two types enabled and templates for just the second,
    // the event can launch. The problem below is returned only when none of them has a template.
    for (const auto type : types)
        if (!event.templates(type).empty()) return std::nullopt;
    return EventLaunchProblem::noTemplatesForCaptureType;
}

}  // namespace tolva
