#pragma once
// The card on which a guest chooses a look, plainly built until its own
// card comes: Next ends the step.

#include "guest/CardContainerViewController.h"
#include "guest/GuestPlaceholderCard.h"

#include <QImage>
#include <QPointer>

namespace tolva {

class GuestExperienceFilterCard : public GuestPlaceholderCard {
public:
    GuestExperienceFilterCard(QImage image, CardContainerViewController* container, std::function<void()> done)
        : GuestPlaceholderCard(QStringLiteral("Looks"), QStringLiteral("GuestExperienceFilterCard"),
                               {{QStringLiteral("Next"), std::move(done)}}),
          image(std::move(image)),
          container(container) {}
    QImage image;
    QPointer<CardContainerViewController> container;
};

}  // namespace tolva
