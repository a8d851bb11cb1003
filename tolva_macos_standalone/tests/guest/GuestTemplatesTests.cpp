// The template grid and the guest's template card: thumbnail sizes and the
// order in which snapshots fill a template's slots, the AI-look list, taps,
// refreshes of reused cells, the pre-launch grid's cells; the card's frame
// intake from the synthetic camera and from posted dedicated-camera frames in
// every orientation, its bounded intake, its columns and one-row height, and
// its close button, on the real home screen under the manual clock.
#include "GuestHomeTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "shell/RootViewController.h"
#include "capture/AppleCamera.h"
#include "capture/AppleCameraDataDelegate.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceMediaSelectionViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceTemplateSelectionCard.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "guestsession/GuestSession.h"
#include "imaging/CIFilterVendor.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LayerRenderer.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"
#include "model/ColorLayer.h"
#include "model/MediaLayer.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/Defaults.h"
#include "platform/media/MediaTypes.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/CollectionView.h"
#include "widgets/ImageCells.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace tolva;
using namespace platform::capture;
using Grid = TemplatesCollectionViewDelegate;
using Card = GuestExperienceTemplateSelectionCard;
using Home = GuestExperienceHomeViewController;
using HomeState = GuestExperienceHomeViewController::State;
using CaptureType = EventSettings::CaptureType;
using Snapshot = ImageProcessor::CIProcessOutput;

namespace {

// Each pair differs by far more than the tolerance of near() in at least one channel, so a sampled
// pixel can match only one of these colours. A new colour has to keep that distance.
const QColor red(220, 20, 20), green(20, 200, 40), blue(30, 40, 210), yellow(230, 220, 30), grey(90, 90, 90);

QImage solid(QSize size, QColor c) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// The mask is just another solid picture. Giving it a colour different from the image lets a test
// tell from the rendered pixel which of the two was drawn.
Snapshot snap(QColor c, std::optional<QColor> mask = {}) {
    Snapshot s{platform::Image(solid(QSize(40, 40), c)), std::nullopt};
    if (mask) s.maskImage = platform::Image(solid(QSize(40, 40), *mask));
    return s;
}

// Compares alpha as well as the colour channels, so a transparent pixel does not pass for an
// opaque black one. The default tolerance of 8 leaves room for small shifts in rendering: red 220
// matches anything from 212 to 228.
bool near(QRgb p, QColor c, int tolerance = 8) {
    return std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
           std::abs(qBlue(p) - c.blue()) <= tolerance && std::abs(qAlpha(p) - c.alpha()) <= tolerance;
}

// A template of `size` pixels with `slotCount` media slots side by side over
// an optional background.
Template makeTemplate(const QString& id, QSizeF size, int slotCount, std::optional<QColor> background = {}) {
    Template t;
    t.id = id;
    t.name = id;
    t.sizePixels = size;
    if (background) {
        ColorLayer c;
        c.color = Color(*background);
        t._layers.push_back(c);
    }
    // Slots are placed in fractions of the template's size: with three slots, slot 1 starts at 1/3
    // of the width, is 1/3 wide and takes the full height. The order equals the position from the
    // left, which is what lets tests list expected colours slot by slot.
    for (int i = 0; i < slotCount; ++i) {
        MediaLayer m;
        m.order = i;
        m.origin = QPointF(double(i) / slotCount, 0);
        m.size = QSizeF(1.0 / slotCount, 1);
        m.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
        t._layers.push_back(m);
    }
    return t;
}

// Works only because the grid calls back before renderTemplateThumbnail returns: the callback
// writes to locals by reference. The check on called guards that. An empty result means that the
// grid answered without a picture.
std::optional<QImage> renderNow(const Grid& grid, const std::vector<Snapshot>& snapshots, const Template& t) {
    std::optional<QImage> out;
    bool called = false;
    grid.renderTemplateThumbnail(snapshots, {t, std::nullopt}, [&](std::optional<QImage> image) {
        called = true;
        out = std::move(image);
    });
    EXPECT_TRUE(called);
    return out;
}

// An owner of a grid without a home screen.
class Owner : public QObject, public HasTemplateSelection {
public:
    QWidget view;
    // The store gets a serial queue of its own, so a test can sync on that queue to know that the
    // work queued before has run.
    std::shared_ptr<TemplateSnapshots> store =
        std::make_shared<TemplateSnapshots>(platform::DispatchQueue::serial(QStringLiteral("test-owner")));
    QWidget* templateSelectionView() override { return &view; }
    Home* templateSelectionHome() override { return nullptr; }
    std::shared_ptr<TemplateSnapshots> templateSnapshots() override { return store; }
};

// Counts covers instead of looking for one, so that a second cover laid by a repeated tap shows
// up. Only direct children are searched.
int spinnerCovers(QWidget* view) {
    int n = 0;
    for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->objectName() == QStringLiteral("spinnerCover")) ++n;
    return n;
}

// Item frames are in content coordinates, so the scroll offset is taken off to get the point in
// the viewport: an item centred at 350 with the content scrolled by 250 is pressed at 100. The
// events are sent, not posted, so the tap has been handled when this returns.
void tap(CollectionView* view, int item) {
    const QPointF at = view->frameForItem(item).center() - QPointF(0, view->contentOffset());
    const QPointF global = view->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &press);
    QCoreApplication::sendEvent(view->viewport(), &release);
}

class GridTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        // One pixel per point, so that a rendered thumbnail's pixel size can be compared directly
        // with the item size in points. TearDown puts the real screen scale back.
        LayerRenderer::mainScreenScale() = [] { return 1.0; };
        // Resolves asset paths inside the temporary folder. A path with no file there gives
        // nothing, which is how the tests stand for a sample that has not been downloaded.
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            const QString file = dir.filePath(path);
            if (!QFile::exists(file)) return std::nullopt;
            return QUrl::fromLocalFile(file);
        });
    }
    void TearDown() override {
        // The lookup holds a pointer to this fixture, so it has to be dropped before the fixture
        // is destroyed.
        LocalAssetSeam::setLocalUrlLookup({});
        LayerRenderer::mainScreenScale() = [] { return platform::ui::ScreenMetrics::scale(); };
        OffscreenUiTest::TearDown();
    }
    // Creates the subfolders first, since saving into a folder that does not exist fails. A failed
    // assertion here leaves only this helper; the test is marked as failed but runs on.
    void store(const QString& path, const QImage& image) {
        QDir().mkpath(QFileInfo(dir.filePath(path)).path());
        ASSERT_TRUE(image.save(dir.filePath(path), "PNG"));
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(GridTest, ThumbnailsFitTheItemAndFixedCellsFollowTheTemplateShape) {
    // The template is scaled by the smaller of the two ratios: 1800x1200 in 200x200 has ratios 1/9
    // and 1/6, so 1/9 gives 200 by 133.33. A template without a size takes the whole box, and a
    // box with no width comes back as it is.
    struct Fit {
        QSizeF templ, box, fitted;
    };
    for (const Fit& c : std::vector<Fit>{{{1800, 1200}, {200, 200}, {200, 133.333}},
                                         {{1200, 1800}, {200, 200}, {133.333, 200}},
                                         {{0, 0}, {300, 150}, {300, 150}},
                                         {{500, 500}, {0, 100}, {0, 100}}}) {
        const QSizeF got = Grid::fitted(c.templ, c.box);
        EXPECT_NEAR(got.width(), c.fitted.width(), 0.01);
        EXPECT_NEAR(got.height(), c.fitted.height(), 0.01);
    }
    using FC = Grid::FixedConstraint;
    // One side is fixed and the other follows the template's shape up to a limit: 3000x1000 at
    // height 150 would be 450 wide but is held to 300, and 1000x3000 at width 150 is held to 300
    // high. A 1000x500 template at width 150 stays below the limit with 75. A template without a
    // size gets 300x150.
    struct Fixed {
        QSizeF templ;
        Grid::FixedConstraints rules;
        QSizeF cell;
    };
    for (const Fixed& c : std::vector<Fixed>{{{3000, 1000}, {{FC::height, 150}}, {300, 150}},
                                             {{1000, 1000}, {{FC::height, 150}}, {150, 150}},
                                             {{0, 0}, {{FC::height, 150}}, {300, 150}},
                                             {{1000, 3000}, {{FC::width, 150}}, {150, 300}},
                                             {{1000, 500}, {{FC::width, 150}}, {150, 75}}})
        EXPECT_EQ(Grid::fixedCellSize(c.templ, c.rules), c.cell) << c.templ.width() << "x" << c.templ.height();

    // Rendered at exactly the fitted size, rounded down.
    const auto grid = Grid::make(Grid::Mode::snapshots, true);
    EXPECT_FALSE(renderNow(*grid, {snap(red)}, makeTemplate("t", {1800, 1200}, 1)));  // no item size yet
    grid->itemSize = QSizeF(200, 200);
    for (const auto& [templ, size] : std::vector<std::pair<QSizeF, QSize>>{{{1800, 1200}, {200, 133}}, {{1200, 1800}, {133, 200}}}) {
        const auto image = renderNow(*grid, {snap(red)}, makeTemplate("t", templ, 1));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), size);
    }
    // A template without media slotCount renders its own layers.
    const auto plain = renderNow(*grid, {snap(red)}, makeTemplate("t", {200, 200}, 0, blue));
    ASSERT_TRUE(plain);
    // The snapshot is red and the background blue, so blue in the centre shows that the snapshot
    // was not drawn over the layer.
    EXPECT_TRUE(near(plain->pixel(100, 100), blue));
}

TEST_F(GridTest, AConnectedDedicatedCameraDecidesTheMirroringUnlessTurnedOff) {
    // Mirroring is the default. A stored value counts only while its camera is connected: "not
    // connected" has false stored and still mirrors. A noMirror of true wins over a stored true,
    // while false or no value leaves the decision to the camera.
    struct Case {
        const char* name;
        bool connected;
        std::optional<bool> stored;  // the camera model's "mirrored"
        std::optional<bool> noMirror;
        bool mirror;
    };
    for (const Case& c : std::vector<Case>{{"no camera at all", false, std::nullopt, std::nullopt, true},
                                           {"stored unmirrored", true, false, std::nullopt, false},
                                           {"stored mirrored", true, true, false, true},
                                           {"not connected", false, false, std::nullopt, true},
                                           {"no setting for the model", true, std::nullopt, std::nullopt, true},
                                           {"turned off", true, true, true, false}}) {
        SCOPED_TRACE(c.name);
        TarnwellCamera camera;
        camera.model = QStringLiteral("Model 9");
        camera.facts.connected = c.connected;
        camera.facts.connectionDate = QDateTime::currentDateTimeUtc();
        TarnwellManager::shared().setTarnwellCamera(camera);
        DeviceSettings device;
        // The setting is looked up by camera model, so the key must be the same text as
        // camera.model above. With no entry the row tests the default.
        if (c.stored) device.tarnwellSettings = {{QStringLiteral("Model 9"), QVariantMap{{"mirrored", *c.stored}}}};
        Current::setDeviceSettings(device);
        // Camera and device settings are both in place before the grid is made, because the
        // mirroring is read from the new grid straight away.
        EXPECT_EQ(Grid::make(Grid::Mode::snapshots, c.noMirror)->mirrorLiveview, c.mirror);
    }
    // The manager is shared by the whole process, so the connected camera is removed again to keep
    // it from deciding the mirroring in later tests.
    TarnwellManager::shared().setTarnwellCamera(std::nullopt);
}

TEST_F(GridTest, TheNewestSnapshotFillsTheFirstSlotAndTheOldestRepeatsWhenThereAreTooFew) {
    const auto grid = Grid::make(Grid::Mode::snapshots, true);
    grid->itemSize = QSizeF(300, 100);
    // Snapshots are listed oldest first, as the card stores them, while the expected colours go
    // from the left slot to the right.
    struct Case {
        const char* name;
        int slotCount;
        std::vector<Snapshot> snapshots;
        bool transparentScene;
        std::vector<QColor> expected;  // slot by slot
    };
    // Alpha 0 with all channels 0. Because near() compares alpha too, this matches only a slot
    // that was left empty.
    const QColor clear(0, 0, 0, 0);
    // Slot i takes the snapshot i places before the newest, and stops at the oldest. Four
    // snapshots in three slots give yellow, blue and green, and red is left out; one snapshot
    // fills all three. In the transparent row the newest, green, has no mask and is drawn as it
    // is, while the older red one is replaced by its grey mask.
    const std::vector<Case> cases{
        {"3 slotCount, 4 snapshots", 3, {snap(red), snap(green), snap(blue), snap(yellow)}, false, {yellow, blue, green}},
        {"3 slotCount, 1 snapshot", 3, {snap(red)}, false, {red, red, red}},
        {"2 slotCount, 3 snapshots", 2, {snap(red), snap(green), snap(blue)}, false, {blue, green}},
        {"no snapshot: transparent", 3, {}, false, {clear, clear, clear}},
        {"masks with a transparent scene", 2, {snap(red, grey), snap(green)}, true, {green, grey}},
        {"masks ignored otherwise", 2, {snap(red, grey), snap(green, yellow)}, false, {green, red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Template t = makeTemplate("t", {300, 100}, c.slotCount);
        t.transparentScene = c.transparentScene;
        const auto image = renderNow(*grid, c.snapshots, t);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->size(), QSize(300, 100));
        // Slots are 100 wide for three and 150 for two. Sampling at half a slot, such as x 50, 150
        // and 250, stays away from the edges where neighbouring slots meet.
        const int slotWidth = 300 / c.slotCount;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(near(image->pixel(int(slotWidth * (i + 0.5)), 50), c.expected[i]))
                << "slot " << i << ": " << QColor::fromRgba(image->pixel(int(slotWidth * (i + 0.5)), 50)).name(QColor::HexArgb).toStdString();
    }
}

TEST_F(GridTest, AiLooksAreCountedShownAndChosenFromOneListOfDownloadedSamples) {
    store("looks/a1.png", solid(QSize(30, 30), green));
    store("looks/b1.png", solid(QSize(30, 30), blue));
    Template a = makeTemplate("A", {200, 200}, 1);
    // The second look has no file in the folder, so it drops out of the list. Of the three looks
    // only a1 and b1 remain, and template N, having no looks, adds nothing.
    a.aiFilters = std::vector<VivrelFilter>{{"a1", "looks/a1.png"}, {"a2", "looks/missing.png"}};
    Template none = makeTemplate("N", {200, 200}, 1);
    Template b = makeTemplate("B", {200, 200}, 1);
    b.aiFilters = std::vector<VivrelFilter>{{"b1", "looks/b1.png"}};

    const auto grid = Grid::make(Grid::Mode::aiFilters, true);
    EXPECT_FALSE(grid->mirrorLiveview);
    grid->templates = {a, none, b};
    Owner owner;
    // The owner is passed twice because it is both a QObject and the HasTemplateSelection
    // interface that the grid asks for its view, home screen and snapshots.
    grid->setHasTemplateSelection(&owner, &owner);
    grid->itemSize = QSizeF(100, 100);

    FlowLayout layout;
    layout.scrollDirection = FlowLayout::ScrollDirection::vertical;
    layout.itemSize = QSizeF(100, 100);
    // Declared after the grid and the owner, so it is destroyed before them. It is handed the grid
    // as a plain pointer and does not keep it alive.
    CollectionView view(layout);
    view.resize(400, 300);
    // The cell kind is registered under the grid's identifier before reloadData, since the data
    // source asks for cells by that name.
    view.registerCell(Grid::cellIdentifier, [](QWidget* p) { return new ImageCell(QRect(0, 0, 100, 100), p); });
    view.dataSource = grid.get();
    view.delegate = grid.get();
    view.show();
    view.reloadData();
    EXPECT_EQ(grid->numberOfItems(&view, 0), 2);
    ASSERT_TRUE(grid->item({0, 1}));
    EXPECT_EQ(grid->item({0, 0})->filter->id, "a1");
    EXPECT_EQ(*grid->item({0, 1})->templ.id, "B");
    EXPECT_EQ(grid->item({0, 1})->filter->id, "b1");
    // There are two items, so index 2 is the first one past the end and yields no item instead of
    // reading beyond the list.
    EXPECT_FALSE(grid->item({0, 2}));

    // The second cell shows the look it chooses.
    auto* second = qobject_cast<ImageCell*>(view.cellForItem({0, 1}));
    ASSERT_TRUE(second);
    // The picture may arrive after the reload, so the test waits for it instead of reading the
    // cell at once.
    ASSERT_TRUE(waitForCondition([&] { return second->imageview->image().has_value(); }));
    const QImage shown = *second->imageview->image();
    EXPECT_TRUE(near(shown.pixel(shown.width() / 2, shown.height() / 2), blue));

    // A tap covers the owner once; the same item again is ignored; another counts.
    tap(&view, 1);
    EXPECT_EQ(grid->lastSelectedIndexPath, IndexPath({0, 1}));
    EXPECT_EQ(spinnerCovers(&owner.view), 1);
    tap(&view, 1);
    EXPECT_EQ(spinnerCovers(&owner.view), 1);
    tap(&view, 0);
    EXPECT_EQ(grid->lastSelectedIndexPath, IndexPath({0, 0}));
    // No home screen takes the covers away in this test, so they add up: one from the first item
    // tapped and one from the other.
    EXPECT_EQ(spinnerCovers(&owner.view), 2);
    // Past the end: nothing.
    grid->didSelectItem(&view, {0, 7});
    EXPECT_EQ(grid->lastSelectedIndexPath, IndexPath({0, 0}));
}

TEST_F(GridTest, ARefreshReachesOnlyACellStillShowingItsItem) {
    const auto grid = Grid::make(Grid::Mode::snapshots, true);
    // The two templates give different results once the snapshot is green: T0's slot covers its
    // red background and renders green, while T1 has no slot and stays blue. The colour in the
    // cell therefore tells whose render arrived.
    grid->templates = {makeTemplate("T0", {200, 100}, 1, red), makeTemplate("T1", {200, 100}, 0, blue)};
    Owner owner;
    grid->setHasTemplateSelection(&owner, &owner);
    grid->itemSize = QSizeF(200, 100);
    FlowLayout layout;
    layout.scrollDirection = FlowLayout::ScrollDirection::vertical;
    CollectionView view(layout);
    view.dataSource = grid.get();
    EXPECT_EQ(grid->numberOfItems(&view, 0), 2);

    ImageCell cell(QRect(0, 0, 200, 100));
    // The cell is built by hand and not taken from the view, so nothing but the test changes its
    // index path or asks it to load.
    cell.delegate = grid;
    cell.indexPath = IndexPath{0, 0};
    // The order matters: the sync lets the work queued on the store finish, and only then are
    // events processed, so that results handed to the main thread are delivered. The other way
    // round they could still be waiting when the test looks.
    auto drain = [&] {
        owner.store->queue()->sync([] {});
        QCoreApplication::processEvents();
    };
    // No snapshot yet: nothing to refresh.
    cell.loadImage();
    drain();
    EXPECT_FALSE(cell.imageview->image());

    owner.store->append(snap(green), Card::maxSnapshots);
    cell.loadImage();
    cell.indexPath = IndexPath{0, 1};  // reused before the render came back
    drain();
    // The render was asked for item 0, but the cell has moved on to item 1. Had the late result
    // been accepted, the cell would show green.
    EXPECT_FALSE(cell.imageview->image());

    // Now the index path stays the same from request to result, so the picture of T1 is kept.
    cell.loadImage();
    drain();
    ASSERT_TRUE(cell.imageview->image());
    EXPECT_TRUE(near(cell.imageview->image()->pixel(100, 50), blue));
}

TEST_F(GridTest, ThePrelaunchGridShowsStoredPreviewsInCellsOneHundredFiftyHigh) {
    store("previews/wide.png", solid(QSize(300, 100), green));
    Template wide = makeTemplate("wide", {3000, 1000}, 1);
    // The three templates cover the possible states: this one has an address whose file exists,
    // the square one has nothing stored, and the empty one has a storage path only.
    wide.imageStorageUrl = QStringLiteral("previews/wide.png");
    Template square = makeTemplate("square", {1000, 1000}, 1);  // neither address nor path
    Template empty = makeTemplate("empty", {0, 0}, 1);
    empty.imageStoragePath = QStringLiteral("templates/empty.png");
    std::vector<QString> generated;
    // The hook replaces the making of previews and only notes which template was asked for. It is
    // set before the grid is built, because showing the cells may already trigger it.
    Grid::generatePreview() = [&](const Template& t) { generated.push_back(*t.id); };

    std::unique_ptr<CollectionView> view(Grid::makeStoredPreviewGrid({wide, square, empty}));
    EXPECT_EQ(view->objectName(), "templateGrid");
    view->resize(1000, 400);
    view->show();
    // Lets the layout of the newly shown view run before frames and cells are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->frameForItem(0).size(), QSize(300, 150));
    EXPECT_EQ(view->frameForItem(1).size(), QSize(150, 150));
    EXPECT_EQ(view->frameForItem(2).size(), QSize(300, 150));
    auto* first = qobject_cast<ImageCell*>(view->cellForItem({0, 0}));
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->imageview->image());
    // The picture keeps the stored 300x100 shape and is not stretched to the 300x150 cell; the
    // frame and shadow add 8 pixels to each dimension.
    EXPECT_EQ(first->imageview->image()->size(), QSize(308, 108));  // framed, with its shadow
    auto* second = qobject_cast<ImageCell*>(view->cellForItem({0, 1}));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->imageview->image());
    EXPECT_EQ(generated, std::vector<QString>{"square"});  // the one without a stored path
    // The hook refers to the local list above, so it must be cleared before the test returns.
    Grid::generatePreview() = {};

    // Cells are named by their item.
    std::vector<Template> many(13, square);
    std::unique_ptr<CollectionView> big(Grid::makeStoredPreviewGrid(many));
    // The data source is asked directly, so the view does not have to be shown or scrolled for
    // item 12 to get a cell.
    EXPECT_EQ(big->dataSource->cellForItem(big.get(), {0, 12})->objectName(), "Template12");
}

namespace {

// Builds the home screen fixture on top of GridTest, so these tests also have the unit screen
// scale and the asset lookup in the temporary folder.
class TemplateCardTest : public guesthometest::HomeScreenTest<GridTest> {
protected:
    // The default data: two photo templates with one slot each, on different backgrounds. Tests
    // that need others call setTemplates before openCard.
    void cacheEvent() override {
        CIFilterVendor::registerFilters();
        setTemplates({makeTemplate("t1", {400, 300}, 1, red), makeTemplate("t2", {400, 300}, 1, blue)}, CaptureType::photo);
    }
    void TearDown() override {
        // The matte provider and the codec override are process-wide. A provider set by a test
        // refers to that test's locals, so it must not stay behind for the next one.
        setPersonMatteProvider({});
        platform::overrideAlphaCodecAvailable(std::nullopt);
        HomeScreenTest::TearDown();
    }
    // Replaces both caches completely and ties them together by id, in the order given. The ids
    // must differ: a repeated id would be listed twice in the event but keep only the last
    // template in the cache.
    void setTemplates(std::vector<Template> templates, CaptureType type) {
        QMap<QString, Template> cache;
        QStringList ids;
        for (const Template& t : templates) {
            cache.insert(*t.id, t);
            ids << *t.id;
        }
        Template::setCache(cache);
        const Event e = guesthometest::partyEvent(ids, type);
        Event::setCache({{*e.id, e}});
    }
    // The home screen shown, and its template card for the capture type.
    Card* openCard(CaptureType type = CaptureType::photo) {
        show();
        home->captureTypeSelected(type, true);
        // The clock is manual, so the card's transition moves only when the test advances it.
        advance(0.5);
        // Gives null when another kind of card, or none, is on top, so callers assert the result
        // before using it.
        return dynamic_cast<Card*>(home->bottomCardContainer()->currentCard.data());
    }
    // Waits until the card holds `count` snapshots, the newest of colour c.
    // Then the queue is idle again, so the next frame is taken.
    bool waitForSnapshot(Card* card, size_t count, QColor c) {
        const bool seen = waitForCondition([&] {
            const auto s = card->snapshots();
            // Count and colour are both needed. Once the card holds its maximum the count stays at
            // four, and only the colour of the newest snapshot shows that another frame came in.
            if (s.size() != count) return false;
            const auto image = s.back().image.render();
            return image && near(image->pixel(image->width() / 2, image->height() / 2), c);
        });
        card->queue()->sync([] {});
        return seen;
    }

    // Stops the built-in camera's own frames from reaching the card (the
    // synthetic camera runs in real time); gives back the card's receiver.
    std::shared_ptr<AppleCameraLiveViewDelegate> quietCamera(Card* card) {
        const auto camera = Current::camera();
        if (!camera) return nullptr;
        // The receiver is locked before the camera's weak reference is cleared. The reference is
        // cleared before draining, or new frames could keep slipping in behind the ones being
        // waited for.
        auto feed = camera->videoDataOutputDelegate.lock();
        camera->videoDataOutputDelegate.reset();
        // A frame already on its way is let through first (the camera's
        // queue may wait for the main thread, so the loop keeps running).
        auto drained = std::make_shared<std::atomic<bool>>(false);
        camera->outputQueue()->async([drained] { *drained = true; });
        EXPECT_TRUE(waitForCondition([&] { return drained->load(); }));
        // The camera's queue may have passed its last frame on to the card, so the card's queue is
        // emptied second.
        card->queue()->sync([] {});
        return feed;
    }
};

// Gives an invalid colour if the image cannot be rendered, which matches none of the test colours.
QColor centre(const platform::Image& image) {
    const auto bitmap = image.render();
    return bitmap ? QColor::fromRgba(bitmap->pixel(bitmap->width() / 2, bitmap->height() / 2)) : QColor();
}

}  // namespace

TEST_F(TemplateCardTest, CameraFramesKeepTheLatestFourSnapshotsAndTheCardLetsGoOfTheCameraWhenItGoes) {
    Card* card = openCard();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->topLabel);
    EXPECT_EQ(card->topLabel->text(), "Choose a template");
    EXPECT_EQ(card->templatesCollectionViewDelegate->mode, Grid::Mode::snapshots);
    EXPECT_FALSE(card->createsMasks);
    const auto camera = Current::camera();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->videoDataOutputDelegate.lock());
    EXPECT_EQ(card->templatesCollectionViewDelegate->mirrorLiveview, camera->mirrorVideoPreview());

    // Frames of the synthetic camera reach the card.
    camera->session()->deliverFrame();
    // The built-in camera also runs by itself, so the number of snapshots at this point is not
    // fixed; only that there is at least one.
    ASSERT_TRUE(waitForCondition([&] { return !card->snapshots().empty(); }));
    // From here on the test hands the card's camera receiver its frames.
    const std::shared_ptr<AppleCameraLiveViewDelegate> feed = quietCamera(card);
    ASSERT_TRUE(feed);
    // Everything after this is counted from here. With one snapshot held, the five frames below
    // give counts of 2, 3, 4, 4 and 4.
    const size_t before = card->snapshots().size();

    const std::vector<QColor> frames{red, green, blue, yellow, grey};
    // Each frame is waited for before the next is sent, because the card drops a frame that
    // arrives while another is in work.
    for (size_t i = 0; i < frames.size(); ++i) {
        feed->captureOutput(camera.get(), nullptr, SampleBuffer{solid(QSize(64, 48), frames[i]), {}});
        ASSERT_TRUE(waitForSnapshot(card, std::min<size_t>(before + i + 1, Card::maxSnapshots), frames[i])) << i;
    }
    feed->captureOutput(camera.get(), nullptr, SampleBuffer{});  // no picture: dropped
    card->queue()->sync([] {});
    const auto kept = card->snapshots();
    ASSERT_EQ(kept.size(), 4u);
    // Snapshots are kept oldest first. Of the five frames red has been pushed out, so index 0
    // holds green, which is frames[1].
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(near(centre(kept[i].image).rgba(), frames[i + 1])) << i;
    EXPECT_FALSE(kept.back().maskImage);  // no transparent template: no cut-out

    // The visible thumbnails are rendered again with the newest snapshot.
    auto* cell = qobject_cast<ImageCell*>(card->collectionView->cellForItem({0, 0}));
    ASSERT_TRUE(cell);
    // Template t1 has a single slot that covers its whole area, so the centre of its thumbnail has
    // the colour of the newest snapshot.
    auto cellShows = [&](QColor c) {
        return waitForCondition([&] {
            const auto image = cell->imageview->image();
            return image && near(image->pixel(image->width() / 2, image->height() / 2), c);
        });
    };
    ASSERT_TRUE(cellShows(grey));
    // The same cell object is checked again, so the new picture must have reached the cell that is
    // already on screen.
    card->cameraFrameReady(SampleBuffer{solid(QSize(64, 48), green), {}});
    ASSERT_TRUE(cellShows(green));

    // Gone from the screen: the camera's delegate and the notification are let go.
    camera->videoDataOutputDelegate = feed;
    home->bottomCardContainer()->popCard();
    advance(0.5);
    EXPECT_FALSE(camera->videoDataOutputDelegate.lock());
}

TEST_F(TemplateCardTest, DedicatedCameraFramesAreTurnedUprightInEveryOrientation) {
    Card* card = openCard();
    ASSERT_TRUE(card);
    quietCamera(card);
    // Four quadrants of distinct colours, wider than high.
    QImage stored(80, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) stored.setPixelColor(x, y, y < 20 ? (x < 40 ? red : green) : (x < 40 ? blue : yellow));
    // Positive angles turn clockwise on screen. For O::right, 90 degrees brings blue from the
    // bottom left to the top left and red to the top right.
    auto t = [](int degrees) { return QTransform().rotate(degrees); };
    using O = ImageOrientation;
    // The mirrored cases flip first and turn afterwards. For leftMirrored, the flip from top to
    // bottom puts blue above red, and the quarter turn then gives red and blue on top with green
    // and yellow below. Swapping the two steps would give the result of rightMirrored.
    const std::vector<std::pair<O, QImage>> cases{
        {O::up, stored},
        {O::down, stored.transformed(t(180))},
        {O::left, stored.transformed(t(270))},
        {O::right, stored.transformed(t(90))},
        {O::upMirrored, stored.mirrored(true, false)},
        {O::downMirrored, stored.mirrored(false, true)},
        {O::leftMirrored, stored.mirrored(false, true).transformed(t(90))},
        {O::rightMirrored, stored.mirrored(true, false).transformed(t(90))},
    };
    int taken = card->framesTaken();
    for (const auto& [orientation, expected] : cases) {
        SCOPED_TRACE(orientationDescription(orientation).toStdString());
        OrientedImage picture{stored, std::nullopt, orientation};
        platform::NotificationCenter::defaultCenter().post(TarnwellManager::liveviewFrameReadyNotification, nullptr,
                                                           {{QStringLiteral("image"), QVariant::fromValue(picture)}});
        // The count shows that the card accepted this frame, but not yet that its snapshot is
        // stored, hence the sync before reading it.
        ASSERT_TRUE(waitForCondition([&] { return card->framesTaken() == taken + 1 && card->snapshots().size() >= 1; }));
        ++taken;
        // The newest snapshot once the queue is done.
        card->queue()->sync([] {});
        const auto bitmap = card->snapshots().back().image.render();
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->size(), expected.size());
        // One point in each quadrant, 5 pixels in from the edges: for 80x40 these are (5,5),
        // (74,5), (5,34) and (74,34).
        for (const QPoint& p : {QPoint(5, 5), QPoint(expected.width() - 6, 5), QPoint(5, expected.height() - 6),
                                QPoint(expected.width() - 6, expected.height() - 6)})
            EXPECT_TRUE(near(bitmap->pixel(p), expected.pixelColor(p))) << p.x() << "," << p.y();
    }
    // Without a usable picture the frame is dropped.
    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("image")), QVariant::fromValue(QImage())}) {
        platform::NotificationCenter::defaultCenter().post(TarnwellManager::liveviewFrameReadyNotification, nullptr,
                                                           {{QStringLiteral("image"), bad}});
    }
    card->queue()->sync([] {});
    // An empty value, a string and a null image leave the counter alone, so such frames are turned
    // away before they count as taken.
    EXPECT_EQ(card->framesTaken(), taken);
}

TEST_F(TemplateCardTest, AFrameArrivingWhileOneIsInWorkIsDroppedWithoutWaiting) {
    // One transparent template makes the card cut people out of each frame, which sends the frame
    // through the matte provider below, where the test can hold it.
    Template cutOut = makeTemplate("t1", {400, 300}, 1, red);
    cutOut.transparentScene = true;
    setTemplates({cutOut, makeTemplate("t2", {400, 300}, 1, blue)}, CaptureType::photo);
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> armed{false};
    std::atomic<int> segmented{0};
    setPersonMatteProvider([&](const QImage& image, PersonSegmentationQuality quality) -> std::optional<QImage> {
        EXPECT_EQ(quality, PersonSegmentationQuality::fast);
        // Until armed, the provider answers at once, so frames from the built-in camera pass while
        // the card opens. Only frames sent by the test are held and counted.
        if (armed) {
            std::unique_lock lock(m);
            // The time limit keeps a failing run from hanging. The predicate covers both a wake-up
            // without cause and a release that came before the wait began.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            ++segmented;
        }
        QImage matte(image.size(), QImage::Format_Grayscale8);
        // The matte is 255 everywhere and has the size of the frame, so the whole picture counts
        // as the person and its colour can still be checked.
        matte.fill(255);
        return matte;
    });
    Card* card = openCard();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->createsMasks);
    quietCamera(card);
    // Counters are compared with these starting values, because the built-in camera may already
    // have delivered frames.
    const int taken = card->framesTaken(), dropped = card->framesDropped();
    const size_t held = card->snapshots().size();
    armed = true;
    for (int i = 0; i < 4; ++i)
        platform::NotificationCenter::defaultCenter().post(TarnwellManager::liveviewFrameReadyNotification, nullptr,
                                                           {{QStringLiteral("image"), QVariant::fromValue(solid(QSize(32, 32), green))}});
    // The posts came back while the first frame is still held in segmentation.
    EXPECT_EQ(card->framesTaken(), taken + 1);
    // Of the four posts the first is taken and the other three are dropped. They are not queued
    // up, so no backlog forms behind a slow segmentation.
    EXPECT_EQ(card->framesDropped(), dropped + 3);
    EXPECT_EQ(card->snapshots().size(), held);
    {
        // The flag changes under the same mutex that the provider waits with, so the change cannot
        // slip in between its check and its sleep and be missed.
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitForSnapshot(card, std::min<size_t>(held + 1, Card::maxSnapshots), green));
    EXPECT_TRUE(card->snapshots().back().maskImage);
    // The dropped frames did not reach segmentation. This is checked before the next post, which
    // would raise the count to 2.
    EXPECT_EQ(segmented, 1);
    // Idle again: the next frame is taken.
    platform::NotificationCenter::defaultCenter().post(TarnwellManager::liveviewFrameReadyNotification, nullptr,
                                                       {{QStringLiteral("image"), QVariant::fromValue(solid(QSize(32, 32), blue))}});
    ASSERT_TRUE(waitForSnapshot(card, std::min<size_t>(held + 2, Card::maxSnapshots), blue));
}

TEST_F(TemplateCardTest, CutOutsAreMadeForTransparentScenesWhereTheCaptureCanKeepThem) {
    Template clear = makeTemplate("c", {100, 100}, 1);
    clear.transparentScene = true;
    const Template plain = makeTemplate("p", {100, 100}, 1);
    struct Case {
        std::vector<Template> templates;
        CaptureType type;
        bool alphaCodec;
        bool masks;
    };
    // One transparent template in the list is enough. Photo and AI photo get masks without the
    // alpha codec, while video gets them only with it; boomerang is checked without the codec and
    // gets none.
    for (const Case& c : std::vector<Case>{{{plain, plain}, CaptureType::photo, true, false},
                                           {{plain, clear}, CaptureType::photo, false, true},
                                           {{clear}, CaptureType::aiPhoto, false, true},
                                           {{clear}, CaptureType::video, false, false},
                                           {{clear}, CaptureType::video, true, true},
                                           {{clear}, CaptureType::boomerang, false, false}}) {
        platform::overrideAlphaCodecAvailable(c.alphaCodec);
        EXPECT_EQ(Card::masksNeeded(c.templates, c.type), c.masks)
            << rawValue(c.type).toStdString() << " alpha " << c.alphaCodec;
    }
}

TEST_F(TemplateCardTest, GivenPicturesMakeOneUnmirroredSnapshotFromTheLastAndAiLooksTakeNoFrames) {
    // Opened only so that the app's camera exists. The card is popped again so that it lets go of
    // the camera, and any receiver found on it later would have to come from the cards built
    // below.
    openCard();
    const auto camera = Current::camera();
    ASSERT_TRUE(camera);
    home->bottomCardContainer()->popCard();
    advance(0.5);

    // Built without a home screen. Of the two given pictures blue is the last, so it is the one
    // expected in the snapshot.
    std::unique_ptr<Card> given(new Card(nullptr, nullptr, CaptureType::photo,
                                         {makeTemplate("t1", {400, 300}, 1), makeTemplate("t2", {400, 300}, 1)},
                                         std::nullopt, QList<QImage>{solid(QSize(20, 20), red), solid(QSize(20, 20), blue)}));
    EXPECT_FALSE(given->templatesCollectionViewDelegate->mirrorLiveview);
    given->view()->resize(600, 400);
    given->view()->show();
    ASSERT_TRUE(waitForCondition([&] { return given->snapshots().size() == 1; }));
    // Lets any further work finish before counting again, so that a late second snapshot would be
    // noticed.
    given->queue()->sync([] {});
    EXPECT_EQ(given->snapshots().size(), 1u);
    EXPECT_TRUE(near(centre(given->snapshots()[0].image).rgba(), blue));
    EXPECT_FALSE(camera->videoDataOutputDelegate.lock());

    Template looks = makeTemplate("ai", {400, 400}, 1);
    looks.aiFilters = std::vector<VivrelFilter>{{"x", "looks/x.png"}, {"y", "looks/y.png"}};
    std::unique_ptr<Card> ai(new Card(nullptr, nullptr, CaptureType::aiPhoto, {looks}, std::nullopt, std::nullopt));
    EXPECT_EQ(ai->templatesCollectionViewDelegate->mode, Grid::Mode::aiFilters);
    EXPECT_FALSE(ai->templatesCollectionViewDelegate->mirrorLiveview);
    ai->view()->resize(600, 400);
    ai->view()->show();
    ASSERT_TRUE(ai->topLabel);
    EXPECT_EQ(ai->topLabel->text(), "What do you want to look like?");
    EXPECT_FALSE(camera->videoDataOutputDelegate.lock());
    // The same kind of post is taken by a photo card in the tests above. Here neither the counter
    // nor the snapshots may change, even after the queue has run empty.
    platform::NotificationCenter::defaultCenter().post(TarnwellManager::liveviewFrameReadyNotification, nullptr,
                                                       {{QStringLiteral("image"), QVariant::fromValue(solid(QSize(8, 8), red))}});
    ai->queue()->sync([] {});
    EXPECT_EQ(ai->framesTaken(), 0);
    EXPECT_TRUE(ai->snapshots().empty());
}

TEST_F(TemplateCardTest, OneRowOfThreeOnALandscapePadSetsTheCardHeightAndPortraitUsesTwoColumns) {
    struct Case {
        const char* name;
        int templates;
        QRect screen;
        int columns;
        bool oneRowHeight;
    };
    // A landscape screen gives three columns and a portrait one two. The one-row height is
    // expected only where the templates fit in the first row: three fit in landscape but spill
    // over in portrait.
    for (const Case& c : std::vector<Case>{{"3 landscape", 3, QRect(0, 0, 1024, 768), 3, true},
                                           {"4 landscape", 4, QRect(0, 0, 1024, 768), 3, false},
                                           {"3 portrait", 3, QRect(0, 0, 768, 1024), 2, false},
                                           {"2 portrait", 2, QRect(0, 0, 768, 1024), 2, true}}) {
        SCOPED_TRACE(c.name);
        // The screen bounds and the window are set before the card is opened, because its layout
        // is worked out from them.
        platform::ui::ScreenMetrics::overrideMainScreenBounds(c.screen);
        window.resize(c.screen.size());
        std::vector<Template> list;
        for (int i = 0; i < c.templates; ++i) list.push_back(makeTemplate(QStringLiteral("t%1").arg(i), {400, 300}, 1));
        setTemplates(list, CaptureType::photo);
        Card* card = openCard();
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->collectionView);
        CollectionView* grid = card->collectionView;
        EXPECT_DOUBLE_EQ(platform::ui::alpha(grid), 1.0);
        // An item size that was not set becomes a width of zero here and fails the next assertion,
        // instead of passing through the sums below.
        const double side = card->templatesCollectionViewDelegate->itemSize.value_or(QSizeF()).width();
        ASSERT_GT(side, 0);
        EXPECT_EQ(grid->flowLayout().itemSize, QSizeF(side, side));
        // At most the column width (the grid's height at the time may bound it).
        const double width = (card->view()->width() - 80 - 30 * (c.columns - 1)) / double(c.columns);
        EXPECT_LE(side, std::floor(width));
        // Columns: the last of the first row, and the first of the next.
        EXPECT_EQ(grid->frameForItem(c.columns - 1).y(), grid->frameForItem(0).y());
        if (c.templates > c.columns) {
            EXPECT_GT(grid->frameForItem(c.columns).y(), grid->frameForItem(0).y());
        }
        const double oneRow = side + grid->y() + 0 + 10 + 70;
        // The comparison is exact. For more than one row only a different height is required, not
        // a particular one.
        EXPECT_EQ(home->sizeConstraint->constant == oneRow, c.oneRowHeight) << home->sizeConstraint->constant;
        // Each case needs a home screen of its own. The old one is hidden and deleted, its
        // session's removal is aborted and the session cleared, and the clock is moved on so that
        // pending work runs before the next case opens its card.
        home->view()->hide();
        delete home.data();
        if (const auto s = Current::guestSession()) s->removal.abort();
        Current::setGuestSession(nullptr);
        advance(0.5);
    }
}

TEST_F(TemplateCardTest, TheItemSideIsTheColumnWidthOrTheGridHeightWhicheverIsSmaller) {
    // A side of -1 marks the case where the height decides. The first case has (1024 - 80 - 60) /
    // 3 = 294.67, rounded down to 294; in the second the card is only 260 high, so the column
    // width would not fit.
    struct Case {
        QSize card;
        double side;  // pad landscape: 3 columns, insets 40, spacing 30
    };
    for (const Case& c : std::vector<Case>{{{1024, 700}, std::floor((1024 - 80 - 60) / 3.0)}, {{1024, 260}, -1}}) {
        std::unique_ptr<Card> card(new Card(nullptr, nullptr, CaptureType::photo,
                                            {makeTemplate("a", {100, 100}, 1), makeTemplate("b", {100, 100}, 1)},
                                            std::nullopt, QList<QImage>{}));
        card->view()->resize(c.card);
        // The view is not shown, so the layout is asked for directly, after the size has been set.
        card->layoutTemplates();
        ASSERT_TRUE(card->collectionView);
        // The grid's height is read after the layout, since that is the height the item side was
        // derived from; 10 of it stays free.
        const double expected = c.side > 0 ? c.side : card->collectionView->height() - 10;
        EXPECT_EQ(card->templatesCollectionViewDelegate->itemSize, QSizeF(expected, expected)) << c.card.height();
    }
}

TEST_F(TemplateCardTest, ClosingAbortsASessionTheCameraStartedAndBringsTheMediaCardBack) {
    Card* card = openCard();
    ASSERT_TRUE(card);
    // The session appears only after some time on the manual clock, so each round of the wait
    // moves the clock on a little.
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return Current::guestSession() != nullptr;
    }));
    // Held in a local so that its final state can be read even if closing takes it out of Current.
    const auto session = Current::guestSession();
    session->createdByCamera = true;
    ASSERT_TRUE(card->closeButton);
    card->closeButton->button()->click();
    // The button is disabled as soon as it is clicked, before any time passes, so a second click
    // during the transition has no effect.
    EXPECT_FALSE(card->closeButton->button()->isEnabled());
    advance(0.5);
    EXPECT_EQ(session->currentState(), GuestSession::State::done);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
    EXPECT_TRUE(qobject_cast<GuestExperienceMediaSelectionViewController*>(home->bottomCardContainer()->currentCard));
}

TEST_F(TemplateCardTest, AnAiLookTappedOnTheCardStartsTheSessionWithThatLook) {
    store("looks/a1.png", solid(QSize(30, 30), green));
    store("looks/b1.png", solid(QSize(30, 30), blue));
    Template a = makeTemplate("A", {300, 300}, 1);
    a.aiFilters = std::vector<VivrelFilter>{{"a1", "looks/a1.png"}, {"a2", "looks/missing.png"}};
    Template b = makeTemplate("B", {300, 300}, 1);
    b.aiFilters = std::vector<VivrelFilter>{{"b1", "looks/b1.png"}};
    setTemplates({a, b}, CaptureType::aiPhoto);
    Card* card = openCard(CaptureType::aiPhoto);
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->collectionView);
    EXPECT_EQ(card->templatesCollectionViewDelegate->numberOfItems(card->collectionView, 0), 2);
    // The cell has to exist, as the tap is aimed at the frame of its item.
    ASSERT_TRUE(card->collectionView->cellForItem({0, 1}));
    // Item 1 is b1 because a2 has no file and is skipped; if it were counted, this tap would
    // choose a2 of template A.
    tap(card->collectionView, 1);
    // Starting the session takes several timed steps, so the clock is advanced until the home
    // screen reaches the button state.
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return home->state() == HomeState::showingButton;
    }));
    const auto session = Current::guestSession();
    ASSERT_TRUE(session);
    // Template and look are checked together: a single tap on the flat list has to deliver both,
    // and the look must belong to that template.
    EXPECT_EQ(session->sessionTemplate->id, std::optional<QString>("B"));
    EXPECT_EQ(session->vivrelFilter, std::optional<QString>("b1"));
    EXPECT_TRUE(home->didSelectTemplate);
}
