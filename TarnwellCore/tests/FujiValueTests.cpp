// Fujifilm codes, property values and their conversions, and the two ISO
// classes of Fujifilm cameras with their archives.

#include "Exvara/TWLAutoISOValue.h"
#include "Exvara/TWLValueArchive.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Values/FujiAutoISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiEmulatedISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiInterop.h"
#include "TarnwellCore/Fuji/Values/FujiPropertyValue.h"
#include "testsupport/MainLoop.h"

#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using namespace Exvara;

namespace {

using ExposurePtr = std::shared_ptr<TWLUniversalExposurePropertyValue>;

// Pins down how raw Fujifilm property values turn into common values and back into the bytes
// written to the camera. FujiPropertyValue picks the conversion by property code: exposure
// settings come out as shared exposure values, table settings as unsigned 64-bit numbers, and an
// unknown code as an invalid variant. The tests go through it in both directions, and through
// FujiInterop for the bit layouts of ISO and shutter speed. The last ones cover the two Fujifilm
// ISO classes: equality, sort order and archives.
ExposurePtr exposureOf(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<ExposurePtr>() ? v.value<ExposurePtr>() : nullptr;
}

// The way from camera to app in one call. A table setting that has no entry comes back as
// FujiPropertyValue::notFound, which is a valid variant, so isValid() alone does not detect it.
QVariant common(quint16 code, quint32 raw) { return FujiPropertyValue(code, raw).universalValue(); }

// Converts to the base pointer first. A QVariant remembers the exact type it was given, so one
// holding a pointer to a derived class would not match the meta type of ExposurePtr.
QVariant exposureVariant(std::shared_ptr<TWLUniversalExposurePropertyValue> v) { return QVariant::fromValue(ExposurePtr(v)); }

QByteArray bytes(std::initializer_list<int> b) {
    QByteArray out;
    // Takes int so that values such as 0xFF can be listed without a narrowing error; the cast
    // keeps the low eight bits.
    for (int x : b) out.append(char(x));
    return out;
}

constexpr quint16 iso = 0xD02A, shutter = 0xD240, aperture = 0x5007, compensation = 0x5010, battery = 0x5001,
                  program = 0x500E, shots = 0xD229, film = 0xD001, whiteBalance = 0x5005;

}  // namespace

TEST(FujiCodes, Values) {
    struct Row {
        quint32 value;
        quint32 expected;
    };
    // These numbers go over the wire or name a port, so a change to an enumerator must fail here
    // even if the rest of the code still agrees with itself.
    const Row rows[] = {
        {rawValue(FujiPTPOperationCode::AutoFocusAtPoint), 0x9026},
        {rawValue(FujiPTPOperationCode::ReleaseAutoFocus), 0x9027},
        {rawValue(FujiPTPOperationCode::GetCapabilities), 0x902B},
        {rawValue(FujiPTPOperationCode::NudgeShutterSpeed), 0x902C},
        {rawValue(FujiPTPOperationCode::NudgeAperture), 0x902D},
        {rawValue(FujiPTPOperationCode::NudgeExposureCompensation), 0x902E},
        {rawValue(FujiPTPPropertyCode::FilmSimulation), 0xD001},
        {rawValue(FujiPTPPropertyCode::ISO), 0xD02A},
        {rawValue(FujiPTPPropertyCode::FocusPoint), 0xD17C},
        {rawValue(FujiPTPPropertyCode::FocusStatus), 0xD209},
        {rawValue(FujiPTPPropertyCode::EventList), 0xD212},
        {rawValue(FujiPTPPropertyCode::ObjectInfoMode), 0xD227},
        {rawValue(FujiPTPPropertyCode::ShotsAvailable), 0xD229},
        {rawValue(FujiPTPPropertyCode::ShutterSpeed), 0xD240},
        {rawValue(FujiPTPPropertyCode::CurrentStorageSlot), 0xD244},
        {rawValue(FujiPTPPropertyCode::LastObjectHandle), 0xD401},
        {rawValue(FujiPTPPropertyCode::SwitchPreparation), 0xDF00},
        {rawValue(FujiPTPPropertyCode::OperationMode), 0xDF01},
        {rawValue(FujiPTPPropertyCode::RemoteShootingState), 0xDF24},
        {rawValue(FujiPTPPropertyCode::FileBrowsingState), 0xDF25},
        {rawValue(FujiPTPObjectInfoMode::Default), 0},
        {rawValue(FujiPTPObjectInfoMode::FileStream), 1},
        {rawValue(FujiPTPFocusStatus::Focused), 1},
        {FujiPTP::OpenSession, 0x1002},
        {FujiPTP::GetDevicePropValue, 0x1015},
        {FujiPTP::SetDevicePropValue, 0x1016},
        {FujiPTP::TerminateOpenCapture, 0x1018},
        {FujiPTP::GetPartialObject, 0x101B},
        {FujiPTP::InitiateOpenCapture, 0x101C},
        {FujiPTP::ResponseAccessDenied, 0x200F},
        {FujiPTP::ResponseInvalidParameter, 0x201D},
        {FujiPTP::ResponseSessionAlreadyOpen, 0x201E},
        {FujiPTP::CommandPort, 55740},
        {FujiPTP::LiveViewPort, 55742},
    };
    // The message prints the expected number in hex, the ports too: 55740 shows as d9bc.
    for (const Row& r : rows) EXPECT_EQ(r.value, r.expected) << std::hex << r.expected;
}

TEST(FujiInterop, ISODecoding) {
    struct Row {
        const char* what;
        quint32 raw;
        const char* type;  // "plain", "emulated", "auto"
        unsigned number;   // numeric ISO, or the cap
        bool hasCap;
    };
    // The top bits select the class and the low 16 hold the number: 0x40000064 is emulated 0x64 =
    // 100, and 0x80000320 is automatic with a cap of 0x320 = 800. 0xFFFFFFFF also has the
    // automatic bit set, but must give no cap instead of one read from its low bits. In 0x00010190
    // the extra bit is ignored, which leaves 0x190 = 400.
    const Row rows[] = {
        {"emulated 100", 0x40000064, "emulated", 100, false},
        {"automatic capped at 800", 0x80000320, "auto", 800, true},
        {"plain 200", 0x000000C8, "plain", 200, false},
        {"the X-T4's Wi-Fi automatic", 0xFFFFFFFF, "auto", 0, false},
        {"unknown flags read as plain", 0x00010190, "plain", 400, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto v = FujiInterop::isoValue(r.raw);
        ASSERT_TRUE(v);
        // The class itself is checked and not only the number, because emulated 100 and plain 100
        // share the same numeric ISO.
        const auto* automatic = dynamic_cast<const FujiAutoISOValue*>(v.get());
        const bool emulated = dynamic_cast<const FujiEmulatedISOValue*>(v.get());
        EXPECT_EQ(QString(r.type) == "auto", automatic != nullptr);
        EXPECT_EQ(QString(r.type) == "emulated", emulated);
        if (automatic) {
            // For automatic values only the cap is compared. Where hasCap is false the row's
            // number is not used.
            EXPECT_EQ(automatic->isoCap().has_value(), r.hasCap);
            if (r.hasCap) {
                EXPECT_EQ(*automatic->isoCap(), r.number);
            }
        } else {
            EXPECT_EQ(v->numericISOValue(), r.number);
        }
    }
    EXPECT_EQ(FujiInterop::isoValue(0x80000320)->localizedDisplayValue(), "Auto (Cap 800)");
    EXPECT_EQ(FujiInterop::isoValue(0x80000320)->succinctDescription(), "Automatic (Capped at ISO 800)");
    // A value without a cap is displayed as a cap of 0, so the text cannot be used to find out
    // whether a cap exists. Ask isoCap() for that.
    EXPECT_EQ(FujiAutoISOValue().localizedDisplayValue(), "Auto (Cap 0)");
}

TEST(FujiInterop, ShutterSpeedDecoding) {
    struct Row {
        const char* what;
        std::optional<quint32> raw;
        double seconds;  // < 0: none; 0: automatic
    };
    // With the top bit set, the rest is 1000 times the denominator: 8000000 stands for 1/8000 s.
    // Without it the number is milliseconds, so 30000 is 30 s. A zero in either form has no
    // meaning as a duration and gives no value; in the flagged form it would be a division by
    // zero.
    const Row rows[] = {
        {"1/8000 s", 0x80000000 | 8000000, 1.0 / 8000},
        {"30 s", 30000, 30.0},
        {"1/250 s", 0x80000000 | 250000, 1.0 / 250},
        {"automatic", 0xFFFFFFFF, 0},
        {"none", std::nullopt, -1},
        {"flagged with x = 0", 0x80000000, -1},
        {"milliseconds of 0", 0, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto v = FujiInterop::shutterSpeedValue(r.raw);
        if (r.seconds < 0) {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        // The exact comparison is fine here, since the 0 is a literal marker from the table and
        // not a computed duration.
        if (r.seconds == 0)
            EXPECT_TRUE(v->isEqual(*TWLShutterSpeedValue::automaticShutterSpeed()));
        else
            EXPECT_TRUE(v->isEqual(*TWLShutterSpeedValue::initWithApproximateDuration(r.seconds)));
    }
}

TEST(FujiPropertyValues, RawToCommonExposureValues) {
    struct Row {
        const char* what;
        quint16 code;
        quint32 raw;
        ExposurePtr expected;  // none: no common value
    };
    // Apertures come as hundredths, so 280 is f/2.8. Compensation comes as signed thousandths in
    // 16 bits: -667 arrives as 0xFD65 with zeros above it, and has to be read as signed to come
    // out negative. 0x10000 does not fit in those 16 bits and gives no value, although its low
    // half would read as 0 EV.
    const Row rows[] = {
        {"aperture 280 is f/2.8", aperture, 280, TWLApertureValue::initWithApproximateDecimalValue(2.8)},
        {"automatic aperture", aperture, 0xFFFFFFFF, TWLApertureValue::automaticAperture()},
        {"compensation -667 is -0.667 stops", compensation, quint16(qint16(-667)),
         TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops::stopsFromDecimalValue(-0.667))},
        {"compensation +1000", compensation, 1000, TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops(1, 0, false))},
        {"compensation above 0xFFFF", compensation, 0x10000, nullptr},
        {"shutter 1/8000 s", shutter, 0x80000000 | 8000000, TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 8000)},
        {"shutter flagged with x = 0", shutter, 0x80000000, nullptr},
        {"ISO 200", iso, 200, TWLISOValue::initWithNumericISOValue(200)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto v = exposureOf(common(r.code, r.raw));
        if (!r.expected) {
            // Asks for an invalid variant and not just for a null pointer, so a variant that holds
            // an empty pointer would fail.
            EXPECT_FALSE(common(r.code, r.raw).isValid());
            continue;
        }
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->isEqual(*r.expected)) << v->succinctDescription().toStdString();
    }
    // -667 thousandths are handed on as -0.667 stops: two thirds.
    const auto ec = exposureOf(common(compensation, quint16(qint16(-667))));
    // The arguments are 0 whole stops, 4 sixths and the negative sign. Thus -0.667 lands on the
    // exact two thirds, not on a nearby decimal.
    EXPECT_EQ(std::dynamic_pointer_cast<TWLExposureCompensationValue>(ec)->stopsFromZeroEV(), TWLExposureStops(0, 4, true));
}

// The X-T4's Wi-Fi values (its "WIFI MODE" summary): ISO, compensation in
// thousandths, white balances and film simulations 1 to 18.
TEST(FujiPropertyValues, TheXT4sWiFiValuesDecode) {
    // Covers each ISO form: caps of 3200 and 6400, plain numbers, emulated 80 and 25600, and
    // automatic without a cap.
    for (quint32 raw : {0x80000C80u, 0x80001900u, 160u, 200u, 12800u, 0x40000050u, 0x40006400u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(raw);
        EXPECT_TRUE(exposureOf(common(iso, raw)));
    }
    for (int thousandths : {-5000, -3000, -2667, -1333, -667, -333, 0, 333, 667, 1000, 2333, 3000, 5000}) {
        SCOPED_TRACE(thousandths);
        const auto v = std::dynamic_pointer_cast<TWLExposureCompensationValue>(
            exposureOf(common(compensation, quint16(qint16(thousandths)))));
        ASSERT_TRUE(v);
        // The camera rounds thirds to thousandths. 333 becomes one third of a stop, which is
        // 0.00033 away, so the tolerance has to let that through.
        EXPECT_NEAR(v->stopsFromZeroEV().approximateDecimalValue(), thousandths / 1000.0, 0.001);
    }
    for (quint32 f : {200u, 280u, 400u, 560u, 800u, 1100u, 1600u, 2200u}) EXPECT_TRUE(exposureOf(common(aperture, f))) << f;
    for (quint32 wb : {2u, 4u, 6u, 0x8001u, 0x8002u, 0x8003u, 0x8006u, 0x800Au, 0x800Bu, 0x800Cu})
        EXPECT_NE(common(whiteBalance, wb).toULongLong(), FujiPropertyValue::notFound) << wb;
    // The table ends at 16. 17 and 18 are known to come from the camera, yet they read as the
    // marker; adding entries for them means changing the line below as well.
    for (quint32 f = 1; f <= 16; ++f) EXPECT_NE(common(film, f).toULongLong(), FujiPropertyValue::notFound) << f;
    for (quint32 f : {17u, 18u}) EXPECT_EQ(common(film, f).toULongLong(), FujiPropertyValue::notFound) << f;
}

TEST(FujiPropertyValues, TablesBothWays) {
    struct Row {
        quint16 code;
        quint32 raw;
        qulonglong common;
        bool writable;
    };
    // raw is the camera's number and common the one used by the rest of the program. Within each
    // writable setting no common number occurs twice, so writing one leads back to exactly one raw
    // value. Battery level and remaining shots can only be read.
    const Row rows[] = {
        {battery, 0, 4, false}, {battery, 1, 3, false}, {battery, 2, 1, false}, {battery, 3, 0, false},
        {program, 1, 4, true},  {program, 2, 1, true},  {program, 3, 3, true},  {program, 4, 2, true},
        {whiteBalance, 2, 0, true},       {whiteBalance, 4, 4, true},       {whiteBalance, 6, 7, true},
        {whiteBalance, 0x8001, 11, true}, {whiteBalance, 0x8002, 9, true},  {whiteBalance, 0x8003, 10, true},
        {whiteBalance, 0x8006, 5, true},  {whiteBalance, 0x800A, 12, true}, {whiteBalance, 0x800B, 14, true},
        {whiteBalance, 0x800C, 20, true},
        {film, 1, 0, true},    {film, 2, 3, true},    {film, 3, 4, true},    {film, 4, 200, true},
        {film, 5, 100, true},  {film, 6, 6, true},    {film, 7, 8, true},    {film, 8, 201, true},
        {film, 9, 202, true},  {film, 10, 203, true}, {film, 11, 5, true},   {film, 12, 204, true},
        {film, 13, 205, true}, {film, 14, 206, true}, {film, 15, 207, true}, {film, 16, 316, true},
        {shots, 123, 123, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code << " " << r.raw);
        const QVariant c = common(r.code, r.raw);
        // The type matters as well as the number: readers tell table values from exposure values
        // by the type held in the variant.
        EXPECT_EQ(c.typeId(), QMetaType::ULongLong);
        EXPECT_EQ(c.toULongLong(), r.common);
        // The object starts with raw value 0, so the bytes written can only come from the argument
        // and not from what it already held.
        const auto written = FujiPropertyValue(r.code, 0).rawValue(QVariant::fromValue<qulonglong>(r.common));
        if (!r.writable) {
            EXPECT_FALSE(written);
            continue;
        }
        ASSERT_TRUE(written);
        QByteArray expected(4, 0);
        // Four bytes with the lowest first, even for small numbers: 0x8001 is written as 01 80 00
        // 00.
        for (int i = 0; i < 4; ++i) expected[i] = char((r.raw >> (8 * i)) & 0xFF);
        EXPECT_EQ(*written, expected);
    }
    // A plain int is accepted too, not just the unsigned 64-bit type that reading returns.
    EXPECT_EQ(*FujiPropertyValue(whiteBalance, 0).rawValue(4), bytes({4, 0, 0, 0}));  // Sunny
}

// Values missing from the tables read as the not-found marker; writing one
// would put another setting on the camera, so it cannot be written.
TEST(FujiPropertyValues, MissingTableEntries) {
    std::mutex m;
    QStringList lines;
    const int token = TWLLog::addObserver([&](TWLLogFlag flag, const QString& line) {
        std::lock_guard lock(m);
        if (flag == TWLLogFlag::Error) lines << line;
    });
    EXPECT_EQ(common(battery, 7).toULongLong(), FujiPropertyValue::notFound);
    // Waits for exactly one line, since the log may deliver it after the lookup has returned.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            std::lock_guard lock(m);
            return lines.size() == 1;
        },
        5000));
    // Removed before the other lookups, so the list holds the battery line alone and can be read
    // without the lock.
    TWLLog::removeObserver(token);
    // The number is padded with a space to two places, hence the gap in 0x 7.
    EXPECT_TRUE(lines.first().contains("FujiPropertyValue: Got unknown Fuji value for battery level: 0x 7")) << lines.first().toStdString();
    EXPECT_EQ(common(program, 9).toULongLong(), FujiPropertyValue::notFound);
    EXPECT_EQ(common(whiteBalance, 3).toULongLong(), FujiPropertyValue::notFound);
    EXPECT_EQ(common(film, 0).toULongLong(), FujiPropertyValue::notFound);
    // A code without any conversion gives an invalid variant. The marker is kept for known
    // settings whose value is missing from the table.
    EXPECT_FALSE(common(0xD17C, 5).isValid());

    // An empty result means that nothing is to be sent. It covers numbers without an entry, a
    // negative number, and battery level 0, which can be read but not written. The text 3 is
    // refused as well, although the number 3 would be a film simulation that can be written.
    EXPECT_FALSE(FujiPropertyValue(film, 1).rawValue(999));
    EXPECT_FALSE(FujiPropertyValue(whiteBalance, 2).rawValue(1));
    EXPECT_FALSE(FujiPropertyValue(program, 1).rawValue(7));
    EXPECT_FALSE(FujiPropertyValue(program, 1).rawValue(-1));
    EXPECT_FALSE(FujiPropertyValue(battery, 1).rawValue(0));
    EXPECT_FALSE(FujiPropertyValue(film, 1).rawValue(QStringLiteral("3")));
}

TEST(FujiPropertyValues, ExposureValuesToBytes) {
    struct Row {
        const char* what;
        ExposurePtr value;
        QByteArray expected;
    };
    // Automatic ISO without a cap is written with 0x0640 = 1600 as its cap, so it does not read
    // back as uncapped. Compensation takes two bytes, the others four. Two thirds of a stop are
    // 666.67 thousandths and are cut to -666, where the camera itself reports -667. 1/8000 s is
    // the flag plus 8000000, and 1.3 s is 0x0514 = 1300 ms.
    const Row rows[] = {
        {"plain automatic ISO", std::make_shared<TWLAutoISOValue>(), bytes({0x40, 0x06, 0x00, 0x80})},
        {"Fuji automatic ISO without cap", std::make_shared<FujiAutoISOValue>(), bytes({0x40, 0x06, 0x00, 0x80})},
        {"automatic ISO capped at 800", FujiAutoISOValue::initWithCap(800), bytes({0x20, 0x03, 0x00, 0x80})},
        {"emulated ISO 100", FujiEmulatedISOValue::initWithNumericISOValue(100), bytes({0x64, 0x00, 0x00, 0x40})},
        {"ISO 200", TWLISOValue::initWithNumericISOValue(200), bytes({0xC8, 0x00, 0x00, 0x00})},
        {"f/2.8", TWLApertureValue::initWithApproximateDecimalValue(2.8), bytes({0x18, 0x01, 0x00, 0x00})},
        {"f/5.6", TWLApertureValue::initWithApproximateDecimalValue(5.6), bytes({0x30, 0x02, 0x00, 0x00})},
        {"-2/3 EV", TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops(0, 4, true)),
         bytes({0x66, 0xFD})},  // -666
        {"+1 EV", TWLExposureCompensationValue::initWithStopsFromZeroEV(TWLExposureStops(1, 0, false)), bytes({0xE8, 0x03})},
        {"automatic shutter", TWLShutterSpeedValue::automaticShutterSpeed(), bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"1/8000 s", TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 8000), bytes({0x00, 0x12, 0x7A, 0x80})},
        {"30 s", TWLShutterSpeedValue::initWithApproximateDuration(30), bytes({0x30, 0x75, 0x00, 0x00})},
        // Speeds not written 1/n go as milliseconds, so that they read back as themselves.
        {"1.3 s", TWLShutterSpeedValue::initWithApproximateDuration(1.3), bytes({0x14, 0x05, 0x00, 0x00})},
        {"0.3 s", TWLShutterSpeedValue::initWithApproximateDuration(0.3), bytes({0x2C, 0x01, 0x00, 0x00})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(r.value);
        // Whatever the property code: the value knows its bytes.
        const auto written = FujiPropertyValue(0xD001, 1).rawValue(exposureVariant(r.value));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->toHex(' '), r.expected.toHex(' '));
    }
    // Shutter speeds read back as themselves.
    for (double t : {1.0 / 8000, 1.0 / 250, 1.0 / 3, 0.3, 0.5, 1.0, 1.3, 2.5, 15.0, 30.0}) {
        SCOPED_TRACE(t);
        // 1/3 s and 0.3 s are both in the list because they are easily confused. 0.3 s goes out as
        // 300 ms, and each must come back as itself.
        const auto v = TWLShutterSpeedValue::initWithApproximateDuration(t);
        const QByteArray raw = FujiInterop::rawFujiValue(*v);
        // Puts the four bytes together with the lowest first. Each goes through quint8, because
        // char may be signed and a byte such as 0x80 would otherwise spread ones over the higher
        // bits. The last is widened before the shift, so it does not run into the sign bit of an
        // int.
        const quint32 r = quint8(raw[0]) | quint32(quint8(raw[1])) << 8 | quint32(quint8(raw[2])) << 16 | quint32(quint8(raw[3])) << 24;
        EXPECT_TRUE(FujiInterop::shutterSpeedValue(r)->isEqual(*v));
    }
}

TEST(FujiISOValues, EqualityAndOrder) {
    const auto cap800 = FujiAutoISOValue::initWithCap(800);
    const auto cap1600 = FujiAutoISOValue::initWithCap(1600);
    const auto noCap = std::make_shared<FujiAutoISOValue>();
    const auto iso200 = TWLISOValue::initWithNumericISOValue(200);
    EXPECT_TRUE(cap800->isEqual(*FujiAutoISOValue::initWithCap(800)));
    EXPECT_FALSE(cap800->isEqual(*cap1600));
    // Two values without a cap are equal to each other, but a Fujifilm automatic value does not
    // equal the general automatic one.
    EXPECT_TRUE(noCap->isEqual(FujiAutoISOValue()));
    EXPECT_FALSE(cap800->isEqual(TWLAutoISOValue()));
    // The numbers are the same and only the class differs. If these were equal, a change from
    // emulated to plain ISO 100 could go unnoticed.
    EXPECT_FALSE(FujiEmulatedISOValue::initWithNumericISOValue(100)->isEqual(*TWLISOValue::initWithNumericISOValue(100)));
    EXPECT_TRUE(FujiEmulatedISOValue::initWithNumericISOValue(100)->isEqual(*FujiEmulatedISOValue::initWithNumericISOValue(100)));

    using R = TWLComparisonResult;
    EXPECT_EQ(cap800->compare(*FujiAutoISOValue::initWithCap(800)), R::OrderedSame);
    EXPECT_EQ(cap800->compare(*cap1600), R::OrderedAscending);
    EXPECT_EQ(cap1600->compare(*cap800), R::OrderedDescending);
    // A missing cap sorts as the lowest one, before 800.
    EXPECT_EQ(noCap->compare(*cap800), R::OrderedAscending);
    // Automatic comes before every numeric ISO in this test, whatever the cap: capped at 800 still
    // sorts before ISO 200. The next line checks the same pair the other way round, as a sort
    // needs both to agree.
    EXPECT_EQ(cap800->compare(*iso200), R::OrderedAscending);
    EXPECT_EQ(iso200->compare(*cap800), R::OrderedDescending);
    // A value of another kind cannot be ordered against an ISO and gives OrderedSame. Do not take
    // that result for equality; isEqual is there for that.
    EXPECT_EQ(cap800->compare(*TWLApertureValue::initWithApproximateDecimalValue(4)), R::OrderedSame);

    // A strict order: a list sorts the same from any start.
    QList<std::shared_ptr<TWLISOValue>> values{iso200, cap1600, TWLISOValue::initWithNumericISOValue(100), cap800, noCap};
    auto less = [](const auto& a, const auto& b) { return a->compare(*b) == R::OrderedAscending; };
    // std::sort has undefined behaviour if less is not a strict weak ordering, so automatic and
    // numeric values must be comparable in both directions.
    std::sort(values.begin(), values.end(), less);
    QStringList order;
    for (const auto& v : values) order << v->succinctDescription();
    EXPECT_EQ(order, (QStringList{"Automatic (Capped at ISO 0)", "Automatic (Capped at ISO 800)",
                                  "Automatic (Capped at ISO 1600)", "ISO 100", "ISO 200"}));
}

TEST(FujiISOValues, Archives) {
    const auto cap = FujiAutoISOValue::initWithCap(800);
    const QJsonObject capArchive = TWLValueArchive::archivedObject(*cap);
    // The key and the number are a stored format. Renaming the key would make archives that
    // already exist unreadable.
    EXPECT_EQ(capArchive.value("fujiISOCap").toInt(), 800);
    const auto capBack = TWLValueArchive::unarchivedObjectOfClass<FujiAutoISOValue>(TWLValueArchive::archivedData(*cap));
    ASSERT_TRUE(capBack);
    EXPECT_TRUE(capBack->isEqual(*cap));
    const auto noCapBack = TWLValueArchive::unarchivedObjectOfClass<FujiAutoISOValue>(TWLValueArchive::archivedData(FujiAutoISOValue()));
    ASSERT_TRUE(noCapBack);
    // No cap has to come back as no cap and not as a cap of 0, although the display text looks the
    // same for both.
    EXPECT_FALSE(noCapBack->isoCap());

    const auto emulated = FujiEmulatedISOValue::initWithNumericISOValue(100);
    const QJsonObject emulatedArchive = TWLValueArchive::archivedObject(*emulated);
    EXPECT_EQ(emulatedArchive.value("fujiType").toString(), "emulated");
    // No class is asked for here, so the archive alone has to lead back to the emulated class. The
    // comparison below would fail for a plain ISO 100.
    const auto emulatedBack = TWLValueArchive::unarchivedObject(emulatedArchive);
    ASSERT_TRUE(emulatedBack);
    EXPECT_TRUE(emulatedBack->isEqual(*emulated));

    struct Broken {
        const char* what;
        QJsonObject archive;
    };
    // Each broken archive is a copy of a good one with a single change, so that change must be the
    // reason for the refusal.
    QJsonObject otherType = emulatedArchive;
    otherType.insert("fujiType", "native");
    QJsonObject noType = emulatedArchive;
    noType.remove("fujiType");
    QJsonObject noCap = capArchive;
    noCap.remove("fujiISOCap");
    QJsonObject textCap = capArchive;
    textCap.insert("fujiISOCap", "800");
    QJsonObject largeCap = capArchive;
    largeCap.insert("fujiISOCap", 70000);
    // Nothing is repaired or guessed: the text 800 is not converted to a number, and 70000 is not
    // cut to the 16 bits that hold at most 65535. In each case the result is no object at all.
    const Broken broken[] = {{"another fujiType", otherType},
                             {"no fujiType", noType},
                             {"no fujiISOCap", noCap},
                             {"a text cap", textCap},
                             {"a cap beyond 16 bits", largeCap}};
    for (const Broken& b : broken) EXPECT_FALSE(TWLValueArchive::unarchivedObject(b.archive)) << b.what;
}

TEST(FujiPropertyValues, RecordAndDescription) {
    FujiPropertyValue v(0x5001, 2);
    EXPECT_EQ(v.universalValue().toULongLong(), 1u);
    // The common value is worked out from the current raw value at each call. Raw 2 reads as 1
    // and, after this change, raw 3 reads as 0.
    v.setValue(3);
    EXPECT_EQ(v.value(), 3u);
    EXPECT_EQ(v.universalValue().toULongLong(), 0u);
    EXPECT_EQ(v.description(), "Property 0x5001: 3)");
    // The code is printed in lower-case hex but the value in decimal: 0x80000320 is 2147483648 +
    // 800.
    EXPECT_EQ(FujiPropertyValue(0xD02A, 0x80000320).description(), "Property 0xd02a: 2147484448)");
}
