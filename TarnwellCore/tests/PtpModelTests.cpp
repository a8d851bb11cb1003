// The typed PTP model: value encoding and decoding per data type, ObjectInfo
// datasets, typed messages and their conversion from transport replies,
// property values and the comparison of settable-value lists.

#include "PtpTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/BasicPTPPropertyValue.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"
#include "TarnwellCore/TransportHelpers/PTPMessage.h"
#include "TarnwellCore/TransportHelpers/PTPObjectInfo.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using namespace TarnwellCore::PTP;

namespace {

using Code = DataReaderError::Code;

// Exercises the typed PTP layer from single values up to whole messages. Values travel as
// QVariants whose exact C++ type counts: encode() turns them into bytes, readPTPValue() brings
// them back through a DataReader that tracks its offset, and skipPTPValue() moves past them.
// Further tests cover ObjectInfo parsing, the conversion of Message to and from TWLPTPMessage, the
// choice between reply and error in responseResult(), and property values compared by content. v()
// and list() build the variants so that a fixture states its types explicitly.
template <class T>
QVariant v(T value) {
    return QVariant::fromValue(value);
}

// Builds the form that array types take, one QVariant per element. Elements keep their own types,
// which lets a fixture mix a quint16 with a quint32.
QVariantList list(std::initializer_list<QVariant> items) { return QVariantList(items); }

// Turns a refusal into an empty optional so that one table can hold both outcomes. The error code
// is checked on the way; an exception of another type is not caught here and fails the test.
std::optional<QByteArray> tryEncode(DataType type, const QVariant& value) {
    try {
        return encode(type, value);
    } catch (const DataReaderError& e) {
        EXPECT_EQ(e.code(), Code::unreadableData);
        return std::nullopt;
    }
}

// encode() does no numeric conversion: 5 held as quint32 is refused for uInt16 although it would
// fit. 128-bit values are byte arrays of exactly 16 bytes, written in the order given. Arrays
// start with a 16-bit count, so 65536 elements cannot be written, and one unsuitable element
// refuses the whole array. An empty string becomes a lone 00 without a terminator.
TEST(PTPDataType, EncodesFixtures) {
    // The longest string that fits: 254 units and the terminator make 255, the largest count a
    // byte can hold. The expected bytes are FF, 508 bytes of text and two zero bytes; one more
    // unit would need a count of 256.
    const QString units254(254, QChar('x'));
    const struct {
        const char* name;
        DataType type;
        QVariant value;
        std::optional<QByteArray> bytes;  // none: unreadableData
    } cases[] = {
        {"uInt16", DataType::uInt16, v<quint16>(0x1234), hex("3412")},
        {"uInt16 from a 32-bit value", DataType::uInt16, v<quint32>(5), std::nullopt},
        {"sInt8", DataType::sInt8, v<qint8>(-1), hex("FF")},
        {"uInt8 from a signed byte", DataType::uInt8, v<qint8>(1), std::nullopt},
        {"sInt32", DataType::sInt32, v<qint32>(-2), hex("FEFFFFFF")},
        {"uInt32", DataType::uInt32, v<quint32>(0x01020304), hex("04030201")},
        {"sInt64", DataType::sInt64, v<qint64>(-1), hex("FFFFFFFFFFFFFFFF")},
        {"uInt64", DataType::uInt64, v<quint64>(0x0102030405060708), hex("0807060504030201")},
        {"sInt128", DataType::sInt128, v(hex("000102030405060708090A0B0C0D0E0F")),
         hex("000102030405060708090A0B0C0D0E0F")},
        {"uInt128 from text", DataType::uInt128, v(QString("x")), std::nullopt},
        {"uInt128 of 15 bytes", DataType::uInt128, v(QByteArray(15, '\1')), std::nullopt},
        {"sInt128Array with a 17-byte element", DataType::sInt128Array, list({v(QByteArray(17, '\1'))}), std::nullopt},
        {"uInt16Array", DataType::uInt16Array, list({v<quint16>(1), v<quint16>(2)}), hex("0200 0100 0200")},
        {"empty array", DataType::sInt32Array, QVariantList(), hex("0000")},
        {"array with a wrong element", DataType::uInt16Array, list({v<quint16>(1), v<quint32>(2)}), std::nullopt},
        {"array of 65536", DataType::uInt8Array, QVariantList(65536, v<quint8>(0)), std::nullopt},
        {"string AB", DataType::string, v(QString("AB")), hex("03 4100 4200 0000")},
        {"empty string", DataType::string, v(QString()), hex("00")},
        {"254 units", DataType::string, v(units254), hex("FF") + QString(units254).toUtf8().replace("x", QByteArray("x\0", 2)) + hex("0000")},
        {"255 units", DataType::string, v(units254 + "x"), std::nullopt},
        {"lone surrogate", DataType::string, v(QString(QChar(0xD800))), std::nullopt},
        {"string from a number", DataType::string, v<quint8>(1), std::nullopt},
        {"invalid", DataType::invalid, v<quint8>(1), std::nullopt},
        {"arrayMask", DataType::arrayMask, QVariantList(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tryEncode(c.type, c.value), c.bytes);
    }
}

// A failed read leaves the offset at the element that did not fit. For the uInt16 array with count
// 3, the count takes 2 bytes and two elements take 4, so the reader stands at 6 when the third
// fails. With count 65535 and 2 bytes left, not even one 4-byte element fits and it stays at 2.
TEST(PTPDataType, DecodesFixtures) {
    const struct {
        const char* name;
        DataType type;
        const char* bytes;
        std::optional<QVariant> value;  // none: throws `error`
        // Compared only when the read throws; rows with a value leave it at {}.
        Code error;
        qint64 offsetAfter;
    } cases[] = {
        {"uInt16Array", DataType::uInt16Array, "0200 0100 0200 FF", list({v<quint16>(1), v<quint16>(2)}), {}, 6},
        {"empty array", DataType::uInt64Array, "0000", QVariantList(), {}, 2},
        {"sInt8", DataType::sInt8, "FF", v<qint8>(-1), {}, 1},
        {"string", DataType::string, "03 4100 4200 0000", v(QString("AB")), {}, 7},
        {"uInt128 from 15 bytes", DataType::uInt128, "000102030405060708090A0B0C0D0E", std::nullopt, Code::outOfBounds, 0},
        {"array count past the end", DataType::uInt16Array, "0300 0100 0200", std::nullopt, Code::outOfBounds, 6},
        {"array count 65535 with 2 bytes", DataType::uInt32Array, "FFFF 0100", std::nullopt, Code::outOfBounds, 2},
        {"uInt128Array", DataType::uInt128Array, "0100 000102030405060708090A0B0C0D0E0F EE", list({v(hex("000102030405060708090A0B0C0D0E0F"))}), {}, 18},
        {"invalid", DataType::invalid, "01", std::nullopt, Code::unreadableData, 0},
        {"arrayMask", DataType::arrayMask, "0000", std::nullopt, Code::unreadableData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the try so that the offset can be checked after an exception too.
        DataReader r(hex(c.bytes));
        try {
            const QVariant value = readPTPValue(r, c.type);
            ASSERT_TRUE(c.value);
            EXPECT_EQ(value, *c.value);
            // QVariant compares numbers of different types by value, so this check is needed to
            // catch a right number in the wrong type.
            EXPECT_EQ(value.metaType(), c.value->metaType());
        } catch (const DataReaderError& e) {
            EXPECT_FALSE(c.value);
            EXPECT_EQ(e.code(), c.error);
        }
        EXPECT_EQ(r.offset(), c.offsetAfter);
        // Skipping the value fails alike, or ends where the read did.
        DataReader skipped(hex(c.bytes));
        try {
            skipPTPValue(skipped, c.type);
            EXPECT_TRUE(c.value);
            EXPECT_EQ(skipped.offset(), c.offsetAfter);
        } catch (const DataReaderError& e) {
            EXPECT_FALSE(c.value);
            EXPECT_EQ(e.code(), c.error);
        }
    }
}

// The values reach into ranges where a wrong sign or width would show: 200 does not fit a signed
// byte, 4000000000 is beyond qint32 and 18000000000000000000 beyond qint64. The string contains
// U+1F600, which takes two UTF-16 units, so the count must be in units rather than characters.
TEST(PTPDataType, DecodingGivesBackWhatEncodingMade) {
    const std::pair<DataType, QVariant> values[] = {
        {DataType::sInt8, v<qint8>(-128)},
        {DataType::uInt8, v<quint8>(200)},
        {DataType::sInt16, v<qint16>(-300)},
        {DataType::uInt16, v<quint16>(65535)},
        {DataType::sInt32, v<qint32>(-70000)},
        {DataType::uInt32, v<quint32>(4000000000u)},
        {DataType::sInt64, v<qint64>(-5000000000)},
        {DataType::uInt64, v<quint64>(18000000000000000000u)},
        {DataType::uInt128, v(QByteArray(16, '\x7f'))},
        {DataType::sInt16Array, list({v<qint16>(-1), v<qint16>(2)})},
        {DataType::uInt128Array, list({v(QByteArray(16, '\1'))})},
        {DataType::string, v(QString::fromUtf16(u"Å\U0001F600z"))},
    };
    for (const auto& [type, value] : values) {
        SCOPED_TRACE(rawValue(type));
        const QByteArray bytes = encode(type, value);
        // The extra byte shows that the decoder stops at the end of the value; the offset must
        // equal the encoded size without it.
        DataReader r(bytes + hex("EE"));
        const QVariant back = readPTPValue(r, type);
        EXPECT_EQ(back, value);
        EXPECT_EQ(back.metaType(), value.metaType());
        EXPECT_EQ(r.offset(), bytes.size());
    }
}

TEST(PTPTypes, RawValuesCodesAndStorageIds) {
    EXPECT_EQ(platform::fromRawValue<MessageType>(4), MessageType::event);
    EXPECT_EQ(platform::fromRawValue<MessageType>(5), std::nullopt);
    // An array code is the element's code plus 0x4000: uInt128 is 0x000A and its array 0x400A.
    // Several entries sit just outside the valid ranges, so 0x000B, 0x3FFF and 0x400B must give
    // nothing.
    const std::pair<quint16, std::optional<DataType>> types[] = {
        {0x0000, DataType::invalid}, {0x000A, DataType::uInt128}, {0x000B, std::nullopt},
        {0x4000, DataType::arrayMask}, {0x4001, DataType::sInt8Array}, {0x400A, DataType::uInt128Array},
        {0x400B, std::nullopt}, {0x3FFF, std::nullopt}, {0xFFFF, DataType::string},
    };
    for (auto [raw, type] : types) EXPECT_EQ(platform::fromRawValue<DataType>(raw), type) << raw;

    // Descriptions pad to the width of the type, four digits for 16-bit codes and eight for 32-bit
    // handles.
    EXPECT_EQ(OperationCode(0x1001).description(), QString("0x1001"));
    EXPECT_EQ(ResponseCode(0x2a).description(), QString("0x002a"));
    EXPECT_EQ(ObjectHandle(0x2a).description(), QString("0x0000002a"));
    EXPECT_EQ(PTPResponseCodeOK, ResponseCode(0x2001));

    // The high 16 bits are the physical id and the low 16 the logical id, so 0x00020001 splits
    // into 2 and 1. The id with swapped values below must differ.
    const StorageId id(0x00020001);
    EXPECT_EQ(id.physicalId, 2);
    EXPECT_EQ(id.logicalId, 1);
    EXPECT_EQ(id, StorageId(0x00020001));
    EXPECT_NE(id, StorageId(0x00010002));
    EXPECT_EQ(id.description(), QString("Logical: 0x0001, Physical: 0x0002, Raw: 0x00020001"));
}

// The fixed part is 52 bytes of little-endian fields, then come four counted strings. 70170000 is
// 0x1770, a width of 6000, and A00F0000 is 0x0FA0, a height of 4000. A test below patches this by
// byte position, so adding or removing bytes near the front breaks it.
const char* const kObjectInfo =
    "01000200 0138 0100 00100000 0838 00020000 A0000000 78000000 70170000 A00F0000 18000000"
    "00000000 0000 00000000 00000000"
    "08 4900 4D00 4700 2E00 4A00 5000 4700 0000"  // IMG.JPG
    "05 3200 3000 3200 3400 0000"                 // 2024
    "00 00";                                      // no modification date, no keywords

TEST(PTPObjectInfo, DecodesDatasets) {
    // The two bytes after the keywords must be ignored.
    const auto info = ObjectInfo::fromData(hex(kObjectInfo) + hex("FFFF"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->storageId, StorageId(0x00020001));
    EXPECT_EQ(info->objectFormat, PTPFormatCodeEXIFJPEG);
    EXPECT_TRUE(info->isProtected);
    EXPECT_EQ(info->compressedSize, 4096u);
    EXPECT_EQ(info->thumbnailFormat, PTPFormatCodeJFIF);
    EXPECT_EQ(info->thumbnailCompressedSize, 512u);
    EXPECT_EQ(info->thumbnailSize, QSizeF(160, 120));
    EXPECT_EQ(info->imageSize, QSizeF(6000, 4000));
    EXPECT_EQ(info->imageBitDepth, 24u);
    // Zero in the parent, association and sequence fields reads as absent, and so does a string
    // count of 0 for the modification date and the keywords.
    EXPECT_EQ(info->parentObject, std::nullopt);
    EXPECT_EQ(info->associationType, std::nullopt);
    EXPECT_EQ(info->associationDescription, std::nullopt);
    EXPECT_EQ(info->sequenceNumber, std::nullopt);
    EXPECT_EQ(info->fileName, QString("IMG.JPG"));
    EXPECT_EQ(info->captureDate, QString("2024"));
    EXPECT_EQ(info->modificationDate, std::nullopt);
    EXPECT_EQ(info->keywords, std::nullopt);

    QByteArray noThumbHeight = hex(kObjectInfo);
    // The fields before it take 4 + 2 + 2 + 4 + 2 + 4 + 4 = 22 bytes. The width stays 160, so one
    // zero dimension is enough to drop the size, while the dataset still parses.
    noThumbHeight.replace(22, 4, hex("00000000"));  // ThumbPixHeight
    ASSERT_TRUE(ObjectInfo::fromData(noThumbHeight));
    EXPECT_EQ(ObjectInfo::fromData(noThumbHeight)->thumbnailSize, std::nullopt);

    QByteArray cutInsideKeywords = hex(kObjectInfo);
    // Takes off the keywords count of 0 and puts a count of 3 with a single unit in its place, so
    // 2 of the 6 announced bytes exist.
    cutInsideKeywords.chop(1);
    cutInsideKeywords += hex("03 4100");
    EXPECT_FALSE(ObjectInfo::fromData(cutInsideKeywords));
    // Every proper prefix must fail, even the one that lacks only the last count byte.
    for (qsizetype n = 0; n < hex(kObjectInfo).size(); ++n) EXPECT_FALSE(ObjectInfo::fromData(hex(kObjectInfo).left(n))) << n;
}

TEST(PTPMessage, ParametersAndReplies) {
    EXPECT_EQ(parameterData({1, 0x10000}), hex("01000000 00000100"));
    // An empty list gives no byte array rather than an empty one; the conversion to a
    // TWLPTPMessage below likewise leaves the parameters unset.
    EXPECT_EQ(parameterData({}), std::nullopt);

    const Message<OperationCode> command{MessageType::command, PTPOperationCodeGetObject, {7}, hex("AB")};
    // commandCheck() returns the error, so an empty result means that the message is accepted as a
    // command.
    EXPECT_EQ(commandCheck(command), std::nullopt);
    const TWLPTPMessage wire = command.toTWLPTPMessage();
    EXPECT_EQ(wire.type(), 1);
    EXPECT_EQ(wire.command(), 0x1009);
    EXPECT_EQ(wire.parameters(), QList<quint32>{7});
    EXPECT_EQ(wire.dataPhase(), hex("AB"));
    EXPECT_EQ((Message<OperationCode>{MessageType::command, PTPOperationCodeGetDeviceInfo, {}, {}}).toTWLPTPMessage().parameters(),
              std::nullopt);
    // The operation code is the same as in the accepted command; the message type alone causes the
    // refusal.
    const auto notCommand = commandCheck({MessageType::event, PTPOperationCodeGetObject, {}, {}});
    ASSERT_TRUE(notCommand);
    EXPECT_EQ(notCommand->code, rawValue(TWLErrorCode::InvalidInput));
    EXPECT_EQ(notCommand->domain, TWLError::domain());

    const TWLPTPMessage response(3, 0x2019, QList<quint32>{5, 6}, hex("CAFE"));
    const TWLPTPMessage event(4, 0x4002, QList<quint32>{1}, std::nullopt);
    const platform::Error transportError(TWLError::domain(), rawValue(TWLErrorCode::NotConnected));
    const Message<ResponseCode> expected{MessageType::response, PTPResponseCodeDeviceBusy, {5, 6}, hex("CAFE")};
    EXPECT_EQ(Message<ResponseCode>::fromResponse(response), expected);
    EXPECT_EQ(Message<ResponseCode>::fromResponse(event), std::nullopt);
    // Messages that compare equal must hash alike, or a hashed container could not find them.
    EXPECT_EQ(qHash(expected), qHash(Message<ResponseCode>(expected)));

    // An error from the transport keeps its code and hides even a usable response. Without one, a
    // reply that is not a response, or no reply at all, becomes GenericProtocolFailure. In each
    // row exactly one of response and error is set.
    const struct {
        const char* name;
        std::optional<TWLPTPMessage> reply;
        std::optional<platform::Error> error;
        std::optional<Message<ResponseCode>> response;
        int errorCode;
    } cases[] = {
        {"response", response, std::nullopt, expected, 0},
        {"transport error wins", response, transportError, std::nullopt, rawValue(TWLErrorCode::NotConnected)},
        {"error alone", std::nullopt, transportError, std::nullopt, rawValue(TWLErrorCode::NotConnected)},
        {"event reply", event, std::nullopt, std::nullopt, rawValue(TWLErrorCode::GenericProtocolFailure)},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, rawValue(TWLErrorCode::GenericProtocolFailure)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResponseResult result = responseResult(c.reply, c.error);
        EXPECT_EQ(result.response, c.response);
        EXPECT_EQ(result.error.has_value(), c.errorCode != 0);
        // EXPECT_EQ does not stop the test, so the error must be tested again before it is read.
        if (result.error) {
            EXPECT_EQ(result.error->code, c.errorCode);
        }
    }
}

using Values = QList<std::shared_ptr<BasicPTPPropertyValue>>;
// Each call makes its own object, so a and a2 below share no pointer and can be equal only by
// content.
std::shared_ptr<BasicPTPPropertyValue> value(QVariant value, DataType type) {
    return std::make_shared<BasicPTPPropertyValue>(std::move(value), type);
}

TEST(BasicPTPPropertyValue, EqualityAndSettableValueLists) {
    const auto a = value(v<quint16>(1), DataType::uInt16);
    const auto a2 = value(v<quint16>(1), DataType::uInt16);
    const auto b = value(v<quint16>(2), DataType::uInt16);
    const auto otherType = value(v<qint16>(1), DataType::sInt16);
    // encode() refuses a quint32 for uInt16, and a value in that state is not even equal to
    // itself.
    const auto broken = value(v<quint32>(1), DataType::uInt16);
    EXPECT_TRUE(a->isEqual(*a2));
    EXPECT_FALSE(a->isEqual(*b));
    // Both values encode to 01 00, so the data type has to be part of the comparison.
    EXPECT_FALSE(a->isEqual(*otherType));
    EXPECT_FALSE(broken->isEqual(*broken));

    // A list with an unencodable or null entry counts as different even from itself, so a caller
    // that looks for changes sees one whenever such an entry is present.
    const struct {
        const char* name;
        Values first, second;
        bool differ;
    } cases[] = {
        {"same values", {a, b}, {a2, b}, false},
        {"both empty", {}, {}, false},
        {"one value changed", {a, b}, {a, a2}, true},
        {"list grew", {a}, {a2, b}, true},
        {"list shrank", {a, b}, {a2}, true},
        {"emptied", {a}, {}, true},
        {"unencodable value", {broken}, {broken}, true},
        {"missing value", {a, nullptr}, {a, nullptr}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BasicPTPPropertyValue::listsDiffer(c.first, c.second), c.differ);
        // The answer must not depend on the order of the arguments.
        EXPECT_EQ(BasicPTPPropertyValue::listsDiffer(c.second, c.first), c.differ);
    }

    // One-byte values must print as numbers, not as characters: 42 would otherwise appear as an
    // asterisk.
    EXPECT_EQ(value(v<qint8>(-1), DataType::sInt8)->description(), QString("-1"));
    EXPECT_EQ(value(v<quint8>(42), DataType::uInt8)->description(), QString("42"));
    EXPECT_EQ(value(v(QString("Auto")), DataType::string)->description(), QString("Auto"));
    EXPECT_EQ(value(list({v<quint16>(1), v<quint16>(2)}), DataType::uInt16Array)->description(), QString("[1, 2]"));
}

}  // namespace
