// Sony PTP property values without a camera: common values and display
// texts, the exposure and zoom conversions, ISO values and their archive,
// the virtual properties, the settable-value rules and the code tables of
// the version-2 and version-3 adapters.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Sony/PTP/SonyPTPISOValue.h"
#include "TarnwellCore/Sony/PTP/SonyPTPValueConversion.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyValueRules.h"
#include "testsupport/sonyptp/SonyPTPDatasets.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using namespace testsupport::sonyptp;
using T = PTP::DataType;

namespace {

PTP::PropertyCode code(quint16 c) { return PTP::PropertyCode{c}; }

QVariant u32(quint32 v) { return QVariant::fromValue(v); }
QVariant u16(quint16 v) { return QVariant::fromValue(v); }
QVariant u8(quint8 v) { return QVariant::fromValue(v); }

SonyPropertyDescriptions keyed(QList<SonyPropertyDescription> list) {
    SonyPropertyDescriptions out;
    for (auto& d : list) out.insert(d.propertyCode, d);
    return out;
}

}  // namespace

// The expected -1 means that the raw value has no common counterpart, either because its code is
// not mapped or because its type does not fit.
TEST(SonyPTPValues, CommonValues) {
    struct Row {
        quint16 code;
        QVariant value;
        int64_t common;
    };
    // The 0xD218 rows sit at the edges of its bands: 51 gives 201, 21 gives 202, 20 gives 203, and
    // 0 has 204 to itself. 0xD222 with the 32-bit 0x10001 must give -1; cut to 16 bits it would be
    // 0x0001 and pass as 502. Different codes may share a result, as 0x8010 and 0x10002 do with
    // 408. 0xD249 hands its number through unchanged, and the expression 352 * 0 - 1 is simply -1.
    const Row rows[] = {
        {0xD218, u8(80), 200},       {0xD218, u8(0), 204},         {0xD218, u8(101), 200},   {0xD218, u8(51), 201},
        {0xD218, u8(21), 202},       {0xD218, u8(20), 203},        {0xD222, u16(0x11), 503}, {0xD222, u16(0x10), 501},
        {0xD222, u16(0x01), 502},    {0xD222, u16(0x20), -1},      {0xD222, u32(0x10001), -1},
        {0x500A, u16(0x8004), 152},  {0x500A, u16(1), 150},        {0x500A, u16(3), -1},
        {0x5013, u32(1), 400},       {0x5013, u32(0x8010), 408},   {0x5013, u32(0x8012), 406},
        {0x5013, u32(0x10002), 408}, {0x5013, u32(0x8003), 409},   {0x5013, u32(0x8004), 410},
        {0x5013, u32(0x800C), 412},  {0x5013, u32(0x8337), -1},    {0x5013, u16(0x8015), 407},
        {0x5013, u8(2), -1},         {0x500E, u32(0x1), 54},       {0x500E, u32(0x30004), 52},
        {0x500E, u32(0x8001), 50},   {0x500E, u32(0x7E42), -1},    {0x500E, u32(0x78053), -1},
        {0x5005, u16(0x8003), 105},  {0x5005, u16(0x8030), -1},    {0x5005, u16(0x8023), 107},
        {0xD22C, u16(0x2), 351},     {0xD22C, u16(0x203), -1},     {0xD22C, u16(0x207), 355},
        {0xD22C, QString("x"), 352 * 0 - 1}, {0xD20E, u8(0x08), 211}, {0xD20E, u8(0x01), 210},
        {0xD20E, QString("x"), 210}, {0xD249, u32(123), 123},      {0x5004, u8(2), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QString::number(r.code, 16).toStdString() + " " + r.value.toString().toStdString());
        EXPECT_EQ(sonyCommonValue(r.value, code(r.code)), r.common);
    }
}

TEST(SonyPTPValues, DisplayTexts) {
    EXPECT_EQ(sonyLocalizedDisplayValue(u8(80), code(0xD218)), QStringLiteral("80%"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u8(0), code(0xD218)), QStringLiteral("0%"));
    // A percentage above 100 has no text, although sonyCommonValue still maps 101 to 200.
    EXPECT_EQ(sonyLocalizedDisplayValue(u8(101), code(0xD218)), std::nullopt);
    EXPECT_EQ(sonyLocalizedDisplayValue(u16(0x8004), code(0x500A)), QStringLiteral("AF-C"));
    // For a known property with an unmapped code, the text falls back to the code in decimal:
    // 0x7777 is 30583. An unknown property such as 0x1234 below has no text at all.
    EXPECT_EQ(sonyLocalizedDisplayValue(u16(0x7777), code(0x500A)), QStringLiteral("Unknown (30583)"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x4444), code(0x5013)), QStringLiteral("Unknown (17476)"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u8(8), code(0xD20E)), QStringLiteral("External Power"));
    EXPECT_EQ(sonyLocalizedDisplayValue(QString("x"), code(0xD20E)), QStringLiteral("External Power"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u8(1), code(0xD20E)), QStringLiteral("Battery"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(42), code(0xD249)), QStringLiteral("42"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u16(280), code(0x5007)), QStringLiteral("f/2.8"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u16(0), code(0x5007)), std::nullopt);
    EXPECT_EQ(sonyLocalizedDisplayValue(u16(1), code(0x1234)), std::nullopt);

    // The bracket display takes (title, step, count) in that order.
    const QString table = QStringLiteral("SonyPTPDriveModes");
    // The expected text is put together from the string table and then compared with a literal as
    // well. That way both the order of the arguments and the wording in the table are checked.
    const QString expected = TWLCoreLocalizedString("BracketTitleBuilder", table)
                                 .arg(TWLCoreLocalizedString("ContBracketTitle", table), QStringLiteral("0.3"), QStringLiteral("3"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x8337), code(0x5013)), expected);
    EXPECT_EQ(expected, QStringLiteral("Continuous Bracket 0.3 EV, 3 images"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x8336), code(0x5013)), QStringLiteral("Single Bracket 0.3 EV, 3 images"));
    // The third hex digit from the right is the number of images, 5 here against 3 in 0x8336. The
    // last digit picks the rest: 6 is a single bracket in 0.3 EV steps, 0 a single one in 3 EV
    // steps, 8 the same with the under-exposed image first, and F a continuous one in 0.3 EV
    // steps, also under-exposed first.
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x8536), code(0x5013)),
              QStringLiteral("Single Bracket 0.3 EV, 5 images"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x8530), code(0x5013)), QStringLiteral("Single Bracket 3 EV, 5 images"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x8538), code(0x5013)),
              QStringLiteral("Single Bracket 3 EV, 5 images (under-exposed first)"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x853F), code(0x5013)),
              QStringLiteral("Continuous Bracket 0.3 EV, 5 images (under-exposed first)"));
    // The last digit C is no known bracket form, so the whole code falls back to its decimal
    // number.
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0x853C), code(0x5013)), QStringLiteral("Unknown (34108)"));
    EXPECT_EQ(sonyLocalizedDisplayValue(u32(0xA0001), code(0x5013)), QStringLiteral("Focus Bracket"));
}

TEST(SonyPTPValues, GeneralValueCachesAndEquality) {
    SonyUniversalPropertyValue battery({u8(80), T::uInt8}, code(0xD218));
    EXPECT_EQ(battery.commonValue(), 200);
    EXPECT_EQ(battery.localizedDisplayValue(), QStringLiteral("80%"));
    // Both setters replace what was worked out from the raw value, and the getters return the
    // replacement from then on.
    battery.setLocalizedDisplayValue(QStringLiteral("full"));
    battery.setCommonValue(7);
    EXPECT_EQ(battery.localizedDisplayValue(), QStringLiteral("full"));
    EXPECT_EQ(battery.commonValue(), 7);
    SonyUniversalPropertyValue shots({u8(80), T::uInt8}, code(0xD249));
    // Equality looks at the raw value. The two values belong to different properties and battery
    // has a replaced text and common value, yet both hold 80.
    EXPECT_TRUE(battery.isEqual(shots));
    SonyUniversalPropertyValue unknown({u16(5), T::uInt16}, code(0x1234));
    EXPECT_EQ(unknown.stringValue(), QStringLiteral("5"));
    EXPECT_EQ(unknown.opaqueValue(), u16(5));

    // Level 0x14 is 20, so the text is 2x. The two values differ in position alone, (1, 2) against
    // (0x30, 0x40), and still count as equal. Code that needs to notice a moved zoom area cannot
    // rely on isEqual.
    SonyUniversalZoomLevelPropertyValue a({QVariant::fromValue(quint64(0x1400010002ull)), T::uInt64}, code(0xD254),
                                          SonyLiveViewZoomPosition::fromRaw(0x1400010002ull));
    SonyUniversalZoomLevelPropertyValue b({QVariant::fromValue(quint64(0x1400300040ull)), T::uInt64}, code(0xD254),
                                          SonyLiveViewZoomPosition::fromRaw(0x1400300040ull));
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.localizedDisplayValue(), QStringLiteral("2x"));
    // Unlike the general value above, the zoom value ignores a text set from outside and goes on
    // deriving it from the level.
    a.setLocalizedDisplayValue(QStringLiteral("ignored"));
    EXPECT_EQ(a.localizedDisplayValue(), QStringLiteral("2x"));
    // The default position has level 0, which reads as Off rather than as a factor of 0x.
    SonyUniversalZoomLevelPropertyValue off({QVariant::fromValue(quint64(0)), T::uInt64}, code(0xD254), {});
    EXPECT_EQ(off.localizedDisplayValue(), QStringLiteral("Off"));
    SonyUniversalZoomLevelPropertyValue half({QVariant::fromValue(quint64(25ull << 32)), T::uInt64}, code(0xD254),
                                             SonyLiveViewZoomPosition::fromRaw(25ull << 32));
    EXPECT_EQ(half.localizedDisplayValue(), QStringLiteral("2.5x"));
    EXPECT_FALSE(half.isEqual(a));
}

TEST(SonyPTPValues, ExposureConversions) {
    auto exposure = [](quint16 c, QVariant v) { return sonyExposureValue(v, code(c)); };
    // Apertures are in hundredths, so 280 is f/2.8. 0 and 10000 are refused, which makes 9999, or
    // f/99.99, the largest value accepted here.
    EXPECT_FALSE(exposure(0x5007, u16(0)));
    EXPECT_FALSE(exposure(0x5007, u16(10000)));
    ASSERT_TRUE(exposure(0x5007, u16(9999)));
    EXPECT_TRUE(exposure(0x5007, u16(9999))->isEqual(*Exvara::TWLApertureValue::initWithApproximateDecimalValue(99.99)));
    EXPECT_TRUE(exposure(0x5007, u16(280))->isEqual(*Exvara::TWLApertureValue::initWithApproximateDecimalValue(2.8)));
    // Compensation is a signed number of thousandths, so -3000 is -3 EV and -1300 is -1.3 EV. 350
    // would be 0.35 EV and gives no value, so callers must expect an empty result even for small
    // numbers.
    EXPECT_FALSE(exposure(0x5010, QVariant::fromValue(qint16(350))));
    EXPECT_TRUE(exposure(0x5010, QVariant::fromValue(qint16(0)))->isEqual(*Exvara::TWLExposureCompensationValue::zeroEV()));
    EXPECT_TRUE(exposure(0x5010, QVariant::fromValue(qint16(-3000)))
                    ->isEqual(*Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(
                        Exvara::TWLExposureStops::stopsFromDecimalValue(-3))));
    EXPECT_TRUE(exposure(0xD200, QVariant::fromValue(qint16(-1300)))
                    ->isEqual(*Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(
                        Exvara::TWLExposureStops::stopsFromDecimalValue(-1.3))));
    // Two patterns at the top of the range are special: 0xFFFFFFFF gives no value and 0xFFFFFFFE
    // is the automatic speed. They must not be split into a fraction like the values below.
    EXPECT_FALSE(exposure(0xD20D, u32(0xFFFFFFFF)));
    EXPECT_TRUE(exposure(0xD20D, u32(0xFFFFFFFE))->isEqual(*Exvara::TWLShutterSpeedValue::automaticShutterSpeed()));
    // 0 as a whole means bulb, while 0x00010000 is 1 over 0 and gives no value. The test for bulb
    // therefore has to look at all 32 bits, not just at the lower half.
    EXPECT_TRUE(exposure(0xD20D, u32(0))->isEqual(*Exvara::TWLShutterSpeedValue::bulbShutterSpeed()));
    EXPECT_FALSE(exposure(0xD20D, u32(0x00010000)));
    EXPECT_FALSE(exposure(0xD20D, u16(250)));  // not an unsigned 32-bit value
    // The upper 16 bits are the numerator and the lower 16 the denominator, in seconds. 0x0001
    // over 0x00FA is 1/250, and 0x000F over 0x000A below is 15/10, or 1.5 seconds.
    EXPECT_TRUE(exposure(0xD20D, u32(0x000100FA))->isEqual(*Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 250)));
    EXPECT_TRUE(exposure(0xD20D, u32(0x000F000A))->isEqual(*Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.5)));
    EXPECT_FALSE(exposure(0x500E, u32(1)));
}

TEST(SonyPTPValues, UniversalValuesThroughTheCodeTable) {
    // Looks a raw code up in a table and gives nothing if it is absent. The optional result goes
    // straight into sonyUniversalValue below.
    auto identifierIn = [](const SonyPropertyCodeTable& table, quint16 c) -> std::optional<TWLPropertyIdentifier> {
        for (const auto& [k, id] : table)
            if (k.rawValue == c) return id;
        return std::nullopt;
    };
    const auto& v2 = sonyV2PropertyCodeTable();
    const auto& v3 = sonyV3PropertyCodeTable();
    EXPECT_EQ(v2.size(), 17);
    // Image quality sits under a different code in each table, 0x5004 in the version-2 one and
    // 0xD253 in the version-3 one. Neither table lists the other's code, so a value has to be
    // looked up in the table that belongs to its connection.
    EXPECT_EQ(identifierIn(v2, 0x5004), TWLPropertyIdentifier::ImageQuality);
    EXPECT_EQ(identifierIn(v3, 0x5004), std::nullopt);
    EXPECT_EQ(identifierIn(v3, 0xD253), TWLPropertyIdentifier::ImageQuality);
    EXPECT_EQ(identifierIn(v2, 0xD253), std::nullopt);

    auto value = [&](quint16 c, QVariant raw, T type, const SonyPropertyCodeTable& table) {
        // The identifier found in the table decides which value class is made, so the same raw
        // value can give different types with different tables.
        return sonyUniversalValue({raw, type}, code(c), identifierIn(table, c));
    };
    auto iso = value(0xD21E, u32(100), T::uInt32, v3);
    ASSERT_TRUE(std::dynamic_pointer_cast<SonyUniversalExposurePropertyValue>(iso));
    // A listed property does not guarantee a value. An aperture of 0 has no exposure value, so the
    // result is null and callers have to check it.
    EXPECT_FALSE(value(0x5007, u16(0), T::uInt16, v3));
    // 10 << 32 is level 10 with no position, a factor of 1.0 and so not zoomed in. Level 20 below
    // gives 2.0.
    auto zoom = std::dynamic_pointer_cast<SonyUniversalZoomLevelPropertyValue>(
        value(0xD254, QVariant::fromValue(quint64(10ull << 32)), T::uInt64, v3));
    ASSERT_TRUE(zoom);
    EXPECT_FALSE(zoom->isZoomedIn());
    EXPECT_DOUBLE_EQ(zoom->zoomFactor(), 1.0);
    zoom = std::dynamic_pointer_cast<SonyUniversalZoomLevelPropertyValue>(
        value(0xD254, QVariant::fromValue(quint64(20ull << 32)), T::uInt64, v3));
    EXPECT_TRUE(zoom->isZoomedIn());
    EXPECT_DOUBLE_EQ(zoom->zoomFactor(), 2.0);
    // Drive mode 0 gives no value, while 1 does.
    EXPECT_FALSE(value(0x5013, u32(0), T::uInt32, v3));
    EXPECT_TRUE(value(0x5013, u32(1), T::uInt32, v3));
    // The base adapter's empty table makes every property a plain value.
    auto plain = value(0xD21E, u32(100), T::uInt32, {});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(std::dynamic_pointer_cast<SonyUniversalExposurePropertyValue>(plain));
}

TEST(SonyPTPValues, ISOValues) {
    // The low 24 bits hold the number, with 0xFFFFFF for automatic, and the bits above them hold
    // the noise reduction mode. 0x1FFFFFF is therefore automatic with mode 1, and the raw value is
    // kept whole so that the mode is not lost.
    auto autoA = std::dynamic_pointer_cast<SonyPTPAutoISOValue>(sonyISOValue(0xFFFFFF));
    auto autoB = std::dynamic_pointer_cast<SonyPTPAutoISOValue>(sonyISOValue(0x1FFFFFF));
    ASSERT_TRUE(autoA && autoB);
    EXPECT_EQ(autoB->rawValue(), 0x1FFFFFFu);
    EXPECT_FALSE(sonyISOValue(0));
    // 1000000 is below the automatic marker 0xFFFFFF and is still refused as an ISO number, as 0
    // is.
    EXPECT_FALSE(sonyISOValue(1000000));
    // 0x64 is 100 and the 1 above the low 24 bits adds the Multi Frame NR text. A 2 there means
    // the High variant, and 0x10 further down adds no text.
    auto nr = std::dynamic_pointer_cast<SonyPTPISOValue>(sonyISOValue(0x1000064));
    ASSERT_TRUE(nr);
    EXPECT_EQ(nr->numericISOValue(), 100u);
    EXPECT_EQ(nr->rawValue(), 0x1000064u);
    EXPECT_EQ(nr->localizedDisplayValue(), QStringLiteral("100 (Multi Frame NR)"));
    EXPECT_EQ(sonyISOValue(0x2000064)->localizedDisplayValue(), QStringLiteral("100 (Multi Frame NR High)"));
    EXPECT_EQ(sonyISOValue(0x10000064)->localizedDisplayValue(), QStringLiteral("100"));
    EXPECT_EQ(autoB->localizedDisplayValue(), QStringLiteral("Auto (Multi Frame NR)"));

    // Two automatic values compare as the same; automatic sorts first.
    EXPECT_EQ(autoA->compare(*autoB), Exvara::TWLComparisonResult::OrderedSame);
    EXPECT_EQ(autoB->compare(*autoA), Exvara::TWLComparisonResult::OrderedSame);
    EXPECT_EQ(autoA->compare(*nr), Exvara::TWLComparisonResult::OrderedAscending);
    // compare and isEqual answer different questions. The order is the same for both automatic
    // values, but their raw values differ, so one must not stand in for the other when the camera
    // is set.
    EXPECT_FALSE(autoA->isEqual(*autoB));
    // Automatic values made without a raw value are equal to each other.
    EXPECT_TRUE(SonyPTPAutoISOValue().isEqual(SonyPTPAutoISOValue()));
    auto fromStops = SonyPTPISOValue::initWithStopsFromISO100(Exvara::TWLExposureStops::stopsFromDecimalValue(1));
    // One stop above ISO 100 is 200. A value made from stops gets its raw value from the number
    // alone, with no mode bits.
    ASSERT_TRUE(fromStops);
    EXPECT_EQ(fromStops->rawValue(), 200u);
}

TEST(SonyPTPValues, ISOArchive) {
    // One number with a noise reduction mode, one automatic value with a mode, and the plain
    // 0x190, which is 400.
    for (quint32 raw : {0x1000064u, 0x1FFFFFFu, 0x190u}) {
        SCOPED_TRACE(raw);
        const auto value = sonyISOValue(raw);
        const QJsonObject archive = TWLValueArchive::archivedObject(*value);
        // JSON numbers are doubles, which hold 32-bit integers exactly, so the comparison needs no
        // tolerance.
        EXPECT_EQ(archive.value("sonyISO").toDouble(), double(raw));
        const auto back = TWLValueArchive::unarchivedObject(archive);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->archiveTypeTag(), value->archiveTypeTag());
        EXPECT_TRUE(back->isEqual(*value));
        EXPECT_EQ(back->localizedDisplayValue(), value->localizedDisplayValue());
        // These archives depend on the sonyISO key. Without it unarchiving fails instead of giving
        // a value with a made-up number.
        QJsonObject without = archive;
        without.remove("sonyISO");
        EXPECT_FALSE(TWLValueArchive::unarchivedObject(without));
    }
    // A value that has no raw value leaves the key out rather than storing a placeholder.
    EXPECT_FALSE(TWLValueArchive::archivedObject(SonyPTPAutoISOValue()).contains("sonyISO"));
}

TEST(SonyPTPValues, VirtualProperties) {
    auto drive = [](quint32 c) { return keyed({readOnly(0x5013, T::uInt32, u32(c))}); };
    // The value is derived from the drive mode property 0x5013. A missing description gives 0 and
    // not null, so the result can be used directly.
    EXPECT_EQ(sonyBracketingEnabledValue(drive(0x8337))->commonValue(), 1);
    EXPECT_EQ(sonyBracketingEnabledValue(drive(0x8018))->commonValue(), 1);
    EXPECT_EQ(sonyBracketingEnabledValue(drive(1))->commonValue(), 0);
    EXPECT_EQ(sonyBracketingEnabledValue({})->commonValue(), 0);
    // The same 0x8018 counts as bracketing in a 32-bit property but not in this 16-bit one.
    EXPECT_EQ(sonyBracketingEnabledValue(keyed({readOnly(0x5013, T::uInt16, u16(0x8018))}))->commonValue(), 0);

    // Here a missing aperture gives null, unlike bracketing above, and so does one that is not a
    // number. With a number, 0 means status 0 and 280 means status 1.
    EXPECT_FALSE(sonyLensStatusValue({}));
    EXPECT_FALSE(sonyLensStatusValue(keyed({readOnly(0x5007, T::string, QStringLiteral("x"))})));
    EXPECT_EQ(sonyLensStatusValue(keyed({readOnly(0x5007, T::uInt16, u16(0))}))->commonValue(), 0);
    EXPECT_EQ(sonyLensStatusValue(keyed({readOnly(0x5007, T::uInt16, u16(280))}))->commonValue(), 1);
}

TEST(SonyPTPValues, SettableRules) {
    struct Row {
        quint16 code;
        SonyValueReadWriteType rw;
        quint8 flags;
        int form;  // 0 none, 1 range, 2 enumeration
        TWLPropertyValueSetType setType;
        int settable;
    };
    using RW = SonyValueReadWriteType;
    using S = TWLPropertyValueSetType;
    // Values can be picked from a list in one case here: writable by the client, flag 1 and an
    // enumeration. Flag 0 or a range turns the property into one that is stepped, without settable
    // values. Anything not writable by the client is None, and 0xD218 is None whatever its flags
    // and form say.
    const Row rows[] = {
        {0xD21E, RW::writeableByClient, 1, 2, S::Enumeration, 2}, {0xD21E, RW::writeableByClient, 0, 2, S::Stepping, 0},
        {0xD21E, RW::writeableByClient, 1, 1, S::Stepping, 0},    {0xD21E, RW::writeableByClient, 1, 0, S::None, 0},
        {0xD21E, RW::writeableByCamera, 1, 2, S::None, 0},        {0xD21E, RW::readOnly, 1, 2, S::None, 0},
        {0xD218, RW::writeableByClient, 1, 2, S::None, 0},        {0xD218, RW::writeableByClient, 0xFF, 1, S::None, 0},
    };
    for (const Row& r : rows) {
        // The description starts as an enumeration of 100 and 200, so form 2 needs no branch
        // below.
        SonyPropertyDescription d = enumerated(r.code, T::uInt32, u32(100), {u32(100), u32(200)});
        d.readWriteType = r.rw;
        d.typeFlags = static_cast<SonyTypeFlags>(r.flags);
        if (r.form == 0) d.propertySetType.form = SonyPropertySetType::None{};
        if (r.form == 1) d.propertySetType.form = SonyPropertySetType::Range{u32(0), u32(10), u32(1)};
        SCOPED_TRACE(int(r.rw) * 100 + r.flags * 10 + r.form);
        EXPECT_EQ(d.valueSetType(), r.setType);
        const auto values = d.settableValues();
        ASSERT_EQ(values.size(), r.settable);
        if (r.settable) {
            // The settable values keep the order of the enumeration and the property's data type,
            // so 200 comes second and is still an unsigned 32-bit number.
            EXPECT_EQ(values[1]->value(), u32(200));
            EXPECT_EQ(values[1]->dataType(), T::uInt32);
        }
    }
}
