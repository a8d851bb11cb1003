// Sony values without a camera: the drive-mode pseudo property, the string
// and index conversions of exposure values, and the name tables.

#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/Sony/TWLSonyDriveModePseudoProperty.h"
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using Exvara::TWLExposureStops;

namespace {

// Pins the conversions between Sony's texts and numbers and the library's own values, with no
// camera or network. The drive-mode tests build a property from timer, mode and speed, then read
// the current mode, the offered modes or the requests that reach a target. The value tests go from
// text or index to a value and mostly back again, and inputs without a usable number must give no
// value. A timer of 0 is a valid QVariant and is passed on, while an empty mode or speed without
// candidates leaves that setting alone.
TWLSonyDriveModePseudoProperty driveMode(QVariant timer, QString mode, QString speed, QStringList modes = {},
                                         QStringList speeds = {}, QVariantList timers = {}) {
    TWLSonyDriveModePseudoProperty p;
    if (timer.isValid() || !timers.isEmpty()) p.updateWithSelfTimerValue(timer, timers);
    if (!mode.isEmpty() || !modes.isEmpty()) p.updateWithContShootingModeValue(mode, modes);
    if (!speed.isEmpty() || !speeds.isEmpty()) p.updateWithContShootingSpeedValue(speed, speeds);
    return p;
}

// Writes each request as method=params in compact JSON, joined by spaces, so the order of requests
// counts in a comparison and an empty plan becomes the empty string.
QString plan(const QList<QJsonObject>& requests) {
    QStringList out;
    for (const QJsonObject& r : requests)
        out << r.value("method").toString() + "=" +
                   QString::fromUtf8(QJsonDocument(r.value("params").toArray()).toJson(QJsonDocument::Compact));
    return out.join(' ');
}

}  // namespace

TEST(SonyDriveMode, CurrentModeFromTheThreeSettings) {
    struct Row {
        int timer;
        const char* mode;
        const char* speed;
        unsigned expected;
    };
    // A timer of 2 or 10 outranks the shooting mode: 10 with Continuous and Hi gives 201, not 106.
    // A timer of 5 has no mode of its own, so Single decides and gives 0. An unknown speed falls
    // back to 100, an unknown mode to 0.
    const Row rows[] = {
        {10, "Continuous", "Hi", 201}, {2, "Single", "", 200},         {5, "Single", "", 0},
        {0, "Continuous", "Mid", 105}, {0, "Continuous", "8fps 1sec", 106}, {0, "Continuous", "2fps 5sec", 103},
        {0, "Continuous", "odd", 100}, {0, "Spd Priority Cont.", "", 107},  {0, "Burst", "", 300},
        {0, "MotionShot", "", 301},    {0, "Something", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + r.speed);
        EXPECT_EQ(driveMode(r.timer, r.mode, r.speed).driveModeFromCurrentValues(), r.expected);
    }
}

TEST(SonyDriveMode, OfferedModes) {
    const QStringList modes{"Single", "Continuous"};
    const QVariantList timers{0, 2, 10};
    // Hi gives 106 and Low 103, in the order the speeds were listed and not by number. Timers 2
    // and 10 add 200 and 201; a timer of 0 adds nothing.
    EXPECT_EQ(driveMode(0, "Single", "Hi", modes, {"Hi", "Low"}, timers).validDriveModesFromCurrentValues(),
              (QList<unsigned>{0, 106, 103, 200, 201}));
    // Without speed candidates, Continuous is offered as plain 100.
    EXPECT_EQ(driveMode(0, "Single", "", modes, {}, timers).validDriveModesFromCurrentValues(), (QList<unsigned>{0, 100, 200, 201}));
    // A listed speed that is not recognised offers nothing, not even 100, although an unknown
    // current speed reads as 100.
    EXPECT_EQ(driveMode(0, "Single", "Medium", modes, {"Medium"}, timers).validDriveModesFromCurrentValues(),
              (QList<unsigned>{0, 200, 201}));
    EXPECT_EQ(driveMode(0, "Single", "", {"Single", "Spd Priority Cont.", "Burst", "MotionShot"}, {}, {0}).validDriveModesFromCurrentValues(),
              (QList<unsigned>{0, 107, 300, 301}));
}

TEST(SonyDriveMode, PlansToReachAMode) {
    const QStringList modes{"Single", "Continuous"};
    const QStringList speeds{"Hi", "Low"};
    const QVariantList timers{0, 2, 10};
    struct Row {
        const char* name;
        TWLSonyDriveModePseudoProperty from;
        unsigned target;
        const char* expected;
    };
    // The timer is cleared before the mode changes, and the mode returns to Single before a timer
    // is set. Settings that already match are skipped: from Single with Hi, target 106 needs just
    // the mode; with Low it needs the speed too, after the mode. With one mode on offer, 106 gives
    // no request, while 200 still sets the timer to 2.
    const Row rows[] = {
        {"single to high", driveMode(0, "Single", "Low", modes, speeds, timers), 106,
         R"(setContShootingMode=[{"contShootingMode":"Continuous"}] setContShootingSpeed=[{"contShootingSpeed":"Hi"}])"},
        {"single to high, already Hi", driveMode(0, "Single", "Hi", modes, speeds, timers), 106,
         R"(setContShootingMode=[{"contShootingMode":"Continuous"}])"},
        {"continuous to ten seconds", driveMode(0, "Continuous", "", modes, {}, timers), 201,
         R"(setContShootingMode=[{"contShootingMode":"Single"}] setSelfTimer=[10])"},
        {"ten seconds to single", driveMode(10, "Continuous", "Hi", modes, speeds, timers), 0,
         R"(setSelfTimer=[0] setContShootingMode=[{"contShootingMode":"Single"}])"},
        {"ten seconds to single, already single", driveMode(10, "Single", "Hi", modes, speeds, timers), 0, R"(setSelfTimer=[0])"},
        {"already there", driveMode(0, "Single", "Hi", modes, speeds, timers), 0, ""},
        {"one mode only gets timers", driveMode(0, "Single", "", {"Single"}, {}, timers), 106, ""},
        {"one mode only, timer", driveMode(0, "Single", "", {"Single"}, {}, timers), 200, R"(setSelfTimer=[2])"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(plan(r.from.requestsForSettingDriveMode(r.target)), r.expected);
    }
}

TEST(SonyDriveMode, EmptyTimerCandidatesKeepTheStoredOnesAndUnknownModesHaveAKey) {
    TWLSonyDriveModePseudoProperty p;
    EXPECT_FALSE(p.hasSelfTimerValues());
    p.updateWithSelfTimerValue(0, {0, 2});
    p.updateWithSelfTimerValue(2, {});
    EXPECT_EQ(p.availableTimerValues(), (QVariantList{0, 2}));
    EXPECT_TRUE(p.hasSelfTimerValues());
    EXPECT_EQ(TWLSonyDriveModePseudoProperty::keyForSupportedDriveMode(104), "TWLDriveModeUnknown");
    EXPECT_EQ(TWLSonyDriveModePseudoProperty::keyForSupportedDriveMode(107), "TWLDriveModeSonySpeedPriorityContinuous");
}

TEST(SonyValues, ISOTexts) {
    for (const char* automatic : {"auto", "AUTO", "Auto"}) {
        auto v = TWLSonyValueInterop::isoValueWithSonyISOValue(automatic);
        ASSERT_TRUE(v);
        EXPECT_FALSE(v->isDeterminate());
        EXPECT_EQ(TWLSonyValueInterop::sonyISOValue(*v), "AUTO");
    }
    // Stops are counted from ISO 100, so 100 is zero stops. 1600 is four whole stops up, but 125
    // is log2(1.25), about 0.32, so its text survives only if the way back finds the nominal
    // number.
    EXPECT_EQ(TWLSonyValueInterop::isoValueWithSonyISOValue("100")->stopsFromISO100(), TWLExposureStops());
    EXPECT_EQ(TWLSonyValueInterop::sonyISOValue(*TWLSonyValueInterop::isoValueWithSonyISOValue("1600")), "1600");
    EXPECT_EQ(TWLSonyValueInterop::sonyISOValue(*TWLSonyValueInterop::isoValueWithSonyISOValue("125")), "125");
    // ISO 0 and text without a number have no value (no logarithm of zero).
    EXPECT_FALSE(TWLSonyValueInterop::isoValueWithSonyISOValue("0"));
    EXPECT_FALSE(TWLSonyValueInterop::isoValueWithSonyISOValue("abc"));
}

TEST(SonyValues, ShutterTexts) {
    struct Row {
        const char* text;
        double seconds;  // 0: none
        const char* back;
    };
    const Row rows[] = {
        {"1/250", 0.004, "1/250"}, {"0.5\"", 0.5, "0.5\""}, {"1\"", 1, "1\""}, {"30\"", 30, "30\""},
        {"1/0", 0, nullptr},       {"0\"", 0, nullptr},     {"1/3", 0.3, "1/3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto v = TWLSonyValueInterop::shutterSpeedValueWithSonyShutterSpeedValue(r.text);
        // Rows with zero seconds must give no value; their back is null, so the loop moves on
        // before using it.
        if (r.seconds == 0) {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        // The margin is 5 percent. For 1/3 it spans 0.285 to 0.315 s, which leaves out the exact
        // 0.333, yet the text must still come back as 1/3.
        EXPECT_NEAR(v->approximateTimeInterval(), r.seconds, r.seconds * 0.05);
        EXPECT_EQ(TWLSonyValueInterop::sonyShutterSpeedValue(*v), r.back);
    }
    // BULB and AUTO name no duration, so only the text is compared; lower-case auto returns in
    // capitals.
    EXPECT_EQ(TWLSonyValueInterop::sonyShutterSpeedValue(*TWLSonyValueInterop::shutterSpeedValueWithSonyShutterSpeedValue("BULB")), "BULB");
    EXPECT_EQ(TWLSonyValueInterop::sonyShutterSpeedValue(*TWLSonyValueInterop::shutterSpeedValueWithSonyShutterSpeedValue("auto")), "AUTO");
}

TEST(SonyValues, ApertureTexts) {
    // The way back must restore the same format: 8.0 keeps its decimal, 11 has none.
    const std::pair<const char*, const char*> rows[] = {{"5.6", "5.6"}, {"8.0", "8.0"}, {"11", "11"}, {"2.8", "2.8"}};
    for (const auto& [in, out] : rows) {
        SCOPED_TRACE(in);
        auto v = TWLSonyValueInterop::apertureValueWithSonyApertureValue(in);
        ASSERT_TRUE(v);
        EXPECT_EQ(TWLSonyValueInterop::sonyApertureValue(*v), out);
    }
    EXPECT_FALSE(TWLSonyValueInterop::apertureValueWithSonyApertureValue("0"));
    EXPECT_FALSE(TWLSonyValueInterop::apertureValueWithSonyApertureValue("abc"));
}

TEST(SonyValues, ExposureCompensationIndices) {
    struct Row {
        qint64 index;
        unsigned step;
        double stops;
    };
    // Step 1 counts thirds of a stop and step 2 halves: index -3 is -3/3 = -1 with step 1 and -3/2
    // = -1.5 with step 2. The index has to survive the way back with the same step.
    const Row rows[] = {{-3, 1, -1.0}, {-3, 2, -1.5}, {3, 1, 1.0}, {-9, 1, -3.0}, {9, 2, 4.5}, {2, 1, 2.0 / 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        auto v = TWLSonyValueInterop::exposureCompensationWithIndex(r.index, r.step);
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(v->stopsFromZeroEV().approximateDecimalValue(), r.stops);
        EXPECT_EQ(TWLSonyValueInterop::sonyEVIndexInSteps(*v, r.step), r.index);
    }
    EXPECT_FALSE(TWLSonyValueInterop::exposureCompensationWithIndex(3, 0));
    // A half stop in thirds truncates toward zero.
    EXPECT_EQ(TWLSonyValueInterop::sonyEVIndexInSteps(*Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(
                                                          TWLExposureStops::stopsFromDecimalValue(-0.5)),
                                                      1),
              -1);
}

TEST(SonyValues, PropertyAndModeNames) {
    // A property without a Sony name is written as its number, here 20. Drive mode has a name of
    // its own because it is derived from several settings.
    EXPECT_EQ(TWLSonyCamera::sonyPropertyFromUniversalProperty(TWLPropertyIdentifier(20)), "20");
    EXPECT_EQ(TWLSonyCamera::sonyPropertyFromUniversalProperty(TWLPropertyIdentifier::DriveMode), "DerivedDriveMode");
    EXPECT_FALSE(TWLSonyCamera::universalPropertyFromSonyProperty("SelfTimer"));
    EXPECT_FALSE(TWLSonyCamera::universalPropertyFromSonyProperty("BatteryLevel"));
    EXPECT_EQ(TWLSonyCamera::universalPropertyFromSonyProperty("IsoSpeedRate"), TWLPropertyIdentifier::ISOSpeed);
    EXPECT_EQ(TWLSonyCamera::universalAutoExposureModeFromSonyAutoExposureMode("intelligent auto"), 0);
    EXPECT_EQ(TWLSonyCamera::universalAutoExposureModeFromSonyAutoExposureMode("Superior Auto"), 24);
    EXPECT_EQ(TWLSonyCamera::universalFocusModeFromSonyFocusMode("af-c"), 3);
    EXPECT_EQ(TWLSonyCamera::universalWhiteBalanceFromSonyWhiteBalance("auto wb"), TWLSonyCamera::notFound);
    EXPECT_EQ(TWLSonyCamera::universalWhiteBalanceFromSonyWhiteBalance("Fluorescent: Warm White (-1)"), 9);
    EXPECT_EQ(TWLSonyCamera::sonyWhiteBalanceFromUniversalWhiteBalance(14), "Color Temperature");
    // A number without a Sony text gives no result here; there is no fallback to digits as there
    // is for properties.
    EXPECT_FALSE(TWLSonyCamera::sonyWhiteBalanceFromUniversalWhiteBalance(16));
    EXPECT_FALSE(TWLSonyCamera::sonyFocusModeFromUniversalFocusMode(4));
}
