// Stickers: their size on a new canvas, the border kept thin at any scale,
// the sticker card's grid rows, and on the real preview screen: stickers
// added from the card, moved, pinched and turned with touch sequences,
// activated, deactivated and deleted, then baked into the guest session and
// rendered where they were shown.
#include "GuestPreviewTestSupport.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/GuestExperienceStickerSelectionCard.h"
#include "guest/StickerView.h"
#include "imaging/LocalAssetSeam.h"
#include "model/ColorLayer.h"
#include "model/MediaLayer.h"
#include "model/StickerSet.h"
#include "widgets/ViewFactory.h"
#include "widgets/ImageView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/UIClosureButton.h"

#include <QPointingDevice>
#include <QTest>
#include <cmath>

using namespace previewtest;
using Interaction = GuestExperiencePreviewViewController::Interaction;

namespace {

// Compares each channel on its own. The tolerance of 60 absorbs JPEG loss and smoothing, yet no
// pixel can pass for both test colours, since their red channels are 230 apart.
bool near(QRgb pixel, QColor colour, int tolerance = 60) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

const QColor stickerRed(230, 20, 20);
const QColor photoBlue(0, 90, 200);

// ---- Pure geometry

TEST(StickerGeometry, ANewStickerIsAThirdOfTheShorterSideHighAndNeverUnder100) {
    // The height is 0.33 of the shorter side: 600 gives 198. The width follows the picture's own
    // proportions, so 200 x 100 becomes 396 x 198. A shorter side of 200 would give 66, which is
    // raised to 100. The minimum holds for the height only: the tall picture ends up 99 wide.
    struct Case {
        QSizeF canvas, image, expected;
    } cases[] = {
        {{900, 600}, {50, 50}, {198, 198}},
        {{900, 600}, {200, 100}, {396, 198}},
        {{250, 200}, {50, 50}, {100, 100}},
        {{600, 900}, {100, 200}, {99, 198}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StickerView::placedSize(c.image, c.canvas), c.expected) << c.canvas.width() << "x" << c.canvas.height();
}

TEST(StickerGeometry, TheBorderKeepsItsThicknessOnScreenWhileItsArmsScale) {
    StickerBorderView border(2);
    // The corner sizes derive from the one width passed in: arms twice as thick as the line and
    // four times as long as it is wide.
    EXPECT_EQ(border.borderWidth, 2);
    EXPECT_EQ(border.cornerWidth, 4);
    EXPECT_EQ(border.cornerLength, 8);
    struct Case {
        QTransform transform;
        double scale;
    } cases[] = {
        {QTransform().scale(3, 3).rotate(37), 3},
        {QTransform().rotate(90).scale(2, 2), 2},
        {QTransform().translate(40, -10).scale(0.5, 0.5), 0.5},
    };
    for (const Case& c : cases) {
        border.updateBorderForScale(c.transform);
        // The scale has to come out the same whichever way round turning and scaling were
        // combined, and a shift must not count towards it.
        EXPECT_NEAR(StickerBorderView::scaleOf(c.transform), c.scale, 1e-9);
        // The border is drawn inside the scaled sticker, so its thickness is divided by the scale.
        // At 3 times the line is 2/3 thick, and 2/3 times 3 shows as 2 again.
        EXPECT_NEAR(border.lineThickness() * c.scale, border.borderWidth, 1e-9);
        EXPECT_NEAR(border.cornerThickness() * c.scale, border.cornerWidth, 1e-9);
    }
    // A scale of 0 leaves the thicknesses.
    const double before = border.lineThickness();
    // All four scaling terms are 0 here, and dividing by that scale would give no usable
    // thickness. The border keeps the last one, 4, left by the 0.5 scale of the final case.
    border.updateBorderForScale(QTransform(0, 0, 0, 0, 5, 5));
    EXPECT_EQ(border.lineThickness(), before);

    // Twelve pieces: arms flush with the corners, lines 4 points clear of them
    // and centred on the arms' thickness.
    border.updateBorderForScale(QTransform());
    // Back at scale 1 the line is 2 and the arm 4 thick, which the positions below rely on. The
    // eight arms come first in the list, then the four lines.
    const auto pieces = border.pieces(QSizeF(100, 60));
    ASSERT_EQ(pieces.size(), 12u);
    EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.tag == StickerBorderView::cornerTag; }), 8);
    EXPECT_EQ(pieces[0].rect, QRectF(0, 0, 8, 4));     // top-left horizontal arm
    // It ends at the corner of the 100 x 60 area: x is 100 - 4 and y is 60 - 8.
    EXPECT_EQ(pieces[7].rect, QRectF(96, 52, 4, 8));   // bottom-right vertical arm
    EXPECT_EQ(pieces[8].rect, QRectF(12, 1, 76, 2));   // top line
    EXPECT_EQ(pieces[11].rect, QRectF(97, 12, 2, 36)); // right line
}

TEST(StickerGeometry, TheCardGridHasOneTwoOrThreeRowsOfSquares) {
    struct Case {
        int count, rows;
    } cases[] = {{1, 1}, {8, 1}, {9, 2}, {30, 2}, {31, 3}, {200, 3}};
    // The counts sit on both sides of each limit: up to 8 stickers take one row, 9 to 30 take two,
    // and more than that three.
    for (const Case& c : cases) EXPECT_EQ(GuestExperienceStickerSelectionCard::rows(c.count), c.rows) << c.count;
    // Squares share the height left after insets and gaps. Nine items take two rows: 300 - 10 - 10
    // - 20 = 260, and half of that is 130. Five take one row, with no gap to subtract: 280.
    EXPECT_EQ(GuestExperienceStickerSelectionCard::itemSize(300, 9, 10, 10, 20), QSizeF(130, 130));
    EXPECT_EQ(GuestExperienceStickerSelectionCard::itemSize(300, 5, 10, 10, 20), QSizeF(280, 280));
    // Three rows have two gaps: 300 - 40 - 40 = 220, and a third of it is 73.3, rounded down to 73
    // so that the rows still fit.
    EXPECT_EQ(GuestExperienceStickerSelectionCard::itemSize(300, 40, 20, 20, 20), QSizeF(73, 73));
}

TEST(StickerGeometry, GridItemsFillEachColumnBeforeTheNext) {
    FlowLayout layout;
    layout.minimumInteritemSpacing = 20;
    layout.minimumLineSpacing = 20;
    layout.itemSize = QSizeF(50, 50);
    // With two rows, an even item is at the top of its column and the odd one after it is below.
    layout.rows = 2;
    CollectionView grid(layout);
    grid.setContentInset(QMargins(10, 10, 20, 10));
    EXPECT_EQ(grid.frameForItem(0), QRect(10, 10, 50, 50));
    EXPECT_EQ(grid.frameForItem(1), QRect(10, 80, 50, 50));
    EXPECT_EQ(grid.frameForItem(2), QRect(80, 10, 50, 50));
    // Item 5 is the lower one of the third column: x is 10 + 2 * (50 + 20) = 150 and y is 10 + 50
    // + 20 = 80.
    EXPECT_EQ(grid.frameForItem(5), QRect(150, 80, 50, 50));
}

// ---- On the preview screen

class StickerTest : public PreviewTest {
protected:
    // Puts one readable and one broken picture in the temporary folder, lists both in a sticker
    // set and links that set to the event by id. The base set-up comes first, because the folder
    // and the event used here belong to it.
    void SetUp() override {
        PreviewTest::SetUp();
        Current::setEventId(eventId);
        touchscreen = QTest::createTouchDevice();
        QImage red(40, 40, QImage::Format_ARGB32);
        red.fill(stickerRed);
        red.save(dir.filePath("red.png"));
        // The file exists, so looking it up succeeds and only decoding it fails. That is the case
        // in which a pick must add nothing.
        writeFile("broken.png", "not a picture");
        StickerSet set;
        set.id = "set-1";
        set.storagePaths = {"stickers/red.png", "stickers/broken.png"};
        StickerSet::cache()["set-1"] = set;
        Event::cache()[eventId].stickerSetId = "set-1";
        const QString folder = dir.path();
        // Keeps only the last part of the storage path, so "stickers/red.png" is read as red.png
        // from the temporary folder. The folder name is captured by value, because the lookup is
        // called long after this function has returned.
        LocalAssetSeam::setLocalUrlLookup([folder](const QString& path) -> std::optional<QUrl> {
            return QUrl::fromLocalFile(folder + "/" + path.section('/', -1));
        });
    }
    // The screen goes first, while the lookup, the sticker set and the touch device it may still
    // use are in place. The lookup and the cache are shared between tests, so they are emptied
    // here.
    void TearDown() override {
        delete screen.data();
        LocalAssetSeam::setLocalUrlLookup({});
        StickerSet::cache().clear();
        PreviewTest::TearDown();
        delete touchscreen;
    }
    // A white template with one slot over the whole 300 x 200 canvas.
    static Template wholeSlotTemplate() {
        Template t;
        t.id = "t-stickers";
        t.name = "t-stickers";
        t.sizePixels = QSizeF(300, 200);
        std::vector<LayerContainer> layers;
        // The white background goes in before the slot, so the photo is drawn over it.
        ColorLayer background;
        background.color = Color(QColor(Qt::white));
        layers.emplace_back(background);
        MediaLayer slot;
        slot.order = 0;
        slot.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
        // Origin and size are fractions of the canvas, so (0, 0) and (1, 1) cover all of it. The
        // 60 x 40 photo has the same 3:2 shape as 300 x 200, so filling the slot crops nothing.
        slot.origin = QPointF(0, 0);
        slot.size = QSizeF(1, 1);
        layers.emplace_back(slot);
        t.setLayers(std::move(layers));
        return t;
    }
    // The preview screen with the sticker card up (over the look card).
    GuestExperienceStickerSelectionCard* showStickerCard(bool withTemplate = true) {
        const auto s = makeSession(EventSettings::CaptureType::photo);
        // The session is made to look as if one capture is under way before produce() delivers the
        // photo for it.
        s->state = GuestSession::State::readyForMedia;
        s->numberOfMediaInFlight = 1;
        produce(s, GuestSession::MediaData{jpeg(QSize(60, 40), photoBlue), MimeType::jpg}, QSizeF(60, 40));
        if (withTemplate) s->sessionTemplate = wholeSlotTemplate();
        Current::setGuestSession(s);
        session = s;
        auto* vc = putPreviewScreen();
        screen = vc;
        advance(1);
        // Reloading the preview does not finish within a fixed time, so this waits for the flag to
        // clear before the next step relies on it.
        EXPECT_TRUE(spinAdvancing([vc] { return !vc->reloadingPreview; }));
        EXPECT_EQ(vc->interactions, (std::vector<Interaction>{Interaction::filters, Interaction::stickers}));
        // Moving on from the filter step brings up the sticker card, with the filter card left
        // behind it. The close button tests depend on that order.
        vc->showNextInteraction(Interaction::filters);
        advance(1);
        EXPECT_TRUE(spinAdvancing([vc] { return !vc->reloadingPreview; }));
        advance(0.5);
        // Gives null if another card is on top, which is why callers assert the result before
        // using it.
        return qobject_cast<GuestExperienceStickerSelectionCard*>(vc->bottomCardContainer()->currentCard.data());
    }
    QWidget* canvas() { return screen->stickerCanvas(); }
    StickerView* sticker(size_t i) { return qobject_cast<StickerView*>(screen->stickerViews.at(i).data()); }
    // The sticker's centre as shown on the canvas.
    static QPointF shownCentre(StickerView* v) { return v->frame().center() + QPointF(v->stickerTransform().dx(), v->stickerTransform().dy()); }

    // Sends one touch event for each call. QTest collects the points the step adds and delivers
    // them together on commit, so two fingers moved in one step arrive in the same event, as a
    // pinch needs.
    void touch(const std::function<void(QTest::QTouchEventWidgetSequence&)>& step) {
        auto sequence = QTest::touchEvent(canvas(), touchscreen);
        step(sequence);
        sequence.commit();
        QCoreApplication::processEvents();
    }
    void drag(QPointF from, QPointF to, int steps = 5) {
        touch([&](auto& s) { s.press(0, from.toPoint(), canvas()); });
        for (int i = 1; i <= steps; ++i) {
            // The last step has a factor of exactly 1, so the final move already lands on the
            // target and the release adds no movement of its own.
            const QPointF at = from + (to - from) * (double(i) / steps);
            touch([&](auto& s) { s.move(0, at.toPoint(), canvas()); });
        }
        touch([&](auto& s) { s.release(0, to.toPoint(), canvas()); });
        advance(0.5);
    }
    // There is no move between press and release, which is what sets a tap apart from drag() with
    // its several moves.
    void tap(QPointF at) {
        touch([&](auto& s) { s.press(0, at.toPoint(), canvas()); });
        touch([&](auto& s) { s.release(0, at.toPoint(), canvas()); });
        advance(0.5);
    }
    // Two fingers `radius` either side of `centre`, spread by `scale` and
    // turned by `degrees` in steps.
    void pinchAndTurn(QPointF centre, double radius, double scale, double degrees, int steps = 6) {
        // Finger 0 is half a turn away from finger 1, so the centre stays midway between them.
        // Around (100, 100) with radius 20 they start at (80, 100) and (120, 100); at 90 degrees
        // finger 1 is at (100, 120), because y grows downwards. Positions are rounded to whole
        // points.
        auto finger = [&](int i, double r, double a) {
            const double rad = a * M_PI / 180 + (i == 0 ? M_PI : 0);
            return (centre + QPointF(r * std::cos(rad), r * std::sin(rad))).toPoint();
        };
        touch([&](auto& s) { s.press(0, finger(0, radius, 0), canvas()).press(1, finger(1, radius, 0), canvas()); });
        for (int i = 1; i <= steps; ++i) {
            const double f = double(i) / steps;
            // Radius and angle grow together. For scale 2 and 90 degrees, step 3 of 6 has 1.5
            // times the radius and 45 degrees.
            const double r = radius * (1 + (scale - 1) * f), a = degrees * f;
            touch([&](auto& s) { s.move(0, finger(0, r, a), canvas()).move(1, finger(1, r, a), canvas()); });
        }
        // The fingers lift where the last move left them, so the release changes neither scale nor
        // angle.
        const double r = radius * scale;
        touch([&](auto& s) { s.release(0, finger(0, r, degrees), canvas()).release(1, finger(1, r, degrees), canvas()); });
        advance(0.5);
    }
    // Calls the card's selection handler directly, without a click, so a cell need not be in view.
    // A failed ASSERT leaves only this helper, not the test, so the tests check the number of
    // stickers themselves.
    void addFromCard(GuestExperienceStickerSelectionCard* card, int item) {
        ASSERT_TRUE(card->collectionView);
        card->didSelectItem(card->collectionView, IndexPath{0, item});
        advance(0.5);
    }
    double trashAlpha() { return platform::ui::alpha(screen->stickerTrashButtonContainer); }

    QPointingDevice* touchscreen = nullptr;
    QPointer<GuestExperiencePreviewViewController> screen;
    std::shared_ptr<GuestSession> session;
};

TEST_F(StickerTest, TheCardOffersTheStickersAndATapPlacesOneInTheMiddle) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(platform::ui::alpha(card->closeButton), 1.0) << "the card behind is the look card";
    ASSERT_TRUE(card->collectionView);
    EXPECT_EQ(card->collectionView->flowLayout().itemSize, card->itemSize());
    // Thumbnails arrive for the readable sticker only.
    QWidget* first = card->collectionView->cellForItem(IndexPath{0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->accessibleName(), "Sticker 0");
    auto* cell = qobject_cast<ImageCell*>(first);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(spinAdvancing([cell] { return cell->imageview->image().has_value(); }));

    // A click on the first cell places a sticker, active, in the middle.
    const QRect cellRect = first->geometry();
    // This click goes through the grid's viewport and its hit testing, the path addFromCard()
    // skips.
    QTest::mouseClick(card->collectionView->viewport(), Qt::LeftButton, {}, cellRect.center());
    advance(0.5);
    ASSERT_EQ(screen->stickerViews.size(), 1u);
    StickerView* a = sticker(0);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isActive());
    EXPECT_FALSE(a->borderView().hidden);
    EXPECT_EQ(trashAlpha(), 1.0);
    const QSizeF c = canvas()->size();
    EXPECT_EQ(a->frame().center(), QPointF(c.width() / 2, c.height() / 2));
    EXPECT_EQ(a->frame().size(), StickerView::placedSize({40, 40}, c));
    // The canvas lies exactly over the shown 3:2 picture.
    EXPECT_NEAR(c.width() / c.height(), 1.5, 0.02);

    // A broken sticker adds nothing; a second pick adds a second sticker.
    addFromCard(card, 1);
    EXPECT_EQ(screen->stickerViews.size(), 1u);
    addFromCard(card, 0);
    ASSERT_EQ(screen->stickerViews.size(), 2u);
    // Placing a sticker makes it the active one and takes that from the sticker before it, so at
    // most one is active.
    EXPECT_FALSE(a->isActive());
    EXPECT_TRUE(sticker(1)->isActive());

    // A picture that arrives after its cell went to another item stays out.
    cell->imageview->setImage(std::nullopt);
    card->willDisplay(card->collectionView, cell, IndexPath{0, 0});
    cell->indexPath = IndexPath{0, 1};
    advance(0.5);
    // An idle queue only means the loading is over; the time after it lets a finished picture
    // reach the cell, so that its absence proves something.
    EXPECT_TRUE(spinAdvancing([&] { return card->datasource->loadQueue().operationCount() == 0; }));
    advance(0.5);
    EXPECT_FALSE(cell->imageview->image().has_value());
}

TEST_F(StickerTest, TouchesMovePinchAndTurnOnlyTheActiveSticker) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    addFromCard(card, 0);
    addFromCard(card, 0);
    addFromCard(card, 0);
    ASSERT_EQ(screen->stickerViews.size(), 3u);
    // Kept as pointers because a tap reorders stickerViews, after which sticker(1) may be another
    // one. QPointer also turns null when its sticker is deleted, which the trash check at the end
    // uses.
    QPointer<StickerView> a = sticker(0), b = sticker(1), c = sticker(2);
    EXPECT_TRUE(c->isActive());
    const QPointF middle = c->frame().center();
    // The sticker is a square, so moving it by its own height clears the middle completely and
    // uncovers the one below.
    const double h = c->frame().height();

    // The active one follows the finger.
    drag(middle, middle + QPointF(h, 0));
    // The frame stays where the sticker was placed and the movement is held in the transform, so
    // the shown centre is the frame's centre plus the transform's shift.
    EXPECT_NEAR(shownCentre(c).x(), middle.x() + h, 1e-6);
    EXPECT_NEAR(shownCentre(c).y(), middle.y(), 1e-6);
    EXPECT_TRUE(c->isActive());

    // The one now on top in the middle is inactive: a drag neither moves nor
    // activates it.
    ASSERT_FALSE(b->isActive());
    drag(middle, middle + QPointF(-h, 0));
    EXPECT_EQ(b->stickerTransform(), QTransform());
    EXPECT_FALSE(b->isActive());
    EXPECT_TRUE(c->isActive());

    // A tap activates it: last in the list and front-most; then a drag moves it.
    tap(middle);
    EXPECT_TRUE(b->isActive());
    EXPECT_FALSE(c->isActive());
    // Both orders have to agree: the list decides the order of the baked layers, and the child
    // order decides what is drawn on top and hit first.
    EXPECT_EQ(screen->stickerViews.back(), QPointer<QWidget>(b.data()));
    EXPECT_EQ(canvas()->children().back(), b.data());
    drag(middle, middle + QPointF(-h, 0));
    EXPECT_NEAR(shownCentre(b).x(), middle.x() - h, 1e-6);
    // Tapping the active sticker changes nothing.
    const auto order = screen->stickerViews;
    tap(shownCentre(b));
    EXPECT_EQ(screen->stickerViews, order);
    EXPECT_TRUE(b->isActive());

    // Pinch to 2x and turn by 90 degrees at once on the active sticker.
    pinchAndTurn(shownCentre(b), h / 4, 2, 90);
    const QTransform t = b->stickerTransform();
    EXPECT_NEAR(StickerBorderView::scaleOf(t), 2, 0.02);
    // The angle is read from where the x axis ends up: after a quarter turn at 2 times, m11 is
    // about 0 and m12 about 2, which gives 90 degrees.
    EXPECT_NEAR(std::atan2(t.m12(), t.m11()) * 180 / M_PI, 90, 0.5);
    EXPECT_NEAR(shownCentre(b).x(), middle.x() - h, 1.0) << "a pinch about the centre does not move it";
    EXPECT_NEAR(b->borderView().lineThickness() * 2, b->borderView().borderWidth, 0.02);
    // After the turn a drag still follows the finger on the canvas.
    const QPointF before = shownCentre(b);
    // A shift applied in the sticker's own turned and doubled axes would send this drag of 30
    // downwards 60 points sideways. The movement has to be added in canvas coordinates.
    drag(before, before + QPointF(0, 30));
    EXPECT_NEAR(shownCentre(b).x(), before.x(), 1e-6);
    EXPECT_NEAR(shownCentre(b).y(), before.y() + 30, 1e-6);

    // A pinch on an inactive sticker does nothing.
    ASSERT_FALSE(c->isActive());
    const QTransform kept = c->stickerTransform();
    pinchAndTurn(shownCentre(c), h / 4, 2, 45);
    EXPECT_EQ(c->stickerTransform(), kept);

    // A tap on the bare picture deactivates every sticker and hides the trash.
    tap(QPointF(8, 8));
    for (const auto& v : screen->stickerViews) EXPECT_FALSE(qobject_cast<StickerView*>(v.data())->isActive());
    EXPECT_EQ(trashAlpha(), 0.0);

    // The trash deletes the active sticker only.
    tap(shownCentre(c));
    // The tap on the bare picture left no sticker active, so one has to be activated again before
    // the trash has anything to delete.
    ASSERT_TRUE(c->isActive());
    EXPECT_EQ(trashAlpha(), 1.0);
    auto* trash = screen->stickerTrashButtonContainer->findChild<UIClosureButton*>();
    ASSERT_TRUE(trash);
    trash->click();
    advance(0.5);
    EXPECT_TRUE(spinAdvancing([&] { return !c; }));
    EXPECT_EQ(screen->stickerViews.size(), 2u);
    EXPECT_TRUE(a && b);
}

TEST_F(StickerTest, NextBakesTheStickersWhereTheyWereShown) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    // Left: turned by 45 degrees; right: half size; middle: as placed.
    addFromCard(card, 0);
    // Each sticker is moved out of the middle before the next one is added there, and only the
    // active one is touched. The list therefore keeps the order in which they were added, and
    // indexes 0, 1 and 2 stay turned, halved and untouched.
    ASSERT_EQ(screen->stickerViews.size(), 1u);
    const QSizeF c = canvas()->size();
    const QPointF middle = sticker(0)->frame().center();
    const double h = sticker(0)->frame().height();
    drag(middle, middle - QPointF(c.width() / 3, 0));
    pinchAndTurn(shownCentre(sticker(0)), h / 4, 1, 45);
    addFromCard(card, 0);
    drag(middle, middle + QPointF(c.width() / 3, 0));
    pinchAndTurn(shownCentre(sticker(1)), h / 4, 0.5, 0);
    addFromCard(card, 0);
    ASSERT_EQ(screen->stickerViews.size(), 3u);

    // Positions are recorded now because baking removes the sticker views, and the checks below
    // need to know where they were.
    std::vector<QPointF> centres;
    for (size_t i = 0; i < 3; ++i) centres.push_back(shownCentre(sticker(i)));
    const QPointF turned = centres[0];
    const QRect canvasRect = canvas()->geometry();

    QPointer<StickerView> gone = sticker(0);
    auto* next = qobject_cast<UIClosureButton*>(viewWithTag(card->shareButton, 3));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->accessibleName(), "Next");
    const std::size_t asked = requests.size();
    next->click();
    next->click();  // a double tap bakes once
    // Three things have to happen: the list empties, the old view is really deleted, and the
    // preview has reloaded with the baked layers. Sampling earlier could still hit the live
    // stickers.
    EXPECT_TRUE(spinAdvancing([&] { return screen->stickerViews.empty() && !gone && !screen->reloadingPreview; }));
    advance(0.5);
    EXPECT_EQ(requests.size(), asked + 1) << "the last step hands over to the root";

    // The session's semaphore guards its layers, so they are copied while it is held. It is
    // released before the assertions, because a failing ASSERT returns at once and would leave it
    // taken.
    session->semaphore.wait();
    const std::vector<PhotoLayer> layers = session->stickerLayers;
    session->semaphore.signal();
    ASSERT_EQ(layers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(layers[i].name, QString("sticker-%1").arg(i));
        EXPECT_EQ(layers[i].storagePath, QString("stickers/red.png"));
        EXPECT_EQ(layers[i].resizingBehavior, LayerResizingBehavior::scaleToFill);
        EXPECT_EQ(layers[i].alpha, 1.0);
    }
    EXPECT_NEAR(*layers[0].rotation, 45, 2) << "fingers land on whole points";
    // Layer sizes are fractions of the canvas. On a canvas 600 high a new sticker is 198, halved
    // to 99, and 99 / 600 gives 0.165.
    EXPECT_NEAR(layers[1].size->height(), h * 0.5 / c.height(), 0.01);

    // The reloaded preview shows them where they were: sample the screen.
    const QImage shown = screen->previewView->grab().toImage();
    const double dpr = shown.devicePixelRatio();
    // Turns a canvas point into a pixel of the grabbed image: add the canvas's offset, then
    // multiply by the pixel ratio. With the canvas at (5, 0) and a ratio of 2, point (10, 10) is
    // pixel (30, 20).
    auto shownAt = [&](QPointF canvasPoint) {
        const QPointF p = (canvasPoint + QPointF(canvasRect.topLeft())) * dpr;
        return shown.pixel(p.toPoint());
    };
    for (const QPointF& centre : centres) EXPECT_TRUE(near(shownAt(centre), stickerRed)) << centre.x() << "," << centre.y();
    // The turned sticker reaches past its upright frame along x, and leaves
    // its upright corners bare.
    EXPECT_TRUE(near(shownAt(turned + QPointF(0.6 * h, 0)), stickerRed));
    // This point is inside the upright square, but it is 0.59 h from the centre along the
    // diagonal, where the turned square's edge is at 0.5 h. The photo must show there.
    EXPECT_TRUE(near(shownAt(turned + QPointF(0.42 * h, 0.42 * h)), photoBlue));
    EXPECT_TRUE(near(shownAt(QPointF(c.width() / 2, 8)), photoBlue));

    // The collage at the template's size has them at the same fractions.
    std::optional<QImage> collage;
    std::atomic<bool> done{false};
    session->collage.generateCollageAsync(*session->sessionTemplate, {}, false, [&](std::optional<QImage> image) {
        // The image is stored before the flag is raised. The flag is atomic, so once the waiting
        // test sees it set, it can read the image whichever thread ran the callback.
        collage = image;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }, 20000));
    ASSERT_TRUE(collage);
    const QSizeF size = collage->size();
    for (const QPointF& centre : centres) {
        // The position is carried over as a fraction of the canvas, since the collage has its own
        // size: the canvas centre maps to (150, 100) on a 300 x 200 collage.
        const QPoint p(int(centre.x() / c.width() * size.width()), int(centre.y() / c.height() * size.height()));
        EXPECT_TRUE(near(collage->pixel(p), stickerRed)) << p.x() << "," << p.y();
    }
}

TEST_F(StickerTest, NextWithNoStickerAddsNoLayerAndMovesOn) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    const std::size_t asked = requests.size();
    auto* next = qobject_cast<UIClosureButton*>(viewWithTag(card->shareButton, 3));
    ASSERT_TRUE(next);
    next->click();
    // The hand-over to the root is the sign that the step has ended; after it, the empty layer
    // list is final.
    EXPECT_TRUE(spinAdvancing([&] { return requests.size() == asked + 1; }));
    EXPECT_TRUE(session->stickerLayers.empty());
}

TEST_F(StickerTest, WithoutATemplateTheStepEndsWithoutBaking) {
    // The session gets no template here, so there is nothing to bake the sticker into.
    auto* card = showStickerCard(false);
    ASSERT_TRUE(card);
    addFromCard(card, 0);
    ASSERT_EQ(screen->stickerViews.size(), 1u);
    const std::size_t asked = requests.size();
    auto* next = qobject_cast<UIClosureButton*>(viewWithTag(card->shareButton, 3));
    ASSERT_TRUE(next);
    next->click();
    advance(1);
    EXPECT_EQ(requests.size(), asked + 1);
    EXPECT_TRUE(session->stickerLayers.empty());
    // The sticker view stays, because it is baking that removes the views and none took place.
    EXPECT_EQ(screen->stickerViews.size(), 1u);
}

TEST_F(StickerTest, CloseBakesAndGoesBackToTheCardBehind) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    QPointer<GuestExperienceStickerSelectionCard> alive(card);
    addFromCard(card, 0);
    ASSERT_TRUE(card->closeButton);
    card->closeButton->button()->click();
    // The button is disabled within the click itself, before the bake has finished, so a second
    // tap cannot start another one.
    EXPECT_FALSE(card->closeButton->button()->isEnabled());
    EXPECT_TRUE(spinAdvancing([&] { return screen->stickerViews.empty() && !screen->reloadingPreview; }));
    advance(1);
    EXPECT_EQ(screen->bottomCardContainer()->currentCard->typeName(), "GuestExperienceFilterCard");
    EXPECT_EQ(session->stickerLayers.size(), 1u);
    EXPECT_EQ(trashAlpha(), 0.0) << "the trash hides with the card";
}

TEST_F(StickerTest, TheCloseButtonShowsOnlyOverACardOtherThanTheReviewCard) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(platform::ui::alpha(card->closeButton), 1.0);
    // Going behind another card hides the button and coming back shows it again, because the
    // filter card is still underneath.
    card->cardAnimatingToBehind();
    EXPECT_EQ(platform::ui::alpha(card->closeButton), 0.0);
    card->cardAnimatingFromBehind();
    EXPECT_EQ(platform::ui::alpha(card->closeButton), 1.0);

    CardContainerViewController* container = screen->bottomCardContainer();
    for (const bool reviewBehind : {true, false}) {
        // Empties the container one card at a time, with a second for each animation. The limit of
        // three keeps a card that refuses to go from looping forever; the ASSERT below then
        // reports it.
        for (int i = 0; i < 3 && container->currentCard; ++i) {
            container->popCard();
            advance(1);
        }
        ASSERT_FALSE(container->currentCard);
        if (reviewBehind) {
            container->pushCard(new GuestExperienceReviewOnlyCard(container, screen));
            advance(1);
        }
        auto* fresh = new GuestExperienceStickerSelectionCard(screen->stickers, container, screen);
        // The new card's close button depends on what is below it at this moment: the review card
        // in the first pass, nothing in the second.
        container->pushCard(fresh);
        advance(1);
        ASSERT_EQ(container->currentCard, fresh);
        EXPECT_EQ(platform::ui::alpha(fresh->closeButton), 0.0) << (reviewBehind ? "review card behind" : "no card behind");
        // Coming back from behind makes the same decision again, so it must not simply turn the
        // button on.
        fresh->cardAnimatingFromBehind();
        EXPECT_EQ(platform::ui::alpha(fresh->closeButton), 0.0) << (reviewBehind ? "review card behind" : "no card behind");
    }
}

TEST_F(StickerTest, TheMouseMovesAndActivatesStickersLikeOneFinger) {
    auto* card = showStickerCard();
    ASSERT_TRUE(card);
    addFromCard(card, 0);
    QPointer<StickerView> a = sticker(0);
    const QPointF middle = a->frame().center();
    // QTest hands mouse events to the widget given: the one under the
    // press, which keeps the moves and the release.
    auto mouseDrag = [&](QPointF from, QPointF to) {
        // Null when nothing lies under the starting point, which the ASSERT catches before the
        // press is sent.
        QWidget* target = canvas()->childAt(from.toPoint());
        ASSERT_TRUE(target);
        // Converted anew for each event, so the pointer keeps to the intended canvas point even if
        // the target itself moves during the drag.
        auto at = [&](QPointF p) { return target->mapFrom(canvas(), p.toPoint()); };
        QTest::mousePress(target, Qt::LeftButton, {}, at(from));
        for (int i = 1; i <= 4; ++i) QTest::mouseMove(target, at(from + (to - from) * (i / 4.0)));
        QTest::mouseRelease(target, Qt::LeftButton, {}, at(to));
        advance(0.5);
    };
    mouseDrag(middle, middle + QPointF(0, 60));
    EXPECT_NEAR(shownCentre(a).y(), middle.y() + 60, 1e-6);
    addFromCard(card, 0);
    ASSERT_FALSE(a->isActive());
    // The first sticker now sits 60 lower and the new one covers the middle. A third of the height
    // below the first one's centre is still on it, since it reaches half its height down, but past
    // the lower edge of the new one.
    const QPointF below = middle + QPointF(0, 60 + a->frame().height() / 3);
    // Start and end are the same, so the moves cover no distance and the gesture counts as a tap,
    // which activates the sticker and brings it to the end of the list.
    mouseDrag(below, below);
    EXPECT_TRUE(a->isActive());
    EXPECT_EQ(screen->stickerViews.back(), QPointer<QWidget>(a.data()));
}

}  // namespace
