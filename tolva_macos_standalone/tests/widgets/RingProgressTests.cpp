// The ring progress view (geometry, pixels of its drawing, the gradient
// cache, the house style, the sweep from the displayed value) and the
// processing overlay (sizes, ticks that never go backwards, its timer).
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/RingProgressView.h"
#include "testsupport/MainLoop.h"

#include <QLabel>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::ScreenMetrics;

namespace {

// The pixel on the ring's middle line at `angle` (radians, clockwise from 3 o'clock).
QColor ringPixel(const QImage& img, double angle, double r = 45) {
    // The default radius of 45 fits a ring 10 wide in a view of 100 by 100: the outer edge is at
    // 50, and half the width is taken off.
    const QPointF c(img.width() / 2.0, img.height() / 2.0);
    // The y axis points down, so growing angles run clockwise. At minus a quarter turn the result
    // is (50, 5), which is 12 o'clock.
    return img.pixelColor(int(c.x() + r * std::cos(angle)), int(c.y() + r * std::sin(angle)));
}

// Renders the ring into an image without showing the widget. Drawing also fills in the gradient
// generator, so tests that read the generator draw first.
QImage draw(RingProgressView& ring) { return *ring.makeContentImage(); }

TEST(RingProgressTest, WorkedExampleGeometry) {
    const auto g = RingProgressView::geometry({100, 100}, 10);
    EXPECT_EQ(g.w, 10);
    EXPECT_EQ(g.r, 45);
    EXPECT_NEAR(g.maxAngle, 4.34722, 1e-5);
    // The angle counts from 3 o'clock, while progress starts at 12. Adding a quarter turn gives
    // 5.918 radians, and dividing by a full turn gives 0.9419, so the arc's largest angle falls
    // short of a whole circle.
    EXPECT_NEAR((g.maxAngle + M_PI / 2) / (2 * M_PI), 0.9419, 1e-4);
    const auto wide = RingProgressView::geometry({100, 100}, 80);
    // A width of 80 does not fit a radius of 50 and is cut to 50. The middle line then lies at 50
    // - 25 = 25.
    EXPECT_EQ(wide.w, 50);
    EXPECT_EQ(wide.r, 25);

    RingProgressView ring;
    ring.resize(100, 100);
    ring.ringWidth = 10;
    ring.setProgress(1.0);
    draw(ring);
    ASSERT_EQ(ring.gradientGenerator.locations().size(), 4);
    EXPECT_NEAR(ring.gradientGenerator.locations()[1], 0.05305, 1e-5);
    EXPECT_NEAR(ring.gradientGenerator.endPoint().x(), 0.39390, 1e-5);
    EXPECT_EQ(ring.gradientGenerator.endPoint().y(), 1.0);
}

TEST(RingProgressTest, ZeroNegativeNanAndHiddenZeroDrawAsSpecified) {
    RingProgressView ring;
    ring.resize(100, 100);
    ring.ringWidth = 10;
    // Without the shadow, the pixels read below come from the track and the arc alone.
    ring.setShadowOpacity(0);
    const QImage zero = draw(ring);
    // A start-colour dot at 12 o'clock over the faint track.
    EXPECT_EQ(ringPixel(zero, -M_PI / 2), QColor(255, 0, 0));
    EXPECT_LT(ringPixel(zero, M_PI).alpha(), 60);
    EXPECT_GT(ringPixel(zero, M_PI).alpha(), 20);
    for (double p : {-0.3, std::nan("")}) {
        ring.setProgress(p);
        // Compared pixel by pixel with the image for zero, so neither a negative value nor NaN may
        // leave a trace in the drawing.
        EXPECT_EQ(draw(ring), zero) << p;
    }
    ring.hidesRingForZeroProgress = true;
    ring.setProgress(0);
    const QImage hidden = draw(ring);
    // The dot is gone when 12 o'clock looks just like 9 o'clock, where there is nothing but track.
    EXPECT_EQ(ringPixel(hidden, -M_PI / 2).alpha(), ringPixel(hidden, M_PI).alpha());  // track only
    // Just above zero the arc shows again.
    ring.setProgress(0.01);
    EXPECT_EQ(ringPixel(draw(ring), -M_PI / 2).alpha(), 255);
}

TEST(RingProgressTest, ArcGradientAndOverflowByPixels) {
    RingProgressView ring;
    ring.resize(100, 100);
    ring.ringWidth = 10;
    ring.setShadowOpacity(0);
    ring.setProgress(0.5);
    QImage half = draw(ring);
    EXPECT_EQ(ringPixel(half, 0).alpha(), 255);         // filled at 3 o'clock
    // Half a turn runs from 12 o'clock over 3 to 6, that is from minus to plus a quarter turn in
    // these angles. An angle of 0.9 pi lies beyond that.
    EXPECT_LT(ringPixel(half, M_PI * 0.9).alpha(), 60);  // track past the head
    EXPECT_GT(ringPixel(half, 0).red(), ringPixel(half, 0).blue());  // near the start: start colour
    EXPECT_GT(ringPixel(half, M_PI / 2 - 0.3).blue(), ringPixel(half, -M_PI / 2 + 0.3).blue());

    // Beyond a full turn: every part of the ring is filled, the solid start
    // colour behind the head.
    for (double p : {1.0, 1.5}) {
        ring.setProgress(p);
        const QImage full = draw(ring);
        // Four samples around the ring, one just past the start and the others at 3, 6 and 9
        // o'clock, must be fully opaque.
        for (double a : {-M_PI / 2 + 0.2, 0.0, M_PI / 2, M_PI}) EXPECT_EQ(ringPixel(full, a).alpha(), 255) << p << " " << a;
    }
    // At one turn the solid start colour shows in the gap behind the head,
    // which never closes into a uniform circle.
    ring.setProgress(1.0);
    const QImage turn = draw(ring);
    // Just after 12 o'clock the start colour is unmixed, while just before it the arc is close to
    // its blue end.
    EXPECT_EQ(ringPixel(turn, -M_PI / 2 + 0.18), QColor(255, 0, 0));
    EXPECT_GT(ringPixel(turn, -M_PI / 2 - 0.3).blue(), 200);

    // One colour: no gradient bitmap, a solid arc.
    RingProgressView solid;
    solid.resize(100, 100);
    solid.endColor = solid.startColor;
    solid.setProgress(0.5);
    // The ring width is left at its default here, so the sample is taken at radius 40 and not at
    // the 45 that goes with a width of 10.
    EXPECT_EQ(ringPixel(draw(solid), 0, 40), QColor(255, 0, 0));
    EXPECT_FALSE(solid.gradientGenerator.hasCachedImage());
}

TEST(RingProgressTest, GradientBitmapSizeAndCache) {
    RingProgressView ring;
    ring.resize(400, 400);
    ring.gradientImageScale = 0.1;
    ring.setProgress(0.3);
    draw(ring);
    ASSERT_TRUE(ring.gradientGenerator.hasCachedImage());
    // The bitmap is made at a tenth of the view's size, 400 x 0.1 = 40.
    EXPECT_EQ(ring.gradientGenerator.image()->size(), QSize(40, 40));
    draw(ring);  // same inputs: kept
    EXPECT_TRUE(ring.gradientGenerator.hasCachedImage());

    GradientGenerator g;
    g.setSize({10, 10});
    g.setColors({Qt::red, Qt::blue});
    ASSERT_TRUE(g.image());
    // The order counts, because changes stay in the generator from one case to the next. The cases
    // that set equal values come first, while size and colours are still those set above.
    struct Change {
        const char* what;
        std::function<void(GradientGenerator&)> apply;
        bool clears;
    } changes[] = {
        {"same size", [](GradientGenerator& x) { x.setSize({10, 10}); }, false},
        {"same colours", [](GradientGenerator& x) { x.setColors({Qt::red, Qt::blue}); }, false},
        {"scale", [](GradientGenerator& x) { x.setScale(2); }, true},
        {"colours", [](GradientGenerator& x) { x.setColors({Qt::red, Qt::green}); }, true},
        {"locations", [](GradientGenerator& x) { x.setLocations({0, 1}); }, true},
        {"end point", [](GradientGenerator& x) { x.setEndPoint({0.2, 1}); }, true},
        {"NaN end point", [](GradientGenerator& x) { x.setEndPoint({std::nan(""), 1}); }, true},
    };
    for (const auto& c : changes) {
        // Fills the cache before each change. Otherwise an image dropped by the case before would
        // look as if this one had dropped it.
        g.image();
        c.apply(g);
        EXPECT_EQ(!g.hasCachedImage(), c.clears) << c.what;
        // Puts the end point back, so that both end point cases start from the same value. It
        // comes after the check because setting it may itself drop the image.
        g.setEndPoint({1.0, 0.5});
    }
    GradientGenerator tiny;
    tiny.setSize({9, 9});
    tiny.setScale(0.1);
    tiny.setColors({Qt::red});
    // 9 x 0.1 is less than one pixel, so there is no image to make and none is kept.
    EXPECT_FALSE(tiny.image());
    EXPECT_FALSE(tiny.hasCachedImage());
}

TEST(RingProgressTest, ShadowClampHouseStyleAndAccessibility) {
    RingProgressView ring;
    // Values beyond 0 to 1 are drawn to the nearer limit, and those within it are kept as they
    // are.
    for (auto [in, out] : {std::pair{2.0, 1.0}, {-1.0, 0.0}, {0.4, 0.4}}) {
        ring.setShadowOpacity(in);
        EXPECT_EQ(ring.shadowOpacity(), out);
    }
    struct Case {
        platform::ui::Idiom idiom;
        QRect screen;
        qint64 memory;
        double width;
        bool rich;
    } cases[] = {
        {platform::ui::Idiom::pad, {0, 0, 1024, 768}, 4LL << 30, 60, true},
        {platform::ui::Idiom::phone, {0, 0, 667, 375}, 2147483649LL, 15, true},
        {platform::ui::Idiom::phone, {0, 0, 375, 667}, 2147483648LL, 45, false},
    };
    for (const auto& c : cases) {
        ScreenMetrics::overrideIdiom(c.idiom);
        ScreenMetrics::overrideMainScreenBounds(c.screen);
        RingProgressView::overridePhysicalMemory(c.memory);
        // The caller owns the returned ring, so it is wrapped at once and freed at the end of each
        // pass.
        std::unique_ptr<RingProgressView> styled(RingProgressView::makeStyled(Qt::green, 0.25));
        EXPECT_EQ(styled->ringWidth, c.width);
        EXPECT_EQ(styled->allowsAntialiasing, c.rich);
        EXPECT_EQ(styled->shadowOpacity(), c.rich ? 1.0 : 0.0);
        EXPECT_EQ(styled->startColor, QColor(Qt::white));
        EXPECT_EQ(styled->gradientImageScale, 0.1);
        EXPECT_EQ(styled->progress(), 0.25);
    }
    // These overrides apply to the whole process and would otherwise carry over into the tests
    // that run afterwards.
    ScreenMetrics::overrideIdiom(std::nullopt);
    ScreenMetrics::overrideMainScreenBounds(std::nullopt);
    RingProgressView::overridePhysicalMemory(std::nullopt);

    ring.setProgress(0.5);
    EXPECT_EQ(ring.accessibilityValue(), "50%");
    ring.overriddenAccessibilityValue = "busy";
    EXPECT_EQ(ring.accessibilityValue(), "busy");
    ring.overriddenAccessibilityValue.reset();
    // The override hides the percentage and does not replace it, so clearing it brings the value
    // back.
    EXPECT_EQ(ring.accessibilityValue(), "50%");
    EXPECT_EQ(fromRawValue(platform::RawTag<RingProgressViewStyle>{}, 1), RingProgressViewStyle::square);
    // A raw value without a matching style gives an empty result.
    EXPECT_FALSE(fromRawValue(platform::RawTag<RingProgressViewStyle>{}, 2));
}

using RingAnimation = ManualClockTest;

TEST_F(RingAnimation, InsideAnAnimationTheRingSweepsFromWhatItShows) {
    RingProgressView ring;
    ring.setProgress(0.2);  // outside a block: at once
    EXPECT_EQ(ring.presentationProgress(), 0.2);
    // The target takes effect at once, while the presented value starts at the old 0.2 and follows
    // the clock. Half of the 0.15 s later it stands at 0.2 + 0.5 x 0.4 = 0.4.
    platform::ui::animate(0.15, 0, platform::ui::Curve::linear, [&] { ring.setProgress(0.6); });
    EXPECT_EQ(ring.progress(), 0.6);
    EXPECT_DOUBLE_EQ(ring.presentationProgress(), 0.2);
    advance(0.075);
    EXPECT_NEAR(ring.presentationProgress(), 0.4, 1e-9);
    // A new change mid-way starts from the displayed value.
    platform::ui::animate(0.1, 0, platform::ui::Curve::linear, [&] { ring.setProgress(0.8); });
    EXPECT_NEAR(ring.presentationProgress(), 0.4, 1e-9);
    advance(0.1);
    EXPECT_EQ(ring.presentationProgress(), 0.8);
}

TEST_F(RingAnimation, AnEndedSweepStopsAskingForFrames) {
    RingProgressView ring;
    platform::ui::animate(0.15, 0, platform::ui::Curve::linear, [&] { ring.setProgress(0.6); });
    EXPECT_TRUE(ring.sweeping());
    // Frames keep coming while the sweep runs.
    EXPECT_FALSE(testsupport::spinUntil([&] { return !ring.sweeping(); }, 100));
    // The sweep runs on the test's own clock, which turning the event loop does not move, so it
    // was still going above. This step takes it to its end, and the frame that notices this then
    // has to arrive through the event loop.
    advance(0.15);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !ring.sweeping(); }, 5000));
    EXPECT_EQ(ring.presentationProgress(), 0.6);
    // A change outside an animation shows at once and asks for none.
    ring.setProgress(0.9);
    EXPECT_FALSE(ring.sweeping());
}

using OverlayTest = ManualClockTest;

TEST_F(OverlayTest, SizesFollowTheScreen) {
    struct Case {
        QRect screen;
        // The panel is 100 larger than the ring, which leaves the margin of 50 on each side that
        // is checked below.
        int ring, panel;
    } cases[] = {{{0, 0, 1024, 768}, 400, 500}, {{0, 0, 375, 667}, 235, 335}};
    for (const auto& c : cases) {
        ScreenMetrics::overrideMainScreenBounds(c.screen);
        QWidget parent;
        parent.resize(1200, 900);
        DispatchTimerPtr timer;
        QWidget* panel = makeProgressOverlay(&parent, nullptr, timer, 0.01);
        auto* ring = panel->findChild<RingProgressView*>();
        EXPECT_EQ(panel->size(), QSize(c.panel, c.panel));
        EXPECT_EQ(panel->geometry().center(), parent.rect().center());
        EXPECT_EQ(ring->QWidget::geometry(), QRect(50, 50, c.ring, c.ring));
        // With 0.01 as the last argument the ring is visible from the start. The test of the ticks
        // passes 0 and finds it hidden.
        EXPECT_EQ(platform::ui::alpha(ring), 1.0);
        // Cut to whole pixels: 425 for the panel of 500, and 284 for 335, where 0.85 gives 284.75.
        EXPECT_EQ(panel->findChild<QLabel*>()->width(), int(0.85 * c.panel));
        // Corners rounded by a tenth of the width.
        const int radius = c.panel / 10;
        // For the panel of 500 the radius is 50 and the point (12, 12). That is about 54 from the
        // corner's centre at (50, 50), so it falls outside the rounding.
        EXPECT_FALSE(panel->mask().contains(QPoint(radius / 4, radius / 4)));
        EXPECT_TRUE(panel->mask().contains(QPoint(radius, radius)));
        EXPECT_TRUE(panel->mask().contains(QPoint(c.panel / 2, 1)));
    }
    ScreenMetrics::overrideMainScreenBounds(std::nullopt);
}

// No font at hand has an hourglass: the panel draws one, never a glyph the
// fonts would show as a missing-glyph box.
TEST_F(OverlayTest, ThePanelShowsADrawnHourglass) {
    QWidget parent;
    parent.resize(800, 600);
    DispatchTimerPtr timer;
    QWidget* panel = makeProgressOverlay(&parent, nullptr, timer, 0.01);
    auto* label = panel->findChild<QLabel*>(QStringLiteral("hourglass"));
    ASSERT_TRUE(label);
    // The hourglass is a pixmap on the label, so the text stays empty.
    EXPECT_TRUE(label->text().isEmpty());
    const QImage glass = label->pixmap().toImage();
    ASSERT_FALSE(glass.isNull());
    EXPECT_LE(glass.height(), label->height());
    EXPECT_LE(glass.width(), label->width());
    // Its outline: wide at the bars, narrow at the neck.
    const auto inkWidth = [&](int y) {
        int first = -1, last = -1;
        for (int x = 0; x < glass.width(); ++x)
            if (qAlpha(glass.pixel(x, y)) > 128) {
                if (first < 0) first = x;
                last = x;
            }
        return first < 0 ? 0 : last - first + 1;
    };
    // Both bars are measured two rows in from their edge: row 2 at the top, and height - 3 at the
    // bottom, where the last row is height - 1.
    const int bar = inkWidth(2), neck = inkWidth(glass.height() / 2), foot = inkWidth(glass.height() - 3);
    EXPECT_GT(bar, glass.width() * 8 / 10);
    EXPECT_GT(foot, glass.width() * 8 / 10);
    EXPECT_LT(neck, bar / 3);
    // An empty row would also pass as narrow, so the neck has to contain some ink.
    EXPECT_GT(neck, 0);
}

TEST_F(OverlayTest, TicksShowTheFractionAndNeverGoBackwards) {
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(10);
    // Held by pointer so that the parent can be destroyed in the middle of the test.
    auto parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
    DispatchTimerPtr timer;
    QWidget* panel = makeProgressOverlay(parent.get(), progress, timer, 0);
    ASSERT_TRUE(timer);
    auto* ring = panel->findChild<RingProgressView*>();
    EXPECT_EQ(platform::ui::alpha(ring), 0.0);  // hidden until a fraction above 0
    advance(0.2);
    EXPECT_EQ(platform::ui::alpha(ring), 0.0);
    // Pairs of finished units and the fraction expected after the tick. Going from 3 of 10 back to
    // 2 keeps 0.3, and 5 then moves on to 0.5.
    const double shown[][2] = {{3, 0.3}, {2, 0.3}, {5, 0.5}};
    for (const auto& step : shown) {
        progress->setCompletedUnitCount(std::int64_t(step[0]));
        advance(0.2);
        EXPECT_EQ(platform::ui::alpha(ring), 1.0);
        EXPECT_DOUBLE_EQ(ring->progress(), step[1]);
    }
    // The ring's progress is already at the target, while the presented value still trails behind
    // it. Another 0.15 s is enough for it to catch up.
    EXPECT_LT(ring->presentationProgress(), 0.5);  // sweeping over 0.15 s
    advance(0.15);
    EXPECT_DOUBLE_EQ(ring->presentationProgress(), 0.5);

    // A filled slot keeps its timer; a second panel makes none.
    const DispatchTimerPtr first = timer;
    makeProgressOverlay(parent.get(), progress, timer, 0.01);
    EXPECT_EQ(timer, first);

    // Without its parent the timer stops at the next tick.
    const auto pending = platform::Clock::shared().pendingCount();
    parent.reset();
    advance(0.2);
    // Destroying the parent takes the panel with it. The tick that follows finds it gone and plans
    // no further one, so fewer calls are waiting on the clock than before.
    EXPECT_LT(platform::Clock::shared().pendingCount(), pending);
}

}  // namespace
