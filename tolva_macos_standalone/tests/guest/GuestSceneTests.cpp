// Scenes: the picture of a scene (the guest cut out over it, or the scene
// alone), the reduced and looked preview, the card's sizes, the scenes it
// offers, applying a choice through the preview screen, "Choose" and the
// close button.
#include "GuestPreviewTestSupport.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/ScenesCollectionViewDelegate.h"
#include "guest/ThumbnailLoading.h"
#include "imaging/CIFilterVendor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/PersonSegmentation.h"
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "testsupport/ml/PersonFigures.h"
#include "tests/model/RecordTestSupport.h"
#include "widgets/CollectionView.h"
#include "widgets/RoundShadowCloseButton.h"

#include <opencv2/imgproc.hpp>

using namespace previewtest;
using Interaction = GuestExperiencePreviewViewController::Interaction;

namespace {

// RGB32 has no alpha channel, so every pixel is opaque and the exact colour survives saving as
// PNG. Several tests rely on that when they compare a pixel with the colour they filled in.
QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A head-and-shoulders figure on grey, and the point of its chest.
QImage personPhoto(QSize size) {
    // OpenCV keeps its pixels as BGR while QImage's RGB888 wants red first. Without the swap
    // below, red and blue would change places and the skin colour checks would compare the wrong
    // channels.
    const auto figure = testsupport::personPicture(cv::Size(size.width(), size.height()), testsupport::FigureBackground::plainGrey);
    cv::Mat rgb;
    cv::cvtColor(figure.bgr, rgb, cv::COLOR_BGR2RGB);
    // This QImage only borrows the buffer of `rgb`, which is freed on return. The conversion to
    // another format makes an image that owns its pixels, so it must stay even if a caller could
    // use RGB888.
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
}
// The point is relative to the size, so the same spot on the figure can be found in the photo and
// in its scaled picture. For 320 x 240 it is (160, 199), as 240 x 0.83 = 199.2 is cut to 199.
QPoint chest(QSize size) { return QPoint(size.width() / 2, int(size.height() * 0.83)); }

// Thresholds rather than an exact match, because the pictures checked here have been through
// scaling and may have passed an image filter or compositing step.
bool isBlue(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }

// Fixture for all the tests below. A scene counts as downloaded when its storage path is in
// `downloaded`, which the lookup set in SetUp reads on each call, so a test can add scenes at any
// time before they are asked for.
class SceneTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        Current::setEventId(eventId);
        CIFilterVendor::registerFilters();
        // Expected pixel sizes in the tests are points times this scale: a picture 180 points high
        // has 360 pixel rows.
        ScreenMetrics::overrideScale(2);
        // The lookup captures `this`, so it must not outlive the fixture; TearDown replaces it
        // with an empty one.
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            const auto it = downloaded.find(path);
            if (it == downloaded.end()) return std::nullopt;
            return QUrl::fromLocalFile(it->second);
        });
    }
    // The screen and the standalone view go first, while the lookup, the matte provider and the
    // metrics they may use are still in place. Both are QPointers, so whatever a test has already
    // deleted is null here and the delete does nothing.
    void TearDown() override {
        delete screen.data();
        delete host.data();
        setPersonMatteProvider({});
        LocalAssetSeam::setLocalUrlLookup({});
        ScreenMetrics::overrideScale(std::nullopt);
        ScreenMetrics::overrideSafeAreaInsets(std::nullopt);
        PreviewTest::TearDown();
    }
    // A downloaded scene whose picture is `picture`.
    DudidEzorurScene download(const QString& path, const QImage& picture, std::optional<QString> crop = std::nullopt) {
        // Slashes become underscores so that the file sits directly in the test's folder and no
        // subfolder is needed: "scenes/a.png" is saved as "scenes_a.png.png".
        const QString file = dir.filePath(QString(path).replace('/', '_') + ".png");
        EXPECT_TRUE(picture.save(file, "PNG"));
        downloaded[path] = file;
        // Only the storage path is registered above. The thumbnail path, such as
        // "scenes/a.png-thumb", stays unknown to the lookup, so code that asked for it would be
        // told it is not downloaded.
        return DudidEzorurScene{path, path + "-thumb", crop};
    }
    // The file is registered under the storage path of the fixed transparent scene, so the lookup
    // finds it like any other. ARGB32 is needed here: RGB32 would lose the alpha that the cut-out
    // test checks in the corner.
    DudidEzorurScene transparentScene() {
        const QString file = dir.filePath("transparentScene.png");
        QImage clear(4, 4, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        EXPECT_TRUE(clear.save(file, "PNG"));
        downloaded[DudidEzorurScene::transparent().storagePath] = file;
        return DudidEzorurScene::transparent();
    }
    // Returns false and leaves the provider alone when the model file is absent, so that the
    // caller can skip its test. On true, mattes come from the real model whatever quality is asked
    // for, until TearDown clears the provider.
    static bool withRealSegmentation() {
        if (platform::ml::modelFile(platform::ml::PersonSegmenter::squareModelName).isEmpty()) return false;
        setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) { return segmentedPersonMatte(image); });
        return true;
    }
    // A current photo session of the template whose stills carry their cut-outs.
    std::shared_ptr<GuestSession> sceneSession(const Template& t, int photos, QSize size = QSize(60, 40)) {
        auto s = makeSession(EventSettings::CaptureType::photo, t);
        s->state = GuestSession::State::readyForMedia;
        // The count of expected media is set before the first one is produced, and must equal the
        // number of passes of the loop below.
        s->numberOfMediaInFlight = photos;
        // Red grows by 40 per photo (0, 40, 80 and so on) so that the stills differ from each
        // other. Seven photos is the limit: an eighth would need red 280, which is not a valid
        // colour.
        for (int i = 0; i < photos; ++i)
            produce(s, GuestSession::MediaData{jpeg(size, QColor(40 * i, 90, 200)), MimeType::jpg}, QSizeF(size), std::nullopt,
                    std::nullopt, false, GuestSession::MediaData{png(size), MimeType::png});
        Current::setGuestSession(s);
        return s;
    }
    // A template of one downloaded scene (blue).
    Template oneSceneTemplate() {
        Template t;
        t.id = "t1";
        t._scenes = {download("scenes/a.png", filled({600, 400}, Qt::blue))};
        return t;
    }
    // Replaces all previews while holding the session's semaphore, as the list is shared with code
    // that may run on other threads. The order matters to callers: the first preview decides cell
    // sizes, the last one is the picture shown.
    static void setPreviews(const std::shared_ptr<GuestSession>& s, const QList<QImage>& images) {
        s->semaphore.wait();
        s->previews.clear();
        for (const QImage& image : images) s->previews.append({image, std::nullopt});
        s->semaphore.signal();
    }
    // A card on its own, its view loaded at the width given.
    GuestExperienceDudidEzorurionCard* standaloneCard(const Template& t, int width = 1400) {
        // The card has no container and no preview screen, so only its own view and grid are
        // exercised. Session, idiom and template must be set up before this call, as the card
        // takes its sizes and scenes from them.
        auto* card = new GuestExperienceDudidEzorurionCard(t, nullptr, nullptr);
        // Hands the card to TearDown. A test that makes a second card has to delete the first one
        // itself, because this assignment forgets it; deleting it early is fine, since the
        // QPointer then becomes null.
        host = card;
        card->view()->resize(width, 335);
        card->view()->show();
        // Runs the pending layout and paint events, so that the grid has its geometry and cells
        // before the test looks at them.
        QCoreApplication::processEvents();
        return card;
    }
    // Gives null when the item has no cell at the moment, for example because it is scrolled out
    // of view, or when the cell is of another type. Callers therefore check the result before
    // using it.
    static ImageCellWithButton* cell(GuestExperienceDudidEzorurionCard* card, int item) {
        return qobject_cast<ImageCellWithButton*>(card->collectionView->cellForItem({0, item}));
    }
    // The preview screen at its scene step, its first choice applied.
    GuestExperienceDudidEzorurionCard* showSceneStep() {
        // Needs a current session whose template has scenes, as made by sceneSession; otherwise
        // the first card may be another one and the cast below gives null.
        auto* vc = putPreviewScreen();
        screen = vc;
        advance(1);
        // Appearing already applies the first choice. Tapping before that has finished would mix
        // the test's own choice with the automatic one.
        EXPECT_TRUE(settled());
        auto* card = qobject_cast<GuestExperienceDudidEzorurionCard*>(vc->bottomCardContainer()->currentCard.data());
        EXPECT_TRUE(card);
        return card;
    }
    // Nothing is applied or reloaded any more and the screen takes touches.
    bool settled() {
        // Checks `screen` first, so a screen that has been deleted counts as not settled instead
        // of being dereferenced. The result is false when the time limit runs out, which callers
        // turn into a test failure.
        return spinAdvancing([this] { return screen && !screen->reloadingPreview && screen->view()->isEnabled(); }, 30000);
    }
    QString currentCard() {
        auto* c = screen->bottomCardContainer();
        return c->currentCard ? c->currentCard->typeName() : QString("none");
    }

    std::map<QString, QString> downloaded;
    QPointer<GuestExperiencePreviewViewController> screen;
    QPointer<platform::ui::ViewController> host;
};

// ---- Pictures

TEST_F(SceneTest, ASceneAloneKeepsItsAspectAtTheHeightAndAMissingOneGivesNothing) {
    const auto wide = download("scenes/wide.png", filled({1920, 1080}, Qt::blue));
    const DudidEzorurScene never{"scenes/never.png", "scenes/never-thumb.png", std::nullopt};
    // Saved as a proper picture first and then overwritten with text, so the lookup still finds a
    // file. This separates a file that cannot be decoded from one that was never downloaded.
    const auto broken = [&] {
        const auto s = download("scenes/broken.png", filled({4, 4}, Qt::blue));
        QFile f(downloaded[s.storagePath]);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("no picture");
        return s;
    }();

    struct Case {
        const char* name;
        DudidEzorurScene scene;
        bool session;
        std::optional<QSize> pixels;  // at scale 2; none: no picture
    };
    const Case cases[] = {
        {"no session: the scene at 180 points high", wide, false, QSize(640, 360)},
        {"a session without previews: the scene alone", wide, true, QSize(640, 360)},
        {"never downloaded", never, false, std::nullopt},
        {"never downloaded, with a session", never, true, std::nullopt},
        {"not a picture", broken, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.session) {
            Current::setGuestSession(makeSession());
        } else {
            Current::setGuestSession(nullptr);
        }
        // The box asked for is square, yet only its height counts for a scene alone: 1920 x 1080
        // at 180 points high is 320 points wide, thus 640 x 360 pixels.
        const auto picture = sceneThumbnailImage(c.scene, QSizeF(180, 180));
        ASSERT_EQ(picture.has_value(), c.pixels.has_value());
        if (!picture) continue;
        EXPECT_EQ(picture->size(), *c.pixels);
        EXPECT_EQ(picture->devicePixelRatio(), 2.0);  // 320 x 180 points
        // pixelColor takes pixels, not points, so (320, 180) is the middle of the 640 x 360
        // picture.
        EXPECT_TRUE(isBlue(picture->pixelColor(320, 180)));
    }
}

TEST_F(SceneTest, AReducedPreviewIsTheHeightAtScreenScaleWithTheSessionsLook) {
    QImage colourful(1080, 1920, QImage::Format_RGB32);
    colourful.fill(QColor(220, 60, 40));
    struct Case {
        const char* name;
        std::optional<ImageFilter::FilterType> sessionLook;
        bool grey;
    };
    const Case cases[] = {
        {"no look", std::nullopt, false},
        {"a black-and-white look", ImageFilter::FilterType::blackAndWhiteNatural, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = makeSession();
        s->imageFilter = c.sessionLook;
        Current::setGuestSession(s);
        // The height is in points and the look is read from the current session, which is why each
        // case makes a new session before this call.
        const auto reduced = scaledFilteredCGImage(colourful, 180);
        ASSERT_TRUE(reduced);
        // The exact width is 202.5 pixels, so this also pins the rounding: cutting off the
        // fraction would give 202.
        EXPECT_EQ(reduced->size(), QSize(203, 360));  // 1080 x 360 / 1920, rounded
        // The size is already in pixels and the image does not carry the screen scale, unlike the
        // scene-alone picture, whose ratio is 2. Code that draws it has to allow for that.
        EXPECT_EQ(reduced->devicePixelRatio(), 1.0);
        const QColor middle = reduced->pixelColor(100, 180);
        if (c.grey) {
            // Grey means that the channels are nearly equal; the small margin allows for rounding
            // in the filter. The unfiltered colour has red 220 and blue 40, a gap of 180, so it
            // cannot pass by chance.
            EXPECT_LT(std::abs(middle.red() - middle.blue()), 8);
        } else {
            EXPECT_GT(middle.red() - middle.blue(), 100);
        }
    }
    // An empty image and a height of zero both give no picture, rather than an empty one that the
    // caller would have to detect.
    EXPECT_FALSE(scaledFilteredCGImage(QImage(), 180));
    EXPECT_FALSE(scaledFilteredCGImage(colourful, 0));
}

TEST_F(SceneTest, TheGuestIsCutOutOverTheSceneAtThePictureSizeWithItsLook) {
    if (!withRealSegmentation()) GTEST_SKIP() << "segmentation model not installed (scripts/bootstrap.sh)";
    // Landscape: the square model misses figures stretched from portrait.
    const QImage photo = personPhoto({400, 300});
    const QColor skin = photo.pixelColor(chest(photo.size()));
    // Guards the test itself. If the figure were grey already, the black-and-white case would pass
    // without any look being applied.
    ASSERT_GT(std::abs(skin.red() - skin.blue()), 20) << "the figure must have a colour";
    const auto blue = download("scenes/blue.png", filled({1920, 1080}, Qt::blue));
    const auto clear = transparentScene();

    struct Case {
        const char* name;
        DudidEzorurScene scene;
        std::optional<ImageFilter::FilterType> look;
    };
    const Case cases[] = {
        {"over a scene", blue, std::nullopt},
        {"over the transparent scene", clear, std::nullopt},
        {"with a black-and-white look", blue, ImageFilter::FilterType::blackAndWhitePunchy},
    };
    const QSize pixels(320, 240);  // (160, 120) points at scale 2
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = makeSession();
        // The red square comes first as a decoy. Only the last preview may be cut out, so a
        // picture made from the first one would fail the chest colour check.
        setPreviews(s, {filled({50, 50}, Qt::red), photo});
        s->imageFilter = c.look;
        Current::setGuestSession(s);
        const auto picture = sceneThumbnailImage(c.scene, QSizeF(160, 120));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->size(), pixels);
        EXPECT_EQ(picture->devicePixelRatio(), 1.0);
        // Photo and result are both 4:3, so the figure is scaled without cropping and the relative
        // chest point still lies on it.
        const QColor person = picture->pixelColor(chest(pixels));
        const QColor corner = picture->pixelColor(3, 3);
        EXPECT_EQ(person.alpha(), 255);
        if (c.look) {
            // The figure has a colour; in the picture it is grey like the look.
            EXPECT_LT(std::abs(person.red() - person.blue()), 8);
            EXPECT_LT(std::abs(person.green() - person.blue()), 8);
        } else {
            // The sum of the red and blue differences may reach 39, which leaves room for scaling
            // and for soft edges in the matte but not for the blue scene showing through.
            EXPECT_LT(std::abs(person.red() - skin.red()) + std::abs(person.blue() - skin.blue()), 40);
        }
        // The corner lies outside the figure, so it shows the scene itself: see-through for the
        // transparent scene, blue otherwise. With a look the corner is left unchecked, as its blue
        // need not survive the filter.
        if (c.scene == clear) {
            EXPECT_EQ(corner.alpha(), 0);
        } else if (!c.look) {
            EXPECT_TRUE(isBlue(corner));
        }
    }
}

// ---- The card

TEST_F(SceneTest, CellAndPictureSizesFollowTheIdiomAndTheFirstPreview) {
    using platform::ui::Idiom;
    // The cell is 120 high on a phone and 220 on a pad, and its width follows the first preview's
    // aspect up to that same length: 120 x 1080 / 1920 = 67.5 gives 68, while a landscape preview
    // stays at 220. The picture is 1.5 times the cell, and the grid is the cell height plus its
    // bottom inset of 10.
    struct Case {
        const char* name;
        Idiom idiom;
        std::optional<QSize> firstPreview;  // none: no session
        QSize cell;
        QSizeF picture;
        int gridHeight;
    };
    const Case cases[] = {
        {"phone, portrait preview", Idiom::phone, QSize(1080, 1920), {68, 120}, {102, 180}, 130},
        {"phone, square preview", Idiom::phone, QSize(500, 500), {120, 120}, {180, 180}, 130},
        {"pad, landscape preview", Idiom::pad, QSize(1920, 1080), {220, 220}, {330, 330}, 230},
        {"pad, no session", Idiom::pad, std::nullopt, {220, 220}, {330, 330}, 230},
        {"phone, no session", Idiom::phone, std::nullopt, {120, 120}, {180, 180}, 130},
    };
    Template t;
    t._scenes = {download("scenes/a.png", filled({40, 60}, Qt::blue))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenMetrics::overrideIdiom(c.idiom);
        if (c.firstPreview) {
            auto s = makeSession();
            // The tiny second preview is a decoy: were the last one used, the portrait case would
            // give a square cell of 120 instead of one 68 wide.
            setPreviews(s, {filled(*c.firstPreview, Qt::red), filled({10, 10}, Qt::red)});
            Current::setGuestSession(s);
        } else {
            Current::setGuestSession(nullptr);
        }
        EXPECT_EQ(GuestExperienceDudidEzorurionCard::cellSize(), c.cell);
        auto* card = standaloneCard(t);
        EXPECT_EQ(card->scenesCollectionViewDelegate()->size, c.picture);
        const double base = c.idiom == Idiom::pad ? 220 : 120;
        // The layout keeps the full base width even when cellSize() is narrower: for the portrait
        // preview the cell size is 68 x 120 but the item is 120 x 120.
        EXPECT_EQ(card->collectionView->flowLayout().itemSize, QSizeF(base, c.cell.height()));
        EXPECT_EQ(card->collectionView->height(), c.gridHeight);
        EXPECT_EQ(card->collectionView->flowLayout().minimumInteritemSpacing, c.idiom == Idiom::pad ? 30 : 20);
        EXPECT_EQ(card->collectionView->contentInset(),
                  c.idiom == Idiom::pad ? QMargins(40, 0, 40, 10) : QMargins(20, 0, 20, 10));
        delete card;
    }
}

TEST_F(SceneTest, TheGridOffersDownloadedScenesTransparentFirstAndNoSceneUnlessForced) {
    const auto a = download("scenes/a.png", filled({40, 60}, Qt::blue));
    const DudidEzorurScene missing{"scenes/missing.png", "scenes/missing-thumb.png", std::nullopt};
    const auto b = download("scenes/b.png", filled({40, 60}, Qt::green));
    const auto clear = transparentScene();
    // An unset `forced` behaves like false and keeps the no-scene item; an unset or false
    // `transparent` leaves the transparent scene out even though its file is downloaded.
    struct Case {
        const char* name;
        std::optional<bool> transparent;
        std::optional<bool> forced;
        std::vector<DudidEzorurScene> offered;
        bool noSceneItem;
    };
    const Case cases[] = {
        {"transparent first, choice not forced", true, std::nullopt, {clear, a, b}, true},
        {"forced: no no-scene item", true, true, {clear, a, b}, false},
        {"forced false keeps the no-scene item", false, false, {a, b}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Template t;
        // The scene that is not downloaded stands in the middle, so the test also shows that
        // dropping it keeps the order of the others.
        t._scenes = {a, missing, b};
        t.transparentScene = c.transparent;
        t.dudidEzorurionForced = c.forced;
        auto* card = standaloneCard(t);
        const auto& grid = card->scenesCollectionViewDelegate();
        EXPECT_EQ(grid->scenes, c.offered);
        EXPECT_EQ(grid->canSelectNone, c.noSceneItem);
        ASSERT_TRUE(grid->datasource);
        EXPECT_EQ(grid->datasource->data, c.offered);
        // The no-scene item takes a place of its own: three scenes and the no-scene item make four
        // items, and three scenes with a forced choice make three.
        const int items = int(c.offered.size()) + (c.noSceneItem ? 1 : 0);
        EXPECT_EQ(grid->numberOfItems(card->collectionView, 0), items);
        for (int item = 0; item < items; ++item) {
            ASSERT_TRUE(cell(card, item)) << item;
            // Names count items, not scenes, so with a no-scene item "Scene 0" is that item and
            // the first scene is "Scene 1".
            EXPECT_EQ(cell(card, item)->accessibleName(), QString("Scene %1").arg(item));
        }
        delete card;
    }
    // Without its cacher the grid has no items.
    ScenesCollectionViewDelegate bare(nullptr, {a, b}, true, QSizeF(10, 10));
    EXPECT_EQ(bare.numberOfItems(nullptr, 0), 0);
}

TEST_F(SceneTest, ScenePicturesFillTheirCellsAndALatePictureSkipsAReusedCell) {
    std::vector<DudidEzorurScene> scenes;
    const QColor colours[] = {Qt::blue, Qt::green, Qt::yellow, Qt::cyan, Qt::magenta, Qt::darkRed, Qt::darkGreen, Qt::darkBlue};
    for (int i = 0; i < 8; ++i) scenes.push_back(download(QString("scenes/%1.png").arg(i), filled({40, 60}, colours[i])));
    Template t;
    t._scenes = scenes;
    // Forcing removes the no-scene item, so item numbers equal scene numbers in this test.
    t.dudidEzorurionForced = true;
    Current::setGuestSession(nullptr);
    // Narrow: a scrolled row reuses its cells.
    auto* card = standaloneCard(t, 600);
    auto& grid = card->scenesCollectionViewDelegate();
    // Pictures come when the test lets them, each in its scene's colour.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // The loader waits until the gate opens, so it has to run off the main thread: the main thread
    // opens the gate further down and would otherwise hang here. The gate is captured by value,
    // which keeps it alive for loads that finish late. Scene 0 gives blue and the other scenes
    // red, so the colour tells whose picture arrived.
    grid->datasource = SceneThumbnailCacher::make(scenes, [gate](const DudidEzorurScene& scene, const QVariant&) {
        while (!gate->load()) std::this_thread::yield();
        return std::optional(QImage(scene.storagePath.endsWith("/0.png") ? filled({8, 8}, Qt::blue) : filled({8, 8}, Qt::red)));
    });
    CollectionView* strip = card->collectionView;
    // Asks for the pictures again through the gated source, as the cells were first filled by the
    // card's own one.
    strip->reloadData();
    ImageCellWithButton* first = cell(card, 0);
    ASSERT_TRUE(first);
    // The cell of item 0 goes out of view and comes back for a later item.
    strip->setContentOffset(strip->frameForItem(4).x());
    QPointer<ImageCellWithButton> reused;
    // Which later item gets the old cell is up to the grid, so all of them are searched. Without a
    // match the test would prove nothing, hence the assertion after it.
    for (int item = 4; item < 8; ++item)
        if (cell(card, item) == first) reused = first;
    ASSERT_TRUE(reused) << "the row must reuse the first cell";
    const IndexPath now = *reused->indexPath;
    gate->store(true);
    ASSERT_TRUE(spinAdvancing([&] { return reused->imageview->image().has_value(); }));
    // Gives item 0's picture time to arrive as well. If the cell accepted it, it would turn blue
    // after the first picture had been seen.
    advance(0.5);
    // Only the reused cell's own item reached it (red), never item 0's blue.
    EXPECT_NE(now, IndexPath({0, 0}));
    EXPECT_EQ(reused->imageview->image()->pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(reused->imageview->contentMode, platform::ui::ContentMode::aspectFill);
    EXPECT_EQ(reused->selectedImageview->image()->pixelColor(1, 1), QColor(Qt::red));
}

TEST_F(SceneTest, TheNoSceneCellShowsTheReducedLastPreviewOrAFlatTint) {
    const auto a = download("scenes/a.png", filled({40, 60}, Qt::blue));
    Template t;
    t._scenes = {a};
    // No session: the flat tint, stretched.
    Current::setGuestSession(nullptr);
    auto* card = standaloneCard(t);
    // The choice is not forced here, so item 0 is the no-scene item and the scene itself is item
    // 1.
    ImageCellWithButton* none = cell(card, 0);
    ASSERT_TRUE(none);
    ASSERT_TRUE(none->imageview->image());
    EXPECT_EQ(none->imageview->contentMode, platform::ui::ContentMode::scaleToFill);
    EXPECT_EQ(none->imageview->image()->size(), QSize(2, 2));  // one point at scale 2
    EXPECT_EQ(none->imageview->image()->pixel(0, 0), tintOverWhite(brandColor1(), 0.1).rgb());
    delete card;

    // With previews: the last one at the picture height.
    auto s = makeSession();
    // Both previews have the same 1:2 aspect and differ in colour, so green proves that the last
    // one was used, not merely one of the right shape.
    setPreviews(s, {filled({300, 600}, Qt::red), filled({200, 400}, Qt::green)});
    Current::setGuestSession(s);
    card = standaloneCard(t);
    none = cell(card, 0);
    ASSERT_TRUE(none && none->imageview->image());
    EXPECT_EQ(none->imageview->contentMode, platform::ui::ContentMode::aspectFill);
    EXPECT_EQ(none->imageview->image()->height(), int(card->scenesCollectionViewDelegate()->size.height() * 2));
    EXPECT_EQ(none->imageview->image()->pixelColor(5, 5), QColor(Qt::green));
    EXPECT_EQ(none->selectedImageview->image()->pixelColor(5, 5), QColor(Qt::green));
}

// A movie has no preview: the no-scene cell shows the tint at once, then the
// movie's first frame decoded off the main thread, kept for a reloaded grid.
TEST_F(SceneTest, TheNoSceneCellOfAMovieShowsItsFirstFrameOnceDecoded) {
    Template t;
    t._scenes = {download("scenes/a.png", filled({40, 60}, Qt::blue))};
    movieSession(EventSettings::CaptureType::slowmo, 1);
    auto* card = standaloneCard(t);
    ImageCellWithButton* none = cell(card, 0);
    ASSERT_TRUE(none && none->imageview->image());
    // The tint is recognised by its size alone, one point at scale 2; a decoded frame is far
    // larger.
    const auto isTint = [](ImageCellWithButton* c) { return c->imageview->image()->size() == QSize(2, 2); };
    EXPECT_TRUE(isTint(none)) << "the placeholder while the frame is decoded";
    // The cell is fetched again on each pass, so the wait still works if the grid replaces the
    // cell when the frame arrives. The assignment also leaves `none` pointing at the current cell
    // for the checks below.
    ASSERT_TRUE(spinAdvancing([&] { return (none = cell(card, 0)) && none->imageview->image() && !isTint(none); }, 30000));
    EXPECT_EQ(none->imageview->contentMode, platform::ui::ContentMode::aspectFill);
    EXPECT_EQ(none->imageview->image()->height(), int(card->scenesCollectionViewDelegate()->size.height() * 2));
    QCoreApplication::processEvents();
    // The clip's first frame: black over its blue-grey ground.
    const QImage drawn = none->imageview->grab().toImage();
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    // Looks at every second pixel in both directions. A 120 x 120 drawing gives 60 x 60 = 3600
    // samples, so black and ground must each have more than 720; a flat colour would leave at
    // least one of them at zero.
    int black = 0, ground = 0;
    for (int y = 0; y < drawn.height(); y += 2)
        for (int x = 0; x < drawn.width(); x += 2) {
            if (near(drawn.pixelColor(x, y), Qt::black)) ++black;
            if (near(drawn.pixelColor(x, y), QColor(90, 120, 160))) ++ground;
        }
    const int all = (drawn.height() / 2) * (drawn.width() / 2);
    EXPECT_GT(black, all / 5) << "the tile draws the frame, not a flat colour";
    EXPECT_GT(ground, all / 5) << "the tile draws the frame, not a flat colour";

    card->collectionView->reloadData();
    // Only pending events run here, with no waiting for a decode, so a frame that was not kept
    // would show up as the tint below.
    QCoreApplication::processEvents();
    none = cell(card, 0);
    ASSERT_TRUE(none && none->imageview->image());
    EXPECT_FALSE(isTint(none)) << "a reloaded cell shows the kept frame at once";
}

// ---- On the preview screen

TEST_F(SceneTest, AppearingAppliesTheFirstChoiceAndOnlyANewChoiceIsAppliedAgain) {
    const auto a = download("scenes/a.png", filled({600, 400}, Qt::blue));
    const auto b = download("scenes/b.png", filled({600, 400}, Qt::green));
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "not forced");
        Template t;
        t.id = "t1";
        t._scenes = {a, b};
        t.dudidEzorurionForced = forced;
        const auto s = sceneSession(t, 1);
        // Marks the place in the log, so that only lines written in this pass are counted. The
        // count of the "start applyScene()" line is how the test sees whether a choice was applied
        // or ignored.
        const qint64 mark = recordtest::startLogCapture();
        auto* card = showSceneStep();
        ASSERT_TRUE(card);
        const auto& grid = card->scenesCollectionViewDelegate();
        ASSERT_EQ(grid->numberOfItems(card->collectionView, 0), forced ? 2 : 3);
        EXPECT_EQ(recordtest::logSince(mark).count("didSelectScene: start applyScene()"), 1);
        // The first item is selected in both passes, but it means scene a when forced and no scene
        // otherwise, hence the differing expectations for the session below.
        EXPECT_EQ(grid->lastSelectedIndexPath, IndexPath({0, 0}));
        EXPECT_EQ(s->selectedScene, forced ? std::optional(a) : std::nullopt);
        EXPECT_EQ(platform::ui::alpha(cell(card, 0)->selectedView), 1.0);

        // The selected item again: nothing.
        tapItem(card->collectionView, 0);
        ASSERT_TRUE(settled());
        EXPECT_EQ(recordtest::logSince(mark).count("didSelectScene: start applyScene()"), 1);

        // Another scene, then the first item again.
        const auto files = [&s] {
            // Copies the addresses under the semaphore, because uploads and variants may change
            // the list from other threads. Comparing two such lists shows whether the files were
            // replaced.
            s->semaphore.wait();
            QStringList list;
            for (const auto& f : s->filesToUpload) list << f->url.toString();
            s->semaphore.signal();
            return list;
        };
        const QStringList beforeB = files();
        const int itemOfB = forced ? 1 : 2;
        tapItem(card->collectionView, itemOfB);
        // Checked before waiting: the highlight leaves the old cell at the tap and not only once
        // the scene has been applied.
        EXPECT_EQ(platform::ui::alpha(cell(card, 0)->selectedView), 0.0);
        ASSERT_TRUE(settled());
        EXPECT_EQ(grid->lastSelectedScene, b);
        EXPECT_EQ(s->selectedScene, b);
        EXPECT_NE(files(), beforeB) << "the session's media are the scene's variant";
        tapItem(card->collectionView, 0);
        ASSERT_TRUE(settled());
        // Three in all: the choice on appearing, scene b, and the first item again. The tap on the
        // item already selected added none.
        EXPECT_EQ(recordtest::logSince(mark).count("didSelectScene: start applyScene()"), 3);
        EXPECT_EQ(grid->lastSelectedScene, forced ? std::optional(a) : std::nullopt);
        EXPECT_EQ(s->selectedScene, forced ? std::optional(a) : std::nullopt);
        // The next pass puts up its own screen, so this one has to be gone first; the advance lets
        // work it left behind run out.
        delete screen.data();
        advance(1);
    }
}

TEST_F(SceneTest, ChooseReplacesOnlyTheLastPreviewWithTheScenesPictureAndEndsTheStep) {
    const auto s = sceneSession(oneSceneTemplate(), 2);
    auto* card = showSceneStep();
    ASSERT_TRUE(card);
    ASSERT_EQ(screen->interactions, (std::vector<Interaction>{Interaction::dudidEzorurion, Interaction::filters}));
    // The choice is not forced, so item 1 is the only scene and item 0 is the no-scene item that
    // was applied on appearing.
    tapItem(card->collectionView, 1);
    ASSERT_TRUE(settled());
    s->semaphore.wait();
    // A copy taken once the scene is settled, so that any later difference comes from "Choose"
    // alone.
    const auto before = s->previews;
    s->semaphore.signal();
    ASSERT_GE(before.size(), 2);
    const auto& grid = card->scenesCollectionViewDelegate();
    // Two quick taps on "Choose" end the step once.
    cell(card, 1)->button()->click();
    cell(card, 1)->button()->click();
    ASSERT_TRUE(spinAdvancing([&] { return currentCard() == "GuestExperienceFilterCard"; }));
    advance(1);
    // The scene card must lie directly behind the filter card. Had the second tap ended another
    // step, a different card would be on top or behind.
    ASSERT_TRUE(screen->bottomCardContainer()->behindCard);
    EXPECT_EQ(screen->bottomCardContainer()->behindCard->typeName().toStdString(), "GuestExperienceDudidEzorurionCard");
    s->semaphore.wait();
    const auto after = s->previews;
    s->semaphore.signal();
    ASSERT_EQ(after.size(), before.size());
    // The condition i + 1 < size leaves out the last preview, the only one that may change. Images
    // are compared by content.
    for (int i = 0; i + 1 < after.size(); ++i) EXPECT_EQ(after[i].first, before[i].first) << i;
    // Only the image of the pair is replaced; its second value has to be carried over.
    EXPECT_EQ(after.last().second, before.last().second);
    // The scene alone at the picture height (no segmentation here).
    EXPECT_EQ(after.last().first.height(), int(grid->size.height() * 2));
    EXPECT_TRUE(isBlue(after.last().first.pixelColor(5, 5)));
}

TEST_F(SceneTest, ChooseWithNoSceneEndsTheStepAtOnceAndLeavesThePreviews) {
    const auto s = sceneSession(oneSceneTemplate(), 1);
    auto* card = showSceneStep();
    ASSERT_TRUE(card);
    s->semaphore.wait();
    const auto before = s->previews;
    s->semaphore.signal();
    // No scene is selected after appearing, as the choice is not forced. The card is checked right
    // after the call without any waiting, so the step has to end within the call itself.
    card->scenesCollectionViewDelegate()->chooseButtonTapped();
    EXPECT_EQ(currentCard(), "GuestExperienceFilterCard");
    // Use EXPECT, not ASSERT, while the semaphore is held: a failing ASSERT returns from the test
    // at once and would leave it taken, so whoever waits for it next would block.
    s->semaphore.wait();
    EXPECT_EQ(s->previews.last().first, before.last().first);
    s->semaphore.signal();
}

TEST_F(SceneTest, TheCloseButtonShowsOnlyOverACardOtherThanTheReviewCard) {
    const auto a = download("scenes/a.png", filled({40, 60}, Qt::blue));
    Template t;
    t._scenes = {a};
    Current::setGuestSession(nullptr);
    struct Case {
        const char* name;
        bool reviewBehind;
        double alpha;
    };
    const Case cases[] = {{"the review card behind", true, 0.0}, {"another card behind", false, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* parent = new PlaceholderViewController("parent", "parent");
        host = parent;
        parent->view()->setParent(root->view());
        parent->view()->setGeometry(root->view()->rect());
        parent->view()->show();
        auto* container = new CardContainerViewController(parent, CardContainerViewController::CardStyle::bottom(335),
                                                          nullptr, true, true);
        // The cast gives both branches of the conditional one common type, which two unrelated
        // pointer classes do not have by themselves.
        platform::ui::ViewController* behind = c.reviewBehind
                                                   ? static_cast<platform::ui::ViewController*>(new GuestExperienceReviewOnlyCard(container, nullptr))
                                                   : new PlaceholderViewController("other", "other");
        container->pushCard(behind);
        // The first card has to be in place before the next is pushed, since the close button
        // depends on which card lies behind.
        advance(1);
        auto* card = new GuestExperienceDudidEzorurionCard(t, container, nullptr);
        QPointer<GuestExperienceDudidEzorurionCard> alive(card);
        container->pushCard(card);
        advance(1);
        ASSERT_TRUE(card->closeButton);
        EXPECT_EQ(platform::ui::alpha(card->closeButton), c.alpha);
        // Hidden, its tap area takes no taps.
        EXPECT_EQ(card->closeButton->button()->testAttribute(Qt::WA_TransparentForMouseEvents), c.alpha == 0.0);
        EXPECT_TRUE(card->hasNoKeyboardMovement());
        // The button sits 20 from the top and 20 from the right edge and is 45 wide: in a view
        // 1000 wide it starts at x = 935.
        EXPECT_EQ(card->closeButton->geometry().topLeft(), QPoint(card->view()->width() - 20 - 45, 20));

        // Closing pops the card and brings the one behind back.
        card->closeButton->button()->click();
        // The button is disabled by the click itself, before the card has moved away, so a second
        // tap cannot pop the card behind too.
        EXPECT_FALSE(card->closeButton->button()->isEnabled());
        advance(1);
        EXPECT_EQ(container->currentCard.data(), behind);
        // Accepts either outcome of the pop: the card has been deleted, or it still exists but no
        // longer has a parent.
        EXPECT_FALSE(alive && alive->parentViewController());
        // The container was built on the parent, so it goes first. Deleting the parent also clears
        // `host`, which leaves TearDown nothing to delete twice.
        delete container;
        delete parent;
    }
}

TEST_F(SceneTest, TheHeadingIsOneCentredLineAboveTheGridOrNoneWhereItHasNoRoom) {
    const auto a = download("scenes/a.png", filled({40, 60}, Qt::blue));
    Template t;
    t._scenes = {a};
    Current::setGuestSession(nullptr);
    ScreenMetrics::overrideSafeAreaInsets(QMargins(0, 0, 0, 20));
    auto* card = standaloneCard(t, 1000);
    ASSERT_TRUE(card->topLabel);
    EXPECT_EQ(card->topLabel->text(), "Choose a scene");
    EXPECT_FALSE(card->topLabel->wordWrap());
    EXPECT_EQ(card->topLabel->alignment(), Qt::AlignCenter);
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge. The
    // grid ends 8 above the safe area: 335 - 20 - 8 = 307.
    EXPECT_EQ(card->collectionView->geometry().bottom() + 1, 335 - 20 - 8);
    // The grid leaves it no room (a card shrunk behind another): no heading
    // rather than a cut one.
    ASSERT_LT(card->collectionView->y(), 30 + card->topLabel->sizeHint().height() + 8);
    EXPECT_FALSE(card->topLabel->isVisible());
    // With room, one whole line above the grid.
    card->view()->resize(1000, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->topLabel->isVisible());
    EXPECT_EQ(card->topLabel->geometry().topLeft(), QPoint(8, 30));
    EXPECT_EQ(card->topLabel->width(), 1000 - 16);
    // The full hinted height means that the line is not cut; its width is the view less 8 on each
    // side.
    EXPECT_EQ(card->topLabel->height(), card->topLabel->sizeHint().height());
    EXPECT_LE(card->topLabel->geometry().bottom() + 8, card->collectionView->y());
}

}  // namespace
