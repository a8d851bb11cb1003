// The image cells: reload on the notification, captions made once, the
// "Choose" button's report, the selection border and the overlay layout.
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/ImageCells.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

using namespace tolva;

namespace {

// Answers from another thread, as a renderer would.
struct Provider : ProvidesImageCellUpdates {
    QList<IndexPath> asked;
    // An empty optional stands for a provider that has no picture to give.
    std::optional<QImage> answer = QImage(4, 4, QImage::Format_ARGB32);
    // The thread is joined before returning, so the completion has already run on it by then, with
    // a copy of `answer`. The tests need no waiting for the thread, only for events it may have
    // queued for the main one.
    void provideImage(const IndexPath& p, std::function<void(std::optional<QImage>)> completion) override {
        asked << p;
        std::thread([completion, a = answer] { completion(a); }).join();
    }
};

struct Chooser : ImageCellWithButtonDelegate {
    QList<IndexPath> tapped;
    void imageCellButtonTapped(const IndexPath& p) override { tapped << p; }
};

// The second round delivers what was queued while the first one ran.
void postNewImage() {
    platform::NotificationCenter::defaultCenter().post(imageCellNewImageAvailable);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

using ImageCellTest = ManualClockTest;

// The same cell goes through its states in order, and `asked` keeps growing: none without an index
// path, one after the first load, two after the load that brings no picture. Reuse clears both the
// picture and the index path, so the last notification leaves it at two.
TEST_F(ImageCellTest, ReloadsOnTheNotificationOnlyWithAnIndexPath) {
    auto provider = std::make_shared<Provider>();
    ImageCell cell(QRect(0, 0, 100, 80));
    EXPECT_EQ(cell.height, 80);
    cell.delegate = provider;
    postNewImage();
    EXPECT_TRUE(provider->asked.isEmpty());  // no index path yet
    cell.indexPath = IndexPath{0, 2};
    postNewImage();
    EXPECT_EQ(provider->asked, QList<IndexPath>{IndexPath({0, 2})});
    ASSERT_TRUE(cell.imageview->image());
    EXPECT_EQ(cell.imageview->image()->size(), QSize(4, 4));

    // No image: the picture stays.
    provider->answer.reset();
    postNewImage();
    EXPECT_TRUE(cell.imageview->image());

    cell.prepareForReuse();
    EXPECT_FALSE(cell.imageview->image());
    postNewImage();
    EXPECT_EQ(provider->asked.size(), 2);

    // A completion after the cell is gone does nothing.
    std::function<void(std::optional<QImage>)> late;
    // Keeps the completion instead of calling it, so the test can call it after the cell has been
    // destroyed.
    struct Holding : ProvidesImageCellUpdates {
        std::function<void(std::optional<QImage>)>* slot;
        void provideImage(const IndexPath&, std::function<void(std::optional<QImage>)> c) override { *slot = c; }
    };
    auto holding = std::make_shared<Holding>();
    holding->slot = &late;
    {
        ImageCell gone(QRect(0, 0, 10, 10));
        gone.delegate = holding;
        gone.indexPath = IndexPath{1, 1};
        gone.loadImage();
    }
    ASSERT_TRUE(late);
    // There is no value to compare afterwards: the check is that neither the call nor the events
    // it may queue touch the destroyed cell.
    late(QImage(2, 2, QImage::Format_ARGB32));
    QCoreApplication::processEvents();
}

TEST_F(ImageCellTest, CaptionsAreMadeOnceInTheirContainers) {
    ImageCell plain(QRect(0, 0, 100, 100));
    plain.setLabelText("one");
    ASSERT_EQ(plain.labels.size(), 1);
    EXPECT_EQ(plain.labels[0]->parentWidget(), plain.imageview);  // no view tagged 10
    // The caption is 20 high and ends 4 above the bottom edge: 76 + 20 = 96 of 100.
    EXPECT_EQ(plain.labels[0]->geometry(), QRect(0, 76, 100, 20));

    ImageCellWithButton cell(QRect(0, 0, 200, 300));
    cell.setLabelText("first");
    cell.setLabelText("second");
    // Two captions after two calls means one per container; the second call only changes the text
    // of both.
    ASSERT_EQ(cell.labels.size(), 2);
    EXPECT_EQ(cell.labels[0]->parentWidget(), cell.imageviewContainer.data());
    EXPECT_EQ(cell.labels[1]->parentWidget(), cell.selectedImageviewContainer.data());
    for (const auto& l : cell.labels) EXPECT_EQ(l->text(), "second");
}

TEST_F(ImageCellTest, ChooseReportsTheIndexPathOrAnEmptyOne) {
    auto chooser = std::make_shared<Chooser>();
    ImageCellWithButton cell(QRect(0, 0, 200, 300));
    cell.delegate = chooser;
    // Clicked before an index path is set, the button still reports, with a default `IndexPath`.
    cell.button()->click();
    cell.indexPath = IndexPath{0, 3};
    cell.button()->click();
    EXPECT_EQ(chooser->tapped, (QList<IndexPath>{IndexPath{}, IndexPath{0, 3}}));
    EXPECT_EQ(cell.button()->text(), "Choose");

    // Overlay: button along the bottom, a square frame above it, the
    // selected picture 8 inside the frame.
    const int buttonHeight = int(cell.button()->buttonHeight());
    EXPECT_EQ(cell.button()->geometry(), QRect(0, 300 - buttonHeight, 200, buttonHeight));
    const QRect frame = cell.frameView()->geometry();
    EXPECT_EQ(frame.top(), 0);
    // The frame ends 16 above the button. `QRect::bottom()` is the last row inside the rectangle,
    // hence the + 1.
    EXPECT_EQ(frame.bottom() + 1, 300 - buttonHeight - 16);
    EXPECT_EQ(frame.width(), frame.height());
    // Centred in the 200 wide cell, with one pixel allowed for rounding.
    EXPECT_NEAR(frame.left() + frame.width() / 2.0, 100, 1);
    EXPECT_EQ(cell.selectedImageviewContainer->geometry(), frame.adjusted(8, 8, -8, -8));
    // Made visible first, so the zero below is the work of `prepareForReuse`.
    platform::ui::setAlpha(cell.selectedView, 1);
    cell.prepareForReuse();
    EXPECT_EQ(platform::ui::alpha(cell.selectedView), 0.0);
}

// `borderView` points to the newest border only. Selecting twice stacks two of them, and one
// deselection takes away the second and leaves the first in place.
TEST_F(ImageCellTest, EachSelectionAddsABorderAndDeselectingRemovesTheLast) {
    ImageCellWithSelection cell(QRect(0, 0, 50, 50));
    cell.setSelected(true);
    // A `QPointer` turns null when its widget is deleted, which is how the checks at the end tell
    // the two borders apart.
    QPointer<QWidget> first = cell.borderView;
    cell.setSelected(true);
    QPointer<QWidget> second = cell.borderView;
    EXPECT_NE(first, second);
    EXPECT_EQ(second->geometry(), cell.rect());
    cell.setSelected(false);
    // A widget released with `deleteLater` goes only when its deferred delete event is delivered,
    // so that is forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_FALSE(first.isNull());
}

}  // namespace
