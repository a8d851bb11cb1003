/*
 * Lays out cells by hand inside a scroll area's viewport: the scroll bars only supply an offset,
 * and layoutCells places child widgets at their content frame minus that offset. Reloading,
 * resizing, scrolling and changes of inset or item size end in layoutCells, which does nothing
 * until a first reloadData has set the count. It recycles cells that left the view and asks the
 * data source for those coming in, which can take pooled ones through dequeueReusableCell.
 * Selection is kept as an index path, so it outlives the cell that shows it.
 */
#include "widgets/CollectionView.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace tolva {
namespace {
const char* const reuseIdentifierProperty = "reuseIdentifier";
}

CollectionView::CollectionView(const FlowLayout& layout, QWidget* parent)
    : QAbstractScrollArea(parent), layout_(layout) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

void CollectionView::setItemSize(const QSizeF& size) {
    layout_.itemSize = size;
    layoutCells();
}

CollectionView::~CollectionView() = default;

void CollectionView::registerCell(const QString& identifier, std::function<QWidget*(QWidget*)> factory) {
    factories_.insert(identifier, std::move(factory));
}

// Takes the most recently pooled cell of the identifier, else builds one with the factory as a
// child of the viewport. New cells are tagged with the identifier because recycle reads that tag
// to pick the pool. A pooled cell comes back as its former item left it, so the data source has to
// fill it anew.
QWidget* CollectionView::dequeueReusableCell(const QString& identifier, const IndexPath&) {
    auto& pooled = pool_[identifier];
    lastDequeueWasReuse_ = !pooled.empty();
    if (!pooled.empty()) {
        QWidget* cell = pooled.back();
        pooled.pop_back();
        return cell;
    }
    const auto factory = factories_.value(identifier);
    if (!factory) return nullptr;
    QWidget* cell = factory(viewport());
    if (cell) cell->setProperty(reuseIdentifierProperty, identifier);
    return cell;
}

void CollectionView::setContentInset(const QMargins& inset) {
    inset_ = inset;
    layoutCells();
}

int CollectionView::itemCount() const { return count_.value_or(0); }

// Recycles every shown cell first, so layoutCells asks the data source again for each item in
// view. The selected index path is kept, and a negative item count is taken as 0.
void CollectionView::reloadData() {
    for (auto it = visible_.begin(); it != visible_.end();) {
        const int item = it->first;
        // Step on before recycle erases the entry, since the erase invalidates an iterator to it.
        ++it;
        recycle(item);
    }
    count_ = dataSource ? std::max(0, dataSource->numberOfItems(this, 0)) : 0;
    layoutCells();
}

// Works out horizontal frames from the index alone, but reads vertical ones from the last
// computeFlowFrames. Division gives the column and the remainder the row: with 2 rows, 50 by 50
// cells, spacings of 10 and no inset, item 5 is in column 2, row 1, at (120, 60).
QRect CollectionView::frameForItem(int item) const {
    if (isVertical()) return item >= 0 && size_t(item) < flowFrames_.size() ? flowFrames_[size_t(item)] : QRect();
    const int rows = std::max(1, layout_.rows);
    const double x = inset_.left() + (item / rows) * (layout_.itemSize.width() + layout_.minimumInteritemSpacing);
    const double y = inset_.top() + (item % rows) * (layout_.itemSize.height() + layout_.minimumLineSpacing);
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(layout_.itemSize.width())),
                 int(std::lround(layout_.itemSize.height())));
}

int CollectionView::contentOffset() const {
    return isVertical() ? verticalScrollBar()->value() : horizontalScrollBar()->value();
}

void CollectionView::setContentOffset(int offset) {
    (isVertical() ? verticalScrollBar() : horizontalScrollBar())->setValue(offset);
    // The scroll bar reports only a changed value, so this call covers an offset that stays the
    // same after clamping.
    layoutCells();
}

QPoint CollectionView::offsetPoint() const {
    return isVertical() ? QPoint(0, contentOffset()) : QPoint(contentOffset(), 0);
}

std::optional<int> CollectionView::itemAt(const QPoint& p) const {
    const QPoint content = p + offsetPoint();
    for (int item = 0; item < itemCount(); ++item)
        if (frameForItem(item).contains(content)) return item;
    return std::nullopt;
}

QWidget* CollectionView::cellForItem(const IndexPath& indexPath) const {
    if (indexPath.size() != 2 || indexPath[0] != 0) return nullptr;
    const auto it = visible_.find(indexPath[1]);
    return it == visible_.end() ? nullptr : it->second;
}

void CollectionView::selectItem(const IndexPath& indexPath, bool, bool) {
    if (!allowsSelection || indexPath.size() != 2) return;
    if (selected_ && *selected_ != indexPath)
        if (QWidget* old = cellForItem(*selected_); old && delegate) delegate->setCellSelected(old, false);
    selected_ = indexPath;
    if (QWidget* cell = cellForItem(indexPath); cell && delegate) delegate->setCellSelected(cell, true);
}

void CollectionView::deselectItem(const IndexPath& indexPath, bool) {
    if (selected_ != indexPath) return;
    selected_.reset();
    if (QWidget* cell = cellForItem(indexPath); cell && delegate) delegate->setCellSelected(cell, false);
}

// Handles a click and, unlike selectItem, reports it through didDeselectItem and didSelectItem.
// The old selection is cleared before didDeselectItem, so a delegate that asks for the selected
// item there gets none. Clicking the selected item again sends didSelectItem once more.
void CollectionView::userSelect(int item) {
    const IndexPath path{0, item};
    if (!allowsSelection) return;
    if (selected_ && *selected_ != path) {
        const IndexPath old = *selected_;
        if (QWidget* cell = cellForItem(old); cell && delegate) delegate->setCellSelected(cell, false);
        selected_.reset();
        if (delegate) delegate->didDeselectItem(this, old);
    }
    selected_ = path;
    if (QWidget* cell = cellForItem(path); cell && delegate) delegate->setCellSelected(cell, true);
    if (delegate) delegate->didSelectItem(this, path);
}

// Moves a cell from visible_ to its pool. It stays a hidden child of the viewport, which keeps
// owning it.
void CollectionView::recycle(int item) {
    const auto it = visible_.find(item);
    if (it == visible_.end()) return;
    QWidget* cell = it->second;
    visible_.erase(it);
    cell->hide();
    pool_[cell->property(reuseIdentifierProperty).toString()].push_back(cell);
}

void CollectionView::computeFlowFrames() {
    const int n = itemCount();
    flowFrames_.clear();
    flowFrames_.reserve(size_t(n));
    const double left = inset_.left();
    const double right = std::max(left, double(viewport()->width() - inset_.right()));
    double x = left, y = inset_.top(), rowHeight = 0;
    for (int item = 0; item < n; ++item) {
        QSizeF size = layout_.itemSize;
        if (layout_.automaticItemSize && delegate)
            size = delegate->sizeForItem(this, IndexPath{0, item}).value_or(layout_.itemSize);
        // An item at the row's start never wraps, so one wider than the view gets a row to itself
        // without an empty row before it. Half a point of slack absorbs rounding: in a width of
        // 170, cells of 50 with spacing 10 start at 0, 60 and 120, and the fourth wraps.
        if (x > left && x + size.width() > right + 0.5) {
            y += rowHeight + layout_.minimumLineSpacing;
            x = left;
            rowHeight = 0;
        }
        flowFrames_.push_back(QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(size.width())),
                                    int(std::lround(size.height()))));
        x += size.width() + layout_.minimumInteritemSpacing;
        rowHeight = std::max(rowHeight, size.height());
    }
}

void CollectionView::layoutCells() {
    // Setting a scroll bar's range can change its value, which calls scrollContentsBy and so this
    // method again; laying_ stops that nested pass.
    if (laying_ || !count_) return;
    laying_ = true;
    const int n = itemCount();
    if (isVertical()) {
        computeFlowFrames();
        int bottom = inset_.top() + inset_.bottom();
        // QRect's bottom() is the last row of pixels inside the rectangle, hence the 1 added.
        for (const QRect& f : flowFrames_) bottom = std::max(bottom, f.bottom() + 1 + inset_.bottom());
        verticalScrollBar()->setRange(0, std::max(0, bottom - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
    } else {
        // Rounds up so that a partly filled column counts: 5 items in 2 rows make 3 columns, 170
        // wide with cells of 50 and spacing 10.
        const int columns = (n + std::max(1, layout_.rows) - 1) / std::max(1, layout_.rows);
        const double w = layout_.itemSize.width(), s = layout_.minimumInteritemSpacing;
        const int contentWidth =
            int(std::ceil(inset_.left() + inset_.right() + (columns > 0 ? columns * w + (columns - 1) * s : 0)));
        horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
        horizontalScrollBar()->setPageStep(viewport()->width());
    }
    // Read only after setRange, which may have pulled the offset back into a shorter content.
    const QPoint offset = offsetPoint();
    const QRect shown(offset, QSize(viewport()->width(), std::max(1, viewport()->height())));

    // Collected first, because recycle erases from visible_ and would break the loop over it.
    std::vector<int> gone;
    for (const auto& [item, cell] : visible_)
        if (item >= n || !frameForItem(item).intersects(shown)) gone.push_back(item);
    for (int item : gone) recycle(item);

    for (int item = 0; item < n; ++item) {
        const QRect frame = frameForItem(item);
        if (!frame.intersects(shown)) continue;
        QWidget* cell = nullptr;
        if (const auto it = visible_.find(item); it != visible_.end()) {
            cell = it->second;
        } else if (dataSource) {
            cell = dataSource->cellForItem(this, IndexPath{0, item});
            if (!cell) continue;
            if (cell->parentWidget() != viewport()) cell->setParent(viewport());
            if (!cell->property(reuseIdentifierProperty).isValid())
                cell->setProperty(reuseIdentifierProperty, QStringLiteral("plain"));
            visible_[item] = cell;
            if (delegate) {
                // Set for both states, since a reused cell may still show the selection of its
                // former item.
                delegate->setCellSelected(cell, selected_ == IndexPath({0, item}));
                delegate->willDisplay(this, cell, IndexPath{0, item});
            }
        }
        // Done for cells already shown too; this is what moves them when the view scrolls.
        cell->setGeometry(frame.translated(-offset));
        cell->show();
    }
    laying_ = false;
}

void CollectionView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutCells();
}

void CollectionView::scrollContentsBy(int, int) { layoutCells(); }

void CollectionView::setUserInteractionEnabled(bool enabled) {
    interaction_ = enabled;
    viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

// Accepting the press keeps it from passing to the parent, so the matching release arrives here
// and can select.
void CollectionView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CollectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (!interaction_ || event->button() != Qt::LeftButton) return;
    if (const auto item = itemAt(event->position().toPoint())) userSelect(*item);
}

}  // namespace tolva
