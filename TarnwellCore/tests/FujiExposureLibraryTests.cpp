// What the Fujifilm driver relies on of the exposure-value library: one
// table per call it makes.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLAutoISOValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "Exvara/TWLValueArchive.h"

#include <gtest/gtest.h>

using namespace Exvara;

namespace {
using S = TWLExposureStops;
using R = TWLComparisonResult;
}  // namespace

// Decimals are snapped to whole stops plus a fraction, with the sign kept apart. For example
// -2.333 becomes 2 whole stops, one third, negative.
TEST(FujiExposureLibrary, StopsFromAndToDecimals) {
    struct Row {
        double decimal;
        unsigned whole;
        unsigned fraction;
        bool negative;
        // The exact fraction after snapping, so -0.667 comes back as -4/6 and not as the rounded
        // input.
        double back;
    };
    const Row rows[] = {
        {0, 0, S::None, false, 0},           {-0.667, 0, S::TwoThirds, true, -4.0 / 6},
        {0.333, 0, S::OneThird, false, 2.0 / 6}, {1.5, 1, S::OneHalf, false, 1.5},
        {-2.333, 2, S::OneThird, true, -14.0 / 6}, {5, 5, S::None, false, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.decimal);
        const S s = S::stopsFromDecimalValue(r.decimal);
        EXPECT_EQ(s.wholeStopsFromZero(), r.whole);
        EXPECT_EQ(s.fraction(), r.fraction);
        EXPECT_EQ(s.isNegative(), r.negative);
        EXPECT_DOUBLE_EQ(s.approximateDecimalValue(), r.back);
    }
}

// The fractions to include are combined as a mask, and both ends belong to the list. From -1 to 1
// in thirds gives seven values, with zero once and no half stops.
TEST(FujiExposureLibrary, StopsBetweenAtThirds) {
    const auto list = S::stopsBetween(S(1, 0, true), S(1, 0, false), S::OneThird | S::TwoThirds);
    QList<double> decimals;
    for (const S& s : list) decimals << s.approximateDecimalValue();
    const QList<double> expected{-1, -4.0 / 6, -2.0 / 6, 0, 2.0 / 6, 4.0 / 6, 1};
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(decimals.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(decimals[i], expected[i]);
}

TEST(FujiExposureLibrary, ISOValues) {
    struct Row {
        double number;
        unsigned standard;  // 0: none
    };
    // Standard numbers come back unchanged, 0 has no value, and 65535 is not refused but lands on
    // 64000.
    const Row rows[] = {{100, 100}, {800, 800}, {160, 160}, {12800, 12800}, {51200, 51200}, {80, 80}, {0, 0}, {65535, 64000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        const auto v = TWLISOValue::initWithNumericISOValue(r.number);
        if (!r.standard) {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        EXPECT_EQ(v->numericISOValue(), r.standard);
        // A value rebuilt from its own distance to ISO 100 must equal the original, so the
        // conversion loses nothing in either direction.
        EXPECT_TRUE(TWLISOValue::initWithStopsFromISO100(v->stopsFromISO100())->isEqual(*v));
    }
    // Automatic ISO has no number to calculate with, whether it comes from the factory function or
    // from its own class.
    EXPECT_FALSE(TWLISOValue::automaticISO()->isDeterminate());
    EXPECT_FALSE(TWLAutoISOValue().isDeterminate());
    // Forty stops above ISO 100 lies beyond the known values and gives null, not the nearest one.
    EXPECT_FALSE(TWLISOValue::initWithStopsFromISO100(S(40, 0, false)));
}

TEST(FujiExposureLibrary, ApertureValues) {
    struct Row {
        double fNumber;
        double standard;  // 0: none
    };
    // An approximate 2.79 snaps to f/2.8. Zero, a negative number and 1000 have no aperture, so
    // snapping has its limits.
    const Row rows[] = {{2.8, 2.8}, {5.6, 5.6}, {8, 8}, {7.1, 7.1}, {2.79, 2.8}, {22, 22}, {0, 0}, {-1, 0}, {1000, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fNumber);
        const auto v = TWLApertureValue::initWithApproximateDecimalValue(r.fNumber);
        if (!r.standard) {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(v->approximateDecimalValue(), r.standard);
        EXPECT_TRUE(TWLApertureValue::initWithStopsFromF8(v->stopsFromF8())->isEqual(*v));
    }
    // Positive stops mean a wider opening: f/5.6 lies one stop above f/8.
    EXPECT_EQ(TWLApertureValue::initWithApproximateDecimalValue(5.6)->stopsFromF8(), S(1, 0, false));
    EXPECT_FALSE(TWLApertureValue::automaticAperture()->isDeterminate());
}

TEST(FujiExposureLibrary, ShutterSpeedValues) {
    struct Row {
        double seconds;
        // The speed as a fraction of a second, upper over lower. An upper value of 0 marks a
        // duration that must be refused.
        unsigned upper, lower;  // 0/0: none
    };
    // Speeds that are not 1/n also become whole-number fractions: 0.3 s is 3/10, 1.3 s is 13/10
    // and 30 s is 30/1.
    const Row rows[] = {{1.0 / 8000, 1, 8000}, {1.0 / 4000, 1, 4000}, {1.0 / 125, 1, 125}, {0.3, 3, 10},
                        {1, 1, 1},             {1.3, 13, 10},         {30, 30, 1},         {0, 0, 0}, {-1, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        const auto v = TWLShutterSpeedValue::initWithApproximateDuration(r.seconds);
        if (!r.upper) {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        EXPECT_EQ(v->upperFractionalValue(), r.upper);
        EXPECT_EQ(v->lowerFractionalValue(), r.lower);
        // The tolerance is one percent of the duration itself, so it is as strict for 1/8000 s as
        // for 30 s.
        EXPECT_NEAR(v->approximateTimeInterval(), r.seconds, r.seconds * 0.01);
        EXPECT_TRUE(TWLShutterSpeedValue::initWithStopsFromASecond(v->stopsFromASecond())->isEqual(*v));
    }
    // A shorter exposure counts as negative: half a second is one stop below a second.
    EXPECT_EQ(TWLShutterSpeedValue::initWithApproximateDuration(0.5)->stopsFromASecond(), S(1, 0, true));
    EXPECT_FALSE(TWLShutterSpeedValue::automaticShutterSpeed()->isDeterminate());
    EXPECT_FALSE(TWLShutterSpeedValue::bulbShutterSpeed()->isDeterminate());
    // Both lack a duration, but automatic and bulb must still be told apart.
    EXPECT_FALSE(TWLShutterSpeedValue::automaticShutterSpeed()->isEqual(*TWLShutterSpeedValue::bulbShutterSpeed()));
}

TEST(FujiExposureLibrary, ExposureCompensationValues) {
    struct Row {
        S stops;
        bool exists;
    };
    // Five stops up still exists, while thirty stops down is out of range and gives null.
    const Row rows[] = {{S(), true}, {S(0, S::TwoThirds, true), true}, {S(5, 0, false), true}, {S(30, 0, true), false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stops.description().toStdString());
        const auto v = TWLExposureCompensationValue::initWithStopsFromZeroEV(r.stops);
        EXPECT_EQ(bool(v), r.exists);
        if (v) {
            // The stops are returned exactly as given, without snapping to another step.
            EXPECT_EQ(v->stopsFromZeroEV(), r.stops);
        }
    }
    EXPECT_TRUE(TWLExposureCompensationValue::zeroEV()->stopsFromZeroEV().isZero());
}

TEST(FujiExposureLibrary, EqualityOrderDifferenceAndTexts) {
    const auto f4 = TWLApertureValue::initWithApproximateDecimalValue(4);
    const auto f56 = TWLApertureValue::initWithApproximateDecimalValue(5.6);
    const auto iso100 = TWLISOValue::initWithNumericISOValue(100);
    const auto iso400 = TWLISOValue::initWithNumericISOValue(400);
    struct Row {
        const char* what;
        std::shared_ptr<TWLExposureValue> a, b;
        bool equal;
        R order;
        // Signed, first value minus second; empty when the two cannot be measured against each
        // other.
        std::optional<double> difference;
    };
    // ISO 100 to 400 is two doublings, hence -2 one way and 2 the other. f/4 ranks above f/5.6
    // because it lets in more light, although its number is smaller. Automatic ISO sorts before a
    // number but has no distance to it. Different kinds compare as OrderedSame without being
    // equal, so that order must not be read as equality.
    const Row rows[] = {
        {"ISO 100 and 400", iso100, iso400, false, R::OrderedAscending, -2.0},
        {"ISO 400 and 100", iso400, iso100, false, R::OrderedDescending, 2.0},
        {"same ISO", iso100, TWLISOValue::initWithNumericISOValue(100), true, R::OrderedSame, 0.0},
        {"automatic ISO first", TWLISOValue::automaticISO(), iso100, false, R::OrderedAscending, std::nullopt},
        {"f/4 against f/5.6", f4, f56, false, R::OrderedDescending, 1.0},
        {"different kinds", f4, iso100, false, R::OrderedSame, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.a->isEqual(*r.b), r.equal);
        EXPECT_EQ(r.a->compare(*r.b), r.order);
        const auto d = r.a->stopsDifferenceFrom(*r.b);
        // Presence is compared first, so the guarded check below cannot hide a difference that
        // exists on one side only.
        EXPECT_EQ(d.has_value(), r.difference.has_value());
        if (d && r.difference) {
            EXPECT_DOUBLE_EQ(d->approximateDecimalValue(), *r.difference);
        }
    }
    EXPECT_EQ(iso400->succinctDescription(), "ISO 400");
    EXPECT_EQ(iso400->localizedDisplayValue(), "400");
    // The aperture's text is checked for being there, not for its wording.
    EXPECT_FALSE(f56->localizedDisplayValue().isEmpty());
}

TEST(FujiExposureLibrary, Archives) {
    // Held through the common base type, so numbers, automatic settings and signed stops take the
    // same path.
    const std::shared_ptr<TWLUniversalPropertyValue> values[] = {
        TWLISOValue::initWithNumericISOValue(800), std::make_shared<TWLAutoISOValue>(),
        TWLApertureValue::initWithApproximateDecimalValue(2.8), TWLApertureValue::automaticAperture(),
        TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 250), TWLShutterSpeedValue::automaticShutterSpeed(),
        TWLExposureCompensationValue::initWithStopsFromZeroEV(S(1, S::OneThird, true))};
    for (const auto& v : values) {
        SCOPED_TRACE(v->succinctDescription().toStdString());
        // The archive is read back without naming a type, so the data itself must tell which kind
        // of value to build.
        const auto back = TWLValueArchive::unarchivedObject(TWLValueArchive::archivedData(*v));
        ASSERT_TRUE(back);
        // Automatic values have to survive the round trip too, equal to the original and not
        // merely present.
        EXPECT_TRUE(back->isEqual(*v));
    }
}
