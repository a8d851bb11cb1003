// Nikon values: the zoom and video value types with their model tables and
// archives, the code map and per-property conversions (every valid raw value
// of the real bodies' summaries comes back unchanged), display texts, and the
// DevicePropDesc reader.

#include "CoreTestPrinters.h"

#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"
#include "TarnwellCore/Nikon/NikonValueConversions.h"
#include "TarnwellCore/Nikon/TWLNikonLiveViewZoomLevelValue.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"
#include "TarnwellCore/Nikon/TWLNikonVideoFormatDescription.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;
using ExposurePtr = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

namespace {

// The conversions take their display texts from a setup step. A namespace-scope constant of this
// type runs that step during static initialisation, before a test body asks for a text.
struct Setup {
    Setup() { NikonValueConversions::setupLocalizations(); }
};
const Setup setup;

// Wraps raw values as qulonglong, the unsigned form the expectations in this file use. Signed raw
// values are built separately as qlonglong.
QVariantList numbers(std::initializer_list<qulonglong> values) {
    QVariantList out;
    for (auto v : values) out.append(QVariant::fromValue<qulonglong>(v));
    return out;
}

// Passes identifier 0 whatever the value is. The shutter and aperture checks below still get
// "1/125" and "f/5.6", so the text of an exposure value comes from the value itself and not from
// the identifier.
QString text(const QVariant& v) { return NikonValueConversions().localizedDisplayValueForValue(v, 0); }

// Takes ints because a braced list of char would reject 0xFF as a narrowing conversion. The
// explicit cast keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values) b.append(char(v));
    return b;
}

}  // namespace

// ---- Value types

TEST(NikonZoomValue, AreasAndLegacyRatios) {
    // Area 0 means no zoom and has the factor 1.0, while zoomed values carry a percentage, so the
    // two are not on the same scale.
    auto off = TWLNikonLiveViewZoomLevelValue::initWithZoomArea(0);
    EXPECT_FALSE(off->isZoomedIn());
    EXPECT_EQ(off->zoomFactor(), 1.0);
    EXPECT_EQ(off->localizedDisplayValue(), "Off");
    auto twice = TWLNikonLiveViewZoomLevelValue::initWithZoomArea(512);
    EXPECT_TRUE(twice->isZoomedIn());
    EXPECT_EQ(twice->zoomFactor(), 200.0);
    EXPECT_EQ(twice->localizedDisplayValue(), "200%");
    // The percentage grows as the area shrinks: 1024 / 512 gives 200%, and 1024 / 300 = 3.413
    // gives 341%.
    EXPECT_EQ(TWLNikonLiveViewZoomLevelValue::initWithZoomArea(300)->localizedDisplayValue(), "341%");
    EXPECT_EQ(twice->rawNikonValue(), QVariant::fromValue<qulonglong>(512));

    // A legacy ratio has a meaning only within its model's table. The D810 has no entry for 3 and
    // reads 4 as 50%; the D750 has none for 1 and reads 2 as 25%. A ratio without an entry gives a
    // null pointer, so callers must test the result.
    EXPECT_FALSE(TWLNikonLiveViewZoomLevelValue::initWithZoomRatio(3, {}, "D810"));
    auto half = TWLNikonLiveViewZoomLevelValue::initWithZoomRatio(4, {}, "D810");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->localizedDisplayValue(), "50%");
    EXPECT_EQ(half->zoomFactor(), 50.0);
    EXPECT_FALSE(TWLNikonLiveViewZoomLevelValue::initWithZoomRatio(1, {}, "D750"));
    EXPECT_EQ(TWLNikonLiveViewZoomLevelValue::initWithZoomRatio(2, {}, "D750")->localizedDisplayValue(), "25%");
    EXPECT_EQ(TWLNikonLiveViewZoomLevelValue::initWithZoomRatio(5, {}, "D750")->rawNikonValue(),
              QVariant::fromValue<qulonglong>(5));

    // Equal by representation, not by text.
    auto a = TWLNikonLiveViewZoomLevelValue::initWithZoomArea(512);
    // The casts make the comparison take the base class type, as code does that holds mixed
    // property values. The two operands are separate objects built from the same area.
    EXPECT_TRUE(a->isEqual(static_cast<const TWLUniversalPropertyValue&>(*twice)));
    EXPECT_FALSE(a->isEqual(static_cast<const TWLUniversalPropertyValue&>(*off)));
}

// Model tables match whole model names: a D750 is not a D7500, a D500 not a D5000.
TEST(NikonModelTables, WholeModelNamesInAnyCase) {
    // One row of the model table check: a model name and the translation mode expected from each
    // of the two value types. The modes are independent numberings, so the same number in both
    // columns has no shared meaning.
    struct Case {
        QString model;
        int zoomMode;
        qint64 videoMode;
    };
    const Case cases[] = {
        {"D750", 2, 14},  // "contains" would give the D7500's video mode 6
        {"D500", 0, 6},   // "contains" would give the D5000's zoom mode 5
        {"D5", 0, 3},     // "contains" would give the D5500's video mode 12
        {"D4", 7, 1},     // "contains" would give the D4S's zoom mode 0
        {"d3x", 6, 0},
        {"D850", 0, 8},
        {"D5300", 5, 11},
        {"D810", 3, 14},
        {"Z 6", 8, 0},
    };
    for (const Case& c : cases) {
        // Adds the model name to a failure message, since the assertions below are shared by the
        // whole table.
        SCOPED_TRACE(c.model.toStdString());
        // The list of valid values is empty here, so the mode can come from the name alone and not
        // from the count.
        EXPECT_EQ(TWLNikonLiveViewZoomLevelValue::translationModeWithModelName(c.model, {}), c.zoomMode);
        EXPECT_EQ(TWLNikonVideoFormatDescription::translationModeWithModelName(c.model, {}), c.videoMode);
    }
    // A model with a prefix matches no list: the count of valid values decides.
    EXPECT_EQ(TWLNikonLiveViewZoomLevelValue::translationModeWithModelName("NIKON D750", numbers({0, 1, 2, 3, 4, 5, 6})), 6);
    // Five valid values select video mode 10. In the zoom check above, seven values select mode 6,
    // although the bare name "D750" would give 2.
    EXPECT_EQ(TWLNikonVideoFormatDescription::translationModeWithModelName("Unlisted", numbers({0, 1, 2, 3, 4})), 10);
}

TEST(NikonVideoFormat, PackedAndLegacyFormats) {
    // The packed format holds the width from bit 48, the height from bit 32 and the rate from bit
    // 16. For 1920x1080 at 30 that is 0x07800438001E0000, with the low 16 bits clear.
    const quint64 hd = TWLNikonVideoFormatDescription::modernFormatFromFrameWidth(1920, 1080, 30);
    EXPECT_EQ(hd, (quint64(1920) << 48) | (quint64(1080) << 32) | (quint64(30) << 16));
    auto v = TWLNikonVideoFormatDescription::initWithModernNikonVideoFormat(hd);
    EXPECT_EQ(v->frameRate(), 30);
    EXPECT_EQ(v->frameSize(), QSize(1920, 1080));
    EXPECT_EQ(v->localizedDisplayValue(), "1920x1080 30p");
    const quint64 slow = TWLNikonVideoFormatDescription::modernFormatFromFrameWidth(1920, 1080, 30, 4);
    // The slow-motion factor is kept in the low bits, beneath the rate. With factor 4 the lowest
    // nine bits read 0x128, while the plain format above leaves them zero.
    EXPECT_EQ(slow & 0x1FF, 0x128u);
    EXPECT_EQ(TWLNikonVideoFormatDescription::initWithModernNikonVideoFormat(slow)->localizedDisplayValue(),
              "1920x1080 30p (slow motion ×4)");
    // Parts that are zero drop out of the text: a rate without a size shows as "25p", and a value
    // with neither shows as "Unknown".
    EXPECT_EQ(TWLNikonVideoFormatDescription::initWithModernNikonVideoFormat(quint64(25) << 16)->localizedDisplayValue(), "25p");
    EXPECT_EQ(TWLNikonVideoFormatDescription::initWithModernNikonVideoFormat(0)->localizedDisplayValue(), "Unknown");

    auto interlaced = TWLNikonVideoFormatDescription::initWithLegacyNikonVideoFormat(0, 10);
    EXPECT_EQ(interlaced->frameSize(), QSize(1920, 1080));
    EXPECT_EQ(interlaced->frameRate(), 60);
    // Two bits directly beneath the rate field, bits 14 and 15, tell this format from a
    // progressive one with the same size and rate. The shift and mask isolate them, and 1 is
    // expected here.
    EXPECT_EQ((interlaced->modernFormatRepresentation() >> 14) & 3, 1u);
    auto noRate = TWLNikonVideoFormatDescription::initWithLegacyNikonVideoFormat(2, 4);
    EXPECT_EQ(noRate->localizedDisplayValue(), "1280x720");
    // A table entry may have a size but no rate. The rate is then the notFound sentinel, which
    // callers must check before calculating with it.
    EXPECT_EQ(noRate->frameRate(), TWLNikonVideoFormatDescription::notFound);
    // A raw value that its mode does not list still produces an object, but its modern form is 0.
    // Unlike the zoom ratios, a non-null pointer is therefore no proof of a known format.
    EXPECT_EQ(TWLNikonVideoFormatDescription::initWithLegacyNikonVideoFormat(7, 13)->modernFormatRepresentation(), 0u);
    EXPECT_EQ(TWLNikonVideoFormatDescription::initWithLegacyNikonVideoFormat(15, 0)->modernFormatRepresentation(), 0u);
    // The raw value remains the legacy number the object was built from, even after the modern
    // form has been derived, so it can be sent back to the camera as it came.
    EXPECT_EQ(interlaced->rawNikonValue(), QVariant::fromValue<qulonglong>(0));

    TWLNikonPropertyDescription uint16;
    uint16.dataType = 0x0004;
    // The model table gives the Z 6 video mode 0. With a UINT16 description the value 1 then
    // yields a null pointer, not an object with an empty format.
    EXPECT_FALSE(TWLNikonVideoFormatDescription::initWithValue(QVariant::fromValue<qulonglong>(1), uint16, "Z 6"));
}

TEST(NikonValueArchives, LegacyAndModernValuesComeBackEqual) {
    // The file's static setup has already made this call, so the function has to tolerate being
    // run more than once.
    NikonValueConversions::setupLocalizations();
    auto legacy = TWLNikonVideoFormatDescription::initWithLegacyNikonVideoFormat(3, 14);
    const QJsonObject archive = TWLValueArchive::archivedObject(*legacy);
    // A legacy value is archived as its raw number plus its translation mode. Both are needed,
    // because the number means different formats in different modes. The modern form is left out.
    EXPECT_TRUE(archive.contains("legacyValue"));
    EXPECT_TRUE(archive.contains("translationMode"));
    EXPECT_FALSE(archive.contains("modernValue"));
    auto back = TWLValueArchive::unarchivedObject(TWLValueArchive::archivedData(*legacy));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*legacy));
    EXPECT_EQ(back->localizedDisplayValue(), legacy->localizedDisplayValue());
    auto modern = TWLNikonVideoFormatDescription::initWithModernNikonVideoFormat(
        TWLNikonVideoFormatDescription::modernFormatFromFrameWidth(3840, 2160, 30));
    auto modernBack = TWLValueArchive::unarchivedObject(TWLValueArchive::archivedData(*modern));
    ASSERT_TRUE(modernBack);
    EXPECT_TRUE(modernBack->isEqual(*modern));
    // The type tag is enough to find the class, but with neither a legacy nor a modern value there
    // is nothing to restore, so the result is null.
    QJsonObject empty{{"type", TWLNikonVideoFormatDescription::archiveTag}};
    EXPECT_FALSE(TWLValueArchive::unarchivedObject(empty));

    auto zoom = TWLNikonLiveViewZoomLevelValue::initWithZoomArea(512);
    auto zoomBack = TWLValueArchive::unarchivedObject(TWLValueArchive::archivedData(*zoom));
    ASSERT_TRUE(zoomBack);
    EXPECT_TRUE(zoomBack->isEqual(*zoom));
    QJsonObject partial = TWLValueArchive::archivedObject(*zoom);
    // Removing a single key must make the restore fail. Filling in a default factor would give a
    // value that disagrees with its own area.
    partial.remove("zoomFactor");
    EXPECT_FALSE(TWLValueArchive::unarchivedObject(partial));
}

// ---- Codes and conversions

TEST(NikonConversions, CodeMap) {
    // The two flags pick which of two camera codes stands for ISO and for live view zoom. The
    // tests compare a converter with default flags to one with both flags set.
    NikonValueConversions plain, extended;
    extended.usesExtendedISOPropertyCode = true;
    extended.usesLiveViewZoomArea = true;
    // Identifier 0 is ISO, not an error. The ISO code that is not in use comes back as itself,
    // which keeps two camera properties from both claiming identifier 0.
    EXPECT_EQ(plain.universalPropertyIdentifierFromNikonPropertyCode(0x500F), 0u);
    EXPECT_EQ(extended.universalPropertyIdentifierFromNikonPropertyCode(0x500F), 0x500Fu);
    EXPECT_EQ(plain.universalPropertyIdentifierFromNikonPropertyCode(0xD0B4), 0xD0B4u);
    EXPECT_EQ(extended.universalPropertyIdentifierFromNikonPropertyCode(0xD0B4), 0u);
    // Reading accepts either zoom code as 28, even with the flag off. Writing has to choose one,
    // and there the flag decides between 0xD1A3 and 0xD1BD.
    EXPECT_EQ(plain.universalPropertyIdentifierFromNikonPropertyCode(0xD1A3), 28u);
    EXPECT_EQ(plain.universalPropertyIdentifierFromNikonPropertyCode(0xD1BD), 28u);
    EXPECT_EQ(plain.nikonPropertyCodeFromUniversalPropertyIdentifier(28), 0xD1A3u);
    EXPECT_EQ(extended.nikonPropertyCodeFromUniversalPropertyIdentifier(28), 0xD1BDu);
    // Identifiers 8 and 11 share camera code 0x5013, and reading that code gives 8. A trip from 11
    // to the camera code and back therefore does not return to 11.
    EXPECT_EQ(plain.nikonPropertyCodeFromUniversalPropertyIdentifier(8), 0x5013u);
    EXPECT_EQ(plain.nikonPropertyCodeFromUniversalPropertyIdentifier(11), 0x5013u);
    EXPECT_EQ(plain.universalPropertyIdentifierFromNikonPropertyCode(0x5013), 8u);
    EXPECT_EQ(plain.nikonPropertyCodeFromUniversalPropertyIdentifier(12), 0x5000u);
    EXPECT_EQ(plain.nikonPropertyCodeFromUniversalPropertyIdentifier(13), 0x5000u);
    // Numbers without a mapping pass through unchanged in both directions, so unknown properties
    // remain addressable.
    EXPECT_EQ(plain.nikonPropertyCodeFromUniversalPropertyIdentifier(6), 6u);
    EXPECT_EQ(plain.universalPropertyIdentifierFromNikonPropertyCode(0xD1A6), 0xD1A6u);
}

TEST(NikonConversions, PerPropertyTables) {
    using C = NikonValueConversions;
    // Battery levels collapse into a few steps, and a level outside the table, such as 77, is
    // returned as it is. The way back is lossy: 35 becomes step 2, and step 2 becomes 60.
    EXPECT_EQ(C::powerLevelFromBatteryLevel(35), 2u);
    EXPECT_EQ(C::powerLevelFromBatteryLevel(20), 3u);
    EXPECT_EQ(C::powerLevelFromBatteryLevel(5), 4u);
    EXPECT_EQ(C::powerLevelFromBatteryLevel(77), 77u);
    EXPECT_EQ(C::batteryLevelFromPowerLevel(2), 60);
    EXPECT_EQ(C::universalFocusModeForNikonAFMode(3), 0u);
    EXPECT_EQ(C::nikonAFModeFromUniversalFocusMode(0), 3);
    EXPECT_EQ(C::driveModeFromStillCaptureMode(0x8011), 201u);
    EXPECT_EQ(C::stillCaptureModeFromDriveMode(201), 0x8011);
    // An unmapped drive mode keeps its raw number both ways, so a mode the table does not know
    // survives a round trip.
    EXPECT_EQ(C::driveModeFromStillCaptureMode(0x8099), 0x8099u);
    EXPECT_EQ(C::stillCaptureModeFromDriveMode(0x8099), 0x8099);
    EXPECT_EQ(C::aeModeFromExposureProgramMode(0x8013), 0x8013u);
    EXPECT_EQ(C::whiteBalanceFromNikonWhiteBalance(0x8013), 19u);
    EXPECT_EQ(C::nikonWhiteBalanceFromWhiteBalance(12), 12);
    // The flag selects between two compression numberings. Setting 7 is 0x10001 in one and 0x10000
    // in the other, and 0x10008 encodes as 8 or 13. Both directions must use the same flag for one
    // camera.
    EXPECT_EQ(C::imageQualityFromNikonCompressionSetting(7, false), 0x10001u);
    EXPECT_EQ(C::imageQualityFromNikonCompressionSetting(7, true), 0x10000u);
    EXPECT_EQ(C::nikonCompressionSettingFromImageQuality(0x10008, true), 13);
    EXPECT_EQ(C::nikonCompressionSettingFromImageQuality(0x10008, false), 8);
    EXPECT_EQ(C::imageDestinationFromNikonCaptureDestination(5), 12u);
    EXPECT_EQ(C::nikonCaptureDestinationFromImageDestination(0), 2u);
    EXPECT_EQ(C::nikonCaptureDestinationFromImageDestination(8), 1u);
    // The result is capped at the 16-bit maximum: 100000 becomes 65535 instead of wrapping round
    // to 34464.
    EXPECT_EQ(C::exposuresRemainingFromShotsAvailable(100000), 0xFFFF);
}

TEST(NikonConversions, ExposureValues) {
    NikonValueConversions c;
    // ISO 0 and a zero denominator give no value instead of a log of zero.
    EXPECT_FALSE(c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(0), 0, {}, nullptr).isValid());
    // A shutter speed packs the numerator in the high 16 bits and the denominator in the low 16
    // bits. This value is 7 over 0.
    EXPECT_FALSE(c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(0x00070000), 1, {}, nullptr).isValid());
    EXPECT_FALSE(c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(0), 2, {}, nullptr).isValid());
    const QVariant iso400 = c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(400), 0, {}, nullptr);
    EXPECT_EQ(text(iso400), "400");
    EXPECT_EQ(c.nikonValueForUniversalValue(iso400, 0, {}), QVariant::fromValue<qulonglong>(400));
    // Compensation travels in thousandths of a stop and is signed, hence qlonglong: -1000 is -1
    // EV.
    const QVariant minusOne = c.universalValueForNikonValue(QVariant::fromValue<qlonglong>(-1000), 3, {}, nullptr);
    EXPECT_EQ(minusOne.value<ExposurePtr>()->localizedDisplayValue(), "-1");
    EXPECT_EQ(c.nikonValueForUniversalValue(minusOne, 3, {}), QVariant::fromValue<qlonglong>(-1000));
    const QVariant third = QVariant::fromValue<ExposurePtr>(
        Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops(0, 1, false)));
    // One third of a stop is 333.33 thousandths, and the camera value is the whole number 333.
    EXPECT_EQ(c.nikonValueForUniversalValue(third, 3, {}), QVariant::fromValue<qlonglong>(333));
    // 0x0001007D is 1 over 0x7D, which is 1/125 second.
    const QVariant s125 = c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(0x0001007D), 1, {}, nullptr);
    EXPECT_EQ(text(s125), "1/125");
    EXPECT_EQ(c.nikonValueForUniversalValue(s125, 1, {}), QVariant::fromValue<qulonglong>(0x0001007D));
    // 10/13 second is not a usual shutter step. It must come back with the same numerator and
    // denominator, not as a nearby standard speed or a reduced decimal.
    const QVariant s1013 = c.universalValueForNikonValue(QVariant::fromValue<qulonglong>((10u << 16) | 13), 1, {}, nullptr);
    EXPECT_EQ(c.nikonValueForUniversalValue(s1013, 1, {}), QVariant::fromValue<qulonglong>((10u << 16) | 13));
    // Apertures travel in hundredths, so 560 is f/5.6.
    const QVariant f56 = c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(560), 2, {}, nullptr);
    EXPECT_EQ(text(f56), "f/5.6");
    const QVariant f8 = c.universalValueForNikonValue(QVariant::fromValue<qulonglong>(800), 2, {}, nullptr);
    EXPECT_EQ(c.nikonValueForUniversalValue(f8, 2, {}), QVariant::fromValue<qulonglong>(800));
    const QVariant reading = c.universalValueForNikonValue(QVariant::fromValue<qlonglong>(9), 23, {}, nullptr);
    // This reading counts sixths of a stop: 9 / 6 = 1.5, shown as "+1 1/2".
    EXPECT_EQ(reading.value<ExposurePtr>()->localizedDisplayValue(), "+1 1/2");
    EXPECT_EQ(c.nikonValueForUniversalValue(reading, 23, {}).toDouble(), 9.0);
}

// Every valid raw value of the real bodies' summaries comes back as itself.
TEST(NikonConversions, EveryValidRawValueRoundTrips) {
    for (const auto& profile : {NikonCameraSimulator::Profile::z6(), NikonCameraSimulator::Profile::d750()}) {
        NikonValueConversions c;
        // These settings must be in place before the first lookup, because they change which
        // identifier a code maps to. They are derived from the codes the simulated body lists as
        // vendor properties.
        c.usesExtendedISOPropertyCode = profile.vendorProperties.contains(0xD0B4);
        c.usesLiveViewZoomArea = profile.vendorProperties.contains(0xD1BD);
        c.cameraModelName = profile.model;
        // Counts the values that were really compared. Without the minimum at the end, empty lists
        // or skipped conversions would let the test pass without checking anything.
        int checked = 0;
        for (const auto& desc : profile.descriptions) {
            const auto d = TWLNikonPropertyDescription::parseRawFields(desc.dataset());
            ASSERT_TRUE(d) << std::hex << desc.code;
            const quint64 identifier = c.universalPropertyIdentifierFromNikonPropertyCode(d->property);
            // Prefers the full list of valid values and falls back to the settable ones. A
            // property with neither gives an empty list and is passed over.
            const QVariantList raws = d->validNikonValues.value_or(d->validSettableNikonValues.value_or(QVariantList()));
            for (const QVariant& raw : raws) {
                const QVariant universal = c.universalValueForNikonValue(raw, identifier, d->validNikonValues, d.get());
                if (!universal.isValid()) continue;  // an aperture of 0
                // The same list of valid values goes into both directions, since the
                // model-dependent conversions can use it to choose a translation mode.
                const QVariant back = c.nikonValueForUniversalValue(universal, identifier, d->validNikonValues);
                EXPECT_TRUE(TWLNikonPropertyDescription::rawValuesEqual(back, raw))
                    << profile.model.toStdString() << " 0x" << std::hex << d->property << ": " << raw.toString().toStdString()
                    << " came back as " << back.toString().toStdString();
                ++checked;
            }
        }
        EXPECT_GT(checked, 200);
    }
}

TEST(NikonConversions, DisplayTexts) {
    // A property without a name is shown as its identifier in hexadecimal: 24 is 0x18.
    EXPECT_EQ(NikonValueConversions::localizedDisplayNameForProperty(24), "0x18");
    EXPECT_EQ(NikonValueConversions::localizedDisplayNameForProperty(0), "ISO");
    EXPECT_EQ(NikonValueConversions::localizedDisplayValueForImageQuality(0x10001), "RAW + JPEG Fine");
    EXPECT_EQ(NikonValueConversions::localizedDisplayValueForImageQuality(0), "No JPEG");
    NikonValueConversions c;
    // A value without a text falls back to its decimal number. The next two checks expect
    // constant-style names as the display text itself.
    EXPECT_EQ(c.localizedDisplayValueForValue(QVariant::fromValue<qulonglong>(3), 19), "3");
    EXPECT_EQ(c.localizedDisplayValueForValue(QVariant::fromValue<qulonglong>(0x8013), 9), "PTPNikonExposureModeCloseUpSceneAuto");
    EXPECT_EQ(c.localizedDisplayValueForValue(QVariant::fromValue<qulonglong>(8), 26), "TWLCaptureDestinationHostStorage");
}

// ---- DevicePropDesc

TEST(NikonPropertyDescription, Datasets) {
    // The data ends after the access byte, before the default and current values, so parsing gives
    // no description.
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(bytes({0x10, 0x50, 4, 0, 1})));
    // UINT16, read-write, current 2, enumeration [1, 2, 4].
    const QByteArray enumeration = bytes({0x13, 0x50, 4, 0, 1, 1, 0, 2, 0, 2, 3, 0, 1, 0, 2, 0, 4, 0});
    auto d = TWLNikonPropertyDescription::parseRawFields(enumeration);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->validNikonValues, numbers({1, 2, 4}));
    EXPECT_EQ(d->validSettableNikonValues, numbers({1, 2, 4}));
    EXPECT_EQ(d->formType, 2);
    // The length is that of one value in bytes, not of the whole dataset.
    EXPECT_EQ(d->dataLength, 2u);
    QByteArray readOnly = enumeration;
    // Byte 4 is the access flag, after two bytes of code and two of type. Clearing it keeps the
    // valid values but removes the settable list.
    readOnly[4] = 0;
    auto r = TWLNikonPropertyDescription::parseRawFields(readOnly);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->validNikonValues, numbers({1, 2, 4}));
    EXPECT_FALSE(r->validSettableNikonValues);
    // INT16 with current FF FF.
    auto s = TWLNikonPropertyDescription::parseRawFields(bytes({0x10, 0x50, 3, 0, 1, 0, 0, 0xFF, 0xFF, 0}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->currentNikonValue.toLongLong(), -1);
    // The form byte is 0, so no valid values are listed and even the current value cannot be
    // encoded. The enumeration at the end of this test lists -1 and does encode it.
    EXPECT_EQ(s->dataPayloadForNikonValue(QVariant::fromValue<qlonglong>(-1)), std::nullopt);  // not a valid value

    // Ranges: 0..1000 step 1 offers 300 values; step 0 or below offers none.
    auto range = [](qint16 step, bool readWrite, quint16 type = 0x0004) {
        DataWriter w;
        // The field order is code, type, access flag, default, current and form, where form 1 is a
        // range. The minimum, maximum and step follow on the next line.
        w.writeU16(0xD069).writeU16(type).writeU8(readWrite).writeU16(0).writeU16(0).writeU8(1);
        // The step is written as its 16-bit pattern, so -5 goes out as 0xFFFB. It reads as
        // negative only under the signed type 0x0003, which is why that case below passes the
        // type.
        w.writeU16(0).writeU16(1000).writeU16(quint16(step));
        return w.take();
    };
    auto big = TWLNikonPropertyDescription::parseRawFields(range(1, true));
    ASSERT_TRUE(big);
    // 0 to 1000 in steps of 1 would be 1001 values. The list stops at 300 entries, 0 to 299, while
    // the maximum still reports 1000.
    ASSERT_EQ(big->validSettableNikonValues->size(), 300);
    EXPECT_EQ(big->validSettableNikonValues->last().toULongLong(), 299u);
    EXPECT_EQ(big->maximumValue, 1000);
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(range(1, false))->validSettableNikonValues);
    // A step of 0 would not advance, and a negative one would move away from the maximum. Neither
    // can produce a list.
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(range(0, true))->validSettableNikonValues);
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(range(-5, true, 0x0003))->validSettableNikonValues);
    // Cutting one byte leaves half of the step field, and the whole description is refused.
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(range(1, true).chopped(1)));

    // Enumeration counts beyond the payload and strings past its end are refused.
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(bytes({0x13, 0x50, 4, 0, 1, 1, 0, 2, 0, 2, 9, 0, 1, 0})));
    EXPECT_FALSE(TWLNikonPropertyDescription::parseRawFields(bytes({0x11, 0x50, 0xFF, 0xFF, 1, 9, 0x41, 0})));
    // A string starts with a count of 16-bit characters that includes the terminator. The default
    // is a count of 0, and the current value is a count of 3: A, B and the terminator, which is
    // not part of the result.
    auto text = TWLNikonPropertyDescription::parseRawFields(bytes({0x11, 0x50, 0xFF, 0xFF, 1, 0, 3, 0x41, 0, 0x42, 0, 0, 0, 0}));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->currentNikonValue.toString(), "AB");
    EXPECT_EQ(text->dataPayloadForNikonValue(QVariant("AB")), std::nullopt);

    // Encoding.
    auto u8 = TWLNikonPropertyDescription::parseRawFields(bytes({0x13, 0xD0, 2, 0, 1, 1, 1, 2, 1, 0, 3}));
    ASSERT_TRUE(u8);
    EXPECT_EQ(u8->dataPayloadForNikonValue(QVariant::fromValue<qulonglong>(3)), bytes({3}));
    EXPECT_EQ(u8->dataPayloadForNikonValue(QVariant::fromValue<qulonglong>(4)), std::nullopt);
    auto i16 = TWLNikonPropertyDescription::parseRawFields(bytes({0x10, 0x50, 3, 0, 1, 0, 0, 0, 0, 2, 2, 0, 0xFF, 0xFF, 0, 0}));
    ASSERT_TRUE(i16);
    // A signed value is encoded at the width of its type, so -1 in a 16-bit property becomes FF
    // FF.
    EXPECT_EQ(i16->dataPayloadForNikonValue(QVariant::fromValue<qlonglong>(-1)), bytes({0xFF, 0xFF}));
}

TEST(NikonPropertyDescription, FocusDriveAndExposureCompensationRules) {
    auto description = [](quint16 code, quint16 type, quint64 current, std::initializer_list<qulonglong> values) {
        // Builds the dataset with the simulator and parses it through the full initialiser, so the
        // checks below see universal values along with the raw ones.
        NikonCameraSimulator::PropertyDesc p;
        p.code = code, p.dataType = type, p.readWrite = true, p.form = 2, p.current = qint64(current);
        for (auto v : values) p.values.append(qint64(v));
        return TWLNikonPropertyDescription::initWithPropertyDescriptionPayload(p.dataset(), nullptr);
    };
    // Focus raw 3 is MF (0): only MF; raw 0 (single AF, 2): no MF.
    EXPECT_EQ(description(0xD061, 2, 3, {0, 1, 3})->validSettableUniversalValues, numbers({0}));
    // What can be set depends on the current mode. From raw 0, raw 0 and 1 become 2 and 3, and raw
    // 3 is left out although the camera lists it.
    EXPECT_EQ(description(0xD061, 2, 0, {0, 1, 3})->validSettableUniversalValues, numbers({2, 3}));
    auto drive = description(0x5013, 4, 0x8011, {0x0001, 0x8011, 0x8012, 0x8015, 0x8010});
    // The plain table turns 0x8011 into 201, but the description reports the current drive mode as
    // 0. Its own rules come on top of the table and reduce five raw values to two settable ones.
    EXPECT_EQ(drive->currentUniversalValue.toULongLong(), 0u);
    EXPECT_EQ(drive->validSettableUniversalValues, numbers({0, 103}));

    auto ec = description(0x5010, 3, 0, {0, 333});
    auto ae = description(0x500E, 4, 0x0001, {1, 2});
    // The compensation description does not watch other properties. The caller must pass it the
    // changed exposure mode description for its settable values to be worked out again.
    ec->noteValueForAffectingPropertyChanged(*ae);  // manual
    EXPECT_FALSE(ec->validSettableUniversalValues);
    auto program = description(0x500E, 4, 0x0002, {1, 2});
    ec->noteValueForAffectingPropertyChanged(*program);
    ASSERT_TRUE(ec->validSettableUniversalValues);
    // Both values return after manual mode, so hiding the list must not discard the raw values it
    // is built from.
    EXPECT_EQ(ec->validSettableUniversalValues->size(), 2);
    // The exposure mode names identifier 3, exposure compensation, as the property it affects.
    // This tells a caller which description to notify.
    EXPECT_EQ(ae->valueAffectsUniversalValuesOfOtherProperties(), (QList<quint64>{3}));
}
