// Buttons, round icons, badges, layout containers, decorative views and the
// guest-screen helpers, offscreen under the manual clock.
#include "shell/RootViewController.h"
#include "platform/ui/AnimationLoop.h"
#include "services/ServiceSeams.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestViewHelpers.h"
#include "model/Event.h"
#include "operator/EventMenuViewController.h"
#include "session/Current.h"
#include "widgets/BadgeLabel.h"
#include "widgets/ButtonInsets.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ContentCenteringCollectionViewLayout.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/ContentFittingTableView.h"
#include "widgets/DashedBorderView.h"
#include "widgets/FlashingView.h"
#include "widgets/GradientView.h"
#include "widgets/LoadMoreView.h"
#include "widgets/RectangularCutoutView.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "tests/widgets/UiTestSupport.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <gtest/gtest.h>
#include <cmath>

using namespace tolva;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;

namespace {

// Common ground for the widget tests: a visible 800 by 600 parent under the offscreen base
// fixture. GoogleTest builds a new fixture for every test, so no widget placed in `host` carries
// over to the next one.
class WidgetTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, so the host is sized and shown inside the environment
        // it prepares.
        OffscreenUiTest::SetUp();
        host.resize(800, 600);
        host.show();
    }
    // Heap widgets given this as parent are deleted with it. Widgets built on a test's stack go
    // earlier, when the test body ends, and detach themselves from it on the way.
    QWidget host;
};

// Sends one left-button event straight to `w`, with `at` in that widget's own coordinates. The
// release carries no held buttons because Qt reports the state after the event. Delivery is
// synchronous, so effects that don't wait for the clock or the event queue can be checked on the
// next line.
void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Makes "ev1" the current event with the given sound setting. The cache entry is written before
// the id, so the id never points at an entry that is still absent. Calling it again replaces the
// same entry. This state is global rather than part of the fixture: the long-press test depends on
// no event being current when it starts.
void setCurrentEvent(bool soundDuringBoomerangRecord) {
    Event e;
    e.id = "ev1";
    e.settings.soundDuringBoomerangRecord = soundDuringBoomerangRecord;
    Event::cache()["ev1"] = e;
    Current::setEventId(QStringLiteral("ev1"));
}

}  // namespace

TEST_F(WidgetTest, RoundedButtonStylesByIdiomImageFlagAndState) {
    struct Case {
        // One row per layout. The image flag shifts 12 points from the left inset to the right
        // one: 20 and 20 become 8 and 32, so the phone button gives up 40 points of width either
        // way.
        Idiom idiom;
        bool hasImage;
        double height, left, right;
    } cases[] = {{Idiom::pad, false, 70, 40, 40}, {Idiom::phone, false, 48, 20, 20}, {Idiom::phone, true, 48, 8, 32}};
    for (const Case& c : cases) {
        // Set before the button is built, so that its height and insets are worked out under this
        // idiom. No height is passed, which is why the idiom's own 70 or 48 is expected below.
        ScreenMetrics::overrideIdiom(c.idiom);
        RoundedButton button(QColor(0, 100, 200), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12,
                             c.hasImage);
        EXPECT_EQ(button.height(), c.height);
        EXPECT_EQ(button.contentEdgeInsets(), QMargins(int(c.left), 0, int(c.right), 0));
        // The ends are full half-circles: 70 gives a radius of 35 and 48 gives 24.
        EXPECT_TRUE(button.styleSheet().contains(QString("border-radius: %1px").arg(int(c.height / 2))));
        EXPECT_EQ(button.font().weight(), QFont::DemiBold);
        // The highlighted colour is the button's own colour at half alpha. The expected value is
        // built with the same float call because QColor equality is exact.
        EXPECT_EQ(button.highlightedBackground(), QColor::fromRgbF(0, 100 / 255.f, 200 / 255.f, 0.5f));
        EXPECT_EQ(button.disabledBackground(), QColor(0xD8, 0xD8, 0xD8));
    }
}

// The two buttons differ in the pulse flag alone and go through identical steps, so any difference
// between them comes from that flag.
TEST_F(WidgetTest, PulseSwellsAndShrinksOnItsCycleAndOnlyWhenAsked) {
    auto* still = new RoundedButton(Qt::blue, std::nullopt, std::nullopt, 50.0, 20.0, 18, 12, false, false, &host);
    auto* pulsing = new RoundedButton(Qt::blue, std::nullopt, std::nullopt, 50.0, 20.0, 18, 12, false, true, &host);
    for (RoundedButton* b : {still, pulsing}) {
        // Placed without animation, so the width starts at its resting 200 and no frame change is
        // left running to disturb the animation counts below.
        platform::ui::performWithoutAnimation([b] { platform::ui::setFrame(b, QRect(100, 100, 200, 50)); });
        b->show();
        // The alpha is taken down to 0 and back up so that both buttons pass through the same
        // appearance before the pulse key is looked for.
        b->setAlpha(0);
        b->setAlpha(1);
    }
    EXPECT_FALSE(hasAnimation(still, pulseAnimationKey));
    ASSERT_TRUE(hasAnimation(pulsing, pulseAnimationKey));
    // Displayed width over the resting width at times through two cycles.
    const std::pair<double, double> checkpoints[] = {{1.0, 1.05}, {3.0, 1.05}, {5.0, 0.95}, {8.0, 0.95},
                                                     {9.0, 1.0},  {10.0, 1.05}, {14.0, 0.95}};
    // The checkpoints are absolute times while `advance` takes a step, so the loop passes
    // differences: 1, 2, 2, 3, 1, 1 and 4 seconds. The last two samples, at 10 and 14, repeat
    // those at 1 and 5, which puts the cycle at 9 seconds.
    double now = 0;
    for (const auto& [at, scale] : checkpoints) {
        advance(at - now);
        now = at;
        // The displayed frame is read, not the widget's geometry, because it follows the running
        // animation. A scale of 1.05 is a width of 210 and 0.95 is 190; the tolerance allows 2
        // points.
        EXPECT_NEAR(platform::ui::displayedFrame(pulsing).width() / 200.0, scale, 0.01) << "at " << at;
        EXPECT_NEAR(platform::ui::displayedFrame(still).width(), 200, 0.01);
    }
    // The endless pulse leaves the screen at rest; a finite move beside it does not.
    EXPECT_GT(platform::ui::runningAnimationCount(), 0);
    // The two counters differ in the endless pulse: the general count includes it, the finite
    // count does not. Code that waits for the screen to settle has to use the finite one, or a
    // pulsing button would keep it waiting.
    EXPECT_EQ(platform::ui::runningFiniteAnimationCount(), 0);
    platform::ui::animate(0.5, [&] { platform::ui::setFrame(still, QRect(100, 200, 200, 50)); });
    EXPECT_EQ(platform::ui::runningFiniteAnimationCount(), 1);
    advance(0.5);
    EXPECT_EQ(platform::ui::runningFiniteAnimationCount(), 0);
    EXPECT_GT(platform::ui::runningAnimationCount(), 0);
    removeAnimation(pulsing, pulseAnimationKey);
    EXPECT_FALSE(hasAnimation(pulsing, pulseAnimationKey));
    // The running step ends with the key, not when its time would pass.
    EXPECT_EQ(platform::ui::runningAnimationCount(), 0);
    // A zero step moves no time but lets pending completions run. If the completion still chained
    // the next pulse step, the count would rise again here.
    advance(0);  // its completion, which starts no further step
    EXPECT_EQ(platform::ui::runningAnimationCount(), 0);
}

// Without a caption the view is a 60-point disc with its 20-point icon centred, (60 - 20) / 2 =
// 20. With a caption it keeps the height, takes the given width and sets icon and text side by
// side.
TEST_F(WidgetTest, RoundIconIsADiscWithoutCaptionAndAPillWithOne) {
    QImage icon(40, 40, QImage::Format_ARGB32);
    icon.fill(Qt::black);
    auto* disc = new RoundIconView(icon, std::nullopt, Qt::red, 1, false, 60, &host);
    disc->show();
    // Delivers the pending layout events; the child geometries below are not final before that.
    QCoreApplication::processEvents();
    EXPECT_EQ(disc->size(), QSize(60, 60));
    EXPECT_EQ(disc->roundedView->geometry(), QRect(0, 0, 60, 60));
    EXPECT_EQ(disc->iconView->geometry(), QRect(20, 20, 20, 20));
    EXPECT_EQ(disc->drawnIcon().size(), QSize(20, 20));
    // The source picture is black, so red here shows that the icon is used as a shape and
    // recoloured, as well as scaled from 40 to 20 points.
    EXPECT_EQ(disc->drawnIcon().pixelColor(10, 10), QColor(Qt::red));
    auto shadow = layerShadow(disc->roundedView);
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->offset, QPointF(0, 2));
    EXPECT_FLOAT_EQ(shadow->opacity, 0.5f);

    auto* pill = new RoundIconView(icon, QStringLiteral("Print"), Qt::red, 1, true, 60, &host);
    pill->resize(300, 60);
    pill->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(pill->height(), 60);
    EXPECT_EQ(pill->roundedView->geometry(), QRect(0, 0, 300, 60));
    EXPECT_EQ(pill->iconView->geometry(), QRect(30, 20, 20, 20));
    // The icon ends at 30 + 20 = 50 and a gap of 20 follows, so the text starts at 70.
    EXPECT_EQ(pill->label->geometry().left(), 70);
    // QRect::right() is the last pixel inside, one less than the true edge, hence the + 1. The
    // text stops 30 points short of the pill's 300.
    EXPECT_EQ(pill->label->geometry().right() + 1, 270);
    EXPECT_EQ(pill->drawnIcon().pixelColor(10, 10), QColor(Qt::white));
}

TEST_F(WidgetTest, CloseButtonTouchAreaReachesEightPointsPastTheDisc) {
    auto* close = RoundShadowCloseButton::makeCloseButton(false, 40, &host);
    close->move(100, 50);
    close->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(close->button());
    // The rectangle is in the host's coordinates, not the disc's: 100 - 8, 50 - 8, and 40 + 2 * 8
    // = 56 on each side. Were the button a child inside the disc's frame, Qt would clip it there
    // and the extra 8 points could not take a press.
    EXPECT_EQ(close->button()->geometry(), QRect(92, 42, 56, 56));
    int presses = 0;
    close->button()->onTouchUpInside = [&](UIClosureButton*) { ++presses; };
    // Outside the disc, inside the touch area.
    mouse(close->button(), QEvent::MouseButtonPress, QPoint(2, 2));
    mouse(close->button(), QEvent::MouseButtonRelease, QPoint(2, 2));
    EXPECT_EQ(presses, 1);
    // The touch area must go when the disc goes, or an invisible button would stay behind and keep
    // taking presses. The QPointer turns null once the button is destroyed.
    QPointer<UIClosureButton> button = close->button();
    delete close;
    EXPECT_FALSE(button);
}

TEST_F(WidgetTest, BadgeOutlinedAndFilled) {
    const QColor c(0, 100, 200);
    BadgeLabel outlined(&host), filled(&host);
    outlined.setUp(QStringLiteral("Draft"));
    filled.setUp(QStringLiteral("Live"));
    outlined.applyColors(c, false);
    filled.applyColors(c, true);
    EXPECT_EQ(outlined.height(), 30);
    EXPECT_EQ(outlined.borderWidth(), 1);
    // A border at 0.2 strength over white: every channel moves a fifth of the way from white to
    // the colour, so (0, 100, 200) becomes about (204, 224, 244). The background uses the same
    // kind of blend at 0.1 and is therefore paler than the border.
    EXPECT_EQ(outlined.borderColor(), QColor::fromRgbF(1 - 0.2f, 1 + (100 / 255.f - 1) * 0.2f, 1 + (200 / 255.f - 1) * 0.2f));
    EXPECT_EQ(outlined.backgroundColor(), BadgeLabel::blendedOntoWhite(c, 0.1));
    EXPECT_EQ(outlined.label->palette().color(QPalette::WindowText), c);
    EXPECT_EQ(outlined.label->font().pixelSize(), 14);
    // The filled style drops the border, swaps the text to white on the full colour, and uses a
    // smaller, heavier font than the outlined one.
    EXPECT_EQ(filled.borderWidth(), 0);
    EXPECT_EQ(filled.backgroundColor(), c);
    EXPECT_EQ(filled.label->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(filled.label->font().pixelSize(), 12);
    EXPECT_EQ(filled.label->font().weight(), QFont::DemiBold);
}

TEST_F(WidgetTest, ButtonInsetsAndShadowWrapper) {
    QPushButton plain("Go", &host);
    setInsets(&plain, QMarginsF(4, 20, 6, 20), 12);
    const ButtonInsets insets = buttonInsets(&plain);
    // The gap of 12 between image and title is added to the right content inset, 6 + 12 = 18, so
    // that the button grows to hold it.
    EXPECT_EQ(insets.content, QMarginsF(4, 20, 18, 20));
    // Equal and opposite insets shift the title 12 points to the right without narrowing it.
    EXPECT_EQ(insets.title, QMarginsF(12, 0, -12, 0));

    // Built without a parent and handed to the wrapper, which stretches it over its own bounds.
    // The wrapper carries the shadow, and its corner radius of 25 is half the 50-point height.
    auto* button = new RoundedButton(Qt::blue, std::nullopt, std::nullopt, 50.0);
    ButtonShadowWrapper wrapper(button, &host);
    wrapper.resize(200, 50);
    wrapper.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(button->geometry(), QRect(0, 0, 200, 50));
    EXPECT_DOUBLE_EQ(wrapper.cornerRadius(), 25);
    // Stops the test if there is no shadow, since the next line dereferences it.
    ASSERT_TRUE(layerShadow(&wrapper));
    EXPECT_EQ(layerShadow(&wrapper)->offset, QPointF(0, 4));
}

TEST_F(WidgetTest, CentringScrollViewInsetsAndSteps) {
    struct Case {
        // Content narrower than the 500-point strip is centred, (500 - 300) / 2 = 100. At 800 it
        // no longer fits, and the inset falls back to the strip's `horizontalInset` of 7.
        int contentWidth;
        double left;
    } cases[] = {{300, 100}, {800, 7}};
    for (const Case& c : cases) {
        ContentCenteringScrollView strip(&host);
        strip.horizontalInset = 7;
        strip.resize(500, 100);
        auto* content = new QWidget;
        content->resize(c.contentWidth, 60);
        strip.setContentView(content);
        strip.show();
        EXPECT_DOUBLE_EQ(strip.contentInset().left(), c.left);
        EXPECT_DOUBLE_EQ(strip.contentInset().right(), c.left);
        // Vertically the 60-point content is centred in 100: (100 - 60) / 2 = 20.
        EXPECT_DOUBLE_EQ(strip.contentInset().top(), 20);
    }

    ContentCenteringScrollView narrow(&host);
    narrow.resize(500, 100);
    auto* eight = new QWidget;
    // Only 8 points wider than the strip. That is too little to count as scrollable, so both
    // directions refuse and return false.
    eight->resize(508, 100);
    narrow.setContentView(eight);
    EXPECT_FALSE(narrow.scrollForward(100));
    EXPECT_FALSE(narrow.scrollBackward(100));

    ContentCenteringScrollView wide(&host);
    wide.resize(500, 100);
    auto* content = new QWidget;
    content->resize(1100, 100);
    wide.setContentView(content);
    wide.show();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(wide.scrollForward(250));
        // The furthest offset that still fills the strip is 1100 - 500 = 600, yet the third step
        // lands on 750: a forward step is not cut back to the end.
        EXPECT_DOUBLE_EQ(wide.boundsOrigin().x(), 250.0 * i);  // the third goes past the end
    }
    // Forward steps take effect at once, without an animation; the backward step below is the one
    // that slides.
    EXPECT_EQ(platform::ui::runningAnimationCount(), 0);
    EXPECT_TRUE(wide.scrollBackward(250));
    // The logical origin jumps to its target immediately while the content is still sliding.
    // Half-way through, the displayed x lies between -750 and -500, and it settles at -500 after
    // 0.5 seconds.
    EXPECT_DOUBLE_EQ(wide.boundsOrigin().x(), 500);
    EXPECT_EQ(platform::ui::runningAnimationCount(), 1);
    advance(0.25);
    EXPECT_GT(platform::ui::displayedFrame(content).x(), -750);
    EXPECT_LT(platform::ui::displayedFrame(content).x(), -500);
    advance(0.25);
    EXPECT_EQ(platform::ui::displayedFrame(content).x(), -500);

    // A step taken while narrow is undone once the strip is wide enough to
    // show all its content: the first item is not left cut off.
    wide.resize(1300, 100);
    // Runs the layout work posted by the resize, which is where the offset and the centring are
    // brought into line with the new width.
    QCoreApplication::sendPostedEvents();
    EXPECT_DOUBLE_EQ(wide.boundsOrigin().x(), 0);
    // With everything visible the content is centred again: (1300 - 1100) / 2 = 100.
    EXPECT_EQ(content->geometry().x(), 100);

    // Forward while narrow, then widened: the step back ends at the start,
    // not before it.
    wide.resize(500, 100);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(wide.scrollForward(400));
    wide.resize(900, 100);
    QCoreApplication::sendPostedEvents();
    // At 900 wide the largest offset is 1100 - 900 = 200, so the earlier 400 is pulled back to it.
    // The following step back by 400 would reach -200 and is held at 0.
    EXPECT_DOUBLE_EQ(wide.boundsOrigin().x(), 200);
    EXPECT_TRUE(wide.scrollBackward(400));
    EXPECT_DOUBLE_EQ(wide.boundsOrigin().x(), 0);
}

// Items whose vertical centres are equal form a row, and the row is centred as one block with its
// gaps kept. The first row is 100 + 10 + 120 + 10 + 100 = 340 wide, so it starts at (600 - 340) /
// 2 = 130, and the next items follow at 240 and 370.
TEST(ContentCenteringLayout, CentresEachRowOfEqualCentres) {
    const auto one = ContentCenteringCollectionViewLayout::layoutAttributes(
        {QRectF(0, 0, 100, 40), QRectF(110, 0, 120, 40), QRectF(240, 0, 100, 40)}, 600);
    EXPECT_EQ(one[0].x(), 130);
    EXPECT_EQ(one[1].x(), 240);
    EXPECT_EQ(one[2].x(), 370);
    // A centre off by half a point starts a row of its own.
    const auto two = ContentCenteringCollectionViewLayout::layoutAttributes(
        {QRectF(0, 0, 100, 40), QRectF(110, 0.5, 120, 40), QRectF(240, 0.5, 100, 40)}, 600);
    // Alone in its row, the first item starts at (600 - 100) / 2 = 250. The other two make a row
    // of 230 that starts at 185, and they keep their own y of 0.5.
    EXPECT_EQ(two[0].x(), 250);
    EXPECT_EQ(two[1].x(), 185);
    EXPECT_EQ(two[2].x(), 315);
    EXPECT_EQ(two[1].y(), 0.5);
    EXPECT_TRUE(ContentCenteringCollectionViewLayout::layoutAttributes({}, 600).empty());
    // A missing width counts as 0, which puts the item at (0 - 100) / 2 = -50 instead of leaving
    // it where it was.
    EXPECT_EQ(ContentCenteringCollectionViewLayout::layoutAttributes({QRectF(0, 0, 100, 40)}, std::nullopt)[0].x(), -50);
}

// The horizontal and vertical axes are settled separately. Pinned at both ends, the child is
// stretched; pinned at one end, it keeps its minimum size against that edge, as in 400 - 100 =
// 300; with no pin it is centred, as in (200 - 40) / 2 = 80.
TEST_F(WidgetTest, PinnedContainerPlacesItsChildByItsPins) {
    struct Case {
        bool leading, trailing, top, bottom;
        QRect child;
    } cases[] = {
        {false, false, true, false, QRect(150, 0, 100, 40)},
        {true, true, false, false, QRect(0, 80, 400, 40)},
        {false, true, false, true, QRect(300, 160, 100, 40)},
        {true, true, true, true, QRect(0, 0, 400, 200)},
    };
    for (const Case& c : cases) {
        auto* child = new QWidget;
        child->setMinimumSize(100, 40);
        // The maximum lies well above the container's 400 by 200, so it cannot stop the child from
        // stretching between two pins.
        child->setMaximumSize(1000, 1000);
        ResizableContainerView<QWidget> container(child, c.leading, c.trailing, c.top, c.bottom);
        container.resize(400, 200);
        container.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(container.view->geometry(), c.child);
    }
}

TEST_F(WidgetTest, ContentFittingTableFollowsItsRowsAndTellsItsDelegate) {
    // Declared before the table so that it outlives it, as the table holds a pointer to it. It
    // reads the size back from the table inside the call, which checks that the new size is
    // already in place when the delegate is told.
    struct Listener : ContentFittingTableViewDelegate {
        QList<QSize> sizes;
        void contentFittingTableViewDidChangeContentSize(ContentFittingTableView* t) override { sizes << t->contentSize(); }
    } listener;
    ContentFittingTableView table(&host);
    table.fittingDelegate = &listener;
    QStandardItemModel model(0, 1);
    table.setModel(&model);
    // Fixed section sizes keep the expected numbers independent of font and style: two rows of 44
    // make 88.
    table.horizontalHeader()->setDefaultSectionSize(200);
    table.verticalHeader()->setDefaultSectionSize(44);
    model.appendRow(new QStandardItem("Camera"));
    model.appendRow(new QStandardItem("Printer"));
    EXPECT_EQ(table.sizeHint(), QSize(200, 88));
    // Calling last() on an empty list is not allowed, so the test stops here if nothing was
    // reported.
    ASSERT_FALSE(listener.sizes.isEmpty());
    EXPECT_EQ(listener.sizes.last(), QSize(200, 88));
    // How many reports the two appended rows cause is left open. What counts is that editing a
    // cell's text, which changes no size, adds none.
    const qsizetype heard = listener.sizes.size();
    model.setData(model.index(0, 0), "Cameras");
    EXPECT_EQ(listener.sizes.size(), heard);
}

TEST_F(WidgetTest, TabBarKeepsItsHeightAtTheBottomEdge) {
    platform::ui::Window window;
    UITabBarControllerAdjustableHeight tabs(90);
    auto* a = new platform::ui::ViewController;
    a->setTitle("Capture");
    auto* b = new platform::ui::ViewController;
    b->setTitle("Actions");
    tabs.setViewControllers({a, b});
    window.setRootViewController(&tabs);
    // Both orientations run on the same window, so the second round also proves that a resize lays
    // out again. For 1024 by 768 the bar starts at 768 - 90 = 678, and the page gets the space
    // above it.
    for (QSize size : {QSize(1024, 768), QSize(768, 1024)}) {
        window.resize(size);
        window.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(tabs.tabBar()->geometry(), QRect(0, size.height() - 90, size.width(), 90));
        EXPECT_EQ(a->view()->geometry(), QRect(0, 0, size.width(), size.height() - 90));
    }
    tabs.setSelectedIndex(1);
    // isVisibleTo asks about visibility relative to the tab controller's view, so the answer does
    // not depend on whether the window itself is showing.
    EXPECT_FALSE(a->view()->isVisibleTo(tabs.view()));
    EXPECT_TRUE(b->view()->isVisibleTo(tabs.view()));
}

TEST_F(WidgetTest, SpinnerPlatesAndCover) {
    SpinnerView black(true);
    EXPECT_EQ(black.size(), QSize(180, 120));
    EXPECT_EQ(black.frameCount(), 18);
    // 18 frames in 0.9 seconds make 0.05 seconds a frame. Adding frames without changing the
    // duration would slow the turn.
    EXPECT_DOUBLE_EQ(SpinnerView::frameDuration * black.frameCount(), 0.9);
    black.show();
    QCoreApplication::processEvents();
    // The 100-point image is centred on the plate: (180 - 100) / 2 = 40 and (120 - 100) / 2 = 10.
    EXPECT_EQ(black.imageView()->geometry(), QRect(40, 10, 100, 100));
    EXPECT_TRUE(black.styleSheet().contains("white"));
    SpinnerView sized(false, QSize(60, 60));
    EXPECT_EQ(sized.size(), QSize(60, 60));
    EXPECT_TRUE(sized.styleSheet().contains("black"));

    QWidget* cover = addSpinnerView(&host, true, QColor(0, 0, 0, 128));
    QCoreApplication::processEvents();
    EXPECT_EQ(cover->geometry(), host.rect());
    delete cover;
}

TEST_F(WidgetTest, CutoutIsTransparentInsideItsWhiteBorder) {
    QImage picture(40, 40, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    RectangularCutoutView view(QRect(0, 0, 200, 100), QRectF(10, 10, 100, 50), picture, QColor(Qt::red));
    // The border is drawn along a rectangle 2 points inside the cutout on every side: 10 + 2 = 12,
    // 100 - 4 = 96, 50 - 4 = 46.
    EXPECT_EQ(view.borderRect(), QRectF(12, 12, 96, 46));
    QImage drawn(200, 100, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read and before the image is
        // filled again.
        QPainter p(&drawn);
        view.draw(p, QRectF(0, 0, 200, 100));
    }
    EXPECT_EQ(drawn.pixelColor(150, 80), QColor(Qt::red));
    // The 40-point picture, centred in 200 by 100, covers x from 80 to 120. The cutout ends at x =
    // 110, so 115 is still picture.
    EXPECT_EQ(drawn.pixelColor(115, 50), QColor(Qt::blue));  // the centred picture
    EXPECT_EQ(drawn.pixelColor(60, 35).alpha(), 0);          // the window, over colour and picture
    EXPECT_EQ(drawn.pixelColor(12, 35), QColor(Qt::white));  // the border
    view.showBorder = false;
    drawn.fill(Qt::transparent);
    {
        QPainter p(&drawn);
        view.draw(p, QRectF(0, 0, 200, 100));
    }
    // The same point lies inside the cutout, which starts at x = 10, so without the border it is
    // fully transparent.
    EXPECT_EQ(drawn.pixelColor(12, 35).alpha(), 0);
}

TEST_F(WidgetTest, DashedOutlineFollowsTheBoundsOnceSetUp) {
    DashedBorderView view(&host);
    view.resize(100, 50);
    view.show();
    QCoreApplication::processEvents();
    view.resize(120, 60);
    QCoreApplication::processEvents();
    // Before updateDashes is called, showing and resizing the view must not create an outline.
    EXPECT_FALSE(view.shapeLayer().installed);
    EXPECT_TRUE(view.shapeLayer().path.isEmpty());
    view.updateDashes(Qt::gray, 8);
    // Read without processing events: setting up the dashes takes the current bounds straight
    // away, and later resizes are followed at layout.
    EXPECT_EQ(view.shapeLayer().frame, QRect(0, 0, 120, 60));
    view.resize(200, 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.shapeLayer().frame, QRect(0, 0, 200, 80));
    EXPECT_EQ(view.shapeLayer().path.boundingRect(), QRectF(0, 0, 200, 80));
    EXPECT_EQ(view.shapeLayer().dashPattern, (QList<qreal>{4, 4}));
    EXPECT_DOUBLE_EQ(view.shapeLayer().lineWidth, 2);
}

// Gaining a parent starts the loop and losing it ends the loop. The whole sequence runs once with
// the event's sound setting on and once with it off, and the flashing must be identical in both.
TEST_F(WidgetTest, FlashingLoopsWhileInAViewAndPlaysTheSoundOnlyWhenAsked) {
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound);
        setCurrentEvent(sound);
        QStringList heard;
        // Both hooks write into this round's list by reference, so they are set anew every round,
        // and the view is deleted while the list still exists.
        ServiceSeams::shared().soundPlay = [&](const QString& s) { heard << "play " + s; };
        ServiceSeams::shared().soundStop = [&](const QString& s) { heard << "stop " + s; };
        auto* flashing = new FlashingView(QRect(0, 0, 100, 100));
        flashing->setParent(&host);
        ASSERT_TRUE(flashing->overlay());
        auto* shown = qobject_cast<QGraphicsOpacityEffect*>(flashing->overlay()->graphicsEffect());
        ASSERT_TRUE(shown);
        EXPECT_NEAR(shown->opacity(), 0.2, 1e-6);
        advance(0.1);
        advance(0.1);
        // The first flash counts from the moment the view gets its parent, so two steps of 0.1
        // seconds bring the count to 1 + 2 = 3.
        EXPECT_EQ(flashing->flashCount(), 3);

        // Moved straight into another view: still one loop.
        QWidget other;
        flashing->setParent(&other);
        // Taken back before `other` leaves scope, because a QWidget deletes its children. Had each
        // move started a loop of its own, the next 0.1 seconds would add more than one flash.
        flashing->setParent(&host);
        advance(0.1);
        EXPECT_EQ(flashing->flashCount(), 4);

        // Removed while fading: that flash ends, no other starts.
        flashing->setParent(nullptr);
        advance(0.1);
        advance(0.1);
        EXPECT_EQ(flashing->flashCount(), 4);
        EXPECT_FALSE(flashing->overlay());
        flashing->setParent(&host);
        EXPECT_EQ(flashing->flashCount(), 5);
        // Deleted while flashing: its sound stops with it.
        delete flashing;
        // One play and stop pair for each stay in a view: the first ends at the removal, the
        // second at the deletion. Moving directly from one parent to another adds no entry.
        const QStringList expected =
            sound ? QStringList{"play boomerang", "stop boomerang", "play boomerang", "stop boomerang"} : QStringList{};
        EXPECT_EQ(heard, expected);
    }
}

TEST_F(WidgetTest, GradientIsMadeOnceAtTheFirstLayout) {
    GradientView view(&host);
    // Set before the first layout, since that is when the colours are taken. The later change to
    // green is ignored, while the frame keeps following the view's size.
    view.endColor = Qt::red;
    EXPECT_FALSE(view.gradientLayer());
    view.resize(100, 100);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.gradientLayer());
    EXPECT_EQ(view.gradientLayer()->endColor, QColor(Qt::red));
    EXPECT_EQ(view.gradientLayer()->startPoint, QPointF(0.5, 0));
    view.endColor = Qt::green;
    view.resize(50, 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.gradientLayer()->endColor, QColor(Qt::red));
    EXPECT_EQ(view.gradientLayer()->frame, QRect(0, 0, 50, 80));
}

TEST_F(WidgetTest, LoadMoreFooterCentresAnAnimatingGreyIndicator) {
    LoadMoreView footer(&host);
    footer.resize(300, 60);
    footer.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(footer.progress);
    EXPECT_TRUE(footer.progress->isAnimating());
    EXPECT_EQ(footer.progress->color(), QColor(0x78, 0x78, 0x78));
    // The 20-point container takes the full width and is centred vertically, (60 - 20) / 2 = 20.
    // The indicator is then centred within it, (300 - 20) / 2 = 140.
    EXPECT_EQ(footer.container()->geometry(), QRect(0, 20, 300, 20));
    EXPECT_EQ(footer.progress->geometry(), QRect(140, 0, 20, 20));
}

TEST_F(WidgetTest, ShadowRadiusFollowsTheScaleAndSpreadMakesAPath) {
    // Overridden before the shadow is added, so that the blur of 20 is turned into a radius at
    // scale 2, which gives 10.
    ScreenMetrics::overrideScale(2);
    QWidget layer(&host);
    layer.resize(100, 50);
    addShadow(&layer, Qt::black, 0.05f, 0, -10, 20, 4);
    auto shadow = layerShadow(&layer);
    ASSERT_TRUE(shadow);
    EXPECT_DOUBLE_EQ(shadow->radius, 10);
    // A spread of 4 grows the shadow's shape by 4 on every side: 100 + 8 by 50 + 8, starting at
    // -4.
    EXPECT_EQ(shadow->path, QRectF(-4, -4, 108, 58));
    // Adding a shadow again replaces the earlier one. With no spread there is no explicit path.
    addShadow(&layer, Qt::black, 0.05f, 0, -10, 20, 0);
    EXPECT_FALSE(layerShadow(&layer)->path);
}

// A card-like layer: a transparent container holding a rounded card, on a
// white backdrop, as the card container carries its shadow.
struct ShadowedCard {
    explicit ShadowedCard(QWidget* host) : backdrop(host), layer(&backdrop), card(&layer) {
        backdrop.setAutoFillBackground(true);
        QPalette white;
        white.setColor(QPalette::Window, Qt::white);
        backdrop.setPalette(white);
        backdrop.setGeometry(0, 0, 700, 500);
        // The layer starts 60 points down, which leaves backdrop above it for a shadow that
        // reaches past the layer's top edge.
        layer.setGeometry(0, 60, 700, 440);
        card.setAttribute(Qt::WA_StyledBackground, true);
        card.setStyleSheet("background-color: rgb(240,200,60);");
        backdrop.show();
    }
    // Moves the card, in the layer's coordinates, and cuts its corners. The geometry is set first
    // because the mask is built from the card's new size. A region mask has hard edges, so two
    // cards placed alike have exactly the same outline.
    void place(const QRect& frame, int corner) {
        card.setGeometry(frame);
        QPainterPath path;
        path.addRoundedRect(QRectF(card.rect()), corner, corner);
        card.setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    // Converted to one fixed format because QImage comparison also fails when the formats differ.
    QImage shot() { return backdrop.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
    // The order matters: each widget is the parent of the next, so it has to be built before it.
    // Destruction runs the other way, so children detach before their parent could try to delete
    // them.
    QWidget backdrop, layer, card;
};

TEST_F(WidgetTest, DrawnShadowMatchesQtsDropShadowAcrossShapesAndRepaints) {
    struct Case {
        const char* name;
        QRect frame;
        int corner;
        double offsetY, blur;
    };
    // The shapes cover a wide card, a small one at odd coordinates, one touching the layer's
    // borders, a pill (corner 24 is half of 48) with a downward shadow, and one outside the 700 by
    // 440 layer, where no card is visible.
    const Case cases[] = {
        {"card along the bottom", QRect(20, 200, 660, 240), 40, -10, 20},
        {"small card in the middle", QRect(301, 151, 77, 33), 10, -10, 20},
        {"card at the layer's edge", QRect(0, 0, 700, 440), 20, -10, 20},
        {"button-sized shadow", QRect(150, 120, 120, 48), 24, 4, 6},
        {"card fully outside", QRect(800, 600, 50, 50), 8, -10, 20},
    };
    // Two identical cards, one with the drawn shadow and one with Qt's effect. Each is grabbed
    // from its own backdrop, so their overlap in the host does not show.
    ShadowedCard drawn(&host), reference(&host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addShadow(&drawn.layer, Qt::black, 0.05f, 0, c.offsetY, c.blur, 0);
        auto* qts = new QGraphicsDropShadowEffect;
        qts->setColor(QColor(0, 0, 0, qRound(0.05 * 255)));
        qts->setOffset(0, c.offsetY);
        // Qt's blur radius corresponds to twice the layer's radius. Reading the radius back from
        // the layer keeps the two shadows matched at whatever scale is in force.
        qts->setBlurRadius(layerShadow(&drawn.layer)->radius * 2);
        // The widget takes ownership of the effect and deletes the one from the previous round.
        reference.layer.setGraphicsEffect(qts);
        drawn.place(c.frame, c.corner);
        reference.place(c.frame, c.corner);
        const QImage expected = reference.shot();
        EXPECT_EQ(drawn.shot(), expected);
        // Painted again with the same shape (its shadow kept) and after
        // the card's colour changes under the same shape.
        EXPECT_EQ(drawn.shot(), expected);
        drawn.card.setStyleSheet("background-color: rgb(20,90,200);");
        reference.card.setStyleSheet("background-color: rgb(20,90,200);");
        EXPECT_EQ(drawn.shot(), reference.shot());
        // Back to the starting colour, so that the next case begins from the same card.
        drawn.card.setStyleSheet("background-color: rgb(240,200,60);");
        reference.card.setStyleSheet("background-color: rgb(240,200,60);");
    }
}

// A live picture under a card repaints the card's area with every frame:
// the shadowed card is drawn from its last rendering until it changes or
// moves.
TEST_F(WidgetTest, AShadowedViewIsRenderedAgainOnlyWhenItChanges) {
    // Counts the card's paint events. The filter returns false so that the events still reach the
    // card and it really paints.
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } count;
    ShadowedCard drawn(&host);
    addShadow(&drawn.layer, Qt::black, 0.5f, 0, -10, 20, 0);
    drawn.place(QRect(20, 200, 660, 240), 40);
    drawn.card.installEventFilter(&count);
    auto* under = new QWidget(&drawn.backdrop);
    under->setGeometry(0, 0, 700, 500);
    under->setAutoFillBackground(true);
    // Lowered beneath the layer, so that a change of its colour repaints the area the card covers
    // without touching the card.
    under->lower();
    under->show();
    // Each frame painted into the same picture, as into the window's.
    QImage shown(drawn.backdrop.size(), QImage::Format_ARGB32_Premultiplied);
    const auto frame = [&](QColor colour) {
        QPalette p;
        p.setColor(QPalette::Window, colour);
        under->setPalette(p);
        shown.fill(0);
        drawn.backdrop.render(&shown);
    };
    frame(Qt::white);
    // The first frame may paint the card more than once, so later counts are compared with this
    // number rather than with 1. It must be above 0: with a filter that saw nothing, the equality
    // below would hold without proving anything.
    const int first = count.paints;
    ASSERT_GT(first, 0);
    for (QColor c : {Qt::red, Qt::green, Qt::blue}) frame(c);
    EXPECT_EQ(count.paints, first);
    // What the window shows is Qt's own drawing of the same.
    ShadowedCard reference(&host);
    auto* qts = new QGraphicsDropShadowEffect;
    qts->setColor(QColor(0, 0, 0, qRound(0.5 * 255)));
    qts->setOffset(0, -10);
    qts->setBlurRadius(layerShadow(&drawn.layer)->radius * 2);
    reference.layer.setGraphicsEffect(qts);
    reference.place(QRect(20, 200, 660, 240), 40);
    QPalette blue;
    blue.setColor(QPalette::Window, Qt::blue);
    // The last frame left blue under the card. Here the backdrop itself is filled blue, which
    // gives the same picture without an extra widget.
    reference.backdrop.setPalette(blue);
    EXPECT_EQ(shown, reference.shot());
    // A change in the card, or the card moved, renders it again.
    drawn.card.setStyleSheet("background-color: rgb(20,90,200);");
    frame(Qt::white);
    EXPECT_GT(count.paints, first);
    const int changed = count.paints;
    // Moves the layer from y = 60 to 50 and leaves the card's place inside it alone, so a change
    // of position is enough to render again.
    drawn.layer.move(0, 50);
    frame(Qt::red);
    EXPECT_GT(count.paints, changed);
}

// Follows one recognizer through its whole cycle: ignored with no event, ignored when held too
// briefly, opening the menu, switched off while the menu is up, and switched on again after
// dismissal.
TEST_F(WidgetTest, LongPressOpensOneEventMenuOnlyWithAnEvent) {
    platform::ui::Window window;
    RootViewController root;
    window.resize(800, 600);
    window.setRootViewController(&root);
    window.show();
    QWidget* surface = root.view();
    const auto recognizers = addLongPressToLeaveGuestUX(surface);
    ASSERT_EQ(recognizers.size(), 1u);
    EXPECT_DOUBLE_EQ(recognizers[0]->minimumPressDuration, 1.0);
    int opening = 0;
    // The observer refers to the local `opening`, so it is removed at the end of the test; the
    // notification center is shared and outlives this function.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        inEventMenuIsOpeningNotification, nullptr, nullptr, [&](const platform::Notification&) { ++opening; });
    // Holds the button at one point for the given time on the manual clock. The closing zero step
    // runs whatever became due at the release without letting more time pass.
    auto hold = [&](double seconds) {
        mouse(surface, QEvent::MouseButtonPress, QPoint(10, 10));
        advance(seconds);
        mouse(surface, QEvent::MouseButtonRelease, QPoint(10, 10));
        advance(0);
    };

    hold(1.5);  // no event: only the no-op line
    EXPECT_EQ(opening, 0);
    EXPECT_FALSE(root.presentedViewController());

    setCurrentEvent(true);
    hold(0.5);  // too short
    EXPECT_EQ(opening, 0);
    // Exactly the minimum duration of 1.0 is enough to trigger.
    hold(1.0);
    EXPECT_EQ(opening, 1);
    auto* menu = dynamic_cast<EventMenuViewController*>(root.presentedViewController());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->eventId, "ev1");
    EXPECT_EQ(menu->longPress, recognizers[0]);
    EXPECT_TRUE(menu->modalInPresentation);
    // The menu keeps this recognizer, which stays disabled while the menu is open, so that a
    // further hold cannot open a second menu.
    EXPECT_FALSE(recognizers[0]->isEnabled);
    hold(3.0);  // the menu is up: no second one
    EXPECT_EQ(opening, 1);

    menu->dismiss(false);
    advance(0);
    // Deletions requested through deleteLater wait for an event loop, which the test does not run,
    // so they are delivered by hand before the recognizer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(recognizers[0]->isEnabled);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}
