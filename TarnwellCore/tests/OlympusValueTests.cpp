// The Olympus camera's texts for ISO, exposure compensation, shutter speed
// and aperture, both ways.

#include "Exvara/TWLIndeterminateShutterSpeedValue.h"
#include "TarnwellCore/Olympus/Properties/TWLOlympusInterop.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using Exvara::TWLExposureStops;

TEST(OlympusInterop, ISOTexts) {
    // Reading ignores case, so "AUTO" and "low" are accepted, while writing further down gives the
    // fixed forms "Auto" and "Low".
    EXPECT_TRUE(TWLOlympusInterop::isoFromOlympusValue("AUTO")->isEqual(*Exvara::TWLISOValue::automaticISO()));
    EXPECT_TRUE(TWLOlympusInterop::isoFromOlympusValue("low")->isEqual(*Exvara::TWLISOValue::ISO100()));
    EXPECT_FALSE(TWLOlympusInterop::isoFromOlympusValue("High"));
    EXPECT_FALSE(TWLOlympusInterop::isoFromOlympusValue("none"));
    EXPECT_FALSE(TWLOlympusInterop::isoFromOlympusValue("0"));
    const auto iso3200 = TWLOlympusInterop::isoFromOlympusValue("3200");
    ASSERT_TRUE(iso3200);
    // Stops count doublings from ISO 100: 100 times 2 to the power 5 is 3200.
    EXPECT_EQ(iso3200->exposureStops(), TWLExposureStops::stopsFromDecimalValue(5));
    EXPECT_EQ(TWLOlympusInterop::olympusISOValue(*iso3200), "3200");
    // "100" and "Low" are read as the same ISO, and only "Low" is ever written for it, so this
    // text does not come back as it went in.
    EXPECT_EQ(TWLOlympusInterop::olympusISOValue(*TWLOlympusInterop::isoFromOlympusValue("100")), "Low");
    EXPECT_EQ(TWLOlympusInterop::olympusISOValue(*Exvara::TWLISOValue::automaticISO()), "Auto");
    EXPECT_EQ(TWLOlympusInterop::olympusISOValue(*TWLOlympusInterop::isoFromOlympusValue("25600")), "25600");
}

TEST(OlympusInterop, ExposureCompensationTexts) {
    // The third column exists because reading is looser than writing: " +5.0" loses its space and
    // "-1" gains a decimal. Zero is written without a sign.
    const struct {
        const char* text;
        double stops;
        const char* back;
    } cases[] = {{"+0.3", 1.0 / 3, "+0.3"}, {"-0.7", -2.0 / 3, "-0.7"}, {"0.0", 0, "0.0"},
                 {" +5.0", 5, "+5.0"},   {"-1", -1, "-1.0"}};
    for (const auto& c : cases) {
        const auto value = TWLOlympusInterop::exposureCompensationFromOlympusValue(c.text);
        ASSERT_TRUE(value) << c.text;
        // "+0.3" stands for a third of a stop and "-0.7" for two thirds, so the result is compared
        // with the exact fractions and not with 0.3 or 0.7.
        EXPECT_EQ(value->stopsFromZeroEV(), TWLExposureStops::stopsFromDecimalValue(c.stops)) << c.text;
        EXPECT_EQ(TWLOlympusInterop::olympusExposureCompensationValue(*value), c.back) << c.text;
    }
    // "nan" and "inf" are listed because common number parsers accept them, yet neither is a
    // usable compensation.
    for (const char* text : {"", "x", "nan", "inf", "+", "."})
        EXPECT_FALSE(TWLOlympusInterop::exposureCompensationFromOlympusValue(text)) << text;
}

TEST(OlympusInterop, ShutterSpeedTexts) {
    // A plain number is the divisor of a second, and a trailing double quote marks seconds. So "2"
    // is half a second and "1.3" about 0.77 seconds, but "2.5\"" is two and a half seconds.
    const struct {
        const char* text;
        double seconds;
        const char* back;
    } cases[] = {{"60", 1.0 / 60, "60"},  {"8000", 1.0 / 8000, "8000"}, {"2.5\"", 2.5, "2.5\""}, {"1\"", 1, "1\""},
                 {"10\"", 10, "10\""},     {"2", 0.5, "2"},         {"1.3", 1 / 1.3, "1.3"}};
    for (const auto& c : cases) {
        const auto value = TWLOlympusInterop::shutterSpeedFromOlympusValue(c.text);
        ASSERT_TRUE(value) << c.text;
        // The expected duration goes through the approximate initializer, so both sides settle on
        // the same standard speed before their stops are compared.
        EXPECT_EQ(value->stopsFromASecond(), Exvara::TWLShutterSpeedValue::initWithApproximateDuration(c.seconds)->stopsFromASecond())
            << c.text;
        EXPECT_EQ(TWLOlympusInterop::olympusShutterSpeedValue(*value), c.back) << c.text;
    }
    for (const char* name : {"Bulb", "Composite", "LIVETIME"}) {
        const auto value = TWLOlympusInterop::shutterSpeedFromOlympusValue(name);
        // The cast gives null both for a refused text and for an ordinary speed, so this one check
        // covers the two.
        ASSERT_TRUE(std::dynamic_pointer_cast<Exvara::TWLIndeterminateShutterSpeedValue>(value)) << name;
        EXPECT_EQ(TWLOlympusInterop::olympusShutterSpeedValue(*value), name);
    }
    // As a divisor, zero has no duration and a negative number has no meaning, so both are
    // refused.
    EXPECT_FALSE(TWLOlympusInterop::shutterSpeedFromOlympusValue("0"));
    EXPECT_FALSE(TWLOlympusInterop::shutterSpeedFromOlympusValue("-5"));
}

TEST(OlympusInterop, ApertureTexts) {
    // In these cases apertures below 10 keep one decimal even when it is zero, as in "8.0", while
    // "16" and "22" are written without one.
    const struct {
        const char* text;
        const char* back;
    } cases[] = {{"16", "16"}, {"5.6", "5.6"}, {"8.0", "8.0"}, {"1.0", "1.0"}, {"22", "22"}, {"2.8", "2.8"}};
    for (const auto& c : cases) {
        const auto value = TWLOlympusInterop::apertureFromOlympusValue(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(TWLOlympusInterop::olympusApertureValue(*value), c.back) << c.text;
    }
    for (const char* text : {"0", "", "f", "-2"}) EXPECT_FALSE(TWLOlympusInterop::apertureFromOlympusValue(text)) << text;
}
