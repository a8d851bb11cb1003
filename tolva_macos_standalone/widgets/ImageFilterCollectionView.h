#pragma once
// The strip of look thumbnails a look is chosen from: the host's sample image
// rendered with each look, captioned with the look's name, in look order;
// optionally a "Guest can choose" cell first (then without the look `none`).
// Tells its host which look was chosen, asks it which look is current, and
// can be disabled under a white veil.

#include "imaging/ImageFilter.h"
#include "widgets/CollectionView.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class ImageFilterCollectionViewDelegate {
public:
    virtual ~ImageFilterCollectionViewDelegate() = default;
    // Absent: the guest chooses.
    virtual void filterSelected(std::optional<ImageFilter::FilterType> filter) = 0;
    virtual void filterCellButtonPressed() = 0;
    virtual std::optional<ImageFilter::FilterType> currentFilterType() const = 0;
};

class ImageFilterCollectionView : public QWidget, private CollectionViewDataSource, private CollectionViewDelegate {
    Q_OBJECT
public:
    ImageFilterCollectionView(const QImage& image, std::weak_ptr<ImageFilterCollectionViewDelegate> delegate,
                              bool showGuestCanChooseCell, double height, QWidget* parent = nullptr);
    ~ImageFilterCollectionView() override;

    bool showGuestCanChooseCell = false;
    QPointer<CollectionView> collectionView;
    FlowLayout flowLayout;
    std::weak_ptr<ImageFilterCollectionViewDelegate> delegate;
    std::optional<IndexPath> lastSelectedIndexPath;
    QImage image;
    double height = 0;
    QWidget* disabledWhiteView = nullptr;

    // Aspect-filled into a square of `height` points at the screen's scale.
    QImage thumbnailImage(const QImage& from) const;
    // A picture that came after the strip (a movie's frame): the cells in
    // view show it in their looks.
    void setSample(const QImage& sample);
    // The look shown at the index path; none outside the list.
    std::optional<ImageFilter::FilterType> filterType(const IndexPath& indexPath) const;
    // The listed looks in look order.
    const std::vector<ImageFilter::FilterType>& sortedFilters() const { return filters_; }
    // Takes touches or shows the veil over the strip (QWidget's own enabled
    // state is left alone).
    void setEnabled(bool enabled);
    void selectCurrentFilter();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int numberOfItems(CollectionView* view, int section) override;
    QWidget* cellForItem(CollectionView* view, const IndexPath& indexPath) override;
    void willDisplay(CollectionView* view, QWidget* cell, const IndexPath& indexPath) override;
    void didSelectItem(CollectionView* view, const IndexPath& indexPath) override;
    void didDeselectItem(CollectionView* view, const IndexPath& indexPath) override;
    void setCellSelected(QWidget* cell, bool selected) override;
    QWidget* plainCell(CollectionView* view);

    class ButtonRelay;
    std::shared_ptr<ButtonRelay> buttonRelay_;
    std::vector<ImageFilter::FilterType> filters_;
};

}  // namespace tolva
