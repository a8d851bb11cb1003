/*
 * Adds placed stickers to a screen and moves the active mark between them. Adding and activating
 * follow one pattern: the mark is cleared on the whole list and set on one view, that view ends up
 * last in the list and front-most, and the trash button fades in.
 */
#include "guest/ViewControllerHasStickers.h"

#include "guest/StickerView.h"
#include "platform/ui/Animation.h"

#include <algorithm>

namespace tolva {

void ViewControllerHasStickers::deactivateAll() {
    // A destroyed view leaves a null pointer here, which the cast skips.
    for (const QPointer<QWidget>& v : stickerViews)
        if (auto* sticker = dynamic_cast<PlacedSticker*>(v.data())) sticker->setActive(false);
}

void ViewControllerHasStickers::fadeInTrash() {
    QPointer<QWidget> trash = stickerTrashButtonContainer;
    if (!trash) return;
    platform::ui::animate(0.2, [trash] {
        if (trash) platform::ui::setAlpha(trash, 1);
    });
}

StickerView* ViewControllerHasStickers::addSticker(const Sticker& sticker) {
    StickerView* view = StickerView::make(sticker, this);
    if (!view) return nullptr;
    QWidget* canvas = stickerCanvas();
    if (!canvas) {
        delete view;
        return nullptr;
    }
    view->setParent(canvas);
    view->show();
    view->raise();
    deactivateAll();
    view->setActive(true);
    stickerViews.emplace_back(view);
    fadeInTrash();
    return view;
}

void ViewControllerHasStickers::activateSticker(StickerView* view) {
    if (!view || view->isActive()) return;
    deactivateAll();
    QPointer<QWidget> target(view);
    // Moves the view to the end: A, B, C with A activated becomes B, C, A.
    stickerViews.erase(std::remove(stickerViews.begin(), stickerViews.end(), target), stickerViews.end());
    stickerViews.push_back(target);
    view->raise();
    view->setActive(true);
    fadeInTrash();
}

}  // namespace tolva
