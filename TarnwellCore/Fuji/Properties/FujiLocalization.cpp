/*
 * Turns the raw numbers a camera reports into display text. Each value function owns a static map
 * from camera number to string key, and lookUp resolves that key in a named strings table.
 * localizedDisplayValue is the way in for a QVariant: exposure values format themselves, other
 * values are read as an integer and sent to the function the identifier selects. Property names
 * take a separate path, from identifier to key and then through two tables. A result of nullopt
 * tells the caller that there is no text to show.
 */
#include "TarnwellCore/Fuji/Properties/FujiLocalization.h"

#include "Exvara/TWLUniversalExposurePropertyValue.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <map>

namespace TarnwellCore::FujiLocalization {

namespace {

// A number missing from the map gives nullopt before any strings table is consulted, so unknown
// camera values never reach the user as a raw key. For example, battery level 3 finds
// "TWLBatteryPowerLevelOneQuarter", while level 5 finds nothing.
std::optional<QString> lookUp(const std::map<qulonglong, const char*>& keys, qulonglong value, const char* table) {
    const auto it = keys.find(value);
    if (it == keys.end()) return std::nullopt;
    return TWLCoreLocalizedString(QLatin1String(it->second), QLatin1String(table));
}

}  // namespace

// The scale runs downwards, 0 being full and 4 empty, so the number must not be treated as an
// amount of charge.
std::optional<QString> localizedBatteryLevel(qulonglong level) {
    static const std::map<qulonglong, const char*> keys{{0, "TWLBatteryPowerLevelFull"},
                                                        {1, "TWLBatteryPowerLevelThreeQuarters"},
                                                        {2, "TWLBatteryPowerLevelHalf"},
                                                        {3, "TWLBatteryPowerLevelOneQuarter"},
                                                        {4, "TWLBatteryPowerLevelEmpty"}};
    return lookUp(keys, level, "OlympusBatteryLevels");
}

std::optional<QString> localizedWhiteBalance(qulonglong whiteBalance) {
    static const std::map<qulonglong, const char*> keys{
        {0, "TWLWhiteBalanceAutomatic"},         {4, "TWLWhiteBalanceSunny"},
        {5, "TWLWhiteBalanceShadow"},            {7, "TWLWhiteBalanceIncandescent"},
        {9, "TWLWhiteBalanceFluorescentWarm"},   {10, "TWLWhiteBalanceFluorescentWhite"},
        {11, "TWLWhiteBalanceFluorescentDaylight"}, {12, "TWLWhiteBalanceUnderwater"},
        {14, "TWLWhiteBalanceExplicitKelvin"},   {20, "TWLWhiteBalanceCustom"}};
    return lookUp(keys, whiteBalance, "FujiWhiteBalances");
}

std::optional<QString> localizedAutoExposureMode(qulonglong mode) {
    static const std::map<qulonglong, const char*> keys{
        {1, "programAuto"}, {2, "shutterPriority"}, {3, "aperturePriority"}, {4, "manual"}};
    return lookUp(keys, mode, "PanasonicAutoExposureModes");
}

// The filter variants follow their plain tone in the order yellow, red, green: 200 is plain
// monotone and 202 its red filter, 204 is plain Acros and 206 its red filter.
std::optional<QString> localizedColorTone(qulonglong tone) {
    static const std::map<qulonglong, const char*> keys{
        {0, "TWLColorToneNone"},
        {3, "TWLColorToneVivid"},
        {4, "TWLColorToneMuted"},
        {5, "TWLColorToneFujiClassicChrome"},
        {6, "TWLColorTonePortrait"},
        {8, "TWLColorToneSoftPortrait"},
        {100, "TWLColorToneSepia"},
        {200, "TWLColorToneMonotone"},
        {201, "TWLColorToneMonotoneYellowFilter"},
        {202, "TWLColorToneMonotoneRedFilter"},
        {203, "TWLColorToneMonotoneGreenFilter"},
        {204, "TWLColorToneFujiAcrosStandard"},
        {205, "TWLColorToneFujiAcrosYellowFilter"},
        {206, "TWLColorToneFujiAcrosRedFilter"},
        {207, "TWLColorToneFujiAcrosGreenFilter"},
        {316, "TWLColorToneFlatVideo"}};
    return lookUp(keys, tone, "FujiColorTones");
}

std::optional<QString> localizedDisplayValue(const QVariant& value, TWLPropertyIdentifier identifier) {
    using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
    // This test matches the exact shared pointer type and comes before the integer conversion,
    // which is meant for plain numbers only.
    if (value.metaType() == QMetaType::fromType<ExposureValue>()) {
        const auto v = value.value<ExposureValue>();
        if (!v) return std::nullopt;
        const QString text = v->localizedDisplayValue();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }
    bool ok = false;
    const qlonglong integer = value.toLongLong(&ok);
    // Negative numbers stop here because the cast to qulonglong below would wrap them: -1 would
    // become 18446744073709551615.
    if (!ok || integer < 0) return std::nullopt;
    switch (identifier) {
    case TWLPropertyIdentifier::BatteryLevel: return localizedBatteryLevel(qulonglong(integer));
    case TWLPropertyIdentifier::AutoExposureMode: return localizedAutoExposureMode(qulonglong(integer));
    // A count needs no strings table: 120 is shown as "120".
    case TWLPropertyIdentifier::ShotsAvailable: return QString::number(integer);
    case TWLPropertyIdentifier::ColorTone: return localizedColorTone(qulonglong(integer));
    case TWLPropertyIdentifier::WhiteBalance: return localizedWhiteBalance(qulonglong(integer));
    default: return std::nullopt;
    }
}

std::optional<QString> localizedPropertyName(TWLPropertyIdentifier identifier) {
    const auto key = localizationKeyForPropertyIdentifier(identifier);
    if (!key) return std::nullopt;
    const QString fuji = TWLCoreLocalizedString(*key, QStringLiteral("FujiProperties"));
    // A result equal to the key is taken to mean that the Fuji table has no entry. The second
    // lookup is returned unchecked, so nullopt comes only from an identifier without a key.
    if (fuji != *key) return fuji;
    return TWLCoreLocalizedString(*key, QStringLiteral("UniversalProperties"));
}

}  // namespace TarnwellCore::FujiLocalization
