#pragma once
// A collection of cells: horizontally scrolling rows of equal cells (items
// fill each column top to bottom), or
// a vertically scrolling flow of rows (equal cells, or cells sized by the
// delegate). Cells are made by a registered factory and reused by their
// identifier, only the items in view are laid out (the data source is asked
// again when an item comes back into view), one selected item at a time, a
// content inset around the content.

#include "widgets/ImageCells.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QMargins>
#include <QSizeF>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tolva {

class CollectionView;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfItems(CollectionView* view, int section) = 0;
    // A cell from dequeueReusableCell(), filled for the index path.
    virtual QWidget* cellForItem(CollectionView* view, const IndexPath& indexPath) = 0;
};

class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual void willDisplay(CollectionView*, QWidget* /*cell*/, const IndexPath&) {}
    virtual void didSelectItem(CollectionView*, const IndexPath&) {}
    virtual void didDeselectItem(CollectionView*, const IndexPath&) {}
    // Shows the cell's selection state.
    virtual void setCellSelected(QWidget* /*cell*/, bool /*selected*/) {}
    // The size of a self-sized item (layouts with automaticItemSize); none:
    // the layout's item size.
    virtual std::optional<QSizeF> sizeForItem(CollectionView*, const IndexPath&) { return std::nullopt; }
};

struct FlowLayout {
    enum class ScrollDirection { horizontal, vertical };
    double minimumInteritemSpacing = 10;
    double minimumLineSpacing = 10;
    QSizeF itemSize{50, 50};
    // Horizontal: items fill each column top to bottom, `rows` to a column.
    int rows = 1;
    ScrollDirection scrollDirection = ScrollDirection::horizontal;
    // Vertical flows: each item's size comes from the delegate.
    bool automaticItemSize = false;
};

class CollectionView : public QAbstractScrollArea {
    Q_OBJECT
public:
    CollectionView(const FlowLayout& layout, QWidget* parent = nullptr);
    ~CollectionView() override;

    const FlowLayout& flowLayout() const { return layout_; }
    // A new item size; the cells are laid out again.
    void setItemSize(const QSizeF& size);
    void registerCell(const QString& identifier, std::function<QWidget*(QWidget* parent)> factory);
    // A pooled cell of the identifier, or a new one; none when not registered.
    QWidget* dequeueReusableCell(const QString& identifier, const IndexPath& indexPath);
    // Whether the last dequeued cell came from the pool.
    bool lastDequeueWasReuse() const { return lastDequeueWasReuse_; }

    CollectionViewDataSource* dataSource = nullptr;
    CollectionViewDelegate* delegate = nullptr;
    bool allowsSelection = true;
    bool allowsMultipleSelection = false;
    bool delaysContentTouches = true;
    // Off: taps select nothing and reach no cell.
    void setUserInteractionEnabled(bool enabled);
    bool isUserInteractionEnabled() const { return interaction_; }

    void setContentInset(const QMargins& inset);
    QMargins contentInset() const { return inset_; }
    void reloadData();

    // The cell shown for the item; none when it is out of view.
    QWidget* cellForItem(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForSelectedItem() const { return selected_; }
    // Selects without telling the delegate.
    void selectItem(const IndexPath& indexPath, bool animated, bool scroll);
    // Deselects without telling the delegate.
    void deselectItem(const IndexPath& indexPath, bool animated);
    // The item's rectangle in content coordinates.
    QRect frameForItem(int item) const;
    // The scroll position along the scrolling direction.
    int contentOffset() const;
    void setContentOffset(int offset);
    // The item under a point of the viewport; none between items.
    std::optional<int> itemAt(const QPoint& viewportPoint) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutCells();
    bool isVertical() const { return layout_.scrollDirection == FlowLayout::ScrollDirection::vertical; }
    // The frames of a vertical flow, rows filled left to right.
    void computeFlowFrames();
    QPoint offsetPoint() const;
    void recycle(int item);
    void userSelect(int item);
    int itemCount() const;

    FlowLayout layout_;
    QMargins inset_;
    QHash<QString, std::function<QWidget*(QWidget*)>> factories_;
    QHash<QString, std::vector<QWidget*>> pool_;
    std::map<int, QWidget*> visible_;
    std::optional<IndexPath> selected_;
    std::optional<int> count_;
    std::vector<QRect> flowFrames_;
    bool lastDequeueWasReuse_ = false;
    bool laying_ = false;
    bool interaction_ = true;
};

}  // namespace tolva
