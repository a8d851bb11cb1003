/*
 * Translates between the texts a Panasonic camera uses and the library's property values, in both
 * directions. A setting's text is first turned into a PanasonicMenuItemId, whose enumerator then
 * decides in universalValue whether the value text goes through a constant table here or through
 * PanasonicInterop, which handles ISO and exposure compensation. On the way back panasonicRawValue
 * branches on the property, and where several texts share one number the choices the camera offers
 * decide between them. Nothing here keeps state between calls; an unknown text or number comes
 * back as none or an invalid QVariant.
 */
#include "TarnwellCore/Panasonic/PanasonicMenuItemId.h"

#include "Exvara/TWLUniversalExposurePropertyValue.h"
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuSet.h"
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include <array>
#include <utility>

namespace TarnwellCore {

namespace {

using Property = TWLPropertyIdentifier;

// The position of a text is the number of its enumerator: sensitivity is 0 and driveMode is 21,
// the last of the 22. Lookups index by the enumerator in one direction and cast the index back in
// the other, so a new enumerator needs its text at the same position and a larger array size.
constexpr std::array<const char*, 22> itemTexts{
    "menu_item_id_sensitivity", "menu_item_id_afmode",      "menu_item_id_lightmet",     "menu_item_id_scn_gid",
    "menu_item_id_exposure3",   "menu_item_id_exposure2",   "menu_item_id_exposure3_step", "menu_item_id_quality",
    "menu_item_id_videoformat", "menu_item_id_4kcrop",      "menu_item_id_peaking",      "menu_item_id_asprat",
    "menu_item_id_ph_sty",      "menu_item_id_pctsiz",      "menu_item_id_whitebalance", "menu_item_id_filter_set",
    "menu_item_id_focus_action", "menu_item_id_focusmode",  "menu_item_id_flash",        "menu_item_id_crtv_ctrl",
    "menu_item_id_v_quality",   "menu_item_id_drivemode"};

using Table = std::initializer_list<std::pair<const char*, qulonglong>>;

// "49area" and "225area" both read as 2, so the number alone can't tell which of them the camera
// had. Writing 2 back has two candidates, with "49area" as the fallback because it stands first.
const Table afSystems{{"1area", 1},    {"49area", 2},     {"225area", 2},     {"facedetection", 3},
                      {"pinpoint", 4}, {"aftracking", 5}, {"custom_multi", 6}};
// Each number occurs once here and in the white balance table, which is why their way back to text
// needs no offered choices.
const Table focusModes{{"mf", 0}, {"afs", 2}, {"afc", 3}, {"aff", 5}};
const Table whiteBalances{{"auto", 0},        {"auto_cool", 3},   {"daylight", 4},    {"shade", 5},
                          {"cloudy", 6},      {"halogen", 7},     {"flash", 13},      {"white_set1", 21},
                          {"white_set2", 22}, {"white_set3", 23}, {"white_set4", 24}};
// In the order the pairs are offered in: the first text of each value is its fallback.
const Table driveModes{{"normal", 0},
                       {"burst-l", 103},
                       {"burst_1-l", 103},
                       {"burst-m", 105},
                       {"burst_1-m", 105},
                       {"burst-h", 106},
                       {"burst_1-h", 106},
                       {"burst-sh", 109},
                       {"burst_1-sh1", 109},
                       {"4k_photo-burst", 110},
                       {"6k4k_photo-4k_burst", 110},
                       {"4k_photo-start_stop", 111},
                       {"6k4k_photo-4k_start_stop", 111},
                       {"4k_photo-pre_burst", 112},
                       {"6k4k_photo-4k_pre_burst", 112},
                       {"selftimer-2sec", 200},
                       {"selftimer-10sec", 201},
                       {"selftimer-10sec3shot", 202}};

// The match is exact and case-sensitive: "afs" is found, "AFS" gives none.
std::optional<qulonglong> valueOf(const Table& table, const QString& raw) {
    for (const auto& [text, value] : table)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

// Gathers each text listed for the number, in table order, so 103 in the drive modes gives
// "burst-l" and then "burst_1-l". Table numbers are unsigned, so a negative value is turned away
// before the cast could make it a huge one.
QStringList textsOf(const Table& table, long long value) {
    QStringList texts;
    if (value < 0) return texts;
    for (const auto& [text, v] : table)
        if (v == qulonglong(value)) texts << QLatin1String(text);
    return texts;
}

// The first offered choice with one of the texts, else the first text.
std::optional<QString> pick(const QStringList& texts, const std::optional<QList<PanasonicChoicePtr>>& offered) {
    // An unknown number ends here; front() below needs at least one text.
    if (texts.isEmpty()) return std::nullopt;
    // For drive mode 110 the texts are "4k_photo-burst" and "6k4k_photo-4k_burst". If the camera
    // offers just the second, that one is returned; if it offers neither, or no list is given, the
    // result is "4k_photo-burst".
    if (offered)
        if (const auto matching = PanasonicMenuValues::choices(*offered, texts); !matching.isEmpty())
            return matching.front()->valueKey();
    return texts.front();
}

// The variant must hold exactly a shared pointer to the base class. One that holds a pointer to a
// derived type, such as TWLISOValue, has another meta type and gives null.
std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> exposureValue(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>()) return nullptr;
    return value.value<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>();
}

// None becomes an invalid QVariant and not 0, since 0 is a real value: "mf", "auto" and "normal"
// all map to it.
QVariant number(std::optional<qulonglong> value) { return value ? QVariant::fromValue(*value) : QVariant(); }

// A null pointer is turned into an invalid QVariant, so callers can test isValid() without
// unpacking a pointer.
QVariant exposure(std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> value) {
    return value ? QVariant::fromValue(value) : QVariant();
}

}  // namespace

// The bounds-checked at() throws std::out_of_range for an enumerator that has no text in the
// array.
QString rawValue(PanasonicMenuItemId item) { return QLatin1String(itemTexts.at(size_t(item))); }

std::optional<PanasonicMenuItemId> panasonicMenuItemIdFromRawValue(const QString& raw) {
    for (size_t i = 0; i < itemTexts.size(); ++i)
        if (raw == QLatin1String(itemTexts[i])) return PanasonicMenuItemId(i);
    return std::nullopt;
}

namespace PanasonicMenuValues {

// Both exposure items lead to the same property, so the mapping can't simply be reversed; menuItem
// settles which of the two applies. Items that back no property, such as quality, give none.
std::optional<TWLPropertyIdentifier> propertyIdentifier(PanasonicMenuItemId item) {
    switch (item) {
    case PanasonicMenuItemId::sensitivity: return Property::ISOSpeed;
    case PanasonicMenuItemId::afMode: return Property::AFSystem;
    case PanasonicMenuItemId::exposure3:
    case PanasonicMenuItemId::exposure2: return Property::ExposureCompensation;
    case PanasonicMenuItemId::whiteBalance: return Property::WhiteBalance;
    case PanasonicMenuItemId::focusMode: return Property::FocusMode;
    case PanasonicMenuItemId::driveMode: return Property::DriveMode;
    default: return std::nullopt;
    }
}

std::optional<PanasonicMenuItemId> menuItem(TWLPropertyIdentifier property, const PanasonicDeviceMenuSet* menuSet) {
    switch (property) {
    case Property::ISOSpeed: return PanasonicMenuItemId::sensitivity;
    case Property::AFSystem: return PanasonicMenuItemId::afMode;
    case Property::FocusMode: return PanasonicMenuItemId::focusMode;
    case Property::DriveMode: return PanasonicMenuItemId::driveMode;
    case Property::WhiteBalance: return PanasonicMenuItemId::whiteBalance;
    case Property::ExposureCompensation: {
        // The menu set matters to exposure compensation alone; the other properties are answered
        // above even when it is null.
        if (!menuSet) return std::nullopt;
        const auto& settings = menuSet->settings();
        if (settings.count(rawValue(PanasonicMenuItemId::exposure3))) return PanasonicMenuItemId::exposure3;
        if (settings.count(rawValue(PanasonicMenuItemId::exposure2))) return PanasonicMenuItemId::exposure2;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// The variant's content depends on the item: an exposure value for ISO and exposure compensation,
// a qulonglong for the four table-backed items.
QVariant universalValue(PanasonicMenuItemId item, const QString& raw) {
    switch (item) {
    case PanasonicMenuItemId::sensitivity: return exposure(PanasonicInterop::isoFromPanasonicValue(raw));
    case PanasonicMenuItemId::afMode: return number(afSystemValue(raw));
    case PanasonicMenuItemId::exposure3:
    case PanasonicMenuItemId::exposure2: return exposure(PanasonicInterop::exposureCompensationFromPanasonicValue(raw));
    case PanasonicMenuItemId::whiteBalance: return number(whiteBalanceValue(raw));
    case PanasonicMenuItemId::focusMode: return number(focusModeValue(raw));
    case PanasonicMenuItemId::driveMode: return number(driveModeValue(raw));
    default: return {};
    }
}

// The two exposure properties are handled before wholeNumber, which would give none for a pointer.
// Offered choices are passed on just for AF system and drive mode, whose tables list several texts
// for one number.
std::optional<QString> panasonicRawValue(const QVariant& value, TWLPropertyIdentifier property,
                                         const std::optional<QList<PanasonicChoicePtr>>& offeredChoices) {
    if (property == Property::ISOSpeed) {
        // A variant of another type and an exposure value of another kind both end as a null
        // pointer here, and so as none.
        const auto iso = std::dynamic_pointer_cast<Exvara::TWLISOValue>(exposureValue(value));
        return iso ? PanasonicInterop::rawPanasonicValue(*iso) : std::nullopt;
    }
    if (property == Property::ExposureCompensation) {
        const auto ec = std::dynamic_pointer_cast<Exvara::TWLExposureCompensationValue>(exposureValue(value));
        return ec ? PanasonicInterop::rawPanasonicValue(*ec) : std::nullopt;
    }
    // From here on the value has to be numeric. A double 2.0 for the focus mode becomes 2 and then
    // "afs".
    const auto whole = wholeNumber(value);
    if (!whole) return std::nullopt;
    switch (property) {
    case Property::AFSystem: return afSystemRawValue(*whole, offeredChoices);
    case Property::FocusMode: return focusModeRawValue(*whole);
    case Property::DriveMode: return driveModeRawValue(*whole, offeredChoices);
    case Property::WhiteBalance: return whiteBalanceRawValue(*whole);
    default: return std::nullopt;
    }
}

std::optional<qulonglong> afSystemValue(const QString& raw) { return valueOf(afSystems, raw); }
std::optional<qulonglong> focusModeValue(const QString& raw) { return valueOf(focusModes, raw); }
std::optional<qulonglong> whiteBalanceValue(const QString& raw) { return valueOf(whiteBalances, raw); }
std::optional<qulonglong> driveModeValue(const QString& raw) { return valueOf(driveModes, raw); }

// With 2 and an offered list that holds "225area" but not "49area", the answer is "225area".
std::optional<QString> afSystemRawValue(long long value, const std::optional<QList<PanasonicChoicePtr>>& offeredChoices) {
    return pick(textsOf(afSystems, value), offeredChoices);
}

// At most one text can match, so front() makes no choice here.
std::optional<QString> focusModeRawValue(long long value) {
    const QStringList texts = textsOf(focusModes, value);
    return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.front());
}

std::optional<QString> whiteBalanceRawValue(long long value) {
    const QStringList texts = textsOf(whiteBalances, value);
    return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.front());
}

std::optional<QString> driveModeRawValue(long long value, const std::optional<QList<PanasonicChoicePtr>>& offeredChoices) {
    return pick(textsOf(driveModes, value), offeredChoices);
}

// The type is checked first because QVariant would also convert a string or a bool to a number;
// those give none here.
std::optional<long long> wholeNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        // The cast cuts the fraction off and does not round: 2.9 becomes 2.
        return (long long)value.toDouble();
    default:
        return std::nullopt;
    }
}

QList<PanasonicChoicePtr> choices(const QList<PanasonicChoicePtr>& list, const QStringList& valueKeys) {
    QList<PanasonicChoicePtr> result;
    // Null entries in the list are skipped, so the result holds no null pointers and callers may
    // dereference its elements.
    for (const auto& choice : list)
        if (choice && valueKeys.contains(choice->valueKey())) result.append(choice);
    return result;
}

}  // namespace PanasonicMenuValues

}  // namespace TarnwellCore
