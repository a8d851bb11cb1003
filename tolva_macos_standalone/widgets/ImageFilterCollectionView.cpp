/*
 * Acts as data source and delegate of a CollectionView whose cells show one shrunken sample
 * picture, each under a different look. cellForItem only labels a cell; willDisplay then renders
 * its picture on a background queue and sets it on the main queue. The index path stored in the
 * cell ties the two steps together, so a result for a cell that has moved to another item is
 * dropped. With the guest cell shown, item 0 is that cell and the looks shift by one. Choices go
 * out through a weak delegate, whose current look is selected again when the strip gets a parent.
 */
#include "widgets/ImageFilterCollectionView.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WLog.h"
#include "widgets/GuestChoosesCell.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tolva {
namespace {

const QString imageCellIdentifier = QStringLiteral("ImageCell");
const QString guestCellIdentifier = QStringLiteral("GuestChoosesCell");
const QString plainCellIdentifier = QStringLiteral("plain");
constexpr int insetTop = 0;
constexpr int insetBottom = 10;

}  // namespace

// Hands the look cells' button presses to the picker while it exists.
class ImageFilterCollectionView::ButtonRelay : public ImageCellWithButtonDelegate {
public:
    explicit ButtonRelay(ImageFilterCollectionView* owner) : owner_(owner) {}
    // Looks the delegate up at the moment of the press, so a press after the strip or its host is
    // gone does nothing.
    void imageCellButtonTapped(const IndexPath&) override {
        if (!owner_) return;
        if (auto d = owner_->delegate.lock()) d->filterCellButtonPressed();
    }

private:
    QPointer<ImageFilterCollectionView> owner_;
};

ImageFilterCollectionView::ImageFilterCollectionView(const QImage& sample,
                                                     std::weak_ptr<ImageFilterCollectionViewDelegate> delegate_,
                                                     bool showGuestCell, double height_, QWidget* parent)
    : QWidget(parent), showGuestCanChooseCell(showGuestCell), delegate(std::move(delegate_)), height(height_),
      buttonRelay_(std::make_shared<ButtonRelay>(this)) {
    for (const auto type : ImageFilter::allCases())
        if (!(showGuestCanChooseCell && type == ImageFilter::FilterType::none)) filters_.push_back(type);
    // Orders the looks by enum value. Index paths are turned into positions in this list, so
    // changing it later would need a reload of the strip.
    std::stable_sort(filters_.begin(), filters_.end(),
                     [](ImageFilter::FilterType a, ImageFilter::FilterType b) { return a < b; });

    flowLayout.minimumInteritemSpacing = 12;
    flowLayout.minimumLineSpacing = 12;
    flowLayout.itemSize = QSizeF(height, height);
    auto* strip = new CollectionView(flowLayout, this);
    collectionView = strip;
    // Must be set before reloadData() below, because willDisplay renders from `image` and does
    // nothing while it is null.
    image = thumbnailImage(sample);

    strip->delaysContentTouches = false;
    strip->setStyleSheet(QStringLiteral("background: transparent;"));
    strip->viewport()->setAutoFillBackground(false);
    strip->allowsSelection = true;
    strip->allowsMultipleSelection = false;
    const QRect cellFrame(0, 0, int(std::lround(height)), int(std::lround(height)));
    // Both cell kinds are registered under one identifier, so cellForItem asks for the same one in
    // either case and tells the kinds apart by cast.
    if (showGuestCanChooseCell)
        strip->registerCell(imageCellIdentifier,
                            [cellFrame](QWidget* p) { return new ImageCellWithSelection(cellFrame, p); });
    else
        strip->registerCell(imageCellIdentifier,
                            [cellFrame](QWidget* p) { return new ImageCellWithButton(cellFrame, p); });
    strip->registerCell(guestCellIdentifier, [](QWidget* p) { return new GuestChoosesCell(p); });
    strip->registerCell(plainCellIdentifier, [](QWidget* p) { return new QWidget(p); });
    const int side = platform::ui::ScreenMetrics::isPad() ? 40 : 20;
    strip->setContentInset(QMargins(side, insetTop, side, insetBottom));
    strip->dataSource = this;
    strip->delegate = this;

    // Leaves exactly one cell's height between the insets: a height of 100 gives 100 + 0 + 10 =
    // 110.
    setFixedHeight(int(std::lround(height)) + insetTop + insetBottom);
    strip->setGeometry(rect());
    strip->reloadData();

    // Made without a parent, because having one is what marks the veil as shown in setEnabled and
    // resizeEvent. While it has none, the destructor has to delete it; otherwise it goes with its
    // parent. The alpha of 179 out of 255 is about 70 % white.
    disabledWhiteView = new QWidget(nullptr);
    disabledWhiteView->setObjectName("disabledWhiteView");
    disabledWhiteView->setAttribute(Qt::WA_StyledBackground, true);
    disabledWhiteView->setStyleSheet(
        QStringLiteral("#disabledWhiteView { background-color: rgba(255, 255, 255, 179); }"));
}

ImageFilterCollectionView::~ImageFilterCollectionView() {
    // The strip is a child widget and is destroyed only in ~QWidget, after the data source and
    // delegate parts of this object are gone, so it is cut off from them first.
    if (collectionView) {
        collectionView->dataSource = nullptr;
        collectionView->delegate = nullptr;
    }
    if (disabledWhiteView && !disabledWhiteView->parent()) delete disabledWhiteView;
}

// Covers a square of device pixels and lets the rest fall outside: with height 100 at scale 2 the
// side is 200, and a 600 x 400 sample is drawn at 300 x 200, losing 100 pixels of width. The looks
// are then rendered from this small square. A null sample or a side of 0 or less returns the
// sample unchanged.
QImage ImageFilterCollectionView::thumbnailImage(const QImage& from) const {
    const int side = int(std::lround(height * platform::ui::ScreenMetrics::scale()));
    if (from.isNull() || side <= 0) return from;
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its memory cannot be allocated; the sample is then used at its own size.
    if (out.isNull()) return from;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(platform::ui::placeContent(QSizeF(from.size()), QRectF(0, 0, side, side),
                                           platform::ui::ContentMode::aspectFill),
                from);
    return out;
}

void ImageFilterCollectionView::setSample(const QImage& sample) {
    image = thumbnailImage(sample);
    if (!collectionView) return;
    // Runs willDisplay again for cells that have an index path and are not hidden in the strip.
    // Other cells pick up the new `image` the next time willDisplay runs for them.
    for (auto* cell : collectionView->findChildren<CellWithImageview*>())
        if (cell->indexPath && cell->isVisibleTo(collectionView)) willDisplay(collectionView, cell, *cell->indexPath);
}

std::optional<ImageFilter::FilterType> ImageFilterCollectionView::filterType(const IndexPath& indexPath) const {
    if (indexPath.size() != 2) return std::nullopt;
    // With the guest cell, item 0 becomes position -1 and so has no look, while item 1 becomes
    // position 0, the first look.
    const int position = showGuestCanChooseCell ? indexPath[1] - 1 : indexPath[1];
    if (position < 0 || position >= int(filters_.size())) return std::nullopt;
    return filters_[size_t(position)];
}

int ImageFilterCollectionView::numberOfItems(CollectionView*, int) {
    return int(filters_.size()) + (showGuestCanChooseCell ? 1 : 0);
}

QWidget* ImageFilterCollectionView::plainCell(CollectionView* view) {
    return view->dequeueReusableCell(plainCellIdentifier, {});
}

QWidget* ImageFilterCollectionView::cellForItem(CollectionView* view, const IndexPath& indexPath) {
    if (showGuestCanChooseCell && indexPath.value(1) == 0) {
        QWidget* dequeued = view->dequeueReusableCell(guestCellIdentifier, indexPath);
        auto* cell = qobject_cast<GuestChoosesCell*>(dequeued);
        if (!cell) return dequeued ? dequeued : plainCell(view);
        cell->setAccessibleName(guestCellIdentifier);
        return cell;
    }
    QWidget* dequeued = view->dequeueReusableCell(imageCellIdentifier, indexPath);
    auto* cell = qobject_cast<CellWithImageview*>(dequeued);
    const auto look = filterType(indexPath);
    // A widget of another kind, or an item without a look, is handed back as dequeued; plainCell
    // steps in when nothing was dequeued.
    if (!cell || !look) return dequeued ? dequeued : plainCell(view);
    // A recycled cell is reset before the values below are set, so that the reset cannot wipe
    // them.
    if (view->lastDequeueWasReuse()) {
        if (auto* withButton = qobject_cast<ImageCellWithButton*>(cell)) withButton->prepareForReuse();
        else if (auto* plain = qobject_cast<ImageCell*>(cell)) plain->prepareForReuse();
    }
    cell->setAccessibleName(rawValue(*look));
    // willDisplay compares this path with its own before and after rendering; a cell without one
    // gets no picture.
    cell->indexPath = indexPath;
    cell->imageview->cornerRadius = 10;
    if (auto* withButton = qobject_cast<ImageCellWithButton*>(cell)) withButton->delegate = buttonRelay_;
    cell->setLabelText(ImageFilter::displayName(*look));
    return cell;
}

void ImageFilterCollectionView::willDisplay(CollectionView*, QWidget* widget, const IndexPath& indexPath) {
    auto* cell = qobject_cast<CellWithImageview*>(widget);
    if (!cell || !cell->indexPath || *cell->indexPath != indexPath) return;
    const auto look = filterType(indexPath);
    if (!look || image.isNull()) return;
    platform::Image picture(image);
    QPointer<CellWithImageview> target(cell);
    // The task captures copies and a QPointer but not `this`, so it may finish after the strip is
    // gone. The cell itself is used only in the main queue block, since widgets belong to the main
    // thread.
    platform::DispatchQueue::global()->async([look = *look, picture, target, indexPath] {
        const auto filtered = ImageFilter::apply(look, picture);
        if (!filtered) return;
        const auto bitmap = filtered->render();
        if (!bitmap) return;
        platform::DispatchQueue::main()->async([target, indexPath, thumbnail = *bitmap] {
            // The cell may have been deleted or reused during rendering: a picture made for item 3
            // is dropped if the cell now stands for item 9.
            if (!target || target->indexPath != indexPath) return;
            target->imageview->contentMode = platform::ui::ContentMode::aspectFill;
            target->imageview->setImage(thumbnail);
            if (auto* withButton = qobject_cast<ImageCellWithButton*>(target.data())) {
                withButton->selectedImageview->contentMode = platform::ui::ContentMode::aspectFill;
                withButton->selectedImageview->setImage(thumbnail);
                // The picture can arrive after the selection changed, so the state is read from
                // the property that setCellSelected keeps.
                if (withButton->selectedView) {
                    const bool selected =
                        withButton->property("collectionSelected").toBool();
                    platform::ui::setAlpha(withButton->selectedView, selected ? 1 : 0);
                }
            }
        });
    });
}

void ImageFilterCollectionView::didSelectItem(CollectionView* view, const IndexPath& indexPath) {
    // Choosing the recorded item again tells the host nothing.
    if (lastSelectedIndexPath == indexPath) return;
    lastSelectedIndexPath = indexPath;
    // The guest cell reports no look, which the host reads as the guest choosing.
    const std::optional<ImageFilter::FilterType> chosen =
        showGuestCanChooseCell && indexPath.value(1) == 0 ? std::nullopt : filterType(indexPath);
    WLog(QStringLiteral("ImageFilterCollectionView: selected filter ") +
         (chosen ? rawValue(*chosen) : QStringLiteral("nil")));
    // If there is no cell of this kind at the path, the cast gives null and only the highlight is
    // skipped; the host is still told.
    if (auto* withButton = qobject_cast<ImageCellWithButton*>(view->cellForItem(indexPath)))
        if (withButton->selectedView) platform::ui::setAlpha(withButton->selectedView, 1);
    if (auto d = delegate.lock()) d->filterSelected(chosen);
}

void ImageFilterCollectionView::didDeselectItem(CollectionView* view, const IndexPath& indexPath) {
    if (auto* withButton = qobject_cast<ImageCellWithButton*>(view->cellForItem(indexPath)))
        if (withButton->selectedView) platform::ui::setAlpha(withButton->selectedView, 0);
}

void ImageFilterCollectionView::setCellSelected(QWidget* cell, bool selected) {
    // Stored for every kind of cell, because willDisplay needs the state when a late picture comes
    // in.
    cell->setProperty("collectionSelected", selected);
    if (auto* guest = qobject_cast<GuestChoosesCell*>(cell)) guest->setSelected(selected);
    else if (auto* withSelection = qobject_cast<ImageCellWithSelection*>(cell)) {
        if (withSelection->isSelected() != selected) withSelection->setSelected(selected);
    }
}

void ImageFilterCollectionView::selectCurrentFilter() {
    const auto host = delegate.lock();
    const std::optional<ImageFilter::FilterType> current = host ? host->currentFilterType() : std::nullopt;
    // Without a host or a current look the guest cell is selected, if there is one, and the host
    // is not called.
    if (!current) {
        if (showGuestCanChooseCell && collectionView) collectionView->selectItem(IndexPath{0, 0}, false, false);
        return;
    }
    const auto found = std::find(filters_.begin(), filters_.end(), *current);
    if (found != filters_.end() && collectionView) {
        // Undoes the shift made in filterType: position 2 in the list is item 3 when the guest
        // cell is shown.
        const int item = int(found - filters_.begin()) + (showGuestCanChooseCell ? 1 : 0);
        collectionView->selectItem(IndexPath{0, item}, false, false);
    }
    // A current look can only come from a host, so `host` is not null here. It is told even when
    // the list lacks that look.
    host->filterSelected(current);
}

void ImageFilterCollectionView::setEnabled(bool enabled) {
    if (!collectionView) return;
    collectionView->setUserInteractionEnabled(enabled);
    if (!enabled) {
        // A parent means the veil is already up, so disabling twice does not start a second fade.
        if (disabledWhiteView->parent()) return;
        // QWidget::setParent hides the widget, so show() has to come after it.
        disabledWhiteView->setParent(this);
        disabledWhiteView->setGeometry(collectionView->geometry());
        disabledWhiteView->raise();
        disabledWhiteView->show();
    }
    // The animation may outlast this view, hence the guarded pointer.
    QPointer<QWidget> veil(disabledWhiteView);
    platform::ui::animate(
        0.2, [veil, enabled] { if (veil) platform::ui::setAlpha(veil, enabled ? 0 : 1); },
        [veil, enabled] {
            // The veil is taken down only once it has faded out. Dropping its parent marks it as
            // not shown and returns its ownership to this class.
            if (!enabled || !veil) return;
            veil->hide();
            veil->setParent(nullptr);
        });
}

bool ImageFilterCollectionView::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    // Being taken out of a parent sends the same event, with parentWidget() null, and selects
    // nothing.
    if (e->type() == QEvent::ParentChange && parentWidget()) selectCurrentFilter();
    return handled;
}

void ImageFilterCollectionView::resizeEvent(QResizeEvent*) {
    if (collectionView) collectionView->setGeometry(rect());
    // The veil follows the strip only while it is up.
    if (disabledWhiteView->parent() == this && collectionView) disabledWhiteView->setGeometry(collectionView->geometry());
}

}  // namespace tolva
