/*
 * Converts between the raw values of Canon EOS properties and the universal values used elsewhere,
 * and turns raw values into display text. The value conversions are keyed by universal identifier,
 * the display functions by Canon property code, and eosPropertyCodeFromIdentifier() and
 * identifierFromPTPPropertyCodeEOS() link the two numberings. A raw value becomes universal in
 * universalValueForRawCanonValue(); rawCanonValueForUniversalValue() goes the other way, and
 * rawBytesForRawValue() can pack its result. The work rests on constant tables with no changing
 * state, and an unmapped number gets a fallback chosen per property.
 */
#include "TarnwellCore/Canon/RVEOSPropertyValues.h"

#include "TarnwellCore/Canon/RVCanonFriendlyConstants.h"
#include "TarnwellCore/Canon/TWLCanonExposureValues.h"
#include "TarnwellCore/Canon/TWLCanonVideoFormatDescription.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"

#include <QLocale>
#include <initializer_list>

namespace TarnwellCore {

namespace {

using Pairs = std::initializer_list<std::pair<qint64, qint64>>;

// Returns nullopt for a missing key so that each caller picks its own fallback. Copying Pairs
// copies only a view of the rows; a braced list written in a call lives until that full expression
// ends, which is long enough because the result is a plain number.
std::optional<qint64> lookup(Pairs table, qint64 v) {
    for (const auto& [from, to] : table)
        if (from == v) return to;
    return std::nullopt;
}

// Reads a table from right to left, so its right-hand numbers must be unique: with a duplicate,
// the first row would win and the later one could not be reached in this direction.
std::optional<qint64> reverseLookup(Pairs table, qint64 v) {
    for (const auto& [from, to] : table)
        if (to == v) return from;
    return std::nullopt;
}

// Universal identifier on the left, Canon code on the right. Both directions read this one table,
// so 0 gives 0xD103 and 0xD103 gives 0 again, and a new row serves both.
constexpr Pairs codeTable = {{0, 0xD103},  {1, 0xD102},  {2, 0xD101},  {3, 0xD104},  {4, 0xD111},  {5, 0xD112},
                             {6, 0xD1BA},  {7, 0xD108},  {8, 0xD106},  {9, 0xD105},  {10, 0xD1D9}, {12, 0xD1BF},
                             {13, 0xD1B2}, {14, 0xD11B}, {15, 0xD1A8}, {19, 0xD109}, {26, 0xD11C}};
// The order matters: eosPropertyCodeFromIdentifier() tries the first two in turn and uses the
// third as its fallback.
constexpr quint32 videoCodes[] = {0xD20D, 0xD1CD, 0xD1CC};

// Raw mode on the left, universal mode on the right. The last key is the positive number
// 2147483660, so the same 32 bits read as a negative signed number would not match it.
constexpr Pairs aeModes = {{0, 1},   {1, 2},   {2, 3},   {3, 4},   {4, 5},   {5, 18},  {6, 19},  {7, 20},
                           {8, 21},  {9, 22},  {10, 8},  {11, 9},  {12, 7},  {13, 10}, {14, 11}, {15, 6},
                           {19, 12}, {20, 15}, {21, 17}, {22, 0},  {23, 13}, {24, 14}, {55, 23}, {0x8000000C, 69}};
constexpr Pairs whiteBalances = {{0, 0},  {1, 4},  {2, 6},   {3, 7},   {4, 8},   {5, 13},  {6, 20},
                                 {8, 5},  {9, 14}, {14, 21}, {15, 22}, {16, 23}, {18, 24}, {19, 25}, {23, 1}};

// Yields 0 for a variant that cannot be read as an integer, so such input is converted as if it
// were 0.
qint64 toInteger(const QVariant& v) { return v.toLongLong(); }

using Conversion = qint64 (*)(qint64);
struct Enumerated {
    uint64_t identifier;
    Conversion fromEOS;
    // May be null, so test it before calling.
    Conversion toEOS;
};

// Finds the pair of converters for an identifier, or null if its values are not enumerated. Drive
// mode has no outgoing converter here because that direction also needs the camera model;
// rawCanonValueForUniversalValue() handles it separately.
const Enumerated* enumerated(uint64_t identifier) {
    using V = RVEOSPropertyValues;
    static const Enumerated table[] = {
        {4, V::batteryPowerLevelFromEOSPowerLevel, V::eosPowerLevelFromBatteryPowerLevel},
        {5, V::powerSourceFromBatterySelect, V::batterySelectFromPowerSource},
        {6, V::afSystemFromLvAfSytem, V::lvAfSystemFromAFSystem},
        {7, V::focusModeFromEOSFocusMode, V::eosFocusModeFromFocusMode},
        {8, V::driveModeFromEOSDriveMode, nullptr},
        {9, V::autoexposureModeFromEOSAEMode, V::eosAEModeFromAutoexposureMode},
        {10, V::bracketingStatusFromEOSBracketingMode, V::eosBracketingModeFromBracketingStatus},
        {11, V::mirrorLockupStatusFromEOSMirrorLockupStatus, V::eosMirrorLockupStatusFromMirrorLockupStatus},
        {12, V::mirrorLockupStageFromEOSMirrorLockupStage, V::eosMirrorLockupStageFromMirrorLockupStage},
        {13, V::dofPreviewStatusFromEOSDOFPreviewEnabled, V::eosDOFPreviewEnabledFromDOFPreviewStatus},
        {15, V::lensStatusFromEOSLensStatus, V::eosLensStatusFromLensStatus},
        {19, V::whiteBalanceFromEOSWhiteBalance, V::eosWhiteBalanceFromWhiteBalance},
        {26, V::imageDestinationFromEOSSaveDestination, V::eosSaveDestinationFromImageDestination},
    };
    for (const Enumerated& e : table)
        if (e.identifier == identifier) return &e;
    return nullptr;
}

template <class T>
QVariant exposure(std::shared_ptr<T> value, const QVariant& raw) {
    // A number the exposure conversion does not know stays visible as its raw value instead of
    // becoming a null pointer. Known values are wrapped as the base pointer type, which is what
    // readers of the variant test for.
    if (!value) return raw;
    return QVariant::fromValue(std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>(std::move(value)));
}

const QLocale& numberLocale() {
    // Built once, from the default locale at first use; a later change of the default locale has
    // no effect here. Without the option, 12800 could be shown with a group separator.
    static const QLocale locale = [] {
        QLocale l;
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return locale;
}

// The 'g' format drops trailing zeros, so 4.0 shows as 4 and 2.8 as 2.8. Twelve significant digits
// keep large counts out of exponent notation.
QString formatted(double v) { return numberLocale().toString(v, 'g', 12); }

}  // namespace

// ---- Codes and identifiers

quint32 RVEOSPropertyValues::eosPropertyCodeFromIdentifier(uint64_t identifier, const QList<quint32>& supported) {
    // The video format is known under several codes, so the supported list decides. With only
    // 0xD1CD listed the answer is 0xD1CD; with neither of the first two listed it is 0xD1CC,
    // without a check that this one is supported.
    if (identifier == rawValue(TWLPropertyIdentifier::VideoRecordingFormat)) {
        for (quint32 code : {videoCodes[0], videoCodes[1]})
            if (supported.contains(code)) return code;
        return videoCodes[2];
    }
    if (auto code = lookup(codeTable, qint64(identifier))) return quint32(*code);
    // An identifier without a row is taken to be a Canon code already, mirroring
    // identifierFromPTPPropertyCodeEOS(), which returns unknown codes unchanged. Thus 0xD1D8 stays
    // 0xD1D8 both ways.
    return quint32(identifier);
}

uint64_t RVEOSPropertyValues::identifierFromPTPPropertyCodeEOS(quint32 code) {
    // All the video codes fold into one identifier, so the original code cannot be recovered from
    // it without the supported list.
    for (quint32 video : videoCodes)
        if (code == video) return rawValue(TWLPropertyIdentifier::VideoRecordingFormat);
    if (auto id = reverseLookup(codeTable, code)) return uint64_t(*id);
    return code;
}

// ---- Values

QVariant RVEOSPropertyValues::universalValueForRawCanonValue(const QVariant& raw, uint64_t identifier) {
    const quint32 number = quint32(raw.toLongLong());
    switch (identifier) {
    case 0: return exposure(TWLCanonExposureValues::initWithCanonISOValue(number), raw);
    case 1: return exposure(TWLCanonExposureValues::initWithCanonShutterSpeedValue(number), raw);
    case 2: return exposure(TWLCanonExposureValues::initWithCanonApertureValue(number), raw);
    case 3: return exposure(TWLCanonExposureValues::initWithCanonEVValue(number), raw);
    case 27: {
        // This property arrives as a block of bytes, not as a number, so it is parsed from raw
        // itself. A payload that cannot be parsed is returned as it came.
        auto format = TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(raw.toByteArray());
        if (!format) return raw;
        return QVariant::fromValue(std::shared_ptr<TWLVideoFormatPropertyValue>(std::move(format)));
    }
    default: break;
    }
    // Enumerated results are stored as unsigned 64-bit numbers, including the notFound that some
    // converters return for an unknown input.
    if (const Enumerated* e = enumerated(identifier))
        return QVariant::fromValue<qulonglong>(qulonglong(e->fromEOS(toInteger(raw))));
    return raw;
}

QVariant RVEOSPropertyValues::rawCanonValueForUniversalValue(const QVariant& value, uint64_t identifier,
                                                             const QString& model) {
    // The type held in the variant is tested before the identifier. An exposure value that is null
    // or has no raw counterpart falls through to the steps below and, if nothing there applies, is
    // returned unchanged.
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>()) {
        if (auto v = value.value<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>())
            if (auto raw = TWLCanonExposureValues::rawCanonValue(*v)) return *raw;
    }
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<TWLVideoFormatPropertyValue>>()) {
        // Only the Canon description carries a raw payload. Another kind of video format fails the
        // cast and falls through.
        if (auto v = std::dynamic_pointer_cast<TWLCanonVideoFormatDescription>(
                value.value<std::shared_ptr<TWLVideoFormatPropertyValue>>()))
            return v->rawCanonValue();
    }
    // Must come before the table lookup, whose drive mode row has no outgoing converter and would
    // let the universal number through unconverted.
    if (identifier == rawValue(TWLPropertyIdentifier::DriveMode))
        return QVariant::fromValue<quint32>(quint32(eosDriveModeFromDriveMode(toInteger(value), model)));
    if (const Enumerated* e = enumerated(identifier); e && e->toEOS)
        return QVariant::fromValue<quint32>(quint32(e->toEOS(toInteger(value))));
    return value;
}

// Byte arrays pass through untouched; numbers become four bytes, lowest first, so 0xD1A8 gives A8
// D1 00 00. Anything else gives nullopt.
std::optional<QByteArray> RVEOSPropertyValues::rawBytesForRawValue(const QVariant& raw) {
    if (raw.metaType() == QMetaType::fromType<QByteArray>()) return raw.toByteArray();
    bool ok = false;
    const qlonglong n = raw.toLongLong(&ok);
    const bool numeric = raw.metaType().flags().testFlag(QMetaType::IsEnumeration) ||
                         raw.canConvert<qlonglong>();
    // Strings are refused even when they hold digits, since toLongLong() would accept "12" and
    // turn text into a number.
    if (!ok || !numeric || raw.metaType() == QMetaType::fromType<QString>()) return std::nullopt;
    // Keeps the low 32 bits only; -1 becomes four FF bytes.
    const quint32 v = quint32(n);
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) bytes[i] = char((v >> (8 * i)) & 0xFF);
    return bytes;
}

// ---- Enumerated properties

qint64 RVEOSPropertyValues::batteryPowerLevelFromEOSPowerLevel(qint64 v) {
    return lookup({{0, 4}, {1, 2}, {2, 0}, {4, 1}, {5, 3}}, v).value_or(notFound);
}
// Inverse of the function above for levels 0 to 4. Other input, notFound included, gives raw 0,
// the same as level 4.
qint64 RVEOSPropertyValues::eosPowerLevelFromBatteryPowerLevel(qint64 v) {
    return lookup({{0, 2}, {1, 4}, {2, 1}, {3, 5}, {4, 0}}, v).value_or(0);
}
qint64 RVEOSPropertyValues::powerSourceFromBatterySelect(qint64 v) { return v == 2 ? 1 : 0; }
qint64 RVEOSPropertyValues::batterySelectFromPowerSource(qint64 v) { return v == 1 ? 2 : 0; }
qint64 RVEOSPropertyValues::afSystemFromLvAfSytem(qint64 v) {
    return lookup({{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, 7}, {5, 12}, {6, 13}, {7, 14}, {8, 15}, {10, 4}, {11, 9},
                   {12, 10}, {13, 11}, {14, 8}},
                  v)
        .value_or(notFound);
}
qint64 RVEOSPropertyValues::lvAfSystemFromAFSystem(qint64 v) {
    // Indexed by the universal value. Entries 5 and 6 have no raw value that maps to them and use
    // 1, the same fallback as out-of-range input; the other entries invert the table above, so raw
    // 10 gives 4 and 4 gives 10.
    static constexpr qint64 table[] = {0, 1, 3, 2, 10, 1, 1, 4, 14, 11, 12, 13, 5, 6, 7, 8};
    return v >= 0 && v <= 15 ? table[v] : 1;
}
// Only two outcomes exist: raw 3 becomes 0 and all else becomes 2. Going back, 0 gives 3 and
// anything else gives 0, so raw 1 returns as 0.
qint64 RVEOSPropertyValues::focusModeFromEOSFocusMode(qint64 v) { return v == 3 ? 0 : 2; }
qint64 RVEOSPropertyValues::eosFocusModeFromFocusMode(qint64 v) { return v == 0 ? 3 : 0; }
// Raw 6 and 19 both become 2, so the way back needs the model to choose between them.
qint64 RVEOSPropertyValues::driveModeFromEOSDriveMode(qint64 v) {
    return lookup({{0, 0}, {1, 100}, {4, 106}, {5, 103}, {6, 2}, {19, 2}, {7, 209}, {16, 201}, {17, 200}, {18, 114},
                   {20, 102}, {21, 108}, {22, 104}},
                  v)
        .value_or(notFound);
}
qint64 RVEOSPropertyValues::eosDriveModeFromDriveMode(qint64 v, const QString& model) {
    // Universal 2 stands for two raw numbers; the model text picks 6 or 19. It is settled before
    // the table, which has no row for 2 and would answer 0.
    if (v == 2) return model.contains(QLatin1String("EOS-1D X Mark II")) ? 6 : 19;
    return lookup({{100, 1}, {102, 20}, {103, 5}, {104, 22}, {106, 4}, {108, 21}, {114, 18}, {200, 17}, {201, 16},
                   {209, 7}},
                  v)
        .value_or(0);
}
qint64 RVEOSPropertyValues::autoexposureModeFromEOSAEMode(qint64 v) { return lookup(aeModes, v).value_or(notFound); }
qint64 RVEOSPropertyValues::eosAEModeFromAutoexposureMode(qint64 v) {
    // An unmapped mode becomes all ones in 32 bits rather than 0, because 0 is itself a valid raw
    // mode in aeModes.
    return reverseLookup(aeModes, v).value_or(0xFFFFFFFF);
}
// The on/off converters from here on treat exactly 1 as on and any other number as off, except
// dofPreviewStatusFromEOSDOFPreviewEnabled(), where any nonzero value counts as on.
qint64 RVEOSPropertyValues::bracketingStatusFromEOSBracketingMode(qint64 v) { return v == 1 ? 1 : 0; }
qint64 RVEOSPropertyValues::eosBracketingModeFromBracketingStatus(qint64 v) { return v == 1 ? 1 : 0; }
qint64 RVEOSPropertyValues::mirrorLockupStatusFromEOSMirrorLockupStatus(qint64 v) { return v == 1 ? 1 : 0; }
qint64 RVEOSPropertyValues::eosMirrorLockupStatusFromMirrorLockupStatus(qint64 v) { return v == 1 ? 1 : 0; }
// Both numberings agree on stages 1 and 2; anything else collapses to 0.
qint64 RVEOSPropertyValues::mirrorLockupStageFromEOSMirrorLockupStage(qint64 v) { return v == 1 || v == 2 ? v : 0; }
qint64 RVEOSPropertyValues::eosMirrorLockupStageFromMirrorLockupStage(qint64 v) { return v == 1 || v == 2 ? v : 0; }
qint64 RVEOSPropertyValues::dofPreviewStatusFromEOSDOFPreviewEnabled(qint64 v) { return v != 0 ? 1 : 0; }
qint64 RVEOSPropertyValues::eosDOFPreviewEnabledFromDOFPreviewStatus(qint64 v) { return v == 1 ? 1 : 0; }
qint64 RVEOSPropertyValues::lensStatusFromEOSLensStatus(qint64 v) { return v == 1 ? 1 : 0; }
qint64 RVEOSPropertyValues::eosLensStatusFromLensStatus(qint64 v) { return v == 1 ? 1 : 0; }
// Unknown numbers pass through instead of becoming notFound: raw 10 has no row and stays 10, and
// 10 going back stays 10 as well.
qint64 RVEOSPropertyValues::whiteBalanceFromEOSWhiteBalance(qint64 v) { return lookup(whiteBalances, v).value_or(v); }
qint64 RVEOSPropertyValues::eosWhiteBalanceFromWhiteBalance(qint64 v) {
    return reverseLookup(whiteBalances, v).value_or(v);
}
qint64 RVEOSPropertyValues::imageDestinationFromEOSSaveDestination(qint64 v) {
    return lookup({{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 9}, {6, 10}}, v).value_or(4);
}
qint64 RVEOSPropertyValues::eosSaveDestinationFromImageDestination(qint64 v) {
    // Universal 2 to 7 all select raw 2. Raw 3 therefore reads as 4 and is written back as 2,
    // while raw 4, 5 and 6 survive the round trip as 8, 9 and 10.
    if (v >= 2 && v <= 7) return 2;
    return lookup({{1, 1}, {8, 4}, {9, 5}, {10, 6}}, v).value_or(2);
}
qint64 RVEOSPropertyValues::lightMeterStatusFromEOSLightMeterStatus(qint64 v) { return v == 1 || v == 2 ? v : 0; }
qint64 RVEOSPropertyValues::eosLightMeterStatusFromLightMeterStatus(qint64 v) { return v == 1 || v == 2 ? v : 0; }

// ---- Display

std::optional<double> RVEOSPropertyValues::mappedNumericValueForApertureValue(quint32 raw) {
    // Eight steps of the code make one full stop: 0x20 is 2.8 and 0x28 is 4. Neighbouring codes
    // can share a number, such as 0x0C and 0x0D at 1.2, so the f-number does not identify the
    // code.
    static const std::pair<quint32, double> table[] = {
        {0x08, 1},   {0x0B, 1.1}, {0x0C, 1.2}, {0x0D, 1.2}, {0x10, 1.4}, {0x13, 1.6}, {0x14, 1.8}, {0x15, 1.8},
        {0x18, 2},   {0x1B, 2.2}, {0x1C, 2.5}, {0x1D, 2.5}, {0x20, 2.8}, {0x23, 3.2}, {0x24, 3.5}, {0x25, 3.5},
        {0x28, 4},   {0x2B, 4.5}, {0x2C, 4.5}, {0x2D, 5},   {0x30, 5.6}, {0x33, 6.3}, {0x34, 6.7}, {0x35, 7.1},
        {0x38, 8},   {0x3B, 9},   {0x3C, 9.5}, {0x3D, 10},  {0x40, 11},  {0x43, 13},  {0x44, 13},  {0x45, 14},
        {0x48, 16},  {0x4B, 18},  {0x4C, 19},  {0x4D, 20},  {0x50, 22},  {0x53, 25},  {0x54, 27},  {0x55, 29},
        {0x58, 32},  {0x5B, 36},  {0x5C, 38},  {0x5D, 40},  {0x60, 45},  {0x63, 51},  {0x64, 54},  {0x65, 57},
        {0x68, 64},  {0x6B, 72},  {0x6C, 76},  {0x6D, 81},  {0x70, 91}};
    for (const auto& [code, f] : table)
        if (code == raw) return f;
    return std::nullopt;
}

std::optional<double> RVEOSPropertyValues::mappedNumericValueForISOValue(quint32 raw) {
    // 0x40 and 0x43 as the name table and the exposure conversion have them: ISO 50 and 64.
    static const std::pair<quint32, double> table[] = {
        {0x28, 6},     {0x30, 12},    {0x38, 25},    {0x40, 50},    {0x43, 64},    {0x45, 80},    {0x48, 100},
        {0x4B, 125},   {0x4D, 160},   {0x50, 200},   {0x53, 250},   {0x55, 320},   {0x58, 400},   {0x5B, 500},
        {0x5D, 640},   {0x60, 800},   {0x63, 1000},  {0x65, 1250},  {0x68, 1600},  {0x6B, 2000},  {0x6D, 2500},
        {0x70, 3200},  {0x73, 4000},  {0x75, 5000},  {0x78, 6400},  {0x7B, 8000},  {0x7D, 10000}, {0x80, 12800},
        {0x83, 16000}, {0x85, 20000}, {0x88, 25600}, {0x90, 51200}, {0x98, 102400}};
    for (const auto& [code, iso] : table)
        if (code == raw) return iso;
    // Codes between the listed steps are not interpolated; the display function shows an empty
    // string for them.
    return std::nullopt;
}

QString RVEOSPropertyValues::localizedDisplayNameForProperty(quint32 code) {
    return TWLCoreLocalizedString(RVCanonFriendlyConstants::stringForPropertyCode(code).value_or(QString()),
                                  QStringLiteral("CanonShortPropertyCodes"));
}

// Looks up a localized name for a raw value. The code selects the naming function and the string
// table; a code without a row gives an empty string.
QString RVEOSPropertyValues::mappedTextValueForValue(quint32 raw, quint32 code, int storageCount) {
    using C = RVCanonFriendlyConstants;
    if (code == 0xD11C) {
        // With fewer than two storages, slot 2 gets its own wording: raw 2 uses the _Solo key when
        // storageCount is 1 and the plain key when it is 2.
        const bool solo = storageCount < 2;
        QString key;
        switch (raw) {
        case 1: key = QStringLiteral("EOSImageSaveDestinationSlot1"); break;
        case 2: key = solo ? QStringLiteral("EOSImageSaveDestinationSlot2_Solo") : QStringLiteral("EOSImageSaveDestinationSlot2"); break;
        case 4: key = QStringLiteral("EOSImageSaveDestinationPC"); break;
        case 5: key = QStringLiteral("EOSImageSaveDestinationSlot1PC"); break;
        case 6: key = solo ? QStringLiteral("EOSImageSaveDestinationSlot2PC_Solo") : QStringLiteral("EOSImageSaveDestinationSlot2PC"); break;
        // Raw 3 and unknown numbers land here and get the _Solo text whatever the storage count.
        default: key = QStringLiteral("EOSImageSaveDestinationSlot2_Solo"); break;
        }
        return TWLCoreLocalizedString(key, QStringLiteral("CanonImageDestinations"));
    }
    struct Row {
        quint32 code;
        std::optional<QString> (*name)(quint32);
        const char* table;
    };
    static const Row rows[] = {{0xD101, C::stringForApertureValue, "CanonApertureValues"},
                               {0xD102, C::stringForShutterSpeed, "CanonShutterSpeeds"},
                               {0xD103, C::stringForISOValue, "CanonISOValues"},
                               {0xD104, C::stringForExposureCompensation, "CanonExposureCompensationValues"},
                               {0xD105, C::stringForAEMode, "CanonAEModes"},
                               {0xD106, C::stringForDriveMode, "CanonDriveModes"},
                               {0xD108, C::stringForFocusMode, "CanonFocusModes"},
                               {0xD109, C::stringForWhiteBalance, "CanonWhiteBalances"},
                               {0xD111, C::stringForBatteryPowerLevel, "CanonBatteryPowers"},
                               {0xD112, C::stringForBatterySelect, "CanonBatterySelects"},
                               {0xD11D, C::stringForBracketMode, "CanonBracketModes"},
                               {0xD13A, C::stringForMirrorLockupStatus, "CanonMirrorLockupEnabledStates"},
                               {0xD1A8, C::stringForLensStatus, "CanonLensStatuses"},
                               {0xD1BA, C::stringForLiveViewAFSystem, "CanonLVAFSystems"},
                               {0xD1BF, C::stringForMirrorLockupStage, "CanonMirrorLockupStages"}};
    for (const Row& row : rows) {
        if (row.code != code) continue;
        const std::optional<QString> name = row.name(raw);
        const QString text = name ? TWLCoreLocalizedString(*name, QLatin1String(row.table)) : QString();
        // For the two battery properties an unnamed number is still shown, in hex: 42 appears as
        // 0x2a. Other properties give empty text.
        if (text.isEmpty() && (code == 0xD111 || code == 0xD112)) return QStringLiteral("0x%1").arg(raw, 0, 16);
        return text;
    }
    return {};
}

// Takes the Canon code, not the universal identifier. The numeric cases come first, and what they
// leave over goes on to the named texts.
QString RVEOSPropertyValues::localizedDisplayValueForRawValue(const QVariant& raw, quint32 code, int storageCount) {
    const quint32 number = quint32(raw.toLongLong());
    // Formats the full signed 64-bit number, not the 32-bit copy above, which would turn a
    // negative number into a large positive one.
    if (code == 0xD11B || code == 0xD1AC) return formatted(double(raw.toLongLong()));
    // ISO is shown as a number, so 0x68 gives 1600. Raw 0 and 0xFFFF are not speeds in the table
    // and go on to the named texts below.
    if (code == 0xD103 && number != 0 && number != 0xFFFF) {
        const auto iso = mappedNumericValueForISOValue(number);
        return iso ? formatted(*iso) : QString();
    }
    // Here only 0xFFFF goes on to the names; raw 0 has no row in the aperture table and gives an
    // empty string.
    if (code == 0xD101 && number != 0xFFFF) {
        const auto f = mappedNumericValueForApertureValue(number);
        return f ? formatted(*f) : QString();
    }
    if (code == 0xD1D8) return raw.toString();
    // Must list every code that mappedTextValueForValue() handles. A code added to the rows there
    // but not here would be shown as its plain raw value.
    static constexpr quint32 textCodes[] = {0xD101, 0xD102, 0xD103, 0xD104, 0xD105, 0xD106, 0xD108, 0xD109,
                                            0xD111, 0xD112, 0xD11C, 0xD11D, 0xD13A, 0xD1A8, 0xD1BA, 0xD1BF};
    for (quint32 c : textCodes)
        if (c == code) return mappedTextValueForValue(number, code, storageCount);
    return raw.toString();
}

}  // namespace TarnwellCore
