/*
 * Checks the property identifiers and the values that properties take: booleans, exposure values,
 * video timers and auto-exposure results. CameraValue plays the part of a vendor's value; it links
 * to the universal types either by a common number or by the exposure value it carries. The lookup
 * tests put such values in lists and check which one is picked, including the fallback when none
 * fits. The list of identifiers is shared by the process, so the test that replaces it also puts
 * it back.
 */
#include "CoreTestPrinters.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/BasicUniversalBooleanValue.h"
#include "TarnwellCore/Core/TWLBasicVideoTimerValue.h"
#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLExposureProperty.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using Exvara::TWLExposureStops;

namespace {

// A camera's own value class, as the vendor cameras have them.
class CameraValue : public TWLExposurePropertyValue {
public:
    // Values that have nothing to do with exposure leave the last argument out and return null
    // from exposureValue().
    CameraValue(int64_t common, QString text, std::shared_ptr<TWLUniversalExposurePropertyValue> exposure = nullptr)
        : common_(common), text_(std::move(text)), exposure_(std::move(exposure)) {}
    // The tests pass -1 for a value that has no counterpart on other cameras.
    int64_t commonValue() const override { return common_; }
    QString localizedDisplayValue() const override { return text_; }
    // All three text getters return the same string, so a test can tell by stringValue() which
    // list entry was picked.
    QString stringValue() const override { return text_; }
    QVariant opaqueValue() const override { return text_; }
    std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue() const override { return exposure_; }

private:
    int64_t common_;
    QString text_;
    std::shared_ptr<TWLUniversalExposurePropertyValue> exposure_;
};

TEST(PropertyIdentifiers, KeysCategoriesAndNames) {
    using I = TWLPropertyIdentifier;
    using C = TWLPropertyCategory;
    const struct {
        I identifier;
        const char* key;
        C category;
    } cases[] = {
        {I::ISOSpeed, "TWLPropertyIdentifierISOSpeed", C::ExposureSetting},
        {I::BatteryLevel, "TWLPropertyIdentifierBatteryLevel", C::Information},
        {I::AFSystem, "TWLPropertyIdentifierAFSystem", C::CaptureSetting},
        {I::AutoExposureMode, "TWLPropertyIdentifierAutoExposureMode", C::ImagingSetting},
        {I::InCameraBracketingEnabled, "TWLPropertyIdentifierInCameraBracketingEnabled", C::ConfigurationSetting},
        {I::LightMeterReading, "TWLPropertyIdentifierLightMeterReading", C::ExposureSetting},
        {I::VideoRecordingFormat, "TWLPropertyIdentifierVideoRecordingFormat", C::VideoFormat},
        {I::LiveViewZoomLevel, "TWLPropertyIdentifierLiveViewZoomLevel", C::LiveViewZoomLevel},
        {I::VideoExposureCompensation, "TWLPropertyIdentifierVideoExposureCompensation", C::ExposureSetting},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localizationKeyForPropertyIdentifier(c.identifier), QString::fromLatin1(c.key));
        EXPECT_EQ(categoryForPropertyIdentifier(c.identifier), c.category) << c.key;
        const auto name = localizedDisplayNameForPropertyIdentifier(c.identifier);
        // Stops the test here when there is no name, because the next lines dereference it.
        ASSERT_TRUE(name);
        EXPECT_FALSE(name->isEmpty());
        EXPECT_NE(*name, QString::fromLatin1(c.key)) << "the table has a text for " << c.key;
    }
    // 33 is one past the last identifier. The conversion still yields a value, so the lookups have
    // to cope with it: no key, no name and the category Unknown.
    const auto beyond = *platform::fromRawValue<TWLPropertyIdentifier>(33);
    EXPECT_FALSE(localizationKeyForPropertyIdentifier(beyond));
    EXPECT_FALSE(localizedDisplayNameForPropertyIdentifier(beyond));
    EXPECT_EQ(categoryForPropertyIdentifier(beyond), C::Unknown);

    const auto all = TWLPropertyIdentifierAllCases();
    ASSERT_EQ(all.size(), 33);
    // The list is in raw-value order without gaps: entry 0 has raw value 0 and entry 32 has raw
    // value 32.
    for (int i = 0; i < all.size(); ++i) EXPECT_EQ(rawValue(all[i]), uint64_t(i));
    // The setter replaces the whole list and keeps the given order, here the reverse of the usual
    // one for these two.
    TWLPropertyIdentifierSetAllCases({I::WhiteBalance, I::ISOSpeed});
    EXPECT_EQ(TWLPropertyIdentifierAllCases(), (QList<I>{I::WhiteBalance, I::ISOSpeed}));
    // Puts the full list back, since later tests in the process would otherwise see two
    // identifiers.
    TWLPropertyIdentifierSetAllCases(all);
}

TEST(PropertyIdentifiers, EveryNameIsInTheUniversalTableFromTheStart) {
    // Read straight from the table: no name lookup has to run first.
    for (uint64_t raw = 0; raw <= 32; ++raw) {
        const auto identifier = *platform::fromRawValue<TWLPropertyIdentifier>(raw);
        const QString key = *localizationKeyForPropertyIdentifier(identifier);
        const QString text = TWLCoreLocalizedString(key, QStringLiteral("UniversalProperties"));
        // A missing text would come back as the key itself, so a result that differs from the key
        // proves that the table has an entry.
        EXPECT_NE(text, key) << "no text for " << key.toStdString();
        EXPECT_EQ(localizedDisplayNameForPropertyIdentifier(identifier), text) << key.toStdString();
    }
    const struct {
        TWLPropertyIdentifier identifier;
        const char* text;
    } cases[] = {{TWLPropertyIdentifier::ShutterSpeed, "Shutter Speed"},
                 {TWLPropertyIdentifier::LightMeterStatus, "Light meter status"},
                 {TWLPropertyIdentifier::LiveViewZoomLevel, "Live view zoom"}};
    for (const auto& c : cases) EXPECT_EQ(localizedDisplayNameForPropertyIdentifier(c.identifier), QString::fromUtf8(c.text));
}

TEST(UniversalValues, StoredCommonValueFindsTheValueOnAnotherCamera) {
    const auto on = BasicUniversalBooleanValue::on();
    // This compares pointers: both calls have to hand out the same shared object, not just equal
    // ones.
    EXPECT_EQ(on, BasicUniversalBooleanValue::valueFor(true));
    EXPECT_EQ(on->stringValue(), "On");
    EXPECT_EQ(BasicUniversalBooleanValue::off()->localizedDisplayValue(), "Off");
    EXPECT_EQ(on->opaqueValue(), QVariant(true));
    EXPECT_TRUE(on->isEqual(CameraValue(1, "Enabled")));  // another class, same common value
    EXPECT_FALSE(on->isEqual(CameraValue(0, "Disabled")));
    EXPECT_TRUE(BasicUniversalBooleanValue::off()->isEqual(CameraValue(0, "Disabled")));

    // A white-balance setting stored from one camera (common value 103) is found
    // among another camera's values; -1 never matches.
    const QList<TWLPropertyValuePtr> otherCamera = {
        std::make_shared<CameraValue>(-1, "Custom A"), std::make_shared<CameraValue>(101, "Daylight"),
        std::make_shared<CameraValue>(103, "Tungsten"), std::make_shared<CameraValue>(103, "Tungsten 2"),
        std::make_shared<CameraValue>(-1, "Custom B")};
    // Two entries have the common value 103; the first in list order wins, so "Tungsten 2" is not
    // returned.
    EXPECT_EQ(TWLCameraProperty::firstValueMatchingCommonValue(otherCamera, 103)->stringValue(), "Tungsten");
    EXPECT_FALSE(TWLCameraProperty::firstValueMatchingCommonValue(otherCamera, 104));
    EXPECT_FALSE(TWLCameraProperty::firstValueMatchingCommonValue(otherCamera, -1));
    EXPECT_FALSE(TWLCameraProperty::firstValueMatchingCommonValue({}, 101));
}

TEST(UniversalValues, ZeroAndAutomaticValuesAmongValidExposureValues) {
    using I = TWLPropertyIdentifier;
    // Used below to go up a third and down again, so the archived value is a zero reached by
    // arithmetic.
    const auto third = TWLExposureStops(0, TWLExposureStops::OneThird, false);
    // Makes a camera value the given number of thirds away from zero. For example, ev(-2) adds -4
    // sixths and displays "-2/3". The common value is -1, so a lookup can succeed only through the
    // exposure value.
    auto ev = [&](int thirds) {
        auto v = Exvara::TWLExposureCompensationValue::zeroEV()->valueByAddingStops(TWLExposureStops::fromSixths(2 * thirds));
        return std::make_shared<CameraValue>(-1, v->localizedDisplayValue(), v);
    };
    // The stored zero comes back from its archive form equal to the camera's zero.
    const auto stored = TWLValueArchive::unarchivedObjectOfClass<TWLUniversalExposurePropertyValue>(
        TWLValueArchive::archivedData(*Exvara::TWLExposureCompensationValue::zeroEV()->valueByAddingStops(third)->valueByAddingStops(third.negated())));
    ASSERT_TRUE(stored);

    // The zero sits in the middle, so a lookup that merely took the first entry would return
    // "-1/3" and fail the next check.
    const QList<TWLExposureProperty::ValuePtr> withZero = {ev(-1), std::make_shared<CameraValue>(-1, "stored", stored), ev(1)};
    EXPECT_EQ(TWLExposureProperty::zeroValueAmong(I::ExposureCompensation, withZero)->stringValue(), "stored");
    const QList<TWLExposureProperty::ValuePtr> withoutZero = {ev(-2), ev(-1), ev(1)};
    // Without a zero in the list the first entry is the fallback, here -2/3, and not the nearest
    // one, -1/3.
    EXPECT_EQ(TWLExposureProperty::zeroValueAmong(I::ExposureCompensation, withoutZero)->stringValue(), "-2/3");
    // For ISO speed the zero in the list is not looked for: the first entry comes back although
    // "stored" is there.
    EXPECT_EQ(TWLExposureProperty::zeroValueAmong(I::ISOSpeed, withZero)->stringValue(), "-1/3");
    // An empty list has no first entry to fall back on, so the result is null.
    EXPECT_FALSE(TWLExposureProperty::zeroValueAmong(I::ExposureCompensation, {}));

    const auto autoISO = std::make_shared<CameraValue>(-1, "AUTO", Exvara::TWLISOValue::automaticISO());
    const auto iso100 = std::make_shared<CameraValue>(-1, "100", Exvara::TWLISOValue::ISO100());
    const auto autoShutter = std::make_shared<CameraValue>(-1, "A", Exvara::TWLShutterSpeedValue::automaticShutterSpeed());
    // The automatic value is found in second place, and the result is the camera's own object
    // rather than the universal value inside it.
    EXPECT_EQ(TWLExposureProperty::automaticValueAmong(I::ISOSpeed, {iso100, autoISO}), autoISO);
    // Unlike the zero lookup, this one has no fallback to the first entry.
    EXPECT_FALSE(TWLExposureProperty::automaticValueAmong(I::ISOSpeed, {iso100}));
    // The property counts as well as the value: for shutter speed nothing is returned, even though
    // the list holds an automatic shutter speed.
    EXPECT_FALSE(TWLExposureProperty::automaticValueAmong(I::ShutterSpeed, {autoShutter}));

    const QList<TWLPropertyValuePtr> mixed = {BasicUniversalBooleanValue::on(), iso100};
    // The boolean is a property value but not an exposure property value, so the filter drops it
    // and keeps the ISO object itself.
    EXPECT_EQ(TWLExposureProperty::exposureValuesAmong(mixed), (QList<TWLExposureProperty::ValuePtr>{iso100}));
}

TEST(UniversalValues, VideoTimerValue) {
    // Times are in seconds and print as minutes and seconds without padding: 125 gives 2:5.
    // Fractions are cut off, so 59.9 gives 0:59, and minutes do not roll over into hours, so 3600
    // gives 60:0. The type 9 matches no enumerator and prints as unknown.
    const struct {
        TWLVideoTimerType type;
        double value;
        const char* text;
    } cases[] = {
        {TWLVideoTimerType::CountingUp, 125.0, ": Counting up: 2:5"},
        {TWLVideoTimerType::CountingDown, 59.9, ": Counting down: 0:59"},
        {TWLVideoTimerType::CountingUp, 3600.0, ": Counting up: 60:0"},
        {TWLVideoTimerType::None, 12.0, ": No timer"},
        {static_cast<TWLVideoTimerType>(9), 1.0, ": unknown"},
    };
    for (const auto& c : cases) {
        const TWLBasicVideoTimerValue v(c.type, c.value);
        EXPECT_TRUE(v.description().endsWith(QString::fromLatin1(c.text))) << v.description().toStdString();
    }
    const TWLBasicVideoTimerValue ten(TWLVideoTimerType::CountingUp, 10.0);
    // Times count as equal within a small tolerance: differences of 0.005 and 0.01 pass, 0.02 does
    // not. The type has to match exactly, whatever the times are.
    EXPECT_TRUE(ten.isEqual(TWLBasicVideoTimerValue(TWLVideoTimerType::CountingUp, 10.005)));
    EXPECT_TRUE(ten.isEqual(TWLBasicVideoTimerValue(TWLVideoTimerType::CountingUp, 10.01)));
    EXPECT_FALSE(ten.isEqual(TWLBasicVideoTimerValue(TWLVideoTimerType::CountingUp, 10.02)));
    EXPECT_FALSE(ten.isEqual(TWLBasicVideoTimerValue(TWLVideoTimerType::CountingDown, 10.0)));
    const auto copy = ten.copy();
    EXPECT_TRUE(copy->isEqual(ten));
    // The copy is a separate object, equal by content.
    EXPECT_NE(copy.get(), &ten);
}

TEST(UniversalValues, AutoExposureResult) {
    TWLCameraAEResult empty;
    EXPECT_TRUE(empty.description().endsWith(">: No values")) << empty.description().toStdString();

    TWLCameraAEResult full;
    // The duration and aperture are given approximately, and the text shows the photographic
    // values they become: 1/125 and f/5.6.
    full.shutterSpeed = Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 125);
    full.apertureValue = Exvara::TWLApertureValue::initWithApproximateDecimalValue(5.6);
    full.ISOValue = Exvara::TWLISOValue::initWithNumericISOValue(400);
    full.autoExposureClipped = true;
    EXPECT_TRUE(full.description().endsWith(": Shutter: 1/125, Aperture: f/5.6, ISO: 400 (Clipped)"))
        << full.description().toStdString();

    const auto copy = full.copy();
    EXPECT_TRUE(copy->isEqual(full));
    // Clearing a field of the copy makes the two differ, so the copy has fields of its own.
    copy->ISOValue.reset();
    EXPECT_FALSE(copy->isEqual(full));
    // Puts ISO 400 back, which leaves the clipped flag as the one difference for the last
    // comparison.
    copy->ISOValue = Exvara::TWLISOValue::initWithNumericISOValue(400);
    copy->autoExposureClipped = false;
    EXPECT_FALSE(copy->isEqual(full));
    // Two nulls are equal, while a value and a null are not.
    EXPECT_TRUE(TWLCameraAEResult::isEqualIncludingNil(nullptr, nullptr));
    EXPECT_FALSE(TWLCameraAEResult::isEqualIncludingNil(full.ISOValue.get(), nullptr));
}

}  // namespace
