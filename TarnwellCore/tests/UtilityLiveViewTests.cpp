// Live-view frame geometry and newest-frame delivery.

#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <mutex>

using namespace TarnwellCore;

TEST(LiveViewFrame, GeometryRoundTrip) {
    TWLLiveViewFrameMaths frame;
    frame.imageFrameInAspect_ = QRectF(10, 20, 100, 50);
    const QRectF target(0, 0, 200, 100);
    EXPECT_EQ(frame.translatePointInAspect(QPointF(60, 45), target), QPointF(100, 50));
    EXPECT_EQ(frame.pointInAspectTranslatedFromPoint(QPointF(100, 50), target), QPointF(60, 45));
    EXPECT_EQ(frame.translateSubRectOfAspect(QRectF(10, 20, 50, 25), target), QRectF(0, 0, 100, 50));

    TWLLiveViewFrameMaths zero;
    EXPECT_EQ(zero.translatePointInAspect(QPointF(60, 45), target), QPointF(0, 0));
    EXPECT_TRUE(zero.translateSubRectOfAspect(QRectF(1, 2, 3, 4), target).isNull());
    EXPECT_EQ(zero.pointInAspectTranslatedFromPoint(QPointF(5, 5), target), QPointF(0, 0));
}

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
    EXPECT_EQ(TWLLiveViewFrameMaths::imageSizeFromJPGData("junk"), QSizeF(0, 0));
    EXPECT_EQ(TWLLiveViewFrameMaths::nonLazyImageFromJPGData(jpeg).size(), QSize(32, 24));
    EXPECT_TRUE(TWLLiveViewFrameMaths::nonLazyImageFromJPGData("junk").isNull());
    const auto description = TWLLiveViewFrameMaths::createFormatDescriptionForJPEGImageOfSize(QSizeF(960.7, 640));
    ASSERT_TRUE(description);
    EXPECT_EQ(description->codec, TWLVideoFormatDescription::CodecJPEG);
    EXPECT_EQ(description->width, 960);
}

TEST(LiveViewStreamAdapter, DeliversOnlyTheNewestOfThreeQueuedFrames) {
    const auto previous = TWLLog::level();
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
    for (int i = 1; i < 4; ++i) adapter->deliverFrame(frames[i]);
    queue->sync([] {});
    {
        std::lock_guard g(deliveredLock);
        EXPECT_EQ(delivered.size(), 1);
    }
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
    adapter.reset();
    ready();
    queue->sync([] {});
    EXPECT_EQ(delivered.size(), 2);
    TWLLog::removeObserver(token);
    TWLLog::setLevel(previous);
}
