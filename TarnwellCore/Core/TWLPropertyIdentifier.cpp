#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <mutex>

namespace TarnwellCore {

namespace {

using C = TWLPropertyCategory;

struct Entry {
    const char* name;
    const char* text;  // the display text of the "UniversalProperties" table
    TWLPropertyCategory category;
};

constexpr Entry kEntries[] = {
    {"ISOSpeed", "ISO", C::ExposureSetting},
    {"ShutterSpeed", "Shutter Speed", C::ExposureSetting},
    {"Aperture", "Aperture", C::ExposureSetting},
    {"ExposureCompensation", "Exposure Compensation", C::ExposureSetting},
    {"BatteryLevel", "Battery Level", C::Information},
    {"PowerSource", "Power Source", C::Information},
    {"AFSystem", "AF System", C::CaptureSetting},
    {"FocusMode", "Focus Mode", C::CaptureSetting},
    {"DriveMode", "Drive Mode", C::CaptureSetting},
    {"AutoExposureMode", "Exposure Mode", C::ImagingSetting},
    {"InCameraBracketingEnabled", "Bracketing", C::ConfigurationSetting},
    {"MirrorLockupEnabled", "Mirror Lock-up", C::CaptureSetting},
    {"MirrorLockupStage", "Mirror Lock-up Stage", C::CaptureSetting},
    {"DOFPreviewEnabled", "Depth of Field Preview", C::Information},
    {"ShotsAvailable", "Shots Available", C::Information},
    {"LensStatus", "Lens", C::Information},
    {"ColorTone", "Color Tone", C::ImagingSetting},
    {"ArtFilter", "Art Filter", C::ImagingSetting},
    {"DigitalZoom", "Digital Zoom", C::CaptureSetting},
    {"WhiteBalance", "White Balance", C::ImagingSetting},
    {"NoiseReduction", "Noise Reduction", C::ConfigurationSetting},
    {"ImageQuality", "Image Quality", C::ConfigurationSetting},
    {"LightMeterStatus", "Light Meter Status", C::Information},
    {"LightMeterReading", "Light Meter", C::ExposureSetting},
    {"ExposureMeteringMode", "Metering Mode", C::ImagingSetting},
    {"ReadyForCapture", "Ready for Capture", C::Information},
    {"ImageDestination", "Image Destination", C::ConfigurationSetting},
    {"VideoRecordingFormat", "Video Format", C::VideoFormat},
    {"LiveViewZoomLevel", "Live View Zoom", C::LiveViewZoomLevel},
    {"VideoISOSpeed", "Video ISO", C::ExposureSetting},
    {"VideoShutterSpeed", "Video Shutter Speed", C::ExposureSetting},
    {"VideoAperture", "Video Aperture", C::ExposureSetting},
    {"VideoExposureCompensation", "Video Exposure Compensation", C::ExposureSetting},
};

const Entry* entry(TWLPropertyIdentifier identifier) {
    const uint64_t raw = rawValue(identifier);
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
    static std::once_flag registered;
    std::call_once(registered, [] {
        QHash<QString, QString> texts;
        for (const Entry& e : kEntries) texts.insert(keyOf(e), QString::fromLatin1(e.text));
        TWLCoreRegisterStringsTable(QStringLiteral("UniversalProperties"), texts);
    });
    const auto key = localizationKeyForPropertyIdentifier(identifier);
    if (!key) return std::nullopt;
    return TWLCoreLocalizedString(*key, QStringLiteral("UniversalProperties"));
}

QList<TWLPropertyIdentifier> TWLPropertyIdentifierAllCases() {
    AllCases& a = allCases();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!a.list) {
        QList<TWLPropertyIdentifier> list;
        for (uint64_t raw = 0; raw < std::size(kEntries); ++raw)
            list << *platform::fromRawValue<TWLPropertyIdentifier>(raw);
        a.list = list;
    }
    return *a.list;
}

void TWLPropertyIdentifierSetAllCases(const QList<TWLPropertyIdentifier>& identifiers) {
    AllCases& a = allCases();
    std::lock_guard<std::mutex> guard(a.lock);
    a.list = identifiers;
}

}  // namespace TarnwellCore
