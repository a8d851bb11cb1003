// TIFF/EXIF header walking and CR3 box walking on fixtures built byte by byte.

#include "ImageFixtures.h"

#include "TarnwellCore/UtilityHelpers/CR3Parser.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace TarnwellCore;
using fixtures::Tiff;
namespace K = ImagePropertyKeys;
using Desc = TWLRAWImageDescription;

namespace {

// Gives a view into the array's own bytes, so the array must outlive the pointer and not be
// resized meanwhile.
const auto* u(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// A CR2: IFD0 a JPEG preview with an EXIF IFD; IFD1 empty of images (left
// out); IFD2 the RAW IFD with its strips.
QByteArray cr2(bool bigEndian) {
    Tiff t(bigEndian);
    // IFD0 starts at 16 to leave bytes 8 to 15 for the CR2 marker and the offset of the RAW IFD,
    // 400.
    t.header(16);
    t.put8(8, 'C');
    t.put8(9, 'R');
    t.put8(10, 2);
    t.put32(12, 400);
    // Entries are tag, type, count and value or offset. This IFD describes a 6000x4000 picture
    // with compression 6 (JPEG), stored at 0x2000 with length 0x1000, and links to the next IFD at
    // 200.
    t.ifd(16, {{256, 3, 1, 6000}, {257, 3, 1, 4000}, {259, 3, 1, 6}, {271, 2, 6, 600}, {272, 2, 13, 620},
               {273, 4, 1, 0x2000}, {274, 3, 1, 8}, {279, 4, 1, 0x1000}, {306, 2, 20, 640}, {34665, 4, 1, 300}},
          200);
    // Holds a compression tag but neither size nor strips, so it describes no picture; it still
    // has to be walked, as it links on to the IFD at 400.
    t.ifd(200, {{259, 3, 1, 6}}, 400);
    t.ifd(300, {{34855, 3, 1, 800}, {33437, 5, 1, 700}, {36867, 2, 20, 660}});
    t.ifd(400, {{256, 4, 1, 6024}, {257, 4, 1, 4020}, {259, 3, 1, 6}, {273, 4, 1, 0x4000}, {279, 4, 1, 0x800}});
    t.putText(600, "Canon");
    t.putText(620, "Canon EOS R6");
    t.putText(640, "2024:01:02 03:04:05");
    t.putText(660, "2024:05:06 07:08:09");
    // Numerator and denominator of the f-number the EXIF IFD points to: 28 / 10 = 2.8.
    t.put32(700, 28);
    t.put32(704, 10);
    // Pads the file so both strips lie inside it: the later one ends at 0x4000 + 0x800 = 0x4800,
    // below 0x5000.
    t.bytes.resize(0x5000, '\0');
    return t.bytes;
}

}  // namespace

// Each input breaks one condition: too few bytes, none at all, a first byte that spoils the byte
// order mark, and a valid mark followed by a zero magic number in a buffer that is long enough.
TEST(RAWHeaders, RefusesShortOrUnorderedData) {
    EXPECT_FALSE(Desc::imageDescriptionsInRAWHeaders(QByteArray(15, 'I')));
    EXPECT_FALSE(Desc::imageDescriptionsInRAWHeaders(QByteArray()));
    QByteArray notTiff = cr2(false);
    notTiff[0] = 'X';
    EXPECT_FALSE(Desc::imageDescriptionsInRAWHeaders(notTiff));
    QByteArray noMagic(32, '\0');
    noMagic[0] = noMagic[1] = 'I';
    EXPECT_FALSE(Desc::imageDescriptionsInRAWHeaders(noMagic));
}

TEST(RAWHeaders, CanonCR2InBothByteOrders) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        const auto list = Desc::imageDescriptionsInRAWHeaders(cr2(bigEndian));
        ASSERT_TRUE(list);
        // Three IFDs are chained, but the middle one has no picture and is left out, so the
        // preview is at index 0 and the RAW at 1.
        ASSERT_EQ(list->size(), 2);
        const Desc& preview = list->at(0);
        EXPECT_TRUE(preview.isValidImage);
        EXPECT_TRUE(preview.isStandardJPEG);
        EXPECT_FALSE(preview.isRAWImage);
        EXPECT_EQ(preview.imageSize, QSizeF(6000, 4000));
        EXPECT_EQ(preview.sourceDataRange, (TWLByteRange{0x2000, 0x1000}));
        EXPECT_EQ(preview.orientation, 8u);
        ASSERT_TRUE(preview.additionalMetadata);
        const QVariantMap& m = *preview.additionalMetadata;
        EXPECT_EQ(m.value(K::Orientation).toInt(), 8);
        const QVariantMap exif = m.value(K::ExifDictionary).toMap();
        EXPECT_EQ(exif.value(K::ExifISOSpeedRatings).toList(), QVariantList{800});
        EXPECT_DOUBLE_EQ(exif.value(K::ExifFNumber).toDouble(), 2.8);
        // Both IFDs carry a date. The expected one is the text from tag 306 in IFD0, not the
        // 2024:05:06 from tag 36867 in the EXIF IFD.
        EXPECT_EQ(exif.value(K::ExifDateTimeOriginal).toString(), "2024:01:02 03:04:05");
        EXPECT_EQ(m.value(K::TIFFDictionary).toMap().value(K::TIFFModel).toString(), "Canon EOS R6");
        const Desc& raw = list->at(1);
        EXPECT_TRUE(raw.isRAWImage);
        EXPECT_EQ(raw.sourceDataRange, (TWLByteRange{0x4000, 0x800}));
        // The JPEG flag is 1 for the RAW entry too, since its compression is also 6. Orientation
        // is 0 because that IFD has no tag 274, and the location is in decimal: 0x4000 = 16384,
        // 0x800 = 2048.
        EXPECT_EQ(raw.description(),
                  "TWLRAWImageDescription: Image size 6024x4020, orientation: 0, JPEG?: 1, location: {16384, 2048}");
    }
}

TEST(RAWHeaders, OlympusHeadersWithoutMagicNumber) {
    for (bool bigEndian : {false, true}) {
        Tiff t(bigEndian);
        t.header(8, bigEndian ? uint16_t(0x4F52) : uint16_t(0x4F52));  // "RO" little-endian, "OR" big-endian
        // There is no compression tag here, yet size and strip are enough for the IFD to be
        // listed. The strip runs from 100 to 110, inside the 200-byte buffer.
        t.ifd(8, {{256, 3, 1, 100}, {257, 3, 1, 50}, {273, 4, 1, 100}, {279, 4, 1, 10}});
        t.bytes.resize(200, '\0');
        const auto list = Desc::imageDescriptionsInRAWHeaders(t.bytes);
        ASSERT_TRUE(list) << bigEndian;
        EXPECT_EQ(list->size(), 1);
    }
}

TEST(RAWHeaders, PanasonicRW2ReadsTheExifBlockInside) {
    Tiff inner;
    inner.header(8);
    inner.ifd(8, {{256, 3, 1, 320}, {257, 3, 1, 240}, {259, 3, 1, 6}, {273, 4, 1, 64}, {279, 4, 1, 32}});
    inner.bytes.resize(128, '\0');
    // The inner TIFF starts after 4 + 60 + 6 = 70 bytes. Lengths are passed explicitly because the
    // literals contain zero bytes, which would otherwise cut them short.
    QByteArray rw2 = QByteArray("IIU\0", 4) + QByteArray(60, '\x11') + QByteArray("Exif\0\0", 6) + inner.bytes;
    const auto list = Desc::imageDescriptionsInRAWHeaders(rw2);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    // The range stays relative to the inner TIFF header: 64 here is byte 134 of the whole buffer.
    EXPECT_EQ(list->at(0).sourceDataRange, (TWLByteRange{64, 32}));
    // The same start without an Exif block inside yields nothing.
    EXPECT_FALSE(Desc::imageDescriptionsInRAWHeaders(QByteArray("IIU\0", 4) + QByteArray(60, '\x11')));
}

TEST(RAWHeaders, CyclicChainsEnd) {
    // IFD chain 8 -> 100 -> 8, and an EXIF block whose IFD points to itself.
    Tiff t;
    t.header(8);
    t.ifd(8, {{256, 3, 1, 10}, {257, 3, 1, 10}, {273, 4, 1, 300}, {279, 4, 1, 5}}, 100);
    t.ifd(100, {{256, 3, 1, 20}, {257, 3, 1, 20}, {273, 4, 1, 300}, {279, 4, 1, 5}}, 8);
    t.bytes.resize(400, '\0');
    const auto list = Desc::imageDescriptionsInRAWHeaders(t.bytes);
    ASSERT_TRUE(list);
    // Each IFD is read once and the link back to 8 ends the walk, so the loop neither hangs nor
    // repeats a picture.
    EXPECT_EQ(list->size(), 2);

    Tiff e;
    e.header(8);
    // The next-IFD link points at this IFD itself; the orientation must still come out.
    e.ifd(8, {{274, 3, 1, 3}}, 8);
    e.bytes.resize(64, '\0');
    const auto m = Desc::metadataInEXIFHeader(e.bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value(K::Orientation).toInt(), 3);
}

TEST(IFDEntries, ValuesByType) {
    struct Case {
        const char* name;
        bool bigEndian;
        uint16_t type;
        uint32_t field;      // as written in the header's order
        uint32_t num, den;   // at offset 40 when rational
        int64_t integer;
        double floating;
    };
    // Integer values of rationals drop the fraction: 10/4 gives 2 next to 2.5, and 1/250 gives 0
    // next to 0.004. A zero denominator gives 0 for both. The rational at 44 would need bytes up
    // to 52 of a 48-byte buffer and gives 0 too. The byte case ignores the header's order: 01 02
    // 03 04 reads as 0x04030201.
    const Case cases[] = {
        {"short LE", false, 3, 6, 0, 0, 6, 6},
        {"short BE", true, 3, 6, 0, 0, 6, 6},
        {"sshort", false, 8, 0xFFFE, 0, 0, -2, -2},
        {"slong", true, 9, 0xFFFFFFFD, 0, 0, -3, -3},
        {"rational 1/250", false, 5, 40, 1, 250, 0, 0.004},
        {"srational -1/3", true, 10, 40, uint32_t(-1), 3, 0, -1.0 / 3},
        {"rational 10/4", false, 5, 40, 10, 4, 2, 2.5},
        {"rational past the end", false, 5, 44, 1, 2, 0, 0},
        {"rational denominator 0", false, 5, 40, 7, 0, 0, 0},
        {"byte read LSB first", true, 1, 0x01020304, 0, 0, 0x04030201, 0x04030201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tiff t(c.bigEndian);
        t.ifd(0, {{1, c.type, 1, c.field}});
        t.put32(40, c.num);
        t.put32(44, c.den);
        // Ends the buffer right behind the rational at 40, so one starting at 44 is cut in half.
        t.bytes.resize(48);
        // The first entry follows the two-byte count, hence + 2. Offsets in the entry are resolved
        // against the buffer start and checked against its length.
        const IFDEntry entry(u(t.bytes) + 2, c.bigEndian, u(t.bytes), uint64_t(t.bytes.size()));
        EXPECT_EQ(entry.integerValue, c.integer);
        EXPECT_NEAR(entry.floatValue, c.floating, 1e-12);
    }
}

TEST(IFDEntries, CountBeyondTheBufferStopsAtTheLastWholeEntry) {
    Tiff t;
    t.ifd(0, {{256, 3, 1, 1}, {257, 3, 1, 2}, {258, 3, 1, 3}});
    // The count still says three, but 20 bytes hold the count, one 12-byte entry and half of the
    // second, so one entry is returned.
    t.bytes.resize(2 + 12 + 6);
    const auto entries = Desc::entriesInIFDAtOffset(0, u(t.bytes), uint64_t(t.bytes.size()), false);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);
    // An IFD offset beyond the data gives no value, unlike a truncated IFD, which gives the
    // entries that fit.
    EXPECT_FALSE(Desc::entriesInIFDAtOffset(100, u(t.bytes), uint64_t(t.bytes.size()), false));
}

TEST(ExifBlocks, OrientationIsoAndDates) {
    Tiff t;
    t.header(8);
    // Holds tags 306 and 36867 side by side, with different dates, and points to an EXIF IFD at
    // 100 for the ISO value.
    t.ifd(8, {{274, 3, 1, 6}, {306, 2, 20, 200}, {36867, 2, 20, 230}, {34665, 4, 1, 100}});
    t.ifd(100, {{34855, 3, 1, 200}});
    t.putText(200, "2020:01:01 00:00:00");
    t.putText(230, "2021:02:02 02:02:02");
    t.bytes.resize(300, '\0');
    // IFD0 is a metadata entry; its EXIF IFD is read through the pointer.
    const auto m = Desc::metadataInEXIFHeader(t.bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value(K::Orientation).toInt(), 6);
    const QVariantMap exif = m->value(K::ExifDictionary).toMap();
    EXPECT_EQ(exif.value(K::ExifISOSpeedRatings).toList(), QVariantList{200});
    // Where both dates sit in one IFD, the text of tag 36867 is expected, and it fills the
    // digitized date as well.
    EXPECT_EQ(exif.value(K::ExifDateTimeOriginal).toString(), "2021:02:02 02:02:02");
    EXPECT_EQ(exif.value(K::ExifDateTimeDigitized).toString(), "2021:02:02 02:02:02");

    Tiff none;
    none.header(8);
    // Orientation 0 is outside the EXIF range of 1 to 8, so the key is left out, while the ISO
    // value still makes a result.
    none.ifd(8, {{274, 3, 1, 0}, {34855, 3, 1, 100}});
    none.bytes.resize(64, '\0');
    const auto n = Desc::metadataInEXIFHeader(none.bytes);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->contains(K::Orientation));
    // Four bytes hold the byte order and magic number but no offset to a first IFD.
    EXPECT_FALSE(Desc::metadataInEXIFHeader(QByteArray("II*\0", 4)));
}

TEST(ExifBlocks, TextsMustEndInsideTheBuffer) {
    Tiff t;
    t.header(8);
    // The make is four letters plus the closing zero, count 5. The model claims 100 bytes from
    // offset 60, more than its text supplies.
    t.ifd(8, {{271, 2, 5, 40}, {272, 2, 100, 60}});
    t.putText(40, "Make");
    // Written without a closing zero, and the buffer is not padded afterwards as in the other
    // tests, since padding zeros would end the text. The model must be left out and the make kept.
    t.putBytes(60, "no terminator");
    const auto m = Desc::metadataInEXIFHeader(t.bytes);
    ASSERT_TRUE(m);
    const QVariantMap tiff = m->value(K::TIFFDictionary).toMap();
    EXPECT_EQ(tiff.value(K::TIFFMake).toString(), "Make");
    EXPECT_FALSE(tiff.contains(K::TIFFModel));
}

TEST(MakerNotes, FujifilmCanonAndOlympus) {
    // A RAW IFD whose EXIF IFD points at a maker note at 0x500.
    auto withNote = [](const std::function<void(Tiff&)>& note, bool size) {
        Tiff t;
        t.header(8);
        std::vector<Tiff::Entry> entries{{34665, 4, 1, 100}};
        if (size) entries.insert(entries.end(), {{256, 3, 1, 10}, {257, 3, 1, 10}});
        t.ifd(8, entries);
        t.ifd(100, {{37500, 7, 64, 0x500}, {34855, 3, 1, 100}});
        note(t);
        t.bytes.resize(0x800, '\0');
        return Desc::imageDescriptionsInRAWHeaders(t.bytes);
    };
    const auto fuji = withNote([](Tiff& t) {
        // The signature takes eight bytes and the note's IFD begins at 12 from the note's start.
        t.putBytes(0x500, "FUJIFILM");
        t.ifd(0x500 + 12, {{0x1431, 4, 1, 4}});  // offsets relative to the note, little-endian
    }, false);
    ASSERT_TRUE(fuji && fuji->size() == 1);
    EXPECT_TRUE(fuji->at(0).isMetadataOnly);
    EXPECT_EQ(fuji->at(0).additionalMetadata->value(K::IPTCDictionary).toMap().value(K::IPTCStarRating).toInt(), 4);

    // This note has no signature: its IFD begins at the first byte, and tag 8 supplies the image
    // serial number.
    const auto canon = withNote([](Tiff& t) { t.ifd(0x500, {{8, 4, 1, 1234567}}); }, false);
    ASSERT_TRUE(canon && canon->size() == 1);
    EXPECT_EQ(canon->at(0)
                  .additionalMetadata->value(K::MakerCanonDictionary)
                  .toMap()
                  .value(K::MakerCanonImageSerialNumber)
                  .toInt(),
              1234567);

    const auto olympus = withNote([](Tiff& t) {
        t.putBytes(0x500, "OLYMPUS");
        // Tag 0x2020 points to a nested IFD at 0x40 from the note's start, which is 0x540 in the
        // file.
        t.ifd(0x500 + 12, {{0x2020, 13, 1, 0x40}});
        t.ifd(0x500 + 0x40, {{256, 4, 1, 1}, {257, 4, 1, 0x1000}, {258, 4, 1, 0x2000}});
    }, false);
    ASSERT_TRUE(olympus && olympus->size() == 1);
    EXPECT_TRUE(olympus->at(0).isStandardJPEG);
    EXPECT_FALSE(olympus->at(0).isValidImage);
    // In the nested IFD, tags 257 and 258 are read as start and length, not as TIFF height and
    // bits per sample. The start counts from the note: 0x500 + 0x1000 = 0x1500. The range is
    // reported even though the buffer ends at 0x800.
    EXPECT_EQ(olympus->at(0).sourceDataRange, (TWLByteRange{0x1500, 0x2000}));
}

TEST(JPEGHeaders, ExifAfterApp0AndApp1Bounds) {
    Tiff exif;
    exif.header(8);
    exif.ifd(8, {{274, 3, 1, 6}, {271, 2, 6, 40}});
    exif.putText(40, "Maker");
    exif.bytes.resize(60, '\0');
    // A segment length counts its own two bytes, so 16 means 14 bytes of filler.
    const QByteArray app0 = QByteArray("\xFF\xD8\xFF\xE0", 4) + fixtures::be16(16) + QByteArray(14, 'J');
    // The length covers 2 bytes for itself, 6 for the Exif mark and the 60-byte TIFF block, 68 in
    // all.
    const QByteArray app1 = QByteArray("\xFF\xE1", 2) + fixtures::be16(uint16_t(8 + exif.bytes.size())) +
                            QByteArray("Exif\0\0", 6) + exif.bytes;
    // These bytes hold no picture, so the values can come from the EXIF block alone, found by
    // stepping over APP0.
    const auto m = Desc::metadataInJPEGHeader(app0 + app1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value(K::Orientation).toInt(), 6);
    EXPECT_EQ(m->value(K::TIFFDictionary).toMap().value(K::TIFFMake).toString(), "Maker");

    // An APP1 segment that ends past the data: the decoder's properties alone (none here).
    EXPECT_FALSE(Desc::metadataInJPEGHeader(app0 + app1.left(app1.size() - 10)));

    // A real JPEG with APP1 first: EXIF values merged over the decoder's size.
    const QByteArray picture = fixtures::jpeg(64, 48);
    // Splices the segment in right behind the two-byte start marker; the rest of the picture
    // follows unchanged and still decodes.
    const QByteArray withExif = picture.left(2) + QByteArray("\xFF\xE1", 2) +
                                fixtures::be16(uint16_t(8 + exif.bytes.size())) + QByteArray("Exif\0\0", 6) +
                                exif.bytes + picture.mid(2);
    const auto p = Desc::metadataInJPEGHeader(withExif);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value(K::PixelWidth).toInt(), 64);
    EXPECT_EQ(p->value(K::Orientation).toInt(), 6);
}

// The first dictionary wins, and the merge goes one level into nested ones: "a" keeps 1 over 0,
// while "b" and "c" are added. If either side is missing or empty, the other comes back unchanged.
TEST(Dictionaries, ShallowMerge) {
    const QVariantMap a{{"{Exif}", QVariantMap{{"a", 1}}}};
    const QVariantMap b{{"{Exif}", QVariantMap{{"a", 0}, {"b", 2}}}, {"c", 3}};
    const QVariantMap expected{{"{Exif}", QVariantMap{{"a", 1}, {"b", 2}}}, {"c", 3}};
    EXPECT_EQ(Desc::shallowMergeDictionary(a, b), expected);
    EXPECT_EQ(Desc::shallowMergeDictionary(std::nullopt, b), b);
    EXPECT_EQ(Desc::shallowMergeDictionary(a, QVariantMap{}), a);
}

TEST(ExifHelpers, OrientationsAndDates) {
    EXPECT_EQ(TWLExifHelpers::universalOrientationFromExifRotation(1), TWLUniversalOrientation::Landscape);
    EXPECT_EQ(TWLExifHelpers::universalOrientationFromExifRotation(6), TWLUniversalOrientation::PortraitRotatedRight);
    // Rotation 5 is a mirrored orientation and falls back to landscape.
    EXPECT_EQ(TWLExifHelpers::universalOrientationFromExifRotation(5), TWLUniversalOrientation::Landscape);
    EXPECT_EQ(TWLExifHelpers::exifRotationFromUniversalOrientation(0), 1);
    // The two mappings are separate value sets: 3 becomes rotation 1, and 4 becomes rotation 3.
    EXPECT_EQ(TWLExifHelpers::exifRotationFromUniversalOrientation(3), 1);
    EXPECT_EQ(TWLExifHelpers::exifRotationFromUniversalOrientation(4), 3);
    const auto date = TWLExifHelpers::dateFromExifDateString("2024:03:04 05:06:07");
    ASSERT_TRUE(date);
    // EXIF dates carry no time zone, so the text is taken as local time. Comparing in local time
    // makes the check hold in whichever zone the test runs.
    EXPECT_EQ(date->toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), "2024-03-04 05:06:07");
    EXPECT_FALSE(TWLExifHelpers::dateFromExifDateString("yesterday"));
    // Keeps the digits of the local clock but labels them UTC, so this is not the current instant
    // converted to UTC.
    const QDateTime transposed = TWLExifHelpers::nowTransposedToGMTZero();
    EXPECT_EQ(transposed.timeSpec(), Qt::UTC);
    EXPECT_LE(std::abs(transposed.toString("HHmm").toInt() - QDateTime::currentDateTime().toString("HHmm").toInt()), 1);
}

// CR3

TEST(CR3, WholeFileGivesAllFour) {
    const auto cr3 = fixtures::makeCR3(fixtures::jpeg(160, 120), fixtures::jpeg(1620, 1080, Qt::green),
                                       fixtures::jpeg(600, 400, Qt::yellow));
    const auto r = CR3Parser::extractPreviewAndThumbnail(cr3.bytes);
    ASSERT_TRUE(r);
    // The pictures must come out byte for byte as they went in, not re-encoded.
    EXPECT_EQ(r->value("thumb").toByteArray(), cr3.thumb);
    EXPECT_EQ(r->value("preview").toByteArray(), cr3.preview);
    EXPECT_EQ(r->value("largePreview").toByteArray(), cr3.large);
    const QVariantMap m = r->value("metadata").toMap();
    EXPECT_EQ(m.value(K::TIFFDictionary).toMap().value(K::TIFFModel).toString(), "Canon EOS R5");
    const QVariantMap exif = m.value(K::ExifDictionary).toMap();
    EXPECT_EQ(exif.value(K::ExifISOSpeedRatings).toList(), QVariantList{400});
    EXPECT_DOUBLE_EQ(exif.value(K::ExifExposureTime).toDouble(), 0.004);
}

TEST(CR3, PrefixAndDamagedInputs) {
    // Far longer than the 100000-byte prefix read below, so the large preview can't be complete
    // there.
    const QByteArray large(300000, '\xAB');
    const auto cr3 = fixtures::makeCR3(fixtures::jpeg(160, 120), fixtures::jpeg(320, 240), large);
    // Makes sure the large preview begins inside the prefix. Its absence then shows that a picture
    // running past the data is left out, not handed over cut short.
    ASSERT_LT(cr3.largeOffset, 100000);
    const auto prefix = CR3Parser::extractPreviewAndThumbnail(cr3.bytes.left(100000));
    ASSERT_TRUE(prefix);
    EXPECT_TRUE(prefix->contains("thumb"));
    EXPECT_TRUE(prefix->contains("preview"));
    EXPECT_TRUE(prefix->contains("metadata"));
    EXPECT_FALSE(prefix->contains("largePreview"));

    EXPECT_FALSE(CR3Parser::extractPreviewAndThumbnail(QByteArray()));
    EXPECT_FALSE(CR3Parser::extractPreviewAndThumbnail(fixtures::jpeg(32, 32)));

    // A size-0 box first: nothing after it is read.
    EXPECT_FALSE(CR3Parser::extractPreviewAndThumbnail(fixtures::be32(0) + QByteArray("free") + cr3.bytes));
    // An unknown uuid box is skipped.
    const QByteArray other = fixtures::uuidBox(QByteArray(16, '\x42'), QByteArray(40, '\0'));
    // The thumbnail is still found although the file no longer starts with its usual first box.
    EXPECT_EQ(CR3Parser::extractPreviewAndThumbnail(other + cr3.bytes)->value("thumb").toByteArray(), cr3.thumb);

    // stco instead of co64, or a CRAW entry that is not JPEG: no large preview.
    for (auto [chunk, tested] : {std::pair{"stco", "JPEG"}, std::pair{"co64", "HEVC"}}) {
        // Each pass changes one of the two conditions and keeps the other as it should be, so each
        // is shown to matter by itself. The thumbnail doesn't depend on them and stays.
        const auto r = CR3Parser::extractPreviewAndThumbnail(fixtures::makeCR3(cr3.thumb, cr3.preview, large, chunk, tested).bytes);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->contains("largePreview")) << chunk << tested;
        EXPECT_TRUE(r->contains("thumb"));
    }
}

TEST(CR3, ThumbnailLengthPastItsBoxKeepsWhatCameBefore) {
    // toRfc4122 gives the 16 raw bytes in the order in which a uuid box stores them.
    const QByteArray previewUuid = QUuid::fromString(QStringLiteral("eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16")).toRfc4122();
    const QByteArray canonUuid = QUuid::fromString(QStringLiteral("85c0b687-820f-11e0-8111-f4ce462b6a48")).toRfc4122();
    const QByteArray jpeg = fixtures::jpeg(40, 30);
    using namespace fixtures;
    // The preview box comes after two 32-bit words. Inside it, width 40, height 30 and the byte
    // count stand directly before the JPEG data.
    const QByteArray prvw = uuidBox(previewUuid, be32(0) + be32(0) +
                                                     box("PRVW", QByteArray(6, '\0') + be16(0) + be16(40) + be16(30) +
                                                                     be32(uint32_t(jpeg.size())) + jpeg));
    // Claims 100000 bytes of thumbnail, far more than the box holds. The preview stands earlier in
    // the data, so it has already been read when the bad length turns up and is kept.
    const QByteArray badThumb = box("moov", uuidBox(canonUuid, box("THMB", be32(0) + be16(1) + be16(1) +
                                                                            be32(100000) + be32(0) + jpeg)));
    const auto r = CR3Parser::extractPreviewAndThumbnail(prvw + badThumb);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("preview").toByteArray(), jpeg);
    EXPECT_FALSE(r->contains("thumb"));

    // A thumbnail length of 0 counts as no thumbnail, and as nothing else is present the result is
    // no value, not an empty map.
    const QByteArray emptyThumb = box("moov", uuidBox(canonUuid, box("THMB", be32(0) + be16(1) + be16(1) + be32(0) + be32(0))));
    EXPECT_FALSE(CR3Parser::extractPreviewAndThumbnail(emptyThumb));
}
