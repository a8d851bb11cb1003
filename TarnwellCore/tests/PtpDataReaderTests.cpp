// The data reader against byte fixtures: integer widths and byte orders,
// bounds (negative and past-the-end offsets, overflowing lengths), PTP
// strings, the try and message forms, and the byte-buffer helpers.

#include "PtpTestSupport.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLDataReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace TarnwellCore;

namespace {

using Code = DataReaderError::Code;

// Byte fixtures written as hex text go through the readers, and both the result and the offset
// afterwards are checked, since the next read starts where the last one stopped. This helper turns
// a thrown reader error into its code, so failures can sit in tables beside successes; other
// exceptions pass through and fail the test. DataReader throws, its try forms return nothing, and
// TWLDataReader answers with zero or nothing. The writer tests then compare raw bytes and feed
// them back to the reader. Each table row gets a fresh reader or writer, so rows can't affect each
// other.
std::optional<Code> errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DataReaderError& e) {
        return e.code();
    }
    // An empty result equals no code, so a read that succeeds where it should fail makes the
    // expectation fail.
    return std::nullopt;
}

struct IntegerCase {
    const char* name;
    const char* bytes;
    // Results of differing widths are widened to one signed 64-bit type, which keeps -1 from a
    // signed byte distinct from 255 from an unsigned one.
    std::function<qint64(DataReader&)> read;
    qint64 value;
    qint64 offsetAfter;
};

// The same bytes give different numbers by order and sign: 01 02 is 1 + 2 * 256 = 513
// little-endian and 256 + 2 = 258 big-endian, and FE FF is 0xFFFE, which is -2 as a signed 16-bit
// value.
TEST(DataReader, IntegerReadsTakeWidthByteOrderAndSign) {
    const IntegerCase cases[] = {
        {"LE u16", "01 02", [](DataReader& r) { return r.readTwoByteLittleEndianInt<quint16>(); }, 0x0201, 2},
        {"BE u16", "01 02", [](DataReader& r) { return r.readTwoByteBigEndianUnsignedInt(); }, 0x0102, 2},
        {"LE u32", "01 00 00 00", [](DataReader& r) { return r.readFourByteLittleEndianInt<quint32>(); }, 1, 4},
        {"BE u32", "01 00 00 00", [](DataReader& r) { return r.readFourByteBigEndianUnsignedInt(); }, 16777216, 4},
        {"u8 FF", "FF", [](DataReader& r) { return r.readOneByteInt<quint8>(); }, 255, 1},
        {"s8 FF", "FF", [](DataReader& r) { return r.readOneByteInt<qint8>(); }, -1, 1},
        {"s16", "FE FF", [](DataReader& r) { return r.readTwoByteLittleEndianInt<qint16>(); }, -2, 2},
        {"s32", "00 00 00 80", [](DataReader& r) { return r.readFourByteLittleEndianInt<qint32>(); },
         std::numeric_limits<qint32>::min(), 4},
        {"u64", "08 07 06 05 04 03 02 01", [](DataReader& r) { return qint64(r.readEightByteLittleEndianInt<quint64>()); },
         0x0102030405060708, 8},
        {"s64", "FF FF FF FF FF FF FF FF", [](DataReader& r) { return r.readEightByteLittleEndianInt<qint64>(); }, -1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataReader r(hex(c.bytes));
        EXPECT_EQ(c.read(r), c.value);
        EXPECT_EQ(r.offset(), c.offsetAfter);
    }
}

TEST(DataReader, ShortReadFailsAndKeepsOffset) {
    DataReader r(hex("01 02 03"));
    // Four bytes are asked for and three are there. The bounds check must come before the offset
    // moves, or the two-byte read below wouldn't start at 01.
    EXPECT_EQ(errorOf([&] { r.readFourByteLittleEndianInt<quint32>(); }), Code::outOfBounds);
    EXPECT_EQ(r.offset(), 0);
    EXPECT_EQ(r.readTwoByteLittleEndianInt<quint16>(), 0x0201);
    EXPECT_EQ(r.offset(), 2);
    EXPECT_EQ(r.remaining(), 1);
    EXPECT_FALSE(r.isAtEnd());
    EXPECT_EQ(r.readData(1), hex("03"));
    EXPECT_TRUE(r.isAtEnd());
    EXPECT_EQ(r.readData(0), QByteArray());  // an empty read at the very end is fine
}

// Every read from a negative offset, or from past the end, is refused before
// any byte is touched; so are negative and overflowing lengths.
TEST(DataReader, ReadsOutsideTheBufferAreRefused) {
    // The zero-length read belongs here: it is allowed exactly at the end of the data, but not
    // beyond it or before the start.
    const std::pair<const char*, std::function<void(DataReader&)>> reads[] = {
        {"u8", [](DataReader& r) { r.readOneByteInt<quint8>(); }},
        {"s8", [](DataReader& r) { r.readOneByteInt<qint8>(); }},
        {"u16", [](DataReader& r) { r.readTwoByteLittleEndianInt<quint16>(); }},
        {"be16", [](DataReader& r) { r.readTwoByteBigEndianUnsignedInt(); }},
        {"u32", [](DataReader& r) { r.readFourByteLittleEndianInt<quint32>(); }},
        {"be32", [](DataReader& r) { r.readFourByteBigEndianUnsignedInt(); }},
        {"u64", [](DataReader& r) { r.readEightByteLittleEndianInt<quint64>(); }},
        {"data 0", [](DataReader& r) { r.readData(0); }},
        {"data 1", [](DataReader& r) { r.readData(1); }},
        {"string", [](DataReader& r) { r.readPTPString(); }},
    };
    // For eight bytes, 9 is the first offset past the end, as 8 is still the end itself. The
    // extreme values catch a bounds check that adds offset and width, because that sum overflows.
    const qint64 offsets[] = {-1, -8, std::numeric_limits<qint64>::min(), 9, 1000,
                              std::numeric_limits<qint64>::max()};
    for (qint64 offset : offsets) {
        for (const auto& [name, read] : reads) {
            SCOPED_TRACE(testing::Message() << name << " at " << offset);
            // Eight bytes are enough for the widest integer read, so the integer rows can fail
            // only because of the offset.
            DataReader r(hex("01 02 03 04 05 06 07 08"));
            // Setting the offset doesn't check or clamp it; the refusal comes with the read, which
            // leaves the bad offset in place.
            r.setOffset(offset);
            EXPECT_EQ(errorOf([&] { read(r); }), Code::outOfBounds);
            EXPECT_EQ(r.offset(), offset);
        }
    }

    DataReader r(hex("01 02 03 04"));
    r.setOffsetTo(9);
    EXPECT_TRUE(r.isAtEnd());
    // Past the end the remainder goes negative, 4 - 9 = -5, so callers can't treat it as an
    // unsigned size.
    EXPECT_EQ(r.remaining(), -5);
    r.setOffset(2);
    // Two bytes remain at offset 2, so 3 is the smallest length that is too long, and the maximum
    // would overflow if added to the offset.
    for (qint64 length : {qint64(-1), qint64(3), std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(errorOf([&] { r.readData(length); }), Code::outOfBounds);
        EXPECT_EQ(r.offset(), 2);
    }
    // The refused lengths did no harm: a read that ends exactly at the end still works.
    EXPECT_EQ(r.readData(2), hex("03 04"));
}

struct StringCase {
    const char* name;
    const char* bytes;
    std::optional<QString> text;  // none: the read throws `error`
    // Looked at only when no text is expected; rows with a text leave it at its default.
    Code error;
    // Checked after failures as well, because a failed string read may already have consumed
    // bytes.
    qint64 offsetAfter;
};

// The first byte counts 16-bit units, terminator included, so "AB" has count 3 and ends at 1 + 3 *
// 2 = 7, leaving the 99 unread. Zeros are stripped at both ends but kept inside. When the count
// asks for too much, only the count byte is consumed; a lone surrogate fails on decoding, after
// all its units were read, so the offset is 5.
TEST(DataReader, PTPStrings) {
    const StringCase cases[] = {
        {"count 0 is the empty text", "00 41 00", QString(""), {}, 1},
        {"AB with terminator", "03 41 00 42 00 00 00 99", QString("AB"), {}, 7},
        {"zero padding at both ends", "04 00 00 41 00 00 00 00 00", QString("A"), {}, 9},
        {"inner zero stays", "04 41 00 00 00 42 00 00 00", QString("A") + QChar(0) + "B", {}, 9},
        {"surrogate pair", "03 3D D8 00 DE 00 00", QString::fromUtf16(u"\U0001F600"), {}, 7},
        {"count past the end", "05 41 00 42 00", std::nullopt, Code::outOfBounds, 1},
        {"no count byte", "", std::nullopt, Code::outOfBounds, 0},
        {"lone surrogate", "02 00 D8 00 00", std::nullopt, Code::unreadableData, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataReader r(hex(c.bytes));
        if (c.text) {
            EXPECT_EQ(r.readPTPString(), *c.text);
        } else {
            EXPECT_EQ(errorOf([&] { r.readPTPString(); }), c.error);
        }
        EXPECT_EQ(r.offset(), c.offsetAfter);
    }
}

// The try forms turn a failure into an empty optional but keep the throwing forms' effect on the
// offset. The message forms have no error to show: integers become 0, which can't be told from a
// real zero, while data and strings become empty optionals.
TEST(DataReader, TryAndMessageFormsYieldNothingAndMoveLikeTheirTwins) {
    DataReader r(hex("05 41 00"));
    EXPECT_EQ(r.tryReadPTPString(), std::nullopt);
    EXPECT_EQ(r.offset(), 1);  // as the throwing read left it
    // Only two bytes remain after the count, so this yields nothing, and it must not move, or the
    // next read couldn't fetch both.
    EXPECT_EQ(r.tryReadData(3), std::nullopt);
    EXPECT_EQ(r.tryReadData(2), hex("41 00"));
    EXPECT_EQ(r.tryReadOneByteUnsignedInt(), std::nullopt);
    EXPECT_EQ(r.tryReadFourByteLittleEndianUnsignedInt(), std::nullopt);

    TWLDataReader m(hex("FF 02 00 00 00"));
    EXPECT_EQ(m.readOneByteSignedInt(), -1);
    EXPECT_EQ(m.readFourByteLittleEndianUnsignedInt(), 2u);
    EXPECT_TRUE(m.isAtEnd());
    // The data is used up here, so the zeros that follow stand for failed reads.
    EXPECT_EQ(m.readOneByteSignedInt(), 0);
    EXPECT_EQ(m.readOneByteUnsignedInt(), 0);
    EXPECT_EQ(m.readFourByteLittleEndianUnsignedInt(), 0u);
    EXPECT_EQ(m.readDataOfLength(1), std::nullopt);
    // A zero-length read at the end succeeds with empty data, which is different from the empty
    // optional one line earlier.
    EXPECT_EQ(m.readDataOfLength(0), QByteArray());
    EXPECT_EQ(m.readPTPString(), std::nullopt);
    // A negative offset is kept as set, and the message forms answer without throwing or moving
    // it.
    m.setOffset(-3);
    EXPECT_EQ(m.readOneByteUnsignedInt(), 0);
    EXPECT_EQ(m.readDataOfLength(2), std::nullopt);
    EXPECT_EQ(m.offset(), -3);
}

// Expected bytes are given as lower-case hex in the order they are written: 0x0102 becomes 0201. A
// non-empty PTP string gets a count that includes its terminator, 03 for two characters, while an
// empty one is the single byte 00 with no terminator.
TEST(DataWriter, WritesWhatTheReaderReads) {
    struct Case {
        const char* name;
        std::function<void(DataWriter&)> write;
        const char* hex;
    };
    const QList<Case> cases = {
        {"integers, little-endian", [](DataWriter& w) { w.writeU8(0x81).writeU16(0x0102).writeU32(0x03040506).writeU64(7); },
         "81020106050403" "0700000000000000"},
        {"signed integers", [](DataWriter& w) { w.writeLittleEndian<qint16>(-2).writeLittleEndian<qint32>(-1); },
         "feff" "ffffffff"},
        {"PTP string with terminator", [](DataWriter& w) { w.writePTPString(QStringLiteral("Aé")); }, "03" "4100" "e900" "0000"},
        {"empty PTP string", [](DataWriter& w) { w.writePTPString(QString()); }, "00"},
        {"UTF-16 without count", [](DataWriter& w) { w.writeUtf16LittleEndian(QStringLiteral("ab"), false); }, "61006200"},
        {"u16-counted array", [](DataWriter& w) {
             // The template argument sets only the width of the count; the callback decides how
             // each element is written, here four bytes after a two-byte count.
             w.writeArray<quint16>(QList<quint32>{1, 2}, [](DataWriter& e, quint32 v) { e.writeU32(v); });
         }, "0200" "01000000" "02000000"},
        {"values without count", [](DataWriter& w) { w.writeU32Values({9, 10}); }, "09000000" "0a000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataWriter w;
        c.write(w);
        EXPECT_EQ(w.data().toHex(), QByteArray(c.hex));
    }
    // What the writer puts, the reader gets back.
    DataWriter w;
    w.writeU16(0xBEEF).writePTPString(QStringLiteral("Tarnwell")).writeU64(~quint64(0));
    // The reader has to repeat the writer's order and widths, as the bytes carry no type
    // information. The final end check shows that nothing extra was written.
    DataReader r(w.take());
    EXPECT_EQ(r.readTwoByteLittleEndianInt<quint16>(), 0xBEEF);
    EXPECT_EQ(r.readPTPString(), QStringLiteral("Tarnwell"));
    EXPECT_EQ(r.readEightByteLittleEndianInt<quint64>(), ~quint64(0));
    EXPECT_TRUE(r.isAtEnd());
}

TEST(DataExtensions, HexUuidAndSplit) {
    // A space separates groups of four bytes, and none trails after a full group, as the four-byte
    // case shows.
    EXPECT_EQ(hexDescription(hex("00 01 02 03 04")), QString("00010203 04"));
    EXPECT_EQ(hexDescription(hex("00 01 02 03")), QString("00010203"));
    EXPECT_EQ(hexDescription(QByteArray()), QString(""));

    // A UUID needs 16 bytes. One fewer gives nothing, while bytes after the sixteenth are ignored,
    // as with the twenty below, and the order stays as stored.
    EXPECT_EQ(uuidFromData(QByteArray(15, 'x')), std::nullopt);
    const QByteArray twenty = hex("00112233 44556677 8899AABB CCDDEEFF 01020304");
    EXPECT_EQ(uuidFromData(twenty), QUuid("{00112233-4455-6677-8899-aabbccddeeff}"));

    const QByteArray sep = hex("0D 0A");
    // A separator at the very start or end makes no empty piece, but two in a row inside the data
    // do. Empty input gives one empty piece, whereas input that is just a separator gives none.
    const struct {
        QByteArray data;
        QList<QByteArray> pieces;
    } cases[] = {
        {sep + "A" + sep + "B" + sep + sep + "C" + sep, {"A", "B", "", "C"}},
        {QByteArray(), {QByteArray()}},
        {"AB", {"AB"}},
        {"A" + sep + "B", {"A", "B"}},
        {sep, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.toHex().toStdString());
        EXPECT_EQ(splitData(c.data, sep), c.pieces);
    }
}

}  // namespace
