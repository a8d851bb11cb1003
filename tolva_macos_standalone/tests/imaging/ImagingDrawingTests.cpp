/*
 * Checks the drawing helpers by size and by a few sampled pixels instead of whole reference
 * images. The turning tests start from a bitmap with a single red row at the top, so the edge
 * where red ends up shows how it was turned. They call rotatedAndMirrored through onWorker,
 * because a call on the main thread logs a warning, which has a test of its own. The remaining
 * tests cover the transform table, redrawing, framing, the filled circle and the orientation
 * names.
 */
#include "ImagingTestSupport.h"
#include "imaging/ImageDrawing.h"
#include "platform/imaging/ImageCodec.h"

#include <QThread>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace tolva;
using O = ImageOrientation;
using tolva::testing_support::LogCapture;

namespace {
// w x h, stored top row red, the rest blue.
QImage topRedBitmap(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    for (int x = 0; x < w; ++x) img.setPixel(x, 0, qRgb(255, 0, 0));
    return img;
}
// Limits instead of exact values, since a JPEG round trip shifts colours. Pure blue fails both
// conditions.
bool isRed(QRgb p) { return qRed(p) > 200 && qBlue(p) < 60; }

OrientedImage onWorker(const OrientedImage& image, bool mirror, std::optional<double> longest = {}) {
    OrientedImage out;
    // join comes before the return, so out is complete and no longer shared with the thread.
    std::thread([&] { out = rotatedAndMirrored(image, mirror, longest); }).join();
    return out;
}
}  // namespace

TEST(ImageDrawing, PhotoWithOrientation6ComesOutUpright) {
    platform::JpegOptions options;
    // EXIF 6 has to survive encoding and decoding and arrive as right. The quarter turn then makes
    // 40 x 20 into 20 x 40 and moves stored row 0 to column 19.
    options.exifOrientation = 6;
    auto bytes = platform::encodeJpeg(topRedBitmap(40, 20), options);
    ASSERT_TRUE(bytes);
    auto decoded = platform::decodeImage(*bytes);
    ASSERT_TRUE(decoded);
    const OrientedImage stored{decoded->bitmap, std::nullopt, imageOrientation(decoded->exifOrientation)};
    ASSERT_EQ(stored.orientation, O::right);
    const OrientedImage upright = onWorker(stored, false);
    ASSERT_TRUE(upright.bitmap);
    EXPECT_EQ(upright.orientation, O::up);
    EXPECT_EQ(upright.bitmap->size(), QSize(20, 40));
    // Turned clockwise: the stored top row is the right column.
    EXPECT_TRUE(isRed(upright.bitmap->pixel(19, 20)));
    EXPECT_FALSE(isRed(upright.bitmap->pixel(0, 20)));
    // Mirrored with the photo: the red column moves to the left.
    const OrientedImage mirrored = onWorker(stored, true);
    EXPECT_TRUE(isRed(mirrored.bitmap->pixel(0, 20)));
    EXPECT_FALSE(isRed(mirrored.bitmap->pixel(19, 20)));
}

TEST(ImageDrawing, OrientationCasesTurnTheBitmapUpright) {
    // Stored pixels for each orientation whose upright form has red on top.
    const struct {
        O orientation;
        bool mirror;
        QSize size;
        QPoint red, notRed;
    } cases[] = {
        {O::down, false, {40, 20}, {20, 19}, {20, 0}},
        {O::left, false, {20, 40}, {0, 10}, {39, 10}},
        {O::upMirrored, false, {40, 20}, {20, 0}, {20, 19}},
        {O::downMirrored, true, {40, 20}, {20, 19}, {20, 0}},
        {O::up, true, {40, 20}, {20, 0}, {20, 19}},
    };
    // A half turn takes row 0 of 20 to row 19. A left-right mirror keeps a row at its height, so
    // red stays at the top for up and upMirrored. The orientation number is printed on failure to
    // tell which case broke.
    for (const auto& c : cases) {
        const OrientedImage out = onWorker({topRedBitmap(40, 20), std::nullopt, c.orientation}, c.mirror);
        ASSERT_TRUE(out.bitmap);
        EXPECT_EQ(out.bitmap->size(), c.size) << int(c.orientation);
        EXPECT_TRUE(isRed(out.bitmap->pixel(c.red))) << int(c.orientation);
        EXPECT_FALSE(isRed(out.bitmap->pixel(c.notRed))) << int(c.orientation);
    }
}

TEST(ImageDrawing, UprightImagesAreNotRedrawnAndLongestSideResizes) {
    const QImage bitmap = topRedBitmap(8, 6);
    // Nothing to do for up without a mirror, and for upMirrored the requested mirror cancels the
    // stored one. A redraw would give the bitmap a new cache key.
    for (auto [o, mirror] : {std::pair{O::up, false}, std::pair{O::upMirrored, true}}) {
        const OrientedImage out = onWorker({bitmap, std::nullopt, o}, mirror);
        EXPECT_EQ(out.bitmap->cacheKey(), bitmap.cacheKey());  // the same pixels, shared
    }
    // The longer side sets the scale: 3024 / 4000 = 0.756, and 3000 x 0.756 = 2268. The next
    // image, 3000 wide, is under the limit and is not enlarged. The last one has no limit and just
    // swaps its sides.
    EXPECT_EQ(onWorker({QImage(4000, 3000, QImage::Format_RGB32), std::nullopt, O::up}, false, 3024).bitmap->size(),
              QSize(3024, 2268));
    EXPECT_EQ(onWorker({QImage(3000, 3000, QImage::Format_RGB32), std::nullopt, O::up}, false, 3024).bitmap->size(),
              QSize(3000, 3000));
    EXPECT_EQ(onWorker({QImage(3000, 4000, QImage::Format_RGB32), std::nullopt, O::left}, false).bitmap->size(),
              QSize(4000, 3000));
}

TEST(ImageDrawing, MainThreadCallLogsAWarningAndStillWorks) {
    LogCapture log;
    // Called directly, without onWorker, so that it runs on the test's own thread; the capture has
    // to exist before the call.
    const OrientedImage out = rotatedAndMirrored({topRedBitmap(4, 2), std::nullopt, O::down}, false);
    EXPECT_EQ(log.linesContaining("WARNING: image rotation/mirroring on main thread").size(), 1);
    EXPECT_EQ(out.bitmap->size(), QSize(4, 2));
}

TEST(ImageDrawing, RedrawKeepsOrSwapsTheSides) {
    const QImage big(4032, 3024, QImage::Format_RGB32);
    // With an identity transform the flag alone decides the canvas: true swaps 4032 x 3024 to 3024
    // x 4032. A null image stays null even with the swap.
    EXPECT_EQ(redrawn(big, QTransform(), false).size(), QSize(4032, 3024));
    EXPECT_EQ(redrawn(big, QTransform(), true).size(), QSize(3024, 4032));
    const QImage none;
    EXPECT_TRUE(redrawn(none, QTransform(), true).isNull());
}

TEST(ImageDrawing, TransformForOrientationTable) {
    const QSizeF size(30, 20);
    const auto rl = transformForOrientation(O::right, O::left, size);
    EXPECT_FALSE(rl.swap);
    QTransform expected;
    // Qt applies the later call to a point first, so this turns by half and then shifts: (x, y)
    // becomes (20 - x, 30 - y). That maps the 20 x 30 area, the sideways form of 30 x 20, onto
    // itself. In the other order the shift would be turned as well.
    expected.translate(20, 30);
    expected.rotateRadians(M_PI);
    EXPECT_TRUE(qFuzzyCompare(rl.transform, expected));
    EXPECT_TRUE(transformForOrientation(O::up, O::right, size).swap);
    EXPECT_TRUE(transformForOrientation(O::down, O::down, size).transform.isIdentity());
    ::testing::internal::CaptureStdout();
    // A mirrored source yields the warning on stdout and an identity without swap.
    const auto mirrored = transformForOrientation(O::upMirrored, O::up, size);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "Quillmark transformForOrientation: *** WARNING, mirrored orientations NOT implemented"),
              std::string::npos);
    EXPECT_TRUE(mirrored.transform.isIdentity());
    EXPECT_FALSE(mirrored.swap);
}

TEST(ImageDrawing, FramedThumbnailAndFilledCircle) {
    QImage picture(40, 30, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    for (double border : {1.0, 0.0}) {
        const QImage framed = withBorderAndShadow(picture, 8, border);
        // The margin of 8 is added once per direction, 40 + 8 by 30 + 8, to the right and below.
        // The picture itself starts at the top left, so (20, 0) is its edge: tinted by a border,
        // pure white without one.
        ASSERT_EQ(framed.size(), QSize(48, 38));
        // Shadow below and right of the picture, nothing above-right.
        EXPECT_GT(qAlpha(framed.pixel(44, 34)), 0);
        EXPECT_LT(qAlpha(framed.pixel(47, 0)), 8);
        const QRgb edge = framed.pixel(20, 0);
        if (border > 0) EXPECT_LT(qRed(edge), 255);
        else EXPECT_EQ(edge, qRgba(255, 255, 255, 255));
    }
    QImage icon(100, 20, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    // Centring puts the icon at x = (60 - 100) / 2 = -20 and y = (60 - 20) / 2 = 20. It covers
    // rows 20 to 39 across the full width, row 10 shows the blue disc, and the corner lies outside
    // the circle.
    const QImage circle = filledCircle(icon, Qt::blue, QSizeF(60, 60));
    ASSERT_EQ(circle.size(), QSize(60, 60));
    // Kept at 100 x 20, centred: it overhangs both sides.
    EXPECT_EQ(circle.pixel(0, 30), qRgba(255, 0, 0, 255));
    EXPECT_EQ(circle.pixel(59, 30), qRgba(255, 0, 0, 255));
    EXPECT_EQ(circle.pixel(30, 10), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(circle.pixel(0, 0)), 0);
}

TEST(ImageDrawing, OrientationTexts) {
    EXPECT_EQ(interfaceOrientationDescription(3), "landscapeRight");
    // Numbers outside the known values, here 0 and 9, give "unknown".
    EXPECT_EQ(interfaceOrientationDescription(0), "unknown");
    EXPECT_EQ(exifOrientationDescription(6), "right");
    EXPECT_EQ(exifOrientationDescription(5), "leftMirrored");
    EXPECT_EQ(exifOrientationDescription(9), "unknown");
}
