// The filter options screen offscreen over the embedded store: the controls
// as the event's settings give them, what each control writes, the settled
// intensity, the glam cache, the latest render only, the comparison's zoom
// and mirroring, and persistence only when asked.
#include "capture/VideoPreviewView.h"
#include "model/Event.h"
#include "operator/CameraSettingsViewController.h"
#include "operator/EventMenuViewController.h"
#include "operator/FilterOptionsViewController.h"
#include "operator/ToolButton.h"
#include "platform/cloud/Database.h"
#include "platform/ui/Animation.h"
#include "services/Presenter.h"
#include "support/AssetImages.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/operator/RootPresenter.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/ImageFilterCollectionView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/ZoomingScrollView.h"

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using Look = ImageFilter::FilterType;

namespace {

// Drives the filter options screen through its real controls and compares three places: the cached
// event, the stored document and the rendered comparison. A test puts one event in the cache,
// opens the screen over the root controller, acts on it and then reads the settings back.
// Rendering and the settling of the slider take time, so rendered() waits for a render to end and
// advance() moves the clock. Only a screen opened with persistence may write to the store; the
// cache changes either way.
class FilterOptionsTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        // A store of the test's own.
        recordtest::useDefaultCloudApp(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower());
        window.resize(1024, 1366);
        window.setRootViewController(&root);
        window.show();
    }
    // The screen is dismissed and the queue drained while the window and root still exist. The
    // pointer is null when a test has already got rid of the screen.
    void TearDown() override {
        if (screen) screen->dismiss(false);
        drain();
        OffscreenUiTest::TearDown();
    }
    // Replaces the whole cache with this one event and leaves the store alone, so a document found
    // there later must have been written by the screen.
    void putEvent(std::optional<QString> look, std::optional<qint64> glam, float intensity = 0.5f) {
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.tenantId = "t1";
        e.settings.imageFilterType = look;
        e.settings._glamFilter = glam;
        e.settings.glamFilterIntensity = intensity;
        Event::setCache({{"ev1", e}});
    }
    void open(bool persist) {
        screen = new FilterOptionsViewController("ev1", persist);
        root.present(screen, false);
        advance(0.01);
    }
    // Runs the main queue until the screen's latest render has ended.
    bool rendered() {
        // The spinner stands for a render in progress; its absence means the latest one has ended.
        // Gives false on timeout or when the screen is gone, so callers assert it before touching
        // the scroll views.
        return testsupport::spinUntil([&] { return screen && !screen->spinner; }, 20000);
    }
    // Several passes, because work run in one pass can queue more for the next.
    void drain() {
        for (int i = 0; i < 3; ++i) advance(0);
    }
    // Refers straight into the cache, so call it again after each change instead of keeping the
    // reference across a setCache.
    static const EventSettings& settings() { return Event::cache()["ev1"].settings; }
    // Reads the event's settings back from the store, waiting for the callback. Empty means that
    // no document exists, which is how a test shows that nothing was persisted.
    static std::optional<QVariantMap> storedSettings() {
        std::optional<QVariantMap> data;
        // Kept apart from data, because a missing document also ends the wait and leaves data
        // empty.
        bool done = false;
        platform::cloud::Database::database()->collection("events-v1").document("ev1").getDocument(
            [&](const auto& s, const auto&) {
                if (s && s->exists()) data = s->data().value("settings").toMap();
                done = true;
            });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return data;
    }
    ImageFilterCollectionView* strip() const { return screen->imageFilterCollectionView; }
    // The index counts from zero while previewImageNumber counts from one: index 1 selects example
    // 2.
    void clickSegment(int index) { screen->exampleSegment->findChildren<QPushButton*>().at(index)->click(); }

    platform::ui::Window window;
    platform::ui::ViewController root;
    // A QPointer, because dismissing can delete the screen; it then turns null instead of
    // dangling.
    QPointer<FilterOptionsViewController> screen;
};

// An absent look differs from "none": absent leaves the choice to the guest, so the switch is on
// and item 0 is selected, while "none" turns the switch off and selects nothing. The edited
// picture is hidden only when the look is "none" and glam is off too.
TEST_F(FilterOptionsTest, ControlsShowTheEventsLookAndGlamSettings) {
    struct Case {
        std::optional<QString> look;
        std::optional<qint64> glam;
        bool lookOn;
        // Empty for "none", where no item may be selected, and also for filter3, whose item is
        // worked out in the loop from the strip's own order.
        std::optional<int> selectedItem;
        bool editedVisible;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, true, 0, true},
        {QStringLiteral("none"), std::nullopt, false, std::nullopt, false},
        {QStringLiteral("none"), 7, false, std::nullopt, true},
        {QStringLiteral("filter3"), 7, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look.value_or("absent").toStdString());
        putEvent(c.look, c.glam, 0.3f);
        open(false);
        ASSERT_TRUE(screen->glamSwitch && screen->lookSwitch && strip());
        EXPECT_EQ(screen->glamSwitch->isOn(), c.glam.has_value());
        EXPECT_EQ(screen->glamSlider->isEnabled(), c.glam.has_value());
        EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->glamSlider), c.glam ? 1.0 : 0.3);
        EXPECT_FLOAT_EQ(screen->glamSlider->value(), 0.3f);
        EXPECT_EQ(screen->lookSwitch->isOn(), c.lookOn);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(strip()), c.lookOn ? 1.0 : 0.3);
        EXPECT_EQ(strip()->collectionView->isUserInteractionEnabled(), c.lookOn);
        const auto selected = strip()->collectionView->indexPathForSelectedItem();
        if (c.look == "filter3") {
            const auto& looks = strip()->sortedFilters();
            // Item 0 is the guest's cell, so looks start at item 1: one found at index 2 of the
            // sorted list sits at item 3.
            const int item = int(std::find(looks.begin(), looks.end(), Look::filter3) - looks.begin()) + 1;
            EXPECT_EQ(selected, (IndexPath{0, item}));
        } else if (c.selectedItem) {
            EXPECT_EQ(selected, (IndexPath{0, *c.selectedItem}));
        } else {
            EXPECT_FALSE(selected.has_value());
        }
        // Placing the strip wrote nothing.
        EXPECT_EQ(settings().imageFilterType, c.look);
        // The two scroll views are checked only after the first render has ended.
        ASSERT_TRUE(rendered());
        ASSERT_TRUE(screen->scroll1 && screen->scroll2);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->scroll2->contentView()), c.editedVisible ? 1.0 : 0.0);
        EXPECT_TRUE(screen->closeButton);
        // The screen has to be gone before the next case presents another on the same root.
        screen->dismiss(false);
        drain();
    }
}

TEST_F(FilterOptionsTest, GlamSwitchWritesTheIntensityAndTheOptionsOrClearsThem) {
    putEvent(std::nullopt, std::nullopt, 0.5f);
    open(true);
    screen->glamSlider->setSliderPosition(0.8);  // not yet settled
    // Switching on does not wait for the slider to settle: it takes the position as it stands,
    // 0.8, and writes it together with the options.
    screen->glamSwitch->click();
    EXPECT_TRUE(screen->glamSwitch->isOn());
    EXPECT_EQ(settings()._glamFilter, 7);
    EXPECT_FLOAT_EQ(settings().glamFilterIntensity, 0.8f);
    EXPECT_TRUE(screen->glamSlider->isEnabled());
    const auto stored = storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("glamFilter").toLongLong(), 7);
    EXPECT_FLOAT_EQ(stored->value("glamFilterIntensity").toFloat(), 0.8f);

    // Switching off clears only the options. The intensity stays at 0.8 in the settings, and the
    // slider is disabled and dimmed.
    screen->glamSwitch->click();
    EXPECT_FALSE(settings()._glamFilter.has_value());
    EXPECT_FLOAT_EQ(settings().glamFilterIntensity, 0.8f);
    EXPECT_FALSE(screen->glamSlider->isEnabled());
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->glamSlider), 0.3);
}

TEST_F(FilterOptionsTest, TheIntensityIsWrittenOnceAfterHalfASecondOfRestAndNeverRepeated) {
    putEvent(std::nullopt, 7, 0.5f);
    open(false);
    ASSERT_TRUE(rendered());
    // The counter goes up with each new render, so this baseline shows later whether a slider move
    // started one.
    const int renders = screen->previewGen;
    screen->glamSlider->setSliderPosition(0.2);
    advance(0.3);
    screen->glamSlider->setSliderPosition(0.4);
    advance(0.3);
    // The first report was superseded; the second has not rested yet.
    EXPECT_FLOAT_EQ(settings().glamFilterIntensity, 0.5f);
    EXPECT_EQ(screen->previewGen, renders);
    // The second move has now rested for 0.3 + 0.25 = 0.55 seconds, past the half second, so 0.4
    // is written and one render starts. The 0.2 never is, because the second move came after only
    // 0.3 seconds.
    advance(0.25);
    EXPECT_FLOAT_EQ(settings().glamFilterIntensity, 0.4f);
    EXPECT_EQ(screen->lastSliderValueChange, 0.4f);
    EXPECT_EQ(screen->previewGen, renders + 1);
    // Moving away and back to the value written last writes nothing.
    screen->glamSlider->setSliderPosition(0.6);
    screen->glamSlider->setSliderPosition(0.4);
    // Only the final 0.4 comes to rest here, and it equals lastSliderValueChange, so neither a
    // write nor a render follows.
    advance(0.6);
    EXPECT_EQ(screen->previewGen, renders + 1);
    EXPECT_FLOAT_EQ(settings().glamFilterIntensity, 0.4f);
    // Without persisting, the store never saw the event.
    EXPECT_FALSE(storedSettings().has_value());
}

// Turning the look off writes an explicit "none". Turning it on again clears the field and selects
// the guest's cell; the earlier filter2 does not come back.
TEST_F(FilterOptionsTest, LookSwitchWritesNoneAndThenLetsTheGuestChooseAgain) {
    putEvent(QStringLiteral("filter2"), std::nullopt);
    open(true);
    screen->lookSwitch->click();
    EXPECT_EQ(settings().imageFilterType, QStringLiteral("none"));
    EXPECT_FALSE(strip()->collectionView->indexPathForSelectedItem().has_value());
    EXPECT_FALSE(strip()->collectionView->isUserInteractionEnabled());
    EXPECT_DOUBLE_EQ(platform::ui::alpha(strip()), 0.3);
    EXPECT_EQ(storedSettings()->value("imageFilterType").toString(), "none");

    screen->lookSwitch->click();
    EXPECT_FALSE(settings().imageFilterType.has_value());
    EXPECT_EQ(strip()->collectionView->indexPathForSelectedItem(), (IndexPath{0, 0}));
    EXPECT_TRUE(strip()->collectionView->isUserInteractionEnabled());
    EXPECT_DOUBLE_EQ(platform::ui::alpha(strip()), 1.0);
}

TEST_F(FilterOptionsTest, ALookPickReachesTheLiveViewAndTheGuestCellArrivesAsNoLook) {
    putEvent(QStringLiteral("filter2"), std::nullopt);
    // The live view is created through the shared helper before the screen opens, so that a pick
    // has a view to reach.
    VideoPreviewView* live = CameraLiveViewHelper::shared().createVideoPreviewView();
    ASSERT_EQ(CameraLiveViewHelper::shared().videoPreviewView(), live);
    open(false);
    // The strip holds its delegate weakly, hence the lock. The test calls the delegate directly,
    // as a tap on a cell would, and so needs no cell geometry.
    auto* delegate = dynamic_cast<ImageFilterCollectionViewDelegate*>(strip()->delegate.lock().get());
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->currentFilterType(), Look::filter2);
    delegate->filterSelected(Look::filter5);
    EXPECT_EQ(settings().imageFilterType, QStringLiteral("filter5"));
    EXPECT_EQ(live->filterType(), Look::filter5);
    // An empty pick is the guest's cell: it removes the stored look and the live view's filter,
    // and does not write "none".
    delegate->filterSelected(std::nullopt);
    EXPECT_FALSE(settings().imageFilterType.has_value());
    EXPECT_EQ(live->filterType(), std::nullopt);
    delegate->filterCellButtonPressed();  // nothing on this screen
    // The helper is shared by the whole process, so its view is cleared before the test ends.
    CameraLiveViewHelper::shared().clearVideoPreviewView();
    // An event gone from the cache has no look.
    Event::setCache({});
    EXPECT_EQ(delegate->currentFilterType(), std::nullopt);
}

// A render has a glam pass, whose result is cached, followed by a look pass. Changing the look or
// showing the screen again reuses the cached glam result; changing the intensity cannot, because
// the result depends on it.
TEST_F(FilterOptionsTest, OnlyTheLatestRenderIsShownAndASecondShowingRunsOnlyTheLookPass) {
    putEvent(QStringLiteral("filter1"), 7);
    open(false);
    ASSERT_TRUE(rendered());
    EXPECT_EQ(screen->glamPassCount(), 1);
    EXPECT_EQ(screen->lookPassCount(), 1);
    // Three changes in a row: only the last one's comparison arrives.
    screen->setImageFilterType(Look::filter4);
    screen->setImageFilterType(Look::filter6);
    screen->setImageFilterType(Look::blackAndWhitePunchy);
    ASSERT_TRUE(rendered());
    // Only direct children are counted. A superseded render that still delivered its comparison
    // would leave more than two scroll views here.
    const auto scrolls = screen->previewView->findChildren<ZoomingScrollView*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(scrolls.size(), 2);
    // The glam pass was cached for every one of them.
    EXPECT_EQ(screen->glamPassCount(), 1);
    // Showing the screen again runs the look pass alone.
    const int looks = screen->lookPassCount();
    screen->view()->hide();
    screen->view()->show();
    // Waits for the count to rise before asking rendered(), since a missing spinner alone would
    // not prove that a new pass had run.
    ASSERT_TRUE(testsupport::spinUntil([&] { return screen->lookPassCount() > looks; }));
    ASSERT_TRUE(rendered());
    EXPECT_EQ(screen->glamPassCount(), 1);
    // A new intensity misses the cache.
    screen->applySettledGlamIntensity(0.9f);
    ASSERT_TRUE(rendered());
    EXPECT_EQ(screen->glamPassCount(), 2);
}

TEST_F(FilterOptionsTest, ThePreviewsOpenAtFillZoomInAndMoveTogether) {
    putEvent(QStringLiteral("filter1"), std::nullopt);
    open(false);
    ASSERT_TRUE(rendered());
    ZoomingScrollView* first = screen->scroll1;
    ZoomingScrollView* second = screen->scroll2;
    ASSERT_TRUE(first && second);
    // The portrait example lies side by side.
    const QSize area = screen->previewView->size();
    // Each side gets half the width less 5: an area 800 wide gives the first view 395.
    EXPECT_EQ(first->geometry(), QRect(0, 0, int(area.width() * 0.5 - 5), area.height()));
    // QRect::right() is left + width - 1, hence the 1 taken off.
    EXPECT_EQ(second->geometry().right(), area.width() - 1);
    const QSize image = assetImage("glam-demo-1").size();
    const double sx = (area.width() * 0.5 - 5) / image.width();
    // The cast keeps this from being an integer division, which would drop the fraction.
    const double sy = double(area.height()) / image.height();
    // The smaller ratio fits the whole picture and is the lower zoom limit; the larger fills the
    // view and is where it opens. With ratios of 0.4 and 0.5 the limit is 0.4, the opening zoom
    // 0.5 and the zoom after the animation 0.5 * 1.25 = 0.625.
    EXPECT_DOUBLE_EQ(first->minimumZoomScale(), std::min(sx, sy));
    EXPECT_DOUBLE_EQ(second->minimumZoomScale(), std::min(sx, sy));
    EXPECT_DOUBLE_EQ(first->maximumZoomScale(), 6.0);
    const double fill = std::max(sx, sy);
    EXPECT_DOUBLE_EQ(first->zoomScale(), fill);
    EXPECT_DOUBLE_EQ(second->zoomScale(), fill);
    advance(0.25);
    EXPECT_DOUBLE_EQ(first->zoomScale(), fill);
    // At 0.25 seconds the zoom has not begun; by 0.85 seconds it has finished in both views.
    advance(0.6);
    EXPECT_DOUBLE_EQ(first->zoomScale(), fill * 1.25);
    EXPECT_DOUBLE_EQ(second->zoomScale(), fill * 1.25);
    // Scrolling either moves the other.
    second->setContentOffset(QPointF(30, 40));
    EXPECT_EQ(first->contentOffset(), QPointF(30, 40));
    first->setContentOffset(QPointF(10, 20));
    EXPECT_EQ(second->contentOffset(), QPointF(10, 20));
    first->setZoomScale(fill * 2);
    EXPECT_DOUBLE_EQ(second->zoomScale(), fill * 2);
    // Once the first is gone, the second moves alone.
    delete first;
    // The views follow each other, so scrolling the survivor must cope with a partner that no
    // longer exists.
    second->setContentOffset(QPointF(5, 5));
    EXPECT_EQ(second->contentOffset(), QPointF(5, 5));
}

TEST_F(FilterOptionsTest, ExampleImagesChangeTheStripAndAPickedPhotoClearsTheSelector) {
    putEvent(std::nullopt, std::nullopt);
    open(false);
    ASSERT_TRUE(rendered());
    // The cache key identifies the image data itself, so equal keys mean the same shared image,
    // not merely a similar one.
    const qint64 firstKey = assetImage("glam-demo-1").cacheKey();
    EXPECT_EQ(screen->currentPreviewImage().cacheKey(), firstKey);
    clickSegment(1);
    EXPECT_EQ(screen->previewImageNumber, 2);
    EXPECT_EQ(screen->currentPreviewImage().cacheKey(), assetImage("glam-demo-2").cacheKey());
    // The strip's cells must show the new example, and rebuilding them must keep the guest's cell
    // selected.
    EXPECT_EQ(strip()->image, strip()->thumbnailImage(assetImage("glam-demo-2")));
    EXPECT_EQ(strip()->collectionView->indexPathForSelectedItem(), (IndexPath{0, 0}));
    ASSERT_TRUE(rendered());

    // A picked photo becomes the example and no segment stays selected.
    QImage picked(300, 200, QImage::Format_RGB32);
    picked.fill(Qt::darkYellow);
    QByteArray jpeg;
    {
        // The inner scope closes the buffer before the bytes are used.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picked.save(&buffer, "JPG");
    }
    AssetPicker::PickedAsset asset;
    asset.data = jpeg;
    screen->pickerFinished(nullptr, asset);
    ASSERT_TRUE(screen->customImage.has_value());
    EXPECT_EQ(screen->exampleSegment->selectedSegmentIndex(), -1);
    // The picked photo takes precedence while the example number stays at 2; no segment is
    // selected, which reads as -1.
    EXPECT_EQ(screen->previewImageNumber, 2);
    ASSERT_TRUE(rendered());
    // A landscape example stacks the two views.
    EXPECT_EQ(screen->scroll1->geometry().width(), screen->previewView->width());
    // A cancelled pick changes nothing more.
    screen->pickerFinished(nullptr, std::nullopt);
    EXPECT_TRUE(screen->customImage.has_value());
    // Segment 3 drops the picked photo.
    clickSegment(2);
    EXPECT_FALSE(screen->customImage.has_value());
    EXPECT_EQ(screen->previewImageNumber, 3);
}

TEST_F(FilterOptionsTest, TheCloseButtonDismissesAlsoOnTheEmptyScreenOfAMissingEvent) {
    putEvent(std::nullopt, std::nullopt);
    open(false);
    ASSERT_TRUE(screen->closeButton);
    screen->closeButton->button()->click();
    advance(0.5);
    EXPECT_FALSE(root.presentedViewController());

    // With the event gone, the screen builds no controls and no preview, but it must still offer a
    // way out.
    Event::setCache({});
    open(false);
    EXPECT_FALSE(screen->glamSwitch);
    EXPECT_FALSE(screen->previewView);
    ASSERT_TRUE(screen->closeButton);
    screen->closeButton->button()->click();
    advance(0.5);
    EXPECT_FALSE(root.presentedViewController());
}

TEST_F(FilterOptionsTest, TheToolButtonsOpenTheirRealScreensOnce) {
    putEvent(std::nullopt, std::nullopt);
    // Parent of the buttons, so they are deleted with it. Within this test the name hides the
    // fixture's strip().
    QWidget strip;
    const auto buttons = ToolButton::makeToolButtons({ToolButton::Tool::filters("ev1"), ToolButton::Tool::camera()},
                                                     ToolButton::Style::horizontal, &root, std::nullopt, 0, std::nullopt,
                                                     std::nullopt, std::nullopt, false);
    ASSERT_EQ(buttons.size(), 2u);
    ToolButton* filtersTool = nullptr;
    ToolButton* cameraTool = nullptr;
    // The buttons are told apart by their tool's kind, so the test does not depend on the order in
    // which they are returned.
    for (ToolButton* b : buttons) {
        b->setParent(&strip);
        (b->contents.tool.kind == ToolButton::Tool::Kind::filters ? filtersTool : cameraTool) = b;
    }
    ASSERT_TRUE(filtersTool && cameraTool);
    filtersTool->click();
    ASSERT_TRUE(root.presentedViewController());
    EXPECT_EQ(root.presentedViewController()->typeName(), "FilterOptionsViewController");
    auto* filters = qobject_cast<FilterOptionsViewController*>(root.presentedViewController());
    ASSERT_TRUE(filters);
    // Opened from a tool button the screen changes only the cached event; opened from the event
    // menu, as in the next test, it also persists.
    EXPECT_FALSE(filters->shouldPersistEvent);
    EXPECT_EQ(filters->eventId, "ev1");
    filters->dismiss(false);
    drain();
    ASSERT_FALSE(root.presentedViewController());
    cameraTool->click();
    ASSERT_TRUE(root.presentedViewController());
    EXPECT_EQ(root.presentedViewController()->typeName(), "CameraSettingsViewController");
    root.presentedViewController()->dismiss(false);
    drain();
}

TEST_F(FilterOptionsTest, TheEventMenuRowsOpenTheirRealScreensOnce) {
    putEvent(std::nullopt, std::nullopt);
    RootPresenter presenter(&root);
    Presenter* const before = Presenter::shared();
    // The menu opens its screens through the shared presenter, so one that presents on this test's
    // root takes its place for the loop; the former one is put back at the end.
    Presenter::setShared(&presenter);
    for (const QString& row : {QStringLiteral("Camera Settings"), QStringLiteral("Filters")}) {
        SCOPED_TRACE(row.toStdString());
        auto* menu = new EventMenuViewController(QStringLiteral("ev1"), nullptr);
        root.present(menu, false);
        drain();
        // The first click may delete the menu and its button, so the pointer is checked again
        // before the second.
        QPointer<RoundedButton> button = menu->button(row);
        ASSERT_TRUE(button);
        // A second tap finds the row disabled, or the menu gone.
        button->click();
        if (button) button->click();
        drain();
        platform::ui::ViewController* shown = root.presentedViewController();
        ASSERT_TRUE(shown);
        // Nothing may lie on top of the opened screen, which is where a second opening would show.
        EXPECT_FALSE(shown->presentedViewController());
        if (row == QStringLiteral("Filters")) {
            auto* filters = qobject_cast<FilterOptionsViewController*>(shown);
            ASSERT_TRUE(filters);
            EXPECT_TRUE(filters->shouldPersistEvent);
            EXPECT_EQ(filters->eventId, "ev1");
        } else {
            EXPECT_TRUE(qobject_cast<CameraSettingsViewController*>(shown));
        }
        shown->dismiss(false);
        drain();
        ASSERT_FALSE(root.presentedViewController());
    }
    Presenter::setShared(before);
}

}  // namespace
