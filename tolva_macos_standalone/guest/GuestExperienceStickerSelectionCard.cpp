/*
 * Shows stickers in a grid and bakes the ones a guest has placed into the session's photo. A tap
 * hands the sticker to the preview controller, which holds the placed views; this card keeps no
 * list of its own. The grid is built when the card first appears and again whenever its square
 * size changes, since that size follows from the height left under the heading. Both ways out,
 * Next and close, go through applyStickers, which turns the placed views into photo layers, adds
 * them to the session, and removes the views once the collage's template cache is cleared.
 */
#include "guest/GuestExperienceStickerSelectionCard.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/StickerView.h"
#include "guestsession/GuestSession.h"
#include "imaging/LayerRenderer.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/UIClosureButton.h"

#include <QEvent>
#include <QLabel>
#include <cmath>

namespace tolva {

namespace {

const QString imageCellIdentifier = QStringLiteral("ImageCell");

// Items beyond a shown one whose thumbnails are made ahead of scrolling.
constexpr int prefetchAhead = 4;

bool pad() { return platform::ui::ScreenMetrics::isPad(); }
int insetTop() { return pad() ? 20 : 10; }
int insetRight() { return pad() ? 30 : 20; }
int buttonSide() { return pad() ? 200 : 120; }
int buttonTrailing() { return pad() ? 30 : 20; }
int headingTop() { return pad() ? 30 : 20; }

}  // namespace

GuestExperienceStickerSelectionCard::GuestExperienceStickerSelectionCard(std::vector<Sticker> stickers,
                                                                         CardContainerViewController* cardContainer,
                                                                         GuestExperiencePreviewViewController* previewVC)
    : previewVC(previewVC),
      cardContainer(cardContainer),
      datasource(StickerThumbnailCacher::make(std::move(stickers), makeStickerLoadBlock())) {
    WLog(QStringLiteral("GuestExperienceStickerSelectionCard: init"));
    // Only the spacing is known here; makeGrid fills in the item size and the number of rows once
    // the grid area has a height.
    flowLayout.minimumInteritemSpacing = 20;
    flowLayout.minimumLineSpacing = 20;
}

GuestExperienceStickerSelectionCard::~GuestExperienceStickerSelectionCard() {
    // The grid belongs to the widget tree and may outlive this object, so it must not keep
    // pointers that it would call back through.
    if (collectionView) {
        collectionView->dataSource = nullptr;
        collectionView->delegate = nullptr;
    }
    WLog(QStringLiteral("GuestExperienceStickerSelectionCard: DEINIT"));
}

// ---- View

void GuestExperienceStickerSelectionCard::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("stickerSelectionCard"));
    // Lets a plain QWidget paint the background from its style sheet; the selector on the object
    // name keeps the white from spreading to the children.
    v->setAttribute(Qt::WA_StyledBackground);
    v->setStyleSheet(QStringLiteral("#stickerSelectionCard { background: white; }"));
    // Size changes of the view reach layOut through eventFilter.
    v->installEventFilter(this);

    auto* label = new QLabel(localizedString(QStringLiteral("Add some stickers")), v);
    label->setFont(idiomFont(42, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(surfaceColors().grey120.name()));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    topLabel = label;

    auto* area = new QWidget(v);
    area->setObjectName(QStringLiteral("underLabelContainerView"));
    underLabelContainerView = area;

    const ViewFactory factory{pad() ? 40.0 : 20.0, 20.0};
    QPointer<GuestExperienceStickerSelectionCard> self(this);
    QWidget* next = factory.makeCardButton(assetImage(QStringLiteral("icon-share")), false, localizedString(QStringLiteral("Next")),
                                           20, tintOverWhite(brandColor1(), 0.1), brandColor1(), [self] {
                                               // The step is reported from the completion, so the
                                               // preview moves on after the stickers have been
                                               // baked, not while they still are.
                                               if (self) self->applyStickers([self] {
                                                   if (self) self->reportStepDone();
                                               });
                                           });
    next->setParent(v);
    if (auto* inner = qobject_cast<UIClosureButton*>(viewWithTag(next, 3))) inner->setAccessibleName(QStringLiteral("Next"));
    shareButton = next;

    auto* close = RoundShadowCloseButton::makeCloseButton(false, 45, v);
    close->button()->onTouchUpInside = [self](UIClosureButton* button) {
        // Disabled on the first tap, so that repeated taps can't pop more than one card.
        button->setEnabled(false);
        if (!self) return;
        // Held apart from `self`, because the card may be gone when the completion runs and the
        // container must still be told.
        QPointer<CardContainerViewController> container = self->cardContainer;
        self->applyStickers([container] {
            if (container) container->popCard();
        });
    };
    // Stays invisible until viewWillAppear or cardAnimatingFromBehind finds a card behind that may
    // be returned to.
    platform::ui::setAlpha(close, 0);
    closeButton = close;
    layOut();
}

// Places the parts in order of dependence: heading, area below it, share button centred on that
// area's height, then the grid in the width left of the button. Parts that don't exist yet are
// skipped, so it can be called at any stage of building the view.
void GuestExperienceStickerSelectionCard::layOut() {
    if (!isViewLoaded()) return;
    QWidget* v = view();
    const QMargins safe = platform::ui::ScreenMetrics::safeAreaInsets();
    if (topLabel) {
        const int h = topLabel->sizeHint().height();
        topLabel->setGeometry(8, headingTop(), std::max(0, v->width() - 16), h);
    }
    // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap of 8: a
    // heading at 30 with height 50 has bottom 79, and the area starts at 88.
    const int areaTop = topLabel ? topLabel->geometry().bottom() + 1 + 8 : 0;
    const QRect area(safe.left(), areaTop, std::max(0, v->width() - safe.left() - safe.right()),
                     std::max(0, v->height() - safe.bottom() - areaTop));
    if (underLabelContainerView) underLabelContainerView->setGeometry(area);
    const int side = buttonSide();
    const QRect button(v->width() - safe.right() - buttonTrailing() - side, area.center().y() - side / 2, side, side);
    if (shareButton) shareButton->setGeometry(button);
    if (closeButton) closeButton->setGeometry(v->width() - 20 - 45, 20, 45, 45);
    // The grid lives inside the area, so the button's left edge is converted to the area's
    // coordinates. On a pad view 1000 wide without safe insets the button starts at 770 and the
    // grid is 758 wide.
    if (collectionView && underLabelContainerView)
        collectionView->setGeometry(0, 0, std::max(0, button.left() - 12 - area.left()), area.height());
    // The squares follow the grid area's height.
    if (collectionView && collectionView->flowLayout().itemSize != itemSize() && !rebuildingGrid_) {
        // makeGrid calls layOut again, and the flag keeps that inner call from starting another
        // rebuild.
        rebuildingGrid_ = true;
        CollectionView* old = collectionView;
        // The old grid lives on until the event loop deletes it, so it is cut off from this card
        // first.
        old->dataSource = nullptr;
        old->delegate = nullptr;
        old->hide();
        old->deleteLater();
        makeGrid();
        rebuildingGrid_ = false;
    }
}

bool GuestExperienceStickerSelectionCard::eventFilter(QObject* watched, QEvent* event) {
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) layOut();
    return ViewController::eventFilter(watched, event);
}

// True when there is a card behind this one and it isn't the review-only card.
bool GuestExperienceStickerSelectionCard::behindCardAllowsClose() const {
    return cardContainer && cardContainer->behindCard && !qobject_cast<GuestExperienceReviewOnlyCard*>(cardContainer->behindCard.data());
}

void GuestExperienceStickerSelectionCard::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    layOut();
    // Only the card in front shows its close button; one that comes forward later gets it in
    // cardAnimatingFromBehind.
    if (cardContainer && cardContainer->currentCard == this && behindCardAllowsClose() && closeButton)
        platform::ui::setAlpha(closeButton, 1);
    if (previewVC) previewVC->reloadPreview();
    // Built after layOut has sized the area, because the squares are computed from its height.
    if (!collectionView && underLabelContainerView && shareButton) makeGrid();
}

void GuestExperienceStickerSelectionCard::makeGrid() {
    FlowLayout layout = flowLayout;
    layout.itemSize = itemSize();
    layout.rows = rows(int(datasource->data.size()));
    flowLayout = layout;
    auto* grid = new CollectionView(layout, underLabelContainerView);
    // Set before layOut below, which positions the grid through this member.
    collectionView = grid;
    grid->delaysContentTouches = false;
    grid->setStyleSheet(QStringLiteral("background: white;"));
    grid->allowsSelection = true;
    grid->allowsMultipleSelection = false;
    // itemSize() subtracts insetTop() for both top and bottom, so the vertical insets here must
    // stay the same or the rows no longer fit the height.
    grid->setContentInset(QMargins(insetTop(), insetTop(), insetRight(), insetTop()));
    const int side = int(std::lround(layout.itemSize.height()));
    grid->registerCell(imageCellIdentifier, [side](QWidget* p) { return new ImageCell(QRect(0, 0, side, side), p); });
    // Both pointers must be in place before reloadData asks for items and cells.
    grid->dataSource = this;
    grid->delegate = this;
    layOut();
    grid->show();
    grid->reloadData();
}

// ---- Grid

int GuestExperienceStickerSelectionCard::rows(int count) { return count <= 8 ? 1 : count <= 30 ? 2 : 3; }

// Shares the height left after insets and row gaps among the rows, rounded down so that they fit.
// With height 400, insets and spacing of 20 and 12 stickers there are 2 rows: (400 - 20 - 20 - 20)
// / 2 = 170. A height too small for the gaps gives 1, not a negative side.
QSizeF GuestExperienceStickerSelectionCard::itemSize(double gridAreaHeight, int count, double top, double bottom,
                                                     double lineSpacing) {
    const int n = rows(count);
    const double side = std::max(1.0, std::floor((gridAreaHeight - top - bottom - lineSpacing * (n - 1)) / n));
    return QSizeF(side, side);
}

QSizeF GuestExperienceStickerSelectionCard::itemSize() const {
    // A provisional size for calls that come before the area exists.
    if (!underLabelContainerView) return QSizeF(60, 60);
    return itemSize(underLabelContainerView->height(), int(datasource->data.size()), insetTop(), insetTop(),
                    flowLayout.minimumLineSpacing);
}

int GuestExperienceStickerSelectionCard::numberOfItems(CollectionView*, int) { return int(datasource->data.size()); }

// Returns the cell without a new picture; willDisplay loads that when the cell is about to show.
QWidget* GuestExperienceStickerSelectionCard::cellForItem(CollectionView* view, const IndexPath& indexPath) {
    QWidget* cell = view->dequeueReusableCell(imageCellIdentifier, indexPath);
    if (cell) cell->setAccessibleName(QStringLiteral("Sticker ") + QString::number(indexPath.value(1)));
    return cell;
}

void GuestExperienceStickerSelectionCard::willDisplay(CollectionView*, QWidget* cell, const IndexPath& indexPath) {
    auto* imageCell = qobject_cast<ImageCell*>(cell);
    const int item = indexPath.value(1, -1);
    if (!imageCell || item < 0 || item >= int(datasource->data.size())) return;
    // Recorded before loading starts, since the callback compares it to tell whether the cell has
    // moved on to another item meanwhile.
    imageCell->indexPath = indexPath;
    const double height = itemSize().height();
    QPointer<GuestExperienceStickerSelectionCard> self(this);
    QPointer<ImageCell> target(imageCell);
    datasource->load(datasource->data[size_t(item)], QVariant(height), [self, target, indexPath](std::optional<QImage> image) {
        if (!self || !target || !image) return;
        // A reused cell keeps the picture of its newer item.
        if (target->indexPath == indexPath && target->imageview) target->imageview->setImage(*image);
    });
    // Showing item 5 asks for items 6 to 9 as well; indexes past the end are dropped in
    // prefetchItems.
    IndexPath ahead[prefetchAhead];
    for (int i = 0; i < prefetchAhead; ++i) ahead[i] = IndexPath{0, item + 1 + i};
    prefetchItems(std::vector<IndexPath>(std::begin(ahead), std::end(ahead)));
}

void GuestExperienceStickerSelectionCard::prefetchItems(const std::vector<IndexPath>& indexPaths) {
    const double height = itemSize().height();
    for (const IndexPath& indexPath : indexPaths) {
        const int item = indexPath.value(1, -1);
        // Asks for the same sticker and height as willDisplay does, with an empty callback because
        // no cell is waiting for it.
        if (item >= 0 && item < int(datasource->data.size())) datasource->load(datasource->data[size_t(item)], QVariant(height), {});
    }
}

void GuestExperienceStickerSelectionCard::didSelectItem(CollectionView*, const IndexPath& indexPath) {
    const int item = indexPath.value(1, -1);
    // Ignores an index outside the list and a tap made after the preview is gone.
    if (item < 0 || item >= int(datasource->data.size()) || !previewVC) return;
    previewVC->addSticker(datasource->data[size_t(item)]);
}

// ---- Card animations

void GuestExperienceStickerSelectionCard::cardAnimatingFromBehind() {
    if (behindCardAllowsClose() && closeButton) platform::ui::setAlpha(closeButton, 1);
}

void GuestExperienceStickerSelectionCard::cardAnimatingToBehind() {
    // Hidden while another card covers this one; cardAnimatingFromBehind decides anew whether it
    // returns.
    if (closeButton) platform::ui::setAlpha(closeButton, 0);
}

// ---- Baking

std::vector<PhotoLayer> GuestExperienceStickerSelectionCard::layersFor(const std::vector<QPointer<QWidget>>& stickerViews) {
    // Deleted views and widgets that aren't stickers are left out here, so the indexes below count
    // the placed stickers alone.
    std::vector<StickerView*> placed;
    for (const QPointer<QWidget>& v : stickerViews)
        if (auto* sticker = qobject_cast<StickerView*>(v.data())) placed.push_back(sticker);
    if (placed.empty()) return {};
    std::vector<LayerRenderer::StickerView> shown;
    for (StickerView* v : placed)
        shown.push_back({v->stickerTransform(), v->frame().size(), v->frame().center(), platform::ui::alpha(v)});
    // The size of the first sticker's parent serves as the canvas for all of them, so they are
    // expected to share one parent. Without a parent no canvas is passed.
    std::optional<QSizeF> canvas;
    if (QWidget* parent = placed.front()->parentWidget()) canvas = QSizeF(parent->size());
    const std::vector<NoneLayer> measured = LayerRenderer::stickerLayers(shown, canvas);
    std::vector<PhotoLayer> layers;
    // measured[i] is paired with placed[i], so both lists must keep the same order; the double
    // bound covers lists of different length.
    for (size_t i = 0; i < measured.size() && i < placed.size(); ++i) {
        PhotoLayer layer;
        layer.origin = measured[i].origin;
        layer.size = measured[i].size;
        layer.storagePath = placed[i]->sticker.storagePath;
        layer.alpha = measured[i].alpha;
        layer.resizingBehavior = LayerResizingBehavior::scaleToFill;
        layer.rotation = measured[i].rotation;
        // Numbering starts at 0 on each call, so layers from two separate bakes can bear the same
        // name.
        layer.name = QStringLiteral("sticker-") + QString::number(i);
        layers.push_back(std::move(layer));
    }
    return layers;
}

void GuestExperienceStickerSelectionCard::applyStickers(std::function<void()> completion) {
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    QPointer<GuestExperiencePreviewViewController> preview = previewVC;
    // Nothing can be baked without a session, its template and the preview. The preview, if there,
    // moves on to its next interaction directly, and `completion` is not run on this path.
    if (!session || !session->sessionTemplate || !preview) {
        if (preview) preview->showNextInteraction(GuestExperiencePreviewViewController::Interaction::stickers);
        return;
    }
    // A second tap while baking would add the same stickers twice.
    if (baking_) return;
    baking_ = true;
    // Measured while the views are still in place; the callback below deletes them.
    std::vector<PhotoLayer> layers = layersFor(preview->stickerViews);
    auto held = session->hold();
    // Appended, so stickers baked on an earlier visit stay in front of these in the list.
    session->stickerLayers.insert(session->stickerLayers.end(), layers.begin(), layers.end());
    held.unlock();
    QPointer<GuestExperienceStickerSelectionCard> self(this);
    // Until this callback runs, the placed views stay on screen. It then removes them and reloads
    // the preview, whose session now holds the same stickers as layers.
    session->collage.clearTemplateCache([self, preview, completion = std::move(completion)] {
        if (self) self->baking_ = false;
        if (preview) {
            for (const QPointer<QWidget>& v : preview->stickerViews)
                if (v) {
                    v->hide();
                    v->setParent(nullptr);
                    v->deleteLater();
                }
            // Emptied so that a later apply doesn't bake the same stickers again.
            preview->stickerViews.clear();
            preview->reloadPreview();
        }
        // Runs even if the card or the preview has gone meanwhile, so a completion must guard what
        // it touches, as both buttons do with a QPointer.
        if (completion) completion();
    });
}

void GuestExperienceStickerSelectionCard::reportStepDone() {
    if (previewVC) previewVC->showNextInteraction(GuestExperiencePreviewViewController::Interaction::stickers);
}

}  // namespace tolva
