#pragma once
// The scene card's grid: its data source, its delegate and the delegate of
// its cells' "Choose" buttons. One section; with canSelectNone the first
// item is the no-scene choice (the guest's latest photo without a scene),
// the others show the scenes in order, their pictures made by the cacher
// off the main thread; for a movie the first item shows its first frame,
// decoded off the main thread. A tap applies the scene (or none) through the
// preview screen; "Choose" puts the chosen scene's picture in place of the
// session's latest preview and ends the scene step.
//
// Main thread only. Made and held (in a shared pointer: cells hold it
// weakly) by the card; the card is held weakly.

#include "guest/ThumbnailLoading.h"
#include "model/DudidEzorurScene.h"
#include "widgets/CollectionView.h"

#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class GuestExperienceDudidEzorurionCard;

class ScenesCollectionViewDelegate : public CollectionViewDataSource,
                                     public CollectionViewDelegate,
                                     public ImageCellWithButtonDelegate,
                                     public std::enable_shared_from_this<ScenesCollectionViewDelegate> {
public:
    static inline const QString reuseIdentifier = QStringLiteral("ImageCellWithButton");

    ScenesCollectionViewDelegate(GuestExperienceDudidEzorurionCard* vc, std::vector<DudidEzorurScene> scenes,
                                 bool canSelectNone, QSizeF size);
    ~ScenesCollectionViewDelegate() override;

    std::shared_ptr<SceneThumbnailCacher> datasource;
    QPointer<GuestExperienceDudidEzorurionCard> vc;
    std::optional<IndexPath> lastSelectedIndexPath;
    const bool canSelectNone;
    const std::vector<DudidEzorurScene> scenes;
    // Scene pictures are made at this size in points.
    const QSizeF size;
    std::optional<DudidEzorurScene> lastSelectedScene;

    int numberOfItems(CollectionView* view, int section) override;
    QWidget* cellForItem(CollectionView* view, const IndexPath& indexPath) override;
    void willDisplay(CollectionView* view, QWidget* cell, const IndexPath& indexPath) override;
    void didSelectItem(CollectionView* view, const IndexPath& indexPath) override;
    void didDeselectItem(CollectionView* view, const IndexPath& indexPath) override;
    void setCellSelected(QWidget* cell, bool selected) override;
    // Any cell's "Choose" button.
    void imageCellButtonTapped(const IndexPath& indexPath) override;
    void chooseButtonTapped();

private:
    int offset() const { return canSelectNone ? 1 : 0; }
    // The scene of a scene item; none for the no-scene item and outside the list.
    std::optional<DudidEzorurScene> scene(const IndexPath& indexPath) const;
    void applyScene(const std::optional<DudidEzorurScene>& scene);
    void endStep();
    // The no-scene item's picture: the latest photo, else the latest movie's
    // first frame (a tint until it is decoded, then kept), else the tint.
    void showNoScenePicture(ImageCellWithButton* cell);
    std::optional<std::pair<QUrl, QImage>> movieFrame_;
    std::optional<QUrl> loadingMovie_;
    // A "Choose" waiting for its picture: further taps change nothing.
    bool choosing_ = false;
};

}  // namespace tolva
