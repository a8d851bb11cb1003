/*
 * Builds a sheet with a heading, a close button and a two-column grid of tiles, and acts on the
 * tile that is clicked. All tiles are created when the view loads and are kept by item number, so
 * that number links a tile, its file and its place in the grid. Pictures come from the current
 * guest session's previews, matched by URL. Layout is done by hand, from the top down, and is
 * repeated on each resize and before the sheet appears. A pick first removes the file, then
 * dismisses the sheet, and changes the root's state only once that has finished.
 */
#include "guest/ReshootViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guestsession/GuestSession.h"
#include "imaging/ImageDrawing.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/ImageCells.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace tolva {

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }

}  // namespace

ReshootViewController::ReshootViewController(std::vector<GuestSessionFile::Ptr> mediaFiles,
                                             GuestExperienceRootViewController* root)
    : files(std::move(mediaFiles)), guestRootVC(root) {
    modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
    modalInPresentation = true;
}

QMargins ReshootViewController::contentInset() const {
    const int side = isPad() ? 40 : 20;
    return QMargins(side, 0, side, 10);
}

void ReshootViewController::viewDidLoad() {
    QWidget* v = view();
    v->setAutoFillBackground(true);
    v->setStyleSheet(QStringLiteral("background: white;"));
    // Resizes of the view are seen only through this filter, and eventFilter() answers them with a
    // new layout.
    v->installEventFilter(this);

    auto* heading = new QLabel(localizedString(QStringLiteral("Which one do you want to reshoot?")), v);
    heading->setFont(idiomFont(42, QFont::Normal));
    heading->setStyleSheet(QStringLiteral("color: #787878; background: transparent;"));
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    headingLabel = heading;

    auto* close = RoundShadowCloseButton::makeCloseButton(false, 45, v);
    closeButton = close;
    // The closure belongs to the button, so it holds the controller by a guarded pointer. The
    // button is disabled on the first tap so that a second one can't dismiss again.
    QPointer<ReshootViewController> self(this);
    close->button()->onTouchUpInside = [self](UIClosureButton* button) {
        button->setEnabled(false);
        if (self) self->dismiss(true);
    };

    const double spacing = isPad() ? 30 : 20;
    flowLayout.minimumInteritemSpacing = spacing;
    flowLayout.minimumLineSpacing = spacing;

    auto* grid = new QScrollArea(v);
    grid->setFrameShape(QFrame::NoFrame);
    grid->setStyleSheet(QStringLiteral("background: white;"));
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setWidget(new QWidget);
    // layOutTiles() sets the size of the content widget itself; a resizable widget would be
    // resized by the scroll area instead.
    grid->setWidgetResizable(false);
    collectionView = grid;
    // collectionView must be set by now, because cellForItem() creates the tiles inside its
    // content widget and returns nothing without it. layOut() comes last, as it places only tiles
    // that exist.
    for (int i = 0; i < numberOfItems(); ++i) cellForItem(i);
    layOut();
}

// Looks up without creating: the result is null for an item out of range or a tile that was never
// made or has been destroyed.
ImageCell* ReshootViewController::cell(int item) const {
    if (item < 0 || std::size_t(item) >= cells_.size()) return nullptr;
    return cells_[std::size_t(item)];
}

// Returns the tile of an item, creating it on first use and growing the list to fit. Calling it
// again refreshes the picture of the same tile. An item past the last file gets a tile without a
// picture.
ImageCell* ReshootViewController::cellForItem(int item) {
    if (!collectionView || item < 0) return nullptr;
    if (std::size_t(item) >= cells_.size()) cells_.resize(std::size_t(item) + 1);
    ImageCell* c = cells_[std::size_t(item)];
    if (!c) {
        c = new ImageCell(QRect(0, 0, 50, 50), collectionView->widget());
        c->setObjectName(cellReuseIdentifier);
        c->installEventFilter(this);
        cells_[std::size_t(item)] = c;
    }
    if (item >= numberOfItems()) return c;
    const GuestSessionFile::Ptr& file = files[std::size_t(item)];
    c->indexPath = IndexPath{0, item};
    if (const auto session = Current::guestSession()) {
        // The previews are copied under the session's lock and the lock is released before the
        // images are drawn, so the slower drawing doesn't block others.
        auto held = session->hold();
        const auto previews = session->previews;
        held.unlock();
        for (const auto& [image, url] : previews) {
            // A preview without a URL matches only a file whose URL is empty. The first match
            // wins; with no match the tile's picture is left as it is.
            const bool sameUrl = url ? *url == file->url : file->url.isEmpty();
            if (!sameUrl) continue;
            c->imageview->setImage(withBorderAndShadow(image, 8, 1));
            break;
        }
    }
    return c;
}

void ReshootViewController::didSelectItem(int item) {
    if (dismissing) return;
    // Set before the dismissal starts, so further clicks while the sheet closes can't remove a
    // second file.
    dismissing = true;
    if (item < 0 || item >= numberOfItems()) return;
    const GuestSessionFile::Ptr file = files[std::size_t(item)];
    if (const auto session = Current::guestSession()) session->removal.removeFile(file);
    // The completion runs after the sheet is dismissed, when this controller may no longer exist,
    // so it captures only a guarded pointer to the root.
    QPointer<GuestExperienceRootViewController> root = guestRootVC;
    dismiss(true, [root] {
        if (root) root->setState(GuestExperienceRootViewController::GuestState::start(GuestHomeState::reshoot), false);
    });
}

void ReshootViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    layOut();
}

bool ReshootViewController::eventFilter(QObject* watched, QEvent* event) {
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) layOut();
    // Releasing the left button on a tile counts as the pick. Returning true ends the event here,
    // so the tile itself doesn't receive it.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (std::size_t i = 0; i < cells_.size(); ++i)
            if (cells_[i] == watched && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                didSelectItem(int(i));
                return true;
            }
    }
    return ViewController::eventFilter(watched, event);
}

// The steps depend on each other: the close button's left edge limits the heading's width, the
// wrapped heading's height sets the top of the grid, and the grid's height limits the tiles. With
// a view 600 wide and a button 45 wide, the button starts at 535 and the heading gets 535 - 8 - 8
// = 519.
void ReshootViewController::layOut() {
    if (!isViewLoaded()) return;
    QWidget* v = view();
    const int w = v->width();
    const int h = v->height();
    if (closeButton) {
        const QSize s = closeButton->sizeHint().isValid() ? closeButton->sizeHint() : QSize(45, 45);
        closeButton->setGeometry(w - 20 - s.width(), 20, s.width(), s.height());
    }
    if (headingLabel) {
        const int top = isPad() ? 30 : 20;
        const int right = closeButton ? closeButton->geometry().left() - 8 : w - 8;
        const int labelWidth = std::max(0, right - 8);
        headingLabel->setGeometry(8, top, labelWidth, headingLabel->heightForWidth(labelWidth));
    }
    if (collectionView) {
        // QRect::bottom() is the last row inside the rectangle, hence the added 1.
        const int top = (headingLabel ? headingLabel->geometry().bottom() + 1 : 0) + (isPad() ? 40 : 20);
        collectionView->setGeometry(0, top, w, std::max(0, h - top));
    }
    layOutTiles();
}

// Tiles are square, as wide as half the free width but never taller than the visible grid. On a
// view 400 wide with 20 at each side and 20 between, the side is (400 - 40 - 20) / 2 = 170, so the
// columns start at 20 and 210. In a grid 150 high the side drops to 150 - 10 = 140.
void ReshootViewController::layOutTiles() {
    if (!collectionView) return;
    const QMargins inset = contentInset();
    const double gridHeight = collectionView->viewport()->height();
    const double byHeight = gridHeight - inset.top() - inset.bottom();
    const double byWidth = std::floor((view()->width() - inset.left() - inset.right() - flowLayout.minimumInteritemSpacing) * 0.5);
    const double side = std::max(0.0, std::min(byHeight, byWidth));
    flowLayout.itemSize = QSizeF(side, side);
    const int s = int(side);
    int bottom = inset.top();
    for (int i = 0; i < numberOfItems(); ++i) {
        ImageCell* c = cell(i);
        if (!c) continue;
        const int row = i / 2;
        const int column = i % 2;
        const int x = inset.left() + column * int(side + flowLayout.minimumInteritemSpacing);
        const int y = inset.top() + row * int(side + flowLayout.minimumLineSpacing);
        c->setGeometry(x, y, s, s);
        c->height = s;
        bottom = y + s;
    }
    // Items run row by row, so the last tile placed is also the lowest and fixes the content
    // height. With no files only the insets remain.
    collectionView->widget()->resize(collectionView->viewport()->width(), bottom + inset.bottom());
}

}  // namespace tolva
