/*
 * Turns a camera's XML property descriptor into universal values and back, and keeps the list of
 * values that can currently be set. The property name selects an identifier, and the identifier
 * selects the translation: exposure kinds become shared Exvara objects through TWLOlympusInterop,
 * while modes become numbers from the text tables below. fromXMLElement fills the raw and
 * universal members together; later calls replace the current value or narrow the settable list to
 * new limits. Raw texts stay available even for a property whose name is not known.
 */
#include "TarnwellCore/Olympus/Properties/TWLOlympusPropertyDescription.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Olympus/Properties/TWLOlympusInterop.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QRegularExpression>
#include <utility>
#include <vector>

namespace TarnwellCore {

namespace {

using Exposure = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
using Table = std::vector<std::pair<const char*, uint64_t>>;

// Like the tables after it, this one is built on first use and read in both directions. Texts and
// numbers must each stay unique within a table, because both lookups return the first match.
const Table& takeModes() {
    static const Table table{{"iAuto", 0}, {"P", 1}, {"S", 2}, {"A", 3}, {"M", 4}, {"ART", 12}, {"movie", 15}};
    return table;
}
// The numbers have gaps, so they serve as keys to search for and cannot be used as positions.
const Table& driveModes() {
    static const Table table{{"normal", 0},
                             {"lowvib-normal", 1},
                             {"silent-normal", 2},
                             {"continuous-L", 100},
                             {"lowvib-continuous", 101},
                             {"silent-continuous", 102},
                             {"silent-continuous-L", 104},
                             {"continuous", 105},
                             {"continuous-H", 106},
                             {"silent-continuous-H", 108},
                             {"lowvib-continuous-L", 115},
                             {"selftimer", 203},
                             {"lowvib-selftimer", 204},
                             {"silent-selftimer", 205},
                             {"customselftimer", 206},
                             {"lowvib-customselftimer", 207},
                             {"silent-customselftimer", 208}};
    return table;
}
// Texts are matched exactly, letter case included, so changing a spelling such as "fantasic_focus"
// changes both what is recognised and what is written.
const Table& colorTones() {
    static const Table table{
        {"ifinish", 1},         {"natural", 2},        {"vivid", 3},          {"flat", 4},           {"portrait", 6},
        {"eportrait", 7},       {"gentle_sepia", 101}, {"monotone", 200},     {"custom", 300},       {"underwater", 301},
        {"colorcreator", 302},  {"popart", 303},       {"fantasic_focus", 304}, {"daydream", 305},   {"light_tone", 306},
        {"rough_monochrome", 307}, {"toy_photo", 308}, {"miniature", 309},    {"cross_process", 310}, {"dramatic_tone", 311},
        {"ligne_clair", 312},   {"pastel", 313},       {"vintage", 314},      {"partcolor", 315},    {"bleach_bypass", 317}};
    return table;
}
// Many texts also occur among the colour tones with other numbers: "popart" is 0 here and 303
// there. A number therefore means something only together with its property identifier.
const Table& artFilters() {
    static const Table table{{"popart", 0},         {"fantasic_focus", 1}, {"daydream", 2},      {"light_tone", 3},
                             {"rough_monochrome", 4}, {"toy_photo", 5},   {"miniature", 6},     {"cross_process", 7},
                             {"gentle_sepia", 8},   {"dramatic_tone", 9}, {"ligne_clair", 10},  {"pastel", 11},
                             {"vintage", 12},       {"partcolor", 13},    {"program", 14},      {"bleach_bypass", 15}};
    return table;
}
const Table& teleconverters() {
    static const Table table{{"off", 0}, {"on", 1}, {"1.4on", 2}, {"2.0on", 3}};
    return table;
}
// The texts look like numbers but are only labels: "18" becomes 4 and "512" becomes 14. They have
// to go through the table and must not be converted directly.
const Table& whiteBalances() {
    static const Table table{{"0", 0},   {"18", 4},  {"16", 5},   {"17", 6},   {"20", 7},   {"35", 8},   {"64", 12},
                             {"23", 13}, {"512", 14}, {"256", 15}, {"257", 16}, {"258", 17}, {"259", 18}};
    return table;
}
const Table& noiseReductions() {
    static const Table table{{"off", 0}, {"on", 1}, {"auto", 2}};
    return table;
}

// Scans for an exact match; the caller's fallback decides whether an unknown text is reported as
// unknown or read as a default.
uint64_t forward(const Table& table, const QString& raw, uint64_t otherwise) {
    for (const auto& [text, number] : table)
        if (raw == QLatin1String(text)) return number;
    return otherwise;
}
// The inverse of forward, with the difference that an unknown number still produces a text: drive
// mode 999 becomes "normal".
QString backward(const Table& table, uint64_t value, const char* otherwise) {
    for (const auto& [text, number] : table)
        if (number == value) return QString::fromLatin1(text);
    return QString::fromLatin1(otherwise);
}

struct NamedProperty {
    const char* name;
    uint64_t identifier;
};
// Names and identifiers pair one to one, so the two lookups further down are inverses. Identifiers
// 0 to 3 are exposure kinds. 7, 14 and 15 have neither a parser nor a table, so those properties
// get an identifier but no universal values.
constexpr NamedProperty names[] = {
    {"isospeedvalue", 0}, {"shutspeedvalue", 1}, {"focalvalue", 2}, {"expcomp", 3},      {"focusmode", 7},
    {"drivemode", 8},     {"takemode", 9},       {"shotsavailable", 14}, {"lensstatus", 15}, {"colortone", 16},
    {"artfilter", 17},    {"digitaltelecon", 18}, {"wbvalue", 19},   {"noisereduction", 20},
};

// The table and strings table of an identifier with a table; none otherwise.
struct TableOf {
    // Both functions must belong to the same table, and the texts that backward returns double as
    // keys into stringsTable.
    uint64_t (*forward)(const QString&);
    QString (*backward)(uint64_t);
    const char* stringsTable;
};
// Exposure identifiers 0 to 3 are absent on purpose of the lookup: their values are objects,
// handled before a table is asked for. A new table property needs an entry here as well as in
// names.
std::optional<TableOf> tableOf(uint64_t identifier) {
    using D = TWLOlympusPropertyDescription;
    switch (identifier) {
    case 8: return TableOf{D::driveModeFromOlympusDriveMode, D::olympusDriveModeFromDriveMode, "OlympusDriveModes"};
    case 9: return TableOf{D::aeModeFromTakeMode, D::takeModeFromAEMode, "OlympusAEModes"};
    case 16: return TableOf{D::colorToneFromOlympusColorTone, D::olympusColorToneFromColorTone, "OlympusColorTones"};
    case 17: return TableOf{D::artFilterFromOlympusArtFilter, D::olympusArtFilterFromArtFilter, "OlympusArtFilters"};
    case 18: return TableOf{D::digitalZoomFromOlympusTeleconverter, D::olympusTeleconverterFromDigitalZoom, "OlympusTeleconverters"};
    case 19: return TableOf{D::whiteBalanceFromOlympusWhiteBalance, D::olympusWhiteBalanceFromWhiteBalance, "OlympusWhiteBalances"};
    case 20: return TableOf{D::noiseReductionForOlympusNoiseReduction, D::olympusNoiseReductionFromNoiseReduction, "OlympusNoiseReductions"};
    default: return std::nullopt;
    }
}

// Gives a null pointer when the variant holds something else, so callers use it as a type test.
Exposure exposureOf(const QVariant& value) { return value.value<Exposure>(); }

// The number a table value holds; none for anything else.
std::optional<uint64_t> numberOf(const QVariant& value) {
    // Exposure values are ruled out first, so an object is never taken for a table number.
    if (!value.isValid() || value.canConvert<Exposure>()) return std::nullopt;
    bool ok = false;
    const uint64_t number = value.toULongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

bool sameValue(const QVariant& a, const QVariant& b) {
    // A missing limit equals nothing, not even another missing one, so
    // updateSettableValuesWithMinimumValue handles the removal of limits in its own branch.
    if (!a.isValid() || !b.isValid()) return false;
    const auto ea = exposureOf(a), eb = exposureOf(b);
    // As soon as one side is an exposure both must be, and they are compared by value, not by
    // pointer.
    if (ea || eb) return ea && eb && ea->isEqual(*eb);
    return numberOf(a) == numberOf(b);
}

}  // namespace

// Only a "desc" element is accepted. The name must be resolved before any value is translated,
// because the translation depends on the identifier.
std::optional<TWLOlympusPropertyDescription> TWLOlympusPropertyDescription::fromXMLElement(const TWLXMLElement& element) {
    if (element.name() != QLatin1String("desc")) {
        TWL_LOG_ERROR(QStringLiteral("Asked to parse invalid property descriptor: %1").arg(element.name()));
        return std::nullopt;
    }
    TWLOlympusPropertyDescription d;
    d.propertyName_ = element.firstChild("propname").text();
    d.currentValue_ = element.firstChild("value").text();
    // The list is optional; without it the valid and settable lists stay empty and no limits are
    // recorded.
    if (const auto list = element.firstChild("enum")) {
        static const QRegularExpression separator(QStringLiteral("\\s"));
        // The values stand in one text separated by white space: "100 200 400" gives three entries
        // in the camera's order.
        d.validValues_ = list.text().split(separator);
    }
    // Any text other than exactly "set" leaves the property read-only.
    d.isReadWrite_ = element.firstChild("attribute").text() == QLatin1String("set");
    d.universalPropertyIdentifier_ = universalPropertyIdentifierFromOlympusPropertyName(d.propertyName_);
    // A property with an unknown name is still returned, carrying its raw texts but no universal
    // values.
    if (d.universalPropertyIdentifier_ == noMatch) return d;
    // Texts without a translation are left out, so positions here need not match those in
    // validValues_. For most table properties an unknown text is kept as the number noMatch, since
    // that is still a valid variant.
    for (const auto& raw : d.validValues_)
        if (const QVariant value = d.universalValueForOlympusValue(raw); value.isValid()) d.universalValidValues_.append(value);
    // Until limits arrive, everything valid can be set.
    d.universalValidSettableValues_ = d.universalValidValues_;
    d.universalCurrentValue_ = d.universalValueForOlympusValue(d.currentValue_);
    if (!d.universalValidValues_.isEmpty()) {
        // The ends of the list count as limits already applied, so a first update that names the
        // same two values reports no change.
        d.lastAppliedMinimumSettableValue_ = d.universalValidValues_.front();
        d.lastAppliedMaximumSettableValue_ = d.universalValidValues_.back();
    }
    return d;
}

std::optional<QList<QVariant>> TWLOlympusPropertyDescription::universalValidSettableValues() const {
    // None can mean that the values are hidden or that the limits were withdrawn; an empty list
    // instead means that no value lies within the limits or none was listed.
    if (hideSettableValues_) return std::nullopt;
    return universalValidSettableValues_;
}

QVariant TWLOlympusPropertyDescription::universalValueForOlympusValue(const QString& raw) const {
    return universalValueForOlympusValue(raw, universalPropertyIdentifier_);
}

// The identifier alone selects the parser. For example, "continuous-H" under 8 gives 106, while
// "High" under 0 gives an invalid variant.
QVariant TWLOlympusPropertyDescription::universalValueForOlympusValue(const QString& raw, uint64_t identifier) {
    // Held as the base pointer type because exposureOf asks the variant for exactly that type.
    Exposure exposure;
    switch (identifier) {
    case 0: exposure = TWLOlympusInterop::isoFromOlympusValue(raw); break;
    case 1: exposure = TWLOlympusInterop::shutterSpeedFromOlympusValue(raw); break;
    case 2: exposure = TWLOlympusInterop::apertureFromOlympusValue(raw); break;
    case 3: exposure = TWLOlympusInterop::exposureCompensationFromOlympusValue(raw); break;
    default:
        // Table numbers are stored as qulonglong, which numberOf reads back.
        if (const auto table = tableOf(identifier)) return QVariant::fromValue(qulonglong(table->forward(raw)));
        return {};
    }
    // A null pointer becomes an invalid variant, so callers need only test isValid.
    return exposure ? QVariant::fromValue(exposure) : QVariant();
}

std::optional<QString> TWLOlympusPropertyDescription::olympusValueForUniversalValue(const QVariant& value) const {
    return olympusValueForUniversalValue(value, universalPropertyIdentifier_);
}

// An exposure is written according to its own class and the identifier is ignored; only table
// numbers need the identifier. Drive mode 106 under 8 thus gives "continuous-H".
std::optional<QString> TWLOlympusPropertyDescription::olympusValueForUniversalValue(const QVariant& value, uint64_t identifier) {
    if (const auto exposure = exposureOf(value)) {
        if (const auto* iso = dynamic_cast<const Exvara::TWLISOValue*>(exposure.get())) return TWLOlympusInterop::olympusISOValue(*iso);
        // Named speeds such as "Bulb" take this path too, since their class derives from the
        // shutter speed class.
        if (const auto* s = dynamic_cast<const Exvara::TWLShutterSpeedValue*>(exposure.get()))
            return TWLOlympusInterop::olympusShutterSpeedValue(*s);
        if (const auto* a = dynamic_cast<const Exvara::TWLApertureValue*>(exposure.get()))
            return TWLOlympusInterop::olympusApertureValue(*a);
        if (const auto* c = dynamic_cast<const Exvara::TWLExposureCompensationValue*>(exposure.get()))
            return TWLOlympusInterop::olympusExposureCompensationValue(*c);
        return std::nullopt;
    }
    const auto table = tableOf(identifier);
    const auto number = numberOf(value);
    // The unknown marker names no setting of the camera: it is never written.
    if (!table || !number || *number == noMatch) return std::nullopt;
    // A number that the table lacks becomes the table's fallback text, not none: take mode 5 gives
    // "iAuto".
    return table->backward(*number);
}

// Call this once the camera has accepted the value: it updates the cached current value without
// another read and leaves the valid list and the limits alone.
void TWLOlympusPropertyDescription::handleSuccessfulSetValueRequestWithOlympusValue(const QString& raw) {
    currentValue_ = raw;
    // Without a known identifier there is no parser, so only the raw text changes.
    if (universalPropertyIdentifier_ != noMatch) universalCurrentValue_ = universalValueForOlympusValue(raw);
}

// Returns true when new limits were applied or old ones withdrawn, and false when nothing had to
// be done. The settable list changes only together with the remembered limits, which is what makes
// the first test sufficient.
bool TWLOlympusPropertyDescription::updateSettableValuesWithMinimumValue(const QVariant& minimum, const QVariant& maximum) {
    if (sameValue(minimum, lastAppliedMinimumSettableValue_) && sameValue(maximum, lastAppliedMaximumSettableValue_)) return false;
    // Only these local pointers are swapped. The limits are remembered as they were passed in, so
    // repeating the same call is recognised as no change.
    auto low = exposureOf(minimum), high = exposureOf(maximum);
    // The limits span a range whichever way the kind orders its values
    // (the smallest f-number has the most exposure).
    if (low && high && low->stopsDifferenceFrom(*high) && low->compare(*high) == Exvara::TWLComparisonResult::OrderedDescending)
        std::swap(low, high);
    // Both limits are needed for filtering; if either one is missing, the call withdraws the
    // limits instead.
    if (minimum.isValid() && maximum.isValid()) {
        QList<QVariant> settable;
        // Filtering always starts from the full valid list, so wider limits bring back values that
        // narrower ones had removed.
        for (const auto& value : universalValidValues_) {
            const auto v = exposureOf(value);
            // Values that cannot be compared with the limits stay.
            const bool comparable = v && low && high && v->stopsDifferenceFrom(*low) && v->stopsDifferenceFrom(*high);
            // The limits themselves stay in the list: with ISO 100 to 1600, both 100 and 1600 are
            // kept while 3200 is dropped.
            if (comparable && (v->compare(*low) == Exvara::TWLComparisonResult::OrderedAscending ||
                               v->compare(*high) == Exvara::TWLComparisonResult::OrderedDescending))
                continue;
            settable.append(value);
        }
        universalValidSettableValues_ = settable;
        lastAppliedMinimumSettableValue_ = minimum;
        lastAppliedMaximumSettableValue_ = maximum;
        return true;
    }
    // Withdrawing limits that are already gone is not a change.
    if (!lastAppliedMinimumSettableValue_.isValid() && !lastAppliedMaximumSettableValue_.isValid()) return false;
    lastAppliedMinimumSettableValue_ = QVariant();
    lastAppliedMaximumSettableValue_ = QVariant();
    // Reset to none, not to an empty list, so that callers can tell "no limits known" from
    // "nothing can be set".
    universalValidSettableValues_.reset();
    return true;
}

QString TWLOlympusPropertyDescription::localizedDisplayValueForUniversalValue(const QVariant& value) const {
    return localizedDisplayValueForUniversalValue(value, universalPropertyIdentifier_);
}

// Exposures supply their own text. For table numbers the camera's text is the key into the strings
// table: 106 under 8 looks up "continuous-H" in OlympusDriveModes. Anything else is shown as plain
// text.
QString TWLOlympusPropertyDescription::localizedDisplayValueForUniversalValue(const QVariant& value, uint64_t identifier) {
    if (const auto exposure = exposureOf(value)) return exposure->localizedDisplayValue();
    const auto table = tableOf(identifier);
    const auto number = numberOf(value);
    if (table && number) return TWLCoreLocalizedString(table->backward(*number), QString::fromLatin1(table->stringsTable));
    return value.toString();
}

QString TWLOlympusPropertyDescription::localizedDisplayNameForPropertyIdentifier(uint64_t identifier) {
    // Numbers without a property are turned away before the cast to the enumeration; the result is
    // then an empty string.
    if (identifier > 23 || identifier == 21) return QString();
    return TarnwellCore::localizedDisplayNameForPropertyIdentifier(TWLPropertyIdentifier(identifier)).value_or(QString());
}

// Covers numeric statuses that are not translated through the text tables. The number is a
// position in the list of keys, so the order of the keys fixes their meaning: 2 under identifier 7
// selects TWLFocusModeSingleAF.
QString TWLOlympusPropertyDescription::localizedValueForDerivedUniversalValue(const QVariant& value, uint64_t identifier) {
    if (const auto exposure = exposureOf(value)) return exposure->localizedDisplayValue();
    struct DerivedTable {
        uint64_t identifier;
        const char* table;
        QList<const char*> keys;
    };
    static const DerivedTable tables[] = {
        {4, "OlympusBatteryLevels",
         {"TWLBatteryPowerLevelFull", "TWLBatteryPowerLevelThreeQuarters", "TWLBatteryPowerLevelHalf",
          "TWLBatteryPowerLevelOneQuarter", "TWLBatteryPowerLevelEmpty"}},
        {5, "OlympusPowerSources", {"TWLPowerSourceBattery", "TWLPowerSourceMainsPower"}},
        {7, "OlympusFocusModes",
         {"TWLFocusModeMF", "TWLFocusModeSingleAFWithMFOverride", "TWLFocusModeSingleAF", "TWLFocusModeContinuousAF",
          "TWLFocusModeAutoSwitchingSingleContinuousAF"}},
        {15, "OlympusLensStatuses", {"TWLLensStatusNotAttached", "TWLLensStatusAttached"}},
        {22, "UniversalLightMeterStatuses",
         {"TWLLightMeterStatusNotInUse", "TWLLightMeterStatusValidReading", "TWLLightMeterStatusReadingBeyondBounds"}},
    };
    const auto number = numberOf(value);
    // The range check guards the index below. A number past the last key, or an identifier without
    // a table, falls through to the plain text of the value.
    for (const auto& table : tables)
        if (table.identifier == identifier && number && *number < uint64_t(table.keys.size()))
            return TWLCoreLocalizedString(QString::fromLatin1(table.keys[qsizetype(*number)]), QString::fromLatin1(table.table));
    return value.toString();
}

uint64_t TWLOlympusPropertyDescription::universalPropertyIdentifierFromOlympusPropertyName(const QString& name) {
    for (const auto& entry : names)
        if (name == QLatin1String(entry.name)) return entry.identifier;
    // noMatch makes later steps skip translation; for example, "wbvalue" gives 19, while an
    // unlisted name ends here.
    return noMatch;
}

// Returns none for an identifier that has no entry in names, so a caller cannot send a request
// under a made-up name.
std::optional<QString> TWLOlympusPropertyDescription::olympusPropertyNameFromUniversalPropertyIdentifier(uint64_t identifier) {
    for (const auto& entry : names)
        if (entry.identifier == identifier) return QString::fromLatin1(entry.name);
    return std::nullopt;
}

// In these pairs the last argument settles unknown input: reading mostly yields noMatch, which is
// never written back, while writing yields a text from the same table.
uint64_t TWLOlympusPropertyDescription::aeModeFromTakeMode(const QString& raw) { return forward(takeModes(), raw, noMatch); }
QString TWLOlympusPropertyDescription::takeModeFromAEMode(uint64_t value) { return backward(takeModes(), value, "iAuto"); }
uint64_t TWLOlympusPropertyDescription::driveModeFromOlympusDriveMode(const QString& raw) { return forward(driveModes(), raw, noMatch); }
QString TWLOlympusPropertyDescription::olympusDriveModeFromDriveMode(uint64_t value) { return backward(driveModes(), value, "normal"); }
uint64_t TWLOlympusPropertyDescription::colorToneFromOlympusColorTone(const QString& raw) { return forward(colorTones(), raw, noMatch); }
QString TWLOlympusPropertyDescription::olympusColorToneFromColorTone(uint64_t value) { return backward(colorTones(), value, "natural"); }
uint64_t TWLOlympusPropertyDescription::artFilterFromOlympusArtFilter(const QString& raw) { return forward(artFilters(), raw, noMatch); }
QString TWLOlympusPropertyDescription::olympusArtFilterFromArtFilter(uint64_t value) { return backward(artFilters(), value, "popart"); }
// An unknown text reads as 0, the number of "off", and not as noMatch, so it can be written back,
// as "off".
uint64_t TWLOlympusPropertyDescription::digitalZoomFromOlympusTeleconverter(const QString& raw) { return forward(teleconverters(), raw, 0); }
QString TWLOlympusPropertyDescription::olympusTeleconverterFromDigitalZoom(uint64_t value) { return backward(teleconverters(), value, "off"); }
uint64_t TWLOlympusPropertyDescription::whiteBalanceFromOlympusWhiteBalance(const QString& raw) { return forward(whiteBalances(), raw, noMatch); }
QString TWLOlympusPropertyDescription::olympusWhiteBalanceFromWhiteBalance(uint64_t value) { return backward(whiteBalances(), value, "0"); }
// As with the teleconverter, an unknown text counts as "off".
uint64_t TWLOlympusPropertyDescription::noiseReductionForOlympusNoiseReduction(const QString& raw) { return forward(noiseReductions(), raw, 0); }
QString TWLOlympusPropertyDescription::olympusNoiseReductionFromNoiseReduction(uint64_t value) { return backward(noiseReductions(), value, "off"); }

// Shows the raw camera texts, which exist even when the property has no universal values.
QString TWLOlympusPropertyDescription::description() const {
    return QStringLiteral("TWLOlympusPropertyDescription: Name %1, value %2, valid: [%3]")
        .arg(propertyName_, currentValue_, validValues_.join(QStringLiteral(", ")));
}

}  // namespace TarnwellCore
