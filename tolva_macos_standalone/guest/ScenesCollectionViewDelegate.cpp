/*
 * Fills a grid of scene tiles, tracks which one is selected and applies the choice to the guest's
 * preview. Item numbers are shifted by offset() against the data source, and the first item can
 * stand for no scene. Pictures may arrive after a cell has been reused, so the callbacks compare
 * the cell's index path before they draw. Selecting a tile tells the preview controller at once;
 * the choose button then loads the selected scene's picture, puts it in place of the session's
 * last preview and moves on to the next interaction.
 */
#include "guest/ScenesCollectionViewDelegate.h"

#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guestsession/GuestSession.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QVariant>
#include <cmath>

namespace tolva {

namespace {

using Interaction = GuestExperiencePreviewViewController::Interaction;
using platform::ui::ContentMode;

// The image of the session's last preview, read under its lock.
std::optional<QImage> lastPreviewImage(const std::shared_ptr<GuestSession>& session) {
    // The image is copied out so that the lock is held only briefly; no session or no previews
    // gives none.
    if (!session) return std::nullopt;
    auto held = session->hold();
    std::optional<QImage> image;
    if (!session->previews.isEmpty()) image = session->previews.last().first;
    held.unlock();
    return image;
}

// The normal and the selected image view get the same picture and mode, so selecting a tile
// doesn't change what it shows.
void showPicture(ImageCellWithButton* cell, const QImage& picture, ContentMode mode) {
    cell->imageview->contentMode = mode;
    cell->imageview->setImage(picture);
    cell->selectedImageview->contentMode = mode;
    cell->selectedImageview->setImage(picture);
}

// A one-point picture of the brand colour lightly over white.
QImage flatTint() {
    const double scale = platform::ui::ScreenMetrics::scale();
    // At scale 2 this gives 2 by 2 pixels, which the device pixel ratio turns back into one point.
    // The lower bound of 1 prevents an empty image at very small scales.
    const int side = std::max(1, int(std::lround(scale)));
    QImage tint(side, side, QImage::Format_ARGB32);
    tint.fill(tintOverWhite(brandColor1(), 0.1));
    tint.setDevicePixelRatio(scale);
    return tint;
}

}  // namespace

ScenesCollectionViewDelegate::ScenesCollectionViewDelegate(GuestExperienceDudidEzorurionCard* card,
                                                           std::vector<DudidEzorurScene> sceneList, bool selectNone,
                                                           QSizeF pictureSize)
    : vc(card), canSelectNone(selectNone), scenes(std::move(sceneList)), size(pictureSize) {}

ScenesCollectionViewDelegate::~ScenesCollectionViewDelegate() = default;

std::optional<DudidEzorurScene> ScenesCollectionViewDelegate::scene(const IndexPath& indexPath) const {
    if (!datasource || indexPath.size() != 2) return std::nullopt;
    // With an offset of 1, item 3 is scene 2 of the data, while item 0 gives -1 and so no scene.
    const int position = indexPath[1] - offset();
    if (position < 0 || position >= int(datasource->data.size())) return std::nullopt;
    return datasource->data[std::size_t(position)];
}

int ScenesCollectionViewDelegate::numberOfItems(CollectionView*, int) {
    if (!datasource) return 0;
    return int(datasource->data.size()) + offset();
}

QWidget* ScenesCollectionViewDelegate::cellForItem(CollectionView* view, const IndexPath& indexPath) {
    QWidget* dequeued = view->dequeueReusableCell(reuseIdentifier, indexPath);
    auto* cell = qobject_cast<ImageCellWithButton*>(dequeued);
    if (!cell) return dequeued;
    // Only a cell that was used before has old content to clear.
    if (view->lastDequeueWasReuse()) cell->prepareForReuse();
    const int item = indexPath.value(1);
    // Only the tile for no scene gets its picture here; the scenes' pictures are requested in
    // willDisplay().
    if (canSelectNone && item == 0) showNoScenePicture(cell);
    cell->setAccessibleName(QStringLiteral("Scene ") + QString::number(item));
    return cell;
}

// Tries the sources in order: the session's last preview, then the cached first frame of its
// latest movie, then a flat tint that stands in while the frame is decoded.
void ScenesCollectionViewDelegate::showNoScenePicture(ImageCellWithButton* cell) {
    const auto session = Current::guestSession();
    std::optional<QImage> reduced;
    if (const auto preview = lastPreviewImage(session)) reduced = scaledFilteredCGImage(*preview, size.height());
    if (reduced) return showPicture(cell, *reduced, ContentMode::aspectFill);
    // A movie has no preview picture: its first frame, once decoded.
    const auto movie = latestMovieUrl(session);
    if (movie && movieFrame_ && movieFrame_->first == *movie)
        return showPicture(cell, movieFrame_->second, ContentMode::aspectFill);
    showPicture(cell, flatTint(), ContentMode::scaleToFill);
    // Ends here when there is no movie, or when this one is already being decoded, so scrolling
    // back and forth doesn't start the same work twice.
    if (!movie || loadingMovie_ == movie) return;
    loadingMovie_ = movie;
    std::weak_ptr<ScenesCollectionViewDelegate> weak = weak_from_this();
    QPointer<ImageCellWithButton> target(cell);
    const double height = size.height();
    loadFirstMovieFrame(
        *movie, [height](const QImage& frame) { return scaledFilteredCGImage(frame, height); },
        [weak, target, url = *movie](std::optional<QImage> frame) {
            const auto self = weak.lock();
            // If another movie has been requested meanwhile, the late frame is dropped. The marker
            // is cleared before the frame is checked, so a failed decode can be tried again the
            // next time the tile is filled.
            if (!self || self->loadingMovie_ != url) return;
            self->loadingMovie_.reset();
            if (!frame) return;
            self->movieFrame_ = {url, *frame};
            // A cell reused meanwhile for a scene keeps the scene's picture.
            if (target && target->indexPath == IndexPath{0, 0}) showPicture(target, *frame, ContentMode::aspectFill);
        });
}

void ScenesCollectionViewDelegate::willDisplay(CollectionView* view, QWidget* widget, const IndexPath& indexPath) {
    auto* cell = qobject_cast<ImageCellWithButton*>(widget);
    if (!cell) return;
    // Set in both directions each time, because a reused cell may still show the highlight of its
    // former item.
    if (cell->selectedView) platform::ui::setAlpha(cell->selectedView, view->indexPathForSelectedItem() == indexPath ? 1 : 0);
    // Must come before the load below: its callback draws only if the cell still carries this
    // index path.
    cell->indexPath = indexPath;
    cell->delegate = weak_from_this();
    if (cell->imageviewContainer)
        cell->imageviewContainer->setStyleSheet(QStringLiteral("#%1 { border-radius: 10px; background-color: %2; }")
                                                    .arg(cell->imageviewContainer->objectName(),
                                                         tintOverWhite(brandColor1(), 0.3).name()));
    if (canSelectNone && indexPath.value(1) == 0) return;
    const auto shown = scene(indexPath);
    if (!shown) return;
    std::weak_ptr<ScenesCollectionViewDelegate> weak = weak_from_this();
    QPointer<ImageCellWithButton> target(cell);
    datasource->load(shown, QVariant(), [weak, target, indexPath](std::optional<QImage> picture) {
        // A cell reused meanwhile for another item keeps its own picture.
        if (!weak.lock() || !target || !picture || target->indexPath != indexPath) return;
        showPicture(target, *picture, ContentMode::aspectFill);
    });
}

void ScenesCollectionViewDelegate::setCellSelected(QWidget* cell, bool selected) {
    cell->setProperty("collectionSelected", selected);
}

void ScenesCollectionViewDelegate::applyScene(const std::optional<DudidEzorurScene>& chosen) {
    if (!vc || !vc->previewVC) return;
    vc->previewVC->didSelectScene(chosen);
}

void ScenesCollectionViewDelegate::didSelectItem(CollectionView* view, const IndexPath& indexPath) {
    // Selecting the same item again does nothing, so the preview isn't told twice about one scene.
    if (lastSelectedIndexPath == indexPath) return;
    auto* cell = qobject_cast<ImageCellWithButton*>(view->cellForItem(indexPath));
    if (!cell) return;
    if (cell->selectedView) platform::ui::setAlpha(cell->selectedView, 1);
    lastSelectedIndexPath = indexPath;
    if (canSelectNone && indexPath.value(1) == 0) {
        // With no scene remembered, chooseButtonTapped() skips loading and ends the step directly.
        lastSelectedScene.reset();
        applyScene(std::nullopt);
        return;
    }
    const auto chosen = scene(indexPath);
    if (!chosen) return;
    lastSelectedScene = chosen;
    applyScene(chosen);
}

// Only the highlight goes; the remembered scene stays until another item is selected.
void ScenesCollectionViewDelegate::didDeselectItem(CollectionView* view, const IndexPath& indexPath) {
    if (auto* cell = qobject_cast<ImageCellWithButton*>(view->cellForItem(indexPath)); cell && cell->selectedView)
        platform::ui::setAlpha(cell->selectedView, 0);
}

// The tapped cell's index path is not used: what counts is the last selected scene.
void ScenesCollectionViewDelegate::imageCellButtonTapped(const IndexPath&) { chooseButtonTapped(); }

void ScenesCollectionViewDelegate::endStep() {
    if (vc && vc->previewVC) vc->previewVC->showNextInteraction(Interaction::dudidEzorurion);
}

void ScenesCollectionViewDelegate::chooseButtonTapped() {
    // Blocks further taps while a picture is loading, which would otherwise end the step more than
    // once.
    if (choosing_) return;
    const auto session = Current::guestSession();
    // With no selected scene, or no preview picture to replace, there is nothing to load and the
    // step simply ends.
    if (!lastSelectedScene || !session || !lastPreviewImage(session) || !datasource) {
        endStep();
        return;
    }
    choosing_ = true;
    // Held strongly, unlike in the tile callbacks, so the step is still ended if the grid has let
    // go of this object before the picture arrives.
    auto self = shared_from_this();
    datasource->load(lastSelectedScene, QVariant(), [self, session](std::optional<QImage> picture) {
        self->choosing_ = false;
        if (picture) {
            auto held = session->hold();
            // Checked again under the lock, since the previews may have been emptied during the
            // load. The lock is released at the end of this block, before endStep() runs. Without
            // a picture the preview stays as it was and the step still ends.
            if (!session->previews.isEmpty()) session->previews.last().first = *picture;
        }
        self->endStep();
    });
}

}  // namespace tolva
