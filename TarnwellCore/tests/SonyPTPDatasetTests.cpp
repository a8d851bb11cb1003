// Sony PTP types and datasets without a camera: versions, exposure modes,
// the description and extended-device-info readers, the code tables and the
// live-view point clamp.

#include "TarnwellCore/Sony/PTP/SonyPTPCodeTables.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"
#include "testsupport/sonyptp/SonyPTPDatasets.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using namespace testsupport::sonyptp;
using platform::fromRawValue;
using V = SonyConnectionVersion;
using T = PTP::DataType;

// fromRawValue returns an optional and accepts exact matches, so a number between two known
// versions gives nothing instead of being rounded down: 250 is not read as rcp2. The versions also
// compare in the order of their numbers.
TEST(SonyPTPTypes, ConnectionVersions) {
    EXPECT_EQ(fromRawValue<V>(quint16(0)), V::unknown);
    EXPECT_EQ(fromRawValue<V>(quint16(100)), V::rcp1);
    EXPECT_EQ(fromRawValue<V>(quint16(200)), V::rcp2);
    EXPECT_EQ(fromRawValue<V>(quint16(300)), V::rcp3);
    for (quint16 raw : {150, 250, 400, 1}) EXPECT_FALSE(fromRawValue<V>(raw)) << raw;
    EXPECT_LT(V::rcp1, V::rcp3);
    EXPECT_GE(V::rcp2, V::rcp2);
    EXPECT_EQ(rawValue(V::rcp3), 300);
    // The conversion itself rejects 3 and picks no default. The description reader adds its own
    // fallback on top, as the read/write byte 5 in EdgeCases shows.
    EXPECT_FALSE(fromRawValue<SonyValueReadWriteType>(quint8(3)));
    EXPECT_EQ(fromRawValue<SonyValueReadWriteType>(quint8(2)), SonyValueReadWriteType::writeableByCamera);
}

TEST(SonyPTPTypes, ExposureModes) {
    EXPECT_FALSE(fromRawValue<SonyExposureMode>(quint64(0x8041)));
    EXPECT_EQ(fromRawValue<SonyExposureMode>(quint64(0x7E42)), SonyExposureMode::sweepPanorama);
    EXPECT_EQ(fromRawValue<SonyExposureMode>(quint64(0x58018)), SonyExposureMode::sceneAntiMotionBlur_Alternate);
    // The enumerators are indexes from 0 to SonyExposureModeCount - 1, not camera codes, so the
    // cast needs them to stay consecutive. Going to the raw code and back also catches two modes
    // that share a code, since the code can lead back to just one of them.
    for (int i = 0; i < SonyExposureModeCount; ++i) {
        const auto mode = static_cast<SonyExposureMode>(i);
        EXPECT_EQ(fromRawValue<SonyExposureMode>(rawValue(mode)), mode) << i;
    }
    EXPECT_EQ(sonyExposureModeFamily(SonyExposureMode::sq_M), SonyExposureModeFamily::manual);
    EXPECT_TRUE(sonyExposureModeIsVideo(SonyExposureMode::movie_A_Alternate));
    EXPECT_FALSE(sonyExposureModeIsVideo(SonyExposureMode::superiorAuto));
}

TEST(SonyPTPTypes, ZoomPosition) {
    // The 64-bit value packs three fields: the level in the upper 32 bits, then 16 bits of x and
    // 16 bits of y. Here 0x0000000B is level 11, 0x0140 is x = 320 and 0x0090 is y = 144. The
    // factor is the level divided by ten, so 11 becomes 1.1.
    const auto z = SonyLiveViewZoomPosition::fromRaw(0x0000000B01400090ull);
    EXPECT_EQ(z.zoomLevel, 11u);
    EXPECT_EQ(z.xPosition, 0x0140);
    EXPECT_EQ(z.yPosition, 0x0090);
    EXPECT_TRUE(z.isZoomedIn());
    EXPECT_DOUBLE_EQ(z.zoomFactor(), 1.1);
    EXPECT_EQ(SonyLiveViewZoomPosition::compose(11, 0x140, 0x90), z.rawValue);
    // 0xA00000000 is level 10 with both positions 0. That is a factor of 1.0, which does not count
    // as zoomed in.
    EXPECT_FALSE(SonyLiveViewZoomPosition::fromRaw(0xA00000000ull).isZoomedIn());
}

// The readers take little-endian numbers at a byte offset. With eight bytes, the offsets 7, 6, 4
// and 0 are the last ones where 1, 2, 4 and 8 bytes still fit, and one step further must throw
// instead of returning a partial number.
TEST(SonyPTPTypes, ByteReaders) {
    const QByteArray data = QByteArray::fromHex("0102030405060708");
    EXPECT_EQ(readUInt8(data, 7), 0x08);
    EXPECT_EQ(readUInt16(data, 6), 0x0807);
    EXPECT_EQ(readUInt32(data, 4), 0x08070605u);
    EXPECT_EQ(readUInt64(data, 0), 0x0807060504030201ull);
    EXPECT_THROW(readUInt8(data, 8), DataReaderError);
    EXPECT_THROW(readUInt16(data, 7), DataReaderError);
    EXPECT_THROW(readUInt32(data, 5), DataReaderError);
    EXPECT_THROW(readUInt64(data, 1), DataReaderError);
}

// Writes three descriptions with the test helpers and reads them back, once for each layout. The
// enumeration, the range and the plain string differ in length, so a reader that consumes the
// wrong number of bytes for one of them misreads the next.
TEST(SonyPTPDatasets, DescriptionsRoundTripInBothLayouts) {
    auto iso = enumerated(0xD21E, T::uInt32, quint32(400), {quint32(100), quint32(200), quint32(0xFFFFFF)});
    SonyPropertyDescription aperture = readOnly(0x5007, T::uInt16, QVariant::fromValue(quint16(280)));
    aperture.readWriteType = SonyValueReadWriteType::writeableByClient;
    aperture.propertySetType.form = SonyPropertySetType::Range{QVariant::fromValue(quint16(140)), QVariant::fromValue(quint16(2200)),
                                                             QVariant::fromValue(quint16(10))};
    const auto name = readOnly(0xD2FF, T::string, QStringLiteral("ILCE-7SM3"));
    for (V version : {V::rcp2, V::rcp3}) {
        SCOPED_TRACE(int(version));
        // The version is passed twice because the bytes do not tell the reader which layout they
        // use. Writer and reader have to agree on it beforehand.
        const auto parsed = SonyPropertyDescription::descriptions(descriptionsDataset({iso, aperture, name}, version), version);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->size(), 3);
        EXPECT_EQ((*parsed)[0].value, QVariant::fromValue(quint32(400)));
        ASSERT_TRUE((*parsed)[0].propertySetType.enumeration());
        EXPECT_EQ((*parsed)[0].propertySetType.enumeration()->values.size(), 3);
        EXPECT_TRUE((*parsed)[1].propertySetType.isRange());
        EXPECT_EQ((*parsed)[2].value.toString(), QStringLiteral("ILCE-7SM3"));
    }
    // An rcp3 dataset read as rcp2 leaves the second list where the next description should be.
    EXPECT_FALSE(SonyPropertyDescription::descriptions(descriptionsDataset({iso, aperture}, V::rcp3), V::rcp2));
}

TEST(SonyPTPDatasets, EdgeCases) {
    // A dataset opens with an eight-byte little-endian count. Eight zero bytes are therefore a
    // valid list of no descriptions, while seven bytes cannot hold the count and give no result at
    // all. Callers must keep the two outcomes apart.
    QByteArray empty(8, '\0');
    const auto none = SonyPropertyDescription::descriptions(empty, V::rcp3);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(SonyPropertyDescription::descriptions(empty.left(7), V::rcp3));

    auto d = readOnly(0x500E, T::uInt32, quint32(2));
    QByteArray one = descriptionBytes(d, V::rcp2);
    // 5 is not a known read/write type. The description survives and falls back to readOnly, so an
    // unknown value does not make the property settable.
    one[5] = 5;  // read/write byte
    auto parsed = SonyPropertyDescription::descriptions(QByteArray::fromHex("0100000000000000") + one, V::rcp2);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0].readWriteType, SonyValueReadWriteType::readOnly);

    // One bad form flag fails the whole dataset, good descriptions included.
    const QByteArray bad = descriptionBytes(d, V::rcp2, 3);
    EXPECT_FALSE(SonyPropertyDescription::descriptions(
        QByteArray::fromHex("0200000000000000") + descriptionBytes(d, V::rcp2) + bad, V::rcp2));
    // An unknown data type fails as well.
    QByteArray unknownType = descriptionBytes(d, V::rcp2);
    // Byte 2 is the low byte of the data type, right after the two-byte property code. Without a
    // known type the length of the values cannot be worked out, so the reader has no way to find
    // the next description.
    unknownType[2] = 0x0B;
    EXPECT_FALSE(SonyPropertyDescription::descriptions(QByteArray::fromHex("0100000000000000") + unknownType, V::rcp2));

    // A string-typed property with an enumeration form has an empty list.
    auto s = readOnly(0xD2FE, T::string, QStringLiteral("x"));
    s.propertySetType.form = SonyPropertySetType::Enumeration{};
    parsed = SonyPropertyDescription::descriptions(QByteArray::fromHex("0100000000000000") + descriptionBytes(s, V::rcp3), V::rcp3);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE((*parsed)[0].propertySetType.enumeration());
    EXPECT_TRUE((*parsed)[0].propertySetType.enumeration()->values.isEmpty());

    // A count far beyond the data fails without reserving for it.
    EXPECT_FALSE(SonyPropertyDescription::descriptions(QByteArray::fromHex("ffffffff00000000") + descriptionBytes(d, V::rcp2), V::rcp2));
}

TEST(SonyPTPDatasets, ExtendedDeviceInfo) {
    // The a7S III's 0x9202 answer begins with version 0x012C.
    auto info = parseSonyExtendedDeviceInfo(extendedDeviceInfo(300, {0x5004, 0xD253, 0xD21E}, {0xD2C1, 0xD2C2}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 300);
    EXPECT_EQ(info->propertyCodes, (QList<quint16>{0x5004, 0xD253, 0xD21E}));
    EXPECT_EQ(info->controlCodes, (QList<quint16>{0xD2C1, 0xD2C2}));

    const QByteArray whole = extendedDeviceInfo(200, {0x5005}, {0xD2C1, 0xD2C2});
    // Dropping one byte cuts the last control code in half. The control list is then empty as a
    // whole, without the intact 0xD2C1, but the property list before it is kept and the parse
    // still succeeds.
    info = parseSonyExtendedDeviceInfo(whole.left(whole.size() - 1));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 200);
    EXPECT_EQ(info->propertyCodes, QList<quint16>{0x5005});
    EXPECT_TRUE(info->controlCodes.isEmpty());

    // The layout is a two-byte version, a four-byte count and then two-byte codes. Five bytes end
    // inside the property count, and seven end inside the one property code. Unlike a cut control
    // list, both make the parse fail.
    EXPECT_FALSE(parseSonyExtendedDeviceInfo(whole.left(5)));
    EXPECT_FALSE(parseSonyExtendedDeviceInfo(whole.left(7)));  // property list cut
    // The count says 0xFFFFFFFF codes but two bytes follow, so the property list fails.
    EXPECT_FALSE(parseSonyExtendedDeviceInfo(QByteArray::fromHex("2c01ffffffff0000")));
}

TEST(SonyPTPCodeTables, Positions) {
    struct Row {
        int (*f)(quint64);
        quint64 code;
        int position;
    };
    // In each function's group the last row gets the number right after the highest one listed
    // before it: 0x207 is at 13 and 0x105 at 14, 0x8023 at 15 and 0x5 at 16, 0x8019 at 16 and 0x1
    // at 17. Inserting a position into a table shifts these numbers too.
    const Row rows[] = {
        {sonyAFSystemPosition, 0x1, 0},       {sonyAFSystemPosition, 0x104, 6},     {sonyAFSystemPosition, 0x207, 13},
        {sonyAFSystemPosition, 0x105, 14},    {sonyWhiteBalancePosition, 0x2, 0},   {sonyWhiteBalancePosition, 0x8012, 11},
        {sonyWhiteBalancePosition, 0x8023, 15}, {sonyWhiteBalancePosition, 0x5, 16}, {sonyDriveModePosition, 0x2, 0},
        {sonyDriveModePosition, 0x800F, 12},  {sonyDriveModePosition, 0x8019, 16},  {sonyDriveModePosition, 0x1, 17},
    };
    for (const Row& r : rows) EXPECT_EQ(r.f(r.code), r.position) << std::hex << r.code;
    // Indexed by half the code, and shared by both functions: 6 for the even one and 7 for the odd
    // one both have c = 3 and give position 1.
    const int even[] = {0, 4, 4, 1, 2, 4, 4, 3};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(sonyBracketStepPosition(quint8(2 * c)), even[c]);
        EXPECT_EQ(sonyBracketStepPositionOdd(quint8(2 * c + 1)), even[c]);
        // An odd code is no match for the even function, even where the odd function knows it.
        EXPECT_EQ(sonyBracketStepPosition(quint8(2 * c + 1)), SonyBracketStepNone);
    }
    // 16 is one step past the last even code in the table, 14. The 0 below is an even code handed
    // to the odd function.
    EXPECT_EQ(sonyBracketStepPosition(16), SonyBracketStepNone);
    EXPECT_EQ(sonyBracketStepPositionOdd(0), SonyBracketStepNone);
}

TEST(SonyPTPCodeTables, DriveModeComponents) {
    struct Row {
        quint32 code;
        SonyDriveModeComponents expected;
    };
    // The last three numbers are the low three hex digits of the code, so 0x8337 ends in 3, 3, 7
    // and 0x10002 in 0, 0, 2. They are filled in even where the first two numbers are 0, as for
    // 0x8335.
    const Row rows[] = {
        {0, {10, 0, 0, 0, 0}},         {0x8337, {3, 4, 3, 3, 7}},     {0x8336, {4, 5, 3, 3, 6}},
        {0x8335, {0, 0, 3, 3, 5}},     {0x2, {1, 1, 0, 0, 0}},        {0x8010, {1, 1, 0, 0, 0}},
        {0x8015, {1, 1, 0, 0, 5}},     {0x8003, {2, 3, 0, 0, 3}},     {0x800C, {7, 8, 0, 0, 0xC}},
        {0x8028, {5, 6, 0, 0, 8}},     {0x8019, {6, 7, 0, 0, 9}},     {0x1, {0, 0, 0, 0, 1}},
        {0x10002, {1, 1, 0, 0, 2}},    {0xA0001, {8, 10, 0, 0, 1}},   {0xB0000, {9, 11, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        // The trace prints the code in decimal, so a failure for 0x8337 shows up as 33591.
        SCOPED_TRACE(std::to_string(r.code));
        const auto c = sonyDriveModeComponents(r.code);
        EXPECT_EQ(c.kind, r.expected.kind);
        EXPECT_EQ(c.group, r.expected.group);
        EXPECT_EQ(c.digit2, r.expected.digit2);
        EXPECT_EQ(c.digit1, r.expected.digit1);
        EXPECT_EQ(c.digit0, r.expected.digit0);
    }
}

// The clamp treats the axes separately, x to 64..576 and y to 48..432. The point (10, 500) is
// outside on both and moves to the corner (64, 432), while (320, 240) lies inside and comes back
// unchanged.
TEST(SonyPTPCodeTables, LiveViewPointClamp) {
    EXPECT_EQ(clampedSonyLiveViewPoint({10, 500}), QPointF(64, 432));
    EXPECT_EQ(clampedSonyLiveViewPoint({700, -5}), QPointF(576, 48));
    EXPECT_EQ(clampedSonyLiveViewPoint({320, 240}), QPointF(320, 240));
}

TEST(SonyPTPDatasets, ExtendedDeviceInfoOfAnA7SIII) {
    // The include is expanded between the parentheses, so the .inc file may hold nothing but
    // string literals. fromHex skips characters that are not hex digits, which is why the list
    // sizes below matter: lost digits would change them.
    const QByteArray bytes = QByteArray::fromHex(
#include "testsupport/sonyptp/SonyA7SIIIDeviceInfo.inc"
    );
    const auto info = parseSonyExtendedDeviceInfo(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 300);
    EXPECT_EQ(info->propertyCodes.size(), 320);
    EXPECT_EQ(info->propertyCodes.first(), 0x5005);
    EXPECT_TRUE(info->propertyCodes.contains(0xD253));
    EXPECT_EQ(info->controlCodes.size(), 47);
    EXPECT_EQ(info->controlCodes.first(), 0xD2C1);
}
