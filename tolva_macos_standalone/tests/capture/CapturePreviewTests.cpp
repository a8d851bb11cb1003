// The live-view view: frames from a worker thread, one layout pass per size
// change, the freeze on a still, and the geometry of fit, fill, the template
// arrangement and the mask's hole.

#include "CaptureTestSupport.h"
#include "capture/LiveViewTemplateLayers.h"
#include "imaging/LayerRenderer.h"
#include "model/ColorLayer.h"
#include "model/MediaLayer.h"

#include <QWidget>

using namespace capturetest;
using namespace tolva;

namespace {

// Pictures from a synthetic camera go through the view's feed on a serial source queue, and the
// tests read the view's state after both that queue and the main queue have drained. feed() sends
// a size and then a picture; layOut() sends a size alone, for tests that check only geometry. The
// view keeps its size, content mode, freeze and template between calls, so the order of steps
// inside a test matters. View and root are both 800 by 600, and the expected rectangles are worked
// out for that area.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.resize(800, 600);
        view = new VideoPreviewView(QStringLiteral("test"), &root);
        view->setGeometry(0, 0, 800, 600);
    }
    // The helper is shared by the whole process, so a feed that one test installed is taken out
    // before the next test starts.
    void TearDown() override { CameraLiveViewHelper::shared().setLiveViewDelegate({}); }

    // The same index and size must give an equal picture, because tests render a frame a second
    // time to compare it with what the view holds.
    QImage frame(QSize size, qint64 index = 0) { return camera->renderFrame(index, size); }
    // Reports the size and shows the frame from the source queue, as a camera does.
    void feed(const QImage& picture) {
        auto sink = view->feed();
        source->async([sink, picture] {
            // The size goes ahead of the picture, and the pass counts in the first test depend on
            // this order.
            sink->liveviewSize(QSizeF(picture.size()));
            sink->showLiveviewPixelBuffer(picture);
        });
        // The source queue drains first, since its block is what puts work on the main queue. A
        // failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(drain(source));
        ASSERT_TRUE(testdrain::drainMain());  // the sink hands the picture to the main queue
    }
    void layOut(QSizeF size) {
        view->feed()->liveviewSize(size);
        ASSERT_TRUE(testdrain::drainMain());
    }
    // Origin and size are fractions of the canvas, not pixels: a width of 0.25 on an 1800 pixel
    // canvas is 450.
    static MediaLayer media(QPointF origin, QSizeF size, std::optional<double> rotation = std::nullopt, qint64 order = 0) {
        MediaLayer m;
        m.origin = origin;
        m.size = size;
        m.rotation = rotation;
        m.order = order;
        return m;
    }
    // The id matters as much as the layers: the view ignores a template whose id it already shows,
    // so a test that wants a new arrangement must pass a new id.
    static Template templateOf(QSizeF canvas, std::vector<LayerContainer> layers, QString id = QStringLiteral("t1")) {
        Template t;
        t.id = id;
        t.sizePixels = canvas;
        t.setLayers(std::move(layers));
        return t;
    }

    // Declared first, so it is built before the camera, queue and widgets and destroyed after
    // them.
    testsupport::TestEnvironment env{testsupport::TestEnvironment::Time::manual};
    std::shared_ptr<SyntheticCamera> camera = SyntheticCamera::make(11);
    platform::DispatchQueuePtr source = platform::DispatchQueue::serial(QStringLiteral("test-source"));
    QWidget root;
    // Owned by root as its Qt parent, so the fixture does not delete it.
    VideoPreviewView* view = nullptr;
};

TEST_F(PreviewTest, WorkerFramesLayOutOncePerSizeAndAreDroppedWhileLocked) {
    EXPECT_EQ(view->imageAlpha(), 0.0);
    // The first size lays out; the first image switches the display method,
    // which marks one more pass; further frames of that size add none.
    feed(frame(QSize(640, 480), 0));
    // The second pass is only marked at this point; it runs when the next size is reported.
    EXPECT_EQ(view->layoutPassCount(), 1);
    // The first of these four frames runs the marked pass and the other three add none, which
    // gives 2.
    for (int i = 1; i < 5; ++i) feed(frame(QSize(640, 480), i));
    EXPECT_EQ(view->layoutPassCount(), 2);
    EXPECT_EQ(view->imageAlpha(), 1.0);
    EXPECT_EQ(view->image(), frame(QSize(640, 480), 4));
    EXPECT_EQ(view->displayMethod(), VideoPreviewView::DisplayMethod::usingImages);
    // Images are already on display, so the new size costs a single pass and no further one is
    // marked.
    feed(frame(QSize(1024, 680), 5));
    feed(frame(QSize(1024, 680), 6));
    EXPECT_EQ(view->layoutPassCount(), 3);

    // The still's size matches none of the frames, so a frame that slipped through the freeze
    // could not compare equal to it.
    QImage still(300, 200, QImage::Format_RGB32);
    still.fill(Qt::red);
    view->lock(still, false);
    EXPECT_EQ(view->contentMode(), VideoPreviewView::ContentMode::scaleAspectFit);
    feed(frame(QSize(1024, 680), 7));
    EXPECT_EQ(view->image(), still);
    feed(frame(QSize(640, 480), 8));  // sizes still lay out while frozen
    EXPECT_EQ(view->layoutPassCount(), 4);
    EXPECT_EQ(view->image(), still);
    view->unlock();
    EXPECT_EQ(view->image(), still);  // until the next frame
    feed(frame(QSize(640, 480), 9));
    EXPECT_EQ(view->image(), frame(QSize(640, 480), 9));
}

// Two saved values follow different rules when locks are repeated. The first lock with a still
// saves scaleToFill and the mirrored transform, then clears the mirroring. The second keeps the
// saved mode but saves the transform again, now the identity. Unlocking therefore restores
// scaleToFill without the mirroring.
TEST_F(PreviewTest, LockKeepsTheFirstSavedContentModeButTheLastSavedTransform) {
    view->setup(true, UIDeviceOrientationWithoutFaceUpDown::portrait);
    EXPECT_TRUE(view->isMirrored());
    view->lock(std::nullopt, true);  // no image: only frozen
    EXPECT_TRUE(view->isLocked());
    EXPECT_TRUE(view->isMirrored());
    QImage still(10, 10, QImage::Format_RGB32);
    view->lock(still, true);
    EXPECT_FALSE(view->isMirrored());
    view->lock(still, true);  // saves the identity now
    view->unlock();
    EXPECT_FALSE(view->isLocked());
    EXPECT_FALSE(view->isMirrored());
    EXPECT_EQ(view->contentMode(), VideoPreviewView::ContentMode::scaleToFill);

    // With a template on display, locking leaves the content mode alone, whereas in the standard
    // arrangement a still switches it to aspect fit.
    view->setDisplayConfig(VideoPreviewView::DisplayConfig::showingTemplate(templateOf({100, 100}, {media({0, 0}, {1, 1})})));
    view->lock(still, false);
    EXPECT_EQ(view->contentMode(), VideoPreviewView::ContentMode::scaleToFill);
    view->unlock();

    int asked = 0;
    // The closure supplies the mirroring and is asked only when the view changes over to showing
    // images, so the counter tells whether that change took place.
    view->updateImage(still, [&] { ++asked; return std::optional<bool>(true); });
    EXPECT_EQ(asked, 0);  // already showing images
    view->setDisplayMethod(VideoPreviewView::DisplayMethod::none);
    view->updateImage(still, [&] { ++asked; return std::optional<bool>(true); });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(view->isMirrored());
}

TEST_F(PreviewTest, SetupRemembersTheOrientationOnlyInsideASuperview) {
    VideoPreviewView loose(QStringLiteral("loose"));
    loose.setup(false, UIDeviceOrientationWithoutFaceUpDown::landscapeLeft);
    EXPECT_FALSE(loose.lastOrientationOnSetup());
    view->setup(false, UIDeviceOrientationWithoutFaceUpDown::landscapeLeft);
    EXPECT_EQ(view->lastOrientationOnSetup(), UIDeviceOrientationWithoutFaceUpDown::landscapeLeft);
    // The mirror argument differs from the last call, yet it is not applied: an unchanged
    // orientation ends setup before the mirroring is touched.
    view->setup(true, UIDeviceOrientationWithoutFaceUpDown::landscapeLeft);  // same orientation: nothing more
    EXPECT_FALSE(view->isMirrored());
}

// The precedence under test: a forced fit wins unless a static image is shown, then the view's own
// choice, then the device setting. An empty view choice defers to the device, while false is a
// real choice of fill.
TEST_F(PreviewTest, StandardArrangementFitsOrFillsByTheViewDeviceAndForcedChoices) {
    std::shared_ptr<const QImage> overlay = std::make_shared<QImage>(10, 10, QImage::Format_ARGB32);
    struct Case {
        const char* name;
        QSizeF live;
        std::optional<bool> viewChoice;
        bool deviceFit;
        bool forced;
        bool staticImage;
        QRectF expected;
    };
    // A 1280 by 720 picture scales by 0.625 to fit the width or by 0.8333 to fill the height. Fit
    // gives 800 by 450 with (600 - 450) / 2 = 75 above; fill gives 1066.67 by 600, starting at
    // -133.33. The 480 by 640 picture fills at 1.6667, so it is 1066.67 high and starts at
    // -233.33.
    const std::vector<Case> cases = {
        {"fill by default", {1280, 720}, std::nullopt, false, false, false, QRectF(-800.0 / 6, 0, 3200.0 / 3, 600)},
        {"the view's fit", {1280, 720}, true, false, false, false, QRectF(0, 75, 800, 450)},
        {"the device's fit", {1280, 720}, std::nullopt, true, false, false, QRectF(0, 75, 800, 450)},
        {"the view's fill beats the device's fit", {1280, 720}, false, true, false, false, QRectF(-800.0 / 6, 0, 3200.0 / 3, 600)},
        {"same aspect fills exactly", {1600, 1200}, std::nullopt, false, false, false, QRectF(0, 0, 800, 600)},
        {"portrait picture filled", {480, 640}, std::nullopt, false, false, false, QRectF(0, -700.0 / 3, 800, 3200.0 / 3)},
        {"forced fit", {1280, 720}, false, false, true, false, QRectF(0, 75, 800, 450)},
        {"forced fit ignored with a static image", {1280, 720}, false, false, true, true, QRectF(-800.0 / 6, 0, 3200.0 / 3, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is reused, so each case sets the device setting, the view's choice, the forced
        // flag and the display config again; otherwise a value from the previous case would decide
        // the result.
        DeviceSettings d;
        d.videoPreviewAspectFit = c.deviceFit;
        Current::setDeviceSettings(d);
        view->videoPreviewAspectFit = c.viewChoice;
        view->setVideoPreviewAspectFitForced(c.forced);
        view->setDisplayConfig(c.staticImage ? VideoPreviewView::DisplayConfig::staticCutoutImage(overlay)
                                             : VideoPreviewView::DisplayConfig::standard());
        // Called directly instead of through the feed, so the repeated 1280 by 720 cases are laid
        // out again although the size has not changed.
        view->updateLayout(c.live);
        const QRectF r = view->layout().imageRect;
        EXPECT_NEAR(r.x(), c.expected.x(), 0.01);
        EXPECT_NEAR(r.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
        EXPECT_EQ(view->layout().staticCutoutShown, c.staticImage);
        EXPECT_FALSE(view->layout().maskShown);
    }
}

TEST_F(PreviewTest, TheMaskHoleTakesTheChosenMediaAreaAndAnOffScreenHoleForcesFit) {
    view->videoPreviewAspectFit = true;
    const Template two = templateOf({1800, 1200}, {media({0, 0}, {0.5, 0.5}, std::nullopt, 0), media({0.5, 0}, {0.25, 0.5}, std::nullopt, 1)});
    // With two media layers the config stays standard and the template only supplies the hole's
    // shape. Index 1 picks the second area: 1800 * 0.25 by 1200 * 0.5, so 450 by 600.
    view->showTemplate(two, 1);
    EXPECT_TRUE(view->displayConfig().isStandard());
    EXPECT_EQ(view->lastMediaArea(), QSizeF(450, 600));
    layOut(QSizeF(1280, 720));
    ASSERT_TRUE(view->layout().hole);
    EXPECT_TRUE(view->layout().maskShown);
    // The fitted picture is 800 by 450 at y 75. A 3:4 hole of full height is 450 * 0.75 = 337.5
    // wide, and centring it gives x = (800 - 337.5) / 2 = 231.25.
    EXPECT_EQ(*view->layout().hole, QRectF(231.25, 75, 337.5, 450));
    view->showTemplate(two, 5);  // no such media area: the hole stays
    EXPECT_EQ(view->lastMediaArea(), QSizeF(450, 600));
    view->resetCutout();
    EXPECT_FALSE(view->layout().maskShown);
    EXPECT_FALSE(view->lastMediaArea());

    // Filled, a hole as wide as the picture starts left of the screen.
    view->videoPreviewAspectFit.reset();
    // One pixel more than the last report makes this a size change, so a pass runs with the choice
    // just reset. Filled, the picture is about 1065 wide and starts near -132.6.
    layOut(QSizeF(1280, 720 + 1));
    EXPECT_FALSE(view->layout().fit);
    // The hole has the picture's own aspect, so it would share that negative left edge. Fit is
    // forced at once, before another size arrives.
    view->setCutoutAspect(QSizeF(1280, 721));
    EXPECT_EQ(view->videoPreviewAspectFitForced(), true);
    layOut(QSizeF(1280, 721));  // the marked update makes the next size report lay out again
    EXPECT_TRUE(view->layout().fit);
    EXPECT_GE(view->layout().hole->x(), 0);
}

// The canvas is fitted into the view and the slot is placed inside it. A 1000 by 1000 canvas
// becomes 600 by 600 at x 100, so the first slot starts at 100 + 0.1 * 600 = 160 and 0.2 * 600 =
// 120, and measures 300 by 240. The rectangle is the slot before turning; the angle is reported
// separately.
TEST_F(PreviewTest, TemplateArrangementPlacesTheMediaSlotAndTurnsItAboutItsTopLeftCorner) {
    ColorLayer color;
    struct Case {
        const char* name;
        std::vector<LayerContainer> layers;
        QRectF media;
        double rotation;
        bool under;
        bool over;
    };
    // The list runs from bottom to top: a layer before the media layer calls for an under view,
    // one after it for an over view.
    const std::vector<Case> cases = {
        {"rotated, between two layers", {color, media({0.1, 0.2}, {0.5, 0.4}, 90.0), color}, QRectF(160, 120, 300, 240), 90, true, true},
        {"bottom layer, no rotation", {media({0, 0}, {1, 0.5}, 0.0), color}, QRectF(100, 0, 600, 300), 0, false, true},
        {"top layer, whole canvas", {color, media({0, 0}, {1, 1})}, QRectF(100, 0, 600, 600), 0, true, false},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per case makes the view take the template, which hides the picture until the
        // next layout. The size reported below is the same each time, so it is the new template
        // that causes the pass.
        view->showTemplate(templateOf({1000, 1000}, c.layers, QStringLiteral("t%1").arg(++id)), 0);
        ASSERT_TRUE(view->displayConfig().templateValue());
        EXPECT_EQ(view->imageAlpha(), 0.0);
        layOut(QSizeF(640, 480));
        EXPECT_EQ(view->layout().arrangement, VideoPreviewView::Layout::Arrangement::templated);
        EXPECT_EQ(view->layout().container, QRectF(100, 0, 600, 600));
        EXPECT_EQ(view->layout().imageRect, c.media);
        EXPECT_EQ(view->layout().mediaRotationDegrees, c.rotation);
        EXPECT_EQ(view->layout().hasUnderView, c.under);
        EXPECT_EQ(view->layout().hasOverView, c.over);
        EXPECT_EQ(view->contentMode(), VideoPreviewView::ContentMode::scaleAspectFill);
        EXPECT_EQ(view->imageAlpha(), 1.0);
    }
    // The same template id again changes nothing: the picture stays visible.
    view->setDisplayConfig(VideoPreviewView::DisplayConfig::showingTemplate(templateOf({10, 10}, {}, QStringLiteral("t3"))));
    // Canvas and layers differ from the shown "t3", so only the id can have been compared; had the
    // template been taken, the alpha would be 0.
    EXPECT_EQ(view->imageAlpha(), 1.0);
    QImage rendered(400, 300, QImage::Format_ARGB32);
    view->render(&rendered);  // paints without a crash, offscreen
}

TEST_F(PreviewTest, TheHelperNamesItsViewsInOrderAndFeedsTheNewest) {
    CameraLiveViewHelper& helper = CameraLiveViewHelper::shared();
    // The counter belongs to the shared helper and may already have advanced in other tests, so
    // names are checked relative to its present value.
    const quint64 first = helper.vpvCount();
    // A QPointer turns null when its widget is deleted, which is how the test sees the first view
    // go.
    QPointer<VideoPreviewView> a = helper.createVideoPreviewView();
    EXPECT_EQ(a->debugName(), QStringLiteral("VPV-%1").arg(first));
    VideoPreviewView* b = helper.createVideoPreviewView();
    EXPECT_FALSE(a);  // no screen took it: dropped when replaced
    EXPECT_EQ(b->debugName(), QStringLiteral("VPV-%1").arg(first + 1));
    EXPECT_EQ(helper.videoPreviewView(), b);
    EXPECT_EQ(helper.liveViewDelegate(), b->feed());
    helper.clearVideoPreviewView();
    EXPECT_FALSE(helper.videoPreviewView());
}

}  // namespace

TEST(LiveViewTemplateLayers, TheLayersAroundTheLivePictureAreComposedAtTheScreensScale) {
    testsupport::TestEnvironment env;
    // The scale hook is global. A copy is kept and put back before the first ASSERT, so a failure
    // cannot leave the scale of 2 behind for other tests.
    const auto screenScale = LayerRenderer::mainScreenScale();
    LayerRenderer::mainScreenScale() = [] { return 2.0; };
    ColorLayer red;
    red.origin = QPointF(0, 0);
    red.size = QSizeF(1, 1);
    red.color = Color(QColor(Qt::red));
    const std::optional<QImage> image = renderLiveViewTemplateLayers({red}, QSizeF(40, 30));
    LayerRenderer::mainScreenScale() = screenScale;
    ASSERT_TRUE(image);
    // 40 by 30 points at scale 2 make 80 by 60 pixels; the pixel read next lies in the middle.
    EXPECT_EQ(image->size(), QSize(80, 60));
    EXPECT_EQ(QColor(image->pixel(40, 30)), QColor(Qt::red));
    EXPECT_FALSE(renderLiveViewTemplateLayers({}, QSizeF(40, 30))) << "no layers, no picture";
    // A default QSizeF is -1 by -1, so it counts as empty.
    EXPECT_FALSE(renderLiveViewTemplateLayers({red}, QSizeF())) << "no size, no picture";
}
