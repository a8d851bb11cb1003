#pragma once
// The card on which a guest places stickers, plainly built until its own
// card comes: Next ends the step.

#include "guest/CardContainerViewController.h"
#include "guest/GuestPlaceholderCard.h"
#include "model/Sticker.h"

#include <QPointer>

namespace tolva {

class GuestExperienceStickerSelectionCard : public GuestPlaceholderCard {
public:
    GuestExperienceStickerSelectionCard(std::vector<Sticker> stickers, CardContainerViewController* container,
                                        std::function<void()> done)
        : GuestPlaceholderCard(QStringLiteral("Stickers"), QStringLiteral("GuestExperienceStickerSelectionCard"),
                               {{QStringLiteral("Next"), std::move(done)}}),
          stickers(std::move(stickers)),
          container(container) {}
    std::vector<Sticker> stickers;
    QPointer<CardContainerViewController> container;
};

}  // namespace tolva
