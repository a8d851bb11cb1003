/*
 * Checks how pictures become JPEG, PNG or HEIC bytes by encoding small bitmaps and reading the
 * bytes back through the platform decoder. A holder with a bitmap and a holder with only a recipe
 * take different paths that treat orientation differently, so each has its own test. Where a
 * refusal is logged, a LogCapture opened just before the call counts the lines. The remaining
 * tests pin the quality of each use case and the EXIF numbering of orientations.
 */
#include "ImagingTestSupport.h"
#include "imaging/BitmapEncoding.h"
#include "imaging/ImageProcessor.h"
#include "platform/imaging/ImageCodec.h"

#include <gtest/gtest.h>

using namespace tolva;
using UseCase = ImageProcessor::JPGCompressionUseCase;
using tolva::testing_support::LogCapture;

TEST(ImageProcessor, EachUseCaseGivesItsQualityWithOneLogLine) {
    const struct {
        UseCase useCase;
        const char* raw;
        double quality;
        const char* line;
    } cases[] = {
        {UseCase::print, "print", 1.0, "useCase=print = 1.0"},
        {UseCase::preview, "preview", 1.0, "useCase=preview = 1.0"},
        {UseCase::uploadCollage, "uploadCollage", 0.8, "useCase=uploadCollage = 0.8"},
        {UseCase::uploadPhoto, "uploadPhoto", 0.8, "useCase=uploadPhoto = 0.8"},
        {UseCase::downloadedAssetResize, "downloadedAssetResize", 0.8, "useCase=downloadedAssetResize = 0.8"},
        {UseCase::photoCapture, "photoCapture", 1.0, "useCase=photoCapture = 1.0"},
        {UseCase::filterOptionsPreview, "filterOptionsPreview", 0.8, "useCase=filterOptionsPreview = 0.8"},
        {UseCase::applyScene, "applyScene", 1.0, "useCase=applyScene = 1.0"},
        {UseCase::applyFilter, "applyFilter", 1.0, "useCase=applyFilter = 1.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.useCase), c.raw);
        EXPECT_EQ(platform::fromRawValue<UseCase>(QString(c.raw)), c.useCase);
        // A new capture for each row keeps the expected count at one; a capture shared by the
        // whole loop would also hold the lines of earlier rows.
        LogCapture log;
        EXPECT_DOUBLE_EQ(ImageProcessor::jpgCompressionQuality(c.useCase), c.quality);
        const QStringList lines = log.linesContaining("ImageProcessor jpgCompressionQuality");
        // Stops the test before lines[0] is read from an empty list.
        ASSERT_EQ(lines.size(), 1) << c.raw;
        EXPECT_TRUE(lines[0].endsWith(QString(c.line))) << lines[0].toStdString();
    }
    // Raw values match by exact case, and a null string gives no use case instead of a default
    // one.
    EXPECT_FALSE(platform::fromRawValue<UseCase>(QString("Print")));
    EXPECT_FALSE(platform::fromRawValue<UseCase>(QString()));
}

TEST(ImageProcessor, BitmapKeepsItsPixelsAndWritesOrientationAnd144Dpi) {
    QImage bitmap(40, 30, QImage::Format_RGB32);
    bitmap.fill(Qt::blue);
    OrientedImage image{bitmap, std::nullopt, ImageOrientation::right};
    auto bytes = ImageProcessor::uiImageToJPGData(image, UseCase::uploadPhoto);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(platform::readExifOrientation(*bytes), 6);
    const auto r = platform::readJpegResolution(*bytes);
    EXPECT_EQ(r.jfifX, 144);
    EXPECT_DOUBLE_EQ(r.exifY, 144);
    auto decoded = platform::decodeImage(*bytes);
    ASSERT_TRUE(decoded);
    // Still 40 x 30, not 30 x 40: the quarter turn exists only as EXIF value 6, and neither the
    // encoder nor the decoder turns the pixels.
    EXPECT_EQ(decoded->bitmap.size(), QSize(40, 30));
}

TEST(ImageProcessor, RecipeOnlyImageEncodesThroughTheRecipePath) {
    QImage bitmap(20, 10, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    // The bitmap slot is unset, so the pixels can only come from rendering the recipe.
    OrientedImage image{std::nullopt, platform::Image(bitmap), ImageOrientation::right};
    auto bytes = ImageProcessor::uiImageToJPGData(image, UseCase::print);
    ASSERT_TRUE(bytes);
    // The orientation of the holder is not applied on this path.
    EXPECT_EQ(platform::readExifOrientation(*bytes), 1);
    EXPECT_EQ(platform::readJpegResolution(*bytes).exifX, 144);
    auto decoded = platform::decodeImage(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap.size(), QSize(20, 10));
    // JPEG is lossy, so the red is held to a floor instead of exactly 255.
    EXPECT_GT(qRed(decoded->bitmap.pixel(10, 5)), 240);
}

TEST(ImageProcessor, ImagesWithoutPixelsAreRefusedWithALogLine) {
    {
        LogCapture log;
        // The bitmap slot is set here, but to a null QImage. That differs from the empty holder
        // further down, where both slots are unset and another message is logged.
        EXPECT_FALSE(ImageProcessor::uiImageToJPGData(OrientedImage{QImage(), std::nullopt}, UseCase::print));
        EXPECT_EQ(log.linesContaining("refusing an image without pixels").size(), 1);
    }
    {
        LogCapture log;
        EXPECT_FALSE(ImageProcessor::ciImageToJPGData(platform::Image(), UseCase::print));
        // A plain colour image is refused in the same way as a default-constructed one, so the two
        // calls leave two lines.
        EXPECT_FALSE(ImageProcessor::ciImageToJPGData(platform::Image::color(Qt::red), UseCase::print));
        EXPECT_EQ(log.linesContaining("refusing an image without pixels").size(), 2);
    }
    {
        LogCapture log;
        EXPECT_FALSE(ImageProcessor::uiImageToJPGData(OrientedImage{}, UseCase::print));
        EXPECT_EQ(log.linesContaining("neither ciImage nor cgImage").size(), 1);
    }
}

TEST(ImageOrientation, ExifNumberingAndOutOfRangeValues) {
    const std::pair<ImageOrientation, int> table[] = {
        {ImageOrientation::up, 1},           {ImageOrientation::upMirrored, 2},   {ImageOrientation::down, 3},
        {ImageOrientation::downMirrored, 4}, {ImageOrientation::leftMirrored, 5}, {ImageOrientation::right, 6},
        {ImageOrientation::rightMirrored, 7}, {ImageOrientation::left, 8},
    };
    // Both directions are checked, so the mapping must be one to one over 1 to 8.
    for (auto [o, exif] : table) {
        EXPECT_EQ(exifOrientation(o), exif);
        EXPECT_EQ(imageOrientation(exif), o);
    }
    // Numbers outside 1 to 8 fall back to up, so a bad tag leaves the picture unturned.
    for (int bad : {0, 9, -3}) EXPECT_EQ(imageOrientation(bad), ImageOrientation::up);
    EXPECT_EQ(orientationDescription(ImageOrientation::rightMirrored), "rightMirrored");
    EXPECT_EQ(orientationDescription(ImageOrientation(42)), "unknown");
}

TEST(BitmapEncoding, EncodesJpegPngAndHeicByTypeAndRefusesOthers) {
    QImage bitmap(6, 4, QImage::Format_ARGB32);
    bitmap.fill(qRgba(0, 255, 0, 90));
    auto png = encodedData(bitmap, pngTypeIdentifier, 1, true, 1.0);
    ASSERT_TRUE(png);
    // Alpha 90 must come back exactly, since PNG is lossless.
    EXPECT_EQ(qAlpha(platform::decodeImage(*png)->bitmap.pixel(1, 1)), 90);
    // The same bitmap with the alpha argument false: the decoded picture has no alpha channel at
    // all, not merely a channel filled with 255.
    auto opaque = encodedData(bitmap, pngTypeIdentifier, 1, false, 1.0);
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(platform::decodeImage(*opaque)->bitmap.hasAlphaChannel());
    auto jpeg = encodedData(bitmap, jpegTypeIdentifier, 8, false, 0.8);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(platform::readExifOrientation(*jpeg), 8);
    // HEIC keeps alpha and reads back (libheif with its HEVC encoder).
    ASSERT_TRUE(canEncodeType(heicTypeIdentifier));
    QImage cutout(64, 48, QImage::Format_ARGB32);
    cutout.fill(Qt::transparent);
    // An opaque block over columns 16 to 47 and rows 8 to 39. The probe at (2, 2) lies well
    // outside it and the one at (32, 24) is its centre, both away from the edges where lossy
    // coding blurs.
    for (int y = 8; y < 40; ++y)
        for (int x = 16; x < 48; ++x) cutout.setPixel(x, y, qRgb(200, 60, 30));
    auto heic = encodedData(cutout, heicTypeIdentifier, 1, true, 1.0);
    ASSERT_TRUE(heic);
    auto back = platform::decodeImage(*heic);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bitmap.size(), QSize(64, 48));
    EXPECT_LT(qAlpha(back->bitmap.pixel(2, 2)), 10);
    const QRgb inside = back->bitmap.pixel(32, 24);
    EXPECT_GT(qAlpha(inside), 245);
    EXPECT_NEAR(qRed(inside), 200, 12);
    EXPECT_NEAR(qGreen(inside), 60, 12);
    EXPECT_FALSE(canEncodeType("public.tiff"));
    EXPECT_FALSE(encodedData(bitmap, "public.tiff", 1, true, 1.0));
    // PNG is a supported type, so this refusal comes from the null bitmap alone.
    EXPECT_FALSE(encodedData(QImage(), pngTypeIdentifier, 1, true, 1.0));
}
