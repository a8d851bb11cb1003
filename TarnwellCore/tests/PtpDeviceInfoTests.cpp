// DeviceInfo datasets: a literal fixture, then a table of datasets built
// field by field, among them every count that points past the bytes at hand.

#include "PtpTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include <gtest/gtest.h>

#include <QtEndian>
#include <functional>

using namespace TarnwellCore;

namespace {

// Checks how TWLPTPDeviceInfo turns a DeviceInfo dataset into an object and which input it
// refuses. The small builders make the little-endian integers, counted strings and counted code
// lists from which Fields assembles a valid dataset; each table row alters a fresh Fields, joins
// it with bytes() and compares the outcome. Later tests use an unaltered Fields for the support
// queries and the merging of vendor codes, and call the low-level readers with offsets and lengths
// of their own. Refusal shows as an empty result from the parser and as -1 from the readers.
QByteArray le16(quint16 v) {
    QByteArray b(2, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le32(quint32 v) {
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}
// A PTP string with its terminator.
QByteArray str(const QString& s) {
    // The count includes the terminator: "EOS R" has 5 units, so the count is 6 and the string
    // takes 1 + 6 * 2 = 13 bytes. An empty argument gives count 1 and a lone terminator, not the
    // single byte 00.
    QByteArray b(1, char(s.size() + 1));
    for (QChar c : s) b += le16(c.unicode());
    return b + le16(0);
}
// A count byte and exactly the given units.
QByteArray units(std::initializer_list<char16_t> us) {
    QByteArray b(1, char(us.size()));
    for (char16_t u : us) b += le16(u);
    return b;
}
// Code lists in this dataset carry a 32-bit count, so an empty list still takes four zero bytes.
QByteArray u16Array(const QList<quint16>& values) {
    QByteArray b = le32(quint32(values.size()));
    for (quint16 v : values) b += le16(v);
    return b;
}

// The members are raw bytes rather than numbers so that a row can put in a count that disagrees
// with what follows it.
struct Fields {
    QByteArray head = le16(100) + le32(6) + le16(100);
    QByteArray vendorDesc = str("microsoft.com: 1.0");
    QByteArray functionalMode = le16(0);
    QByteArray operations = u16Array({0x1001, 0x1002});
    QByteArray events = u16Array({0x4002});
    QByteArray properties = u16Array({0x5001, 0x5003});
    QByteArray captureFormats = u16Array({});
    QByteArray imageFormats = u16Array({0x3801});
    QByteArray manufacturer = str("Canon Inc.");
    QByteArray model = str("EOS R");
    QByteArray version = str("1-1.0.0");
    QByteArray serial = str("0123");

    // Joins the parts in wire order without padding. A part set to {} vanishes and the next one
    // moves up into its place, so a row that wants the data to end early must also clear the later
    // parts.
    QByteArray bytes() const {
        return head + vendorDesc + functionalMode + operations + events + properties + captureFormats + imageFormats +
               manufacturer + model + version + serial;
    }
};

TEST(TWLPTPDeviceInfo, DecodesALiteralDataset) {
    const QByteArray bytes = hex(
        "6400 06000000 6400 00 0000"      // versions, empty VendorExtensionDesc, FunctionalMode
        "02000000 0110 0210"              // operations 0x1001 0x1002
        "01000000 0240"                   // events 0x4002
        "01000000 0150"                   // properties 0x5001
        "00000000"                        // capture formats
        "01000000 0138"                   // image formats 0x3801
        "0A 43 00 61 00 6E 00 6F 00 6E 00 2E 00 49 00 6E 00 63 00 00 00"  // "Canon.Inc"
        "04 45 00 4F 00 53 00 00 00"      // "EOS"
        "02 31 00 00 00"                  // "1"
        "00"                              // no serial number
        "DEADBEEF");                      // ignored
    const auto info = TWLPTPDeviceInfo::fromDeviceInfoPayload(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->supportedOperations(), (QList<quint16>{0x1001, 0x1002}));
    EXPECT_EQ(info->supportedEventCodes(), (QList<quint16>{0x4002}));
    EXPECT_EQ(info->supportedPropertyCodes(), (QList<quint16>{0x5001}));
    EXPECT_EQ(info->supportedCaptureFormats(), QList<quint16>());
    EXPECT_EQ(info->supportedImageFormats(), (QList<quint16>{0x3801}));
    // The bytes spell "Canon.Inc", so the parser has to replace that spelling; "Nikon" in the
    // table below comes through as given.
    EXPECT_EQ(info->manufacturer(), QString("Canon Inc."));
    EXPECT_EQ(info->model(), QString("EOS"));
    EXPECT_EQ(info->version(), QString("1"));
    EXPECT_TRUE(info->serialNumber().isNull());

    // The last four bytes are the ignored ones, so the longest cut drops just the zero count of
    // the serial number. Even an empty string needs its count byte.
    for (qsizetype cut = 0; cut < bytes.size() - 4; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(TWLPTPDeviceInfo::fromDeviceInfoPayload(bytes.left(cut)));
    }
}

// Trailing members left out of a row keep these defaults, which match an unaltered Fields.
struct Case {
    const char* name;
    std::function<void(Fields&)> change;
    bool parses;
    QString manufacturer = "Canon Inc.";
    QString model = "EOS R";  // null: no text
    qsizetype operations = 2;
};

// At most one closing zero unit is taken off a string: {E, O, S, 0} and {E, O, S} both give "EOS",
// while {E, O, S, 0, 0} keeps one zero. Count 0 and a lone low surrogate give a null model without
// failing the dataset, whereas a lone terminator gives an empty one. A list of 2000 codes is
// accepted, and 2001 is refused even though all its bytes are there.
TEST(TWLPTPDeviceInfo, DatasetTable) {
    const Case cases[] = {
        {"plain", [](Fields&) {}, true},
        {"ends inside SerialNumber", [](Fields& f) { f.serial = str("0123").left(5); }, false},
        {"ends after the lists", [](Fields& f) { f.manufacturer = f.model = f.version = f.serial = {}; }, false},
        {"empty VendorExtensionDesc", [](Fields& f) { f.vendorDesc = hex("00"); }, true},
        {"model with terminator", [](Fields& f) { f.model = units({'E', 'O', 'S', 0}); }, true, QString("Canon Inc."),
         QString("EOS")},
        {"model without terminator", [](Fields& f) { f.model = units({'E', 'O', 'S'}); }, true, QString("Canon Inc."),
         QString("EOS")},
        {"model with two zero units", [](Fields& f) { f.model = units({'E', 'O', 'S', 0, 0}); }, true,
         QString("Canon Inc."), QString("EOS") + QChar(0)},
        {"model count 0", [](Fields& f) { f.model = hex("00"); }, true, QString("Canon Inc."), QString()},
        {"model of only a terminator", [](Fields& f) { f.model = units({0}); }, true, QString("Canon Inc."),
         QStringLiteral("")},
        {"undecodable model", [](Fields& f) { f.model = units({0xDC00, 0}); }, true, QString("Canon Inc."),
         QString()},
        {"Canon.Inc", [](Fields& f) { f.manufacturer = str("Canon.Inc"); }, true},
        {"other maker", [](Fields& f) { f.manufacturer = str("Nikon"); }, true, QString("Nikon")},
        {"2000 operations", [](Fields& f) { f.operations = u16Array(QList<quint16>(2000, 0x1001)); }, true,
         QString("Canon Inc."), QString("EOS R"), 2000},
        {"2001 operations", [](Fields& f) { f.operations = u16Array(QList<quint16>(2001, 0x1001)); }, false},
        {"count 2000 with 3998 bytes", [](Fields& f) {
             // 2000 codes need 4000 bytes and 3998 follow. The count itself is within the accepted
             // limit, so the two missing bytes must cause the refusal.
             f.operations = le32(2000) + QByteArray(3998, '\1');
             // Left in, the later parts would fill the gap and the count would no longer point
             // past the end.
             f.events = f.properties = f.captureFormats = f.imageFormats = {};
             f.manufacturer = f.model = f.version = f.serial = {};
         }, false},
        {"count 0xFFFFFFFF", [](Fields& f) { f.operations = le32(0xFFFFFFFF); }, false},
        {"event count past the end", [](Fields& f) {
             f.events = le32(3) + le16(0x4002);
             f.properties = f.captureFormats = f.imageFormats = {};
             f.manufacturer = f.model = f.version = f.serial = {};
         }, false},
        {"string count past the end", [](Fields& f) {
             // Count 255 asks for 510 bytes and only one unit follows.
             f.version = hex("FF 41 00");
             f.serial = {};
         }, false},
        {"VendorExtensionDesc count past the end", [](Fields& f) {
             f.vendorDesc = hex("FF");
             f.functionalMode = f.operations = f.events = f.properties = {};
             f.captureFormats = f.imageFormats = f.manufacturer = f.model = f.version = f.serial = {};
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fields f;
        c.change(f);
        const auto info = TWLPTPDeviceInfo::fromDeviceInfoPayload(f.bytes());
        // A wrong outcome ends the whole test here, so the rows after it do not run.
        ASSERT_EQ(bool(info), c.parses);
        if (!info) continue;
        EXPECT_EQ(info->manufacturer(), c.manufacturer);
        EXPECT_EQ(info->model(), c.model);
        // QString treats null and empty as equal, so the comparison above cannot tell count 0 from
        // a lone terminator; this one can.
        EXPECT_EQ(info->model().isNull(), c.model.isNull());
        EXPECT_EQ(info->supportedOperations().size(), c.operations);
        // The serial number comes last, so reading it correctly also shows that the altered part
        // was stepped over at its exact length.
        EXPECT_EQ(info->serialNumber(), QString("0123"));
    }
}

TEST(TWLPTPDeviceInfo, SupportChecksAndVendorCodes) {
    const auto info = TWLPTPDeviceInfo::fromDeviceInfoPayload(Fields().bytes());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->supportsOperation(4097));
    EXPECT_FALSE(info->supportsOperation(0x1003));
    EXPECT_TRUE(info->supportsProperty(0x5001));
    EXPECT_FALSE(info->supportsProperty(0x15001));  // not taken for 0x5001
    // 0x5001 is already in the dataset and 0xD101 comes twice; each must end up in the list once.
    info->updateWithSupportedVendorPropertyCodes({0x5001, 0xD101, 0xD101});
    QList<quint16> codes = info->supportedPropertyCodes();
    // Sorting leaves the order of the merged list open.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (QList<quint16>{0x5001, 0x5003, 0xD101}));
    EXPECT_EQ(info->ptpOperationCodes(), (QList<PTP::OperationCode>{PTPOperationCodeGetDeviceInfo, PTPOperationCodeOpenSession}));
    EXPECT_EQ(info->ptpEventCodes(), QList<PTP::EventCode>{PTPEventCodeObjectAdded});
    EXPECT_TRUE(info->description().endsWith(": EOS R (Version 1-1.0.0)"));
}

// The readers refuse ranges outside the data, whatever length the caller
// claims, and report Invalid Input when asked.
TEST(TWLPTPDeviceInfo, ReadersStayInsideTheData) {
    const auto info = TWLPTPDeviceInfo::fromDeviceInfoPayload(Fields().bytes());
    ASSERT_TRUE(info);
    const QByteArray data = hex("02000000 0100 0200");
    QByteArray out;
    platform::Error error;
    // A successful read returns the offset just behind it, so 4 bytes at 4 give 8, and zero bytes
    // at the very end are still in range. Both limits apply: 4 at 6 fails against the 8 real bytes
    // despite a claimed 100, and 4 at 2 fails against the claimed 4. The largest qint64 at offset
    // 1 would overflow if the two were simply added.
    const struct {
        qint64 length, offset, dataLength, result;
    } cases[] = {
        {4, 0, 8, 4},  {4, 4, 8, 8},   {1, 8, 8, -1}, {0, 8, 8, 8},          {4, 6, 100, -1},
        {1, -1, 8, -1}, {-1, 0, 8, -1}, {2, 0, -5, -1}, {4, 2, 4, -1}, {std::numeric_limits<qint64>::max(), 1, 8, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " at " << c.offset << " of " << c.dataLength);
        // A code left by an earlier refusal would otherwise fail the check for 0 on the next good
        // read.
        error = {};
        EXPECT_EQ(info->readFromData(data, &out, c.length, c.offset, c.dataLength, &error), c.result);
        EXPECT_EQ(error.code, c.result < 0 ? rawValue(TWLErrorCode::InvalidInput) : 0);
    }

    QList<quint64> values;
    EXPECT_EQ(info->readArrayOfUnsignedNumbersOfSize(2, data, &values, 0, data.size()), 8);
    EXPECT_EQ(values, (QList<quint64>{1, 2}));
    // One-byte elements take 01 and 00 and stop at 4 + 2 * 1 = 6. The list holds just these two,
    // so the reader replaces what the previous call left in it.
    EXPECT_EQ(info->readArrayOfUnsignedNumbersOfSize(1, data, &values, 0, data.size()), 6);
    EXPECT_EQ(values, (QList<quint64>{1, 0}));
    // Two elements of 4 bytes would end at 4 + 8 = 12, past the 8 bytes at hand.
    EXPECT_EQ(info->readArrayOfUnsignedNumbersOfSize(4, data, &values, 0, data.size(), &error), -1);
    EXPECT_EQ(info->readArrayOfUnsignedNumbersOfSize(8, data, &values, 0, data.size(), &error), -1);
    EXPECT_EQ(info->readArrayOfUnsignedNumbersOfSize(9, data, &values, 0, data.size(), &error), -1);
    EXPECT_EQ(info->readArrayOfUnsignedNumbersOfSize(2, data, &values, 0, 6, &error), -1);  // claimed length counts

    std::optional<QString> text;
    EXPECT_EQ(info->readUTF16StringFromData(hex("02 41 00 00 00"), &text, 0, 5), 5);
    EXPECT_EQ(text, QString("A"));
    EXPECT_EQ(info->readUTF16StringFromData(hex("02 41 00 00 00"), &text, 0, 4), -1);
}

}  // namespace
