/*
 * Maps each property identifier to its name and category through one table indexed by the
 * identifier's raw value. The name forms a localization key, which in turn is looked up for the
 * display text, so the three lookups agree on which identifiers exist. Separately, a mutex-guarded
 * list of identifiers is built from the table on first request unless a caller has already set its
 * own.
 */
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <mutex>

namespace TarnwellCore {

namespace {

using C = TWLPropertyCategory;

struct Entry {
    const char* name;
    TWLPropertyCategory category;
};

// Position is the key: the entry at index n must describe the identifier whose raw value is n, so
// ISOSpeed is at 0 and VideoExposureCompensation at 32. Inserting or reordering a row without
// changing the enum would silently shift names and categories.
constexpr Entry kEntries[] = {
    {"ISOSpeed", C::ExposureSetting},
    {"ShutterSpeed", C::ExposureSetting},
    {"Aperture", C::ExposureSetting},
    {"ExposureCompensation", C::ExposureSetting},
    {"BatteryLevel", C::Information},
    {"PowerSource", C::Information},
    {"AFSystem", C::CaptureSetting},
    {"FocusMode", C::CaptureSetting},
    {"DriveMode", C::CaptureSetting},
    {"AutoExposureMode", C::ImagingSetting},
    {"InCameraBracketingEnabled", C::ConfigurationSetting},
    {"MirrorLockupEnabled", C::CaptureSetting},
    {"MirrorLockupStage", C::CaptureSetting},
    {"DOFPreviewEnabled", C::Information},
    {"ShotsAvailable", C::Information},
    {"LensStatus", C::Information},
    {"ColorTone", C::ImagingSetting},
    {"ArtFilter", C::ImagingSetting},
    {"DigitalZoom", C::CaptureSetting},
    {"WhiteBalance", C::ImagingSetting},
    {"NoiseReduction", C::ConfigurationSetting},
    {"ImageQuality", C::ConfigurationSetting},
    {"LightMeterStatus", C::Information},
    {"LightMeterReading", C::ExposureSetting},
    {"ExposureMeteringMode", C::ImagingSetting},
    {"ReadyForCapture", C::Information},
    {"ImageDestination", C::ConfigurationSetting},
    {"VideoRecordingFormat", C::VideoFormat},
    {"LiveViewZoomLevel", C::LiveViewZoomLevel},
    {"VideoISOSpeed", C::ExposureSetting},
    {"VideoShutterSpeed", C::ExposureSetting},
    {"VideoAperture", C::ExposureSetting},
    {"VideoExposureCompensation", C::ExposureSetting},
};

const Entry* entry(TWLPropertyIdentifier identifier) {
    const uint64_t raw = rawValue(identifier);
    // Identifiers can carry any raw number, so the bound is checked here; 33 equals the table size
    // and gives null.
    return raw < std::size(kEntries) ? &kEntries[raw] : nullptr;
}

QString keyOf(const Entry& e) { return QStringLiteral("TWLPropertyIdentifier") + QLatin1String(e.name); }

struct AllCases {
    std::mutex lock;
    std::optional<QList<TWLPropertyIdentifier>> list;
};

AllCases& allCases() {
    static AllCases a;
    return a;
}

}  // namespace

std::optional<QString> localizationKeyForPropertyIdentifier(TWLPropertyIdentifier identifier) {
    const Entry* e = entry(identifier);
    if (!e) return std::nullopt;
    return keyOf(*e);
}

TWLPropertyCategory categoryForPropertyIdentifier(TWLPropertyIdentifier identifier) {
    const Entry* e = entry(identifier);
    return e ? e->category : TWLPropertyCategory::Unknown;
}

std::optional<QString> localizedDisplayNameForPropertyIdentifier(TWLPropertyIdentifier identifier) {
    const auto key = localizationKeyForPropertyIdentifier(identifier);
    if (!key) return std::nullopt;
    return TWLCoreLocalizedString(*key, QStringLiteral("UniversalProperties"));
}

QList<TWLPropertyIdentifier> TWLPropertyIdentifierAllCases() {
    AllCases& a = allCases();
    std::lock_guard<std::mutex> guard(a.lock);
    // An unset list differs from an empty one: setting an empty list keeps it empty, and the
    // defaults are not rebuilt.
    if (!a.list) {
        QList<TWLPropertyIdentifier> list;
        for (uint64_t raw = 0; raw < std::size(kEntries); ++raw)
            list << *platform::fromRawValue<TWLPropertyIdentifier>(raw);
        a.list = list;
    }
    // Returned by value while the lock is held, so a later set does not alter a list the caller
    // already has.
    return *a.list;
}

void TWLPropertyIdentifierSetAllCases(const QList<TWLPropertyIdentifier>& identifiers) {
    AllCases& a = allCases();
    std::lock_guard<std::mutex> guard(a.lock);
    a.list = identifiers;
}

}  // namespace TarnwellCore
