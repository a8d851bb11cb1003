/*
 * Encodes small generated pictures, reads the bytes back and compares pixels, sizes, resolution
 * and orientation. Exiv2 and Qt's own QImageReader serve as independent readers, so a mistake
 * shared by the encoder and decoder still shows. The other tests give sizes, bytes and recipes
 * that must be refused, and pixel limits under which a picture is scaled down or not decoded at
 * all.
 */
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"

#include <QBuffer>
#include <QImageReader>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <limits>

using namespace platform;

namespace {
// Red grows from left to right and green from top to bottom while blue stays at 128, so a turned,
// mirrored or shifted picture has different pixels. At the middle of 64 x 48, red is 32 * 255 / 64
// = 127.
QImage gradient(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    return img;
}
// Each EXIF datum as exiv2 reads it: key, type, count and value.
std::vector<std::string> exifTags(const QByteArray& jpeg) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
    image->readMetadata();
    std::vector<std::string> tags;
    for (const auto& d : image->exifData())
        tags.push_back(d.key() + " " + std::to_string(int(d.typeId())) + " " + std::to_string(d.count()) + " " +
                       d.toString());
    return tags;
}

// The JPEG with its EXIF block written anew by exiv2 from the same fields.
QByteArray exifWrittenByExiv2(const QByteArray& jpeg, int orientation, int dpi) {
    // Works on a copy in memory, and the new EXIF data replaces the old block as a whole. Only the
    // fields set here are in it, so a tag the encoder adds beyond them shows up in the comparison.
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(dpi, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(dpi, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Reading starts at the current position, so it is put back to the start to copy the whole
    // file.
    io.seek(0, Exiv2::BasicIo::beg);
    QByteArray out(qsizetype(io.size()), Qt::Uninitialized);
    io.read(reinterpret_cast<Exiv2::byte*>(out.data()), out.size());
    return out;
}
}  // namespace

TEST(ImageCodec, SizeChecksRefuseZeroNegativeNaNAndTooLarge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 8256 x 5504 is about 45 million pixels and must pass, while 20000 x 20000 makes 400 million
    // and must not. NaN needs its own case because every ordered comparison with it is false, so a
    // test such as w <= 0 lets it through.
    struct Case { double w, h; bool ok; } cases[] = {
        {1800, 1200, true}, {8256, 5504, true}, {0, 10, false}, {10, 0, false}, {-5, 10, false},
        {nan, 10, false},   {10, inf, false},   {20000, 20000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAcceptableImageSize(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

TEST(ImageCodec, JpegCarries144DpiInJfifAndExifAndTheOrientation) {
    JpegOptions options;
    options.quality = 0.8;
    options.exifOrientation = 6;
    auto bytes = encodeJpeg(gradient(64, 48), options);
    ASSERT_TRUE(bytes);
    const Resolution r = readJpegResolution(*bytes);
    // In JFIF, unit 1 means dots per inch, so the two densities below are in dpi.
    EXPECT_EQ(r.jfifUnits, 1);
    EXPECT_EQ(r.jfifX, 144);
    EXPECT_EQ(r.jfifY, 144);
    EXPECT_DOUBLE_EQ(r.exifX, 144);
    EXPECT_DOUBLE_EQ(r.exifY, 144);
    EXPECT_EQ(readExifOrientation(*bytes), 6);
    auto decoded = decodeImage(*bytes);
    ASSERT_TRUE(decoded);
    // Pixels as stored: not turned by the orientation.
    EXPECT_EQ(decoded->bitmap.size(), QSize(64, 48));
    EXPECT_EQ(decoded->exifOrientation, 6);
    // The gradient has red and green 127 here. JPEG is lossy, so a difference of up to 8 is
    // accepted.
    const QRgb p = decoded->bitmap.pixel(32, 24);
    EXPECT_NEAR(qRed(p), 127, 8);
    EXPECT_NEAR(qGreen(p), 127, 8);
}

TEST(ImageCodec, JpegExifReadsAsExiv2WouldHaveWrittenIt) {
    struct Case { int orientation, dpi; } cases[] = {{1, 144}, {6, 144}, {8, 300}, {3, 72}};
    for (const auto& c : cases) {
        JpegOptions options;
        options.exifOrientation = c.orientation;
        options.dpi = c.dpi;
        const auto bytes = encodeJpeg(gradient(40, 30), options);
        ASSERT_TRUE(bytes);
        const QByteArray byExiv2 = exifWrittenByExiv2(*bytes, c.orientation, c.dpi);
        // Compares types and counts as well as values, so a number stored in the wrong EXIF type
        // fails even if it reads the same.
        EXPECT_EQ(exifTags(*bytes), exifTags(byExiv2)) << c.orientation << " " << c.dpi;
        // Orientation, the two resolutions and their unit, and nothing else.
        EXPECT_EQ(exifTags(*bytes).size(), 4u);
        EXPECT_EQ(decodeImage(*bytes)->bitmap, decodeImage(byExiv2)->bitmap);
        const Resolution r = readJpegResolution(*bytes);
        EXPECT_EQ(r.jfifX, c.dpi);
        EXPECT_EQ(readExifOrientation(*bytes), c.orientation);
        // The JFIF header stays the first segment.
        EXPECT_EQ(bytes->mid(6, 5), QByteArray("JFIF\0", 5));
    }
}

// Opaque bitmaps are encoded from their own bytes, the others converted:
// the same pixels give the same file whatever the format.
TEST(ImageCodec, JpegOfAnyFormatEqualsTheJpegOfItsRgbxPixels) {
    // 37 pixels of 3 bytes make 111 bytes, which QImage pads to 112. An encoder that took the rows
    // as packed would shift each one in the 24-bit formats.
    QImage source = gradient(37, 23).convertToFormat(QImage::Format_ARGB32);
    // One pixel that is partly transparent makes the formats with alpha differ from the opaque
    // ones.
    source.setPixel(3, 4, qRgba(200, 100, 50, 90));
    for (const bool photo : {false, true}) {
        JpegOptions options;
        options.quality = photo ? 0.9 : 1.0;
        for (const auto format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                                  QImage::Format_RGBX8888, QImage::Format_RGBA8888, QImage::Format_RGB888,
                                  QImage::Format_BGR888, QImage::Format_RGB16}) {
            const QImage image = source.convertToFormat(format);
            const auto own = encodeJpeg(image, options);
            // Converts the image already in the tested format, not the source, so what RGB16 or
            // premultiplying loses is lost on both sides and the files can be equal byte for byte.
            const auto converted = encodeJpeg(image.convertToFormat(QImage::Format_RGBX8888), options);
            ASSERT_TRUE(own && converted);
            EXPECT_EQ(*own, *converted) << format;
        }
    }
}

TEST(ImageCodec, OrientationOutsideOneToEightIsWrittenAndReadAsOne) {
    for (int bad : {0, 9, -1, 255}) {
        JpegOptions options;
        options.exifOrientation = bad;
        auto bytes = encodeJpeg(gradient(8, 8), options);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(readExifOrientation(*bytes), 1) << bad;
    }
    // Bytes that are no image at all give 1 as well, so a caller needs no separate error case.
    EXPECT_EQ(readExifOrientation(QByteArray("not an image")), 1);
}

TEST(ImageCodec, ImagesWithoutPixelsGiveNothing) {
    EXPECT_FALSE(encodeJpeg(QImage()));
    EXPECT_FALSE(encodePng(QImage()));
    EXPECT_FALSE(decodeImage(QByteArray()));
    // Starts like a JPEG but holds no picture, so recognising the first bytes is not enough to
    // accept it. The length of 11 covers the 4 marker bytes and the 7 letters.
    EXPECT_FALSE(decodeImage(QByteArray("\xFF\xD8\xFF\xE0garbage", 11)));
}

TEST(ImageCodec, PngKeepsAlpha) {
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(qRgba(255, 0, 0, 100));
    auto bytes = encodePng(img);
    ASSERT_TRUE(bytes);
    auto decoded = decodeImage(*bytes);
    ASSERT_TRUE(decoded);
    // PNG is lossless, so the alpha has to come back exactly.
    EXPECT_EQ(qAlpha(decoded->bitmap.pixel(5, 5)), 100);
}

// A 45 MP camera JPEG: Qt's default allocation limit refuses it; we decode
// it whole, or scaled by a DCT factor under a lower limit.
TEST(ImageCodec, LargeJpegDecodesWholeOrScaled) {
    // One byte per pixel keeps the source at about 45 MB, a quarter of what a 32-bit image would
    // take.
    QImage big(8256, 5504, QImage::Format_Grayscale8);
    big.fill(200);
    auto bytes = encodeJpeg(big, {0.5, 1, 144});
    ASSERT_TRUE(bytes);
    {
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The limit is in megabytes. At 4 bytes per pixel the picture needs about 173, so a plain
        // reader gives a null image.
        reader.setAllocationLimit(128);
        EXPECT_TRUE(reader.read().isNull());
    }
    auto whole = decodeImage(*bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bitmap.size(), QSize(8256, 5504));
    // The whole picture has about 45.4 million pixels. Halving both sides gives 4128 x 2752, about
    // 11.4 million, which fits under 12 million. sourceSize still tells the full size.
    auto scaled = decodeImage(*bytes, 12'000'000);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->bitmap.size(), QSize(4128, 2752));
    EXPECT_EQ(scaled->sourceSize, QSize(8256, 5504));
    // No picture fits under a limit of 0, so the result is empty and not a picture of some
    // smallest size.
    EXPECT_FALSE(decodeImage(*bytes, 0));
}

// Qt's allocation limit is one for the process: decoding a small picture
// must not leave other readers refusing ordinary ones.
TEST(ImageCodec, ASmallPictureLeavesOtherReadersTheirLimit) {
    auto small = encodePng(gradient(40, 30));
    ASSERT_TRUE(small);
    ASSERT_TRUE(decodeImage(*small));
    // Takes about 8 MB at 4 bytes per pixel: an ordinary size, but far more than a limit fitted to
    // the 40 x 30 picture would allow.
    QImage wide(1920, 1080, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    auto bytes = encodePng(wide);
    ASSERT_TRUE(bytes);
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    // Sets no limit of its own, so it works under whatever the decoding above left for the
    // process.
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.read().size(), QSize(1920, 1080));
}

TEST(ImageCodec, LargePngIsScaledUnderTheLimit) {
    auto bytes = encodePng(gradient(400, 300));
    ASSERT_TRUE(bytes);
    // 400 x 300 is 120,000 pixels, four times the limit; half of each side, 200 x 150, would just
    // fit. The test asks only for the bound and not for an exact size.
    auto decoded = decodeImage(*bytes, 30'000);
    ASSERT_TRUE(decoded);
    EXPECT_LE(qint64(decoded->bitmap.width()) * decoded->bitmap.height(), 30'000);
    EXPECT_EQ(decoded->sourceSize, QSize(400, 300));
}

TEST(ImageCodec, RecipesAboveThePixelLimitAreNeverDrawn) {
    // Building the recipe allocates no pixels. The crop gives the endless colour a size of 2.5
    // billion pixels, and each way of drawing it has to refuse.
    const Image huge = Image::color(Qt::red).cropped(QRectF(0, 0, 50000, 50000));
    EXPECT_FALSE(huge.render());
    EXPECT_FALSE(huge.applyingRowKernel([](QRgb*, int) {}));
    EXPECT_TRUE(huge.render(QRectF(0, 0, 50000, 50000)).isNull());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Image::color(Qt::red).render(QRectF(0, 0, nan, 10)).isNull());
    // The same recipe at 30 x 20 is drawn, so the refusals above come from the size and not from
    // the colour or the crop.
    EXPECT_TRUE(Image::color(Qt::red).cropped(QRectF(0, 0, 30, 20)).render().has_value());
}
