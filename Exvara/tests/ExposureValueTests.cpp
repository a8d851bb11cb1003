/*
 * Checks the exposure arithmetic, the standard values of each kind, stepping, ordering and the
 * archive. Most tests run a table of inputs through a factory and compare the customary text or
 * numbers that come out, adding the input to the failure message. The last test also registers
 * decoders in the shared archive table, where they remain for the rest of the process, so the
 * order of its steps matters.
 */
#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLAutoApertureValue.h"
#include "Exvara/TWLAutoISOValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLIndeterminateShutterSpeedValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "Exvara/TWLValueArchive.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>

using namespace Exvara;

namespace {

// Turns a QString into a std::string, which compares with plain literals and prints readably when
// a check fails.
std::string text(const QString& s) { return s.toStdString(); }

// Covers snapping on both sides of zero. 0.9 lies 0.1 from a whole stop and 0.23 from 2/3, so it
// becomes 1; -1.5 must come out as magnitude 1 1/2 with the sign held apart, not as -2 plus a
// half.
TEST(ExposureStops, DecimalValuesSnapToThirdsAndHalvesByMagnitude) {
    const struct {
        double value;
        unsigned whole;
        unsigned fraction;
        bool negative;
    } cases[] = {
        {0.0, 0, TWLExposureStops::None, false},
        {0.3219, 0, TWLExposureStops::OneThird, false},  // log2(125/100)
        {-0.3333, 0, TWLExposureStops::OneThird, true},  // never truncated to zero
        {0.5, 0, TWLExposureStops::OneHalf, false},
        {-1.5, 1, TWLExposureStops::OneHalf, true},
        {0.678, 0, TWLExposureStops::TwoThirds, false},  // log2(160/100)
        {-6.644, 6, TWLExposureStops::TwoThirds, true},  // log2(1/100)
        {0.9, 1, TWLExposureStops::None, false},
        {-12.966, 13, TWLExposureStops::None, true},  // log2(1/8000)
    };
    for (const auto& c : cases) {
        const auto s = TWLExposureStops::stopsFromDecimalValue(c.value);
        EXPECT_EQ(s.wholeStopsFromZero(), c.whole) << c.value;
        EXPECT_EQ(s.fraction(), c.fraction) << c.value;
        EXPECT_EQ(s.isNegative(), c.negative) << c.value;
        // Rebuilding from the three parts must give the same sixths, which shows that whole stops,
        // fraction and sign together lose nothing for these values.
        const auto back = TWLExposureStops(c.whole, c.fraction, c.negative);
        EXPECT_EQ(back, s) << c.value;
    }
}

// Guards the reason for counting in sixths: a third is 2 sixths, so three of them make exactly 6,
// where summing rounded decimals could drift. The fraction code 3 used below is OneThird and
// OneHalf combined, which is meaningful as a mask for stopsBetween() but is no single fraction.
TEST(ExposureStops, ArithmeticStaysExact) {
    const auto third = TWLExposureStops(0, TWLExposureStops::OneThird, false);
    TWLExposureStops sum;
    for (int i = 0; i < 3; ++i) sum = sum.stopsByAdding(third);
    EXPECT_EQ(sum, TWLExposureStops(1, TWLExposureStops::None, false));
    // Exact comparison is right here, since 6 / 6.0 is 1 without rounding.
    EXPECT_EQ(sum.approximateDecimalValue(), 1.0);

    // The sign applies to the whole magnitude: 1 2/3 is 10 sixths, so this is -10 sixths and not
    // -1 + 2/3.
    const auto minusOneTwoThirds = TWLExposureStops(1, TWLExposureStops::TwoThirds, true);
    EXPECT_DOUBLE_EQ(minusOneTwoThirds.approximateDecimalValue(), -5.0 / 3.0);
    EXPECT_EQ(text(minusOneTwoThirds.description()), "-1 2/3");
    // Unknown fraction codes count as none.
    EXPECT_EQ(TWLExposureStops(2, 3, false), TWLExposureStops(2, TWLExposureStops::None, false));
    // Values a camera reports back give the same stops they were made from.
    for (double d : {-2.0 / 3.0, 1.0 / 3.0, 2.5, 4.0 / 3.0})
        EXPECT_NEAR(TWLExposureStops::stopsFromDecimalValue(d).approximateDecimalValue(), d, 1e-12) << d;
}

// The mask adds fractions to the whole stops, which are listed whether asked for or not. From -1
// to +1 the two third codes give seven values, and the half code gives five.
TEST(ExposureStops, StopsBetweenTakesTheFractionsAskedFor) {
    const auto a = TWLExposureStops(1, TWLExposureStops::None, true);
    const auto b = TWLExposureStops(1, TWLExposureStops::None, false);
    QStringList thirds;
    for (const auto& s : TWLExposureStops::stopsBetween(a, b, TWLExposureStops::OneThird | TWLExposureStops::TwoThirds))
        thirds << s.description();
    EXPECT_EQ(text(thirds.join(' ')), "-1 -2/3 -1/3 0 +1/3 +2/3 +1");

    QStringList halvesDown;
    // Swapping the ends must reverse the list, not empty it.
    for (const auto& s : TWLExposureStops::stopsBetween(b, a, TWLExposureStops::OneHalf)) halvesDown << s.description();
    EXPECT_EQ(text(halvesDown.join(' ')), "+1 +1/2 0 -1/2 -1");

    // A span no camera has gives nothing instead of a huge list.
    EXPECT_TRUE(TWLExposureStops::stopsBetween(TWLExposureStops::stopsFromDecimalValue(-1e9),
                                               TWLExposureStops::stopsFromDecimalValue(1e9), 7)
                    .isEmpty());
}

// Feeds in the numbers people and cameras use and expects the same customary ones back, although
// the stops behind them stand for slightly different exact values: ISO 12 is -3 stops, exactly
// 12.5, and 1/60 s is -6 stops, exactly 1/64.
TEST(ExposureValues, StandardValuesFromNumbers) {
    // Most entries are whole stops or thirds; 1100 is there to reach the table of halves.
    const struct {
        double iso;
        unsigned numeric;
    } isos[] = {{100, 100}, {125, 125}, {160, 160}, {200, 200}, {1100, 1100}, {3200, 3200}, {6400, 6400}, {51200, 51200}, {12, 12}};
    for (const auto& c : isos) {
        const auto v = TWLISOValue::initWithNumericISOValue(c.iso);
        ASSERT_TRUE(v) << c.iso;
        EXPECT_EQ(v->numericISOValue(), c.numeric) << c.iso;
        EXPECT_EQ(text(v->localizedDisplayValue()), std::to_string(c.numeric));
    }
    EXPECT_FALSE(TWLISOValue::initWithNumericISOValue(0));
    // NAN must be refused by the factory itself, as it is neither below nor above any limit.
    EXPECT_FALSE(TWLISOValue::initWithNumericISOValue(NAN));
    EXPECT_EQ(TWLISOValue::initWithStopsFromISO100(TWLExposureStops(1, 0, false))->numericISOValue(), 200u);

    // 1/45 reaches the table of halves. 0.5 is stored as 1/2 yet shown in decimals, because only
    // fractions from 1/4 down are written as such.
    const struct {
        double seconds;
        const char* display;
        unsigned upper;
        unsigned lower;
    } speeds[] = {
        {1.0 / 8000, "1/8000", 1, 8000}, {0.004, "1/250", 1, 250}, {1.0 / 125, "1/125", 1, 125},
        {0.016666666666666666, "1/60", 1, 60}, {1.0 / 50, "1/50", 1, 50}, {1.0 / 45, "1/45", 1, 45},
        {0.3, "0.3\"", 3, 10}, {0.5, "0.5\"", 1, 2}, {1.0, "1\"", 1, 1}, {1.3, "1.3\"", 13, 10}, {30, "30\"", 30, 1},
    };
    for (const auto& c : speeds) {
        const auto v = TWLShutterSpeedValue::initWithApproximateDuration(c.seconds);
        ASSERT_TRUE(v) << c.seconds;
        EXPECT_EQ(text(v->localizedDisplayValue()), c.display) << c.seconds;
        EXPECT_EQ(v->upperFractionalValue(), c.upper) << c.seconds;
        EXPECT_EQ(v->lowerFractionalValue(), c.lower) << c.seconds;
        // The interval must be the quotient of the customary fraction, not the power of two behind
        // it.
        EXPECT_DOUBLE_EQ(v->approximateTimeInterval(), double(c.upper) / c.lower);
    }
    // -7 stops is exactly 1/128 s, so 125 shows that the standard speed is used.
    EXPECT_EQ(TWLShutterSpeedValue::significantFractionIntegerForStopsFromASecond(TWLExposureStops(7, 0, true)), 125u);
    EXPECT_FALSE(TWLShutterSpeedValue::initWithApproximateDuration(0));
    EXPECT_FALSE(TWLShutterSpeedValue::initWithApproximateDuration(-1));

    // The sign follows the light and not the f-number: f/5.6 is +1 from f/8 and f/22 is -3.
    const struct {
        double f;
        const char* display;
        double stops;
    } apertures[] = {{8, "f/8", 0}, {5.6, "f/5.6", 1}, {7.1, "f/7.1", 1.0 / 3}, {6.7, "f/6.7", 0.5}, {4.5, "f/4.5", 5.0 / 3},
                     {11, "f/11", -1}, {1.4, "f/1.4", 5}, {22, "f/22", -3}};
    for (const auto& c : apertures) {
        const auto v = TWLApertureValue::initWithApproximateDecimalValue(c.f);
        ASSERT_TRUE(v) << c.f;
        EXPECT_EQ(text(v->localizedDisplayValue()), c.display) << c.f;
        EXPECT_NEAR(v->stopsFromF8().approximateDecimalValue(), c.stops, 1e-12) << c.f;
        EXPECT_DOUBLE_EQ(v->approximateDecimalValue(), c.f);
    }
    EXPECT_FALSE(TWLApertureValue::initWithApproximateDecimalValue(0));
    // A positive f-number can be refused too: 0.01 lies about 19 stops wider than f/8.
    EXPECT_FALSE(TWLApertureValue::initWithApproximateDecimalValue(0.01));
}

// Steps each kind and reads the result as text, so an error in the stops or in the tables would
// show. Each call returns a separate value, which is why the loops assign the result back.
TEST(ExposureValues, SteppingByStops) {
    const auto third = TWLExposureStops(0, TWLExposureStops::OneThird, false);
    std::shared_ptr<TWLUniversalExposurePropertyValue> iso = TWLISOValue::ISO100();
    QStringList isoSteps;
    for (int i = 0; i < 4; ++i) {
        // Starts from the shared ISO 100 object; the variable is pointed at the new value and the
        // shared one stays unchanged.
        iso = iso->valueByAddingStops(third);
        isoSteps << iso->localizedDisplayValue();
    }
    EXPECT_EQ(text(isoSteps.join(' ')), "125 160 200 250");
    EXPECT_TRUE(iso->isEqual(*TWLISOValue::initWithNumericISOValue(250)));

    std::shared_ptr<TWLUniversalExposurePropertyValue> ev = TWLExposureCompensationValue::zeroEV();
    QStringList evSteps;
    for (int i = 0; i < 4; ++i) {
        // Going down through zero must keep the magnitude form: after -1 comes -1 1/3.
        ev = ev->valueByAddingStops(third.negated());
        evSteps << ev->localizedDisplayValue();
    }
    EXPECT_EQ(text(evSteps.join(' ')), "-1/3 -2/3 -1 -1 1/3");

    // From -7 stops, one stop less gives -8, which is written 1/250.
    const auto fast = TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 125)->valueByAddingStops(
        TWLExposureStops(1, 0, true));
    EXPECT_EQ(text(fast->localizedDisplayValue()), "1/250");
    // Adding stops always means more exposure, so half a stop from f/8 opens to f/6.7.
    const auto wider = TWLApertureValue::initWithApproximateDecimalValue(8)->valueByAddingStops(
        TWLExposureStops(0, TWLExposureStops::OneHalf, false));
    EXPECT_EQ(text(wider->localizedDisplayValue()), "f/6.7");

    // Out of range gives none; indeterminate values do not move.
    EXPECT_FALSE(TWLExposureCompensationValue::zeroEV()->valueByAddingStops(TWLExposureStops(21, 0, false)));
    // Unlike the null above, an automatic value must return something: a copy equal to itself.
    const auto automatic = TWLISOValue::automaticISO()->valueByAddingStops(TWLExposureStops(1, 0, false));
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->isEqual(*TWLISOValue::automaticISO()));
}

// Checks the order by exposure and the cases in which two values cannot be compared. Values of
// different kinds report OrderedSame, while their difference has no value, so
// stopsDifferenceFrom() is the call that tells the two situations apart.
TEST(ExposureValues, ComparisonAndDifference) {
    using R = TWLComparisonResult;
    const auto s60 = TWLShutterSpeedValue::initWithApproximateDuration(0.016666666666666666);
    const auto s30 = TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 30);
    const auto auto_ = TWLShutterSpeedValue::automaticShutterSpeed();
    const auto bulb = TWLShutterSpeedValue::bulbShutterSpeed();
    const auto f56 = TWLApertureValue::initWithApproximateDecimalValue(5.6);
    const auto f8 = TWLApertureValue::initWithApproximateDecimalValue(8);

    // Holds plain pointers; the shared pointers above keep the objects alive until the loop is
    // done.
    const struct {
        const TWLUniversalExposurePropertyValue* a;
        const TWLUniversalExposurePropertyValue* b;
        R expected;
    } cases[] = {
        {s60.get(), s30.get(), R::OrderedAscending},  // the camera's 1/30 s is slower than 1/60 s
        {s30.get(), s60.get(), R::OrderedDescending},
        {s60.get(), s60.get(), R::OrderedSame},
        {auto_.get(), s60.get(), R::OrderedAscending},
        {s60.get(), bulb.get(), R::OrderedDescending},
        {f56.get(), f8.get(), R::OrderedDescending},  // wider lets in more light
        {f56.get(), s60.get(), R::OrderedSame},       // another kind
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a->compare(*c.b), c.expected) << text(c.a->succinctDescription()) << " vs " << text(c.b->succinctDescription());

    // -5 stops minus -6 stops is +1. In the next line f/8 is 0 and f/5.6 is +1, so the result is
    // -1.
    EXPECT_EQ(s30->stopsDifferenceFrom(*s60), TWLExposureStops(1, 0, false));
    EXPECT_EQ(f8->stopsDifferenceFrom(*f56), TWLExposureStops(1, 0, true));
    // Refused because one side is indeterminate; the next is refused because the kinds differ.
    EXPECT_FALSE(s60->stopsDifferenceFrom(*auto_));
    EXPECT_FALSE(s60->stopsDifferenceFrom(*f8));

    // Automatic and indeterminate values are told apart and each equals itself.
    EXPECT_TRUE(auto_->isAutomatic());
    EXPECT_FALSE(bulb->isAutomatic());
    EXPECT_TRUE(bulb->isBulb());
    EXPECT_FALSE(auto_->isDeterminate());
    // A separately built object with the same name must count as equal.
    EXPECT_TRUE(auto_->isEqual(*TWLIndeterminateShutterSpeedValue::initWithName("Auto")));
    EXPECT_FALSE(auto_->isEqual(*bulb));
    EXPECT_FALSE(TWLIndeterminateShutterSpeedValue::initWithName("FlashSync")->isEqual(*auto_));
    // Both are of the ISO kind, so determinacy has to tell them apart.
    EXPECT_FALSE(TWLISOValue::automaticISO()->isEqual(*TWLISOValue::ISO100()));
    EXPECT_TRUE(TWLApertureValue::automaticAperture()->isEqual(TWLAutoApertureValue()));
    EXPECT_FALSE(TWLApertureValue::automaticAperture()->isDeterminate());
}

// A camera's own ISO subclass, as the vendor code makes them.
class CameraISOValue : public TWLISOValue {
public:
    CameraISOValue(TWLExposureStops stops, uint32_t raw) : TWLISOValue(stops), raw(raw) {}
    // An extra field beyond the stops, used to show that a subclass's data survives the archive.
    uint32_t raw;
    // Has to match the registered tag, or reading would find no decoder or reject the result.
    QString archiveTypeTag() const override { return QStringLiteral("Test.CameraISOValue"); }
    // Without this override the inherited copy() would make a plain TWLISOValue and drop raw.
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override { return std::make_shared<CameraISOValue>(*this); }
    // Calls the base first so that the stops are written too; the decoder registered below needs
    // both fields.
    void encodeWithCoder(QJsonObject& coder) const override {
        TWLISOValue::encodeWithCoder(coder);
        // A double holds every 32-bit integer exactly, so the number comes back unchanged.
        coder.insert("raw", double(raw));
    }
};

// Follows values out to bytes and back, then feeds in archives that must be refused, and finally
// extends the table with a type of its own.
TEST(ExposureValues, ArchiveRoundTripAcceptsOnlyKnownTypes) {
    const std::shared_ptr<TWLUniversalPropertyValue> values[] = {
        TWLISOValue::initWithNumericISOValue(1250),
        TWLISOValue::automaticISO(),
        TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 8000),
        TWLShutterSpeedValue::bulbShutterSpeed(),
        TWLIndeterminateShutterSpeedValue::initWithName("FlashSync"),
        TWLApertureValue::initWithApproximateDecimalValue(6.7),
        TWLApertureValue::automaticAperture(),
        TWLExposureCompensationValue::valueWithStopsFromZeroEV(TWLExposureStops(2, TWLExposureStops::TwoThirds, true)),
    };
    for (const auto& v : values) {
        const QByteArray data = TWLValueArchive::archivedData(*v);
        const auto back = TWLValueArchive::unarchivedObject(data);
        ASSERT_TRUE(back) << data.toStdString();
        // The tag is compared as well as the value, so a result of another class would be noticed.
        EXPECT_EQ(back->archiveTypeTag(), v->archiveTypeTag());
        EXPECT_TRUE(back->isEqual(*v)) << data.toStdString();
        EXPECT_EQ(back->localizedDisplayValue(), v->localizedDisplayValue());
    }
    // The class asked for may be a base of the stored one: bulb is a named speed, which derives
    // from TWLShutterSpeedValue. It is no ISO value, so the next check gets null.
    EXPECT_TRUE(TWLValueArchive::unarchivedObjectOfClass<TWLShutterSpeedValue>(
        TWLValueArchive::archivedData(*TWLShutterSpeedValue::bulbShutterSpeed())));
    EXPECT_FALSE(TWLValueArchive::unarchivedObjectOfClass<TWLISOValue>(
        TWLValueArchive::archivedData(*TWLShutterSpeedValue::bulbShutterSpeed())));

    // The entries fail at different stages: the tag is unknown or absent, the field is missing,
    // fractional, a string or too large, the stops are out of range, the name is not a string, the
    // top level is an array, or the text does not parse. 6000 sixths are whole but make 1000
    // stops, so only the ISO range check stops them.
    const char* refused[] = {
        R"({"type":"Other.Value","stopsInSixths":0})",
        R"({"stopsInSixths":0})",
        R"({"type":"Exvara.TWLISOValue"})",
        R"({"type":"Exvara.TWLISOValue","stopsInSixths":1.5})",
        R"({"type":"Exvara.TWLISOValue","stopsInSixths":"6"})",
        R"({"type":"Exvara.TWLISOValue","stopsInSixths":1e300})",
        R"({"type":"Exvara.TWLISOValue","stopsInSixths":6000})",
        R"({"type":"Exvara.TWLIndeterminateShutterSpeedValue","name":4})",
        R"(["Exvara.TWLISOValue"])",
        "not json",
    };
    for (const char* r : refused) EXPECT_FALSE(TWLValueArchive::unarchivedObject(QByteArray(r))) << r;

    // A subclass from elsewhere reads back once its tag is registered.
    const CameraISOValue camera(TWLExposureStops(1, 0, false), 0x01000190);
    const QByteArray cameraData = TWLValueArchive::archivedData(camera);
    // Must come before the registration below, which would make the same bytes readable.
    EXPECT_FALSE(TWLValueArchive::unarchivedObject(cameraData));
    // The decoder returns the subclass, whose tag then matches the one it was registered under.
    TWLValueArchive::registerType("Test.CameraISOValue", [](const QJsonObject& coder) -> std::shared_ptr<TWLUniversalPropertyValue> {
        const auto stops = TWLExposureValue::decodeStops(coder);
        // Returning null is how a decoder refuses its fields; the archive hands that null to the
        // caller.
        if (!stops) return nullptr;
        return std::make_shared<CameraISOValue>(*stops, uint32_t(coder.value("raw").toDouble()));
    });
    const auto back = TWLValueArchive::unarchivedObjectOfClass<CameraISOValue>(cameraData);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->raw, 0x01000190u);
    // One stop above ISO 100, so the inherited table lookup works for the subclass too.
    EXPECT_EQ(back->numericISOValue(), 200u);

    // A decoder that gives another class than its tag names is not trusted.
    TWLValueArchive::registerType("Test.Liar", [](const QJsonObject&) { return TWLISOValue::ISO100()->copy(); });
    // The decoder does return a valid value, but its tag is Exvara.TWLISOValue and not Test.Liar,
    // so the comparison after decoding turns it into null.
    EXPECT_FALSE(TWLValueArchive::unarchivedObject(QByteArray(R"({"type":"Test.Liar"})")));
}

}  // namespace
