// The look strip: looks in look order with and without the guest cell,
// selection rules, the current look, the veil and thumbnails that only reach
// the cell still showing their look.
#include "imaging/ImageFilter.h"
#include "platform/ui/Animation.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/GuestChoosesCell.h"
#include "widgets/ImageFilterCollectionView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tolva;
using Look = ImageFilter::FilterType;

namespace {

// Drives the look strip with synthetic mouse events and checks what reaches its delegate. The host
// here plays that delegate: it records each reported look, counts presses of a cell's button, and
// answers which look is current when the strip asks. A reported look may be empty, which is how
// the guest cell comes through. The strip gets the host as a weak pointer, so the fixture holds
// the shared one for as long as the picker lives. Thumbnails arrive later through the event loop,
// so the tests on them wait before they compare.
struct Host : ImageFilterCollectionViewDelegate {
    QList<std::optional<Look>> selected;
    int buttonPresses = 0;
    std::optional<Look> current;
    void filterSelected(std::optional<Look> filter) override { selected << filter; }
    void filterCellButtonPressed() override { ++buttonPresses; }
    std::optional<Look> currentFilterType() const override { return current; }
};

// Coloured bands, so that every look draws it differently.
QImage sample() {
    QImage image(120, 80, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 40, 80, QColor(200, 40, 30));
    p.fillRect(40, 0, 40, 80, QColor(30, 170, 60));
    p.fillRect(80, 0, 40, 80, QColor(40, 60, 210));
    return image;
}

void tap(ImageFilterCollectionView& picker, int item) {
    CollectionView* strip = picker.collectionView;
    // Item frames are in content coordinates, while the viewport expects its own, so the scroll
    // offset is taken off. With an offset of 500, an item centred at x 600 is tapped at x 100.
    const QPointF at = strip->frameForItem(item).center() - QPoint(strip->contentOffset(), 0);
    const QPointF global = strip->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // By Qt's convention the buttons still held are listed after the one that caused the event, so
    // the release names the left button and then none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip->viewport(), &press);
    QCoreApplication::sendEvent(strip->viewport(), &release);
}

struct Strip {
    // Declared before the picker because members are built in this order and destroyed in reverse:
    // the picker's constructor needs the host, and the host is still there while the picker is
    // torn down.
    std::shared_ptr<Host> host = std::make_shared<Host>();
    ImageFilterCollectionView picker;
    Strip(bool guestCell, QImage image = sample(), int width = 900)
        : picker(image, std::weak_ptr<ImageFilterCollectionViewDelegate>(host), guestCell, 142) {
        // Changes the width and passes the widget's present height back in. The qualified call
        // makes sure that it is QWidget's height that is read.
        picker.resize(width, picker.QWidget::height());
        picker.show();
    }
};

using LookPickerTest = OffscreenUiTest;

TEST_F(LookPickerTest, ListsThirteenItemsInLookOrderWithAndWithoutTheGuestCell) {
    for (const bool guestCell : {false, true}) {
        SCOPED_TRACE(guestCell);
        Strip s(guestCell);
        auto& picker = s.picker;
        EXPECT_EQ(picker.QWidget::height(), 152);
        std::vector<Look> expected(ImageFilter::allCases().begin(), ImageFilter::allCases().end());
        std::sort(expected.begin(), expected.end());
        // The plain look sorts first, and the guest cell takes its place. The strip thus has 13
        // items either way: 13 looks, or the guest cell and 12 looks.
        if (guestCell) expected.erase(expected.begin());
        EXPECT_EQ(picker.sortedFilters(), expected);

        QList<std::optional<Look>> shown;
        for (int item = 0; item < 13; ++item) shown << picker.filterType(IndexPath{0, item});
        // Item 13 is one past the end and gives no look. The guest cell at item 0 gives the same
        // answer, so an empty result alone does not tell the two apart.
        EXPECT_EQ(picker.filterType(IndexPath{0, 13}), std::nullopt);
        if (guestCell) {
            EXPECT_EQ(shown.first(), std::nullopt);
            EXPECT_EQ(shown.value(1), expected.front());
            EXPECT_TRUE(qobject_cast<GuestChoosesCell*>(picker.collectionView->cellForItem({0, 0})));
            EXPECT_EQ(picker.collectionView->cellForItem({0, 0})->accessibleName(), "GuestChoosesCell");
        } else {
            EXPECT_EQ(shown.first(), Look::none);
            EXPECT_EQ(shown.value(1), expected[1]);
            EXPECT_EQ(picker.collectionView->cellForItem({0, 0})->accessibleName(), "none");
        }
        EXPECT_EQ(picker.collectionView->cellForItem({0, 1})->accessibleName(), rawValue(*shown.value(1)));
        // Pad insets: the first cell starts 40 points in.
        EXPECT_EQ(picker.collectionView->frameForItem(0).topLeft(), QPoint(40, 0));
        // The left inset, one cell and one gap: the second cell starts at x 194.
        EXPECT_EQ(picker.collectionView->frameForItem(1).x(), 40 + 142 + 12);
    }
}

TEST_F(LookPickerTest, SelectingReportsTheLookOnceAndTheGuestCellAsNoLook) {
    Strip s(true);
    testing_support::LogCapture log;
    tap(s.picker, 0);
    tap(s.picker, 0);  // re-selection is ignored
    tap(s.picker, 3);
    // Three taps but two reports, as the second tap on the guest cell changes nothing. Asserted,
    // not just expected, because the next lines index into the list.
    ASSERT_EQ(s.host->selected.size(), 2);
    EXPECT_EQ(s.host->selected[0], std::nullopt);
    EXPECT_EQ(s.host->selected[1], s.picker.filterType({0, 3}));
    EXPECT_EQ(s.picker.lastSelectedIndexPath, IndexPath({0, 3}));
    auto* guest = qobject_cast<GuestChoosesCell*>(s.picker.collectionView->cellForItem({0, 0}));
    ASSERT_TRUE(guest);
    // The guest cell's border goes away once another item is selected.
    EXPECT_FALSE(guest->borderView);
    EXPECT_EQ(log.linesContaining("ImageFilterCollectionView: selected filter nil").size(), 1);
    EXPECT_EQ(log.linesContaining("ImageFilterCollectionView: selected filter " + rawValue(*s.picker.filterType({0, 3})))
                  .size(),
              1);
}

TEST_F(LookPickerTest, LookCellsShowTheirOverlayWhileSelectedAndPassButtonPresses) {
    Strip s(false);
    tap(s.picker, 1);
    auto* first = qobject_cast<ImageCellWithButton*>(s.picker.collectionView->cellForItem({0, 1}));
    ASSERT_TRUE(first);
    EXPECT_EQ(platform::ui::alpha(first->selectedView), 1);
    tap(s.picker, 2);
    // Selecting item 2 takes the overlay off item 1. The pointer to the first cell is still good
    // here, as nothing has scrolled and the cell was not reused.
    EXPECT_EQ(platform::ui::alpha(first->selectedView), 0);
    EXPECT_EQ(s.host->selected, (QList<std::optional<Look>>{s.picker.filterType({0, 1}), s.picker.filterType({0, 2})}));

    auto* second = qobject_cast<ImageCellWithButton*>(s.picker.collectionView->cellForItem({0, 2}));
    ASSERT_TRUE(second);
    // Calls the button's handler directly, without a mouse event. The press goes to the delegate
    // as a button press and adds no selection, so the count below stays at two.
    second->button()->onTouchUpInside(second->button());
    EXPECT_EQ(s.host->buttonPresses, 1);
    EXPECT_EQ(s.host->selected.size(), 2);
}

TEST_F(LookPickerTest, CurrentLookIsSelectedWithoutCountingAsTheUsersChoice) {
    struct Case {
        bool guestCell;
        std::optional<Look> current;
        std::optional<int> selectedItem;
        bool reported;
    };
    const Case cases[] = {
        {true, std::nullopt, 0, false},
        {false, std::nullopt, std::nullopt, false},
        {true, Look::none, std::nullopt, true},  // not listed beside the guest cell
        {false, Look::none, 0, true},
        {true, Look::filter7, std::nullopt, true},
        {false, Look::blackAndWhiteFlat, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.guestCell << " " << (c.current ? rawValue(*c.current) : QStringLiteral("nil")).toStdString());
        Strip s(c.guestCell);
        s.host->current = c.current;
        testing_support::LogCapture log;
        QWidget parent;
        // The host must know its current look before this line, since the picker asks for it when
        // it gets a parent.
        s.picker.setParent(&parent);  // placing it selects the current look
        std::optional<int> expectedItem = c.selectedItem;
        if (c.current && *c.current != Look::none) {
            const auto& list = s.picker.sortedFilters();
            // The table leaves the item of a real look empty, and it is worked out here from its
            // place in the sorted list. The guest cell shifts it by one: the look at index 4 is
            // item 5.
            expectedItem = int(std::find(list.begin(), list.end(), *c.current) - list.begin()) + (c.guestCell ? 1 : 0);
        }
        const auto selected = s.picker.collectionView->indexPathForSelectedItem();
        EXPECT_EQ(selected ? std::optional<int>(selected->value(1)) : std::nullopt, expectedItem);
        // A current look is passed to the delegate even when no cell stands for it, as with the
        // plain look beside the guest cell. With no current look nothing is reported, though the
        // guest cell is selected.
        EXPECT_EQ(s.host->selected, c.reported ? QList<std::optional<Look>>{c.current} : QList<std::optional<Look>>{});
        // Holds the path of a tapped item, so a selection made by the strip itself leaves it
        // empty.
        EXPECT_FALSE(s.picker.lastSelectedIndexPath);
        EXPECT_TRUE(log.linesContaining("ImageFilterCollectionView").isEmpty());
        if (c.guestCell && !c.current) {
            auto* guest = qobject_cast<GuestChoosesCell*>(s.picker.collectionView->cellForItem({0, 0}));
            ASSERT_TRUE(guest);
            EXPECT_TRUE(guest->borderView);
            guest->setSelected(true);  // one border at a time
            EXPECT_EQ(guest->findChildren<QWidget*>("guestChoosesBorder").size(), 1);
        }
        // The parent was declared after the strip and is destroyed first. A QWidget deletes its
        // children, and the picker is a member of the strip and not a heap object, so it has to be
        // detached before then.
        s.picker.setParent(nullptr);
    }
}

TEST_F(LookPickerTest, VeilIsAddedOnceAndFadesOutWhenEnabled) {
    Strip s(false);
    s.picker.setEnabled(false);
    s.picker.setEnabled(false);
    EXPECT_EQ(s.picker.disabledWhiteView->parentWidget(), &s.picker);
    EXPECT_EQ(s.picker.findChildren<QWidget*>("disabledWhiteView", Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(s.picker.disabledWhiteView->geometry(), s.picker.collectionView->geometry());
    tap(s.picker, 1);
    EXPECT_TRUE(s.host->selected.isEmpty()) << "disabled strips take no touches";
    advance(0.3);

    s.picker.setEnabled(true);
    advance(0);
    advance(0.1);
    // A tenth of a second in, the veil is still attached and partly faded. After 0.25 s in all it
    // has been taken off its parent. The displayed alpha follows the fade on screen, while the
    // plain alpha is the value set.
    EXPECT_EQ(s.picker.disabledWhiteView->parentWidget(), &s.picker);
    EXPECT_GT(platform::ui::displayedAlpha(s.picker.disabledWhiteView), 0.0);
    EXPECT_LT(platform::ui::displayedAlpha(s.picker.disabledWhiteView), 1.0);
    advance(0.15);
    EXPECT_FALSE(s.picker.disabledWhiteView->parentWidget());
    EXPECT_EQ(platform::ui::alpha(s.picker.disabledWhiteView), 0);
}

TEST_F(LookPickerTest, ThumbnailsReachOnlyTheCellStillShowingTheirLook) {
    // One pixel per point, so the 142 point cells give a sample of 142 by 142 pixels.
    platform::ui::ScreenMetrics::overrideScale(1.0);
    // Narrow: two or three cells in view, the rest reused when scrolled.
    Strip s(false, sample(), 400);
    EXPECT_EQ(s.picker.image.size(), QSize(142, 142));
    auto* strip = s.picker.collectionView.data();
    // Item 9 starts at 40 + 9 x 154 = 1426. Jumping there before events are processed gives the
    // cells new looks while results for their old ones may still be on the way.
    strip->setContentOffset(strip->frameForItem(9).x());  // reuse before any thumbnail arrived

    // Collected afresh at each call, because the set of live cells can change as events are
    // processed. An item without a cell gives null, which the cast passes on and the test leaves
    // out.
    const auto visible = [&] {
        QList<CellWithImageview*> cells;
        for (int item = 0; item < 13; ++item)
            if (auto* c = qobject_cast<CellWithImageview*>(strip->cellForItem({0, item}))) cells << c;
        return cells;
    };
    ASSERT_FALSE(visible().isEmpty());
    ASSERT_TRUE(waitForCondition([&] {
        for (auto* c : visible())
            if (!c->imageview->image()) return false;
        return true;
    }));
    // Let any late result of the first positions arrive.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto* c : visible()) {
        const auto look = s.picker.filterType(*c->indexPath);
        ASSERT_TRUE(look);
        // Renders the look directly from the picker's own sample, so a thumbnail meant for another
        // look shows up as a difference.
        const auto expected = ImageFilter::apply(*look, platform::Image(s.picker.image))->render();
        ASSERT_TRUE(expected);
        // QImage treats images of different formats as unequal even when they look the same, so
        // both sides are brought to one format first.
        EXPECT_EQ(c->imageview->image()->convertToFormat(QImage::Format_ARGB32),
                  expected->convertToFormat(QImage::Format_ARGB32))
            << rawValue(*look).toStdString();
        EXPECT_EQ(c->imageview->contentMode, platform::ui::ContentMode::aspectFill);
    }

    // A sample without a bitmap: captions only.
    Strip blank(false, QImage());
    // Gives a thumbnail the time to turn up, so that the empty image below means that none was
    // made.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto* cell = qobject_cast<CellWithImageview*>(blank.picker.collectionView->cellForItem({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->imageview->image());
    ASSERT_FALSE(cell->labels.isEmpty());
    EXPECT_EQ(cell->labels.first()->text(), ImageFilter::displayName(*blank.picker.filterType({0, 1})));
}

}  // namespace
