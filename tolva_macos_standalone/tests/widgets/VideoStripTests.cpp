// The thumbnail strip and the trimmer on generated clips whose frames carry
// their index: thumbnail sizes and counts, thumbnails placed by their time,
// handle drags within their limits, the bar's seek and clamping, and an asset
// without length giving no NaN positions.
#include "platform/ui/ScreenMetrics.h"
#include "support/WLog.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/media/MediaClips.h"
#include "widgets/TrimmerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolva;
using platform::MediaTime;
using platform::ui::ScreenMetrics;

namespace {

// Clips made once for the whole binary.
class Clips {
public:
    static Clips& shared() {
        static Clips c;
        return c;
    }
    // 16:9, `seconds` long at 2 frames a second.
    MovieAssetPtr landscape(int seconds, platform::AffineTransform turn = {}, QSize size = {160, 90}) {
        const QString path = dir_.filePath(QString("clip-%1-%2-%3x%4.mp4").arg(seconds).arg(turn.b).arg(size.width()).arg(size.height()));
        if (!QFile::exists(path)) {
            testsupport::ClipSpec spec;
            spec.frames = seconds * 2;
            spec.fps = 2;
            spec.size = size;
            spec.transform = turn;
            EXPECT_TRUE(testsupport::makeClip(path, spec));
        }
        return MovieAsset::url(QUrl::fromLocalFile(path));
    }
    MovieAssetPtr unreadable() {
        const QString path = dir_.filePath("empty.mp4");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return MovieAsset::url(QUrl::fromLocalFile(path));
    }

private:
    QTemporaryDir dir_;
};

using StripTest = ManualClockTest;

TEST_F(StripTest, ThumbnailSizesCountsAndContentWidth) {
    struct Case {
        int seconds;
        double multiplier;
        int count;
        double lastWidth;
    } cases[] = {{30, 1.0, 4, 300 - 3 * 300 / 3.375}, {90, 1.5, 6, 450 - 5 * 300 / 3.375}};
    for (const auto& c : cases) {
        AssetVideoScrollView strip;
        strip.resize(300, 50);
        const auto asset = Clips::shared().landscape(c.seconds);
        const auto size = strip.thumbnailSize(asset);
        ASSERT_TRUE(size);
        EXPECT_NEAR(size->width(), 88.889, 1e-3);
        EXPECT_EQ(size->height(), 50);
        strip.loadThumbnails(asset);
        EXPECT_EQ(strip.widthMultiplier(), c.multiplier);
        EXPECT_EQ(strip.contentView()->width(), int(300 * c.multiplier));
        const auto views = strip.thumbnailViews();
        ASSERT_EQ(views.size(), c.count);
        EXPECT_NEAR(views.last()->property("thumbnailWidth").toDouble(), c.lastWidth, 1e-6);
        EXPECT_EQ(views.last()->contentMode, platform::ui::ContentMode::aspectFill);
        EXPECT_EQ(views.first()->contentMode, platform::ui::ContentMode::aspectFit);
    }
    EXPECT_EQ(thumbnailTimes(30, 4), (QList<MediaTime>{MediaTime::make(0, 1000), MediaTime::make(7500, 1000),
                                                       MediaTime::make(15000, 1000), MediaTime::make(22500, 1000)}));
    EXPECT_TRUE(thumbnailTimes(0, 3).first() == MediaTime::make(0, 1000) &&
                thumbnailTimes(0, 3).last() == MediaTime::make(0, 1000));
    EXPECT_TRUE(thumbnailTimes(5, 0).isEmpty());

    // A movie turned a quarter takes the width of its displayed shape.
    AssetVideoScrollView strip;
    strip.resize(300, 50);
    const auto turned = strip.thumbnailSize(Clips::shared().landscape(4, platform::AffineTransform::rotation(90)));
    const auto upright = strip.thumbnailSize(Clips::shared().landscape(4, {}, {90, 160}));
    ASSERT_TRUE(turned && upright);
    EXPECT_NEAR(turned->width(), upright->width(), 1e-9);
    EXPECT_NEAR(turned->width(), 50 * 90 / 160.0, 1e-9);
}

TEST_F(StripTest, ThumbnailsLandInTheViewOfTheirTime) {
    ScreenMetrics::overrideScale(2);  // thumbnails at the clip's own size
    AssetVideoScrollView strip;
    strip.resize(300, 50);
    strip.loadThumbnails(Clips::shared().landscape(30));
    const auto views = strip.thumbnailViews();
    ASSERT_TRUE(waitForCondition([&] {
        for (auto* v : views)
            if (!v->image() || testsupport::frameIndex(*v->image()) != viewTag(v) * 15) return false;
        return true;
    }));
    // A strip not laid out yet changes nothing.
    AssetVideoScrollView flat;
    flat.resize(300, 0);
    flat.loadThumbnails(Clips::shared().landscape(30));
    EXPECT_TRUE(flat.thumbnailViews().isEmpty());
    ScreenMetrics::overrideScale(std::nullopt);
}

struct Reports : TrimmerViewDelegate {
    QStringList seen;
    void positionBarDidMove(MediaTime t) override { seen << QString("move %1").arg(t.seconds(), 0, 'f', 2); }
    void positionBarDidStop(MediaTime t) override { seen << QString("stop %1").arg(t.seconds(), 0, 'f', 2); }
};

class TrimmerTest : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        trimmer_.resize(340, 50);  // a 300-wide strip between 20-wide handles
        trimmer_.show();
        QCoreApplication::processEvents();
    }
    void mouse(QEvent::Type type, QPointF at) {
        QMouseEvent e(type, at, trimmer_.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&trimmer_, &e);
    }
    void drag(QPointF from, double dx) {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, from + QPointF(dx / 2, 0));
        mouse(QEvent::MouseMove, from + QPointF(dx, 0));
        mouse(QEvent::MouseButtonRelease, from + QPointF(dx, 0));
    }
    TrimmerView trimmer_;
};

TEST_F(TrimmerTest, PositionsMapToTimesClampedToTheAsset) {
    EXPECT_FALSE(trimmer_.time(10));
    trimmer_.setAsset(Clips::shared().landscape(30));
    struct {
        double position, seconds;
    } cases[] = {{-10, 0}, {0, 0}, {150, 15}, {300, 30}, {400, 30}};
    for (const auto& c : cases) EXPECT_NEAR(trimmer_.time(c.position)->seconds(), c.seconds, 1e-9) << c.position;
    ASSERT_TRUE(trimmer_.startTime() && trimmer_.endTime());
    EXPECT_EQ(trimmer_.startTime()->seconds(), 0);
    EXPECT_EQ(trimmer_.endTime()->seconds(), 30);

    // Without a content width yet every position of 0 or more is the end.
    TrimmerView unlaid;
    unlaid.assetPreview()->contentView()->resize(0, 0);
    unlaid.setAsset(Clips::shared().landscape(30));
    unlaid.assetPreview()->contentView()->resize(0, 0);
    EXPECT_EQ(unlaid.time(0)->seconds(), 30);
    EXPECT_EQ(unlaid.time(-1)->seconds(), 0);
}

TEST_F(TrimmerTest, HandleDragsKeepTheirLimitsAndTheBarFollows) {
    auto reports = std::make_shared<Reports>();
    trimmer_.delegate = reports;
    trimmer_.setAsset(Clips::shared().landscape(30));
    EXPECT_EQ(trimmer_.minimumDistance(), 10);  // 1 s of a 300-wide strip for 30 s

    // Left handle dragged far right: stops 1 s before the right handle.
    drag(QPointF(10, 25), 500);
    EXPECT_EQ(trimmer_.leftHandleView->x(), 290);
    EXPECT_EQ(trimmer_.positionBar->x(), trimmer_.leftHandleView->geometry().right() + 1);
    EXPECT_NEAR(trimmer_.startTime()->seconds(), 29.0, 1e-9);
    EXPECT_EQ(reports->seen.first(), "move 0.00");
    EXPECT_EQ(reports->seen.last(), "stop 29.00");
    // And back past the trimmer's edge: stops at the edge.
    drag(QPointF(300, 25), -1000);
    EXPECT_EQ(trimmer_.leftConstraint, 0);

    // A press 20 points outside the right handle still takes it; 25 does not.
    drag(QPointF(trimmer_.rightHandleView->x() - 25, 25), -100);
    EXPECT_EQ(trimmer_.rightConstraint, 0);
    drag(QPointF(trimmer_.rightHandleView->x() - 19, 25), -100);
    EXPECT_EQ(trimmer_.rightConstraint, -100);
    EXPECT_EQ(trimmer_.positionBar->geometry().right() + 1, trimmer_.rightHandleView->x());  // bar inside the range
    drag(QPointF(trimmer_.rightHandleView->x() + 10, 25), -1000);
    EXPECT_EQ(trimmer_.rightHandleView->x() - (trimmer_.leftHandleView->x() + 20), 10);  // minimum distance

    // Seeking outside the range pins the bar to the nearer handle.
    trimmer_.setAsset(trimmer_.asset());
    drag(QPointF(10, 25), 100);
    trimmer_.seek(MediaTime::make(0, 600));
    EXPECT_EQ(trimmer_.positionBar->x(), trimmer_.leftHandleView->geometry().right() + 1);
    trimmer_.seek(MediaTime::make(60 * 600, 600));
    EXPECT_EQ(trimmer_.positionBar->geometry().right() + 1, trimmer_.rightHandleView->x());
    trimmer_.seek(MediaTime::make(15, 1));
    EXPECT_EQ(trimmer_.positionBar->x(), 20 + 150);

    // A new asset, or none, returns the handles to the ends.
    trimmer_.setAsset(nullptr);
    EXPECT_EQ(trimmer_.leftConstraint, 0);
    EXPECT_EQ(trimmer_.rightConstraint, 0);
    EXPECT_FALSE(trimmer_.assetPreview()->thumbnailViews().isEmpty());  // the strip keeps its thumbnails
}

TEST_F(TrimmerTest, ShortAndEmptyAssetsGiveNoMovesAndNoNaN) {
    // One second that fits the strip: neither handle can move.
    trimmer_.setAsset(Clips::shared().landscape(1));
    drag(QPointF(10, 25), 100);
    drag(QPointF(330, 25), -100);
    EXPECT_EQ(trimmer_.leftConstraint, 0);
    EXPECT_EQ(trimmer_.rightConstraint, 0);

    // No length: times are zero and a seek leaves the bar where it is.
    trimmer_.setAsset(Clips::shared().unreadable());
    const int bar = trimmer_.positionBar->x();
    trimmer_.seek(MediaTime::make(5, 1));
    trimmer_.seek(MediaTime::make(5, 0));
    EXPECT_EQ(trimmer_.positionBar->x(), bar);
    EXPECT_FALSE(std::isnan(trimmer_.positionConstraint));
    EXPECT_EQ(trimmer_.time(100)->value, 0);
    EXPECT_EQ(trimmer_.minimumDistance(), 0);
}

struct Chosen : ThumbSelectorViewDelegate {
    QList<double> seconds;
    void thumbPositionDidChange(MediaTime t) override { seconds << t.seconds(); }
};

TEST_F(StripTest, TheThumbChooserShowsTheFrameAtItsPlace) {
    ScreenMetrics::overrideScale(2);  // frames at the clip's own size
    ThumbSelectorView chooser;
    chooser.resize(300, 50);
    chooser.show();
    auto chosen = std::make_shared<Chosen>();
    chooser.delegate = chosen;
    chooser.setAsset(Clips::shared().landscape(30));
    EXPECT_EQ(chooser.stripWidth(), 250);
    EXPECT_EQ(chosen->seconds, QList<double>{0});
    const auto limit = chooser.thumbnailMaximumSize(chooser.asset());
    ASSERT_TRUE(limit);
    EXPECT_NEAR(limit->width(), 50 * 160 / 90.0 * 2, 1e-9);
    EXPECT_FALSE(chooser.thumbnailMaximumSize(Clips::shared().unreadable()));

    const auto drag = [&](double from, double dx) {
        const auto send = [&](QEvent::Type type, double x) {
            const QPointF at(x - chooser.thumbView->x(), 25);
            QMouseEvent e(type, at, chooser.thumbView->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(chooser.thumbView, &e);
        };
        send(QEvent::MouseButtonPress, from);
        send(QEvent::MouseMove, from + dx);
        send(QEvent::MouseButtonRelease, from + dx);
    };
    drag(25, 125);
    EXPECT_EQ(chooser.thumbView->x(), 125);
    EXPECT_DOUBLE_EQ(chooser.selectedTime()->seconds(), 15);
    EXPECT_DOUBLE_EQ(chosen->seconds.last(), 15);
    // The first frame to arrive cancels what is still pending, so a quick
    // drag shows the latest frame that finished; asked alone, the thumb shows
    // the frame at 15 s (frame 30 at 2 frames a second).
    ASSERT_TRUE(waitForCondition([&] { return chooser.thumbView->image().has_value(); }));
    chooser.showThumbnail(*chooser.selectedTime());
    ASSERT_TRUE(waitForCondition([&] {
        return chooser.thumbView->image() && testsupport::frameIndex(*chooser.thumbView->image()) == 30;
    }));
    drag(150, 1000);  // stops at the end
    EXPECT_EQ(chooser.thumbView->x(), 250);
    EXPECT_DOUBLE_EQ(chooser.selectedTime()->seconds(), 30);
    chooser.setAsset(nullptr);  // changes nothing on a chooser
    EXPECT_EQ(chooser.thumbView->x(), 250);
    ScreenMetrics::overrideScale(std::nullopt);
}

}  // namespace
