/*
 * Maps raw Sony values to the library's common numbers and to display text, with the property code
 * choosing the rule. The two are worked out independently: sonyCommonValue answers -1 where it has
 * no match, while sonyLocalizedDisplayValue answers none or an "Unknown" text. Both split drive
 * modes with sonyDriveModeComponents. Exposure texts come from sonyExposureValue, so display and
 * conversion accept the same raw values. The last two functions derive on/off values from the
 * camera's descriptions.
 */
#include "TarnwellCore/Sony/PTP/SonyPropertyValueRules.h"

#include "Exvara/TWLApertureValue.h"
#include "TarnwellCore/Core/BasicUniversalBooleanValue.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Sony/PTP/SonyPTPCodeTables.h"
#include "TarnwellCore/Sony/PTP/SonyPTPValueConversion.h"

#include <array>

namespace TarnwellCore {

namespace {

const QString driveModesTable = QStringLiteral("SonyPTPDriveModes");

// Narrower than sonyIntegerOf: just these two unsigned widths pass. A drive mode of another type
// gets the common value -1 and a plain table lookup as its text.
std::optional<quint32> driveModeCode(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<quint32>()) return v.value<quint32>();
    if (v.metaType() == QMetaType::fromType<quint16>()) return v.value<quint16>();
    return std::nullopt;
}

// A mode and its alternate share one number, and the three automatic modes share 50. Modes without
// a case give -1.
int64_t exposureModeCommonValue(qint64 raw) {
    const auto mode = platform::fromRawValue<SonyExposureMode>(quint64(raw));
    if (!mode) return -1;
    switch (*mode) {
    case SonyExposureMode::manual:
        return 54;
    case SonyExposureMode::program:
    case SonyExposureMode::program_Alternate:
        return 51;
    case SonyExposureMode::aperturePriority:
    case SonyExposureMode::aperturePriority_Alternate:
        return 53;
    case SonyExposureMode::shutterPriority:
    case SonyExposureMode::shutterPriority_Alternate:
        return 52;
    case SonyExposureMode::auto_:
    case SonyExposureMode::intelligentAuto:
    case SonyExposureMode::superiorAuto:
        return 50;
    default:
        return -1;
    }
}

// The kind selects the group and the first digit refines it. Kinds without a case, among them the
// bracketing kinds 3 and 4, give -1.
int64_t driveModeCommonValue(quint32 code) {
    const auto c = sonyDriveModeComponents(code);
    switch (c.kind) {
    case 0:
        return code == 1 ? 400 : -1;
    case 1:
        // This code is settled before its first digit is looked at.
        if (code == 0x10002) return 408;
        switch (c.digit0) {
        case 0:
            return 408;
        case 2:
            return 406;
        case 5:
            return 407;
        default:
            return 403;
        }
    case 2:
        return (c.digit0 == 3 || c.digit0 == 5) ? 409 : 410;
    case 7:
        return 412;
    default:
        return -1;
    }
}

// Kinds 3 and 4 get a text built from their digits and kind 8 has a fixed title. The rest, and
// bracket steps without a known form, are looked up by the whole code.
QString driveModeDisplay(quint32 code) {
    const auto c = sonyDriveModeComponents(code);
    if (c.kind == 3 || c.kind == 4) {
        const int form = c.kind == 3 ? sonyBracketStepPositionOdd(c.digit0) : sonyBracketStepPosition(c.digit0);
        if (form == SonyBracketStepNone) return sonyLocalizedCodeName(code, driveModesTable);
        // Forms 0 and 2 hold whole steps, the others tenths: a digit1 of 7 means 7 in form 0 but
        // 0.7 in form 1.
        const double step = (form == 0 || form == 2) ? double(c.digit1) : c.digit1 / 10.0;
        const QString title = TWLCoreLocalizedString(
            c.kind == 3 ? QStringLiteral("ContBracketTitle") : QStringLiteral("SingleBracketTitle"), driveModesTable);
        // Forms 0 and 1 take the plain builder; higher forms add the under-expose suffix.
        if (form <= 1)
            return TWLCoreLocalizedString(QStringLiteral("BracketTitleBuilder"), driveModesTable)
                .arg(title, QString::number(step), QString::number(c.digit2));
        return TWLCoreLocalizedString(QStringLiteral("BracketTitleBuilderWithSuffix"), driveModesTable)
            .arg(title, QString::number(step), QString::number(c.digit2),
                 TWLCoreLocalizedString(QStringLiteral("BracketSuffixUnderExpose"), driveModesTable));
    }
    if (c.kind == 8) return TWLCoreLocalizedString(QStringLiteral("FocusBracketTitle"), driveModesTable);
    return sonyLocalizedCodeName(code, driveModesTable);
}

}  // namespace

// Booleans, floating-point numbers and strings give none and are not converted. A quint64 above
// the signed 64-bit maximum does not fit the result, so plainText reads that type itself.
std::optional<qint64> sonyIntegerOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

int64_t sonyCommonValue(const QVariant& value, PTP::PropertyCode code) {
    const auto n = sonyIntegerOf(value);
    switch (code.rawValue) {
    case 0x5005: {
        // Indexed by sonyWhiteBalancePosition, so the order here and its positions must change
        // together. Positions 5 to 8 all give 105, and -1 marks positions without a common number.
        constexpr std::array<int64_t, 17> table{100, 101, 102, 103, 104, 105, 105, 105, 105,
                                                106, -1,  -1,  107, 108, 109, 107, -1};
        return n ? table[size_t(sonyWhiteBalancePosition(quint64(*n)))] : -1;
    }
    case 0x500A:
        // An empty optional compares unequal to each number, so a non-numeric value ends at -1.
        if (n == 1) return 150;
        if (n == 2) return 151;
        if (n == 0x8004) return 152;
        return -1;
    case 0x500E:
        return n ? exposureModeCommonValue(*n) : -1;
    case 0x5013: {
        const auto drive = driveModeCode(value);
        return drive ? driveModeCommonValue(*drive) : -1;
    }
    case 0xD20E:
        return (n && (*n & 0x08)) ? 211 : 210;
    case 0xD218:
        if (!n || *n < 0) return -1;
        // The tests rely on running from high to low: 80 and up gives 200, 51 to 79 gives 201, 21
        // to 50 gives 202, 1 to 20 gives 203 and 0 gives 204.
        if (*n > 79) return 200;
        if (*n >= 51) return 201;
        if (*n >= 21) return 202;
        if (*n >= 1) return 203;
        return 204;
    case 0xD222:
        if (!n || *n > 0xFFFF) return -1;
        // Two bits combine: 0x11 gives 503, 0x01 gives 502, 0x10 gives 501, and neither gives -1.
        if (*n & 0x01) return (*n & 0x10) ? 503 : 502;
        return (*n & 0x10) ? 501 : -1;
    case 0xD22C: {
        constexpr std::array<int64_t, 15> table{352, 351, 351, 354, 354, 354, 354, -1, -1, -1, 355, 355, 355, 355, -1};
        // A non-numeric value is looked up as 0 here, unlike white balance, where it gives -1. The
        // positions must stay within the 15 entries.
        return table[size_t(sonyAFSystemPosition(quint64(n.value_or(0))))];
    }
    case 0xD249:
        return n ? *n : -1;
    default:
        return -1;
    }
}

QString sonyLocalizedCodeName(qint64 code, const QString& table) {
    const QString key = QString::number(code);
    const QString text = TWLCoreLocalizedString(key, table);
    // A text equal to its key is taken as a missing entry, so code 7 without an entry shows as
    // "Unknown (7)".
    return text == key ? QStringLiteral("Unknown (") + key + QLatin1Char(')') : text;
}

std::optional<QString> sonyLocalizedDisplayValue(const QVariant& value, PTP::PropertyCode code) {
    // A non-numeric value becomes 0, so the table lookups below use the key "0" for it. Cases that
    // must tell the two apart call sonyIntegerOf again.
    const qint64 n = sonyIntegerOf(value).value_or(0);
    auto lookup = [n](const char* table) { return sonyLocalizedCodeName(n, QLatin1String(table)); };
    switch (code.rawValue) {
    case 0x5004:
        return lookup("SonyPTPCompressionSettings");
    case 0x5005:
        return lookup("SonyPTPWhiteBalances");
    case 0x5007:
    case 0x5010:
    case 0xD200:
    case 0xD20D:
    case 0xD21E: {
        const auto exposure = sonyExposureValue(value, code);
        if (!exposure) return std::nullopt;
        return exposure->localizedDisplayValue();
    }
    case 0x500A:
        return lookup("SonyPTPFocusModes");
    case 0x500B:
        return lookup("SonyPTPMeteringModes");
    case 0x500E:
        return lookup("SonyPTPExposureModes");
    case 0x5013:
        if (const auto drive = driveModeCode(value)) return driveModeDisplay(*drive);
        return lookup("SonyPTPDriveModes");
    case 0xD20E: {
        const quint8 byte = sonyIntegerOf(value) ? quint8(n) : 0xFF;
        return TWLCoreLocalizedString((byte & 0x08) ? QStringLiteral("ExternalPower") : QStringLiteral("Battery"),
                                      QStringLiteral("SonyPTPPowerSources"));
    }
    case 0xD218:
        // A percentage outside 0 to 100 has no text, so stringValue shows the raw number.
        if (!sonyIntegerOf(value) || n < 0 || n > 100) return std::nullopt;
        return QString::number(n) + QLatin1Char('%');
    case 0xD21B:
        return lookup("SonyPTPPictureEffects");
    case 0xD222:
        return lookup("SonyPTPImageDestinations");
    case 0xD22C:
        return lookup("SonyPTPFocusAreas");
    case 0xD249:
        if (!sonyIntegerOf(value)) return std::nullopt;
        return QString::number(n);
    case 0xD253:
        return lookup("SonyPTPImageFormats");
    default:
        return std::nullopt;
    }
}

TWLPropertyValuePtr sonyBracketingEnabledValue(const SonyPropertyDescriptions& descriptions) {
    const auto it = descriptions.constFind(PTP::PropertyCode{0x5013});
    // Just a quint32 drive mode is read here; a missing entry or another type means off.
    if (it == descriptions.constEnd() || it->value.metaType() != QMetaType::fromType<quint32>())
        return BasicUniversalBooleanValue::off();
    const quint8 kind = sonyDriveModeComponents(it->value.value<quint32>()).kind;
    // Kinds 3 to 6 count as bracketing. Kind 8, which driveModeDisplay titles as a focus bracket,
    // gives off.
    return BasicUniversalBooleanValue::valueFor(kind >= 3 && kind <= 6);
}

TWLPropertyValuePtr sonyLensStatusValue(const SonyPropertyDescriptions& descriptions) {
    const auto it = descriptions.constFind(PTP::PropertyCode{0x5007});
    if (it == descriptions.constEnd()) return nullptr;
    const auto c = sonyIntegerOf(it->value);
    if (!c) return nullptr;
    // Same range and scale as the aperture case of sonyExposureValue, and the two must stay in
    // step: 280 is tried as 2.8, while 0 gives off without a conversion.
    const bool lens = *c >= 1 && *c <= 9999 && Exvara::TWLApertureValue::initWithApproximateDecimalValue(*c / 100.0);
    return BasicUniversalBooleanValue::valueFor(lens);
}

}  // namespace TarnwellCore
