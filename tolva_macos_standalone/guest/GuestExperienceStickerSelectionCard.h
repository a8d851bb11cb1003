#pragma once
// The preview screen's sticker card: the event's stickers as a sideways
// scrolling grid of thumbnails under "Add some stickers", beside a "Next"
// button. A tapped thumbnail places one more sticker on the preview. "Next"
// and the close button bake the placed stickers into the guest session as
// photo layers, have the collage rendered again, then move on ("Next": the
// preview's next step; close: back to the card behind). Main thread only.

#include "widgets/CardContainerViewController.h"
#include "guest/ThumbnailLoading.h"
#include "model/PhotoLayer.h"
#include "model/Sticker.h"
#include "platform/ui/ViewController.h"
#include "widgets/CollectionView.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace tolva {

class GuestExperiencePreviewViewController;
class RoundShadowCloseButton;

class GuestExperienceStickerSelectionCard : public platform::ui::ViewController,
                                            public CaresAboutCardAnimations,
                                            public CardDeclaresItHasNoKeyboardMovement,
                                            public CollectionViewDataSource,
                                            public CollectionViewDelegate {
    Q_OBJECT
public:
    GuestExperienceStickerSelectionCard(std::vector<Sticker> stickers, CardContainerViewController* cardContainer,
                                        GuestExperiencePreviewViewController* previewVC);
    ~GuestExperienceStickerSelectionCard() override;
    QString typeName() const override { return QStringLiteral("GuestExperienceStickerSelectionCard"); }

    QPointer<GuestExperiencePreviewViewController> previewVC;
    QPointer<CardContainerViewController> cardContainer;
    FlowLayout flowLayout;
    QPointer<CollectionView> collectionView;
    QPointer<QWidget> shareButton;
    QPointer<QLabel> topLabel;
    QPointer<QWidget> underLabelContainerView;
    QPointer<RoundShadowCloseButton> closeButton;
    bool hasNoKeyboardMovement() const override { return true; }
    const std::shared_ptr<StickerThumbnailCacher> datasource;

    // Bakes the placed stickers into the current session, then runs the
    // completion; without a session, template or preview screen the
    // stickers step is reported done instead.
    void applyStickers(std::function<void()> completion);

    // Rows of the grid for `count` stickers, and the side of its squares.
    static int rows(int count);
    static QSizeF itemSize(double gridAreaHeight, int count, double insetTop, double insetBottom, double lineSpacing);
    QSizeF itemSize() const;
    // The photo layers of the placed sticker views (names "sticker-0", ...).
    static std::vector<PhotoLayer> layersFor(const std::vector<QPointer<QWidget>>& stickerViews);

    void cardAnimatingFromBehind() override;
    void cardAnimatingToBehind() override;

    int numberOfItems(CollectionView* view, int section) override;
    QWidget* cellForItem(CollectionView* view, const IndexPath& indexPath) override;
    void willDisplay(CollectionView* view, QWidget* cell, const IndexPath& indexPath) override;
    void didSelectItem(CollectionView* view, const IndexPath& indexPath) override;
    // Fills the thumbnail cache for items about to come into view.
    void prefetchItems(const std::vector<IndexPath>& indexPaths);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void makeGrid();
    bool behindCardAllowsClose() const;
    void reportStepDone();
    bool rebuildingGrid_ = false;
    bool baking_ = false;
};

}  // namespace tolva
