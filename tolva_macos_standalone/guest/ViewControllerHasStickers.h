#pragma once
// What a screen holding placed stickers provides: its sticker views in
// stacking order (the active one last), the stickers on offer, its trash
// button and the canvas lying over the shown media. Adding and activating a
// sticker are the same for every such screen; deactivating and deleting are
// the screen's own. Main thread only.

#include "model/Sticker.h"

#include <QPointer>
#include <QWidget>
#include <vector>

namespace tolva {

class StickerView;

// What a screen needs of a placed sticker.
class PlacedSticker {
public:
    virtual ~PlacedSticker() = default;
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    virtual void setPanEnabled(bool enabled) = 0;
    virtual void setBorderHidden(bool hidden) = 0;
};

class ViewControllerHasStickers {
public:
    virtual ~ViewControllerHasStickers() = default;

    // Placed sticker views (each a PlacedSticker), the active one last.
    std::vector<QPointer<QWidget>> stickerViews;
    std::vector<Sticker> stickers;
    // Fully transparent while no sticker is active.
    QPointer<QWidget> stickerTrashButtonContainer;

    // The view exactly over the shown media, into which stickers go; none
    // when it is gone.
    virtual QWidget* stickerCanvas() = 0;
    // The screen as an object, so that stickers can hold it weakly.
    virtual QObject* stickerHolderObject() = 0;
    virtual void deactivateStickers() = 0;
    virtual void deleteActiveSticker() = 0;

    // A new sticker in the middle of the canvas, made active; nothing when
    // its file does not decode or the canvas is gone.
    StickerView* addSticker(const Sticker& sticker);
    // Makes `view` the only active sticker, last in the list and front-most.
    void activateSticker(StickerView* view);

private:
    void deactivateAll();
    void fadeInTrash();
};

}  // namespace tolva
