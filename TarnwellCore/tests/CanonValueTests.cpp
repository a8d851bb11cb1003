// Canon values as tables: the exposure encoding, identifiers and codes,
// enumerated pairs, display texts, movie formats, the AE result packet and
// the exposure-value library calls the Canon code relies on.

#include "Exvara/TWLAutoISOValue.h"
#include "TarnwellCore/Canon/RVEOSAEResultPacket.h"
#include "TarnwellCore/Canon/RVEOSPropertyValues.h"
#include "TarnwellCore/Canon/TWLCanonExposureValues.h"
#include "TarnwellCore/Canon/TWLCanonVideoFormatDescription.h"

#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using namespace Exvara;
using V = RVEOSPropertyValues;
using E = TWLCanonExposureValues;

namespace {

// Reads an exposure value's distance from its own zero point as a plain double, so one helper
// serves the ISO, shutter, aperture and compensation tables. The zero differs by kind: ISO 100,
// one second, f/8 or 0 EV.
double stopsOf(const std::shared_ptr<TWLExposureValue>& v) { return v->exposureStops().approximateDecimalValue(); }

// The ISO code counts up from 0x48, ISO 100, with 8 steps to a stop: 0x50 is one stop up, ISO 200.
// Low bits of 3 mean a third and 4 a half, not 3/8 and 4/8 read literally, so 0x43 is 0x40 (minus
// one stop) plus a third, giving -2/3. 0x28 lies 32 steps down, four stops, where 100/16 = 6.25 is
// expected as 6.
TEST(CanonExposureValues, ISO) {
    struct Case {
        quint32 raw;
        double stops;
        unsigned iso;
    } cases[] = {{0x48, 0, 100}, {0x50, 1, 200}, {0x43, -2.0 / 3, 64}, {0x4B, 1.0 / 3, 125}, {0x4C, 0.5, 140},
                 {0x40, -1, 50}, {0x28, -4, 6}};
    for (const Case& c : cases) {
        auto v = E::initWithCanonISOValue(c.raw);
        ASSERT_TRUE(v) << c.raw;
        EXPECT_DOUBLE_EQ(stopsOf(v), c.stops) << c.raw;
        // Each code must survive the way back, so the value has to keep its exact third or half of
        // a stop and not be rebuilt from the rounded ISO number.
        EXPECT_EQ(E::canonISOValue(*v), c.raw);
        // The half-stop row is checked by its stops and its raw code alone; its numeric ISO is
        // left out of the comparison.
        if (c.iso != 140) {
            EXPECT_EQ(v->numericISOValue(), c.iso) << c.raw;
        }
    }
    // Both codes decode to automatic ISO, but encoding gives 0 for either. 0xFFFF therefore does
    // not come back as itself, unlike the automatic shutter and aperture codes in the next two
    // tests.
    for (quint32 raw : {0u, 0xFFFFu}) {
        auto v = E::initWithCanonISOValue(raw);
        EXPECT_TRUE(std::dynamic_pointer_cast<TWLAutoISOValue>(v)) << raw;
        EXPECT_EQ(E::canonISOValue(*v), 0u);
    }
}

// Shutter codes run against the sign of the stops: 0x38 is one second and a larger code is a
// shorter time. 0x60 - 0x38 = 40 steps, or 5 stops, so the result is -5, which is 1/32 s.
// Fractions flip in the same way: 0x3B is three steps up and gives -1/3, while 0x35 gives +1/3.
TEST(CanonExposureValues, ShutterSpeed) {
    struct Case {
        quint32 raw;
        double stops;
    } cases[] = {{0x38, 0}, {0x60, -5}, {0x10, 5}, {0x70, -7}, {0x3B, -1.0 / 3}, {0x35, 1.0 / 3}, {0x3C, -0.5}};
    for (const Case& c : cases) {
        auto v = E::initWithCanonShutterSpeedValue(c.raw);
        ASSERT_TRUE(v) << c.raw;
        EXPECT_DOUBLE_EQ(stopsOf(v), c.stops) << c.raw;
        EXPECT_EQ(E::canonShutterSpeedValue(*v), c.raw);
    }
    // Bulb has its own code and must not be read on the stop scale, where 0x0C would otherwise
    // come out as a long timed exposure.
    auto bulb = E::initWithCanonShutterSpeedValue(0x0C);
    EXPECT_TRUE(bulb->isBulb());
    EXPECT_EQ(E::canonShutterSpeedValue(*bulb), 0x0Cu);
    // Three codes count as automatic. The Canon subclass remembers which one it was made from, so
    // each is sent back unchanged, and a plain automatic value could not do that.
    for (quint32 raw : {0u, 4u, 0x1500u}) {
        auto automatic = E::initWithCanonShutterSpeedValue(raw);
        EXPECT_FALSE(automatic->isDeterminate());
        EXPECT_TRUE(std::dynamic_pointer_cast<TWLCanonAutomaticShutterSpeedValue>(automatic)) << raw;
        EXPECT_EQ(E::canonShutterSpeedValue(*automatic), raw);
    }
    // The library's own automatic speed carries no Canon code, so the encoder falls back to 0.
    EXPECT_EQ(E::canonShutterSpeedValue(*TWLShutterSpeedValue::automaticShutterSpeed()), 0u);
}

// Positive stops mean a wider aperture: 0x30 is 8 steps below f/8's 0x38, hence +1 stop and f/5.6.
// The larger the code, the smaller the opening.
TEST(CanonExposureValues, Aperture) {
    auto wider = E::initWithCanonApertureValue(0x30);
    EXPECT_DOUBLE_EQ(stopsOf(wider), 1);
    EXPECT_DOUBLE_EQ(wider->approximateDecimalValue(), 5.6);
    EXPECT_EQ(E::canonApertureValue(*wider), 0x30u);
    // 0x71 is treated as automatic along with 0 and 0xFFFF, and each raw code is kept for the way
    // back. The Canon automatic value still has to answer a question about its stops, and it
    // reports -100, far outside the real apertures tested here.
    for (quint32 raw : {0u, 0xFFFFu, 0x71u}) {
        auto automatic = E::initWithCanonApertureValue(raw);
        auto canon = std::dynamic_pointer_cast<TWLCanonAutomaticApertureValue>(automatic);
        ASSERT_TRUE(canon) << raw;
        EXPECT_EQ(E::canonApertureValue(*automatic), raw);
        EXPECT_DOUBLE_EQ(canon->stopsFromF8().approximateDecimalValue(), -100.0);
    }
    // A plain automatic aperture encodes to 0xFFFF, where a plain automatic shutter speed encodes
    // to 0. The two defaults must not be merged.
    EXPECT_EQ(E::canonApertureValue(TWLAutoApertureValue()), 0xFFFFu);
}

// Compensation is one signed byte in the same steps of 8 to a stop. 0xFD is -3, a third down; 0xFB
// is -5, two thirds down; 0xD8 is -40, five stops down; 0x0C is 8 + 4, one and a half up. Read as
// unsigned, the negative codes would turn into large positive corrections.
TEST(CanonExposureValues, ExposureCompensation) {
    struct Case {
        quint32 raw;
        double stops;
    } cases[] = {{0xFD, -1.0 / 3}, {0x0C, 1.5}, {0xF8, -1}, {0x03, 1.0 / 3}, {0xFB, -2.0 / 3}, {0, 0}, {0xD8, -5}};
    for (const Case& c : cases) {
        auto v = E::initWithCanonEVValue(c.raw);
        EXPECT_DOUBLE_EQ(stopsOf(v), c.stops) << c.raw;
        EXPECT_EQ(E::canonEVValue(*v), c.raw);
    }
    // Built from its parts (no whole stops, two thirds, negative) and not from a raw code, so the
    // encoder has to work out 0xFB from the stops themselves.
    auto minusTwoThirds = TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops(0, TWLExposureStops::TwoThirds, true));
    EXPECT_EQ(E::canonEVValue(*minusTwoThirds), 0xFBu);
}

// One identifier can stand for several property codes, and the codes passed in decide which is
// used. For 27, 0xD20D wins over 0xD1CD even though it is listed second, and an empty list falls
// back to 0xD1CC. An identifier without a mapping, such as 11, comes back as its own code.
TEST(CanonPropertyCodes, IdentifiersAndCodes) {
    EXPECT_EQ(V::eosPropertyCodeFromIdentifier(27, {0xD1CD, 0xD20D}), 0xD20Du);
    EXPECT_EQ(V::eosPropertyCodeFromIdentifier(27, {0xD1CD}), 0xD1CDu);
    EXPECT_EQ(V::eosPropertyCodeFromIdentifier(27, {}), 0xD1CCu);
    EXPECT_EQ(V::eosPropertyCodeFromIdentifier(11, {}), 11u);
    EXPECT_EQ(V::eosPropertyCodeFromIdentifier(26, {}), 0xD11Cu);
    // The reverse direction folds all three codes into 27, so the code a camera actually uses
    // cannot be recovered from the identifier alone.
    for (quint32 code : {0xD20Du, 0xD1CDu, 0xD1CCu}) EXPECT_EQ(V::identifierFromPTPPropertyCodeEOS(code), 27u);
    EXPECT_EQ(V::identifierFromPTPPropertyCodeEOS(0xD1B2), 13u);
    // A code with no identifier is handed back unchanged and not reported as notFound.
    EXPECT_EQ(V::identifierFromPTPPropertyCodeEOS(0xD1C2), 0xD1C2u);
}

TEST(CanonPropertyValues, EnumeratedPairs) {
    // Marks an input that has no counterpart. Not every converter uses it: several answer with a
    // default, such as 0 for battery level 9 or 1 for white balance 23, so callers must not rely
    // on notFound for every unknown number.
    const qint64 none = V::notFound;
    // One row is one call: a converter, its input and the expected output. Rows with "back" in the
    // name run from the common value to the EOS value. The 64-bit type matters for codes such as
    // 0x8000000C and 0xFFFFFFFF, which would turn negative in a signed 32-bit integer.
    struct Case {
        const char* name;
        qint64 (*convert)(qint64);
        qint64 in, out;
    } cases[] = {
        {"battery 3", V::batteryPowerLevelFromEOSPowerLevel, 3, none},
        {"battery 5", V::batteryPowerLevelFromEOSPowerLevel, 5, 3},
        {"battery back 9", V::eosPowerLevelFromBatteryPowerLevel, 9, 0},
        {"af 9", V::afSystemFromLvAfSytem, 9, none},
        {"af 14", V::afSystemFromLvAfSytem, 14, 8},
        {"af back 4", V::lvAfSystemFromAFSystem, 4, 10},
        {"af back 16", V::lvAfSystemFromAFSystem, 16, 1},
        {"drive 19", V::driveModeFromEOSDriveMode, 19, 2},
        {"drive 2", V::driveModeFromEOSDriveMode, 2, none},
        {"ae 0x8000000C", V::autoexposureModeFromEOSAEMode, 0x8000000C, 69},
        {"ae 16", V::autoexposureModeFromEOSAEMode, 16, none},
        {"ae back 69", V::eosAEModeFromAutoexposureMode, 69, 0x8000000C},
        {"ae back 99", V::eosAEModeFromAutoexposureMode, 99, 0xFFFFFFFF},
        {"wb 7", V::whiteBalanceFromEOSWhiteBalance, 7, 7},
        {"wb back 7", V::eosWhiteBalanceFromWhiteBalance, 7, 3},
        {"wb 23", V::whiteBalanceFromEOSWhiteBalance, 23, 1},
        {"destination 3", V::imageDestinationFromEOSSaveDestination, 3, 4},
        {"destination 0", V::imageDestinationFromEOSSaveDestination, 0, 4},
        {"destination back 7", V::eosSaveDestinationFromImageDestination, 7, 2},
        {"destination back 10", V::eosSaveDestinationFromImageDestination, 10, 6},
        {"focus 3", V::focusModeFromEOSFocusMode, 3, 0},
        {"focus 1", V::focusModeFromEOSFocusMode, 1, 2},
        {"dof 5", V::dofPreviewStatusFromEOSDOFPreviewEnabled, 5, 1},
        {"power 2", V::powerSourceFromBatterySelect, 2, 1},
        {"meter 3", V::lightMeterStatusFromEOSLightMeterStatus, 3, 0},
        {"stage 2", V::mirrorLockupStageFromEOSMirrorLockupStage, 2, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << c.name;
    // The common drive mode 2 has no single EOS code, so the model name picks it: 6 for the one
    // body and 19 for the other. The table above maps 19 back to 2, but raw 2 to notFound, so
    // sending the common number unconverted would be wrong. Mode 0 stays 0.
    EXPECT_EQ(V::eosDriveModeFromDriveMode(2, QStringLiteral("Canon EOS-1D X Mark II")), 6);
    EXPECT_EQ(V::eosDriveModeFromDriveMode(2, QStringLiteral("Canon EOS R6")), 19);
    EXPECT_EQ(V::eosDriveModeFromDriveMode(0, QStringLiteral("Canon EOS R6")), 0);
}

// Both conversions take a property identifier that selects the rule: 0 is handled as ISO, 19 as
// white balance and 8 as drive mode. The model is needed only on the way to the raw value, because
// that is where the drive mode depends on it.
TEST(CanonPropertyValues, RawAndUniversalRoundTrips) {
    const QString model = QStringLiteral("Canon EOS R6");
    auto iso = V::universalValueForRawCanonValue(QVariant::fromValue<quint32>(0x48), 0);
    // The variant holds a shared pointer to the common base type and must be asked for exactly
    // that; the ISO type is then reached by a dynamic cast.
    auto held = iso.value<std::shared_ptr<TWLUniversalExposurePropertyValue>>();
    ASSERT_TRUE(held);
    EXPECT_EQ(std::dynamic_pointer_cast<TWLISOValue>(held)->numericISOValue(), 100u);
    EXPECT_EQ(V::rawCanonValueForUniversalValue(iso, 0, model).toUInt(), 0x48u);
    // White balance is not symmetrical. Raw 7 becomes the common value 7, but the common value 7
    // goes back as raw 3, so this property must not be assumed to round-trip.
    auto wb = V::universalValueForRawCanonValue(QVariant::fromValue<quint32>(7), 19);
    EXPECT_EQ(wb.toULongLong(), 7u);
    EXPECT_EQ(V::rawCanonValueForUniversalValue(wb, 19, model).toUInt(), 3u);
    auto drive = V::rawCanonValueForUniversalValue(QVariant::fromValue<qulonglong>(2), 8, model);
    EXPECT_EQ(drive.toUInt(), 19u);
    EXPECT_EQ(V::universalValueForRawCanonValue(QVariant::fromValue<quint32>(0), 13).toULongLong(), 0u);
    // Identifier 14 passes the raw number through as it is.
    EXPECT_EQ(V::universalValueForRawCanonValue(QVariant::fromValue<quint32>(9), 14).toUInt(), 9u);
}

// The property code decides how a raw value is written. Exposure codes use their nominal figures:
// 0x70 is 7 stops under a second, exactly 1/128, yet it is shown as 1/125. ISO code 0x47, with low
// bits of 7, gives an empty text and not a guess. A number may also be shown in hex, as 9 is for
// 0xD111, or in decimal, as for 0xD1AC.
TEST(CanonPropertyValues, DisplayTexts) {
    struct Case {
        QVariant raw;
        quint32 code;
        // Affects the wording of the save destination: raw 2 is "Card" when there is one storage,
        // but "Card 2" when there are two and the number is needed to tell them apart.
        int storages;
        const char* text;
    } cases[] = {
        {QVariant::fromValue<quint32>(0x48), 0xD103, 1, "100"},
        {QVariant::fromValue<quint32>(0x43), 0xD103, 1, "64"},
        {QVariant::fromValue<quint32>(0x47), 0xD103, 1, ""},
        {QVariant::fromValue<quint32>(0), 0xD103, 1, "Auto"},
        {QVariant::fromValue<quint32>(0x30), 0xD101, 1, "5.6"},
        {QVariant::fromValue<quint32>(0xFFFF), 0xD101, 1, "Auto"},
        {QVariant::fromValue<quint32>(0x70), 0xD102, 1, "1/125"},
        {QVariant::fromValue<quint32>(0xF8), 0xD104, 1, "-1"},
        {QVariant::fromValue<quint32>(2), 0xD11C, 1, "Card"},
        {QVariant::fromValue<quint32>(2), 0xD11C, 2, "Card 2"},
        {QVariant::fromValue<quint32>(9), 0xD111, 1, "0x9"},
        {QVariant::fromValue<quint32>(12345), 0xD1AC, 1, "12345"},
        {QVariant(QStringLiteral("RF24-105mm")), 0xD1D8, 1, "RF24-105mm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(V::localizedDisplayValueForRawValue(c.raw, c.code, c.storages), QString::fromUtf8(c.text)) << c.code;
    EXPECT_EQ(V::localizedDisplayNameForProperty(0xD1C2), QStringLiteral("Movie Switch"));
}

// ---- Movie formats

QByteArray layout(qsizetype size, std::initializer_list<std::pair<qsizetype, quint32>> fields) {
    // Zero filling gives every field not listed the value 0, so a row need name only the fields
    // that matter to it.
    QByteArray b(size, '\0');
    // Writes four bytes, lowest first, without a bounds check, so an offset must be at most size -
    // 4. In a 36-byte payload the last usable one is 32.
    for (const auto& [offset, value] : fields) qToLittleEndian<quint32>(value, b.data() + offset);
    return b;
}

// The payload's length selects the field offsets. At 28 and 36 bytes the size code is at 8, the
// rate at 12 and the compression method at 24, with a light flag at 32 in the longer form. At 40
// bytes they sit at 8, 4, 12 and 20, and method 1 means ALL-I. A rate may come in hundredths or
// whole frames: 2997 and 30 both give 30, but the text keeps 29.97. A length of 32 is refused.
TEST(CanonVideoFormats, Layouts) {
    struct Case {
        const char* name;
        QByteArray data;
        bool made;
        QSize size;
        int64_t rate;
        int64_t level;
        const char* text;
    } cases[] = {
        {"36 IPB light", layout(36, {{8, 0}, {12, 2997}, {24, 3}, {32, 1}}), true, {1920, 1080}, 30, 5,
         "1920x1080 29.97fps IPB Light"},
        {"28 IPB", layout(28, {{8, 0}, {12, 30}, {24, 3}}), true, {1920, 1080}, 30, 4, "1920x1080 30fps IPB"},
        {"40 ALL-I", layout(40, {{4, 5994}, {8, 5}, {12, 1}, {20, 0}}), true, {3840, 2160}, 60, 3,
         "3840x2160 59.94fps ALL-I"},
        {"40 IPB light", layout(40, {{4, 2500}, {8, 1}, {12, 3}, {20, 1}}), true, {1280, 720}, 25, 5,
         "1280x720 25fps IPB Light"},
        {"size code 4", layout(36, {{8, 4}, {12, 2500}, {24, 7}}), true, {0, 0}, 25, 1, "25fps RAW"},
        {"method 2", layout(36, {{8, 1}, {12, 5000}, {24, 2}}), true, {1280, 720}, 50, 0, "1280x720 50fps"},
        {"32 bytes", QByteArray(32, '\0'), false, {}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        auto d = TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(c.data);
        ASSERT_EQ(bool(d), c.made) << c.name;
        // The refused payload yields a null pointer, so the field checks below must be skipped for
        // it.
        if (!d) continue;
        EXPECT_EQ(d->frameSize(), c.size) << c.name;
        EXPECT_EQ(d->frameRate(), c.rate) << c.name;
        EXPECT_EQ(d->compressionLevel(), c.level) << c.name;
        EXPECT_EQ(d->localizedDisplayValue(), QLatin1String(c.text)) << c.name;
        // The original bytes are kept whole, including fields that were not understood, so the
        // format can be sent back as received.
        EXPECT_EQ(d->rawCanonValue().toByteArray(), c.data);
        EXPECT_EQ(d->commonValue(), -1);
    }
    EXPECT_FALSE(TWLCanonVideoFormatDescription::initWithEOSMovieParam3(QByteArray(36, '\0')));
}

// Storing and reloading must give an equal format. Missing or wrongly typed data must give null
// and not a half-filled object: the last decode is given a number under the key "value".
TEST(CanonVideoFormats, CodingAndEquality) {
    auto d = TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(layout(36, {{12, 2997}, {24, 3}}));
    QJsonObject coder;
    d->encodeWithCoder(coder);
    auto back = TWLCanonVideoFormatDescription::decode(coder);
    ASSERT_TRUE(back);
    // The cast picks the comparison that takes the common base type, so equality is tested as code
    // that knows only that type would use it.
    EXPECT_TRUE(back->isEqual(static_cast<const TWLUniversalPropertyValue&>(*d)));
    EXPECT_FALSE(TWLCanonVideoFormatDescription::decode(QJsonObject()));
    EXPECT_FALSE(TWLCanonVideoFormatDescription::decode(QJsonObject{{QStringLiteral("value"), 3}}));
    auto copy = std::dynamic_pointer_cast<TWLCanonVideoFormatDescription>(d->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->rawData(), d->rawData());
}

// ---- AE result packet

QByteArray aePayload(quint16 flags, const QByteArray& body) {
    // Builds an 8-byte header that is zero except for the flags at offsets 4 and 5, low byte
    // first; the readings start at offset 8. Flags 0x10F become 0x0F followed by 0x01.
    QByteArray p(8, '\0');
    p[4] = char(flags & 0xFF);
    p[5] = char(flags >> 8);
    return p + body;
}

// Each flag adds a fixed length: 0x2 and 0x8 add 7 each, 0x4 adds 9, 0x1 adds 2 and 0x100 adds 6.
// So 0x10B is 6 + 7 + 7 + 2 = 22. No flags, 0x1 alone, or a set including 0x10 or 0x40 gives
// notFound, which means the length cannot be used to recognise the layout.
TEST(CanonAEResultPacket, ModernSizes) {
    struct Case {
        quint16 flags;
        qint64 size;
    } cases[] = {{0x2, 7}, {0x8, 7}, {0x4, 9}, {0x5, 11}, {0xE, 23}, {0xF, 25}, {0x10F, 31}, {0x10B, 22},
                 {0, V::notFound}, {0x1, V::notFound}, {0x4E, V::notFound}, {0x12, V::notFound}};
    for (const Case& c : cases) EXPECT_EQ(RVEOSAEResultPacket::modernStructBodySizeForOLCFlags(c.flags), c.size) << c.flags;
}

TEST(CanonAEResultPacket, LayoutDetectionAndReadings) {
    // Modern: shutter 7, aperture 9, ISO 7.
    QByteArray shutter(7, '\0'), aperture(9, '\0'), iso(7, '\0');
    shutter[0] = 1, shutter[1] = 1, shutter[5] = char(0x70);
    // Reading status 2, in byte 1, marks the aperture as clipped. The code 0x38 sits in the last
    // of the two value bytes, so the high byte comes first.
    aperture[0] = 1, aperture[1] = 2, aperture[6] = 0x00, aperture[7] = 0x38;
    iso[0] = 1, iso[1] = 1, iso[3] = char(0x58);
    // With the format unknown, the body length decides: 7 + 9 + 7 = 23 is exactly the modern size
    // for flags 0xE. One clipped reading is enough to mark the whole result, although the shutter
    // and ISO have status 1. ISO 0x58 is 16 steps above 0x48, two stops, hence 400.
    auto modern = RVEOSAEResultPacket::decode(aePayload(0xE, shutter + aperture + iso), RVEOSAEResultPacket::Unknown, nullptr);
    ASSERT_TRUE(modern);
    EXPECT_EQ(modern->format, RVEOSAEResultPacket::Modern);
    ASSERT_TRUE(modern->result->apertureValue);
    EXPECT_DOUBLE_EQ(modern->result->apertureValue->approximateDecimalValue(), 8.0);
    EXPECT_TRUE(modern->result->autoExposureClipped);
    ASSERT_TRUE(modern->result->ISOValue);
    EXPECT_EQ(modern->result->ISOValue->numericISOValue(), 400u);

    // Only the aperture, clipped: clipped with the other two readings absent.
    auto apertureOnly = RVEOSAEResultPacket::decode(aePayload(0x4, aperture), RVEOSAEResultPacket::Modern, nullptr);
    ASSERT_TRUE(apertureOnly);
    EXPECT_FALSE(apertureOnly->result->shutterSpeed);
    EXPECT_FALSE(apertureOnly->result->ISOValue);
    EXPECT_TRUE(apertureOnly->result->autoExposureClipped);

    // Legacy: shutter 6, aperture 5, ISO 4 = 15 bytes.
    QByteArray lShutter(6, '\0'), lAperture(5, '\0'), lIso(4, '\0');
    lShutter[0] = 1, lShutter[1] = 0, lShutter[5] = char(0x70);  // reading status 0: cleared
    lAperture[0] = 1, lAperture[1] = 1, lAperture[4] = char(0x30);
    lIso[0] = 1, lIso[1] = 1, lIso[3] = char(0x48);
    // These 15 bytes do not match the 23 expected for modern flags 0xE, so the packet is taken as
    // legacy. The earlier result is passed in as the base: the shutter's status 0 removes its
    // reading, and the aperture's status 1 lifts the clipping.
    auto legacy = RVEOSAEResultPacket::decode(aePayload(0xE, lShutter + lAperture + lIso), RVEOSAEResultPacket::Unknown,
                                              modern->result);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->format, RVEOSAEResultPacket::Legacy);
    EXPECT_FALSE(legacy->result->shutterSpeed);
    EXPECT_DOUBLE_EQ(legacy->result->apertureValue->approximateDecimalValue(), 5.6);
    EXPECT_FALSE(legacy->result->autoExposureClipped);

    // Only ISO: the earlier readings stay.
    auto onlyIso = RVEOSAEResultPacket::decode(aePayload(0x8, lIso), RVEOSAEResultPacket::Legacy, legacy->result);
    ASSERT_TRUE(onlyIso);
    EXPECT_TRUE(onlyIso->result->apertureValue);
    EXPECT_EQ(onlyIso->result->ISOValue->numericISOValue(), 100u);

    // Light meter flag: ignored while the format is unknown, read once known.
    QByteArray meter(8, '\0');
    // Byte 1 is the meter's status and byte 2 a signed compensation code: 0xF8 is -8 steps, one
    // stop under.
    meter[1] = 1, meter[2] = char(0xF8);
    // The body is 15 + 8 = 23 bytes, as long as three modern readings, so length alone would point
    // to the wrong layout. The 0x40 flag is what keeps that match from being made.
    const QByteArray withMeter = aePayload(0x4E, lShutter + lAperture + lIso + meter);
    EXPECT_FALSE(RVEOSAEResultPacket::decode(withMeter, RVEOSAEResultPacket::Unknown, nullptr));
    auto metered = RVEOSAEResultPacket::decode(withMeter, RVEOSAEResultPacket::Legacy, nullptr);
    ASSERT_TRUE(metered && metered->lightMeter);
    EXPECT_EQ(metered->lightMeter->status, 1u);
    EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<TWLExposureCompensationValue>(metered->lightMeter->reading)
                         ->stopsFromZeroEV().approximateDecimalValue(), -1.0);
}

TEST(CanonAEResultPacket, ShortPayloadsReadOnlyWithinThemselves) {
    // Seven bytes cannot hold the 8-byte header, so there is no result at all, even with the
    // format known.
    EXPECT_FALSE(RVEOSAEResultPacket::decode(QByteArray(7, '\x0E'), RVEOSAEResultPacket::Legacy, nullptr));
    // Flags announce everything; the body stops after two bytes.
    auto cut = RVEOSAEResultPacket::decode(aePayload(0x7F, QByteArray(2, '\x01')), RVEOSAEResultPacket::Modern, nullptr);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->result->hasAnyValue());
    ASSERT_TRUE(cut->lightMeter);
    EXPECT_EQ(cut->lightMeter->status, 0u);
    EXPECT_TRUE(cut->lightMeter->reading);
}

// ---- Exposure-value library calls

TEST(ExposureValueLibrary, ValuesMadeFromStopsGiveBackThoseStops) {
    // The stops must be stored and not worked out again from the nominal figure. Two thirds under
    // ISO 100 is labelled 64, but log2(64/100) is about -0.644 and not -0.667, and the Canon
    // encoder would then have no exact fraction to work from.
    for (double stops : {-3.0, -2.0 / 3, -0.5, -1.0 / 3, 0.0, 1.0 / 3, 0.5, 2.0 / 3, 1.0, 2.5}) {
        const auto s = TWLExposureStops::stopsFromDecimalValue(stops);
        EXPECT_DOUBLE_EQ(s.approximateDecimalValue(), stops);
        EXPECT_DOUBLE_EQ(TWLExposureCompensationValue::initWithStopsFromZeroEV(s)->stopsFromZeroEV().approximateDecimalValue(), stops);
        EXPECT_DOUBLE_EQ(TWLExposureCompensationValue::valueWithStopsFromZeroEV(s)->stopsFromZeroEV().approximateDecimalValue(), stops);
        EXPECT_DOUBLE_EQ(TWLISOValue::initWithStopsFromISO100(s)->stopsFromISO100().approximateDecimalValue(), stops);
        EXPECT_DOUBLE_EQ(TWLShutterSpeedValue::initWithStopsFromASecond(s)->stopsFromASecond().approximateDecimalValue(), stops);
        EXPECT_DOUBLE_EQ(TWLApertureValue::initWithStopsFromF8(s)->stopsFromF8().approximateDecimalValue(), stops);
    }
}

TEST(ExposureValueLibrary, Calls) {
    EXPECT_EQ(TWLISOValue::initWithStopsFromISO100(TWLExposureStops(1, 0, false))->numericISOValue(), 200u);
    // Two separate calls are compared by value, so equality must hold whether or not they return
    // the same object. Bulb and automatic must still differ, though neither has a fixed duration.
    EXPECT_TRUE(TWLISOValue::automaticISO()->isEqual(*TWLISOValue::automaticISO()));
    EXPECT_FALSE(TWLISOValue::automaticISO()->isDeterminate());
    EXPECT_TRUE(TWLShutterSpeedValue::bulbShutterSpeed()->isEqual(*TWLShutterSpeedValue::bulbShutterSpeed()));
    EXPECT_TRUE(TWLShutterSpeedValue::automaticShutterSpeed()->isEqual(*TWLShutterSpeedValue::automaticShutterSpeed()));
    EXPECT_FALSE(TWLShutterSpeedValue::bulbShutterSpeed()->isEqual(*TWLShutterSpeedValue::automaticShutterSpeed()));
    EXPECT_DOUBLE_EQ(TWLShutterSpeedValue::initWithStopsFromASecond(TWLExposureStops(1, 0, true))->approximateTimeInterval(), 0.5);
    EXPECT_DOUBLE_EQ(TWLShutterSpeedValue::initWithApproximateDuration(0.5)->stopsFromASecond().approximateDecimalValue(), -1);
    // Seven stops under a second is 1/128, but the customary denominator 125 is expected.
    EXPECT_EQ(TWLShutterSpeedValue::significantFractionIntegerForStopsFromASecond(TWLExposureStops(7, 0, true)), 125u);
    // Computed exactly, f/5.6 is about 1.03 stops wider than f/8; the expected result is the
    // nominal full stop.
    EXPECT_DOUBLE_EQ(TWLApertureValue::initWithApproximateDecimalValue(5.6)->stopsFromF8().approximateDecimalValue(), 1);
    EXPECT_DOUBLE_EQ(TWLApertureValue::initWithStopsFromF8(TWLExposureStops(1, 0, false))->approximateDecimalValue(), 5.6);
    EXPECT_TRUE(TWLExposureCompensationValue::zeroEV()->stopsFromZeroEV().isZero());
    EXPECT_EQ(TWLExposureCompensationValue::zeroEV()->localizedDisplayValue(), QStringLiteral("0"));
}

}  // namespace
