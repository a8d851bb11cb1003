// Live-view frame geometry and newest-frame delivery.

#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <cmath>
#include <mutex>

using namespace TarnwellCore;

// The picture covers the aspect rect from (10, 20) with size 100x50 and the target is 200x100, so
// each aspect unit becomes two target units. (60, 45) maps to ((60 - 10) * 2, (45 - 20) * 2) =
// (100, 50), and the inverse halves that and adds the origin back.
TEST(LiveViewFrame, GeometryRoundTrip) {
    TWLLiveViewFrameMaths frame;
    frame.imageFrameInAspect_ = QRectF(10, 20, 100, 50);
    const QRectF target(0, 0, 200, 100);
    EXPECT_EQ(frame.translatePointInAspect(QPointF(60, 45), target), QPointF(100, 50));
    EXPECT_EQ(frame.pointInAspectTranslatedFromPoint(QPointF(100, 50), target), QPointF(60, 45));
    EXPECT_EQ(frame.translateSubRectOfAspect(QRectF(10, 20, 50, 25), target), QRectF(0, 0, 100, 50));

    // With no frame rect set there is no scale to divide by; both point mappings must then give
    // (0, 0) and the rect mapping a null rect, not infinities.
    TWLLiveViewFrameMaths zero;
    EXPECT_EQ(zero.translatePointInAspect(QPointF(60, 45), target), QPointF(0, 0));
    EXPECT_TRUE(zero.translateSubRectOfAspect(QRectF(1, 2, 3, 4), target).isNull());
    EXPECT_EQ(zero.pointInAspectTranslatedFromPoint(QPointF(5, 5), target), QPointF(0, 0));
}

// Equality goes by the identity of the image, not by its pixels: copy() shares the QImage and
// stays equal, while a deep copy with the same content makes the frames differ.
TEST(LiveViewFrame, EqualityCopiesAndJPEGHelpers) {
    QImage pixels(32, 24, QImage::Format_RGB32);
    pixels.fill(Qt::green);
    TWLLiveViewFrameMaths a;
    a.aspect_ = QSizeF(6000, 4000);
    a.imageFrameInAspect_ = QRectF(0, 0, 6000, 4000);
    a.image_ = pixels;
    a.blueHistogramPlane_ = {1, 2, 3};
    const auto copy = a.copy();
    EXPECT_TRUE(a.isEqual(*copy));
    EXPECT_EQ(copy->blueHistogramPlane(), (QList<double>{1, 2, 3}));
    TWLLiveViewFrameMaths b = a;
    b.image_ = pixels.copy();  // same pixels, another image
    EXPECT_FALSE(a.isEqual(b));

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(pixels);
    EXPECT_EQ(TWLLiveViewFrameMaths::imageSizeFromJPGData(jpeg), QSizeF(32, 24));
    // Unreadable data gives 0x0, which is not the same as a default QSizeF, whose sides are -1.
    EXPECT_EQ(TWLLiveViewFrameMaths::imageSizeFromJPGData("junk"), QSizeF(0, 0));
    EXPECT_EQ(TWLLiveViewFrameMaths::nonLazyImageFromJPGData(jpeg).size(), QSize(32, 24));
    EXPECT_TRUE(TWLLiveViewFrameMaths::nonLazyImageFromJPGData("junk").isNull());
    // The fractional width separates truncation from rounding: 960.7 must become 960, not 961.
    const auto description = TWLLiveViewFrameMaths::createFormatDescriptionForJPEGImageOfSize(QSizeF(960.7, 640));
    ASSERT_TRUE(description);
    EXPECT_EQ(description->codec, TWLVideoFormatDescription::CodecJPEG);
    EXPECT_EQ(description->width, 960);
}

namespace {

// JPEG is lossy, so the high quality setting keeps decoded colours within the narrow tolerance
// that near() allows.
QByteArray jpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(image);
    return bytes;
}

// One colour over the whole picture lets a test sample whichever pixel it likes.
QByteArray flatJPEG(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return jpegOf(image);
}

// Allows each colour channel to be off by 3, so 197 passes for 200 and 196 does not. Alpha has no
// tolerance, as a decoded JPEG must be fully opaque.
bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) <= 3 && std::abs(qGreen(a) - b.green()) <= 3 && std::abs(qBlue(a) - b.blue()) <= 3 &&
           qAlpha(a) == 255;
}

}  // namespace

TEST(LiveViewFrame, DecodesIntoPremultipliedARGBWithTheJPEGsColours) {
    // Left half red, right half blue.
    QImage source(64, 32, QImage::Format_RGB32);
    source.fill(QColor(200, 30, 40));
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) source.setPixel(x, y, qRgb(20, 40, 220));
    // The two colours have clearly different red and blue values, so a decoder that swapped
    // channels would fail. The sampled columns 4 and 60 lie well away from the seam at x = 32,
    // where chroma may blend.
    const QImage image = TWLLiveViewFrameMaths::nonLazyImageFromJPGData(jpegOf(source));
    ASSERT_EQ(image.size(), QSize(64, 32));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(near(image.pixel(4, 16), QColor(200, 30, 40)));
    EXPECT_TRUE(near(image.pixel(60, 16), QColor(20, 40, 220)));
    // Truncated and empty data.
    const QByteArray whole = jpegOf(source);
    // Twenty bytes end before any compressed picture data, so the result must be a null image and
    // not a blank one of the right size.
    EXPECT_TRUE(TWLLiveViewFrameMaths::nonLazyImageFromJPGData(whole.left(20)).isNull());
    EXPECT_TRUE(TWLLiveViewFrameMaths::nonLazyImageFromJPGData(QByteArray()).isNull());
}

// Guards against a decoder that recycles a pixel buffer while someone still holds the image made
// from it.
TEST(LiveViewFrame, AHeldFrameKeepsItsPixelsWhileLaterFramesAreDecoded) {
    const QImage held = TWLLiveViewFrameMaths::nonLazyImageFromJPGData(flatJPEG(QSize(48, 32), Qt::red));
    ASSERT_TRUE(near(held.pixel(10, 10), Qt::red));
    // Starts as the held frame's key, then follows the latest decoded frame, so each picture is
    // compared with its direct predecessor.
    qint64 previousKey = held.cacheKey();
    const QColor colours[] = {Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::white};
    for (const QColor& colour : colours) {
        // This image dies at the end of each pass, so its memory may serve the next decode; the
        // cache key must still change, or anything caching by key would show the old picture.
        const QImage next = TWLLiveViewFrameMaths::nonLazyImageFromJPGData(flatJPEG(QSize(48, 32), colour));
        ASSERT_TRUE(near(next.pixel(10, 10), colour)) << colour.name().toStdString();
        EXPECT_NE(next.cacheKey(), held.cacheKey());
        EXPECT_NE(next.cacheKey(), previousKey);  // a reused buffer never passes for the picture before
        EXPECT_NE(next.constBits(), held.constBits());
        previousKey = next.cacheKey();
    }
    // The second sample is the last pixel of the 48x32 picture, so an overwrite that reached just
    // part of the buffer has a better chance of showing.
    EXPECT_TRUE(near(held.pixel(10, 10), Qt::red));
    EXPECT_TRUE(near(held.pixel(47, 31), Qt::red));
}

TEST(LiveViewFrame, CropsShareTheDecodedPixelsAndKeepThemAlive) {
    QImage source(40, 30, QImage::Format_ARGB32_Premultiplied);
    // Each pixel stores its own coordinates in red and green, so a value read from the crop tells
    // which source pixel it came from.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) source.setPixel(x, y, qRgb(x, y, 7));
    const uchar* bits = source.constBits();
    QImage crop = TWLLiveViewFrameMaths::croppedWithoutCopy(source, QRect(5, 4, 20, 10));
    ASSERT_EQ(crop.size(), QSize(20, 10));
    // Row 4 and column 5 at four bytes per pixel: with 160 bytes per line the crop starts 4 * 160
    // + 20 = 660 bytes into the source, which proves nothing was copied.
    EXPECT_EQ(crop.constBits(), bits + 4 * source.bytesPerLine() + 5 * 4);
    source = QImage();  // the crop alone holds the pixels now
    EXPECT_EQ(crop.pixel(0, 0), qRgb(5, 4, 7));
    // The crop's last pixel (19, 9) plus the origin (5, 4) is source pixel (24, 13).
    EXPECT_EQ(crop.pixel(19, 9), qRgb(24, 13, 7));
    // Writing to the crop copies it first.
    QImage written = crop;
    written.setPixel(0, 0, qRgb(1, 1, 1));
    EXPECT_EQ(crop.pixel(0, 0), qRgb(5, 4, 7));

    QImage other(10, 10, QImage::Format_RGB32);
    other.fill(Qt::black);
    // Rects are clipped to the image: from (8, 8) just 2x2 pixels of the 10x10 image remain. A
    // rect wholly outside gives a null image, and the full rect keeps the same pixel pointer.
    EXPECT_EQ(TWLLiveViewFrameMaths::croppedWithoutCopy(other, QRect(8, 8, 10, 10)).size(), QSize(2, 2));
    EXPECT_TRUE(TWLLiveViewFrameMaths::croppedWithoutCopy(other, QRect(20, 20, 5, 5)).isNull());
    EXPECT_EQ(TWLLiveViewFrameMaths::croppedWithoutCopy(other, QRect(0, 0, 10, 10)).constBits(), other.constBits());
}

TEST(LiveViewStreamAdapter, DeliversOnlyTheNewestOfThreeQueuedFrames) {
    const auto previous = TWLLog::level();
    // Drops are counted through log lines further down, so the level must let them through; the
    // old level is put back at the end.
    TWLLog::setLevel(TWLLogLevel::Verbose);
    std::mutex lock;
    QStringList lines;
    const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        std::lock_guard g(lock);
        lines << line;
    });

    auto queue = platform::DispatchQueue::serial("live-view-test");
    std::mutex deliveredLock;
    QList<std::shared_ptr<TWLCameraLiveViewFrame>> delivered;
    LiveViewStreamAdapter::Ready heldReady;
    // The callback stores the ready block without calling it, which keeps the adapter waiting and
    // makes the following frames pile up.
    auto adapter = LiveViewStreamAdapter::create(
        [&](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, LiveViewStreamAdapter::Ready ready) {
            std::lock_guard g(deliveredLock);
            delivered << frame;
            heldReady = std::move(ready);
        },
        queue);
    QList<std::shared_ptr<TWLCameraLiveViewFrame>> frames;
    for (int i = 0; i < 4; ++i) frames << std::make_shared<TWLLiveViewFrameMaths>();
    adapter->deliverFrame(frames[0]);
    ASSERT_TRUE(testsupport::spinUntil([&] { std::lock_guard g(deliveredLock); return delivered.size() == 1; }));
    // Frames 1 to 3 arrive while the consumer is still busy with frame 0. Each replaces the one
    // waiting, so 1 and 2 are dropped and 3 remains.
    for (int i = 1; i < 4; ++i) adapter->deliverFrame(frames[i]);
    // An empty sync on the serial queue returns after the blocks queued before it have run, so the
    // check below doesn't pass merely because it came too early.
    queue->sync([] {});
    {
        std::lock_guard g(deliveredLock);
        EXPECT_EQ(delivered.size(), 1);
    }
    // The block is copied under the lock but called after its release, because the callback takes
    // the same non-recursive mutex.
    LiveViewStreamAdapter::Ready ready;
    {
        std::lock_guard g(deliveredLock);
        ready = heldReady;
    }
    ready();
    ASSERT_TRUE(testsupport::spinUntil([&] { std::lock_guard g(deliveredLock); return delivered.size() == 2; }));
    queue->sync([] {});
    EXPECT_EQ(delivered[1], frames[3]);
    {
        std::lock_guard g(lock);
        EXPECT_EQ(lines.filter("Dropping live view frame").size(), 2) << lines.join("\n").toStdString();
    }
    // A ready block called after the adapter is gone does nothing.
    {
        std::lock_guard g(deliveredLock);
        ready = heldReady;
    }
    // Drops the test's reference before the saved block runs; the delivery count must then stay at
    // 2.
    adapter.reset();
    ready();
    queue->sync([] {});
    EXPECT_EQ(delivered.size(), 2);
    TWLLog::removeObserver(token);
    TWLLog::setLevel(previous);
}
