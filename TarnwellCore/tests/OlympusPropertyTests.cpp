// Olympus property descriptions from "desc" elements: names, tables, limits.

#include "TarnwellCore/Olympus/Properties/TWLOlympusInterop.h"
#include "TarnwellCore/Olympus/Properties/TWLOlympusPropertyDescription.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using D = TWLOlympusPropertyDescription;
using Exposure = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

namespace {

// Turns "desc" elements into property descriptions and checks them in both directions: from the
// camera's text to universal values and back to text that can be sent to the camera. describe()
// and desc() build the input. The tests then cover list order and gaps, the lookup tables with
// their fallbacks, the narrowing of settable values by limits, and exposure texts. A description
// keeps the camera's own strings beside the universal values, so a property without a universal
// counterpart can still be read.
std::optional<D> describe(const QByteArray& xml) {
    const auto document = TWLXMLDocument::parse(xml);
    if (!document) return std::nullopt;
    return D::fromXMLElement(document->root());
}

// The attribute decides whether the property is writable: "get" gives a read-only description, and
// the default is "set". The list is separated by blanks, as in the camera's enum element.
QByteArray desc(const char* name, const char* value, const char* list, const char* attribute = "set") {
    return QByteArray("<desc><propname>") + name + "</propname><attribute>" + attribute + "</attribute><value>" + value +
           "</value><enum>" + list + "</enum></desc>";
}

// The value has to be wrapped as Exposure, the exact type the tests read back with
// value<Exposure>(); QVariant keeps the type it was given.
QVariant aperture(const char* text) { return QVariant::fromValue(Exposure(TWLOlympusInterop::apertureFromOlympusValue(text))); }

}  // namespace

TEST(OlympusPropertyDescription, TakeModesInTheCamerasOrder) {
    // The two blanks before ART are deliberate: they produce an empty entry between M and ART.
    const auto d = describe(desc("takemode", "A", "iAuto P A S M  ART", "get"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->propertyName(), "takemode");
    EXPECT_FALSE(d->isReadWrite());
    EXPECT_EQ(d->universalPropertyIdentifier(), 9u);
    QList<uint64_t> modes;
    for (const auto& v : d->universalValidValues()) modes.append(v.toULongLong());
    // The order is the camera's, not the numeric one: A is 3 and S is 2. The empty entry keeps its
    // place as noMatch, so both lists stay aligned by index.
    EXPECT_EQ(modes, (QList<uint64_t>{0, 1, 3, 2, 4, D::noMatch, 12}));
    EXPECT_EQ(d->universalCurrentValue().toULongLong(), 3u);
    EXPECT_EQ(d->olympusValueForUniversalValue(QVariant::fromValue(qulonglong(2))), "S");
    // The unknown marker is never written back.
    EXPECT_FALSE(d->olympusValueForUniversalValue(QVariant::fromValue(qulonglong(D::noMatch))));
    // A number outside the table falls back to iAuto, unlike noMatch, which gives no text even
    // though the empty entry maps to it.
    EXPECT_EQ(d->olympusValueForUniversalValue(QVariant::fromValue(qulonglong(77))), "iAuto");
    EXPECT_EQ(d->description(), "TWLOlympusPropertyDescription: Name takemode, value A, valid: [iAuto, P, A, S, M, , ART]");
    EXPECT_FALSE(describe("<other><propname>takemode</propname></other>"));
    const auto unknown = describe(desc("ValidMediaSlot", "Slot1", "Slot1 Slot2"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->universalPropertyIdentifier(), D::noMatch);
    EXPECT_EQ(unknown->validValues(), (QStringList{"Slot1", "Slot2"}));
    // Without a universal identifier there is nothing to translate to, so the universal list is
    // empty while the camera's strings remain available.
    EXPECT_TRUE(unknown->universalValidValues().isEmpty());
}

TEST(OlympusPropertyDescription, TablesBothWays) {
    EXPECT_EQ(D::olympusWhiteBalanceFromWhiteBalance(9), "0");
    EXPECT_EQ(D::whiteBalanceFromOlympusWhiteBalance("512"), 14u);
    // Text missing from a table does not end the same way everywhere: white balance gives noMatch,
    // while the teleconverter below gives 0.
    EXPECT_EQ(D::whiteBalanceFromOlympusWhiteBalance("9"), D::noMatch);
    EXPECT_EQ(D::digitalZoomFromOlympusTeleconverter("2.0on"), 3u);
    EXPECT_EQ(D::digitalZoomFromOlympusTeleconverter("odd"), 0u);
    EXPECT_EQ(D::olympusTeleconverterFromDigitalZoom(9), "off");
    EXPECT_EQ(D::noiseReductionForOlympusNoiseReduction("auto"), 2u);
    // Here noMatch does produce a text, "off", so the tables cannot be relied on to filter out the
    // unknown marker.
    EXPECT_EQ(D::olympusNoiseReductionFromNoiseReduction(D::noMatch), "off");
    EXPECT_EQ(D::driveModeFromOlympusDriveMode("silent-customselftimer"), 208u);
    EXPECT_EQ(D::olympusDriveModeFromDriveMode(3), "normal");
    EXPECT_EQ(D::colorToneFromOlympusColorTone("bleach_bypass"), 317u);
    EXPECT_EQ(D::olympusColorToneFromColorTone(316), "natural");
    EXPECT_EQ(D::artFilterFromOlympusArtFilter("program"), 14u);
    EXPECT_EQ(D::olympusArtFilterFromArtFilter(99), "popart");
    EXPECT_EQ(D::universalPropertyIdentifierFromOlympusPropertyName("digitaltelecon"), 18u);
    EXPECT_EQ(D::olympusPropertyNameFromUniversalPropertyIdentifier(3), "expcomp");
    // Identifiers without an Olympus name give an empty optional, not an empty string.
    EXPECT_FALSE(D::olympusPropertyNameFromUniversalPropertyIdentifier(21));
    EXPECT_FALSE(D::olympusPropertyNameFromUniversalPropertyIdentifier(4));
}

TEST(OlympusPropertyDescription, LimitsNarrowTheSettableApertures) {
    // The E-M1 Mark II's apertures with a 12-40 mm f/2.8 lens.
    auto d = describe(desc("focalvalue", "4.0", "2.8 3.2 3.5 4.0 4.5 5.0 5.6 6.3 7.1 8.0 9.0 10 11 13 14 16 18 20 22"));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->universalValidValues().size(), 19);
    EXPECT_EQ(d->olympusValueForUniversalValue(d->universalCurrentValue()), "4.0");
    // The result says whether the settable values changed. These limits span the whole list from
    // 2.8 to 22, so nothing is narrowed.
    EXPECT_FALSE(d->updateSettableValuesWithMinimumValue(aperture("2.8"), aperture("22")));
    EXPECT_TRUE(d->updateSettableValuesWithMinimumValue(aperture("4.0"), aperture("8.0")));
    QStringList texts;
    const auto settable = d->universalValidSettableValues();
    ASSERT_TRUE(settable);
    // Each value is turned back into text without a check, which holds because the settable values
    // are taken from the camera's own list.
    for (const auto& v : *settable) texts.append(*d->olympusValueForUniversalValue(v));
    // Both limits are included, leaving 7 of the 19 apertures.
    EXPECT_EQ(texts, (QStringList{"4.0", "4.5", "5.0", "5.6", "6.3", "7.1", "8.0"}));
    EXPECT_FALSE(d->updateSettableValuesWithMinimumValue(aperture("4.0"), aperture("8.0")));
    d->setHideSettableValues(true);
    // Hiding conceals the narrowed list without discarding it; the same seven values are back once
    // it is switched off.
    EXPECT_FALSE(d->universalValidSettableValues());
    d->setHideSettableValues(false);
    EXPECT_EQ(d->universalValidSettableValues()->size(), 7);
    // A missing minimum removes the narrowing even though a maximum is given. That is a change and
    // returns true; repeating it with no limits changes nothing.
    EXPECT_TRUE(d->updateSettableValuesWithMinimumValue({}, aperture("8.0")));
    EXPECT_FALSE(d->universalValidSettableValues());
    EXPECT_FALSE(d->updateSettableValuesWithMinimumValue({}, {}));
    // Stores the new value locally, so text and universal value agree again without fetching a
    // fresh description from the camera.
    d->handleSuccessfulSetValueRequestWithOlympusValue("5.6");
    EXPECT_EQ(d->currentValue(), "5.6");
    EXPECT_EQ(d->olympusValueForUniversalValue(d->universalCurrentValue()), "5.6");
}

TEST(OlympusPropertyDescription, ExposureSettingsOfTheEM1MarkII) {
    const auto iso = describe(desc("isospeedvalue", "Auto", "Auto Low 200 250 320 400 25600"));
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->universalValidValues().size(), 7);
    EXPECT_EQ(iso->localizedDisplayValueForUniversalValue(iso->universalValidValues()[2]),
              iso->universalValidValues()[2].value<Exposure>()->localizedDisplayValue());
    // The quote mark belongs to the value and has to survive the round trip: 60" and 60 are
    // separate entries of this list.
    const auto shutter = describe(desc("shutspeedvalue", "250", "Bulb Composite 60\" 2.5\" 1\" 2 60 8000"));
    ASSERT_TRUE(shutter);
    QStringList back;
    for (const auto& v : shutter->universalValidValues()) back.append(*shutter->olympusValueForUniversalValue(v));
    EXPECT_EQ(back.mid(0, 2), (QStringList{"Bulb", "Composite"}));
    // Continues after the 60" entry at index 2, whose returned text is not compared.
    EXPECT_EQ(back.mid(3), (QStringList{"2.5\"", "1\"", "2", "60", "8000"}));
    const auto ec = describe(desc("expcomp", "0.0", "-5.0 -0.7 0.0 +0.3 +5.0"));
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->universalValidValues().size(), 5);
}
