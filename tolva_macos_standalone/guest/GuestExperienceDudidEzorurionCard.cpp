/*
 * Shows a strip of scene pictures at the bottom of the card and drives the guest's choice from it.
 * The delegate object is built once from the template's scenes that have a local file, and serves
 * the strip as both data source and delegate. Loading the view wires the strip, heading and close
 * button and fills the strip; appearing then selects item 0 and passes that choice to the
 * delegate. Geometry is recomputed on each layout pass from the view's current size.
 */
#include "guest/GuestExperienceDudidEzorurionCard.h"

#include "guest/GuestExperiencePreviewViewController.h"
#include "guestsession/GuestSession.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/CollectionView.h"
#include "widgets/RoundShadowCloseButton.h"

#include <cmath>

namespace tolva {

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }
constexpr int closeSize = 45;
// Counted in both the strip's content inset and its fixed height, so the two must change together:
// a 120-high cell gives a 130-high strip.
constexpr int gridBottomInset = 10;

}  // namespace

GuestExperienceDudidEzorurionCard::GuestExperienceDudidEzorurionCard(Template t, CardContainerViewController* container,
                                                                     GuestExperiencePreviewViewController* preview)
    : previewVC(preview), cardContainer(container), sessionTemplate(std::move(t)) {}

// The strip gets plain pointers from the shared delegate, which share no ownership. They are
// cleared here because the delegate member may go before the strip does.
GuestExperienceDudidEzorurionCard::~GuestExperienceDudidEzorurionCard() {
    if (collectionView) {
        collectionView->dataSource = nullptr;
        collectionView->delegate = nullptr;
    }
}

double GuestExperienceDudidEzorurionCard::baseLength() { return isPad() ? 220 : 120; }

// Keeps the first preview's proportions when it is portrait or square. With a base of 120, a
// 600x800 preview gives round(120 * 600 / 800) = 90 by 120, while an 800x600 one gives 120 by 120.
QSize GuestExperienceDudidEzorurionCard::cellSize() {
    const double base = baseLength();
    QSize first;
    if (const auto session = Current::guestSession()) {
        // The hold covers only the reading of the preview list; the size is copied out and the
        // arithmetic runs after release.
        auto held = session->hold();
        if (!session->previews.isEmpty()) first = session->previews.first().first.size();
    }
    // The size is empty without a session, a preview or a valid picture; testing that first also
    // keeps a zero height out of the division.
    if (!first.isEmpty() && first.width() <= first.height())
        return QSize(int(std::lround(base * first.width() / first.height())), int(std::lround(base)));
    return QSize(int(base), int(base));
}

// The scene list and sizes are fixed on the first call, so a scene whose file arrives later does
// not join this card's grid.
const std::shared_ptr<ScenesCollectionViewDelegate>& GuestExperienceDudidEzorurionCard::scenesCollectionViewDelegate() {
    if (scenesCollectionViewDelegate_) return scenesCollectionViewDelegate_;
    // Only scenes whose picture is on this machine, in the template's order.
    std::vector<DudidEzorurScene> kept;
    for (const DudidEzorurScene& scene : sessionTemplate.scenes())
        if (LocalAssetSeam::localUrl(scene.storagePath)) kept.push_back(scene);
    // An unset flag counts as not forced, which leaves the no-scene choice available.
    const bool canSelectNone = !sessionTemplate.dudidEzorurionForced.value_or(false);
    const QSize cell = cellSize();
    // Pictures are requested at one and a half times the cell: a 90x120 cell asks for 135x180.
    const QSizeF pictureSize(std::round(1.5 * cell.width()), std::round(1.5 * cell.height()));
    scenesCollectionViewDelegate_ = std::make_shared<ScenesCollectionViewDelegate>(this, std::move(kept), canSelectNone, pictureSize);
    return scenesCollectionViewDelegate_;
}

void GuestExperienceDudidEzorurionCard::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("sceneCard"));
    v->setStyleSheet(QStringLiteral("#sceneCard { background: white; }"));
    const auto& grid = scenesCollectionViewDelegate();
    WLog(QStringLiteral("ScenesCollectionViewDelegate setup()"));
    grid->datasource = SceneThumbnailCacher::make(grid->scenes, makeSceneLoadBlock(grid->size));

    const QSize cell = cellSize();
    const double base = baseLength();
    FlowLayout layout;
    layout.minimumInteritemSpacing = isPad() ? 30 : 20;
    layout.minimumLineSpacing = layout.minimumInteritemSpacing;
    // An item is never narrower than the base length, even for a portrait cell: a 90x120 cell
    // still sits in a 120x120 item.
    layout.itemSize = QSizeF(std::max<double>(cell.width(), base), cell.height());
    auto* strip = new CollectionView(layout, v);
    strip->setObjectName(QStringLiteral("scenesCollectionView"));
    strip->delaysContentTouches = false;
    strip->setStyleSheet(QStringLiteral("background: white;"));
    strip->allowsSelection = true;
    strip->allowsMultipleSelection = false;
    const QRect cellFrame(QPoint(0, 0), layout.itemSize.toSize());
    strip->registerCell(ScenesCollectionViewDelegate::reuseIdentifier,
                        [cellFrame](QWidget* parent) { return new ImageCellWithButton(cellFrame, parent); });
    const int side = isPad() ? 40 : 20;
    strip->setContentInset(QMargins(side, 0, side, gridBottomInset));
    strip->dataSource = grid.get();
    strip->delegate = grid.get();
    strip->setFixedHeight(cell.height() + gridBottomInset);
    collectionView = strip;

    topLabel = makeSelectionCardHeading(QStringLiteral("Choose a scene"), v);

    auto* close = RoundShadowCloseButton::makeCloseButton(false, closeSize, v);
    close->setObjectName(QStringLiteral("closeButton"));
    // The button's handler holds the card weakly, since it may run when the card or its container
    // is gone.
    QPointer<GuestExperienceDudidEzorurionCard> self(this);
    close->button()->onTouchUpInside = [self](UIClosureButton* button) {
        // Disabled before the pop, so that a second tap cannot pop another card.
        button->setEnabled(false);
        if (self && self->cardContainer) self->cardContainer->popCard();
    };
    // Starts invisible; the rule run in viewDidAppear decides whether it shows.
    setCloseButtonAlpha(close, 0);
    closeButton = close;

    layOut();
    strip->reloadData();
}

void GuestExperienceDudidEzorurionCard::viewDidLayoutSubviews() { layOut(); }

void GuestExperienceDudidEzorurionCard::layOut() {
    if (!isViewLoaded() || !collectionView) return;
    QWidget* v = view();
    // Everything is placed upwards from this edge. On a pad with an 800-high view and a bottom
    // inset of 20, it is 800 - 20 - 8 = 772, so a 230-high strip starts at 542.
    const int bottom = v->height() - platform::ui::ScreenMetrics::safeAreaInsets().bottom() - (isPad() ? 8 : 0);
    const int height = collectionView->height();
    collectionView->setGeometry(0, bottom - height, v->width(), height);
    placeSelectionCardHeading(topLabel, v->width(), bottom - height);
    if (closeButton) {
        closeButton->move(v->width() - 20 - closeSize, 20);
        closeButton->raise();
    }
}

QWidget* GuestExperienceDudidEzorurionCard::selectionCloseButton() const { return closeButton; }

void GuestExperienceDudidEzorurionCard::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    showCloseButtonOnAppear(this);
    // A selection made here does not reach the grid by itself: the first
    // choice is applied as the card shows.
    if (!collectionView || !collectionView->dataSource) return;
    layOut();
    // With no items there is no first choice to select or apply.
    if (collectionView->dataSource->numberOfItems(collectionView, 0) < 1) return;
    const IndexPath first{0, 0};
    collectionView->selectItem(first, false, false);
    scenesCollectionViewDelegate()->didSelectItem(collectionView, first);
}

}  // namespace tolva
