// The camera's notations of ISO, exposure compensation, shutter speed and
// aperture against the universal values; exposure and AF modes.

#include "Exvara/TWLValueArchive.h"
#include "TarnwellCore/Panasonic/PanasonicAFMode.h"
#include "TarnwellCore/Panasonic/PanasonicAutoISOValue.h"
#include "TarnwellCore/Panasonic/PanasonicExposureMode.h"
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TarnwellCore;
using namespace TarnwellCore::PanasonicInterop;
using Exvara::TWLExposureStops;

namespace {
// Each test feeds camera text or 256ths fractions to the Panasonic conversions, compares the
// result with a universal value, and mostly writes that value back as text. The reading functions
// return something empty when the input has no meaning, so tests check presence before they look
// inside. Stops here are a whole count, a fraction in thirds and a separate sign, which this
// helper builds. Later tests cover archiving and ordering of the automatic ISO value, then the raw
// number tables of the exposure and AF modes. No state is shared between tests.
TWLExposureStops stops(unsigned whole, unsigned fraction, bool negative) { return TWLExposureStops(whole, fraction, negative); }
}  // namespace

// The notation counts in thirds and may exceed one whole: -4/3 splits into one whole stop, one
// third and a negative sign, then joins back to the same text. Whole results are written without a
// denominator.
TEST(PanasonicValues, ExposureCompensationReadsThirdsAndWritesThemBack) {
    struct Case {
        const char* text;
        // Empty means the text must be refused; such rows have no written form either.
        std::optional<TWLExposureStops> read;
        const char* written;
    };
    // The refused rows include "nan", "inf/3" and "1e300", which a plain floating-point parser
    // would take, and "1/0", which has no quotient. A leading space is refused too, so text isn't
    // trimmed first.
    const Case cases[] = {
        {"-4/3", stops(1, TWLExposureStops::OneThird, true), "-4/3"},
        {"0", stops(0, 0, false), "0"},
        {"1/3", stops(0, TWLExposureStops::OneThird, false), "1/3"},
        {"-2/3", stops(0, TWLExposureStops::TwoThirds, true), "-2/3"},
        {"5/3", stops(1, TWLExposureStops::TwoThirds, false), "5/3"},
        {"2", stops(2, 0, false), "2"},
        {"-1", stops(1, 0, true), "-1"},
        {"1/3/3", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
        {" 1", std::nullopt, nullptr},
        {"nan", std::nullopt, nullptr},
        {"inf/3", std::nullopt, nullptr},
        {"1/0", std::nullopt, nullptr},
        {"1e300", std::nullopt, nullptr},
        {"x/3", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const auto value = exposureCompensationFromPanasonicValue(QString::fromUtf8(c.text));
        ASSERT_EQ(bool(value), bool(c.read)) << c.text;
        // Refused rows stop here, because there is no value to dereference and the written text is
        // null.
        if (!value) continue;
        EXPECT_EQ(value->stopsFromZeroEV(), *c.read) << c.text;
        EXPECT_EQ(rawPanasonicValue(*value), QString::fromUtf8(c.written)) << c.text;
    }
}

// The sign turns round on writing: a positive stop gives a negative numerator. A third of a stop
// doesn't fit 256ths exactly, so the table pins exact numerators. One and a third is 341.33 parts
// and is written 342, while two thirds is 170.67 and is written 170 or 171 depending on the sign.
// Neither truncation nor rounding to nearest yields all these rows.
TEST(PanasonicValues, StopsWriteIn256thsWithTheCamerasSign) {
    struct Case {
        TWLExposureStops stops;
        const char* text;
    };
    const Case cases[] = {
        {stops(1, 0, false), "-256/256"},
        {stops(1, TWLExposureStops::OneThird, true), "342/256"},
        {stops(0, TWLExposureStops::TwoThirds, false), "-170/256"},
        {stops(0, TWLExposureStops::TwoThirds, true), "171/256"},
        {stops(0, TWLExposureStops::OneThird, false), "-85/256"},
        {stops(0, 0, false), "0/256"},
    };
    for (const Case& c : cases) EXPECT_EQ(rawPanasonicValue(c.stops), c.text) << c.text;
}

TEST(PanasonicValues, StopsValuesParseAndGiveNoneWithoutANumber) {
    // The fraction is kept as given, not reduced: 256/256 stays that way in both fields and in the
    // description.
    const auto v = PanasonicStopsValue::fromString("256/256");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->numerator, 256);
    EXPECT_EQ(v->denominator, 256);
    EXPECT_EQ(v->description(), "256/256");
    // Reading turns the sign as well and settles on a third: -341/256 is -1.332, which becomes a
    // positive one and a third.
    EXPECT_EQ(PanasonicStopsValue::fromString("-341/256")->universalStops(), stops(1, TWLExposureStops::OneThird, false));
    // Exactly two integers around one slash are accepted. The long row of nines doesn't fit a
    // 64-bit integer, so it is refused instead of wrapping or being clamped.
    for (const char* text : {"256", "a/256", "1/2/3", "/256", "+/1", "99999999999999999999/1", " 1/2"})
        EXPECT_FALSE(PanasonicStopsValue::fromString(text)) << text;
    // A zero denominator, or a numerator without a negation, has no stops.
    EXPECT_FALSE(PanasonicStopsValue(5, 0).universalStops());
    // The lowest 64-bit integer has no positive counterpart, so turning its sign would overflow;
    // the conversion has to give none before it tries.
    EXPECT_FALSE(PanasonicStopsValue(std::numeric_limits<int64_t>::min(), 256).universalStops());
    EXPECT_FALSE(shutterSpeedFromPanasonicStops(PanasonicStopsValue(5, 0)));
    EXPECT_FALSE(apertureFromPanasonicStops(PanasonicStopsValue(5, 0)));
}

TEST(PanasonicValues, ShutterSpeedsAndApertures) {
    // 3072/256 is 12, and with the sign turned that means twelve stops below one second, or 1/4096
    // s.
    const auto fast = shutterSpeedFromPanasonicStops(PanasonicStopsValue(3072, 256));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->stopsFromASecond().wholeStopsFromZero(), 12u);
    EXPECT_TRUE(fast->stopsFromASecond().isNegative());
    EXPECT_EQ(rawPanasonicValue(*fast), "3072/256");
    // Bulb is no measurable duration, so it has a fixed text of its own, 16384/256.
    EXPECT_EQ(rawPanasonicValue(*Exvara::TWLShutterSpeedValue::bulbShutterSpeed()), "16384/256");
    // The camera's recorded aperture 1366/256 and the value whose offset stops write 939/256.
    const auto recorded = apertureFromPanasonicStops(*PanasonicStopsValue::fromString("1366/256"));
    ASSERT_TRUE(recorded);
    // -5 1/3 stops below the six-stop offset: f/7.1, two thirds wider than f/8.
    EXPECT_EQ(recorded->stopsFromF8(), stops(0, TWLExposureStops::TwoThirds, false));
    // Apertures count from six stops, 1536/256, at f/8. Here 1366 - 1536 is -170, which reads as
    // two thirds with the sign turned, and writing adds the offset again.
    EXPECT_EQ(rawPanasonicValue(*recorded), "1366/256");
    const auto odd = apertureFromPanasonicStops(PanasonicStopsValue(939, 256));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->stopsFromF8(), stops(2, TWLExposureStops::OneThird, false));
    // Not each numerator survives a round trip. 939 - 1536 is -597, or 2.332 stops, which settles
    // on two and a third; that value is written as 938, one less than was read.
    EXPECT_EQ(rawPanasonicValue(*odd), "938/256");
    const auto wide = apertureFromPanasonicStops(PanasonicStopsValue(768, 256));
    ASSERT_TRUE(wide);
    // A whole number of stops, 768/256 = 3, comes back unchanged.
    EXPECT_EQ(rawPanasonicValue(*wide), "768/256");
}

TEST(PanasonicValues, ISOTextsAndTheAutomaticValue) {
    // An automatic ISO keeps the camera's own name, so "i_iso" can be sent back as it came, while
    // the display text differs from it.
    const auto intelligent = isoFromPanasonicValue("i_iso");
    ASSERT_TRUE(intelligent);
    EXPECT_FALSE(intelligent->isDeterminate());
    EXPECT_EQ(intelligent->localizedDisplayValue(), "i.ISO");
    EXPECT_EQ(rawPanasonicValue(*intelligent), "i_iso");
    const auto automatic = isoFromPanasonicValue("auto");
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->localizedDisplayValue(), "i.Auto");
    const auto iso1600 = isoFromPanasonicValue("1600");
    ASSERT_TRUE(iso1600);
    EXPECT_EQ(iso1600->numericISOValue(), 1600u);
    EXPECT_EQ(rawPanasonicValue(*iso1600), "1600");
    // A leading plus is accepted before digits, though a plus alone is refused below.
    EXPECT_EQ(isoFromPanasonicValue("+200")->numericISOValue(), 200u);
    for (const char* text : {"", "ISO100", "-100", "1 600", "+"}) EXPECT_FALSE(isoFromPanasonicValue(text)) << text;
    // The universal automatic value carries no camera name, yet it must still have a text to send.
    EXPECT_EQ(rawPanasonicValue(*Exvara::TWLISOValue::automaticISO()), "auto");
}

TEST(PanasonicValues, AutomaticISOArchivesWithItsNameAndOrdersStrictly) {
    const PanasonicAutoISOValue named(QStringLiteral("i_iso"));
    const QByteArray archive = Exvara::TWLValueArchive::archivedData(named);
    EXPECT_TRUE(archive.contains("panasonicName"));
    const auto back = Exvara::TWLValueArchive::unarchivedObjectOfClass<PanasonicAutoISOValue>(archive);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "i_iso");
    EXPECT_EQ(back->localizedDisplayValue(), "i.ISO");
    EXPECT_TRUE(back->isEqual(named));
    QJsonObject withoutName = Exvara::TWLValueArchive::archivedObject(named);
    // The name is required on reading: an archive without it gives nothing, not an automatic value
    // with a default name.
    withoutName.remove("panasonicName");
    EXPECT_FALSE(Exvara::TWLValueArchive::unarchivedObject(withoutName));
    // A default-constructed value can be archived, but that archive doesn't open again.
    EXPECT_FALSE(Exvara::TWLValueArchive::unarchivedObject(Exvara::TWLValueArchive::archivedData(PanasonicAutoISOValue())));

    // A list with several automatic values and numbers sorts the same in any order.
    using Ptr = std::shared_ptr<Exvara::TWLISOValue>;
    std::vector<Ptr> values{isoFromPanasonicValue("400"), isoFromPanasonicValue("i_iso"), isoFromPanasonicValue("auto"),
                            isoFromPanasonicValue("100"), isoFromPanasonicValue("auto")};
    // std::sort needs a strict weak ordering; with any other comparison its behaviour is
    // undefined. The pairwise loop therefore checks the comparison before the sort uses it.
    const auto less = [](const Ptr& a, const Ptr& b) { return a->compare(*b) == Exvara::TWLComparisonResult::OrderedAscending; };
    for (const auto& a : values)
        for (const auto& b : values) {
            // The pairs include each value with itself, so this also proves that no value is less
            // than itself.
            EXPECT_FALSE(less(a, b) && less(b, a));
            // Equality and ordering must agree, as the two separate "auto" objects show: equal
            // values have to compare as the same.
            if (a->isEqual(*b)) {
                EXPECT_EQ(a->compare(*b), Exvara::TWLComparisonResult::OrderedSame);
            }
        }
    std::sort(values.begin(), values.end(), less);
    QStringList order;
    for (const auto& v : values) order << *rawPanasonicValue(*v);
    // Automatic values come before numbers, "auto" before "i_iso", and numbers ascend. The
    // duplicate "auto" stays in the list.
    EXPECT_EQ(order, (QStringList{"auto", "auto", "i_iso", "100", "400"}));
}

// Raw camera numbers and universal numbers are separate scales: raw 8 is universal 0, and raw 2 is
// universal 3. Both have gaps, so each lookup can give none; raw 0 has no mode although universal
// 0 has one.
TEST(PanasonicValues, ExposureAndAFModes) {
    ASSERT_TRUE(PanasonicExposureMode::fromRawValue(8));
    EXPECT_EQ(PanasonicExposureMode::fromRawValue(8)->caseName(), "intelligentAuto");
    EXPECT_EQ(PanasonicExposureMode::fromRawValue(8)->baseExposureMode(), 0);
    EXPECT_EQ(PanasonicExposureMode::fromRawValue(2)->baseExposureMode(), 3);
    EXPECT_EQ(PanasonicExposureMode::fromRawValue(26)->baseExposureMode(), 14);
    for (int raw : {5, 0, 117, -1}) EXPECT_FALSE(PanasonicExposureMode::fromRawValue(raw)) << raw;
    EXPECT_EQ(PanasonicExposureMode::fromBaseExposureMode(0)->caseName(), "intelligentAuto");
    EXPECT_EQ(PanasonicExposureMode::fromBaseExposureMode(68)->caseName(), "creativeControlFilterSunshine");
    for (long long universal : {12LL, 5LL, 17LL, 69LL, -1LL}) EXPECT_FALSE(PanasonicExposureMode::fromBaseExposureMode(universal));
    int known = 0;
    // The range runs past both ends of the table, so a mode added or lost by mistake changes the
    // count, and each mode found must return the number it was looked up with.
    for (int raw = -5; raw < 300; ++raw)
        if (auto mode = PanasonicExposureMode::fromRawValue(raw)) {
            ++known;
            EXPECT_EQ(mode->rawValue(), raw);
        }
    EXPECT_EQ(known, 55);
    // AF numbers have a gap too: 2 gives none although 3 and 5 are modes.
    EXPECT_FALSE(panasonicAFModeFromRawValue(2));
    EXPECT_EQ(rawValue(PanasonicAFMode::mf), 5);
    EXPECT_EQ(panasonicAFModeFromRawValue(3), PanasonicAFMode::afc);
}
