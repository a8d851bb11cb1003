// The reshoot chooser: square tiles in two columns with the session's
// previews, one pick removing one file and asking once for the reshoot
// state, and the close button changing nothing.
#include "GuestPreviewTestSupport.h"
#include "guest/ReshootViewController.h"
#include "widgets/ImageCells.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QScrollArea>
#include <QMouseEvent>

using namespace previewtest;

namespace {

// Drives the chooser with synthetic mouse events and checks its effect on the session's file list
// and on the states asked of the root. A tap removes the file at once, but the request for the
// reshoot state comes only after the sheet's dismissal has run on the test clock, so the tests
// look at both moments. The sheet may be deleted once dismissed, which is why most tests hold it
// in a QPointer.
void click(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
}

class ReshootTest : public PreviewTest {
protected:
    // The sheet gets the root twice over: as the screen that presents it and as the receiver of
    // the later state request. The one-second advance completes the slide, so cells have their
    // final geometry.
    ReshootViewController* present(const std::shared_ptr<GuestSession>& s) {
        auto* sheet = new ReshootViewController(s->filesToUpload, root);
        root->present(sheet, true);
        advance(1);
        return sheet;
    }
};

TEST_F(ReshootTest, ShowsOneSquareTilePerFileInTwoColumnsWithItsPreview) {
    const auto s = photoSession(3);
    // The third file's preview is gone: its tile stays empty.
    s->previews.removeLast();
    // Three files now face two previews, so index 2 has a file but no picture. A tile must still
    // be made for it.
    QPointer<ReshootViewController> sheet = present(s);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle, platform::ui::PresentationStyle::pageSheet);
    EXPECT_TRUE(sheet->modalInPresentation);
    EXPECT_EQ(sheet->headingLabel->text(), "Which one do you want to reshoot?");
    ASSERT_EQ(sheet->numberOfItems(), 3);

    const QMargins inset = sheet->contentInset();
    EXPECT_EQ(inset, QMargins(40, 0, 40, 10));
    const QRect a = sheet->cell(0)->geometry();
    const QRect b = sheet->cell(1)->geometry();
    const QRect c = sheet->cell(2)->geometry();
    EXPECT_EQ(a.width(), a.height());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.top(), b.top());
    EXPECT_GT(c.top(), a.bottom());
    EXPECT_EQ(c.left(), a.left());
    // Two tiles and the 30-point spacing fill the width between the insets.
    const int width = sheet->view()->width();
    // The insets of 40 on each side and the spacing of 30 leave the width less 110 for two tiles.
    // A view 1024 wide gives (1024 - 110) / 2 = 457.
    EXPECT_EQ(a.width(), int((width - 40 - 40 - 30) / 2));
    EXPECT_EQ(a.left(), 40);
    // QRect's right edge is inclusive, hence the + 1. Cutting the tile width to a whole number can
    // lose a point, hence the tolerance.
    EXPECT_NEAR(b.right() + 1, width - 40, 1);

    EXPECT_TRUE(sheet->cell(0)->imageview->image().has_value());
    EXPECT_TRUE(sheet->cell(1)->imageview->image().has_value());
    EXPECT_FALSE(sheet->cell(2)->imageview->image().has_value());
    // Drawn with a border and a shadow: 8 points larger each way.
    EXPECT_EQ(sheet->cell(0)->imageview->image()->size(), s->previews[0].first.size() + QSize(8, 8));
}

TEST_F(ReshootTest, AShortWindowMakesTilesAsTallAsTheGrid) {
    const auto s = photoSession(2);
    window.resize(1024, 300);
    QPointer<ReshootViewController> sheet = present(s);
    ASSERT_TRUE(sheet);
    // By width alone a tile would be 457 points square, taller than this 300-point window. The
    // grid height less the bottom inset of 10 sets the side instead.
    sheet->view()->resize(1024, 300);
    advance(0.1);
    const int gridHeight = sheet->collectionView->viewport()->height();
    EXPECT_EQ(sheet->cell(0)->geometry().height(), gridHeight - 10);
    EXPECT_LT(sheet->cell(0)->geometry().width(), (1024 - 110) / 2);
}

TEST_F(ReshootTest, TwoQuickTapsRemoveOnlyTheFirstFileAndAskForReshootOnce) {
    const auto s = photoSession(3);
    // A copy taken before the taps, because the session's own list shrinks and the indices shift.
    const auto files = s->filesToUpload;
    QPointer<ReshootViewController> sheet = present(s);
    ASSERT_TRUE(sheet);
    click(sheet->cell(1));
    // The second tap arrives while the sheet is still leaving, and must change nothing.
    click(sheet->cell(2));
    EXPECT_EQ(s->filesToUpload.size(), 2u);
    EXPECT_TRUE(std::find(s->filesToUpload.begin(), s->filesToUpload.end(), files[1]) == s->filesToUpload.end());
    EXPECT_TRUE(requests.empty());  // only once the sheet has gone
    advance(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], GuestState::start(GuestHomeState::reshoot));
    EXPECT_FALSE(root->presentedViewController());
    // The QPointer turns null once the sheet is deleted, so this also shows that nothing keeps it
    // alive.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !sheet; }));
}

TEST_F(ReshootTest, TheCloseButtonRemovesNothingAndAsksNothing) {
    const auto s = photoSession(2);
    QPointer<ReshootViewController> sheet = present(s);
    ASSERT_TRUE(sheet);
    sheet->closeButton->button()->click();
    // The button is disabled at once, before the dismissal has run, so a second click cannot start
    // another.
    EXPECT_FALSE(sheet->closeButton->button()->isEnabled());
    advance(1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(s->filesToUpload.size(), 2u);
    EXPECT_TRUE(requests.empty());
    // A gone root hears nothing either.
    auto* again = new ReshootViewController(s->filesToUpload, nullptr);
    root->present(again, false);
    advance(1);
    // The pick itself still works without a root: one of the two files goes, and only the request
    // is left out.
    again->didSelectItem(0);
    advance(1);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(s->filesToUpload.size(), 1u);
}

}  // namespace
