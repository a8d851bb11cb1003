/*
 * Finds the display texts for property names and property values. Raw numbers are mapped to string
 * keys, and TWLCoreLocalizedString looks these up in a named table. localizedDisplayValue is the
 * entry for values: it makes a whole number of the variant and passes it to the function for that
 * property. A number or property without an entry gives nullopt, which leaves the fallback to the
 * caller.
 */
#include "TarnwellCore/Panasonic/PanasonicLocalization.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Fuji/Properties/FujiLocalization.h"
#include "TarnwellCore/Panasonic/PanasonicExposureMode.h"
#include "TarnwellCore/Panasonic/PanasonicMenuItemId.h"

#include <map>

namespace TarnwellCore::PanasonicLocalization {

namespace {

using Keys = std::map<qulonglong, const char*>;

// Checks the number before any text is looked up, so an unknown one gives no text instead of a
// bare key.
std::optional<QString> lookUp(const Keys& keys, qulonglong value, const char* table) {
    const auto it = keys.find(value);
    if (it == keys.end()) return std::nullopt;
    return TWLCoreLocalizedString(QLatin1String(it->second), QLatin1String(table));
}

}  // namespace

std::optional<QString> localizedDisplayName(TWLPropertyIdentifier identifier) {
    // The numbers must match the values of TWLPropertyIdentifier, as the argument is simply cast.
    // Numbers without an entry, such as 3 or 6, give no name. Being static, the map is built once,
    // on the first call.
    static const Keys keys{{1, "TWLPropertyIdentifierShutterSpeed"},
                           {2, "TWLPropertyIdentifierAperture"},
                           {4, "TWLPropertyIdentifierBatteryLevel"},
                           {5, "TWLPropertyIdentifierPowerSource"},
                           {7, "TWLPropertyIdentifierFocusMode"},
                           {8, "TWLPropertyIdentifierDriveMode"},
                           {9, "TWLPropertyIdentifierAutoExposureMode"},
                           {10, "TWLPropertyIdentifierInCameraBracketingEnabled"},
                           {11, "TWLPropertyIdentifierMirrorLockupEnabled"},
                           {12, "TWLPropertyIdentifierMirrorLockupStage"},
                           {13, "TWLPropertyIdentifierDOFPreviewEnabled"},
                           {14, "TWLPropertyIdentifierShotsAvailable"},
                           {15, "TWLPropertyIdentifierLensStatus"},
                           {22, "TWLPropertyIdentifierLightMeterStatus"},
                           {23, "TWLPropertyIdentifierLightMeterReading"}};
    return lookUp(keys, qulonglong(identifier), "UniversalProperties");
}

std::optional<QString> localizedFocusMode(qulonglong mode) {
    // 1 has no entry, so that mode gives no text.
    static const Keys keys{{0, "TWLFocusModeMF"}, {2, "TWLFocusModeSingleAF"}, {3, "TWLFocusModeContinuousAF"}};
    return lookUp(keys, mode, "PanasonicFocusModes");
}

std::optional<QString> localizedLensStatus(qulonglong status) {
    static const Keys keys{{0, "TWLLensStatusNotAttached"}, {1, "TWLLensStatusAttached"}};
    // Uses the table named OlympusLensStatuses, so changing its texts changes what is shown here.
    return lookUp(keys, status, "OlympusLensStatuses");
}

std::optional<QString> localizedLightMeterStatus(qulonglong status) {
    static const Keys keys{{0, "TWLLightMeterStatusNotInUse"},
                           {1, "TWLLightMeterStatusValidReading"},
                           {2, "TWLLightMeterStatusReadingBeyondBounds"}};
    return lookUp(keys, status, "UniversalLightMeterStatuses");
}

std::optional<QString> localizedAutoExposureMode(qulonglong mode) {
    // Tested before the cast to long long, so a huge value cannot turn negative: 68 goes on, 69
    // already gives none.
    if (mode > 68) return std::nullopt;
    const auto panasonic = PanasonicExposureMode::fromBaseExposureMode((long long)mode);
    if (!panasonic) return std::nullopt;
    // The case name itself is the key, so renaming a case needs the same change in the table.
    return TWLCoreLocalizedString(panasonic->caseName(), QStringLiteral("PanasonicAutoExposureModes"));
}

std::optional<QString> localizedDisplayValue(const QVariant& value, TWLPropertyIdentifier identifier) {
    const auto number = PanasonicMenuValues::wholeNumber(value);
    if (!number) return std::nullopt;
    // Comes before the test for negative numbers, so a count of -1 is shown as "-1" rather than
    // dropped.
    if (identifier == TWLPropertyIdentifier::ShotsAvailable) return QString::number(*number);
    // Must precede the cast: -1 would become 18446744073709551615.
    if (*number < 0) return std::nullopt;
    const auto unsignedValue = qulonglong(*number);
    switch (identifier) {
    case TWLPropertyIdentifier::BatteryLevel: return FujiLocalization::localizedBatteryLevel(unsignedValue);
    case TWLPropertyIdentifier::FocusMode: return localizedFocusMode(unsignedValue);
    case TWLPropertyIdentifier::AutoExposureMode: return localizedAutoExposureMode(unsignedValue);
    case TWLPropertyIdentifier::LensStatus: return localizedLensStatus(unsignedValue);
    case TWLPropertyIdentifier::LightMeterStatus: return localizedLightMeterStatus(unsignedValue);
    // Other properties, shutter speed and aperture among them, have a display name above but no
    // value text here.
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore::PanasonicLocalization
