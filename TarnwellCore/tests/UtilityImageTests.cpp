// Image helpers: type identifiers, previews from JPEG, HEIC, RAW and CR3
// fixtures that the tests make, turning by EXIF orientation, thumbnail crops
// and metadata writing.

#include "ImageFixtures.h"

#include "TarnwellCore/UtilityHelpers/CR3Parser.h"
#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLImageManipulationHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLEOSInterop.h"
#include "TarnwellCore/UtilityHelpers/TWLImageMetadataWritingHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <libheif/heif.h>

using namespace TarnwellCore;
namespace K = ImagePropertyKeys;

namespace {

// Reads the size from the header without decoding the pixels. Qt does not apply the EXIF
// orientation here, so this is the stored size: a 640x480 picture with orientation 6 still reads
// as 640x480.
QSize sizeOf(const QByteArray& jpeg) {
    QBuffer b;
    b.setData(jpeg);
    b.open(QIODevice::ReadOnly);
    return QImageReader(&b).size();
}

// A HEIC made with libheif's own encoder; empty when it has none for HEVC.
QByteArray heic(int w, int h) {
    // The context is freed at the end on each path, while image and encoder exist, and are
    // released, just in the branch that found an encoder. A failed encode skips the write and so
    // leaves the result empty.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    QByteArray out;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_image* image = nullptr;
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
        int stride = 0;
        uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Rows may be padded, so a row starts at y * stride and not at y * 3 * w. Pixel (2, 1)
        // fills bytes stride + 6 to stride + 8. The casts wrap at 256, so x = 300 gives red 44,
        // which is fine for a test pattern.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                p[y * stride + 3 * x] = uint8_t(x);
                p[y * stride + 3 * x + 1] = uint8_t(y);
                p[y * stride + 3 * x + 2] = 128;
            }
        heif_encoder_set_lossy_quality(encoder, 50);
        if (heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
            // libheif hands over the encoded file through a C callback, so the lambda may not
            // capture anything. The output array travels as the userdata pointer given to
            // heif_context_write instead.
            heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* userdata) {
                                   static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
                                   return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                               }};
            heif_context_write(ctx, &writer, &out);
        }
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(ctx);
    return out;
}

}  // namespace

TEST(ImageTypes, NamesFormatsAndConformance) {
    EXPECT_EQ(ImageHelpers::utiForFileName("IMG_0001.JPG"), UTI::jpeg);
    // utiForFileName gives the general RAW type, and detailedUTIForFileName on the next line the
    // maker's own. Movies and names without an extension fall back to plain data.
    EXPECT_EQ(ImageHelpers::utiForFileName("IMG_0001.CR3"), UTI::rawImage);
    EXPECT_EQ(ImageHelpers::detailedUTIForFileName("IMG_0001.CR3"), "com.canon.cr3-raw-image");
    EXPECT_EQ(ImageHelpers::utiForFileName("clip.MOV"), UTI::data);
    EXPECT_EQ(ImageHelpers::utiForFileName("README"), UTI::data);
    EXPECT_EQ(ImageHelpers::fileNameExtensionForUTI(UTI::jpeg), "JPG");
    EXPECT_EQ(ImageHelpers::fileNameExtensionForUTI("com.canon.cr3-raw-image"), "CR3");
    // The general RAW type stands for many formats and has no single extension, so the result is
    // empty, as it is for an unknown identifier.
    EXPECT_FALSE(ImageHelpers::fileNameExtensionForUTI(UTI::rawImage));
    EXPECT_FALSE(ImageHelpers::fileNameExtensionForUTI("not a type"));
    // The first argument is the general type and the second the one tested against it. An unknown
    // type conforms to nothing here.
    EXPECT_TRUE(ImageHelpers::utiConformsTo(UTI::movie, "com.apple.quicktime-movie"));
    EXPECT_FALSE(ImageHelpers::utiConformsTo(UTI::movie, UTI::jpeg));
    EXPECT_FALSE(ImageHelpers::utiConformsTo("bogus", UTI::jpeg));
    // One object format code can stand for several file types, so the second argument decides:
    // 0xB101 is CRW for 0, ARW for 3 and plain data for 2. Likewise 0xB110 is HEIC for 3 but data
    // for 0.
    EXPECT_EQ(ImageHelpers::imageTypeForObjectFormat(0xB101, 0), "com.canon.crw-raw-image");
    EXPECT_EQ(ImageHelpers::imageTypeForObjectFormat(0xB101, 3), "com.sony.arw-raw-image");
    EXPECT_EQ(ImageHelpers::imageTypeForObjectFormat(0xB101, 2), UTI::data);
    EXPECT_EQ(ImageHelpers::imageTypeForObjectFormat(0x3804, 0), UTI::data);
    EXPECT_EQ(ImageHelpers::imageTypeForObjectFormat(0xB110, 3), UTI::heic);
    EXPECT_EQ(ImageHelpers::imageTypeForObjectFormat(0xB110, 0), UTI::data);
    EXPECT_EQ(ImageHelpers::objectFormatForFileName(QString("DSC00001.ARW")), 0xB101);
    EXPECT_EQ(ImageHelpers::objectFormatForFileName(QString("IMG_0001.HIF")), 0xB10B);
    EXPECT_EQ(ImageHelpers::objectFormatForFileName(QString("clip.mov")), 0x3000);
    // A missing name gives 0x3000, PTP's code for an undefined object, just like the movie above.
    EXPECT_EQ(ImageHelpers::objectFormatForFileName(std::nullopt), 0x3000);
}

TEST(ImageTypes, FirstChildJPEG) {
    // The start marker at offset 0 belongs to the outer picture and is skipped; the next one is at
    // offset 6, so 12 - 6 = 6 bytes remain. The lengths are passed explicitly because a zero byte,
    // as in the last case, would end a C string.
    EXPECT_EQ(ImageHelpers::findFirstChildJPEGInImageFragment(QByteArray("\xFF\xD8\xFF\xE1xx\xFF\xD8\xFF\xDByy", 12)),
              QByteArray("\xFF\xD8\xFF\xDByy", 6));
    EXPECT_FALSE(ImageHelpers::findFirstChildJPEGInImageFragment(QByteArray("\xFF\xD8\xFF\xE1xx", 6)));
    // This fragment does not begin with a start marker, so the first one found, at offset 2,
    // already counts as the child: 5 - 2 = 3 bytes.
    EXPECT_EQ(ImageHelpers::findFirstChildJPEGInImageFragment(QByteArray("\x00\x11\xFF\xD8\x22", 5)),
              QByteArray("\xFF\xD8\x22", 3));
}

TEST(ImagePreviews, HalfSizeOrTargetFromAJPEG) {
    const QByteArray big = fixtures::jpeg(6000, 4000);
    // A target of 0 asks for half the size, 6000x4000 to 3000x2000. Any other target here limits
    // the longer side.
    const auto half = ImageHelpers::generatePreviewDataFromImageData(big, UTI::jpeg, 0);
    ASSERT_TRUE(half);
    EXPECT_EQ(sizeOf(*half), QSize(3000, 2000));
    const auto small = ImageHelpers::generatePreviewDataFromImageData(big, UTI::jpeg, 1024);
    ASSERT_TRUE(small);
    EXPECT_LE(std::max(sizeOf(*small).width(), sizeOf(*small).height()), 1024);
    EXPECT_FALSE(ImageHelpers::generatePreviewDataFromImageData(QByteArray("nothing here"), UTI::data, 0));
}

TEST(ImagePreviews, EmbeddedJPEGOfARAWAndTheCR3Previews) {
    // A TIFF-structured RAW whose IFD0 is a 640x480 JPEG with orientation 6.
    const QByteArray embedded = fixtures::jpeg(640, 480);
    fixtures::Tiff t;
    t.header(8);
    // Entries are tag, type, count and value. Compression 6 marks JPEG data, tag 273 gives its
    // offset and 279 its length. The directory takes 2 + 6 * 12 + 4 = 78 bytes from offset 8 and
    // ends at 86, well clear of the picture at 512.
    t.ifd(8, {{256, 3, 1, 640}, {257, 3, 1, 480}, {259, 3, 1, 6}, {273, 4, 1, 512}, {274, 3, 1, 6},
              {279, 4, 1, uint32_t(embedded.size())}});
    t.putBytes(512, embedded);
    const auto preview = ImageHelpers::generatePreviewDataFromImageData(t.bytes, UTI::rawImage, 0);
    ASSERT_TRUE(preview);
    // Half of 640x480 with the sides not swapped: the pixels stay as stored, and the orientation
    // is passed on in the preview's EXIF data, as the next line checks.
    EXPECT_EQ(sizeOf(*preview), QSize(320, 240));
    EXPECT_EQ(TWLRAWImageDescription::metadataInJPEGHeader(*preview)->value(K::Orientation).toInt(), 6);

    // A CR3 without a full-size JPEG: the preview entry serves.
    const auto cr3 = fixtures::makeCR3(fixtures::jpeg(160, 120), fixtures::jpeg(800, 600), QByteArray(), "stco");
    const auto fromCR3 = ImageHelpers::generatePreviewDataFromImageData(cr3.bytes, "com.canon.cr3-raw-image", 0);
    ASSERT_TRUE(fromCR3);
    // Half of 800x600. Had the 160x120 picture been used, the result would be 80x60.
    EXPECT_EQ(sizeOf(*fromCR3), QSize(400, 300));
    // The camera model comes from the CR3's own metadata, so the preview has to carry it over into
    // its JPEG header.
    const auto meta = TWLRAWImageDescription::metadataInJPEGHeader(*fromCR3);
    EXPECT_EQ(meta->value(K::TIFFDictionary).toMap().value(K::TIFFModel).toString(), "Canon EOS R5");
}

TEST(ImagePreviews, HEICBecomesJPEG) {
    const QByteArray heif = heic(640, 480);
    if (heif.isEmpty()) GTEST_SKIP() << "libheif has no HEVC encoder here to make the fixture";
    const auto jpeg = TWLEOSInterop::createJpegData(heif);
    ASSERT_TRUE(jpeg);
    // Converting keeps the full size, unlike the previews above, which are halved.
    EXPECT_EQ(sizeOf(*jpeg), QSize(640, 480));
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
    EXPECT_FALSE(TWLEOSInterop::createJpegData(QByteArray("not an image")));
}

TEST(ImageManipulation, TurnsIncludingMirroredOrientations) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    // One marked corner is enough to tell all eight orientations apart by where it ends up, except
    // for 1 and 5, which both leave it at (0, 0).
    image.setPixel(0, 0, qRgb(255, 0, 0));  // a red top-left corner
    QByteArray jpeg;
    {
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        QImageWriter w(&b, "jpeg");
        w.setQuality(100);
        w.write(image);
    }
    // Orientations 1 and 0 need no turn, so the input comes back byte for byte and loses nothing
    // to a second JPEG compression.
    EXPECT_EQ(TWLImageManipulationHelpers::imageDataByRotatingImageData(jpeg, 1), jpeg);
    EXPECT_EQ(TWLImageManipulationHelpers::imageDataByRotatingImageData(jpeg, 0), jpeg);
    // Quarter turns swap width and height; the half turn of orientation 3 keeps them.
    EXPECT_EQ(sizeOf(*TWLImageManipulationHelpers::imageDataByRotatingImageData(jpeg, 6)), QSize(300, 400));
    EXPECT_EQ(sizeOf(*TWLImageManipulationHelpers::imageDataByRotatingImageData(jpeg, 8)), QSize(300, 400));
    EXPECT_EQ(sizeOf(*TWLImageManipulationHelpers::imageDataByRotatingImageData(jpeg, 3)), QSize(400, 300));
    EXPECT_FALSE(TWLImageManipulationHelpers::imageDataByRotatingImageData(QByteArray("junk"), 6));

    // Where the stored top-left pixel lands once upright, per orientation.
    struct Case {
        uint64_t orientation;
        QPoint corner;
    };
    for (const Case& c : {Case{2, {399, 0}}, Case{4, {0, 299}}, Case{5, {0, 0}}, Case{6, {299, 0}}, Case{7, {299, 399}},
                          Case{8, {0, 399}}, Case{3, {399, 299}}}) {
        // Uses the image in memory and not the JPEG, whose lossy compression could shift the exact
        // red. Orientation 6 turns clockwise, sending (x, y) to (299 - y, x), so the corner lands
        // at (299, 0) of a 300x400 picture.
        const QImage upright = TWLImageManipulationHelpers::uprightImage(image, c.orientation);
        EXPECT_EQ(upright.pixel(c.corner), qRgb(255, 0, 0)) << c.orientation;
    }
}

TEST(ImageManipulation, CropsToThePictureRatio) {
    const QImage landscape(160, 120, QImage::Format_RGB32), portrait(120, 160, QImage::Format_RGB32);
    // The longer side stays and the shorter one is cut to match: 160 / 1.5 = 106.67, rounded down
    // to 106. A portrait image is handled the same way with its sides exchanged.
    EXPECT_EQ(TWLImageManipulationHelpers::cropMetadatalessThumbnailToPreRotationRatio(landscape, 1.5)->size(), QSize(160, 106));
    EXPECT_EQ(TWLImageManipulationHelpers::cropMetadatalessThumbnailToPreRotationRatio(portrait, 1.5)->size(), QSize(106, 160));
    // A ratio of 1.0 yields no image at all, so callers have to check the result.
    EXPECT_FALSE(TWLImageManipulationHelpers::cropMetadatalessThumbnailToPreRotationRatio(landscape, 1.0));
    // Without any metadata the crop matches the 1.5 ratio.
    EXPECT_EQ(TWLImageManipulationHelpers::cropMetadatalessThumbnail(landscape, {})->size(), QSize(160, 106));
    // A raw width of 0 is not usable, so the pixel size decides: 4000 / 3000 is 4:3, 160 / (4/3) =
    // 120, and the thumbnail keeps its full height.
    const QVariantMap fallback{{"RawPixelWidth", 0}, {K::PixelWidth, 4000}, {K::PixelHeight, 3000}};
    EXPECT_EQ(TWLImageManipulationHelpers::cropMetadatalessThumbnail(landscape, fallback)->size(), QSize(160, 120));
}

TEST(ImageMetadata, WritingAndCaptureDates) {
    // Data that is not a JPEG is handed back unchanged, not emptied.
    EXPECT_EQ(TWLImageMetadataWritingHelpers::writeExifOrientation(6, QByteArray("not a jpeg")), QByteArray("not a jpeg"));
    const QByteArray jpeg = fixtures::jpeg(64, 48);
    const QVariantMap props{{K::Orientation, 8},
                            {K::TIFFDictionary, QVariantMap{{K::TIFFMake, "Canon"}}},
                            {K::ExifDictionary, QVariantMap{{K::ExifDateTimeOriginal, "2021:03:04 05:06:07"}}}};
    const QByteArray written = TWLImageMetadataWritingHelpers::writeProperties(props, jpeg);
    const auto read = ImageHelpers::rawMetadataFromImageData(written, UTI::jpeg);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(K::Orientation).toInt(), 8);
    // The width is not among the written properties; it is read from the picture itself.
    EXPECT_EQ(read->value(K::PixelWidth).toInt(), 64);
    EXPECT_EQ(read->value(K::TIFFDictionary).toMap().value(K::TIFFMake).toString(), "Canon");
    // The file still decodes after the new block was inserted. fromData does not apply the
    // orientation of 8, so the size stays 64x48.
    EXPECT_EQ(QImage::fromData(written).size(), QSize(64, 48));
    // Written twice: one EXIF block, the newer values.
    const QByteArray again = TWLImageMetadataWritingHelpers::writeExifOrientation(3, written);
    EXPECT_EQ(TWLRAWImageDescription::metadataInJPEGHeader(again)->value(K::Orientation).toInt(), 3);
    // The signature contains two zero bytes, so its length of 6 is given explicitly. A count of 2
    // would mean that the old block had been left beside the new one.
    EXPECT_EQ(again.count(QByteArray("Exif\0\0", 6)), 1);

    const auto date = ImageHelpers::captureDateFromRawMetadata(*read);
    ASSERT_TRUE(date);
    // The EXIF date string names no time zone, and it is read as UTC, so the result does not
    // depend on the machine's own zone.
    EXPECT_EQ(*date, QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC));
    // A value that is not a date string gives an empty result, not some default date.
    EXPECT_FALSE(ImageHelpers::metadataDateStringToDate(QVariant(42)));
}
